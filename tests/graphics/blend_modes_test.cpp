// The per-channel blend functions at their edge values, and the tables.
#include "graphics/blend_modes.h"

#include <gtest/gtest.h>

namespace kr::graphics {
namespace {

// One expectation: blend mode, source channel s, destination channel d and the expected result.
struct Case {
  int mode, s, d, expected;
};

TEST(BlendModes, EdgeValues) {
  const Case cases[] = {
      {kBlendNormal, 17, 200, 17},
      {kBlendAdd, 200, 100, 255},
      {kBlendAdd, 20, 30, 50},
      {kBlendSubtract, 10, 200, 0},  // source minus destination
      {kBlendSubtract, 200, 10, 190},
      {kBlendMultiply, 255, 255, 255},
      {kBlendMultiply, 128, 128, 64},
      {kBlendDivide, 0, 0, 0},
      {kBlendDivide, 1, 0, 255},
      {kBlendDivide, 100, 200, 127},
      {kBlendDivide, 200, 100, 255},
      {kBlendScreen, 128, 128, 192},
      {kBlendLighten, 3, 9, 9},
      {kBlendDarken, 3, 9, 3},
      {kBlendDifference, 10, 200, 190},
      {kBlendExclusion, 255, 255, 0},
      {kBlendExclusion, 255, 0, 255},
      {kBlendOverlay, 37, 128, 37},   // d = 128 gives s
      {kBlendOverlay, 0, 129, 1},     // upper branch at its low end
      {kBlendOverlay, 255, 255, 255},
      {kBlendOverlay, 200, 100, 156},  // 2*200*100/255
      {kBlendColourDodge, 255, 1, 255},
      {kBlendColourDodge, 128, 50, 100},
      {kBlendColourBurn, 0, 254, 0},
      {kBlendColourBurn, 255, 0, 0},
      {kBlendColourBurn, 127, 200, 145},
      {kBlendLinearBurn, 100, 100, 0},
      {kBlendLinearBurn, 200, 200, 145},
      {kBlendHardLight, 128, 77, 77},  // s = 128 gives d
      {kBlendHardLight, 129, 0, 1},
      {kBlendVividLight, 0, 200, 0},
      {kBlendVividLight, 255, 3, 255},
      {kBlendVividLight, 64, 128, 1},  // (32640 - 65025 + 32640) / 128
      {kBlendVividLight, 10, 10, 0},   // negative numerator
      {kBlendVividLight, 200, 100, 231},
      {kBlendLinearLight, 128, 50, 50},
      {kBlendLinearLight, 0, 100, 0},
      {kBlendLinearLight, 255, 255, 255},
      {kBlendPinLight, 10, 100, 20},
      {kBlendPinLight, 200, 100, 145},
      {kBlendPinLight, 200, 180, 180},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlendChannel(c.mode, c.s, c.d), c.expected) << "mode " << c.mode << " s " << c.s << " d " << c.d;
}

// The cases sit on both sides of each branch edge, s at 128 and d at 32 or 33, so a shift of
// either edge by one changes a result.
TEST(BlendModes, SoftLightBranches) {
  const Case cases[] = {
      {kBlendSoftLight, 0, 0, 0},      // s < 128: 0 - 64 clamps to 0
      {kBlendSoftLight, 0, 200, 136},  // (-128 * 16376) >> 15 = -64
      {kBlendSoftLight, 255, 0, 15},   // s >= 128, d <= 32: (127 * 4096) >> 15
      {kBlendSoftLight, 255, 32, 65},  // (127 * trunc(16384 - 512 * sqrt(224))) >> 15
      {kBlendSoftLight, 255, 33, 64},  // d > 32: (127 * 16369) >> 16
      {kBlendSoftLight, 128, 90, 90},  // s = 128 leaves d
      {kBlendSoftLight, 255, 255, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BlendChannel(c.mode, c.s, c.d), c.expected) << "s " << c.s << " d " << c.d;
}

// Every mode from 1 up is checked over all 65536 (s, d) pairs.
TEST(BlendModes, TablesHoldTheFunctionsAndResultsStayBytes) {
  const BlendTables& t = GetBlendTables();
  for (int m = 1; m < kBlendModeCount; ++m) {
    // Only the modes whose rows read a table have one.
    ASSERT_EQ(t.mode[m].size(), BlendModeUsesTable(m) ? 65536u : 0u) << m;
    for (int s = 0; s < 256; ++s) {
      for (int d = 0; d < 256; ++d) {
        const int v = BlendChannel(m, s, d);
        ASSERT_GE(v, 0) << m;
        ASSERT_LE(v, 255) << m;
        if (BlendModeUsesTable(m)) {
          // An entry is found at s*256+d, so s = 1, d = 2 is entry 258.
          ASSERT_EQ(t.mode[m][s * 256 + d], v) << "mode " << m << " s " << s << " d " << d;
        }
      }
    }
  }
  // The reciprocal and product tables.
  EXPECT_EQ(t.reciprocal[0 * 256 + 200], 0);
  // The three checked entries match second*256/first for an index of first*256+second, with 0 when
  // the first is 0: 50*256/100 = 128.
  EXPECT_EQ(t.reciprocal[255 * 256 + 255], 256);
  EXPECT_EQ(t.reciprocal[100 * 256 + 50], 128);
  // Each row is 512 wide and x is shifted by 255, so x from -255 to 256 falls on 0..511; values
  // truncate toward zero, so c = 128, x = -1 gives 0.
  for (int c : {0, 1, 128, 255, 256}) {
    for (int x = -255; x <= 256; ++x) {
      ASSERT_EQ(t.p255[c * 512 + x + 255], c * x / 255);
    }
  }
}

}  // namespace
}  // namespace kr::graphics
