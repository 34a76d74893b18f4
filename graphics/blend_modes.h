// The 19 blend modes as per-channel functions T(s, d) of a source channel s
// and a destination channel d (both 0..255), and the lookup tables built
// from them once per run. Integer division truncates toward zero; ">>" on a
// negative value is an arithmetic shift (it rounds toward minus infinity).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kr::graphics {

enum BlendMode : int {
  kBlendNormal = 0,
  kBlendAdd = 1,
  kBlendSubtract = 2,
  kBlendMultiply = 3,
  kBlendDivide = 4,
  kBlendScreen = 5,
  kBlendLighten = 6,
  kBlendDarken = 7,
  kBlendDifference = 8,
  kBlendExclusion = 9,
  kBlendOverlay = 10,
  kBlendColourDodge = 11,
  kBlendColourBurn = 12,
  kBlendLinearBurn = 13,
  kBlendHardLight = 14,
  kBlendSoftLight = 15,
  kBlendVividLight = 16,
  kBlendLinearLight = 17,
  kBlendPinLight = 18,
};
inline constexpr int kBlendModeCount = 19;

// Modes whose formula divides or takes a square root: their rows read a
// table built from the function instead of computing it per pixel. The
// other modes compute T(s, d) directly and have no table.
constexpr bool BlendModeUsesTable(int mode) {
  return mode == kBlendDivide || mode == kBlendOverlay || mode == kBlendColourDodge || mode == kBlendColourBurn ||
         mode == kBlendHardLight || mode == kBlendSoftLight || mode == kBlendVividLight;
}

namespace blend {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Normal: T = s
inline int Normal(int s, int) { return s; }
// Add: T = min(s + d, 255)
inline int Add(int s, int d) { return s + d > 255 ? 255 : s + d; }
// Subtract: T = max(s - d, 0), source minus destination
inline int Subtract(int s, int d) { return s > d ? s - d : 0; }
// Multiply: T = s*d / 255
inline int Multiply(int s, int d) { return s * d / 255; }
// Divide: d = 0: 0 if s = 0, else 255; otherwise min(255*s / d, 255)
inline int Divide(int s, int d) {
  if (d == 0) return s == 0 ? 0 : 255;
  int v = 255 * s / d;
  return v > 255 ? 255 : v;
}
// Screen: T = s + d - s*d / 255
inline int Screen(int s, int d) { return s + d - s * d / 255; }
// Lighten: T = max(s, d)
inline int Lighten(int s, int d) { return s > d ? s : d; }
// Darken: T = min(s, d)
inline int Darken(int s, int d) { return s < d ? s : d; }
// Difference: T = |s - d|
inline int Difference(int s, int d) { return s > d ? s - d : d - s; }
// Exclusion: T = s + d - 2*(s*d / 255)
inline int Exclusion(int s, int d) { return s + d - 2 * (s * d / 255); }
// Overlay: d < 128: 2*s*d / 255; d = 128: s; d > 128: (2*d - 1 + s*(512 - 2*d) / 255) - 256
inline int Overlay(int s, int d) {
  if (d < 128) return 2 * s * d / 255;
  if (d == 128) return s;
  return (2 * d - 1 + s * (512 - 2 * d) / 255) - 256;
}
// ColourDodge: T = min(256*d / (256 - s), 255)
inline int ColourDodge(int s, int d) {
  int v = 256 * d / (256 - s);
  return v > 255 ? 255 : v;
}
// ColourBurn: T = max(255 - 256*(255 - d) / (s + 1), 0)
inline int ColourBurn(int s, int d) {
  int v = 255 - 256 * (255 - d) / (s + 1);
  return v < 0 ? 0 : v;
}
// LinearBurn: T = clamp(s + d - 255)
inline int LinearBurn(int s, int d) { return Clamp255(s + d - 255); }
// HardLight: Overlay with s and d exchanged
inline int HardLight(int s, int d) { return Overlay(d, s); }
// SoftLight, with K = 16384.0 and the square root in floating point:
//   s < 128:            d + (((s - 128) * trunc(K - sqrt(256 - d))) >> 15)
//   s >= 128, d <= 32:  d + (((s - 128) * trunc(K - (768 - 8*d) * sqrt(256 - d))) >> 15)
//   s >= 128, d > 32:   d + (((s - 128) * trunc(K - sqrt(256 - d))) >> 16)
// clamped to 0..255.
int SoftLight(int s, int d);
// VividLight: s < 128: 0 if s = 0, else max((510*s - 65025 + 255*d) / (2*s), 0);
//             s >= 128: 255 if s = 255, else min(255*d / (510 - 2*s), 255)
inline int VividLight(int s, int d) {
  if (s < 128) {
    if (s == 0) return 0;
    int v = (510 * s - 65025 + 255 * d) / (2 * s);
    return v < 0 ? 0 : v;
  }
  if (s == 255) return 255;
  int v = 255 * d / (510 - 2 * s);
  return v > 255 ? 255 : v;
}
// LinearLight: T = clamp(2*s + d - 256)
inline int LinearLight(int s, int d) { return Clamp255(2 * s + d - 256); }
// PinLight: s < 128: min(d, 2*s); s >= 128: max(d, 2*s - 255)
inline int PinLight(int s, int d) {
  if (s < 128) return d < 2 * s ? d : 2 * s;
  return d > 2 * s - 255 ? d : 2 * s - 255;
}

}  // namespace blend

// T(s, d) of `mode` (0..18); other modes act as Normal.
int BlendChannel(int mode, int s, int d);

// The lookup tables of the blend arithmetic, built once per run: only the
// tables the row routines read.
struct BlendTables {
  // mode[m][s * 256 + d] = T(s, d) for the modes with BlendModeUsesTable(m);
  // empty for the others.
  std::array<std::vector<uint8_t>, kBlendModeCount> mode;
  // reciprocal[c * 256 + k] = (256*k) / c for c = 1..255; row 0 is 0.
  std::vector<uint16_t> reciprocal;
  // p255[c * 512 + k] = (c*(k - 255)) / 255 for c = 0..256 and k = 0..511:
  // p255[c][x + 255] = c*x / 255.
  std::vector<int16_t> p255;
};

// The tables, built on first use (thread-safe) and never changed afterwards.
const BlendTables& GetBlendTables();

}  // namespace kr::graphics
