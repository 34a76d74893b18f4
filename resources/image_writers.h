// Pictures encoded for files: 24-bit BMP and baseline JPEG (libjpeg); PNG
// and WebP are the codecs'. The file command writes them with
// ReplaceFileContents (base/file_replace.h), so a failed write keeps what
// was there.
//
// Pixels are B, G, R, A rows of 4 * width bytes, top to bottom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kr::resources {

// The BMP file of a picture: file header "BM", size 54 + data, offset 54; a
// 40-byte info header (positive height: rows bottom-up; 1 plane; 24 bits;
// no compression); rows of blue, green, red padded with zeros to 4 bytes.
std::vector<uint8_t> EncodeBmp(std::span<const uint8_t> pixels, int32_t width, int32_t height);

// The colour channels as a baseline JPEG of `quality` 1..100; empty when
// libjpeg failed.
std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t quality);

}  // namespace kr::resources
