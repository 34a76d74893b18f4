// The decoded picture every image decoder fills: 32-bit pixels in the byte
// order B, G, R, A with straight alpha, rows top to bottom without padding,
// in the engine's pixel buffer (core/pixel_buffer.h), which a layer takes
// over whole.
//
// A decode that fails leaves the picture without pixels; whoever shows it
// decides what stands in for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "core/pixel_buffer.h"
#include "resources/codecs.h"

namespace kr::resources {

// The largest width or height of any picture (8192), the codecs' own limit.
using codecs::kMaxPictureSide;
// What every fully transparent pixel becomes: grey with alpha 0, so that
// filtering and blending never pull a stray colour out of invisible pixels.
inline constexpr uint32_t kTransparentPixel = 0x00808080;

// Engine errors of picture decoding.
using core::kErrorOutOfMemory;  // also "width above 8192" of the allocation
inline constexpr int32_t kErrorNotBitmap = 100070;         // "BM" missing
inline constexpr int32_t kErrorBitmapHeader = 100080;      // damaged or truncated bitmap
inline constexpr int32_t kErrorCompressedBitmap = 100090;  // 4- or 8-bit with compression
inline constexpr int32_t kErrorPictureTooLarge = 100091;   // a side above 8192
inline constexpr int32_t kErrorTopDownBitmap = 100092;
inline constexpr int32_t kErrorPngFailed = 100200;
inline constexpr int32_t kErrorPsdNotSupported = 100220;
using core::kErrorFileMemory;  // with the file name

// The destination of a decode (the image record of a decode request).
struct Picture {
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int32_t width = 0;
  int32_t height = 0;
  uint8_t has_alpha = 0;  // the alpha channel or a transparent colour takes part in blending
  // Set from the hand-over to the decoder thread until the decoder has
  // filled the picture.
  std::atomic<uint8_t> decoding{0};
  core::PixelBuffer pixels;

  // Width * height * 4: the bytes that are picture.
  size_t image_bytes() const {
    return width > 0 && height > 0 ? static_cast<size_t>(width) * 4 * static_cast<size_t>(height) : 0;
  }
  uint32_t PixelAt(int32_t x, int32_t y) const;
};

// One thing a failed decode tells the user: a plain message box (Shift-JIS
// text, shown first) and/or a numbered engine error with its arguments.
struct DecodeReport {
  std::string message;
  int32_t error = 0;
  bool fatal = false;
  std::vector<FormatArg> args;
};

struct DecodeOutcome {
  bool ok = true;
  std::vector<DecodeReport> reports;

  static DecodeOutcome Ok() { return {}; }
  // A failure the user is not told about.
  static DecodeOutcome Silent() { return {false, {}}; }
  // A failure reported as engine error `error` with the file name.
  static DecodeOutcome Failed(int32_t error, std::string_view name, bool fatal = false);
  // A failure shown as a plain message box (text given in UTF-8).
  static DecodeOutcome Message(const char* utf8);
};

// The allocation rule of decoders: a width above 8192 shows "ＣＧサイズが
// 大きすぎます。X=%d, Y=%d" and reports 100010; when memory runs out the
// report is 104030 with the file name, or 100010 without one. The picture
// gets a fresh zero-filled buffer and its size.
bool AllocatePicture(Picture& picture, int32_t width, int32_t height, std::string_view name,
                     DecodeOutcome* failure);

// Every pixel whose alpha byte is 0 becomes kTransparentPixel.
void NormaliseTransparent(uint8_t* pixels, size_t pixel_count);

}  // namespace kr::resources
