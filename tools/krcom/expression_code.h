// The compiled expression byte code: writing tokens, and reading them back
// as readable text for dumps. A token is u8 opcode, u16 operand length n,
// n operand bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr::krcom {

class ExpressionWriter {
 public:
  // Pushes an integer in the shortest of 'B', 'W', 'I', 'L'.
  void Integer(int64_t v);
  void Float(double v);
  // 'M': the text (Shift-JIS bytes) with backslash, line feed and tab
  // escaped, between a quote byte that occurs nowhere else in it. False when
  // every possible quote byte occurs in the text.
  bool Text(std::string_view sjis);
  // 'H', 'V' or 'v' with the prefix byte ('`', '#' or 0) and the number.
  void Variable(char opcode, uint8_t prefix, uint16_t number);
  // A token without operand: ')', 'R', 's', 'i' and the operators.
  void Op(char opcode);

  std::vector<uint8_t>& bytes() { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  void Token(char opcode, const void* operand, size_t n);
  std::vector<uint8_t> bytes_;
};

// The expression as infix text (UTF-8; texts decoded from Shift-JIS,
// variables as v<number>); describes damage instead of failing.
std::string DecodeExpression(std::span<const uint8_t> code);

// The text of an 'M' operand (quote, body, quote) with its escapes undone,
// as the engine reads it.
std::string TextLiteralValue(std::span<const uint8_t> operand);

}  // namespace kr::krcom
