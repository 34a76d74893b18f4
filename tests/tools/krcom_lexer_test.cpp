// Tokens, positions and the lexical errors of the script language.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "tools/krcom/lexer.h"

namespace kr::krcom {
namespace {

std::string Errors(const Diagnostics& d) {
  // Format gets a single file entry named f.krs, which is why every expected message below starts
  // with "f.krs:".
  std::vector<SourceFile> files = {{"f.krs", "f.krs", ""}};
  return d.Format(files);
}

TEST(KrcomLexer, TokensAndTheirPositions) {
  Diagnostics d;
  auto t = Lex("int 名前 = 0x1F\n  x += 2.5e1 // comment\n", 0, d);
  ASSERT_FALSE(d.has_errors()) << Errors(d);
  ASSERT_GE(t.size(), 10u);
  EXPECT_TRUE(t[0].IsWord("int"));
  EXPECT_EQ(t[1].kind, TokenKind::kIdentifier);
  EXPECT_EQ(t[1].text, "名前");
  // "int 名前 = " puts '=' at character 8; counting bytes of the UTF-8 source would give 12.
  EXPECT_EQ(t[2].pos.col, 8);  // columns count characters
  EXPECT_EQ(t[3].kind, TokenKind::kInteger);
  // 0x1F in hexadecimal is 31.
  EXPECT_EQ(t[3].integer, 31u);
  EXPECT_EQ(t[4].kind, TokenKind::kNewline);
  EXPECT_EQ(t[5].pos.line, 2);
  EXPECT_EQ(t[5].pos.col, 3);
  EXPECT_TRUE(t[6].Is("+="));
  EXPECT_EQ(t[7].kind, TokenKind::kFloat);
  // 2.5e1 is 2.5 × 10, lexed as a float token.
  EXPECT_DOUBLE_EQ(t[7].real, 25.0);
}

TEST(KrcomLexer, TextsBecomeShiftJisWithTheirEscapes) {
  Diagnostics d;
  // The source holds an escaped double-quoted text, a single-quoted text that contains a bare
  // double quote, and a \x escape.
  auto t = Lex("\"あ\\n\\t\\\\\\\"'\" 'b\"c' \"\\x41\"\n", 0, d);
  ASSERT_FALSE(d.has_errors()) << Errors(d);
  // あ is converted to its Shift-JIS bytes and each escape becomes the single byte it names.
  EXPECT_EQ(t[0].text, sjis::FromUtf8("あ") + "\n\t\\\"'");
  EXPECT_EQ(t[1].text, "b\"c");
  EXPECT_EQ(t[2].text, "A");
  // A lead byte written with \x is fine when a second byte follows it.
  t = Lex("\"\\x81\\x40\" \"\\x81\\x81\"\n", 0, d);
  ASSERT_FALSE(d.has_errors()) << Errors(d);
  EXPECT_EQ(t[0].text, "\x81\x40");
  EXPECT_EQ(t[1].text, "\x81\x81");
}

TEST(KrcomLexer, MessageLinesTakeTheRestOfTheLine) {
  Diagnostics d;
  // Tokens: message, newline, empty message, newline, message, newline, x, '>', 1, newline, so
  // index 7 is the operator.
  auto t = Lex("  > 吾輩は猫である。 \n>\n>  two  spaces\nx > 1\n", 0, d);
  ASSERT_FALSE(d.has_errors()) << Errors(d);
  EXPECT_EQ(t[0].kind, TokenKind::kMessage);
  // The indentation before '>', the one space after it and the trailing space are all dropped.
  EXPECT_EQ(t[0].text, sjis::FromUtf8("吾輩は猫である。"));
  EXPECT_EQ(t[2].kind, TokenKind::kMessage);
  EXPECT_EQ(t[2].text, "");
  // Only the first space after '>' is removed; the second and the double space inside are kept.
  EXPECT_EQ(t[4].text, " two  spaces");
  // '>' inside a statement is an operator.
  EXPECT_TRUE(t[7].Is(">"));
}

TEST(KrcomLexer, LineBreaksInsideBracketsContinueTheStatement) {
  Diagnostics d;
  // Two statements give two newline tokens; the breaks inside () and [] would have made four.
  auto t = Lex("f(a = 1,\n  b = 2)\nx = [1,\n2]\n", 0, d);
  int newlines = 0;
  for (const auto& k : t) newlines += k.kind == TokenKind::kNewline;
  EXPECT_EQ(newlines, 2);
}

TEST(KrcomLexer, ErrorsNameLineAndColumn) {
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {"x = \"abc\n", "f.krs:1:5: error: unterminated text"},
      {"x = 1\ny = \"a😀\"\n", "f.krs:2:7: error: character U+1F600 has no Shift-JIS (code page 932) code"},
      {"> ok\n> 😀\n", "f.krs:2:3: error: character U+1F600"},
      {"x = 1 \xFF\n", "f.krs:1:7: error: invalid UTF-8 byte in the source"},
      {"/* never closed\n", "f.krs:1:1: error: unterminated comment"},
      {"x = 99999999999999999999\n", "f.krs:1:5: error: the number does not fit in 64 bits"},
      {"x = \"\\q\"\n", "f.krs:1:6: error: unknown escape in a text"},
      {"x = 1 $ 2\n", "f.krs:1:7: error: unexpected character '$'"},
      {"x = 12ab\n", "f.krs:1:7: error: unexpected character after a number"},
      // A lone lead byte at the end would pair with the closing quote.
      {"x = \"ab\\x81\"\n", "f.krs:1:5: error: the text ends in the first byte of a two-byte character"},
      {"x = \"\\x81\\x81\\xE0\"\n", "f.krs:1:5: error: the text ends in the first byte"},
      {"x = 'あ\\x9F'\n", "f.krs:1:5: error: the text ends in the first byte"},
  };
  // Each expected column points at the offending character, or at a text's opening quote for the
  // lead-byte and unterminated cases; "12ab" reports column 7, where the a follows the digits.
  for (const Case& k : cases) {
    Diagnostics d;
    Lex(k.source, 0, d);
    // A substring match, so a case may give only the start of its message, as the emoji
    // message-line case does.
    EXPECT_NE(Errors(d).find(k.error), std::string::npos) << k.source << "\n" << Errors(d);
  }
}

TEST(KrcomLexer, TheSmallestIntegerIsWrittenWithItsSign) {
  Diagnostics d;
  // The literal 9223372036854775808 is 2^63 and follows a separate '-' token, so it becomes t[1].
  auto t = Lex("-9223372036854775808\n", 0, d);
  EXPECT_FALSE(d.has_errors());
  // 2^63 does not fit a signed 64-bit value, so it is flagged too_big instead of raising the
  // 64-bit error, leaving the minus in front to make the smallest value.
  EXPECT_TRUE(t[1].too_big);
  EXPECT_EQ(t[1].integer, 1ull << 63);
}

}  // namespace
}  // namespace kr::krcom
