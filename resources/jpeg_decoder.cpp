// JPEG pictures through libjpeg's jpeg 6b interface, decoded from memory.
//
// libjpeg reports errors by calling the error manager, which jumps back to
// the setjmp of the function that called into the library. Those functions
// keep no C++ objects on their frames; the decompression object lives in
// JpegState, whose destructor releases everything libjpeg allocated, so a
// jump leaks nothing and skips no destructor.
#include <algorithm>
#include <cstring>
#include <vector>

#include "resources/image_decoders.h"
#include "resources/jpeg_errors.h"
#include "resources/jpeg_frames.h"

namespace kr::resources {
namespace {

// A progressive file may hold any number of scans; this many is far more
// than any encoder writes, and bounds the work a hostile file can ask for.
constexpr int kMaxScans = 1000;

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kMaxScans) jpeg::OnError(cinfo);
}

struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg::ErrorManager errors{};
  jpeg_progress_mgr progress{};
  bool created = false;
  JSAMPROW row = nullptr;

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Reads the header. 0, or -1 after a library error.
int ReadHeader(JpegState* s, const uint8_t* data, size_t size) {
  s->cinfo.err = jpeg::UseErrors(s->errors);
  if (setjmp(s->errors.jump)) return -1;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->progress.progress_monitor = OnProgress;
  s->cinfo.progress = &s->progress;
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s->cinfo, TRUE);
  return 0;
}

// Decodes every row into `pixels` (4 * width bytes per row). Colour
// pictures come out as B, G, R and an opaque alpha; grey pictures are read
// into the start of each row and spread over the three colour channels.
int ReadRows(JpegState* s, uint8_t* pixels, bool grey) {
  if (setjmp(s->errors.jump)) return -1;
  j_decompress_ptr cinfo = &s->cinfo;
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  const JDIMENSION width = cinfo->output_width;
  while (cinfo->output_scanline < cinfo->output_height) {
    s->row = pixels + static_cast<size_t>(cinfo->output_scanline) * width * 4;
    if (jpeg_read_scanlines(cinfo, &s->row, 1) != 1) return -1;
    if (grey) {
      uint8_t* row = s->row;
      for (JDIMENSION x = width; x-- > 0;) {
        const uint8_t g = row[x];
        row[x * 4 + 0] = g;
        row[x * 4 + 1] = g;
        row[x * 4 + 2] = g;
        row[x * 4 + 3] = 0xFF;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

// Decodes every row into a row buffer of its own and hands each row to
// `take` (row number, the row's bytes: B, G, R, A or one grey byte per
// pixel). 0, or -1 after a library error.
template <class Take>
int ReadRowsThrough(JpegState* s, bool grey, std::vector<uint8_t>& row, Take&& take) {
  if (setjmp(s->errors.jump)) return -1;
  j_decompress_ptr cinfo = &s->cinfo;
  cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    s->row = row.data();
    const JDIMENSION y = cinfo->output_scanline;
    if (jpeg_read_scanlines(cinfo, &s->row, 1) != 1) return -1;
    take(y, row.data());
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

}  // namespace

std::optional<JpegSize> ReadJpegSize(std::span<const uint8_t> file) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  JpegState state;
  if (ReadHeader(&state, file.data(), file.size()) != 0) return std::nullopt;
  return JpegSize{static_cast<int32_t>(state.cinfo.image_width),
                  static_cast<int32_t>(state.cinfo.image_height)};
}

bool DecodeJpegInto(std::span<const uint8_t> file, JpegChannels channels, uint8_t* pixels, int32_t width,
                    int32_t height, size_t stride) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8) return false;
  JpegState state;
  if (ReadHeader(&state, file.data(), file.size()) != 0) return false;
  const jpeg_decompress_struct& c = state.cinfo;
  if (c.image_width == 0 || c.image_height == 0 || (c.num_components != 1 && c.num_components != 3))
    return false;
  // The alpha picture is read as grey whatever it holds.
  const bool grey = channels == JpegChannels::kAlpha || c.num_components == 1;
  std::vector<uint8_t> row(static_cast<size_t>(c.image_width) * (grey ? 1 : 4));
  const size_t columns = std::min<size_t>(c.image_width, static_cast<size_t>(width));
  auto take = [&](JDIMENSION y, const uint8_t* src) {
    if (y >= static_cast<JDIMENSION>(height)) return;
    uint8_t* dst = pixels + static_cast<size_t>(y) * stride;
    if (channels == JpegChannels::kAlpha) {
      for (size_t x = 0; x < columns; ++x) dst[x * 4 + 3] = src[x];
    } else if (grey) {
      for (size_t x = 0; x < columns; ++x) {
        dst[x * 4 + 0] = dst[x * 4 + 1] = dst[x * 4 + 2] = src[x];
        dst[x * 4 + 3] = 0xFF;
      }
    } else {
      std::memcpy(dst, src, columns * 4);
    }
  };
  return ReadRowsThrough(&state, grey, row, take) == 0;
}

DecodeOutcome DecodeJpeg(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8) return DecodeOutcome::Silent();
  JpegState state;
  if (ReadHeader(&state, file.data(), file.size()) != 0) return DecodeOutcome::Silent();
  const jpeg_decompress_struct& c = state.cinfo;
  if (c.image_width > static_cast<JDIMENSION>(kMaxPictureSide) ||
      c.image_height > static_cast<JDIMENSION>(kMaxPictureSide))
    return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
  if (c.image_width == 0 || c.image_height == 0) return DecodeOutcome::Silent();
  // Three-component (colour) and one-component (grey) pictures only.
  const bool grey = c.num_components == 1;
  if (!grey && c.num_components != 3) return DecodeOutcome::Silent();

  DecodeOutcome failure;
  if (!AllocatePicture(picture, static_cast<int32_t>(c.image_width), static_cast<int32_t>(c.image_height),
                       options.name, &failure))
    return failure;
  picture.has_alpha = 0;
  if (ReadRows(&state, picture.pixels.data(), grey) != 0) return DecodeOutcome::Silent();
  return DecodeOutcome::Ok();
}

}  // namespace kr::resources
