/*
 * Defines the soft-light formula and the mode dispatcher, and builds the lookup tables from them
 * once. Build runs BlendChannel over every source and destination pair for each table mode, fills
 * the reciprocal and p255 tables, and GetBlendTables hands out that single copy.
 */
#include "graphics/blend_modes.h"

#include <cmath>

namespace kr::graphics {

namespace blend {

int SoftLight(int s, int d) {
  constexpr double kK = 16384.0;
  // With d in 0..255 the argument is 1..256, so the root lies in 1..16.
  const double root = std::sqrt(static_cast<double>(256 - d));
  int v;
  // At s = 128 the factor s - 128 is 0 in every branch, so the result is d unchanged.
  if (s < 128) {
    v = d + (((s - 128) * static_cast<int>(kK - root)) >> 15);
  } else if (d <= 32) {
    v = d + (((s - 128) * static_cast<int>(kK - (768 - 8 * d) * root)) >> 15);
  } else {
    v = d + (((s - 128) * static_cast<int>(kK - root)) >> 16);
  }
  return Clamp255(v);
}

}  // namespace blend

int BlendChannel(int mode, int s, int d) {
  switch (mode) {
    case kBlendAdd: return blend::Add(s, d);
    case kBlendSubtract: return blend::Subtract(s, d);
    case kBlendMultiply: return blend::Multiply(s, d);
    case kBlendDivide: return blend::Divide(s, d);
    case kBlendScreen: return blend::Screen(s, d);
    case kBlendLighten: return blend::Lighten(s, d);
    case kBlendDarken: return blend::Darken(s, d);
    case kBlendDifference: return blend::Difference(s, d);
    case kBlendExclusion: return blend::Exclusion(s, d);
    case kBlendOverlay: return blend::Overlay(s, d);
    case kBlendColourDodge: return blend::ColourDodge(s, d);
    case kBlendColourBurn: return blend::ColourBurn(s, d);
    case kBlendLinearBurn: return blend::LinearBurn(s, d);
    case kBlendHardLight: return blend::HardLight(s, d);
    case kBlendSoftLight: return blend::SoftLight(s, d);
    case kBlendVividLight: return blend::VividLight(s, d);
    case kBlendLinearLight: return blend::LinearLight(s, d);
    case kBlendPinLight: return blend::PinLight(s, d);
    // Any mode outside 1..18, negative ones included, lands here.
    default: return blend::Normal(s, d);
  }
}

namespace {

BlendTables Build() {
  BlendTables t;
  // Mode 0 never uses a table, so the loop starts at 1.
  for (int m = 1; m < kBlendModeCount; ++m) {
    if (!BlendModeUsesTable(m)) continue;
    std::vector<uint8_t>& table = t.mode[static_cast<size_t>(m)];
    // Indexed s * 256 + d: s = 2, d = 3 is entry 515.
    table.resize(256 * 256);
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) table[static_cast<size_t>(s * 256 + d)] = static_cast<uint8_t>(BlendChannel(m, s, d));
  }
  // Row c = 0 stays all zeros; starting c at 1 avoids dividing by zero. Example: c = 2, k = 3
  // gives 768 / 2 = 384.
  t.reciprocal.assign(256 * 256, 0);
  for (int c = 1; c < 256; ++c)
    for (int k = 0; k < 256; ++k) t.reciprocal[static_cast<size_t>(c * 256 + k)] = static_cast<uint16_t>(256 * k / c);
  // 257 rows cover c = 0..256. Example: c = 128, k = 0 gives -32640 / 255 = -128; the largest
  // value, 257 at c = 256, k = 511, fits int16.
  t.p255.resize(257 * 512);
  for (int c = 0; c <= 256; ++c)
    for (int k = 0; k < 512; ++k)
      t.p255[static_cast<size_t>(c * 512 + k)] = static_cast<int16_t>(c * (k - 255) / 255);
  return t;
}

}  // namespace

const BlendTables& GetBlendTables() {
  // A function-local static is built once even if several threads call first, and later calls
  // return the same tables.
  static const BlendTables tables = Build();
  return tables;
}

}  // namespace kr::graphics
