// The lexer of the script language: UTF-8 source text into tokens. Texts,
// message lines and identifiers are checked for characters that code page
// 932 cannot hold; text literals and message lines come out as Shift-JIS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/krcom/source.h"

namespace kr::krcom {

enum class TokenKind : uint8_t {
  kEnd,
  kNewline,     // end of a statement: a line break outside brackets, or ';'
  kIdentifier,  // text is the UTF-8 name
  kInteger,     // integer holds the value (without sign)
  kFloat,       // real holds the value
  kText,        // text is the literal's value in Shift-JIS
  kMessage,     // a "> text" line; text is the message in Shift-JIS
  kPunct,       // text is the operator or bracket
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  Pos pos;
  std::string text;
  uint64_t integer = 0;
  bool too_big = false;  // an integer literal beyond 2^63 (only -2^63 may use it)
  double real = 0;

  bool Is(const char* punct) const { return kind == TokenKind::kPunct && text == punct; }
  bool IsWord(const char* word) const { return kind == TokenKind::kIdentifier && text == word; }
};

// Source files larger than this are refused.
inline constexpr size_t kMaxSourceBytes = 64u << 20;

std::vector<Token> Lex(const std::string& text, int file_index, Diagnostics& diag);

// Converts UTF-8 to Shift-JIS; on a character without a code page 932 code,
// reports it at its position (pos is the position of text[0]) and returns
// false. Line breaks inside the text advance the position.
bool ToShiftJis(const std::string& utf8, Pos pos, Diagnostics& diag, std::string* out);

}  // namespace kr::krcom
