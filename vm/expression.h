// The expression evaluator: runs a compiled postfix expression on a value
// stack in one of four modes (integer, float, text with integer arithmetic,
// text with float arithmetic), resolving variable references, subscripts and
// reference values on the way.
//
// A token is: u8 opcode, u16 operand length n, n operand bytes. Opcodes:
//   'B' i8, 'W' i16, 'I' i32, 'L' i64, 'F' double   push a number
//   'M' quote, characters, quote                   push a text literal
//   'H' prefix u16                                 push a variable (element 0) or a reference
//   'V' prefix u16 ... ')'                         array element with subscripts
//   'v' prefix u16                                 the whole variable (assignment targets)
//   'R' negate, 's' to text, 'i' text to number, '+' '-' '*' '/' '%',
//   '=' '!' '<' '>' 'S' (<=) 'Z' (>=), '&' '|' logical, 'A' 'O' '^' bitwise,
//   ',' no effect.
// The prefix byte '`' makes a reference of kind 1, '#' of kind 2.
//
// One evaluator serves the whole engine; evaluation is not re-entrant. Its
// text slots (4096 bytes each) are allocated on first use and reused, so the
// steady state allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vm/variables.h"

namespace kr::vm {

class Machine;

inline constexpr int kValueStackSize = 1024;
inline constexpr int kTextSlotSize = 4096;  // a text holds at most 4095 bytes
inline constexpr int kMaxSubscriptLevels = 128;
inline constexpr int kMaxSubscripts = 8;

inline constexpr int32_t kErrorUnknownOpcode = 900030;
inline constexpr int32_t kErrorTextWhereNumber = 160010;
inline constexpr int32_t kErrorSubscriptRange = 107010;
inline constexpr int32_t kErrorSubscriptCount = 107020;
inline constexpr int32_t kErrorUndefinedVariable = 108010;
inline constexpr int32_t kErrorNotANumber = 108210;

// A compiled expression and the evaluator selector it is to be run with.
struct Expression {
  const uint8_t* data = nullptr;  // null: the record pointed outside the expression data
  uint32_t length = 0;
  uint8_t selector = 1;
};

// Converts like a C cast toward zero; NaN and out-of-range values give the
// x86 "integer indefinite" value instead of undefined behaviour.
inline int64_t TruncateToInteger(double v) {
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<int64_t>(v);
  return INT64_MIN;
}

// The evaluator's text-to-number rules: "0x" and a run of 1..16 hex digits
// (characters after the run ignored); otherwise only digits, '.' and '-',
// read as a float when a '.' is present; the empty text is 0.
struct ParsedNumber {
  enum Outcome : uint8_t { kOk, kNotANumber, kBadHex } outcome = kOk;
  bool is_float = false;
  int64_t i = 0;
  double f = 0;
};
ParsedNumber ParseTextNumber(std::string_view text);

class Evaluator {
 public:
  enum Mode : uint8_t { kInteger = 1, kFloat = 2, kTextInteger = 3, kTextFloat = 4 };

  explicit Evaluator(Machine& machine);
  ~Evaluator();

  // Integer entry points: selectors 1, 3, 6, 8 run in integer mode, the
  // others in float mode truncated toward zero.
  bool Integer(const Expression& e, int64_t* out);
  // Float entry point 5 + selector: selectors 1 and 3 run in integer mode
  // (the result converted), the others in float mode.
  bool Float(const Expression& e, double* out);
  // Text entry points: selector 4 text with float arithmetic, the others
  // text with integer arithmetic. Writes the text of cell 0 and a NUL into
  // `out` (at least kTextSlotSize bytes) and its length into *length; a
  // final value that is not a text gives length 0.
  bool Text(const Expression& e, char* out, uint32_t* length);

  // The last variable token processed by the last evaluation.
  const VarRef& last_ref() const { return ref_; }
  // Declaration mode: variable tokens at level 0 are recorded but not read,
  // and closing the outermost bracket ends the evaluation; the subscripts
  // are then the dimension sizes.
  void set_declaration_mode(bool on) { declaration_ = on; }
  const int64_t* subscripts() const { return subs_; }
  int subscript_count() const { return sub_count_; }
  // Load-time mode: variable tokens fail, and no failure is reported.
  void set_load_time_mode(bool on) { load_time_ = on; }
  // Whether the last evaluation ended with a text in cell 0.
  bool result_is_text() const { return cells_[0].slot != 0; }

 private:
  struct Cell {
    int64_t i;
    double f;
    uint16_t slot;  // text slot, 0 = a number
  };
  struct Level {
    uint16_t position;
    uint32_t number;
    uint8_t kind;
  };

  bool Evaluate(Mode mode, const Expression& e);
  template <bool kIntegerMode>
  bool Run(const uint8_t* p, const uint8_t* end);
  bool Fail(int32_t number);
  bool FailWith(int32_t number, int64_t argument);
  bool Malformed() { return Fail(kErrorUnknownOpcode); }
  bool PushNumber(bool integer, int64_t value);
  bool PushFloat(bool integer, double value);
  bool PushText(const char* text, size_t length);
  bool PushVariable(uint32_t number, int64_t index, uint8_t kind, bool integer);
  bool TextLiteral(const uint8_t* operand, uint32_t n);
  bool Other(uint8_t op, const uint8_t* a, uint32_t n, bool integer);
  template <class IntegerOp, class FloatOp>
  static void Arithmetic(Cell* cells, int& top, bool integer, IntegerOp int_op, FloatOp float_op);
  template <class IntegerOp>
  static void IntegerOnly(Cell* cells, int& top, bool integer, IntegerOp int_op);
  template <class Compare>
  static void Comparison(Cell* cells, int& top, bool integer, Compare compare);
  // A truth value into a cell: 1 or 0, or 1.0 or 0.0 under float arithmetic.
  static void Store(Cell& c, bool integer, bool truth) {
    c.slot = 0;
    if (integer) {
      c.i = truth;
    } else {
      c.f = truth ? 1.0 : 0.0;
    }
  }
  void Concatenate(uint16_t left, uint16_t right);
  bool TextsEqual(uint16_t left, uint16_t right);
  bool ToText(bool integer);
  bool ToNumber(bool integer);
  bool CloseBracket();
  char* SlotBuffer(uint16_t slot) { return slot_buffers_[slot].get(); }
  uint8_t VariableType(uint32_t number) const;

  Machine& m_;
  Mode mode_ = kInteger;
  Cell cells_[kValueStackSize];
  int top_ = 0;
  // Text slots 1..; buffers kept for the whole run.
  std::vector<std::unique_ptr<char[]>> slot_buffers_;
  std::vector<uint16_t> slot_lengths_;
  uint16_t next_slot_ = 1;
  int level_ = 0;
  Level levels_[kMaxSubscriptLevels];
  int64_t subs_[kMaxSubscripts] = {};
  int sub_count_ = 0;
  VarRef ref_;
  bool declaration_ = false;
  bool finished_ = false;  // declaration mode: the outermost bracket closed
  bool load_time_ = false;
  bool special_mode_ = false;  // declaration or load-time mode, for the token loop
  // The variable table as this evaluation sees it (records 0..size-1).
  const Variable* vars_data_ = nullptr;
  uint32_t vars_size_ = 0;
  std::string scratch_;
};

}  // namespace kr::vm
