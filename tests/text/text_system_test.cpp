// Glyph rendering and text lines with the pinned IPA fonts: advances, the
// outline and shadow passes, the glyph cache, cells past the layer's edge
// and fonts that cannot be used.
#include "text/text_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/sjis.h"
#include "tests/text/text_fixture.h"
#include "text/glyph_rasteriser.h"

namespace kr::text {
namespace {

using testing::Gothic;
using testing::MakeCanvas;
using testing::PGothic;
using testing::PixelAt;
using testing::Pixels;
using testing::TextFixture;

std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

int InkCount(const GlyphBitmap& b) {
  int n = 0;
  for (int32_t y = 0; y < b.n; ++y)
    for (int32_t x = 0; x < b.n; ++x) n += b.Ink(x, y) ? 1 : 0;
  return n;
}

TEST(GlyphRasteriser, DrawsIntoTheCellFromTheTopLeft) {
  KR_REQUIRE_PINNED_FONTS();
  GlyphRasteriser r;
  const FontEntry gothic = Gothic();
  GlyphBitmap b;
  // A 20-pixel cell rendered four times larger.
  b.Reset(GlyphBitmapSize(20));
  ASSERT_EQ(b.n, 128);
  ASSERT_TRUE(r.Render(gothic, nullptr, false, 0x732B /* 猫 */, 80, b));
  InkExtent ink = ScanInk(b);
  ASSERT_GE(ink.top, 0);
  EXPECT_LT(ink.right, 80);
  EXPECT_LT(ink.bottom, 80);
  EXPECT_GT(ink.right, 60);  // a full-width character fills most of its cell
  // A half-width letter stays in the left half.
  b.Reset(GlyphBitmapSize(20));
  ASSERT_TRUE(r.Render(gothic, nullptr, false, 'A', 80, b));
  ink = ScanInk(b);
  ASSERT_GE(ink.top, 0);
  EXPECT_LT(ink.right, 40);
  // Synthetic bold adds ink; control characters and spaces draw none.
  GlyphBitmap regular, bold;
  regular.Reset(128);
  bold.Reset(128);
  ASSERT_TRUE(r.Render(gothic, nullptr, false, 0x732B, 80, regular));
  ASSERT_TRUE(r.Render(gothic, nullptr, true, 0x732B, 80, bold));
  EXPECT_GT(InkCount(bold), InkCount(regular) * 11 / 10);
  for (uint32_t blank : {0x0Au, 0x20u, 0x3000u}) {
    b.Reset(128);
    ASSERT_TRUE(r.Render(gothic, nullptr, false, blank, 80, b));
    EXPECT_EQ(ScanInk(b).top, -1) << blank;
  }
}

TEST(GlyphRasteriser, FallsBackForCharactersTheFontLacks) {
  KR_REQUIRE_PINNED_FONTS();
  const char* latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(latin)) GTEST_SKIP() << latin << " is not installed";
  FontEntry dejavu;
  dejavu.face_name = "DejaVu Sans";
  dejavu.file = latin;
  GlyphRasteriser r;
  GlyphBitmap alone, helped;
  alone.Reset(128);
  helped.Reset(128);
  const FontEntry gothic = Gothic();
  ASSERT_TRUE(r.Render(dejavu, nullptr, false, 0x732B, 80, alone));
  ASSERT_TRUE(r.Render(dejavu, &gothic, false, 0x732B, 80, helped));
  EXPECT_GT(InkCount(helped), InkCount(alone));
}

TEST(GlyphRasteriser, AFontThatCannotBeOpenedFails) {
  FontEntry broken;
  broken.face_name = "Broken";
  broken.file = "/nonexistent/font.ttf";
  GlyphRasteriser r;
  GlyphBitmap b;
  b.Reset(64);
  EXPECT_FALSE(r.Prepare(broken, false));
  EXPECT_FALSE(r.Render(broken, nullptr, false, 'A', 20, b));
}

// In a fixed-pitch font a one-byte character advances by half the width, a
// two-byte one by the width; the ink height is the cell height.
TEST(TextSystem, FixedPitchAdvances) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  ASSERT_EQ(f.text.default_font(), 0);  // IPAGothic stands in for the gothic
  for (bool aa : {true, false}) {
    auto a = f.text.RenderGlyph(0, "A", 20, 24, false, aa);
    auto kanji = f.text.RenderGlyph(0, Sjis("猫"), 20, 24, false, aa);
    auto kana = f.text.RenderGlyph(0, "\xB1", 20, 24, false, aa);  // half-width katakana, one byte
    ASSERT_TRUE(a && kanji && kana);
    EXPECT_EQ(a->advance, 10);
    EXPECT_EQ(kanji->advance, 20);
    EXPECT_EQ(kana->advance, 10);
    EXPECT_EQ(a->ink_height, 24);
  }
  auto odd = f.text.RenderGlyph(0, "A", 21, 21, false, true);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->advance, 10);
  graphics::LayerRecord layer;
  MakeCanvas(layer, 200, 30, 0);
  int64_t pen = 0;
  ASSERT_TRUE(f.text.DrawTextLine(layer, "AB" + Sjis("猫") + "C", 5, 2, 0, &pen));
  EXPECT_EQ(pen, 5 + 10 + 10 + 20 + 10);
}

// A proportional font advances by the ink's extent (X / 4 + 4 of the
// four-times rendering), never beyond the width.
TEST(TextSystem, ProportionalAdvances) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  f.text.style(0).font_index = 1;  // IPAPGothic
  auto i = f.text.RenderGlyph(0, "i", 20, 20, false, true);
  auto w = f.text.RenderGlyph(0, "W", 20, 20, false, true);
  auto kanji = f.text.RenderGlyph(0, Sjis("猫"), 20, 20, false, true);
  auto space = f.text.RenderGlyph(0, " ", 20, 20, false, true);
  ASSERT_TRUE(i && w && kanji && space);
  EXPECT_LT(i->advance, w->advance);
  EXPECT_GE(i->advance, 4 + 1);
  EXPECT_LE(w->advance, 20);
  EXPECT_EQ(kanji->advance, 20);  // X / 4 + 4 passes the width
  EXPECT_EQ(space->advance, 4);   // no ink: only the gap
  EXPECT_EQ(space->ink_height, 0 + 4);
  EXPECT_LE(i->ink_height, 20);
  // Without anti-aliasing the same rule reads the one-times rendering.
  auto i1 = f.text.RenderGlyph(0, "i", 20, 20, false, false);
  auto w1 = f.text.RenderGlyph(0, "W", 20, 20, false, false);
  ASSERT_TRUE(i1 && w1);
  EXPECT_NEAR(i1->advance, i->advance, 2);
  EXPECT_NEAR(w1->advance, w->advance, 2);
}

// The outline draws each character five times, the shadow three times, at
// the offsets and in the order of the rule.
TEST(TextSystem, OutlineAndShadowPassesDrawAtTheirOffsets) {
  KR_REQUIRE_PINNED_FONTS();
  const std::string kanji = Sjis("猫");
  struct Case {
    int64_t p;
    std::vector<std::pair<int, int>> offsets;
  };
  const Case cases[] = {{3, {{3, 0}, {0, -3}, {0, 0}, {0, 3}, {-3, 0}}},
                        {10, {{10, 0}, {0, -10}, {0, 0}, {0, 10}, {-10, 0}}},
                        {13, {{3, 0}, {0, 3}, {3, 3}}},
                        {0, {{0, 0}}},
                        {-5, {{0, 0}}}};
  for (int blend = 0; blend < 2; ++blend) {
    for (const Case& c : cases) {
      TextFixture f;
      TextStyle& s = f.text.style(0);
      s.blend = static_cast<uint8_t>(blend);
      s.gradient = 2;
      s.colour = 0xFF8000;
      s.colour2 = 0x0040FF;
      graphics::LayerRecord passes, singles;
      MakeCanvas(passes, 60, 60, 0x40102030);
      MakeCanvas(singles, 60, 60, 0x40102030);
      int64_t pen = 0;
      ASSERT_TRUE(f.text.DrawTextLine(passes, kanji, 20, 20, c.p, &pen));
      EXPECT_EQ(pen, 40);
      for (auto [dx, dy] : c.offsets)
        ASSERT_TRUE(f.text.DrawTextLine(singles, kanji, 20 + dx, 20 + dy, 0, &pen));
      EXPECT_EQ(Pixels(passes), Pixels(singles)) << "p = " << c.p << ", blend " << blend;
    }
  }
}

TEST(TextSystem, AWarmCacheDoesNoFreeTypeWork) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  const std::string line =
      Sjis("吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い所");
  graphics::LayerRecord layer;
  MakeCanvas(layer, 820, 40, 0);
  int64_t pen = 0;
  ASSERT_TRUE(f.text.DrawTextLine(layer, line, 0, 10, 0, &pen));
  EXPECT_EQ(pen, 800);
  const int64_t rendered = f.text.glyphs_rendered();
  EXPECT_GT(rendered, 0);
  EXPECT_LE(rendered, 40);
  const size_t cached = f.text.cached_glyphs();
  // The same line again, in another colour, gradient, orientation and
  // blend mode: the same glyphs.
  TextStyle& s = f.text.style(0);
  s.colour = 0x123456;
  s.gradient = 4;
  s.blend = 1;
  ASSERT_TRUE(f.text.DrawTextLine(layer, line, 0, 10, 2, &pen));
  s.orientation = 2;
  ASSERT_TRUE(f.text.DrawTextLine(layer, line, 0, 10, 0, &pen));
  EXPECT_EQ(f.text.glyphs_rendered(), rendered);
  EXPECT_EQ(f.text.cached_glyphs(), cached);
  // Another size is another rendering.
  s.width = 16;
  ASSERT_TRUE(f.text.DrawTextLine(layer, line, 0, 10, 0, &pen));
  EXPECT_GT(f.text.glyphs_rendered(), rendered);
}

// A character whose cell would reach past the right edge is left out; the
// pen still moves.
TEST(TextSystem, ACellPastTheRightEdgeIsNotDrawn) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  f.text.style(0).blend = 0;
  graphics::LayerRecord layer;
  constexpr uint32_t kBackground = 0x01020304;
  MakeCanvas(layer, 50, 30, kBackground);
  int64_t pen = 0;
  ASSERT_TRUE(f.text.DrawTextLine(layer, Sjis("猫猫猫"), 0, 5, 0, &pen));
  EXPECT_EQ(pen, 60);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 50; ++x) {
      const bool in_cells = x < 40 && y >= 5 && y < 25;
      if (!in_cells) {
        EXPECT_EQ(PixelAt(layer, x, y), kBackground) << x << "," << y;
      }
    }
  }
  // The first two cells were written (blend 0 touches every pixel of a cell).
  EXPECT_NE(PixelAt(layer, 39, 24), kBackground);
}

TEST(TextSystem, AFontThatCannotBeUsedIsReportedOncePerLine) {
  FontEntry broken;
  broken.face_name = "Broken";
  broken.file = "/nonexistent/font.ttf";
  TextFixture f({broken});
  graphics::LayerRecord layer;
  MakeCanvas(layer, 100, 30, 0x11111111);
  int64_t pen = -1;
  EXPECT_FALSE(f.text.DrawTextLine(layer, "abc", 7, 0, 0, &pen));
  EXPECT_EQ(pen, 7);  // no glyphs, no advance
  EXPECT_EQ(f.ErrorCount(kErrorFontCreation), 1);
  EXPECT_NE(f.stop.load(), 0);  // fatal
  for (uint32_t v : Pixels(layer)) EXPECT_EQ(v, 0x11111111u);
  EXPECT_FALSE(f.text.RenderGlyph(0, "a", 20, 20, false, true).has_value());
  // Without any font at all it is the same.
  TextFixture none(std::vector<FontEntry>{});
  EXPECT_FALSE(none.text.DrawTextLine(layer, "abc", 0, 0, 0, &pen));
  EXPECT_EQ(none.ErrorCount(kErrorFontCreation), 1);
}

TEST(TextSystem, TextEndsAtAZeroByteAndALoneLeadByteIsOneCharacter) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  graphics::LayerRecord layer;
  MakeCanvas(layer, 200, 30, 0);
  int64_t pen = 0;
  ASSERT_TRUE(f.text.DrawTextLine(layer, std::string("AB\0CD", 5), 0, 0, 0, &pen));
  EXPECT_EQ(pen, 20);
  ASSERT_TRUE(f.text.DrawTextLine(layer, "A\x88", 0, 0, 0, &pen));
  EXPECT_EQ(pen, 20);  // the lead byte without a trail byte counts as one byte
  ASSERT_TRUE(f.text.DrawTextLine(layer, "", 3, 0, 0, &pen));
  EXPECT_EQ(pen, 3);
}

TEST(TextSystem, StylesStartWithTheDefaults) {
  TextFixture f({testing::Mincho(), Gothic()});
  EXPECT_EQ(f.text.default_font(), 1);
  for (int n = 0; n < kStyleCount; ++n) {
    const TextStyle& s = f.text.style(n);
    EXPECT_EQ(s.font_index, 1);
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(s.height, 20);
    EXPECT_EQ(s.colour, 0xFFFFFF);
    EXPECT_EQ(s.colour2, 0xFFFFFF);
    EXPECT_EQ(s.gradient, 1);
    EXPECT_EQ(s.anti_alias, 1);
    EXPECT_EQ(s.blend, 0);
  }
  EXPECT_EQ(f.text.current_style(), 0);
  f.text.SelectTextStyle(5);
  EXPECT_EQ(f.text.current_style(), 5);
  f.text.SelectTextStyle(9);
  EXPECT_EQ(f.text.current_style(), 0);
}

}  // namespace
}  // namespace kr::text
