/*
 * Puts zlib, libpng, Snappy and libwebp behind span-and-status calls. Most calls are one-shot, but
 * ZlibUncompressGrowing runs inflate in a loop and grows its vector as output arrives. PNG reading
 * is split so the caller can size its buffer. Preload builds a State that owns libpng's structs,
 * reads the header and sets the transforms; Load points every row at the caller's buffer or a
 * scratch row and reads the image; End or the next Preload drops the State. SavePng writes through
 * a FileReplacement, which is committed only after both encoding and closing succeed.
 */
#include "resources/codecs.h"

#include <png.h>
#include <snappy-c.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

#include "base/file_replace.h"

namespace kr::resources::codecs {

// --- zlib -----------------------------------------------------------------

int32_t ZlibUncompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written) {
  // uncompress takes the capacity in dest_length and leaves the produced count there.
  uLongf dest_length = dest.size();
  const int result = uncompress(dest.data(), &dest_length, source.data(), source.size());
  *written = result == Z_OK ? dest_length : 0;
  return result;
}

int32_t ZlibUncompressGrowing(std::span<const uint8_t> source, size_t capacity, std::vector<uint8_t>* dest) {
  constexpr size_t kFirstStep = 64 * 1024;
  constexpr size_t kMaxStep = std::numeric_limits<uInt>::max();  // what one inflate call can take
  dest->clear();
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return Z_MEM_ERROR;
  stream.next_in = const_cast<Bytef*>(source.data());  // zlib only reads them
  size_t in_left = source.size();
  size_t produced = 0;
  uint8_t spare = 0;  // zlib wants somewhere to write even when there is no room
  int result = Z_OK;
  for (;;) {
    // The buffer grows only once every byte of it is filled; at capacity it stays put and inflate
    // gets no room.
    if (produced == dest->size() && dest->size() < capacity) {
      // Doubling keeps the number of steps small and the buffer at most
      // twice the bytes that have really arrived.
      const size_t grown = std::min(capacity, std::max(kFirstStep, dest->size() * 2));
      try {
        dest->resize(grown);
      } catch (const std::exception&) {
        result = Z_MEM_ERROR;
        break;
      }
    }
    const size_t room = dest->size() - produced;
    // With no room left, inflate still gets a valid pointer and avail_out 0, so a stream that
    // fills capacity exactly can still reach its end marker.
    stream.next_out = room > 0 ? dest->data() + produced : &spare;
    stream.avail_out = static_cast<uInt>(std::min(room, kMaxStep));
    // Input is handed over in slices of at most kMaxStep, because avail_in is a uInt while the
    // span may be longer.
    if (stream.avail_in == 0 && in_left > 0) {
      stream.avail_in = static_cast<uInt>(std::min(in_left, kMaxStep));
      in_left -= stream.avail_in;
    }
    const uInt out_before = stream.avail_out;
    result = inflate(&stream, Z_NO_FLUSH);
    // Counting the drop in avail_out keeps produced right when inflate fills only part of the
    // room.
    produced += out_before - stream.avail_out;
    // Z_OK means progress; loop to grow the buffer or feed more input.
    if (result == Z_OK) continue;
    if (result == Z_STREAM_END) {
      result = Z_OK;
    } else if (result == Z_NEED_DICT) {
      result = Z_DATA_ERROR;
    } else if (result == Z_BUF_ERROR) {
      // No progress: either the output is full at its capacity (too small),
      // or the input ended with room left (the data is cut short).
      result = produced == capacity ? Z_BUF_ERROR : Z_DATA_ERROR;
    }
    break;
  }
  // Every path after a successful inflateInit ends here, so zlib's state is always freed.
  inflateEnd(&stream);
  // On any failure the caller gets an empty vector, never partial output.
  if (result == Z_OK)
    dest->resize(produced);
  else
    dest->clear();
  return result;
}

size_t ZlibCompressBound(size_t n) { return compressBound(n); }

int32_t ZlibCompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written, int32_t level) {
  uLongf dest_length = dest.size();
  const int result = compress2(dest.data(), &dest_length, source.data(), source.size(), level);
  *written = result == Z_OK ? dest_length : 0;
  return result;
}

// --- PNG ------------------------------------------------------------------
//
// libpng reports errors by longjmp back to the setjmp of the function that
// called it. The functions holding a setjmp below keep no C++ objects on
// their frames and everything they allocate lives in State, which End()
// frees, so a jump leaks nothing and skips no destructor.

namespace {

// Ancillary chunks (text, profiles) larger than this are dropped rather
// than allocated: a damaged length field must not decide the allocation.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// Never returns to libpng: it jumps back to the setjmp in ReadHeader, ReadRows or
// PngWriteState::Write, which then return false.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are ignored; only errors end a read or write.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

struct PngDecoder::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool no_alpha = true;
  bool ready = false;  // a header was read and no pixels yet
  std::vector<png_bytep> rows;
  std::vector<uint8_t> scratch;  // receives the rows the caller did not ask for

  // Frees the read struct and, when it was created, the info struct in one call.
  ~State() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }

  // libpng's read callback copies the next `length` bytes of the borrowed file. When fewer remain,
  // png_error longjmps through PngError, so a truncated file fails instead of being read past its
  // end.
  static void Read(png_structp png, png_bytep out, size_t length) {
    auto* s = static_cast<State*>(png_get_io_ptr(png));
    if (length > s->size - s->pos) png_error(png, "truncated");
    std::copy_n(s->data + s->pos, length, out);
    s->pos += length;
  }

  // Reads the header and sets the transforms to 8-bit B, G, R, A.
  static bool ReadHeader(State* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_structp png = s->png;
    png_read_info(png, s->info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int color = 0;
    png_get_IHDR(png, s->info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
    // Zero sides are refused here as well as oversized ones.
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;

    // Palette and low-bit grey are expanded to 8 bits and tRNS becomes a real alpha channel.
    // 16-bit samples are scaled down, grey is copied into three channels, and the byte order
    // becomes B, G, R; without alpha a 0xFF filler is appended, so every case ends at 4 bytes per
    // pixel.
    const bool has_trns = png_get_valid(png, s->info, PNG_INFO_tRNS) != 0;
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const bool alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Makes png_read_image run all passes of an interlaced picture into the same rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, s->info);
    // Confirms that the transforms really give 4 bytes per pixel: a 100-pixel row must be 400
    // bytes.
    if (png_get_rowbytes(png, s->info) != static_cast<size_t>(width) * 4) return false;

    s->width = width;
    s->height = height;
    s->no_alpha = !alpha;
    return true;
  }

  static bool ReadRows(State* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_image(s->png, s->rows.data());
    return true;
  }
};

PngDecoder::PngDecoder() = default;
PngDecoder::~PngDecoder() = default;

void PngDecoder::End() { state_.reset(); }

// Returns 1 when the file is not a PNG, 2 when libpng's structs cannot be made, 3 when the header
// is refused.
int32_t PngDecoder::Preload(std::span<const uint8_t> file, int32_t* width, int32_t* height, bool* no_alpha) {
  // The previous State goes first, so a failed Preload leaves nothing for Load to use.
  End();
  *width = 0;
  *height = 0;
  *no_alpha = true;
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return 1;

  // The State is built locally and moved into state_ only on success; each early return destroys
  // it.
  auto state = std::make_unique<State>();
  state->data = file.data();
  state->size = file.size();
  state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!state->png) return 2;
  state->info = png_create_info_struct(state->png);
  if (!state->info) return 2;
  // The io pointer is the State itself, which keeps its address when the unique_ptr is moved into
  // state_.
  png_set_read_fn(state->png, state.get(), &State::Read);
  // libpng refuses larger sides itself while reading the header, before
  // it allocates anything for the rows.
  png_set_user_limits(state->png, kMaxPictureSide, kMaxPictureSide);
  // Caps libpng's allocations for chunks outside the pixel data at kMaxChunkBytes.
  png_set_chunk_malloc_max(state->png, kMaxChunkBytes);
  if (!State::ReadHeader(state.get())) return 3;

  state->ready = true;
  *width = static_cast<int32_t>(state->width);
  *height = static_cast<int32_t>(state->height);
  *no_alpha = state->no_alpha;
  state_ = std::move(state);
  return 0;
}

int32_t PngDecoder::Load(std::span<uint8_t> pixels, int32_t height, int32_t pitch) {
  if (!state_ || !state_->ready) return 1;
  State& s = *state_;
  const size_t row_bytes = static_cast<size_t>(s.width) * 4;
  if (height <= 0 || pitch < 0 || static_cast<size_t>(pitch) < row_bytes) return 1;
  // For a picture 100 rows high and a caller asking for 60, rows is 60 and the other 40 rows all
  // decode into the one scratch row.
  const size_t rows = std::min<size_t>(static_cast<size_t>(height), s.height);
  // Space for the last row: (rows - 1) * pitch + row_bytes; width 10, pitch 48 and 3 rows need 2 *
  // 48 + 40 = 136 bytes. rows is at least 1 because both heights are positive.
  if (pixels.size() < (rows - 1) * static_cast<size_t>(pitch) + row_bytes) return 1;

  s.ready = false;  // the stream is consumed, whatever happens below
  s.rows.resize(s.height);
  if (rows < s.height) s.scratch.resize(row_bytes);
  // png_read_image needs a pointer for every row of the picture, so rows beyond the caller's share
  // the scratch row and overwrite it in turn.
  for (size_t y = 0; y < s.height; ++y)
    s.rows[y] = y < rows ? pixels.data() + y * static_cast<size_t>(pitch) : s.scratch.data();
  return State::ReadRows(&s) ? 0 : 2;
}

namespace {

// Holds everything Write touches, so a longjmp out of libpng skips no destructor.
struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  std::vector<png_bytep> rows;
  int32_t width = 0;
  int32_t height = 0;
  bool has_alpha = false;
  int level = kPngDefaultLevel;

  ~PngWriteState() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }

  static bool Write(PngWriteState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_structp png = s->png;
    png_init_io(png, s->file);
    png_set_compression_level(png, s->level);
    png_set_IHDR(png, s->info, static_cast<png_uint_32>(s->width), static_cast<png_uint_32>(s->height), 8,
                 s->has_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, s->info);
    // The caller's rows are in B, G, R order; png_set_bgr swaps them to the file's order as they
    // are written.
    png_set_bgr(png);
    if (!s->has_alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
    png_write_image(png, s->rows.data());
    png_write_end(png, nullptr);
    return true;
  }
};

}  // namespace

int32_t SavePng(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width, int32_t height,
                bool has_alpha, int32_t level) {
  // Every argument is checked before any libpng struct or file is created.
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return kPngBadArguments;
  const size_t pitch = static_cast<size_t>(width) * 4;
  if (pixels.size() < pitch * static_cast<size_t>(height)) return kPngBadArguments;
  if (level < 0 || level > 9) level = kPngDefaultLevel;

  PngWriteState s;
  s.width = width;
  s.height = height;
  s.has_alpha = has_alpha;
  s.level = level;
  // Rows are 4 * width bytes apart even without alpha; the filler transform drops the fourth byte.
  s.rows.resize(static_cast<size_t>(height));
  for (size_t y = 0; y < s.rows.size(); ++y)
    s.rows[y] = const_cast<png_bytep>(pixels.data() + y * pitch);  // libpng only reads them

  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  // Setup failures return before any file exists.
  if (!s.png || !s.info) return kPngEncoderSetup;

  FileReplacement replacement(path);
  s.file = replacement.Open();
  if (!s.file) return kPngFileNotCreated;
  const bool written = PngWriteState::Write(&s);
  // The handle belongs to replacement, which closes it next.
  s.file = nullptr;
  // A failed close counts as a failed encode, and the temporary file is not committed.
  if (!replacement.Close() || !written) return kPngEncoderFailed;
  return replacement.Commit() ? kPngSaved : kPngFileNotCreated;
}

// --- Snappy ---------------------------------------------------------------

size_t SnappyCompressedLength(size_t n) { return snappy_max_compressed_length(n); }

// As with zlib, length carries the capacity in and the compressed size out.
int32_t SnappyCompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written) {
  size_t length = dest.size();
  const snappy_status status =
      snappy_compress(reinterpret_cast<const char*>(source.data()), source.size(), reinterpret_cast<char*>(dest.data()),
                      &length);
  *written = status == SNAPPY_OK ? length : 0;
  return status;
}

int32_t SnappyUncompressedLength(std::span<const uint8_t> source, size_t* length) {
  *length = 0;
  // Only the length the stream declares is read; nothing is decompressed.
  return snappy_uncompressed_length(reinterpret_cast<const char*>(source.data()), source.size(), length);
}

int32_t SnappyUncompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written) {
  size_t length = dest.size();
  const snappy_status status = snappy_uncompress(reinterpret_cast<const char*>(source.data()), source.size(),
                                                 reinterpret_cast<char*>(dest.data()), &length);
  *written = status == SNAPPY_OK ? length : 0;
  return status;
}

// --- WebP -----------------------------------------------------------------

bool WebpGetInfo(std::span<const uint8_t> data, int32_t* width, int32_t* height) {
  int w = 0;
  int h = 0;
  *width = 0;
  *height = 0;
  if (data.empty() || !WebPGetInfo(data.data(), data.size(), &w, &h)) return false;
  // Sides are capped here, so WebpDecode and every caller see no picture larger than
  // kMaxPictureSide.
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
  *width = w;
  *height = h;
  return true;
}

bool WebpDecode(std::span<const uint8_t> data, std::span<uint8_t> pixels, int32_t stride) {
  int32_t width = 0;
  int32_t height = 0;
  if (!WebpGetInfo(data, &width, &height)) return false;
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (stride < 0 || static_cast<size_t>(stride) < row_bytes) return false;
  // Same bound as PngDecoder::Load; height is at least 1 after WebpGetInfo, so height - 1 cannot
  // wrap.
  if (pixels.size() < static_cast<size_t>(height - 1) * static_cast<size_t>(stride) + row_bytes) return false;
  // The decoder is given the whole buffer size and returns null on any failure.
  return WebPDecodeBGRAInto(data.data(), data.size(), pixels.data(), pixels.size(), stride) != nullptr;
}

std::vector<uint8_t> WebpEncode(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t quality) {
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return {};
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (pixels.size() < row_bytes * static_cast<size_t>(height)) return {};

  WebPConfig config;
  if (!WebPConfigInit(&config)) return {};
  config.method = 6;
  // Any negative quality selects lossless with exact colours; a quality above 100 is clamped to
  // 100.
  if (quality < 0) {
    config.lossless = 1;
    config.exact = 1;
  } else {
    config.quality = static_cast<float>(std::min(quality, 100));
  }
  if (!WebPValidateConfig(&config)) return {};

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return {};
  // ImportBGRA fills the ARGB form, which lossless encoding needs.
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  // Encoded bytes collect in writer's memory, and are copied out below.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;

  std::vector<uint8_t> out;
  // out is filled only when both import and encode succeed; otherwise it stays empty.
  if (WebPPictureImportBGRA(&picture, pixels.data(), static_cast<int>(row_bytes)) && WebPEncode(&config, &picture))
    out.assign(writer.mem, writer.mem + writer.size);
  // Both picture and writer are freed on every path that reached their initialisation.
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return out;
}

}  // namespace kr::resources::codecs
