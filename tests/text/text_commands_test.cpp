// The text-style and text-information commands on a fixed font list.
#include "text/text_commands.h"

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "tests/text/text_fixture.h"

namespace kr::text {
namespace {

using testing::TextFixture;
namespace ts = text_style_arg;
namespace ti = text_info_arg;

// Runs the information command, checks its status with a non-fatal expectation, and returns the
// answer by value, so a failed query still yields whatever was written into the answer.
TextInfoAnswer Ask(TextFixture& f, TextInfoRequest r) {
  TextInfoAnswer a;
  EXPECT_EQ(TextInfoCommand(f.text, r, &a), 0);
  return a;
}

// Sends one query whose value defaults to 1, because the count, face-name and flag queries answer
// only for 1, and expects a numeric answer rather than text.
int64_t AskNumber(TextFixture& f, int id, int64_t value = 1) {
  TextInfoAnswer a = Ask(f, TextInfoRequest().Set(id, value));
  EXPECT_FALSE(a.is_text);
  return a.number;
}

// Font numbers are 1-based: 1 stores font_index 0 and 3 stores 2; the fixture's list holds three
// entries, so the count query answers 3.
TEST(TextStyleCommand, FontNumberOneIsTheFirstFontAndInformationNamesIt) {
  TextFixture f;
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 2).Set(ts::kFont, 1)), 0);
  EXPECT_EQ(f.text.style(2).font_index, 0);
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 2).Set(ts::kFont, 3)), 0);
  EXPECT_EQ(f.text.style(2).font_index, 2);
  TextInfoAnswer a = Ask(f, TextInfoRequest().Set(ti::kFaceName, 1).Set(ti::kFont, 1));
  EXPECT_TRUE(a.is_text);
  EXPECT_EQ(a.text, "IPAGothic");
  // The third entry is built from the first, so it keeps the non-Japanese flag 0.
  EXPECT_EQ(Ask(f, TextInfoRequest().Set(ti::kNonJapanese, 1).Set(ti::kFont, 3)).number, 0);
  // Without a font number: the current style's font.
  f.text.style(0).font_index = 1;
  // With no font argument, the query reads style 0's font, set just above to index 1, the second
  // entry.
  EXPECT_EQ(Ask(f, TextInfoRequest().Set(ti::kFaceName, 1)).text, "IPAPGothic");
  EXPECT_EQ(AskNumber(f, ti::kFontCount), 3);
}

TEST(TextStyleCommand, FontNumbersOutsideTheListAreErrorsThatChangeNothing) {
  struct Case {
    int64_t font;
    int error;
    const char* text;  // the report's text after the location header
  };
  // The fixture has three fonts, so 0 and -7 fall below 1 and 4 is past the end.
  const Case cases[] = {{0, kErrorFontNumberTooSmall, "の値 0 が小さすぎます。"},
                        {-7, kErrorFontNumberTooSmall, "の値 -7 が小さすぎます。"},
                        {4, kErrorFontNumberTooLarge, "のフォント番号 4 が大きすぎます。"}};
  for (const Case& c : cases) {
    TextFixture f;
    // The texts a game's kre.kbn carries.
    f.errors.SetTexts(
        {{kErrorFontNumberTooSmall,
          sjis::FromUtf8("[%s] の引数 [%s] の値 %lld が小さすぎます。\n\n%lld 以上の値を指定してください。")},
         {kErrorFontNumberTooLarge,
          sjis::FromUtf8(
              "[%s] の引数 [%s] のフォント番号 %lld が大きすぎます。\n\nフォントの数は %lld 個です。")}});
    // The colour is valid, yet the checks below show it is not applied: a bad font rejects the
    // whole request, leaving colour 0xFFFFFF and font_index 0.
    TextStyleRequest r;
    r.Set(ts::kStyle, 3).Set(ts::kFont, c.font).Set(ts::kColour, 0x123456);
    // The report's second bracket takes this name; every other argument would be named by its
    // number.
    r.argument_name = [](int id) { return id == ts::kFont ? std::string("font") : std::to_string(id); };
    EXPECT_EQ(TextStyleCommand(f.text, r), -1);
    EXPECT_EQ(f.ErrorCount(c.error), 1) << c.font;
    ASSERT_FALSE(f.lines.empty());
    // The report is the registered text with its numeric placeholders filled, the first with the
    // font value given, such as -7.
    EXPECT_NE(f.lines.back().find(c.text), std::string::npos) << f.lines.back();
    EXPECT_NE(f.lines.back().find("[text_style] の引数 [font]"), std::string::npos) << f.lines.back();
    EXPECT_EQ(f.text.style(3).colour, 0xFFFFFF);
    EXPECT_EQ(f.text.style(3).font_index, 0);
    EXPECT_EQ(f.stop.load(), 0) << "reported, and the game goes on";
  }
  // The information command reports the same way.
  TextFixture f;
  // The information command refuses font 0 and font 9 with the same two error kinds, each counted
  // once.
  TextInfoAnswer a;
  EXPECT_EQ(TextInfoCommand(f.text, TextInfoRequest().Set(ti::kFaceName, 1).Set(ti::kFont, 0), &a), -1);
  EXPECT_EQ(TextInfoCommand(f.text, TextInfoRequest().Set(ti::kNonJapanese, 1).Set(ti::kFont, 9), &a), -1);
  EXPECT_EQ(f.ErrorCount(kErrorFontNumberTooSmall), 1);
  EXPECT_EQ(f.ErrorCount(kErrorFontNumberTooLarge), 1);
  EXPECT_EQ(f.stop.load(), 0);
}

TEST(TextStyleCommand, Style0IsMirroredIntoTheDefaults) {
  TextFixture f;
  // Only style 0 feeds the defaults the information command reads, so changing style 3 leaves the
  // colour query at 0xFFFFFF.
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 3).Set(ts::kColour, 0x112233)), 0);
  EXPECT_EQ(f.text.style(3).colour, 0x112233);
  EXPECT_EQ(AskNumber(f, ti::kColour), 0xFFFFFF);
  TextStyleRequest r;
  r.Set(ts::kColour, 0x445566)
      .Set(ts::kColour2, 0x010203)
      .Set(ts::kGradient, 7)
      .Set(ts::kOrientation, 3)
      .Set(ts::kBlend, 1)
      .Set(ts::kWidth, 30)
      .Set(ts::kHeight, 40)
      .Set(ts::kBold, 1)
      .Set(ts::kAntiAlias, 0);
  ASSERT_EQ(TextStyleCommand(f.text, r), 0);  // style 0 when argument 0 is absent
  EXPECT_EQ(AskNumber(f, ti::kColour), 0x445566);
  EXPECT_EQ(AskNumber(f, ti::kColour2), 0x010203);
  EXPECT_EQ(AskNumber(f, ti::kGradient), 7);
  EXPECT_EQ(AskNumber(f, ti::kOrientation), 3);
  EXPECT_EQ(AskNumber(f, ti::kBlend), 1);
  EXPECT_EQ(AskNumber(f, ti::kWidth), 30);
  EXPECT_EQ(AskNumber(f, ti::kHeight), 40);
  EXPECT_EQ(AskNumber(f, ti::kBold), 1);
  EXPECT_EQ(AskNumber(f, ti::kAntiAlias), 0);
  // Style 0 took the new width 30 while style 3 keeps the default 20.
  EXPECT_EQ(f.text.style(0).width, 30);
  EXPECT_EQ(f.text.style(3).width, 20);
}

TEST(TextStyleCommand, OperatorsStayWithinTheirBounds) {
  TextFixture f;
  using graphics::kOpAdd;
  using graphics::kOpMultiply;
  using graphics::kOpSubtract;
  // Results are clamped rather than refused: 200 + 100 stops at 256, 20 - 50 stops at 0, 1 * 3
  // gives 3, 0xFFFFFF + 0x1000000 stays 0xFFFFFF and bold 9 becomes 1.
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 1).Set(ts::kWidth, 200)), 0);
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 1).Set(ts::kWidth, 100, kOpAdd)), 0);
  EXPECT_EQ(f.text.style(1).width, 256);
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest()
                                         .Set(ts::kStyle, 1)
                                         .Set(ts::kHeight, 50, kOpSubtract)
                                         .Set(ts::kGradient, 3, kOpMultiply)
                                         .Set(ts::kColour, 0x1000000, kOpAdd)
                                         .Set(ts::kBold, 9)),
            0);
  const TextStyle& s = f.text.style(1);
  EXPECT_EQ(s.height, 0);
  EXPECT_EQ(s.gradient, 3);
  EXPECT_EQ(s.colour, 0xFFFFFF);
  EXPECT_EQ(s.bold, 1);
  // Anti-alias takes the value's low byte.
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 1).Set(ts::kAntiAlias, 0x100)), 0);
  EXPECT_EQ(f.text.style(1).anti_alias, 0);
  // Colour2 can be set to -1 (the text colour).
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 1).Set(ts::kColour2, -1)), 0);
  EXPECT_EQ(f.text.style(1).colour2, kNoColour2);
  // Only -1 means no second colour; any other negative value, such as -5, is clamped to 0.
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 1).Set(ts::kColour2, -5)), 0);
  EXPECT_EQ(f.text.style(1).colour2, 0);
}

TEST(TextStyleCommand, FaceNamesSelectFontsAndUnknownNamesChangeNothing) {
  TextFixture f;
  TextStyleRequest r;
  r.Set(ts::kStyle, 4);
  r.face = "IPAPGothic";
  ASSERT_EQ(TextStyleCommand(f.text, r), 0);
  EXPECT_EQ(f.text.style(4).font_index, 1);
  r.face = "No Such Font";
  // An unknown face leaves font_index at 1 and writes no report line.
  ASSERT_EQ(TextStyleCommand(f.text, r), 0);
  EXPECT_EQ(f.text.style(4).font_index, 1);
  EXPECT_TRUE(f.lines.empty());
  // A Windows face name reaches its stand-in.
  r.face = sjis::FromUtf8("ＭＳ 明朝");
  ASSERT_EQ(TextStyleCommand(f.text, r), 0);
  // Index 2 is the third entry of the fixture's list.
  EXPECT_EQ(f.text.style(4).font_index, 2);
}

TEST(TextStyleCommand, SelectsTheStyleForItsArgumentsAndResetsTheCurrentStyle) {
  TextFixture f;
  // Style 6 is current beforehand; the command writes only style 7's blend and then sets the
  // current style back to 0.
  f.text.SelectTextStyle(6);
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 7).Set(ts::kBlend, 1)), 0);
  EXPECT_EQ(f.text.style(7).blend, 1);
  EXPECT_EQ(f.text.style(6).blend, 0);
  EXPECT_EQ(f.text.current_style(), 0);
  // The argument's own range check lets 8 through; there are 8 styles.
  EXPECT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kStyle, 8).Set(ts::kBlend, 1)), -1);
  // Style 8 is reported as out of range but is not fatal, so stop stays 0.
  EXPECT_EQ(f.ErrorCount(kErrorStyleOutOfRange), 1);
  EXPECT_EQ(f.stop.load(), 0);
}

TEST(TextInfoCommand, AnswersTheFirstQueryGiven) {
  KR_REQUIRE_PINNED_FONTS();
  TextFixture f;
  // Defaults are width 20 and gradient 1; colour is checked before width, so a request naming both
  // answers the colour.
  EXPECT_EQ(AskNumber(f, ti::kWidth), 20);
  EXPECT_EQ(AskNumber(f, ti::kGradient), 1);
  // Colour before width in the command's order.
  EXPECT_EQ(Ask(f, TextInfoRequest().Set(ti::kWidth, 1).Set(ti::kColour, 1)).number, 0xFFFFFF);
  EXPECT_EQ(AskNumber(f, ti::kReserved), 0);
  // Font count, face name and flag need the value 1.
  EXPECT_EQ(AskNumber(f, ti::kFontCount, 0), 0);
  EXPECT_FALSE(Ask(f, TextInfoRequest().Set(ti::kFaceName, 0)).is_text);
  EXPECT_EQ(Ask(f, TextInfoRequest()).number, 0);
  // Sizes of a character with the default settings and style 0's font.
  TextInfoRequest r;
  // With default width 20 in the fixed-pitch first font, the two-byte character advances the full
  // 20 and "A" advances half, 10; the ink height equals the cell height, 20.
  r.Set(ti::kAdvance, 1).character = sjis::FromUtf8("猫");
  EXPECT_EQ(Ask(f, r).number, 20);
  r.character = "A";
  EXPECT_EQ(Ask(f, r).number, 10);
  TextInfoRequest ink;
  ink.Set(ti::kInkHeight, 1).character = "A";
  EXPECT_EQ(Ask(f, ink).number, 20);
  // No style argument means style 0, so its width becomes 32 and height 24: "A" now advances 32 /
  // 2 = 16 and its ink height is 24.
  ASSERT_EQ(TextStyleCommand(f.text, TextStyleRequest().Set(ts::kWidth, 32).Set(ts::kHeight, 24)), 0);
  EXPECT_EQ(Ask(f, r).number, 16);
  EXPECT_EQ(Ask(f, ink).number, 24);
}

}  // namespace
}  // namespace kr::text
