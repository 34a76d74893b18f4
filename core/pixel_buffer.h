// The engine's one pixel-buffer type: 32-bit B, G, R, A pixels with straight
// alpha, rows top to bottom without padding. Every buffer has room for one
// spare row and 4 more bytes beyond the image, so row routines that read a
// little past the last pixel stay inside the allocation. Decoders fill such
// a buffer (resources/picture.h) and a layer takes it over whole
// (graphics/layer_record.h); composition, presentation and text drawing
// work on the same type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/result.h"
#include "core/error_numbers.h"

namespace kr::core {

class ErrorReporter;

inline constexpr int32_t kMaxImageWidth = 8192;
// The report of a picture wider than kMaxImageWidth: the out-of-memory
// number, after a message box with this text (UTF-8; width and height).
inline constexpr int32_t kErrorImageTooWide = kErrorOutOfMemory;
inline constexpr char kImageTooLargeText[] = "ＣＧサイズが大きすぎます。X=%d, Y=%d";

// Bytes of a width x height buffer: the image, a spare row and 4 bytes.
size_t PixelBufferBytes(int32_t width, int32_t height);

// The pixel at (x, y) of an image `width` pixels wide, as one little-endian
// word (0xAARRGGBB). The caller keeps (x, y) inside the image.
inline uint32_t PixelAt(const uint8_t* pixels, int32_t width, int64_t x, int64_t y) {
  uint32_t v;
  std::memcpy(&v, pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4,
              4);
  return v;
}

// An owned, zero-filled pixel allocation. Allocated with the C allocator so
// that a failed allocation is a null result instead of an exception.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer&& other) noexcept : data_(std::move(other.data_)), bytes_(other.bytes_) { other.bytes_ = 0; }
  PixelBuffer& operator=(PixelBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
    return *this;
  }

  uint8_t* data() const { return data_.get(); }
  size_t bytes() const { return bytes_; }
  explicit operator bool() const { return data_ != nullptr; }
  void Reset() {
    data_.reset();
    bytes_ = 0;
  }

  // A cleared buffer of `bytes` bytes; an empty buffer when out of memory.
  static PixelBuffer Allocate(size_t bytes);

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t bytes_ = 0;
};

// The allocation rule of every image-producing operation: a width above 8192
// (or a negative size) is refused with error 100010, an allocation that
// fails (or would exceed kMaxPixelBufferBytes) is error 104030 (kErrorFileMemory). The error
// carries the width and height.
Result<PixelBuffer> TryAllocPixels(int32_t width, int32_t height);

// TryAllocPixels, telling the user on failure: the size message box followed
// by error 100010, or one report of error 104030 with the memory message. `buffer` is
// replaced by a fresh cleared buffer, or kept when it already has exactly the
// needed size (then it is cleared). On failure `buffer` is left empty.
bool AllocPixels(ErrorReporter& errors, PixelBuffer& buffer, int32_t width, int32_t height);

// Shows the message of a failed TryAllocPixels and reports its number.
void ReportAllocFailure(ErrorReporter& errors, const Error& error);

// The largest buffer the engine asks for (4 GiB): a size read from a damaged
// file never turns into an allocation of arbitrary size.
inline constexpr size_t kMaxPixelBufferBytes = size_t{1} << 32;

}  // namespace kr::core
