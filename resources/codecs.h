// The codec libraries the engine calls: zlib, libpng, Snappy and libwebp,
// linked directly, each behind the small call contract the engine's readers
// and writers are written against (status numbers included).
//
// Every decoder refuses a declared width or height above kMaxPictureSide
// before it allocates anything for the picture, and damaged or truncated
// input ends in a failed status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kr::resources::codecs {

inline constexpr int32_t kMaxPictureSide = 8192;

// --- zlib -----------------------------------------------------------------

inline constexpr int32_t kZlibOk = 0;
inline constexpr int32_t kZlibDataError = -3;    // damaged or incomplete data
inline constexpr int32_t kZlibMemoryError = -4;  // out of memory
inline constexpr int32_t kZlibBufferError = -5;  // output too small
inline constexpr int32_t kZlibLevel = 9;         // the level the engine always compresses with

// Inflates a zlib stream into `dest` (its size is the capacity); *written
// gets the number of bytes produced. 0, -3, -5, or another zlib failure.
int32_t ZlibUncompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written);
// The same contract with the output in *dest, which grows as inflated bytes
// arrive, up to `capacity` bytes: memory follows the data, not a size the
// caller was told. On success *dest holds exactly the bytes produced;
// kZlibMemoryError when memory runs out.
int32_t ZlibUncompressGrowing(std::span<const uint8_t> source, size_t capacity, std::vector<uint8_t>* dest);
// The largest compressed size of n bytes.
size_t ZlibCompressBound(size_t n);
// Deflates `source` into `dest`; *written gets the compressed length.
int32_t ZlibCompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written,
                     int32_t level = kZlibLevel);

// --- PNG ------------------------------------------------------------------

// Decodes one PNG in the three steps of the engine's picture loader:
// Preload reads the header, the caller allocates, Load writes the pixels as
// 32-bit B, G, R, A rows, End releases everything (also called by the
// destructor and by the next Preload). Palette, grey, 16-bit, interlaced and
// tRNS pictures are turned into that layout. The file's bytes must stay
// alive from Preload to Load.
class PngDecoder {
 public:
  PngDecoder();
  ~PngDecoder();
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  // 0 when the header was read; *no_alpha is true when the picture has
  // neither an alpha channel nor a transparent colour. Non-zero: not a PNG,
  // damaged, or wider or higher than kMaxPictureSide.
  int32_t Preload(std::span<const uint8_t> file, int32_t* width, int32_t* height, bool* no_alpha);
  // Writes min(height, picture height) rows, `pitch` bytes apart (at least
  // 4 * width), into `pixels`. 0 on success; non-zero when there was no
  // successful Preload, the buffer is too small, or the data is damaged.
  int32_t Load(std::span<uint8_t> pixels, int32_t height, int32_t pitch);
  void End();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr int32_t kPngSaved = 0;
inline constexpr int32_t kPngFileNotCreated = 1;  // "[SavePNG] File Create Error.\r\n\r\n%s"
inline constexpr int32_t kPngEncoderSetup = 2;    // the encoder could not be set up
inline constexpr int32_t kPngEncoderFailed = 3;   // encoding or writing failed
inline constexpr int32_t kPngBadArguments = 4;    // nothing was attempted
inline constexpr int32_t kPngDefaultLevel = 5;

// Writes `pixels` (B, G, R, A rows of 4 * width bytes) as a PNG with or
// without alpha. The file is written under a temporary name beside `path`
// and renamed over it at the end, so a failed save leaves an existing file
// untouched. `level` 0..9; other values use kPngDefaultLevel.
int32_t SavePng(const std::filesystem::path& path, std::span<const uint8_t> pixels, int32_t width, int32_t height,
                bool has_alpha, int32_t level = kPngDefaultLevel);

// --- Snappy (the Snappy C interface: 0 ok, 1 invalid input, 2 buffer too small)

inline constexpr int32_t kSnappyOk = 0;
inline constexpr int32_t kSnappyInvalidInput = 1;
inline constexpr int32_t kSnappyBufferTooSmall = 2;

size_t SnappyCompressedLength(size_t n);  // the largest compressed size of n bytes
// `dest` must hold SnappyCompressedLength(source.size()) bytes.
int32_t SnappyCompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written);
// The length a stream declares; callers cap it before they allocate.
int32_t SnappyUncompressedLength(std::span<const uint8_t> source, size_t* length);
int32_t SnappyUncompress(std::span<const uint8_t> source, std::span<uint8_t> dest, size_t* written);

// --- WebP -----------------------------------------------------------------

// Width and height of a WebP picture; false when it is not one or a side
// exceeds kMaxPictureSide.
bool WebpGetInfo(std::span<const uint8_t> data, int32_t* width, int32_t* height);
// Decodes into B, G, R, A rows `stride` bytes apart (at least 4 * width);
// `pixels` must hold stride * (height - 1) + 4 * width bytes.
bool WebpDecode(std::span<const uint8_t> data, std::span<uint8_t> pixels, int32_t stride);
// Encodes B, G, R, A rows of 4 * width bytes at the slowest, best method.
// quality 0..100 is lossy; -1 is lossless and keeps every pixel exactly,
// colour under transparent pixels included. Empty on failure.
std::vector<uint8_t> WebpEncode(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t quality);

}  // namespace kr::resources::codecs
