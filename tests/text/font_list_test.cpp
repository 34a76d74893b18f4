// The default-font rule and face-name lookups over fake font lists.
#include "text/font_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sjis.h"

namespace kr::text {
namespace {

FontEntry Named(const char* utf8, std::vector<const char*> others = {}) {
  FontEntry e;
  e.face_name = sjis::FromUtf8(utf8);
  for (const char* o : others) e.other_names.push_back(sjis::FromUtf8(o));
  return e;
}

FontList ListOf(std::vector<FontEntry> entries) { return FontList(std::move(entries)); }

struct DefaultCase {
  const char* what;
  std::vector<const char*> installed;  // face names, in list order
  const char* expected;                // face name of the default, or null for entry 0 of an empty list
};

class DefaultFontRule : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultFontRule, PicksTheExpectedFace) {
  const DefaultCase& c = GetParam();
  std::vector<FontEntry> entries;
  for (const char* name : c.installed) entries.push_back(Named(name));
  FontList list = ListOf(entries);
  const int32_t chosen = list.DefaultFontIndex();
  if (c.expected == nullptr) {
    EXPECT_EQ(chosen, 0);
    return;
  }
  ASSERT_GE(chosen, 0);
  ASSERT_LT(chosen, list.size());
  EXPECT_EQ(sjis::ToUtf8(list[chosen].face_name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DefaultFontRule,
    ::testing::Values(
        // The Windows names themselves.
        DefaultCase{
            "gothic wins outright", {"Arial", "ＭＳ 明朝", "ＭＳ ゴシック", "標準明朝"}, "ＭＳ ゴシック"},
        DefaultCase{"no gothic: the last one installed of the others",
                    {"Arial", "ＭＳ Ｐゴシック", "ＭＳ 明朝"},
                    "ＭＳ 明朝"},
        DefaultCase{"list order does not matter, the rule's order does",
                    {"ＭＳ 明朝", "Arial", "ＭＳ Ｐゴシック"},
                    "ＭＳ 明朝"},
        DefaultCase{"only the proportional gothic", {"Arial", "ＭＳ Ｐゴシック"}, "ＭＳ Ｐゴシック"},
        DefaultCase{
            "standard mincho is the last word", {"標準明朝", "標準ゴシック", "ＭＳ 明朝"}, "標準明朝"},
        DefaultCase{"none of them: entry 0", {"DejaVu Sans", "Arial"}, "DejaVu Sans"},
        DefaultCase{"an empty list", {}, nullptr},
        // Installed Japanese fonts stand in for the Windows names.
        DefaultCase{
            "IPA gothic stands in for the gothic", {"DejaVu Sans", "IPAMincho", "IPAGothic"}, "IPAGothic"},
        DefaultCase{"no gothic: the proportional gothic and the mincho give the mincho",
                    {"DejaVu Sans", "IPAPGothic", "IPAMincho"},
                    "IPAMincho"},
        DefaultCase{
            "a real Windows font beats its stand-in", {"IPAGothic", "ＭＳ ゴシック"}, "ＭＳ ゴシック"}),
    [](const ::testing::TestParamInfo<DefaultCase>& param) { return "case" + std::to_string(param.index); });

TEST(FontList, FaceLookupTriesNamesThenOtherNamesThenAliases) {
  FontList list =
      ListOf({Named("DejaVu Sans"), Named("IPAゴシック", {"IPAGothic"}), Named("IPA明朝", {"IPAMincho"})});
  EXPECT_EQ(list.FindFace(sjis::FromUtf8("IPAゴシック")), 1);
  EXPECT_EQ(list.FindFace("IPAGothic"), 1);                  // the family's other name
  EXPECT_EQ(list.FindFace(sjis::FromUtf8("ＭＳ 明朝")), 2);  // through the alias table
  EXPECT_EQ(list.FindFace(sjis::FromUtf8("標準ゴシック")), 1);
  EXPECT_FALSE(list.FindFace("Comic Sans MS").has_value());
  EXPECT_FALSE(list.FindFace("").has_value());
  // Exact lookups see face names only.
  EXPECT_FALSE(list.FindExact("IPAGothic").has_value());
  EXPECT_EQ(list.FindExact("DejaVu Sans"), 0);
}

TEST(FontList, FirstEntryOfARepeatedNameWins) {
  FontList list = ListOf({Named("Same"), Named("Same")});
  EXPECT_EQ(list.FindFace("Same"), 0);
  EXPECT_EQ(list.At(2), nullptr);
  EXPECT_EQ(list.At(-1), nullptr);
}

// The fontconfig list is what the machine has: every entry names a file,
// names are unique, and with the IPA fonts installed (scripts/setup.sh) the
// default is the IPA gothic, marked Japanese and fixed-pitch.
TEST(FontconfigSource, ListsInstalledFamilies) {
  std::vector<FontEntry> fonts = MakeFontconfigSource()->ListFonts();
  FontList list(fonts);
  for (int32_t i = 0; i < list.size(); ++i) {
    EXPECT_FALSE(list[i].file.empty()) << list[i].face_name;
    EXPECT_EQ(list.FindExact(list[i].face_name), i) << "repeated name " << list[i].face_name;
  }
  std::optional<int32_t> gothic = list.FindFace("IPAGothic");
  if (!gothic) GTEST_SKIP() << "IPAGothic is not installed";
  EXPECT_EQ(list.DefaultFontIndex(), *gothic);
  EXPECT_EQ(list[*gothic].non_japanese, 0);
  EXPECT_EQ(list[*gothic].proportional, kFixedPitch);
  if (std::optional<int32_t> p = list.FindFace("IPAPGothic")) {
    EXPECT_EQ(list[*p].proportional, kProportional);
  }
}

}  // namespace
}  // namespace kr::text
