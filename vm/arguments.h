// The argument table: what the argument parser leaves for a handler about
// the current instruction's arguments. Handlers ask whether an argument id
// was given and read its value, text, raw expression or variable reference.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vm/expression.h"
#include "vm/variables.h"

namespace kr::vm {

// Argument ids are one byte; the command-enable command uses ids up to 123.
inline constexpr int kArgumentIds = 256;

struct ArgumentSlot {
  // Copied from the argument record.
  uint8_t id = 0;
  uint8_t selector = 0;
  uint8_t op = 0;  // assignment operator
  uint32_t length = 0;
  uint32_t offset = 0;
  // Kind 0: the number. Kind 2 leaves the value of the previous instruction
  // at this position.
  int64_t value = 0;
  // Kind 1: the text (a 4096-byte buffer per position, allocated on first use).
  std::unique_ptr<char[]> text;
  uint32_t text_length = 0;
  // Kind 2: the compiled expression, evaluated by the handler.
  Expression raw;
  // Kinds 0 and 1: the variable the evaluation named last.
  VarRef ref;
};

class ArgumentTable {
 public:
  bool Given(int id) const { return position_[static_cast<uint8_t>(id)] != 0; }
  // 1-based position of the argument with that id, 0 when not given.
  int Position(int id) const { return position_[static_cast<uint8_t>(id)]; }
  int count() const { return count_; }

  // The slot of a given id (check Given first).
  const ArgumentSlot& ById(int id) const { return slots_[Position(id)]; }

  int64_t Number(int id, int64_t otherwise = 0) const { return Given(id) ? ById(id).value : otherwise; }
  std::string_view Text(int id) const {
    if (!Given(id)) return {};
    const ArgumentSlot& s = ById(id);
    return s.text ? std::string_view(s.text.get(), s.text_length) : std::string_view();
  }
  const VarRef& Ref(int id) const { return ById(id).ref; }
  const Expression& Raw(int id) const { return ById(id).raw; }

 private:
  friend class Machine;
  std::array<uint8_t, kArgumentIds> position_{};
  std::array<ArgumentSlot, kArgumentIds> slots_;  // [1..255]
  int count_ = 0;
};

}  // namespace kr::vm
