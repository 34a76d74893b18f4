/*
 * Sizes, allocates and reuses pixel buffers, and reports the ones that cannot be had.
 * PixelBufferBytes gives the padded size and Allocate gets zeroed memory within
 * kMaxPixelBufferBytes. TryAllocPixels checks the dimensions and turns an empty buffer into an
 * error. AllocPixels clears a buffer of the right size in place, or else allocates a new one and
 * hands any error to ReportAllocFailure.
 */
#include "core/pixel_buffer.h"

#include <cstring>

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_report.h"

namespace kr::core {

size_t PixelBufferBytes(int32_t width, int32_t height) {
  if (width < 0 || height < 0) return 0;
  const size_t row = static_cast<size_t>(width) * 4;
  // A 10 x 3 image has 40-byte rows, so the result is 40 * 3 + 40 + 4 = 164 bytes.
  return row * static_cast<size_t>(height) + row + 4;
}

PixelBuffer PixelBuffer::Allocate(size_t bytes) {
  PixelBuffer b;
  if (bytes == 0 || bytes > kMaxPixelBufferBytes) return b;
  b.data_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
  if (b.data_) b.bytes_ = bytes;
  return b;
}

Result<PixelBuffer> TryAllocPixels(int32_t width, int32_t height) {
  if (width > kMaxImageWidth || width < 0 || height < 0)
    return Error(kErrorImageTooWide, {int64_t{width}, int64_t{height}});
  PixelBuffer b = PixelBuffer::Allocate(PixelBufferBytes(width, height));
  if (!b) return Error(kErrorFileMemory, {std::string(), int64_t{width}, int64_t{height}});
  return b;
}

void ReportAllocFailure(ErrorReporter& errors, const Error& error) {
  if (error.number == kErrorImageTooWide) {
    errors.MessageBox("", FormatText(sjis::FromUtf8(kImageTooLargeText), error.args));
    errors.Report(kErrorImageTooWide, false);
    return;
  }
  // The memory failure is one report of its number with its own text, naming
  // the image (no name here) and its size.
  errors.ReportWithText(error, sjis::FromUtf8("メモリ確保エラーです。[%s](%d, %d)"), false, true);
}

bool AllocPixels(ErrorReporter& errors, PixelBuffer& buffer, int32_t width, int32_t height) {
  if (width >= 0 && width <= kMaxImageWidth && height >= 0 && buffer &&
      buffer.bytes() == PixelBufferBytes(width, height)) {
    std::memset(buffer.data(), 0, buffer.bytes());
    return true;
  }
  // The old memory is freed before the new request, so a failure leaves the caller with an empty
  // buffer.
  buffer.Reset();
  Result<PixelBuffer> fresh = TryAllocPixels(width, height);
  if (!fresh.ok()) {
    ReportAllocFailure(errors, fresh.error());
    return false;
  }
  buffer = std::move(fresh.value());
  return true;
}

}  // namespace kr::core
