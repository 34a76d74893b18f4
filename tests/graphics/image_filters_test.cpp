// The per-pixel filters on hand-made pictures; every expected byte is worked
// out from the filter's rule.
#include "graphics/image_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/graphics/picture_fixture.h"

namespace kr::graphics {
namespace {

using testing::Picture;

struct FilterCase {
  std::string name;
  std::function<void(Picture&)> run;
  Picture input, expected;
};

void RunCases(const std::vector<FilterCase>& cases) {
  for (const FilterCase& c : cases) {
    Picture p = c.input;
    c.run(p);
    EXPECT_EQ(p, c.expected) << c.name;
  }
}

TEST(ColourFilters, FollowTheirRules) {
  const PixelRect all{0, 0, 1, 0};
  RunCases({
      // Brightness: clamp(c + v - 128) on B, G, R; alpha kept.
      {"brightness 128 keeps", [](Picture& p) { Brightness(p.target(), 128); },
       Picture(2, 1, {0x80123456u, 0x00FF00FFu}), Picture(2, 1, {0x80123456u, 0x00FF00FFu})},
      {"brightness 0 subtracts 128 down to 0", [](Picture& p) { Brightness(p.target(), 0); },
       Picture(1, 1, {0xFF8040C0u}), Picture(1, 1, {0xFF000040u})},
      {"brightness 200 adds 72 up to 255", [](Picture& p) { Brightness(p.target(), 200); },
       Picture(1, 1, {0x10F0A020u}), Picture(1, 1, {0x10FFE868u})},
      {"brightness 256 adds 128", [](Picture& p) { Brightness(p.target(), 256); },
       Picture(1, 1, {0x00000001u}), Picture(1, 1, {0x00808081u})},
      // Negative: 255 - c.
      {"negative", [](Picture& p) { Negative(p.target()); }, Picture(1, 1, {0x7F102030u}),
       Picture(1, 1, {0x7FEFDFCFu})},
      // Sepia: Y = (117 B + 601 G + 306 R) * 1024 ... (worked out by hand).
      {"sepia", [](Picture& p) { Sepia(p.target()); },
       Picture(4, 1, {0xFF000000u, 0x80FFFFFFu, 0x00C89664u, 0xFF282828u}),
       // black: B < 0 -> 0, G -0.27 -> 0, R 17.88 -> 17; white: 210.8, 254.7, 272.9;
       // (R 200, G 150, B 100): 115.03, 158.95, 177.1; grey 40: B < 0, 39.7, 57.9.
       Picture(4, 1, {0xFF110000u, 0x80FFFED2u, 0x00B19E73u, 0xFF392700u})},
      // Threshold: e = 255 when B + G + R >= 3 v.
      {"threshold 0 turns everything white", [all](Picture& p) { Threshold(p.target(), all, 0); },
       Picture(2, 1, {0x00000000u, 0x7F010203u}), Picture(2, 1, {0x00FFFFFFu, 0x7FFFFFFFu})},
      {"threshold 128 at the boundary", [all](Picture& p) { Threshold(p.target(), all, 128); },
       Picture(2, 1, {0xFF646464u, 0x40808080u}), Picture(2, 1, {0xFF000000u, 0x40FFFFFFu})},
      {"threshold 256 is never reached", [all](Picture& p) { Threshold(p.target(), all, 256); },
       Picture(2, 1, {0xFFFFFFFFu, 0x00FFFFFEu}), Picture(2, 1, {0xFF000000u, 0x00000000u})},
      {"threshold only inside the rectangle",
       [](Picture& p) {
         Threshold(p.target(), PixelRect{1, 0, 1, 0}, 0);
       },
       Picture(2, 1, {0x01020304u, 0x01020304u}), Picture(2, 1, {0x01020304u, 0x01FFFFFFu})},
      // Tone and saturation are composition's colour adjustments.
      {"tone 0x808080 keeps", [](Picture& p) { Tone(p.target(), 0x808080); }, Picture(1, 1, {0x12345678u}),
       Picture(1, 1, {0x12345678u})},
      {"tone 0xFF8000", [](Picture& p) { Tone(p.target(), 0xFF8000); }, Picture(1, 1, {0x40000080u}),
       // R: 0 + ((255 * 127) >> 7) = 253; B: 128 - ((128 * 128) >> 7) = 0.
       Picture(1, 1, {0x40FD0000u})},
      {"saturation 0 is grey", [](Picture& p) { Saturation(p.target(), 0); }, Picture(1, 1, {0x803C140Au}),
       Picture(1, 1, {0x801E1E1Eu})},
      {"saturation 128 keeps", [](Picture& p) { Saturation(p.target(), 128); }, Picture(1, 1, {0x803C140Au}),
       Picture(1, 1, {0x803C140Au})},
  });
}

// Every byte of a random picture, rows of 4-pixel runs and a remainder,
// against clamp(c + v - 128) with alpha kept.
TEST(ColourFilters, BrightnessOfEveryByte) {
  const Picture source = Picture::Random(11, 5, 9);
  for (int v : {0, 1, 64, 127, 128, 129, 200, 255, 256}) {
    Picture p = source;
    Brightness(p.target(), v);
    for (size_t i = 0; i < source.bytes.size(); ++i) {
      const int c = source.bytes[i];
      const int expected = i % 4 == 3 ? c : std::clamp(c + v - 128, 0, 255);
      ASSERT_EQ(p.bytes[i], expected) << "v " << v << ", byte " << i;
    }
  }
}

// Blue channel values of a 1-row picture (alpha 0x40, G = R = 0).
Picture Blues(std::initializer_list<int> blues, uint32_t alpha = 0x40) {
  Picture p(static_cast<int>(blues.size()), 1);
  int x = 0;
  for (int b : blues) p.set(x++, 0, (alpha << 24) | static_cast<uint32_t>(b));
  return p;
}

TEST(BoxBlur, MeansOverAWindowThatShrinksAtTheEdges) {
  RunCases({
      // Radius 1: (0 + 30) / 2, 90 / 3, 180 / 3, 150 / 2.
      {"rows, radius 1", [](Picture& p) { BoxBlur(p.target(), 1, BlurAxes::kRows, false); },
       Blues({0, 30, 60, 90}), Blues({15, 30, 60, 75})},
      // Means are truncated: 1/2, 2/3, 2/2.
      {"rows truncate", [](Picture& p) { BoxBlur(p.target(), 1, BlurAxes::kRows, false); }, Blues({0, 1, 1}),
       Blues({0, 0, 1})},
      // A radius beyond the picture: every window is the whole row.
      {"radius beyond the picture", [](Picture& p) { BoxBlur(p.target(), 5, BlurAxes::kRows, false); },
       Blues({0, 30, 60}), Blues({30, 30, 30})},
      {"radius 0 keeps", [](Picture& p) { BoxBlur(p.target(), 0, BlurAxes::kBoth, true); },
       Blues({0, 30, 60}), Blues({0, 30, 60})},
      // Columns of a one-row picture: windows of one pixel.
      {"columns of one row", [](Picture& p) { BoxBlur(p.target(), 3, BlurAxes::kColumns, false); },
       Blues({0, 30, 60}), Blues({0, 30, 60})},
      // The alpha channel takes part only when asked.
      {"alpha too", [](Picture& p) { BoxBlur(p.target(), 1, BlurAxes::kRows, true); },
       Picture(3, 1, {0x00000000u, 0xFF000000u, 0x00000000u}),
       Picture(3, 1, {0x7F000000u, 0x55000000u, 0x7F000000u})},
      {"alpha kept", [](Picture& p) { BoxBlur(p.target(), 1, BlurAxes::kRows, false); },
       Picture(3, 1, {0x00000000u, 0xFF0000FFu, 0x00000000u}),
       Picture(3, 1, {0x0000007Fu, 0xFF000055u, 0x0000007Fu})},
  });
}

TEST(BoxBlur, BothAxesBlurRowsThenColumns) {
  // A white dot in a 3 x 3 picture, radius 1: the rows give 127, 85, 127 in
  // the middle row; the columns then (0 + 127) / 2 = 63, 127 / 3 = 42, ...
  Picture p(3, 3, 0xFF000000u);
  p.set(1, 1, 0xFF0000FFu);
  ASSERT_TRUE(BoxBlur(p.target(), 1, BlurAxes::kBoth, false));
  const int expected[3][3] = {{63, 42, 63}, {42, 28, 42}, {63, 42, 63}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(p.at(x, y), 0xFF000000u | static_cast<uint32_t>(expected[y][x])) << x << "," << y;
  // A column blur alone of a 1-wide picture.
  Picture column(1, 4, {0x0u, 0x1Eu, 0x3Cu, 0x5Au});
  ASSERT_TRUE(BoxBlur(column.target(), 1, BlurAxes::kColumns, true));
  EXPECT_EQ(column, Picture(1, 4, {0x0Fu, 0x1Eu, 0x3Cu, 0x4Bu}));
}

TEST(BoxBlur, TheSameForEveryWindowSizeAsTheDirectMean) {
  // Running sums against the plain definition on a random picture.
  const Picture source = Picture::Random(37, 23, 3);
  for (int r : {1, 2, 7, 18, 40, 256}) {
    for (bool alpha : {false, true}) {
      Picture fast = source;
      ASSERT_TRUE(BoxBlur(fast.target(), r, BlurAxes::kBoth, alpha));
      // The definition: rows into a temporary picture, then columns.
      Picture rows = source, slow = source;
      for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
          for (int c = 0; c < 4; ++c) {
            int sum = 0, count = 0;
            for (int k = std::max(x - r, 0); k <= std::min(x + r, source.width - 1); ++k, ++count)
              sum += source.bytes[(static_cast<size_t>(y) * source.width + k) * 4 + c];
            if (c < 3 || alpha)
              rows.bytes[(static_cast<size_t>(y) * source.width + x) * 4 + c] =
                  static_cast<uint8_t>(sum / count);
          }
      for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
          for (int c = 0; c < 4; ++c) {
            int sum = 0, count = 0;
            for (int k = std::max(y - r, 0); k <= std::min(y + r, source.height - 1); ++k, ++count)
              sum += rows.bytes[(static_cast<size_t>(k) * source.width + x) * 4 + c];
            if (c < 3 || alpha)
              slow.bytes[(static_cast<size_t>(y) * source.width + x) * 4 + c] =
                  static_cast<uint8_t>(sum / count);
          }
      EXPECT_EQ(fast, slow) << "radius " << r << " alpha " << alpha;
    }
  }
}

TEST(SoftBlur, WeightsAreAFlatBandWithHalvingShoulders) {
  EXPECT_EQ(SoftBlurWeights(1), (std::vector<int32_t>{256, 512, 256}));
  // r = 4: band r div 4 = 1 around the centre.
  EXPECT_EQ(SoftBlurWeights(4), (std::vector<int32_t>{64, 128, 256, 512, 512, 512, 256, 128, 64}));
  // r = 0 counts as 1; from the tenth step on the weight is 0.
  EXPECT_EQ(SoftBlurWeights(0), SoftBlurWeights(1));
  const std::vector<int32_t> w = SoftBlurWeights(40);  // band 10
  EXPECT_EQ(w[40 - 10], 512);
  EXPECT_EQ(w[40 - 19], 1);  // nine steps
  EXPECT_EQ(w[40 - 20], 0);  // ten steps
  EXPECT_EQ(w[0], 0);
}

TEST(SoftBlur, WindowsTakeTheWeightsFromTheirStart) {
  RunCases({
      // r = 1, weights 256 512 256. x = 0: window [0, 1] weighted 256, 512:
      // 100 * 512 / 768 = 66; x = 1: (100*512 + 200*256) / 1024 = 100;
      // x = 2: window [1, 2]: (100*256 + 200*512) / 768 = 166. The single
      // row's column windows hold one pixel weighted 256.
      {"with alpha", [](Picture& p) { SoftBlur(p.target(), 1, true); }, Blues({0, 100, 200}, 0x40),
       Blues({66, 100, 166}, 0x40)},
      {"alpha blurred too", [](Picture& p) { SoftBlur(p.target(), 0, true); },
       Picture(3, 1, {0x00000000u, 0x64000000u, 0xC8000000u}),
       Picture(3, 1, {0x42000000u, 0x64000000u, 0xA6000000u})},
      // Without alpha: the box blur on B, G, R.
      {"without alpha", [](Picture& p) { SoftBlur(p.target(), 1, false); },
       Picture(3, 1, {0x00000000u, 0xFF0000FFu, 0x00000000u}),
       Picture(3, 1, {0x0000007Fu, 0xFF000055u, 0x0000007Fu})},
      // A window whose weights are all 0 (radius 100 on one pixel: the band
      // starts 34 pixels from the window's start) keeps the pixel.
      {"weights all zero", [](Picture& p) { SoftBlur(p.target(), 100, true); }, Picture(1, 1, {0x11223344u}),
       Picture(1, 1, {0x11223344u})},
  });
}

TEST(SoftBlur, TheSameAsTheDefinitionOnEveryWindow) {
  // The weighted sums straight from the rule (rows into a temporary
  // picture, then columns) on a random picture, against the filter.
  const Picture source = Picture::Random(41, 29, 8);
  auto line = [](const std::vector<int>& in, int r) {
    const std::vector<int32_t> w = SoftBlurWeights(r);
    const int n = static_cast<int>(in.size());
    std::vector<int> out(in.size());
    for (int p = 0; p < n; ++p) {
      const int start = std::max(p - r, 0), end = std::min(p + r, n - 1);
      int64_t sum = 0, weights = 0;
      for (int k = start; k <= end; ++k) {
        sum += int64_t{w[static_cast<size_t>(k - start)]} * in[static_cast<size_t>(k)];
        weights += w[static_cast<size_t>(k - start)];
      }
      out[static_cast<size_t>(p)] =
          weights > 0 ? static_cast<int>(sum / weights) : in[static_cast<size_t>(p)];
    }
    return out;
  };
  for (int r : {1, 3, 8, 21, 64}) {
    Picture fast = source;
    ASSERT_TRUE(SoftBlur(fast.target(), r, true));
    Picture slow = source;
    for (int c = 0; c < 4; ++c) {
      auto at = [&](Picture& p, int x, int y) -> uint8_t& {
        return p.bytes[(static_cast<size_t>(y) * p.width + x) * 4 + c];
      };
      for (int y = 0; y < slow.height; ++y) {
        std::vector<int> row;
        for (int x = 0; x < slow.width; ++x) row.push_back(at(slow, x, y));
        const std::vector<int> out = line(row, r);
        for (int x = 0; x < slow.width; ++x)
          at(slow, x, y) = static_cast<uint8_t>(out[static_cast<size_t>(x)]);
      }
      for (int x = 0; x < slow.width; ++x) {
        std::vector<int> column;
        for (int y = 0; y < slow.height; ++y) column.push_back(at(slow, x, y));
        const std::vector<int> out = line(column, r);
        for (int y = 0; y < slow.height; ++y)
          at(slow, x, y) = static_cast<uint8_t>(out[static_cast<size_t>(y)]);
      }
    }
    EXPECT_EQ(fast, slow) << "radius " << r;
  }
}

TEST(Shadows, BlurAlphaAndBlackenTheColour) {
  RunCases({
      // Alpha 0, 255, 0 with the box blur of radius 1: 127, 85, 127.
      {"box shadow", [](Picture& p) { BoxShadow(p.target(), 1); },
       Picture(3, 1, {0x00123456u, 0xFF123456u, 0x00ABCDEFu}),
       Picture(3, 1, {0x7F000000u, 0x55000000u, 0x7F000000u})},
      // With the weighted blur: 255*512/768 = 170, 255*512/1024 = 127, 255*256/768 = 85.
      {"soft shadow", [](Picture& p) { SoftShadow(p.target(), 1); },
       Picture(3, 1, {0x00123456u, 0xFF123456u, 0x00ABCDEFu}),
       Picture(3, 1, {0xAA000000u, 0x7F000000u, 0x55000000u})},
  });
}

TEST(Mosaic, CellsMeetAtThePicturesCentre) {
  RunCases({
      // Width 4, f = 2: 2 mod 2 = 0, no narrow first column.
      {"4 wide, f 2", [](Picture& p) { Mosaic(p.target(), 2); }, Blues({10, 20, 30, 41}),
       Blues({15, 15, 35, 35})},
      // Width 5, f = 2: cells [0, 2), [2, 4) and the cut [4, 5).
      {"5 wide, f 2", [](Picture& p) { Mosaic(p.target(), 2); }, Blues({10, 20, 30, 40, 50}),
       Blues({15, 15, 35, 35, 50})},
      // Width 6, f = 4: 3 mod 4 = 3: cells [0, 3), [3, 6).
      {"6 wide, f 4", [](Picture& p) { Mosaic(p.target(), 4); }, Blues({0, 3, 6, 9, 12, 15}),
       Blues({3, 3, 3, 12, 12, 12})},
      // f = 0 counts as 1: nothing changes.
      {"f 0", [](Picture& p) { Mosaic(p.target(), 0); }, Blues({1, 2, 3}), Blues({1, 2, 3})},
      // Alpha stays per pixel.
      {"alpha per pixel", [](Picture& p) { Mosaic(p.target(), 2); },
       Picture(4, 1, {0x10000002u, 0x20000004u, 0x30000006u, 0x40000008u}),
       Picture(4, 1, {0x10000003u, 0x20000003u, 0x30000007u, 0x40000007u})},
  });
  // 3 x 3, f = 2: columns and rows [0, 1), [1, 3).
  Picture p(3, 3);
  for (int i = 0; i < 9; ++i) p.set(i % 3, i / 3, static_cast<uint32_t>(i * 10));
  Mosaic(p.target(), 2);
  // Cell (1..2, 1..2) holds 40, 50, 70, 80: 60. Cell (1..2, 0): 10, 20: 15.
  EXPECT_EQ(p.at(0, 0), 0u);
  EXPECT_EQ(p.at(1, 0), 15u);
  EXPECT_EQ(p.at(2, 0), 15u);
  EXPECT_EQ(p.at(0, 1), 45u);  // 30, 60
  EXPECT_EQ(p.at(2, 2), 60u);
}

TEST(Scatter, OrderingsAreTheTwentyFourPermutationsInOrder) {
  const auto& o = ScatterOrderings();
  EXPECT_EQ(o[0], (std::array<uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(o[6], (std::array<uint8_t, 4>{1, 0, 2, 3}));
  EXPECT_EQ(o[23], (std::array<uint8_t, 4>{3, 2, 1, 0}));
  for (size_t i = 1; i < o.size(); ++i) EXPECT_LT(o[i - 1], o[i]);
}

// A picker that returns the given orderings in turn and counts its calls.
struct Picks {
  std::vector<int> sequence;
  int calls = 0;
  OrderingPicker picker() {
    return [this] { return sequence[static_cast<size_t>(calls++) % sequence.size()]; };
  }
};

Picture Numbered(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.set(x, y, 0xA0000000u | static_cast<uint32_t>(y * 16 + x + 1));
  return p;
}

TEST(Scatter, ReordersColoursInTwoByTwoBlocksAndKeepsAlpha) {
  // 2 x 2, v = 2: one pass, the block swept from the top left and again
  // from the bottom right. Reversal, then the identity.
  Picture p = Numbered(2, 2);
  p.set(0, 0, 0x11000001u);
  Picks picks{{23, 0}};
  Scatter(p.target(), PixelRect{0, 0, 1, 1}, 2, picks.picker());
  EXPECT_EQ(picks.calls, 2);
  EXPECT_EQ(p.at(0, 0), 0x11000012u);  // took (1, 1)'s colour, kept its alpha
  EXPECT_EQ(p.at(1, 0), 0xA0000011u);  // took (0, 1)'s
  EXPECT_EQ(p.at(0, 1), 0xA0000002u);
  EXPECT_EQ(p.at(1, 1), 0xA0000001u);
  // v below 2: no pass at all.
  Picks none{{23}};
  Scatter(p.target(), PixelRect{0, 0, 1, 1}, 1, none.picker());
  EXPECT_EQ(none.calls, 0);
}

TEST(Scatter, SecondPassBlocksStartOneIn) {
  // 4 x 4, v = 4: pass 0 has 4 + 4 blocks; pass 1 one block from the top
  // left at (1, 1) and one from the bottom right at (1, 2).
  const Picture original = Numbered(4, 4);
  {
    Picture p = original;
    Picks picks{{0, 0, 0, 0, 0, 0, 0, 0, 6, 0}};
    Scatter(p.target(), PixelRect{0, 0, 3, 3}, 4, picks.picker());
    EXPECT_EQ(picks.calls, 10);
    Picture expected = original;
    expected.set(1, 1, original.at(2, 1));
    expected.set(2, 1, original.at(1, 1));
    EXPECT_EQ(p, expected);
  }
  {
    Picture p = original;
    Picks picks{{0, 0, 0, 0, 0, 0, 0, 0, 0, 6}};
    Scatter(p.target(), PixelRect{0, 0, 3, 3}, 4, picks.picker());
    Picture expected = original;
    expected.set(1, 2, original.at(2, 2));
    expected.set(2, 2, original.at(1, 2));
    EXPECT_EQ(p, expected);
  }
  // The first pass's order: from the top left row by row, then from the
  // bottom right leftward and upward. A swap in the fifth block (the first
  // of the bottom-right sweep) lands at (2, 2).
  Picture p = original;
  Picks picks{{0, 0, 0, 0, 6, 0, 0, 0, 0, 0}};
  Scatter(p.target(), PixelRect{0, 0, 3, 3}, 4, picks.picker());
  Picture expected = original;
  expected.set(2, 2, original.at(3, 2));
  expected.set(3, 2, original.at(2, 2));
  EXPECT_EQ(p, expected);
}

TEST(Fills, FillAndSetAlphaInsideTheRectangle) {
  Picture p(3, 1, 0x11223344u);
  FillRect(p.target(), PixelRect{1, 0, 2, 0}, 0x80FF0000u);
  EXPECT_EQ(p, Picture(3, 1, {0x11223344u, 0x80FF0000u, 0x80FF0000u}));
  SetAlphaRect(p.target(), PixelRect{0, 0, 1, 0}, 0x7F);
  EXPECT_EQ(p, Picture(3, 1, {0x7F223344u, 0x7FFF0000u, 0x80FF0000u}));
}

Picture Alphas(int w, int h, uint8_t alpha) { return Picture(w, h, (uint32_t{alpha} << 24) | 0x102030u); }
std::vector<int> AlphaRow(const Picture& p, int y) {
  std::vector<int> out;
  for (int x = 0; x < p.width; ++x) out.push_back(static_cast<int>(p.at(x, y) >> 24));
  return out;
}
std::vector<int> AlphaColumn(const Picture& p, int x) {
  std::vector<int> out;
  for (int y = 0; y < p.height; ++y) out.push_back(static_cast<int>(p.at(x, y) >> 24));
  return out;
}

TEST(AlphaGradient, AcrossTheRowsOfTheRectangle) {
  struct Case {
    int64_t p, q;
    uint8_t alpha;
    std::vector<int> row0;
  };
  // 6 x 2, rows 0..0. P < Q: t = 255 - (x - P) * 255 div (Q - P) from P to Q.
  const Case cases[] = {
      {1, 4, 255, {255, 255, 170, 85, 0, 0}},
      {4, 1, 255, {0, 0, 85, 170, 255, 255}},
      {2, 2, 255, {255, 255, 255, 0, 0, 0}},
      {1, 4, 128, {128, 128, 85, 42, 0, 0}},  // 128 * 170 / 255 = 85.3
      {-2, 1, 255, {85, 0, 0, 0, 0, 0}},      // a ramp starting left of the picture
      {3, 100, 255, {255, 255, 255, 255, 253, 250}},
  };
  for (const Case& c : cases) {
    Picture p = Alphas(6, 2, c.alpha);
    ASSERT_TRUE(AlphaGradient(p.target(), PixelRect{0, 0, 5, 0}, 1, c.p, c.q));
    EXPECT_EQ(AlphaRow(p, 0), c.row0) << c.p << " " << c.q;
    EXPECT_EQ(AlphaRow(p, 1), std::vector<int>(6, c.alpha));
    EXPECT_EQ(p.at(3, 0) & 0xFFFFFFu, 0x102030u);  // colour kept
  }
  // The rectangle's columns do not limit direction 1.
  Picture p = Alphas(6, 1, 255);
  AlphaGradient(p.target(), PixelRect{2, 0, 3, 0}, 1, 1, 4);
  EXPECT_EQ(AlphaRow(p, 0), (std::vector<int>{255, 255, 170, 85, 0, 0}));
}

TEST(AlphaGradient, DownTheColumnsOfTheRectangle) {
  // 4 x 6, columns 1..2, ramp rows P..Q.
  {
    Picture p = Alphas(4, 6, 255);
    ASSERT_TRUE(AlphaGradient(p.target(), PixelRect{1, 0, 2, 5}, 2, 1, 4));
    EXPECT_EQ(AlphaColumn(p, 1), (std::vector<int>{255, 0, 85, 170, 255, 255}));
    EXPECT_EQ(AlphaColumn(p, 2), AlphaColumn(p, 1));
    EXPECT_EQ(AlphaColumn(p, 0), std::vector<int>(6, 255));  // left of x0: kept
    EXPECT_EQ(AlphaColumn(p, 3),
              (std::vector<int>{255, 0, 0, 0, 0, 255}));  // right of x1 on the ramp rows: 0
  }
  {
    Picture p = Alphas(4, 6, 255);
    ASSERT_TRUE(AlphaGradient(p.target(), PixelRect{1, 0, 2, 5}, 2, 4, 1));
    EXPECT_EQ(AlphaColumn(p, 1), (std::vector<int>{255, 255, 170, 85, 0, 255}));
    EXPECT_EQ(AlphaColumn(p, 0), (std::vector<int>{255, 0, 0, 0, 0, 255}));  // left of x0 on the ramp rows: 0
    EXPECT_EQ(AlphaColumn(p, 3), std::vector<int>(6, 255));
  }
  {
    Picture p = Alphas(4, 6, 255);
    ASSERT_TRUE(AlphaGradient(p.target(), PixelRect{1, 0, 2, 5}, 2, 2, 2));
    EXPECT_EQ(AlphaRow(p, 2), (std::vector<int>{255, 255, 255, 0}));  // right of x1 in row P
    for (int y : {0, 1, 3, 4, 5}) EXPECT_EQ(AlphaRow(p, y), std::vector<int>(4, 255));
  }
  {
    // Ramp rows partly outside the picture, and absurd positions.
    Picture p = Alphas(1, 3, 255);
    ASSERT_TRUE(AlphaGradient(p.target(), PixelRect{0, 0, 0, 2}, 2, -2, 1));
    EXPECT_EQ(AlphaColumn(p, 0), (std::vector<int>{170, 255, 255}));
    Picture q = Alphas(2, 2, 255);
    ASSERT_TRUE(AlphaGradient(q.target(), PixelRect{0, 0, 1, 1}, 2, INT64_MIN, INT64_MAX));
    ASSERT_TRUE(AlphaGradient(q.target(), PixelRect{0, 0, 1, 1}, 1, INT64_MAX, INT64_MIN));
  }
  // Any other direction: nothing.
  Picture p = Alphas(2, 2, 255);
  EXPECT_FALSE(AlphaGradient(p.target(), PixelRect{0, 0, 1, 1}, 3, 0, 1));
  EXPECT_EQ(p, Alphas(2, 2, 255));
}

}  // namespace
}  // namespace kr::graphics
