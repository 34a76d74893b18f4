// The expression evaluator, run directly through the machine's entry points
// against a loaded variable table.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

class Expressions : public ::testing::Test {
 protected:
  void SetUp() override {
    game.definitions = {IntVar(1000, {1}, 5), IntVar(1001, {3}, 0), IntVar(1002, {2, 3}, 0), FloatVar(1003, {1}, 2.5),
                        TextVar(1004, {2}, "abc"), IntVar(1005, {4}, 9)};
    game.Script().Label("SYSTEM_START");
    game.Script().Stop();
    ASSERT_TRUE(h.Load(game));
    // Elements of the 2 x 3 array: 10 * row + column.
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) h.vm->vars().SetInteger(1002, r * 3 + c, 10 * r + c);
    h.vm->vars().SetInteger(1001, 2, 42);
  }

  bool Integer(const Bytes& e, int64_t* out, uint8_t selector = 1) {
    return h.vm->EvalInteger(Expression{e.data(), static_cast<uint32_t>(e.size()), selector}, out);
  }
  int64_t I(const Bytes& e, uint8_t selector = 1) {
    int64_t v = -999;
    EXPECT_TRUE(Integer(e, &v, selector));
    return v;
  }
  double F(const Bytes& e, uint8_t selector = 2) {
    double v = -999;
    EXPECT_TRUE(h.vm->EvalFloat(Expression{e.data(), static_cast<uint32_t>(e.size()), selector}, &v));
    return v;
  }
  std::string T(const Bytes& e, uint8_t selector = 3) {
    std::string_view v;
    EXPECT_TRUE(h.vm->EvalText(Expression{e.data(), static_cast<uint32_t>(e.size()), selector}, &v));
    return std::string(v);
  }
  // The error a failing expression reports (0 when it succeeds).
  int32_t ErrorOf(const Bytes& e, uint8_t selector = 1) {
    const size_t before = h.lines.size();
    int64_t v;
    const bool ok = Integer(e, &v, selector);
    h.stop = 0;
    if (ok) return 0;
    return h.lines.size() > before ? h.ErrorNumbers().back() : -1;
  }

  TestGame game;
  Harness h;
};

TEST_F(Expressions, IntegerArithmeticWithTheEnginesDivisionRules) {
  struct Case {
    Bytes e;
    int64_t expected;
  } cases[] = {
      {Int(7) + Int(0) + Op('/'), 0},
      {Int(7) + Int(0) + Op('%'), 0},
      {Int(-7) + Int(2) + Op('/'), -3},
      {Int(-7) + Int(2) + Op('%'), -1},
      {Int(INT64_MIN) + Int(-1) + Op('/'), INT64_MIN},
      {Int(INT64_MAX) + Int(1) + Op('+'), INT64_MIN},  // wraps in 64 bits
      {Int(6) + Int(7) + Op('*') + Int(2) + Op('-'), 40},
      {Int(5) + Op('R'), -5},
      {Int(0x0F) + Int(0x3C) + Op('A'), 0x0C},
      {Int(0x0F) + Int(0x30) + Op('O'), 0x3F},
      {Int(0x0F) + Int(0x3C) + Op('^'), 0x33},
      {Int(2) + Int(0) + Op('&'), 0},
      {Int(2) + Int(0) + Op('|'), 1},
      {Int(-1) + Int(1) + Op('<'), 1},
      {Int(3) + Int(3) + Op('S'), 1},
      {Int(3) + Int(4) + Op('Z'), 0},
      {Int(3) + Int(4) + Op('!'), 1},
      {Int(3) + Int(5) + Op(',') + Op('='), 0},
      {Flt(2.9), 2},
      {Flt(-2.9), -2},
      {Var(1000) + Int(2) + Op('*'), 10},
      {Var(1003), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(I(c.e), c.expected);
}

TEST_F(Expressions, FloatModeDividesByZeroToZeroAndKeepsTheLeftOperandOfIntegerOperators) {
  EXPECT_EQ(F(Flt(7.0) + Int(0) + Op('/')), 0.0);
  EXPECT_EQ(F(Flt(7.5) + Int(2) + Op('%')), 7.5);
  EXPECT_EQ(F(Flt(7.5) + Int(2) + Op('A')), 7.5);
  EXPECT_DOUBLE_EQ(F(Var(1003) + Int(2) + Op('*')), 5.0);
  EXPECT_EQ(F(Int(1) + Int(2) + Op('<')), 1.0);
  // Selector 2 through the integer entry truncates toward zero.
  EXPECT_EQ(I(Flt(-7.5) + Flt(2.0) + Op('/'), 2), -3);
  // Subscripts are integers even in float mode.
  EXPECT_EQ(F(Elem(1002, {Flt(1.9), Int(2)})), 12.0);
}

TEST_F(Expressions, TextLiteralsEscapesAndConcatenation) {
  EXPECT_EQ(T(Str("a\\nb\\tc\\\\d\\qe")), "a\nb\tc\\dqe");
  // A backslash before the quote does not escape it: the literal ends there.
  EXPECT_EQ(T(Str("ab\\") ), "ab");
  // A Shift-JIS lead byte takes the next byte with it, even a quote or a backslash.
  const std::string so = "\x83\x5C";  // a character whose trail byte is a backslash
  EXPECT_EQ(T(Str(so + "x")), so + "x");
  EXPECT_EQ(T(Str("ab") + Str("cd") + Op('+')), "abcd");
  EXPECT_EQ(T(Var(1004, 0) + Str("!") + Op('+')), "abc!");
  EXPECT_EQ(T(Int(-42) + Op('s')), "-42");
  EXPECT_EQ(T(Flt(1.5) + Op('s'), 4), "1.500000");
  // A final value that is a number gives the empty text.
  EXPECT_EQ(T(Int(5)), "");
}

TEST_F(Expressions, ConcatenationThatWouldReach4096BytesKeepsTheLeftText) {
  const std::string big(4000, 'x');
  EXPECT_EQ(T(Str(big) + Str(std::string(95, 'y')) + Op('+')).size(), 4095u);
  EXPECT_EQ(T(Str(big) + Str(std::string(96, 'y')) + Op('+')), big);
  EXPECT_FALSE(h.stopped());
}

TEST_F(Expressions, TextComparisons) {
  EXPECT_EQ(I(Str("abc") + Str("abc") + Op('=')), 1);
  EXPECT_EQ(I(Str("abc") + Str("abd") + Op('!')), 1);
  EXPECT_EQ(I(Str("a") + Str("b") + Op('<')), 0);
  EXPECT_EQ(I(Str("b") + Str("a") + Op('>')), 0);
  EXPECT_EQ(ErrorOf(Str("1") + Int(1) + Op('=')), kErrorTextWhereNumber);
  EXPECT_EQ(ErrorOf(Str("1") + Int(1) + Op('+')), kErrorTextWhereNumber);
}

TEST_F(Expressions, TextToNumber) {
  EXPECT_EQ(I(Str("0x1F") + Op('i')), 31);
  EXPECT_EQ(I(Str("0x1Fzz") + Op('i')), 31);
  EXPECT_EQ(I(Str("-3.5") + Op('i')), -3);
  EXPECT_DOUBLE_EQ(F(Str("-3.5") + Op('i')), -3.5);
  EXPECT_EQ(I(Str("") + Op('i')), 0);
  EXPECT_EQ(I(Str("123") + Op('i') + Int(1) + Op('+')), 124);
  EXPECT_EQ(ErrorOf(Str("12a") + Op('i')), kErrorNotANumber);
  EXPECT_EQ(ErrorOf(Str(sjis::FromUtf8("１")) + Op('i')), kErrorNotANumber);
  // A bad hexadecimal run fails without a message.
  EXPECT_EQ(ErrorOf(Str("0x") + Op('i')), -1);
  EXPECT_EQ(ErrorOf(Str("0x11112222333344445") + Op('i')), -1);
}

TEST_F(Expressions, SubscriptsAreRowMajorAndBoundsChecked) {
  EXPECT_EQ(I(Elem(1002, {Int(1), Int(2)})), 12);
  EXPECT_EQ(I(Elem(1002, {Int(0), Int(1)})), 1);
  EXPECT_EQ(I(Elem(1001, {Int(1) + Int(1) + Op('+')})), 42);
  EXPECT_EQ(ErrorOf(Elem(1001, {Int(3)})), kErrorSubscriptRange);
  EXPECT_EQ(ErrorOf(Elem(1001, {Int(-1)})), kErrorSubscriptRange);
  EXPECT_EQ(ErrorOf(Elem(1002, {Int(2), Int(0)})), kErrorSubscriptRange);
  EXPECT_EQ(ErrorOf(Elem(1001, {Str("1")})), kErrorTextWhereNumber);
  // Only the low 32 bits are checked: 0x100000001 passes as 1 and reads
  // nothing (the element index lies outside the array).
  EXPECT_EQ(I(Elem(1001, {Int(0x100000002LL)})), 0);
  // The evaluator records the element for the handlers.
  I(Elem(1002, {Int(1), Int(0)}));
  EXPECT_EQ(h.vm->evaluator().last_ref().number, 1002u);
  EXPECT_EQ(h.vm->evaluator().last_ref().element, 3);
}

TEST_F(Expressions, ReferencesAndDereferenceVariables) {
  const int64_t ref = (int64_t{1001} << 32) + 2;
  EXPECT_EQ(I(Elem(1001, {Int(2)}, '`')), ref);
  EXPECT_EQ(I(Var(1000, '#')), int64_t{1000} << 32);
  // System variables give no reference.
  EXPECT_EQ(I(Var(49, '`')), 0);
  // 50 reads the integer element a reference designates.
  EXPECT_EQ(I(Elem(50, {Int(ref)})), 42);
  // With more subscripts they index into the referenced array.
  const int64_t array = int64_t{1002} << 32;
  EXPECT_EQ(I(Elem(50, {Int(array), Int(1), Int(1)})), 11);
  EXPECT_EQ(ErrorOf(Elem(50, {Int(array), Int(1)})), kErrorSubscriptCount);
  EXPECT_EQ(ErrorOf(Elem(50, {Int(array), Int(2), Int(0)})), kErrorSubscriptRange);
  EXPECT_EQ(T(Elem(52, {Int((int64_t{1004} << 32) + 1)})), "abc");
  EXPECT_EQ(I(Elem(70, {Int(int64_t{1003} << 32)})), kTypeFloat);
}

TEST_F(Expressions, SystemVariablesWithoutDefinitionsUseTheirDocumentedTypes) {
  EXPECT_EQ(I(Var(49)), 999);
  EXPECT_EQ(I(Var(108)), 555);
  EXPECT_DOUBLE_EQ(F(Var(10)), 3.141592653589793);
  EXPECT_EQ(T(Elem(127, {Int('A')})), "A");
  EXPECT_EQ(T(Var(128)), "W0");
  EXPECT_EQ(I(Var(124)), 7);
}

TEST_F(Expressions, UndefinedVariablesAndMalformedExpressions) {
  EXPECT_EQ(ErrorOf(Var(2000)), kErrorUndefinedVariable);  // beyond the table of 0..1999
  EXPECT_EQ(I(Var(1500)), 0);                              // inside the table, never defined
  EXPECT_EQ(ErrorOf(Tok('?')), kErrorUnknownOpcode);
  EXPECT_EQ(ErrorOf(Op('+')), kErrorUnknownOpcode);          // nothing to add
  EXPECT_EQ(ErrorOf(Bytes{'B', 5, 0, 1}), kErrorUnknownOpcode);  // operand runs past the end
  EXPECT_EQ(ErrorOf(Tok(')')), kErrorUnknownOpcode);
  Bytes deep;
  for (int i = 0; i < 1100; ++i) deep = deep + Int(1);
  EXPECT_EQ(ErrorOf(deep), kErrorUnknownOpcode);  // more than the 1024 stack cells
}

TEST_F(Expressions, DeclarationModeStopsAtTheOutermostBracket) {
  Evaluator& ev = h.vm->evaluator();
  ev.set_declaration_mode(true);
  const Bytes e = Elem(1500, {Int(4), Int(5)}) + Tok('?');  // the bad token is never reached
  int64_t v;
  EXPECT_TRUE(Integer(e, &v));
  ev.set_declaration_mode(false);
  EXPECT_EQ(ev.last_ref().number, 1500u);
  ASSERT_EQ(ev.subscript_count(), 2);
  EXPECT_EQ(ev.subscripts()[0], 4);
  EXPECT_EQ(ev.subscripts()[1], 5);
}

}  // namespace
}  // namespace kr::vm::test
