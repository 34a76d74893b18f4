#include "base/sjis.h"

#include <gtest/gtest.h>

namespace kr::sjis {
namespace {

TEST(Sjis, RoundTripsJapaneseAndExtensions) {
  // Hiragana, kanji, a NEC special character (circled one), an IBM extension
  // kanji and half-width katakana.
  const std::string utf8 = "あ漢①髙ｱ abc";
  std::string s = FromUtf8(utf8);
  EXPECT_EQ(s.substr(0, 2), "\x82\xa0");
  EXPECT_EQ(s.substr(4, 2), "\x87\x40");
  EXPECT_EQ(ToUtf8(s), utf8);
}

TEST(Sjis, UnmappedCharactersBecomeReplacements) {
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), "?");   // an emoji has no code
  EXPECT_EQ(ToUtf8("\x85\x40"), "\xEF\xBF\xBD");  // unassigned double-byte code
  // A lead byte at the very end is taken alone and does not read past the text.
  EXPECT_EQ(ToUtf8(std::string_view("a\x82", 2)), "a\xEF\xBF\xBD");
}

TEST(Sjis, CaseFoldingStepsOverDoubleByteCharacters) {
  // 0x83 0x41 is katakana "ア": its trail byte looks like 'A' and must stay.
  EXPECT_EQ(ToLowerAscii("KRBIN\\\x83\x41X.PNG"), "krbin\\\x83\x41x.png");
  EXPECT_TRUE(EqualsIgnoreCase("Krbin\\\x83\x41.kbn", "KRBIN\\\x83\x41.KBN"));
  EXPECT_FALSE(EqualsIgnoreCase("\x83\x41", "\x83\x61"));
}

}  // namespace
}  // namespace kr::sjis
