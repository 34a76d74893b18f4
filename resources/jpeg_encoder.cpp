// Writing JPEG pictures through libjpeg's jpeg 6b interface into memory.
// As in the decoder, a library error jumps back to the setjmp of the
// function that called into libjpeg; the compression object and the output
// buffer live in EncoderState, whose destructor releases them.
#include <cstdlib>

#include "resources/jpeg_errors.h"
#include "resources/jpeg_frames.h"

namespace kr::resources {
namespace {

struct EncoderState {
  jpeg_compress_struct cinfo{};
  jpeg::ErrorManager errors{};
  bool created = false;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  JSAMPROW row = nullptr;

  ~EncoderState() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
};

// 0, or -1 after a library error. `row` holds one row in the picture's
// component layout.
int Compress(EncoderState* s, const uint8_t* pixels, int32_t width, int32_t height, size_t stride,
             JpegChannels channels, int quality, std::vector<uint8_t>& row) {
  s->cinfo.err = jpeg::UseErrors(s->errors);
  if (setjmp(s->errors.jump)) return -1;
  jpeg_create_compress(&s->cinfo);
  s->created = true;
  jpeg_mem_dest(&s->cinfo, &s->out, &s->out_size);
  const bool grey = channels == JpegChannels::kAlpha;
  s->cinfo.image_width = static_cast<JDIMENSION>(width);
  s->cinfo.image_height = static_cast<JDIMENSION>(height);
  s->cinfo.input_components = grey ? 1 : 3;
  s->cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  jpeg_start_compress(&s->cinfo, TRUE);
  while (s->cinfo.next_scanline < s->cinfo.image_height) {
    const uint8_t* src = pixels + static_cast<size_t>(s->cinfo.next_scanline) * stride;
    for (int32_t x = 0; x < width; ++x) {
      if (grey) {
        row[static_cast<size_t>(x)] = src[x * 4 + 3];
      } else {
        row[static_cast<size_t>(x) * 3 + 0] = src[x * 4 + 2];
        row[static_cast<size_t>(x) * 3 + 1] = src[x * 4 + 1];
        row[static_cast<size_t>(x) * 3 + 2] = src[x * 4 + 0];
      }
    }
    s->row = row.data();
    jpeg_write_scanlines(&s->cinfo, &s->row, 1);
  }
  jpeg_finish_compress(&s->cinfo);
  return 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height,
                                               size_t stride, JpegChannels channels, int quality) {
  if (pixels == nullptr || width <= 0 || height <= 0 || width > 65500 || height > 65500) return std::nullopt;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  EncoderState state;
  if (Compress(&state, pixels, width, height, stride, channels,
               quality < 1     ? 1
               : quality > 100 ? 100
                               : quality,
               row) != 0 ||
      state.out == nullptr)
    return std::nullopt;
  return std::vector<uint8_t>(state.out, state.out + state.out_size);
}

}  // namespace kr::resources
