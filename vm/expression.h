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

// An expression decoded once, when its script file is loaded, into a short
// program for the integer entry points: numbers, plain variable tokens and
// the number operators, with the stack effects checked and a constant or a
// variable operand folded into the operator that takes it (see
// vm/expression_program.cpp). Expressions with texts, subscripts or
// anything else have no program and always run through the token loop.
struct ProgramOp {
  uint8_t code = 0;
  uint32_t number = 0;   // variable number
  int64_t value = 0;     // constant
  uint32_t number2 = 0;  // second variable of an operation on two
  uint32_t offset = 0;   // the byte offset of variable `number`'s record in the variable table
};

class Evaluator;

struct ExpressionProgram {
  const ProgramOp* ops = nullptr;  // count operations and an end mark
  uint32_t count = 0;
  uint8_t names_variable = 0;  // the expression has a variable token
  uint8_t calls_out = 0;       // it reads system variables
  VarRef last_ref;             // what the last variable token leaves as the variable reference
  uint8_t last_ref_subscripted = 0;  // last_ref is a system variable element (its subscript in `element`)
  uint8_t last_sub_count = 0;  // what the last subscript bracket leaves: 0 or 1 subscript,
  int64_t last_sub = 0;        // and its value
  // The runner for this program (Evaluator::RunProgramFor).
  bool (*run)(Evaluator& e, const ExpressionProgram& p, int64_t* out) = nullptr;
};

// Decodes the expression's tokens into a program. False when the
// expression is outside what a program can express (or is malformed), in
// which case `ops` is left as it was.
bool DecodeExpressionProgram(const uint8_t* data, uint32_t length, std::vector<ProgramOp>* ops,
                             ExpressionProgram* program);

// A compiled expression and the evaluator selector it is to be run with.
struct Expression {
  const uint8_t* data = nullptr;  // null: the record pointed outside the expression data
  uint32_t length = 0;
  uint8_t selector = 1;
  // The decoded form of the same bytes, when there is one.
  const ExpressionProgram* program = nullptr;
};

// Selectors whose integer entry point runs in float mode: 2, 4, 7, 9, 11..14.
inline bool FloatSelector(uint8_t s) { return s < 16 && ((0x7A94u >> s) & 1) != 0; }
// The selector of float entry 7 (5 + 2): float mode whatever the record says.
inline constexpr uint8_t kFloatEntrySelector = 2;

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
  // others in float mode truncated toward zero. An expression with a
  // program runs it; the token loop takes over whenever the program meets
  // something it does not handle (a text variable, an undefined one ...).
  bool Integer(const Expression& e, int64_t* out) {
    if (e.program != nullptr && !special_mode_ && !FloatSelector(e.selector) && e.program->run(*this, *e.program, out))
      return true;
    return IntegerByTokens(e, out);
  }
  // Float entry point 5 + selector: selectors 1 and 3 run in integer mode
  // (the result converted), the others in float mode.
  bool Float(const Expression& e, double* out);
  // Text entry points: selector 4 text with float arithmetic, the others
  // text with integer arithmetic. Writes the text of cell 0 and a NUL into
  // `out` (at least kTextSlotSize bytes) and its length into *length; a
  // final value that is not a text gives length 0.
  bool Text(const Expression& e, char* out, uint32_t* length);

  // The last variable token processed by the last evaluation.
  const VarRef& last_ref() const {
    if (pending_) Settle();
    return ref_;
  }
  // Declaration mode: variable tokens at level 0 are recorded but not read,
  // and closing the outermost bracket ends the evaluation; the subscripts
  // are then the dimension sizes.
  void set_declaration_mode(bool on) {
    declaration_ = on;
    special_mode_ = declaration_ || load_time_;
  }
  const int64_t* subscripts() const {
    if (pending_) Settle();
    return subs_;
  }
  int subscript_count() const {
    if (pending_) Settle();
    return sub_count_;
  }
  // Load-time mode: variable tokens fail, and no failure is reported.
  void set_load_time_mode(bool on) {
    load_time_ = on;
    special_mode_ = declaration_ || load_time_;
  }
  // Whether the last evaluation ended with a text in cell 0.
  bool result_is_text() const {
    if (pending_) Settle();
    return cells_[0].slot != 0;
  }

  // Runs a decoded program in integer mode, leaving what an evaluation
  // leaves; false (with nothing reported and nothing changed) when the token
  // loop has to evaluate the expression instead. Not in declaration or
  // load-time mode.
  bool RunProgram(const ExpressionProgram& p, int64_t* out) { return p.run(*this, p, out); }
  // The runners a program points at: kCallsOut for programs that read
  // system variables.
  template <bool kCallsOut>
  static bool RunProgramFor(Evaluator& e, const ExpressionProgram& p, int64_t* out);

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

  bool IntegerByTokens(const Expression& e, int64_t* out);
  // A program leaves what an evaluation leaves behind (cell 0 a number, no
  // subscripts, its last variable token as the reference) only when it is
  // asked for: the program that ran last is noted, and this settles it.
  void Settle() const;
  bool ReadSystemAt(uint32_t number, int64_t index, int64_t* out);
  bool ReadSystem(uint32_t number, int64_t* out);
  bool ReadSystemElement(uint32_t number, int64_t subscript, int64_t* out);
  // The element a single subscript selects in system variable `number`, as
  // the closing bracket computes it; false when it is out of range.
  bool SystemElementIndex(uint32_t number, int64_t subscript, int64_t* index) const;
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
  template <class IntegerCompare, class FloatCompare>
  static void Comparison(Cell* cells, int& top, bool integer, IntegerCompare int_compare, FloatCompare float_compare);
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
  mutable Cell cells_[kValueStackSize];
  int top_ = 0;
  // Text slots 1..; buffers kept for the whole run.
  std::vector<std::unique_ptr<char[]>> slot_buffers_;
  std::vector<uint16_t> slot_lengths_;
  uint16_t next_slot_ = 1;
  int level_ = 0;
  Level levels_[kMaxSubscriptLevels];
  mutable int64_t subs_[kMaxSubscripts] = {};
  mutable int sub_count_ = 0;
  mutable VarRef ref_;
  mutable const ExpressionProgram* pending_ = nullptr;  // the program that ran last, not settled yet
  bool declaration_ = false;
  bool finished_ = false;  // declaration mode: the outermost bracket closed
  bool load_time_ = false;
  bool special_mode_ = false;  // declaration or load-time mode
  // The variable table as this evaluation sees it (records 0..size-1).
  const Variable* vars_data_ = nullptr;
  uint32_t vars_size_ = 0;
  std::string scratch_;
};

}  // namespace kr::vm
