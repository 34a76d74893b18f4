// The scale filters of the image-operation command: the scalers on a part of
// a picture, bicubic, pooled bilinear and Lanczos-2, on hand-made pictures.
#include "graphics/image_scale.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/worker_pool.h"
#include "graphics/scalers.h"
#include "tests/graphics/picture_fixture.h"

namespace kr::graphics {
namespace {

using testing::Picture;

std::vector<int> Blue(const Picture& p, int y = 0) {
  std::vector<int> out;
  for (int x = 0; x < p.width; ++x) out.push_back(static_cast<int>(p.at(x, y) & 0xFF));
  return out;
}

TEST(ScalerRegion, NearestStepsFromTheFirstColumn) {
  // A 100-pixel-wide rectangle from x0 = 3 to 50 columns: every second
  // source column starting at x0.
  Picture src(110, 1);
  for (int x = 0; x < 110; ++x) src.set(x, 0, static_cast<uint32_t>(x));
  Picture dst(50, 1);
  Scaler scaler;
  scaler.Nearest(src.source(), ScaleRegion{3, 0, 102, 0}, dst.target());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(dst.at(i, 0), static_cast<uint32_t>(3 + 2 * i)) << i;
}

TEST(ScalerRegion, NearestClearsWhatLiesOutside) {
  Picture src(2, 2, {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u});
  Picture dst(4, 4, 0xDEADBEEFu);
  Scaler scaler;
  // Columns and rows -1..2: the first and last of each fall outside.
  scaler.Nearest(src.source(), ScaleRegion{-1, -1, 2, 2}, dst.target());
  EXPECT_EQ(dst, Picture(4, 4,
                         {0, 0, 0, 0,                      //
                          0, 0xFF000001u, 0xFF000002u, 0,  //
                          0, 0xFF000003u, 0xFF000004u, 0,  //
                          0, 0, 0, 0}));
  // Wholly outside: all cleared. Corners the wrong way round mirror.
  scaler.Nearest(src.source(), ScaleRegion{5, 5, 9, 9}, dst.target());
  EXPECT_EQ(dst, Picture(4, 4, 0u));
  Picture mirrored(2, 1);
  scaler.Nearest(src.source(), ScaleRegion{1, 0, 0, 0}, mirrored.target());
  EXPECT_EQ(mirrored.at(0, 0), 0xFF000002u);
}

TEST(ScalerRegion, BilinearStartsAtTheRectanglesCornerInHundredths) {
  // Columns 0.5 .. 2.5 onto 3: positions 128, 384, 640 (fraction 128, which
  // sharpening keeps): (0 + 100) / 2, (100 + 200) / 2, (200 + 255) / 2.
  Picture src(4, 1, {0xFF000000u, 0xFF000064u, 0xFF0000C8u, 0xFF0000FFu});
  Picture dst(3, 1);
  Scaler scaler;
  scaler.Bilinear(src.source(), ScaleRegion{50, 0, 250, 0}, dst.target(), true, false);
  EXPECT_EQ(Blue(dst), (std::vector<int>{50, 150, 227}));
  // Starting two pixels left of the picture: the first two columns are
  // outside and cleared.
  Picture wide(4, 1, 0x12345678u);
  scaler.Bilinear(src.source(), ScaleRegion{-200, 0, 100, 0}, wide.target(), true, false);
  EXPECT_EQ(wide, Picture(4, 1, {0u, 0u, 0xFF000000u, 0xFF000064u}));
}

TEST(ScalerRegion, BilinearFastPathMatchesTheReferenceOnParts) {
  const Picture src = Picture::Random(23, 17, 9);
  Scaler scaler;
  const ScaleRegion regions[] = {{0, 0, 2200, 1600},
                                 {-350, 120, 1999, 1730},
                                 {1234, -500, 2500, 900},
                                 {1800, 1400, 300, 200},
                                 {-9000, -9000, -100, -100}};
  for (const ScaleRegion& r : regions) {
    for (auto [w, h] : {std::pair{31, 19}, {7, 5}, {1, 1}}) {
      Picture fast(w, h), reference(w, h);
      scaler.Bilinear(src.source(), r, fast.target(), true, false);
      const auto columns = BilinearAxis(r.x0, r.x1, src.width, w, true);
      const auto rows = BilinearAxis(r.y0, r.y1, src.height, h, true);
      BilinearRowsReference(src.source(), reference.target(), columns.data(), rows.data(), 0, h);
      EXPECT_EQ(fast, reference) << r.x0 << "," << r.y0 << " " << w << "x" << h;
    }
  }
}

TEST(Bicubic, KernelTableFollowsTheCubic) {
  const auto& k = BicubicKernel();
  EXPECT_EQ(k[0], 256);
  EXPECT_EQ(k[128], 160);  // k(0.5) = 0.625
  EXPECT_EQ(k[256], 0);
  EXPECT_EQ(k[384], -32);  // k(1.5) = -0.125
  EXPECT_EQ(k[512], 0);
}

TEST(Bicubic, TwiceAsWide) {
  // 2 -> 4: positions 0, 128, 256, 384. Position 128 weights -32, 160, 160,
  // -32 over pixels 0, 0, 1, 1 (the edge repeats): 128 * 255 >> 8 = 127.5,
  // rounded 128. Position 384: 288 * 255 / 256 clamps to 255.
  Picture src(2, 1, {0xFF000000u, 0xFF0000FFu});
  Picture dst(4, 1);
  ASSERT_TRUE(ScaleBicubic(src.source(), ScaleRegion{0, 0, 1, 0}, dst.target()));
  EXPECT_EQ(Blue(dst), (std::vector<int>{0, 128, 255, 255}));
}

TEST(Bicubic, SameSizeIsACopyAndFlatStaysFlat) {
  const Picture src = Picture::Random(16, 8, 4);
  Picture same(16, 8);
  ASSERT_TRUE(ScaleBicubic(src.source(), ScaleRegion{0, 0, 15, 7}, same.target()));
  EXPECT_EQ(same, src);
  const Picture flat(9, 7, 0x80C0A040u);
  Picture out(23, 3);
  ASSERT_TRUE(ScaleBicubic(flat.source(), ScaleRegion{0, 0, 8, 6}, out.target()));
  EXPECT_EQ(out, Picture(23, 3, 0x80C0A040u));
}

TEST(Bicubic, PositionsOutsideAreCleared) {
  const Picture flat(4, 4, 0xFFFFFFFFu);
  Picture out(4, 4, 0x12345678u);
  // Source columns -2..5 onto 4: positions 512 i from -2, so columns -2,
  // 0, 2 and 4; the first and the last lie outside.
  ASSERT_TRUE(ScaleBicubic(flat.source(), ScaleRegion{-2, 0, 5, 3}, out.target()));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(out.at(0, y), 0u);
    EXPECT_EQ(out.at(1, y), 0xFFFFFFFFu);
    EXPECT_EQ(out.at(2, y), 0xFFFFFFFFu);
    EXPECT_EQ(out.at(3, y), 0u);
  }
}

TEST(PooledBilinear, AveragesFourSamplesRoundingUp) {
  // 2 -> 2 in one row: pixel 0 samples 0 and the half position 128 (127);
  // (0 + 127 + 1) / 2 = 64, the same for the row below (j + 1/2 is past the
  // second-to-last row, so it is row j), then 64. Pixel 1: 255.
  Picture src(2, 1, {0xFF000000u, 0xFF0000FFu});
  Picture dst(2, 1);
  ScalePooledBilinear(src.source(), ScaleRegion{0, 0, 100, 0}, dst.target(), nullptr);
  EXPECT_EQ(Blue(dst), (std::vector<int>{64, 255}));
  // Flat stays flat.
  const Picture flat(7, 5, 0x40302010u);
  Picture out(11, 9);
  ScalePooledBilinear(flat.source(), ScaleRegion{0, 0, 600, 400}, out.target(), nullptr);
  EXPECT_EQ(out, Picture(11, 9, 0x40302010u));
}

TEST(PooledBilinear, BandsOnTheWorkerPoolGiveTheSamePicture) {
  const Picture src = Picture::Random(64, 48, 5);
  Picture alone(97, 61), pooled(97, 61);
  ScalePooledBilinear(src.source(), ScaleRegion{-150, 200, 6000, 4700}, alone.target(), nullptr);
  core::WorkerPool pool(3);
  RegisterPooledBilinearJob(pool);
  ScalePooledBilinear(src.source(), ScaleRegion{-150, 200, 6000, 4700}, pooled.target(), &pool);
  EXPECT_EQ(alone, pooled);
  EXPECT_EQ(alone.at(0, 5), 0u);  // the first column lies outside
}

TEST(Lanczos2, SameSizeIsACopyExceptNearlyOpaqueAlpha) {
  Picture src = Picture::Random(13, 9, 6);
  Picture out(13, 9);
  ASSERT_TRUE(ScaleLanczos2(src.source(), ScaleRegion{0, 0, 12, 8}, out.target()));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) {
      uint32_t expected = src.at(x, y);
      if ((expected >> 24) > 252) expected |= 0xFF000000u;
      EXPECT_EQ(out.at(x, y), expected) << x << "," << y;
    }
}

TEST(Lanczos2, EnlargingInterpolatesWithTheKernel) {
  // 2 -> 3: output 1 sits at 0.5: taps -2..2, mirrored onto pixels 1, 1, 0,
  // 1, 1, weights L(-1.5), L(-0.5), L(0.5), L(1.5) = -0.0637, 0.5732 (x2),
  // -0.0637: pixel 0 takes 0.5625, pixel 1 0.4375 of the sum: 111.6.
  Picture src(2, 1, {0xFF000000u, 0xFF0000FFu});
  Picture dst(3, 1);
  ASSERT_TRUE(ScaleLanczos2(src.source(), ScaleRegion{0, 0, 1, 0}, dst.target()));
  EXPECT_EQ(dst.at(0, 0), 0xFF000000u);
  EXPECT_NEAR(static_cast<int>(dst.at(1, 0) & 0xFF), 112, 1);
  EXPECT_EQ(dst.at(2, 0), 0xFF0000FFu);
  // A single source pixel fills any size: every tap mirrors onto it.
  Picture one(1, 1, {0x80402010u});
  Picture big(5, 3);
  ASSERT_TRUE(ScaleLanczos2(one.source(), ScaleRegion{0, 0, 0, 0}, big.target()));
  EXPECT_EQ(big, Picture(5, 3, 0x80402010u));
}

TEST(Lanczos2, ReducingKeepsFlatAreasAndPixelsOutsideAreTransparent) {
  const Picture flat(40, 30, 0xFF20A060u);
  Picture small(7, 4);
  ASSERT_TRUE(ScaleLanczos2(flat.source(), ScaleRegion{0, 0, 39, 29}, small.target()));
  EXPECT_EQ(small, Picture(7, 4, 0xFF20A060u));
  // Down to one pixel, and a rectangle reaching outside the picture.
  Picture dot(1, 1);
  ASSERT_TRUE(ScaleLanczos2(flat.source(), ScaleRegion{0, 0, 39, 29}, dot.target()));
  EXPECT_EQ(dot.at(0, 0), 0xFF20A060u);
  Picture half(4, 1);
  ASSERT_TRUE(ScaleLanczos2(flat.source(), ScaleRegion{-40, 0, 39, 0}, half.target()));
  EXPECT_EQ(half.at(0, 0), 0u);  // centred on transparent pixels
  EXPECT_EQ(half.at(3, 0) >> 24, 0xFFu);
  // Extents out of range are refused.
  EXPECT_FALSE(ScaleLanczos2(flat.source(), ScaleRegion{0, 0, kMaxLanczosSourceExtent, 0}, half.target()));
  EXPECT_FALSE(ScaleLanczos2(flat.source(), ScaleRegion{5, 0, 4, 0}, half.target()));
}

}  // namespace
}  // namespace kr::graphics
