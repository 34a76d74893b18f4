// PutGlyph on hand-made glyph bitmaps: coverage, gradients, orientation,
// blending, the vertical stretch and cells that do not fit.
#include "text/glyph_bitmap.h"

#include <gtest/gtest.h>

#include <tuple>

#include "tests/text/text_fixture.h"

namespace kr::text {
namespace {

using testing::MakeCanvas;
using testing::PixelAt;
using testing::Pixels;

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kBackground = 0x11223344u;

// A bitmap for a cell of width s, all paper.
GlyphBitmap Paper(int32_t s) {
  GlyphBitmap b;
  b.Reset(GlyphBitmapSize(s));
  return b;
}

void Ink(GlyphBitmap& b, int x, int y) {
  b.bits[static_cast<size_t>(y) * static_cast<size_t>(b.stride()) + static_cast<size_t>(x >> 3)] &=
      static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

void InkRect(GlyphBitmap& b, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) Ink(b, x, y);
}

GlyphPaint Paint(int32_t w, int32_t h, bool aa, int blend = 0) {
  GlyphPaint p;
  p.width = w;
  p.height = h;
  p.anti_alias = aa ? 1 : 0;
  p.blend = static_cast<uint8_t>(blend);
  p.gradient = 0;
  p.colour = 0x3060C0;
  return p;
}

TEST(Coverage, TablesCountZeroBitsPerNibbleAndRampTo255) {
  const CoverageTables& t = Coverage();
  EXPECT_EQ(t.zeros[0x00], 4 * 256 + 4);
  EXPECT_EQ(t.zeros[0xFF], 0);
  EXPECT_EQ(t.zeros[0x0F], 4 * 256);
  EXPECT_EQ(t.zeros[0xA5], 2 * 256 + 2);
  EXPECT_EQ(t.ramp[0], 0);
  EXPECT_EQ(t.ramp[1], 18);
  EXPECT_EQ(t.ramp[14], 252);
  EXPECT_EQ(t.ramp[15], 255);
  EXPECT_EQ(t.ramp[31], 255);
}

// One anti-aliased pixel covers 4 x 4 bits: its alpha is the ramp of the
// number of inked bits, in the even (high nibble) and odd (low nibble) column.
TEST(PutGlyph, AntiAliasedAlphaFollowsTheInkedSubpixels) {
  const std::pair<int, uint32_t> cases[] = {{0, 0}, {1, 18}, {7, 126}, {14, 252}, {15, 255}, {16, 255}};
  for (int column = 0; column < 2; ++column) {
    for (auto [inked, alpha] : cases) {
      GlyphBitmap b = Paper(2);
      for (int k = 0; k < inked; ++k) Ink(b, column * 4 + k % 4, k / 4);
      graphics::LayerRecord layer;
      MakeCanvas(layer, 2, 2, kBackground);
      ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), Paint(2, 2, true)));
      EXPECT_EQ(PixelAt(layer, column, 0), (alpha << 24) | 0x3060C0u) << inked << " bits, column " << column;
      EXPECT_EQ(PixelAt(layer, 1 - column, 0), 0x003060C0u);  // no ink: the colour, transparent
      EXPECT_EQ(layer.has_alpha, 1);
    }
  }
}

TEST(PutGlyph, HardPixelsReplaceTheCellWithBlend0AndLeaveItWithBlend1) {
  GlyphBitmap b = Paper(4);
  Ink(b, 1, 1);
  for (int blend = 0; blend < 2; ++blend) {
    graphics::LayerRecord layer;
    MakeCanvas(layer, 6, 6, kBackground);
    ASSERT_TRUE(PutGlyph(layer, 1, 1, GlyphView::Of(b), Paint(4, 4, false, blend)));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool in_cell = x >= 1 && x < 5 && y >= 1 && y < 5;
        uint32_t expected = kBackground;
        if (x == 2 && y == 2)
          expected = 0xFF3060C0u;
        else if (in_cell && blend == 0)
          expected = kOpaqueBlack;
        EXPECT_EQ(PixelAt(layer, x, y), expected) << "blend " << blend << " at " << x << "," << y;
      }
  }
}

TEST(PutGlyph, Blend1CompositesWithStraightAlpha) {
  GlyphBitmap b = Paper(2);
  for (int k = 0; k < 14; ++k) Ink(b, k % 4, k / 4);  // coverage 252
  graphics::LayerRecord layer;
  MakeCanvas(layer, 2, 1, 0x80204060u);
  GlyphPaint p = Paint(2, 1, true, 1);
  p.colour = 0xFF0000;
  // Height 1 reads the four rows from row 0.
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
  // w = 253, da = 128: ao = 253 + 128 - 126 - 1; each channel d + (c - d) * 253 / 255.
  EXPECT_EQ(PixelAt(layer, 0, 0), 0xFEFD0101u);
  // No ink over a transparent pixel keeps it transparent; its colour
  // becomes the text colour (d + (c - d) * 1 / 1).
  graphics::LayerRecord clear;
  MakeCanvas(clear, 2, 1, 0x00204060u);
  ASSERT_TRUE(PutGlyph(clear, 0, 0, GlyphView::Of(Paper(2)), p));
  EXPECT_EQ(PixelAt(clear, 0, 0), 0x00FF0000u);
}

struct CornerColours {
  uint32_t tl, tr, bl, br;
};

// The corners of each pattern, with A = 0x102030, B = 0xF0E0D0 and the
// midpoint M = 0x808080; the pattern lies on the layer the same way for
// every orientation.
TEST(PutGlyph, GradientPatternsStayFixedToTheLayer) {
  constexpr uint32_t A = 0xFF102030u, B = 0xFFF0E0D0u, M = 0xFF808080u;
  const CornerColours patterns[] = {{A, A, A, A}, {A, A, B, B}, {B, B, A, A}, {A, B, A, B}, {B, A, B, A},
                                    {A, M, M, B}, {M, A, B, M}, {B, M, M, A}, {M, B, A, M}};
  GlyphBitmap b = Paper(5);
  InkRect(b, 0, 0, 5, 5);
  for (int pattern = 0; pattern < 9; ++pattern) {
    for (int orientation = 0; orientation < 4; ++orientation) {
      graphics::LayerRecord layer;
      MakeCanvas(layer, 5, 5, kBackground);
      GlyphPaint p = Paint(5, 5, false);
      p.colour = 0x102030;
      p.colour2 = 0xF0E0D0;
      p.gradient = static_cast<uint8_t>(pattern);
      p.orientation = static_cast<uint8_t>(orientation);
      ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
      const CornerColours& c = patterns[pattern];
      SCOPED_TRACE("pattern " + std::to_string(pattern) + " orientation " + std::to_string(orientation));
      EXPECT_EQ(PixelAt(layer, 0, 0), c.tl);
      EXPECT_EQ(PixelAt(layer, 4, 0), c.tr);
      EXPECT_EQ(PixelAt(layer, 0, 4), c.bl);
      EXPECT_EQ(PixelAt(layer, 4, 4), c.br);
    }
  }
}

TEST(PutGlyph, GradientInterpolatesWithTruncatingDivision) {
  GlyphBitmap b = Paper(4);
  InkRect(b, 0, 0, 4, 4);
  graphics::LayerRecord layer;
  MakeCanvas(layer, 4, 4, kBackground);
  GlyphPaint p = Paint(4, 4, false);
  p.colour = 0x000010;
  p.colour2 = 0x000001;
  p.gradient = 1;  // A at the top, B at the bottom
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
  // Row i: 16 + (1 - 16) * i / 3 = 16, 11, 6, 1.
  EXPECT_EQ(PixelAt(layer, 2, 0), 0xFF000010u);
  EXPECT_EQ(PixelAt(layer, 2, 1), 0xFF00000Bu);
  EXPECT_EQ(PixelAt(layer, 2, 2), 0xFF000006u);
  EXPECT_EQ(PixelAt(layer, 2, 3), 0xFF000001u);
  // The midpoint truncates toward zero: 16 + (1 - 16) / 2 = 9.
  p.gradient = 5;  // A, M / M, B
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
  EXPECT_EQ(PixelAt(layer, 3, 0), 0xFF000009u);
}

TEST(PutGlyph, Gradient0IgnoresColour2) {
  GlyphBitmap b = Paper(4);
  InkRect(b, 0, 0, 4, 4);
  for (bool aa : {false, true}) {
    graphics::LayerRecord layer;
    MakeCanvas(layer, 4, 4, kBackground);
    GlyphPaint p = Paint(4, 4, aa);
    p.colour = 0x123456;
    p.colour2 = 0xFEDCBA;
    p.gradient = 0;
    ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(layer, x, y) & 0xFFFFFF, 0x123456u) << x << "," << y;
  }
  // Colour2 = -1 means the text colour, whatever the pattern.
  graphics::LayerRecord layer;
  MakeCanvas(layer, 4, 4, kBackground);
  GlyphPaint p = Paint(4, 4, false);
  p.colour2 = kNoColour2;
  p.gradient = 8;
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), p));
  for (uint32_t v : Pixels(layer)) EXPECT_EQ(v, 0xFF3060C0u);
}

// Glyph pixel (column 1, row 0) of a 4 x 3 cell, turned: a quarter turn
// clockwise puts (c, r) at (x + h - 1 - r, y + c).
TEST(PutGlyph, OrientationTurnsTheCell) {
  struct Case {
    int orientation;
    int cell_w, cell_h;  // on the layer
    int ink_x, ink_y;    // relative to the cell
  };
  const Case cases[] = {{0, 4, 3, 1, 0}, {1, 3, 4, 2, 1}, {2, 4, 3, 2, 2}, {3, 3, 4, 0, 2}, {5, 3, 4, 2, 1}};
  GlyphBitmap b = Paper(4);
  // Row 0 of the glyph is bitmap row 0 (q = 75: rows 0, 1, 2).
  Ink(b, 1, 0);
  for (const Case& c : cases) {
    graphics::LayerRecord layer;
    MakeCanvas(layer, 8, 8, kBackground);
    GlyphPaint p = Paint(4, 3, false);
    p.orientation = static_cast<uint8_t>(c.orientation);
    ASSERT_TRUE(PutGlyph(layer, 2, 3, GlyphView::Of(b), p));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int cx = x - 2, cy = y - 3;
        const bool in_cell = cx >= 0 && cx < c.cell_w && cy >= 0 && cy < c.cell_h;
        uint32_t expected = in_cell ? kOpaqueBlack : kBackground;
        if (cx == c.ink_x && cy == c.ink_y) expected = 0xFF3060C0u;
        EXPECT_EQ(PixelAt(layer, x, y), expected)
            << "orientation " << c.orientation << " at " << x << "," << y;
      }
  }
}

// A cell higher than wide stretches the rendering: row i reads bitmap row
// (100 * i) div q, q = 100 * height div width.
TEST(PutGlyph, HeightStretchesTheRowsOfTheBitmap) {
  GlyphBitmap b = Paper(4);
  InkRect(b, 0, 1, 4, 1);  // bitmap row 1
  graphics::LayerRecord layer;
  MakeCanvas(layer, 4, 8, kBackground);
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(b), Paint(4, 8, false)));
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(PixelAt(layer, 0, y), (y == 2 || y == 3) ? 0xFF3060C0u : kOpaqueBlack) << y;
  // Anti-aliased, output row i reads the four rows from (400 * i) div 200.
  GlyphBitmap aa = Paper(4);
  InkRect(aa, 0, 6, 4, 2);  // rows 6 and 7
  MakeCanvas(layer, 4, 8, kBackground);
  ASSERT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(aa), Paint(4, 8, true)));
  // Rows 4-7 and 6-9 hold both inked rows (8 bits).
  const uint32_t expected_alpha[8] = {0, 0, 144, 144, 0, 0, 0, 0};
  for (int y = 0; y < 8; ++y) EXPECT_EQ(PixelAt(layer, 0, y) >> 24, expected_alpha[y]) << y;
}

TEST(PutGlyph, ACellThatDoesNotFitIsNotDrawn) {
  GlyphBitmap b = Paper(4);
  InkRect(b, 0, 0, 4, 4);
  struct Case {
    int64_t x, y;
    int orientation;
    bool drawn;
  };
  // A 10 x 10 layer, a 4 x 2 cell (2 x 4 when turned).
  const Case cases[] = {{6, 8, 0, true},  {7, 0, 0, false},         {-1, 0, 0, false},
                        {0, 9, 0, false}, {8, 6, 1, true},          {8, 7, 1, false},
                        {7, 0, 2, false}, {INT64_MAX, 0, 0, false}, {0, INT64_MIN, 3, false}};
  for (const Case& c : cases) {
    graphics::LayerRecord layer;
    MakeCanvas(layer, 10, 10, kBackground);
    layer.has_alpha = 0;
    GlyphPaint p = Paint(4, 2, false);
    p.orientation = static_cast<uint8_t>(c.orientation);
    EXPECT_EQ(PutGlyph(layer, c.x, c.y, GlyphView::Of(b), p), c.drawn) << c.x << "," << c.y;
    int changed = 0;
    for (uint32_t v : Pixels(layer)) changed += v != kBackground ? 1 : 0;
    EXPECT_EQ(changed, c.drawn ? 8 : 0) << c.x << "," << c.y;
    EXPECT_EQ(layer.has_alpha, 1);
  }
}

TEST(PutGlyph, DegenerateCellsAreSafe) {
  GlyphBitmap wide = Paper(256);
  InkRect(wide, 0, 0, 64, 64);
  graphics::LayerRecord layer;
  MakeCanvas(layer, 300, 300, kBackground);
  // Height far below width would make the row step 0.
  EXPECT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(wide), Paint(256, 1, true)));
  EXPECT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(wide), Paint(256, 2, false)));
  EXPECT_TRUE(PutGlyph(layer, 0, 0, GlyphView::Of(wide), Paint(1, 1, false)));
  EXPECT_FALSE(PutGlyph(layer, 0, 0, GlyphView::Of(wide), Paint(0, 20, true)));
  EXPECT_FALSE(PutGlyph(layer, 0, 0, GlyphView::Of(wide), Paint(20, 0, true)));
  // A layer without pixels.
  graphics::LayerRecord empty;
  EXPECT_FALSE(PutGlyph(empty, 0, 0, GlyphView::Of(wide), Paint(1, 1, false)));
}

// A cached glyph keeps only its inked rows; the rest reads as paper.
TEST(PutGlyph, AViewOfSomeRowsDrawsLikeTheWholeBitmap) {
  GlyphBitmap b = Paper(8);
  InkRect(b, 2, 5, 3, 4);
  const InkExtent ink = ScanInk(b);
  EXPECT_EQ(ink.right, 4);
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.bottom, 8);
  GlyphView part{b.bits.data() + 5 * b.stride(), b.n, b.stride(), 5, 4};
  for (bool aa : {false, true}) {
    graphics::LayerRecord whole, trimmed;
    MakeCanvas(whole, 8, 8, kBackground);
    MakeCanvas(trimmed, 8, 8, kBackground);
    ASSERT_TRUE(PutGlyph(whole, 0, 0, GlyphView::Of(b), Paint(8, 8, aa)));
    ASSERT_TRUE(PutGlyph(trimmed, 0, 0, part, Paint(8, 8, aa)));
    EXPECT_EQ(Pixels(whole), Pixels(trimmed));
  }
  EXPECT_EQ(ScanInk(Paper(8)).right, -1);
}

}  // namespace
}  // namespace kr::text
