// Y'CbCr to B, G, R, A: the fixed-point rows against the colour-space
// formulas, and the fast build against the reference, byte for byte.
#include "movie/ycbcr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kr::movie {
namespace {

// The formula in floating point: R' = Y + 2(1 - Kr) Pr, B' = Y + 2(1 - Kb) Pb,
// G' = Y - 2 Kb (1 - Kb) / Kg Pb - 2 Kr (1 - Kr) / Kg Pr.
void Exact(LumaWeights w, bool full, int y, int cb, int cr, double out[3]) {
  // In video range, Y runs from 16 to 235 and chroma spans 224 steps around 128. In full range
  // both span 255. For example, video Y 235 gives 1.0.
  const double yy = full ? y / 255.0 : (y - 16) / 219.0;
  const double pb = (cb - 128) / (full ? 255.0 : 224.0);
  const double pr = (cr - 128) / (full ? 255.0 : 224.0);
  // The green weight follows from the other two, because the three luma weights sum to 1.
  const double kg = 1 - w.kr - w.kb;
  const double rgb[3] = {yy + 2 * (1 - w.kr) * pr,
                         yy - 2 * w.kb * (1 - w.kb) / kg * pb - 2 * w.kr * (1 - w.kr) / kg * pr,
                         yy + 2 * (1 - w.kb) * pb};
  // Some Y'CbCr triples lie outside RGB. The formula is clamped, so the row must saturate to
  // 0..255 to stay within one step of it.
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(rgb[i] * 255.0, 0.0, 255.0);
}

TEST(YCbCr, EveryColourIsWithinOneStepOfTheFormula) {
  for (LumaWeights w : {kRec601, kRec709}) {
    for (bool full : {false, true}) {
      const YCbCrMatrix m = MakeYCbCrMatrix(w, full);
      uint8_t px[4];
      // Steps of 3, 5 and 7 give 86 x 52 x 37 = 165464 triples for each of the four matrices.
      for (int y = 0; y < 256; y += 3)
        for (int cb = 0; cb < 256; cb += 5)
          for (int cr = 0; cr < 256; cr += 7) {
            const uint8_t yy = static_cast<uint8_t>(y), b = static_cast<uint8_t>(cb),
                          r = static_cast<uint8_t>(cr);
            // A single 4:4:4 pixel, so subsampling plays no part in this comparison.
            ConvertYCbCrRowReference(m, ChromaLayout::k444, &yy, &b, &r, false, px, 1);
            double want[3];
            Exact(w, full, y, cb, cr, want);
            ASSERT_NEAR(px[2], want[0], 1.0) << y << " " << cb << " " << cr << (full ? " full" : " video");
            ASSERT_NEAR(px[1], want[1], 1.0) << y << " " << cb << " " << cr << (full ? " full" : " video");
            ASSERT_NEAR(px[0], want[2], 1.0) << y << " " << cb << " " << cr << (full ? " full" : " video");
            ASSERT_EQ(px[3], 0xFF);
          }
    }
  }
}

TEST(YCbCr, RangeEndsMapToBlackAndWhite) {
  const struct {
    bool full;
    uint8_t black, white;
  } cases[] = {{false, 16, 235}, {true, 0, 255}};
  for (const auto& c : cases) {
    const YCbCrMatrix m = MakeYCbCrMatrix(kRec601, c.full);
    // Neutral chroma (128) makes the ends of the luma range pure black and white. Blue and red are
    // checked for both pixels.
    const uint8_t y[2] = {c.black, c.white}, chroma[2] = {128, 128};
    uint8_t px[8];
    ConvertYCbCrRowReference(m, ChromaLayout::k444, y, chroma, chroma, false, px, 2);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 0);
    EXPECT_EQ(px[4], 255);
    EXPECT_EQ(px[6], 255);
  }
}

TEST(YCbCr, SubsampledChromaCoversItsPairOfColumns) {
  const YCbCrMatrix m = MakeYCbCrMatrix(kRec601, true);
  const uint8_t y[5] = {100, 100, 100, 100, 100};
  const uint8_t cb[3] = {128, 255, 0}, cr[3] = {128, 128, 128};
  uint8_t px[20];
  // Columns 0 and 1 take chroma 0, 2 and 3 chroma 1, 4 chroma 2.
  ConvertYCbCrRowReference(m, ChromaLayout::k420, y, cb, cr, false, px, 5);
  // Bytes 0 and 4 are the blue of pixels 0 and 1, which share chroma 0.
  EXPECT_EQ(px[0], px[4]);
  EXPECT_EQ(px[8], px[12]);
  // Cb 255 in pair 1 raises blue above the neutral pair, and Cb 0 for the lone column 4 lowers it.
  EXPECT_GT(px[8], px[0]);
  EXPECT_LT(px[16], px[0]);
  // Starting on an odd column: the first pixel is the right half of pair 0.
  ConvertYCbCrRowReference(m, ChromaLayout::k422, y, cb, cr, true, px, 4);
  EXPECT_LT(px[0], px[4]);  // pixel 0 takes chroma 0, pixels 1 and 2 chroma 1
  EXPECT_EQ(px[4], px[8]);
  // Pixel 3 takes chroma 2, whose Cb of 0 lowers blue.
  EXPECT_LT(px[12], px[0]);
}

TEST(YCbCr, FastRowsEqualTheReference) {
  // BestYCbCrRow picks the fast build, which must match the reference for every matrix, range,
  // layout, width and start parity.
  YCbCrRowFunc fast = BestYCbCrRow();
  std::mt19937 random(5);
  for (LumaWeights w : {kRec601, kRec709}) {
    for (bool full : {false, true}) {
      const YCbCrMatrix m = MakeYCbCrMatrix(w, full);
      for (ChromaLayout layout : {ChromaLayout::k420, ChromaLayout::k422, ChromaLayout::k444}) {
        // Widths just below, at and above 16 and 32, plus 1, 2, 64 and 130, exercise rows of many
        // lengths including odd ones.
        for (int width : {1, 2, 15, 16, 17, 31, 33, 64, 130}) {
          for (bool odd : {false, true}) {
            // Each plane is one byte longer than the row, so even full-width 4:4:4 chroma with an
            // odd start fits. Random contents exercise every value range.
            std::vector<uint8_t> y(static_cast<size_t>(width) + 1), cb(y.size()), cr(y.size());
            for (auto* v : {&y, &cb, &cr})
              for (auto& b : *v) b = static_cast<uint8_t>(random());
            std::vector<uint8_t> a(static_cast<size_t>(width) * 4), b(a.size());
            ConvertYCbCrRowReference(m, layout, y.data(), cb.data(), cr.data(), odd, a.data(), width);
            fast(m, layout, y.data(), cb.data(), cr.data(), odd, b.data(), width);
            // The comparison is byte for byte, alpha included, with no tolerance.
            ASSERT_EQ(a, b) << "width " << width << " layout " << static_cast<int>(layout)
                            << (odd ? " odd" : "") << (full ? " full" : " video");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kr::movie
