// JPEG pictures that are parts of other data (the frames of a JPEG frame
// sequence): the size a JPEG declares, decoding straight into a caller's
// pixels, and writing a JPEG from pixels. Through libjpeg, like the JPEG
// picture decoder; a damaged JPEG fails without a report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kr::resources {

struct JpegSize {
  int32_t width = 0, height = 0;
};

// What a JPEG decode or encode reads or writes of 32-bit B, G, R, A pixels:
// the colour (alpha set to 255; a grey picture goes to all three colour
// channels), or only the alpha byte (from the picture's grey values).
enum class JpegChannels { kColour, kAlpha };

// The size the JPEG's header declares; nullopt when libjpeg cannot read it.
std::optional<JpegSize> ReadJpegSize(std::span<const uint8_t> file);

// Decodes `file` into `pixels`, rows of `stride` bytes, `width` x `height`
// pixels large: the part of the picture that fits is written. False when
// the file is damaged (rows decoded before the damage stay written).
bool DecodeJpegInto(std::span<const uint8_t> file, JpegChannels channels, uint8_t* pixels, int32_t width,
                    int32_t height, size_t stride);

// A baseline JPEG (quality 1..100) of `width` x `height` pixels: kColour
// writes the colour as a three-component picture, kAlpha the alpha bytes
// as a grey picture. Nullopt when libjpeg refuses.
std::optional<std::vector<uint8_t>> EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height,
                                               size_t stride, JpegChannels channels, int quality);

}  // namespace kr::resources
