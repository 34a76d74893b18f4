// Small hand-made pictures for the tests of the picture functions: a size
// and its pixels as 0xAARRGGBB words, row by row.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "graphics/picture_view.h"

namespace kr::graphics::testing {

// Pixels sit row after row with no padding, 4 bytes each, so a row is width * 4 bytes and pixel
// (x, y) starts at byte (y * width + x) * 4.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;

  Picture() = default;
  // Each pixel gets the four bytes of fill in the machine's own order, the same order at() reads
  // them in, so at(x, y) returns fill everywhere.
  Picture(int w, int h, uint32_t fill = 0) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {
    for (int i = 0; i < w * h; ++i) std::memcpy(&bytes[static_cast<size_t>(i) * 4], &fill, 4);
  }
  // The list is taken in row order; pixels it does not reach keep the zero fill of the delegated
  // constructor.
  Picture(int w, int h, std::initializer_list<uint32_t> pixels) : Picture(w, h) {
    int i = 0;
    for (uint32_t v : pixels) std::memcpy(&bytes[static_cast<size_t>(i++) * 4], &v, 4);
  }
  // Every byte comes from the seeded generator, so a given seed always yields the same picture.
  static Picture Random(int w, int h, uint32_t seed) {
    Picture p(w, h);
    std::mt19937 rng(seed);
    for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
    return p;
  }

  // Both views point into bytes with stride width * 4; they stay usable only while this Picture
  // lives and bytes is not resized.
  TargetImage target() { return {bytes.data(), width, height, width * 4}; }
  SourceImage source() const { return {bytes.data(), width, height, width * 4}; }
  uint32_t at(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, &bytes[(static_cast<size_t>(y) * width + x) * 4], 4);
    return v;
  }
  void set(int x, int y, uint32_t v) { std::memcpy(&bytes[(static_cast<size_t>(y) * width + x) * 4], &v, 4); }
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    // A picture with no pixels skips the copy and returns an empty vector.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  bool operator==(const Picture& o) const {
    return width == o.width && height == o.height && bytes == o.bytes;
  }
};

// Prints "WxH {0x..., 0x...}" for failure messages; buf holds ", " plus ten characters of hex and
// the terminating zero.
inline std::ostream& operator<<(std::ostream& os, const Picture& p) {
  os << p.width << "x" << p.height << " {";
  char buf[16];
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      std::snprintf(buf, sizeof buf, "%s0x%08X", (x || y) ? ", " : "", p.at(x, y));
      os << buf;
    }
  return os << "}";
}

}  // namespace kr::graphics::testing
