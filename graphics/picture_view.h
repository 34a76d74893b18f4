// Views of 32-bit B, G, R, A pictures for the pixel functions (scalers,
// filters, geometric and copy operations): a pointer to the first pixel, a
// size and a row stride in bytes. The functions never own the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kr::graphics {

struct SourceImage {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;

  const uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  uint32_t at(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, row(y) + static_cast<size_t>(x) * 4, 4);
    return v;
  }
};

struct TargetImage {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;

  uint8_t* row(int y) const { return pixels + static_cast<size_t>(y) * static_cast<size_t>(stride); }
  uint32_t at(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, row(y) + static_cast<size_t>(x) * 4, 4);
    return v;
  }
  void set(int x, int y, uint32_t v) const { std::memcpy(row(y) + static_cast<size_t>(x) * 4, &v, 4); }
  SourceImage source() const { return {pixels, width, height, stride}; }
};

// A rectangle of a picture with inclusive corners, already inside it.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;

  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  bool empty() const { return x1 < x0 || y1 < y0; }
  bool operator==(const PixelRect&) const = default;
};

inline PixelRect WholePicture(int width, int height) { return {0, 0, width - 1, height - 1}; }

// floor(a / b) for b != 0: positions computed from script values (64 or
// 128 bits) round toward minus infinity.
template <class T>
constexpr T FloorDiv(T a, std::type_identity_t<T> b) {
  T q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

}  // namespace kr::graphics
