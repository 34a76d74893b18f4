// Writing pictures as files: 24-bit BMP, baseline JPEG (libjpeg) and the
// bytes of an encoded picture (WebP from the codec). PNG is the codec's
// SavePng. Every writer puts the new file beside the old one and renames
// it over it at the end, so a failed write keeps what was there.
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

// Writes `bytes` as the file `path`; false when it cannot be created or
// written.
bool WriteWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace kr::resources
