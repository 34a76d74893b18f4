// Golden pictures of drawn text, compared pixel for pixel (all four
// channels, colour under transparent pixels included) with the PNG files in
// tests/text/golden/. They were made by this code with the pinned IPA fonts
// and checked by eye. After a deliberate change to text drawing rewrite
// them with
//   KR_TEXT_UPDATE_GOLDEN=1 ./build/tests/text/text_golden_test
// and look at every changed file before committing it. A failed comparison
// writes the picture it got beside the temporary folder's name in the
// failure message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "resources/codecs.h"
#include "tests/text/text_fixture.h"
#include "text/text_system.h"

namespace kr::text {
namespace {

namespace fs = std::filesystem;
using testing::MakeCanvas;
using testing::TextFixture;

// Text passed to DrawTextLine must be Shift-JIS, so every literal below goes through this
// conversion.
std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

// One golden case: `name` is both the PNG file name and the test name, and `canvas` fills a layer
// whose width and height are already set.
struct Golden {
  const char* name;
  int width, height;
  std::function<void(graphics::LayerRecord&)> canvas;
  std::function<void(TextSystem&, graphics::LayerRecord&)> draw;
};

// Reads the size from the layer itself, which is why the test sets width and height before calling
// it.
std::function<void(graphics::LayerRecord&)> Plain(uint32_t colour) {
  return [colour](graphics::LayerRecord& r) { MakeCanvas(r, r.width, r.height, colour); };
}

// A picture to draw over: a colour ramp whose alpha rises from left to
// right, with a darker band across the middle.
void Picture(graphics::LayerRecord& r) {
  // Clears to the right size first so that the loop can write into every pixel.
  MakeCanvas(r, r.width, r.height, 0);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      // Alpha runs from 0x30 at x = 0 to 0x30 + 0xCF = 0xFF at x = width - 1, and red from 0 to
      // 255 the same way; in the 220-wide case x = 110 gives alpha 0x30 + 0xCF * 110 / 219 = 0x97.
      const uint32_t a = 0x30 + 0xCF * static_cast<uint32_t>(x) / static_cast<uint32_t>(r.width - 1);
      const uint32_t red = 255 * static_cast<uint32_t>(x) / static_cast<uint32_t>(r.width - 1);
      const uint32_t green = 255 * static_cast<uint32_t>(y) / static_cast<uint32_t>(r.height - 1);
      const uint32_t blue = (y > r.height / 3 && y < 2 * r.height / 3) ? 0x20 : 0xA0;
      const uint32_t v = (a << 24) | (red << 16) | (green << 8) | blue;
      // Each pixel is stored as one 32-bit value at byte (y * width + x) * 4.
      std::memcpy(r.pixels.data() +
                      (static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)) * 4,
                  &v, 4);
    }
}

// The pen position that DrawTextLine returns is not checked; a failed draw fails the test through
// ASSERT_TRUE, which returns from this helper only.
void Draw(TextSystem& t, graphics::LayerRecord& r, const char* utf8, int64_t x, int64_t y, int64_t p = 0) {
  int64_t pen = 0;
  ASSERT_TRUE(t.DrawTextLine(r, Sjis(utf8), x, y, p, &pen));
}

// A reference into the text system's current style, so each change applies to every later Draw in
// the same case.
TextStyle& Style(TextSystem& t) { return t.style(t.current_style()); }

// Each case changes only the style fields it needs, on a style that is new for that case because
// the test makes a fresh TextFixture for each one.
std::vector<Golden> Cases() {
  std::vector<Golden> g;
  g.push_back({"ascii_hard", 160, 20, Plain(0x00000000), [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.width = s.height = 16;
                 s.anti_alias = 0;
                 s.gradient = 0;
                 Draw(t, r, "Kirano 0123 AaBb!", 2, 2);
               }});
  g.push_back({"japanese_aa", 280, 32, Plain(0x00000000), [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.width = s.height = 24;
                 s.gradient = 0;
                 // The last character would reach past the right edge: it is left out.
                 Draw(t, r, "縦書きと横書き、漢字かな", 4, 4);
               }});
  g.push_back({"japanese_hard", 280, 32, Plain(0xFF204060), [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.width = s.height = 24;
                 s.anti_alias = 0;
                 s.blend = 1;
                 s.colour = 0xFFE000;
                 s.colour2 = 0xFF4000;
                 Draw(t, r, "縦書きと横書き、漢字かな", 4, 4);
               }});
  for (int orientation = 0; orientation < 4; ++orientation) {
    static const char* names[] = {"orientation0", "orientation1", "orientation2", "orientation3"};
    // The names sit in a static array because Golden keeps only the pointer.
    g.push_back({names[orientation], 64, 64, Plain(0xFF000000),
                 [orientation](TextSystem& t, graphics::LayerRecord& r) {
                   TextStyle& s = Style(t);
                   s.width = 20;
                   s.height = 28;
                   s.orientation = static_cast<uint8_t>(orientation);
                   s.colour = 0xFFFFFF;
                   s.colour2 = 0xFF3030;
                   s.gradient = 1;  // white at the top, red at the bottom, however the glyph turns
                   s.blend = 1;
                   // One character each, so that the turned cells (28 x 20)
                   // do not overlap.
                   Draw(t, r, "文", 2, 2);
                   Draw(t, r, "A", 34, 2);
                   Draw(t, r, "字", 2, 34);
                 }});
  }
  g.push_back(
      {"gradient_patterns", 9 * 28 + 4, 32, Plain(0xFF000000), [](TextSystem& t, graphics::LayerRecord& r) {
         TextStyle& s = Style(t);
         s.width = s.height = 26;
         s.colour = 0xFF2020;
         s.colour2 = 0x2040FF;
         s.bold = 1;
         s.blend = 1;
         for (int pattern = 0; pattern < 9; ++pattern) {
           s.gradient = static_cast<uint8_t>(pattern);
           Draw(t, r, "■", 2 + 28 * pattern, 3);
         }
       }});
  g.push_back({"blend_over_picture", 220, 40, Picture, [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.width = s.height = 22;
                 s.blend = 1;
                 s.colour = 0xFFFF00;
                 s.colour2 = 0x00FFFF;
                 s.gradient = 2;
                 Draw(t, r, "重ね描き Over", 4, 9);
               }});
  g.push_back({"outline_and_shadow", 200, 72, Plain(0xFF102040), [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.width = s.height = 24;
                 s.blend = 1;
                 s.gradient = 0;
                 s.colour = 0x000000;
                 // The darker passes use a nonzero last argument and come first; the white passes
                 // at the same positions with argument 0 must follow so that they end up on top.
                 Draw(t, r, "縁取り Edge", 6, 6, 2);
                 s.colour = 0x808080;
                 Draw(t, r, "影つき Shade", 6, 40, 13);
                 s.colour = 0xFFFFFF;
                 Draw(t, r, "縁取り Edge", 6, 6);
                 Draw(t, r, "影つき Shade", 6, 40);
               }});
  g.push_back({"bold_stretched_proportional", 200, 36, Plain(0x00FFFFFF),
               [](TextSystem& t, graphics::LayerRecord& r) {
                 TextStyle& s = Style(t);
                 s.font_index = 1;  // IPAPGothic
                 s.width = 18;
                 s.height = 30;
                 s.bold = 1;
                 s.colour = 0x202020;
                 s.gradient = 0;
                 Draw(t, r, "Wide iil 太字", 3, 3);
               }});
  return g;
}

// Reads the whole file into memory; an empty or missing file returns false before decoding. Rows
// are w * 4 bytes, matching the layer's own layout.
bool ReadPng(const fs::path& path, int32_t* w, int32_t* h, std::vector<uint8_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.empty()) return false;
  resources::codecs::PngDecoder png;
  bool no_alpha = false;
  if (png.Preload(file, w, h, &no_alpha) != 0) return false;
  pixels->assign(static_cast<size_t>(*w) * static_cast<size_t>(*h) * 4, 0);
  return png.Load(*pixels, *h, *w * 4) == 0;
}

class GoldenText : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenText, MatchesItsPicture) {
  KR_REQUIRE_PINNED_FONTS();
  const Golden& g = GetParam();
  TextFixture f;
  graphics::LayerRecord layer;
  // Plain and Picture read these fields, so they must be set before the canvas is made.
  layer.width = g.width;
  layer.height = g.height;
  g.canvas(layer);
  // Checks that the canvas function kept the requested size, because the comparison below reads
  // width * height * 4 bytes.
  ASSERT_EQ(layer.width, g.width);
  g.draw(f.text, layer);
  // The message is only built when the assertion fails, so front() is not called on an empty list.
  ASSERT_TRUE(f.lines.empty()) << f.lines.front();
  const size_t bytes = static_cast<size_t>(g.width) * static_cast<size_t>(g.height) * 4;
  const std::span<const uint8_t> got(layer.pixels.data(), bytes);
  const fs::path expected = fs::path(KIRANO_TEXT_GOLDEN) / (std::string(g.name) + ".png");
  // Only the exact value "1" rewrites the picture; the test then skips and compares nothing.
  if (const char* update = std::getenv("KR_TEXT_UPDATE_GOLDEN");
      update != nullptr && std::string(update) == "1") {
    ASSERT_EQ(resources::codecs::SavePng(expected, got, g.width, g.height, true),
              resources::codecs::kPngSaved);
    GTEST_SKIP() << "wrote " << expected;
  }
  int32_t w = 0, h = 0;
  std::vector<uint8_t> want;
  ASSERT_TRUE(ReadPng(expected, &w, &h, &want)) << "cannot read " << expected;
  ASSERT_EQ(w, g.width);
  ASSERT_EQ(h, g.height);
  // The comparison is exact on all four bytes of every pixel; `first` stays at `bytes` until a
  // difference is found.
  size_t differing = 0, first = bytes;
  for (size_t i = 0; i < bytes; ++i)
    if (got[i] != want[i]) {
      ++differing;
      if (first == bytes) first = i;
    }
  if (differing != 0) {
    const fs::path actual = fs::temp_directory_path() / ("kirano-text-" + std::string(g.name) + ".png");
    (void)resources::codecs::SavePng(actual, got, g.width, g.height, true);
    // Turns a byte index into a pixel position: byte 1285 in a 160-wide picture is pixel 321,
    // shown as (1, 2).
    const size_t px = first / 4;
    ADD_FAILURE() << differing << " bytes differ from " << expected << ", the first at pixel ("
                  << px % static_cast<size_t>(g.width) << ", " << px / static_cast<size_t>(g.width)
                  << "); this run's picture: " << actual;
  }
}

// Cases() runs once, when the suite is instantiated; each test is named after its case, so names
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, GoldenText, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Golden>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kr::text
