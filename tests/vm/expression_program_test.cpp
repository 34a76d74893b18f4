// Decoded expression programs against the token loop: for every expression
// a program is made for, running the program must give exactly what the
// token loop gives (value, success, reports, the variable reference and the
// text flag), also where the program has to hand the expression back.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

// What one evaluation leaves.
struct Outcome {
  bool ok = false;
  int64_t value = 0;
  VarRef ref;
  bool text = false;
  std::vector<int64_t> subscripts;  // what the last subscript bracket left
  std::vector<int32_t> errors;
  bool operator==(const Outcome& o) const {
    return ok == o.ok && value == o.value && ref.number == o.ref.number && ref.element == o.ref.element &&
           ref.kind == o.ref.kind && ref.whole == o.ref.whole && text == o.text &&
           subscripts == o.subscripts && errors == o.errors;
  }
};

std::string Show(const Outcome& o) {
  std::string s = (o.ok ? "ok " : "failed ") + std::to_string(o.value) + " ref " + std::to_string(o.ref.number) +
                  "/" + std::to_string(o.ref.element) + "/" + std::to_string(o.ref.kind) + (o.text ? " text" : "");
  for (int64_t k : o.subscripts) s += " [" + std::to_string(k) + "]";
  for (int32_t e : o.errors) s += " error " + std::to_string(e);
  return s;
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    game.definitions = {IntVar(1000, {1}, 5),    IntVar(1001, {1}, -1), IntVar(1002, {1}, 0),
                        IntVar(1003, {1}, 0),    FloatVar(1004, {1}, -2.75), TextVar(1005, {1}, "12"),
                        IntVar(1006, {3}, 4)};
    game.Script().Label("SYSTEM_START");
    game.Script().Stop();
    ASSERT_TRUE(h.Load(game));
    h.vm->vars().SetInteger(1003, 0, INT64_MIN);
  }

  // Evaluates with the selector's integer entry, from the same starting
  // reference each time.
  Outcome Run(const Bytes& e, uint8_t selector, const ExpressionProgram* program) {
    int64_t ignored;
    const Bytes start = Var(1006, '`');
    EXPECT_TRUE(h.vm->EvalInteger(Expression{start.data(), static_cast<uint32_t>(start.size()), 1}, &ignored));
    const size_t before = h.lines.size();
    Outcome o;
    Expression x{e.data(), static_cast<uint32_t>(e.size()), selector, program};
    o.ok = h.vm->EvalInteger(x, &o.value);
    if (!o.ok) o.value = 0;
    o.ref = h.vm->evaluator().last_ref();
    o.text = h.vm->evaluator().result_is_text();
    const int count = h.vm->evaluator().subscript_count();
    o.subscripts.assign(h.vm->evaluator().subscripts(), h.vm->evaluator().subscripts() + count);
    const std::vector<int32_t> all = h.ErrorNumbers();
    o.errors.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    h.stop = 0;
    return o;
  }

  // Compares the program of `e` (when one is made) with the token loop.
  // Returns whether a program was made.
  bool Check(const Bytes& e, uint8_t selector = 1) {
    std::vector<ProgramOp> ops;
    ExpressionProgram program;
    if (!DecodeExpressionProgram(e.data(), static_cast<uint32_t>(e.size()), &ops, &program)) return false;
    program.ops = ops.data();
    const Outcome tokens = Run(e, selector, nullptr);
    const Outcome decoded = Run(e, selector, &program);
    EXPECT_EQ(Show(decoded), Show(tokens)) << "expression of " << e.size() << " bytes, selector " << int{selector};
    return true;
  }

  TestGame game;
  Harness h;
};

const char kBinary[] = "+-*/%AO^<>SZ=!&|";

// Leaves: numbers with the division edge cases, integer variables (5, -1,
// 0, INT64_MIN), a float variable, system variables of each type, a
// reference, a text variable and a variable beyond the table; elements of
// system arrays of each type at a constant subscript, inside and beyond
// their 17 elements (a negative one too, which is out of range as well).
std::vector<Bytes> Leaves() {
  return {Int(7),   Int(0),   Int(-1),  Flt(-3.75), Var(1000), Var(1001), Var(1002), Var(1003),
          Var(1004), Var(49), Var(10),  Var(1000, '`'), Var(1006, '#'), Var(50, '`'), Var(1005), Var(12),
          Var(2500), Elem(53, {Int(2)}), Elem(54, {Int(16)}), Elem(55, {Int(1)}), Elem(0, {Int(300)}),
          Elem(0, {Int(17)}), Elem(60, {Int(-1)}), Elem(48, {Int(0)})};
}

TEST_F(Programs, EveryOperatorOnEveryPairOfLeaves) {
  int made = 0;
  const std::vector<Bytes> leaves = Leaves();
  for (const Bytes& l : leaves) {
    made += Check(l);
    made += Check(l + Op('R'));
    for (const Bytes& r : leaves)
      for (const char* op = kBinary; *op; ++op) made += Check(l + r + Op(*op));
  }
  // Every one of them is made a program; those with a text or a number
  // beyond the table hand the expression back when they run.
  EXPECT_EQ(made, static_cast<int>(leaves.size() * (2 + leaves.size() * 16)));
}

TEST_F(Programs, RandomTreesAgreeWithTheTokenLoop) {
  std::mt19937 rng(12345);
  const std::vector<Bytes> leaves = Leaves();
  // A random expression tree of the given depth in postfix form.
  std::function<Bytes(int)> tree = [&](int depth) -> Bytes {
    const uint32_t pick = rng() % 8;
    if (depth == 0 || pick < 2) {
      Bytes leaf = leaves[rng() % (leaves.size() - 3)];  // mostly without the texts and the bad number
      return pick == 1 ? leaf + Op('R') : leaf;
    }
    Bytes out = tree(depth - 1) + tree(depth - 1) + Op(kBinary[rng() % 16]);
    if (pick == 7) out = out + Op(',');
    return out;
  };
  int made = 0;
  for (int i = 0; i < 3000; ++i) {
    const Bytes e = tree(1 + i % 6);
    made += Check(e, i % 3 == 0 ? 3 : 1);
  }
  EXPECT_EQ(made, 3000);
}

TEST_F(Programs, WhatAProgramCannotExpressKeepsTheTokenLoop) {
  const Bytes cases[] = {
      Bytes{},                                       // empty: no value at all
      Int(1) + Int(2),                               // two values left over
      Int(1) + Op('+'),                              // an operator without two values
      Op('R'),                                       // a negation without a value
      Str("a") + Op('i'),                            // texts and conversions
      Elem(1006, {Int(1)}),                          // subscripts of script arrays,
      Elem(53, {Var(1000)}),                         // subscripts that are not one number,
      Elem(53, {Int(1), Int(2)}),
      Elem(50, {Var(1006, '`')}),                    // the dereferencing numbers
      Elem(53, {Int(1)}, '`'),                       // and references to elements
      Whole(1000),                                   // the whole-variable form
      Tok('B'),                                      // an operand too short
      Bytes{'B', 5, 0, 1},                           // an operand beyond the expression
      Tok('?'),                                      // an unknown opcode
  };
  for (const Bytes& e : cases) {
    std::vector<ProgramOp> ops;
    ExpressionProgram program;
    EXPECT_FALSE(DecodeExpressionProgram(e.data(), static_cast<uint32_t>(e.size()), &ops, &program));
    EXPECT_TRUE(ops.empty());
  }
  // Deeper than the program stack: 70 negated values, each waiting for the
  // sum of the ones after it. (Plain values would not need the stack: the
  // operator takes a variable as its operand.)
  Bytes deep;
  for (int i = 0; i < 70; ++i) deep = deep + Var(1000) + Op('R');
  for (int i = 0; i < 69; ++i) deep = deep + Op('+');
  std::vector<ProgramOp> ops;
  ExpressionProgram program;
  EXPECT_FALSE(DecodeExpressionProgram(deep.data(), static_cast<uint32_t>(deep.size()), &ops, &program));
  int64_t v = 0;
  EXPECT_TRUE(h.vm->EvalInteger(Expression{deep.data(), static_cast<uint32_t>(deep.size()), 1}, &v));
  EXPECT_EQ(v, -350);
}

TEST_F(Programs, FloatSelectorsKeepFloatArithmetic) {
  // -2.75 * 2: integer arithmetic truncates the variable first (-4), float
  // arithmetic truncates only the result (-5) or keeps it (-5.5).
  const Bytes e = Var(1004) + Int(2) + Op('*');
  std::vector<ProgramOp> ops;
  ExpressionProgram program;
  ASSERT_TRUE(DecodeExpressionProgram(e.data(), static_cast<uint32_t>(e.size()), &ops, &program));
  program.ops = ops.data();
  int64_t v = 0;
  ASSERT_TRUE(h.vm->EvalInteger(Expression{e.data(), static_cast<uint32_t>(e.size()), 1, &program}, &v));
  EXPECT_EQ(v, -4);
  ASSERT_TRUE(h.vm->EvalInteger(Expression{e.data(), static_cast<uint32_t>(e.size()), 2, &program}, &v));
  EXPECT_EQ(v, -5);
  double f = 0;
  ASSERT_TRUE(h.vm->EvalFloat(Expression{e.data(), static_cast<uint32_t>(e.size()), 7, &program}, &f));
  EXPECT_EQ(f, -5.5);
  ASSERT_TRUE(h.vm->EvalFloat(Expression{e.data(), static_cast<uint32_t>(e.size()), 1, &program}, &f));
  EXPECT_EQ(f, -4.0);
}

// The assignment command made for an integer target and a program keeps
// behaving like the general one when the variables change type under it.
TEST(AssignmentPrograms, VariablesRedefinedBetweenFramesFallBackToTheGeneralCommand) {
  TestGame g;
  g.definitions = {IntVar(1000), IntVar(1001, {1}, 5), IntVar(1002)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Var(1001) + Int(3) + Op('*'));
  s.Assign(Var(1002), Var(1001) + Int(1) + Op('+'), 1);  // += with a program
  s.WaitFrames(1);
  s.Jump("SYSTEM_START");
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_EQ(h.Int(1000), 15);
  EXPECT_EQ(h.Int(1002), 6);
  h.Frame();
  EXPECT_EQ(h.Int(1002), 12);
  // The target becomes a float: the value is stored converted.
  InitialValue zero;
  ASSERT_TRUE(h.vm->vars().Define(1000, 0, kTypeFloat, std::vector<uint32_t>{1}, zero));
  h.Frame();
  EXPECT_EQ(h.Float(1000), 15.0);
  EXPECT_EQ(h.Int(1002), 18);
  // The operand becomes a float: integer arithmetic truncates it.
  InitialValue f;
  f.real = 2.5;
  ASSERT_TRUE(h.vm->vars().Define(1001, 0, kTypeFloat, std::vector<uint32_t>{1}, f));
  h.Frame();
  EXPECT_EQ(h.Float(1000), 6.0);
  EXPECT_EQ(h.Int(1002), 21);
  EXPECT_TRUE(h.lines.empty());
  // The target becomes a text: storing a number into it is an error.
  InitialValue t;
  t.text = "x";
  ASSERT_TRUE(h.vm->vars().Define(1000, 0, kTypeText, std::vector<uint32_t>{1}, t));
  h.Frame();
  EXPECT_EQ(h.ErrorNumbers(), std::vector<int32_t>{kErrorTypeMismatch});
}

}  // namespace
}  // namespace kr::vm::test
