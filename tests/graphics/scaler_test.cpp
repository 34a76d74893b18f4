// The bilinear and nearest-neighbour scalers.
#include "graphics/scalers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/worker_pool.h"

namespace kr::graphics {
namespace {

// Same layout as Picture: w * h * 4 zeroed bytes, rows packed at width * 4 bytes.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {}
  SourceImage source() const { return {pixels.data(), width, height, width * 4}; }
  TargetImage target() { return {pixels.data(), width, height, width * 4}; }
  uint32_t at(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, &pixels[(static_cast<size_t>(y) * width + x) * 4], 4);
    return v;
  }
};

Image Random(int w, int h, uint32_t seed) {
  Image img(w, h);
  std::mt19937 rng(seed);
  for (auto& b : img.pixels) b = static_cast<uint8_t>(rng());
  return img;
}

// The table moves a fraction 1.25 times as far from 128 and clamps at 0 and 255: 64 is 64 below,
// 80 below gives 48, and 192 gives 208.
TEST(SharpFraction, SteepensAroundTheMiddleAndClampsTheEnds) {
  const auto& t = SharpFractionTable();
  EXPECT_EQ(t[64], 48);
  EXPECT_EQ(t[192], 208);
  EXPECT_EQ(t[128], 128);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  // The product is truncated toward zero on both sides of the middle.
  EXPECT_EQ(t[127], 127);  // -1.25 -> -1
  EXPECT_EQ(t[129], 129);  // 1.25 -> 1
  // 100 is 28 below the middle; 28 * 1.25 = 35, so 128 - 35 = 93.
  EXPECT_EQ(t[100], 93);   // -35 -> 93
}

// Each axis has d entries starting at index 0, fraction 0; the last entry lands on source index s
// - 1 only when d > 1, so a one-entry axis checks just the first.
TEST(BilinearAxis, EndsLandOnTheSourceEnds) {
  for (auto [s, d] : {std::pair{1280, 1920}, {1920, 1280}, {7, 3}, {3, 7}, {1, 5}, {5, 1}, {2, 2}}) {
    for (bool sharp : {false, true}) {
      auto axis = BilinearAxis(s, d, sharp);
      ASSERT_EQ(static_cast<int>(axis.size()), d);
      EXPECT_EQ(axis.front().index, 0);
      EXPECT_EQ(axis.front().fraction, 0);
      if (d > 1) {
        EXPECT_EQ(axis.back().index, s - 1) << s << " -> " << d;
        EXPECT_EQ(axis.back().fraction, 0);
      }
    }
  }
}

TEST(BilinearAxis, PositionsFollowTheSpanPerDestinationStep) {
  // 3 -> 5: 256 * i * 2 / 4 = 128 i.
  auto axis = BilinearAxis(3, 5, false);
  // Position i is 128 * i in 256ths: i = 1 gives index 0 fraction 128, i = 2 gives 256, which is
  // index 1 fraction 0, and i = 4 gives 512, which is index 2.
  const int expect_index[] = {0, 0, 1, 1, 2};
  const int expect_fraction[] = {0, 128, 0, 128, 0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(axis[static_cast<size_t>(i)].index, expect_index[i]);
    EXPECT_EQ(axis[static_cast<size_t>(i)].fraction, expect_fraction[i]);
  }
  // 2 -> 5 sharpened: 256 * i / 4 = 64 i; fractions 0, 64, 128, 192 -> 0, 48, 128, 208.
  auto sharp = BilinearAxis(2, 5, true);
  EXPECT_EQ(sharp[1].fraction, 48);
  EXPECT_EQ(sharp[2].fraction, 128);
  EXPECT_EQ(sharp[3].fraction, 208);
}

// The step is source / destination in 16-bit fixed point, and each position is truncated: 10 -> 4
// steps 2.5, so 0, 2.5, 5, 7.5 give 0, 2, 5, 7; 3 -> 4 steps 0.75, giving 0, 0, 1, 2.
TEST(NearestAxis, StepsBySixteenBitFixedPoint) {
  EXPECT_EQ(NearestAxis(4, 3), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(NearestAxis(3, 4), (std::vector<int32_t>{0, 0, 1, 2}));
  EXPECT_EQ(NearestAxis(10, 4), (std::vector<int32_t>{0, 2, 5, 7}));
  EXPECT_EQ(NearestAxis(5, 1), (std::vector<int32_t>{0}));
}

TEST(Scaler, OneByOneDestinationTakesTheFirstSourcePixel) {
  const Image src = Random(37, 23, 1);
  Scaler scaler;
  for (bool sharp : {false, true}) {
    Image dst(1, 1);
    scaler.Bilinear(src.source(), dst.target(), sharp, false);
    EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
  }
  Image dst(1, 1);
  scaler.Nearest(src.source(), dst.target());
  EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
}

TEST(Scaler, CornersOfTheDestinationAreTheSourceCorners) {
  const Image src = Random(64, 36, 2);
  Scaler scaler;
  for (auto [w, h] : {std::pair{96, 54}, {40, 20}, {3, 2}}) {
    Image dst(w, h);
    scaler.Bilinear(src.source(), dst.target(), true, false);
    EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
    EXPECT_EQ(dst.at(w - 1, 0), src.at(63, 0));
    EXPECT_EQ(dst.at(0, h - 1), src.at(0, 35));
    EXPECT_EQ(dst.at(w - 1, h - 1), src.at(63, 35));
  }
}

// Equal sizes make every fraction 0, so each destination pixel is exactly one source pixel.
TEST(Scaler, TheSameSizeCopiesThePicture) {
  const Image src = Random(33, 17, 3);
  Scaler scaler;
  Image dst(33, 17);
  scaler.Bilinear(src.source(), dst.target(), true, false);
  EXPECT_EQ(dst.pixels, src.pixels);
}

TEST(Scaler, HalfwayBetweenBlackAndWhite) {
  // 2 x 1 -> 3 x 1: the middle pixel is half of each neighbour, per channel
  // and with the fractional bits kept until the end: 128 * 255 / 256 = 127.
  Image src(2, 1);
  // Pixel 0 stays zero and pixel 1 becomes all 255, so every channel interpolates between 0 and
  // 255.
  std::memset(&src.pixels[4], 255, 4);
  Image dst(3, 1);
  Scaler scaler;
  scaler.Bilinear(src.source(), dst.target(), false, false);
  EXPECT_EQ(dst.at(1, 0), 0x7F7F7F7Fu);
  // 2 -> 5 with sharpening: fractions 48 and 208.
  Image five(5, 1);
  scaler.Bilinear(src.source(), five.target(), true, false);
  // Byte 4 is the first channel of pixel 1, and byte 12 is the first channel of pixel 3.
  EXPECT_EQ(five.pixels[4], 47);   // 48 * 255 / 256
  EXPECT_EQ(five.pixels[12], 207);  // 208 * 255 / 256
}

// Every processor build of the rows gives the reference's bytes, for sizes
// that leave each vector loop's tail a different length.
TEST(Scaler, FastPathMatchesTheReference) {
  for (PixelBuild build : {PixelBuild::kSse2, PixelBuild::kAvx2}) {
    // A build this processor cannot run is skipped rather than failed.
    if (!PixelBuildSupported(build)) continue;
    SCOPED_TRACE(PixelBuildName(build));
    Scaler scaler;
    scaler.SetBuild(build);
    std::mt19937 rng(4);
    // Every size is paired with every other, which covers shrinking, growing and one-pixel axes in
    // both directions.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {16, 9}, {33, 21}, {64, 48}, {97, 13}};
    for (auto [sw, sh] : sizes) {
      for (auto [dw, dh] : sizes) {
        // Seeds come from one fixed generator, so each pair gets its own picture while the run
        // stays repeatable.
        const Image src = Random(sw, sh, rng());
        for (bool sharp : {false, true}) {
          Image fast(dw, dh), reference(dw, dh);
          scaler.Bilinear(src.source(), fast.target(), sharp, false);
          const auto columns = BilinearAxis(sw, dw, sharp);
          const auto rows = BilinearAxis(sh, dh, sharp);
          // The reference fills all rows from 0 to dh using the same axes, so it sees exactly the
          // columns and rows the scaler does.
          BilinearRowsReference(src.source(), reference.target(), columns.data(), rows.data(), 0, dh);
          ASSERT_EQ(fast.pixels, reference.pixels) << sw << "x" << sh << " -> " << dw << "x" << dh << " sharp " << sharp;
        }
      }
    }
  }
}

// A part that reaches outside the picture: the covered columns start and
// end inside a vector step, and the cleared ones stay zero, in every build.
TEST(Scaler, RegionScaleMatchesTheReferenceInEveryBuild) {
  const Image src = Random(90, 40, 11);
  // The corners are (-7.3, -2.5) and (95.7, 41.2), which reach past every edge of the 90 x 40
  // source.
  const ScaleRegion region{-730, -250, 9570, 4120};  // hundredths of a pixel
  const int dw = 123, dh = 37;
  const auto columns = BilinearAxis(region.x0, region.x1, src.width, dw, false);
  const auto rows = BilinearAxis(region.y0, region.y1, src.height, dh, false);
  Image reference(dw, dh);
  BilinearRowsReference(src.source(), reference.target(), columns.data(), rows.data(), 0, dh);
  for (PixelBuild build : {PixelBuild::kSse2, PixelBuild::kAvx2}) {
    if (!PixelBuildSupported(build)) continue;
    Scaler scaler;
    scaler.SetBuild(build);
    // Random bytes beforehand mean any column the scaler fails to clear would show up as a
    // mismatch against the reference.
    Image fast = Random(dw, dh, 12);  // stale bytes everywhere
    scaler.Bilinear(src.source(), region, fast.target(), false, false);
    EXPECT_EQ(fast.pixels, reference.pixels) << PixelBuildName(build);
  }
}

TEST(Scaler, NearestTakesTheSteppedSourcePixels) {
  const Image src = Random(10, 7, 5);
  Image dst(4, 3);
  Scaler scaler;
  scaler.Nearest(src.source(), dst.target());
  // These are NearestAxis(10, 4) and NearestAxis(7, 3): 7 / 3 steps 2.33, giving 0, 2.33, 4.67,
  // which truncate to 0, 2, 4.
  const int xs[] = {0, 2, 5, 7}, ys[] = {0, 2, 4};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y), src.at(xs[x], ys[y]));
}

TEST(Scaler, BandsOnTheWorkerPoolGiveTheSamePicture) {
  const Image src = Random(128, 72, 6);
  // 107 rows do not divide evenly among four workers, so the bands have unequal heights.
  Image single(191, 107), pooled(191, 107), nearest_single(191, 107), nearest_pooled(191, 107);
  Scaler alone;
  alone.Bilinear(src.source(), single.target(), true, false);
  alone.Nearest(src.source(), nearest_single.target());
  core::WorkerPool pool(4);
  Scaler banded(&pool);
  banded.Bilinear(src.source(), pooled.target(), true, true);
  banded.Nearest(src.source(), nearest_pooled.target());
  EXPECT_EQ(single.pixels, pooled.pixels);
  EXPECT_EQ(nearest_single.pixels, nearest_pooled.pixels);
}

TEST(Scaler, AnEmptySourceClearsTheDestination) {
  Image dst = Random(4, 4, 7);
  Scaler scaler;
  // A null, 0 x 0 source must still leave every byte of the destination zero, all 64 of them.
  scaler.Bilinear(SourceImage{nullptr, 0, 0, 0}, dst.target(), true, false);
  EXPECT_EQ(dst.pixels, std::vector<uint8_t>(64, 0));
}

}  // namespace
}  // namespace kr::graphics
