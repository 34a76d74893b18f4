// Control flow and assignment: scripts built instruction by instruction and
// run by the machine.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

// kBranch serves both as elif, with a condition and a next-branch target, and as else, with no
// arguments.
constexpr uint8_t kBlockBegin = 44, kBranch = 11, kBlockExit = 45, kBlockLeave = 46, kBlockEnd = 48;
constexpr uint8_t kLoopBegin = 55, kLoopLeave = 56, kLoopNext = 57, kLoopEnd = 58;
constexpr uint8_t kCall = 43, kReturn = 79;

// Value counts of the call and return words.
uint16_t Counts(int ints, int floats = 0, int texts = 0) {
  // Integers are shifted left 3 and texts left 9, and floats split into floats / 4 in the low bits
  // and floats % 4 from bit 14. Counts(2, 0, 1) is 16 | 512 = 0x210 and Counts(0, 4) is 1.
  return static_cast<uint16_t>(ints << 3 | (floats / 4) | (floats % 4) << 14 | texts << 9);
}

// Argument 1 is the count, with -1 looping until left. Target id 2 is a placeholder that LoopEnd
// fills with the end instruction's index, so each LoopBegin needs its LoopEnd.
int LoopBegin(ScriptBuilder& s, int64_t count) { return s.Emit(kLoopBegin, {A(0, Int(0)), A(1, Int(count)), Target(2, 0)}); }
void LoopEnd(ScriptBuilder& s, int begin) { s.Patch(begin, 2, static_cast<uint32_t>(s.Emit(kLoopEnd))); }
// Expressions are postfix: variable n, then 1, then the + operator.
Bytes Inc(uint16_t n) { return Var(n) + Int(1) + Op('+'); }

class Control : public ::testing::Test {
 protected:
  // Each test appends its instructions to script 0 after the SYSTEM_START label set here.
  void SetUp() override {
    game.definitions = {IntVar(1000), IntVar(1001), IntVar(1002), IntVar(1003), IntVar(1004, {4}),
                        FloatVar(1005), TextVar(1006), TextVar(1007, {3}), IntVar(1008, {8})};
    s().Label("SYSTEM_START");
  }
  ScriptBuilder& s() { return game.Script(0); }
  // A failed load shows the last logged line; otherwise the given number of frames run.
  void Run(int frames = 1) {
    ASSERT_TRUE(h.Load(game)) << (h.lines.empty() ? "" : h.lines.back());
    h.Frame(frames);
  }

  TestGame game;
  Harness h;
};

TEST_F(Control, CountedLoopsRunTheirBodyCountTimes) {
  // A count of 0 checks that the body is skipped entirely rather than run once.
  for (int64_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    TestGame g;
    g.definitions = {IntVar(1000)};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    const int b = LoopBegin(sb, count);
    sb.Assign(Var(1000), Inc(1000));
    LoopEnd(sb, b);
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    EXPECT_EQ(run.Int(1000), count);
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST_F(Control, EndlessLoopRunsUntilLeft) {
  const int b = LoopBegin(s(), -1);
  s().Assign(Var(1000), Inc(1000));
  const int cond = s().Emit(kBlockBegin, {A(0, Var(1000) + Int(10) + Op('Z')), Target(1, 0), Target(2, 0)});
  s().Emit(kLoopLeave);
  // The block's end target is patched once the end instruction exists, so the leave sits inside
  // the block.
  s().Patch(cond, 2, static_cast<uint32_t>(s().Emit(kBlockEnd)));
  // The counter of the innermost loop is system variable 48.
  s().Assign(Var(1001), Var(48));
  LoopEnd(s(), b);
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1000), 10);
  EXPECT_EQ(h.Int(1001), 9);
  EXPECT_TRUE(h.lines.empty());
}

TEST_F(Control, LeaveTwoContinuesAfterTheOuterLoop) {
  const int outer = LoopBegin(s(), 5);
  const int inner = LoopBegin(s(), 5);
  s().Assign(Var(1000), Inc(1000));
  // The argument 2 leaves both loops at once, so the inner body runs once and the outer loop never
  // repeats.
  s().Emit(kLoopLeave, {A(0, Int(2))});
  s().Assign(Var(1001), Int(99));  // never reached
  LoopEnd(s(), inner);
  LoopEnd(s(), outer);
  s().Assign(Var(1002), Int(1));
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.Int(1001), 0);
  EXPECT_EQ(h.Int(1002), 1);
}

TEST_F(Control, NextContinuesWithTheNextIteration) {
  const int b = LoopBegin(s(), 4);
  s().Assign(Var(1000), Inc(1000));
  // Next skips the rest of the body but still counts as an iteration, so v1000 reaches 4.
  s().Emit(kLoopNext);
  s().Assign(Var(1001), Inc(1001));  // skipped every time
  LoopEnd(s(), b);
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1000), 4);
  EXPECT_EQ(h.Int(1001), 0);
}

TEST_F(Control, BlocksTakeTheirBranches) {
  // if v1000 == 1 { v1001 = 1 } elif v1000 == 0 { v1001 = 2 } else { v1001 = 3 }, then v1002 = 1.
  const int begin = s().Emit(kBlockBegin, {A(0, Var(1000) + Int(1) + Op('=')), Target(1, 0), Target(2, 0)});
  s().Assign(Var(1001), Int(1));
  const int exit1 = s().Emit(kBlockExit);
  const int elif = s().Emit(kBranch, {A(0, Var(1000) + Int(0) + Op('=')), Target(1, 0)});
  s().Assign(Var(1001), Int(2));
  // With v1000 at 0 only this exit runs: the first condition fails, the elif matches, v1001
  // becomes 2, and the else branch is skipped.
  s().Emit(kBlockExit);
  const int other = s().Emit(kBranch);
  s().Assign(Var(1001), Int(3));
  const int end = s().Emit(kBlockEnd);
  s().Patch(begin, 1, static_cast<uint32_t>(elif));
  s().Patch(begin, 2, static_cast<uint32_t>(end));
  s().Patch(elif, 1, static_cast<uint32_t>(other));
  (void)exit1;
  s().Assign(Var(1002), Int(1));
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1001), 2);
  EXPECT_EQ(h.Int(1002), 1);
  EXPECT_TRUE(h.lines.empty());
}

TEST_F(Control, NestingLimitsStopWith101600) {
  struct Case {
    const char* what;
    std::function<void(ScriptBuilder&)> emit;
  } cases[] = {
      {"block", [](ScriptBuilder& sb) { sb.Emit(kBlockBegin, {A(0, Int(1)), Target(1, 0), Target(2, 0)}); }},
      {"loop", [](ScriptBuilder& sb) { LoopBegin(sb, 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestGame g;
    g.definitions = {IntVar(1000)};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    // No structure is ever closed. Each increment shows the opening before it was accepted, so
    // v1000 counts the 63 accepted before the 64th stops the task.
    for (int i = 0; i < 64; ++i) {
      c.emit(sb);
      sb.Assign(Var(1000), Inc(1000));
    }
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    EXPECT_EQ(run.Int(1000), 63);  // 63 open structures are fine
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.ErrorNumbers().back(), 101600);
    EXPECT_TRUE(run.stopped());
  }
}

TEST_F(Control, ClosingWhatIsNotOpenIsReported) {
  for (uint8_t command : {kBlockEnd, kBlockExit, kBranch, kLoopEnd, kLoopLeave}) {
    SCOPED_TRACE(int{command});
    TestGame g;
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    // Emitted right after the label, so no block or loop is open.
    sb.Emit(command);
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.ErrorNumbers().back(), command == kLoopEnd ? 108120 : 101300);
  }
}

TEST_F(Control, CallPassesParametersAndReturnValuesThroughSystemVariables) {
  // call F(20, 22; "x") -> F returns (p1 + p2, 7).
  s().Emit(kCall, {A(0, Str("F"), 3), A(1, Int(20)), A(2, Int(22)), A(33, Str("x"), 3)}, Counts(2, 0, 1));
  // After the return, system variable 60 holds the integer return values by index.
  s().Assign(Var(1000), Elem(60, {Int(1)}));
  s().Assign(Var(1001), Elem(60, {Int(2)}));
  // Variable 64 marks which return values were given: the postfix sum is 1 + 0 * 10 = 1, since F
  // returned two.
  s().Assign(Var(1002), Elem(64, {Int(2)}) + Elem(64, {Int(3)}) + Int(10) + Op('*') + Op('+'));
  s().Assign(Elem(1007, {Int(0)}), Str("?") + Elem(55, {Int(1)}) + Op('+'), 0, 3);  // level 0: no parameters
  s().Stop();
  s().Label("F");
  // Inside F, variable 53 reads the integer parameters and variable 55 the text parameters of the
  // current call.
  s().Assign(Var(1004, 0), Elem(53, {Int(1)}));
  s().Assign(Var(1006), Elem(55, {Int(1)}), 0, 3);
  s().Emit(kReturn, {A(0, Elem(53, {Int(1)}) + Elem(53, {Int(2)}) + Op('+')), A(1, Int(7))}, Counts(2));
  Run();
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  EXPECT_EQ(h.Int(1004), 20);
  EXPECT_EQ(h.Text(1006), "x");
  EXPECT_EQ(h.Int(1000), 42);
  EXPECT_EQ(h.Int(1001), 7);
  EXPECT_EQ(h.Int(1002), 1);  // value 2 given, value 3 not
  EXPECT_EQ(h.Text(1007, 0), "?");
}

// Float parameters go through float entry 7: float arithmetic whatever the
// record's selector says, so 7/2 gives 3.5 also in an integer expression.
TEST_F(Control, FloatParametersOfACallAreEvaluatedAsFloats) {
  const Bytes half = Int(7) + Int(2) + Op('/');
  // Float parameters take ids 17 to 20; the selectors are 1, 3, 2 and 1, yet every one evaluates
  // as a float.
  s().Emit(kCall, {A(0, Str("F"), 3), A(17, half, 1), A(18, half, 3), A(19, half, 2), A(20, Var(1000), 1)},
           Counts(0, 4));
  s().Stop();
  s().Label("F");
  for (int i = 1; i <= 4; ++i) s().Assign(Elem(1009, {Int(i - 1)}), Elem(54, {Int(i)}), 0, 2);
  s().Emit(kReturn);
  // Definitions are read at Load, so adding v1009 and setting v1000 to 9 after the script is built
  // still take effect.
  game.definitions.push_back(FloatVar(1009, {4}));
  game.definitions[0].int_value = 9;  // v1000
  Run();
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  EXPECT_DOUBLE_EQ(h.Float(1009, 0), 3.5);
  EXPECT_DOUBLE_EQ(h.Float(1009, 1), 3.5);
  EXPECT_DOUBLE_EQ(h.Float(1009, 2), 3.5);
  EXPECT_DOUBLE_EQ(h.Float(1009, 3), 9.0);
}

TEST_F(Control, CallWithOnlyItsLabelKeepsTheValuesButTakesTheCounts) {
  // G stores parameter 1 into v1004[v1000] and then increments v1000, so the two calls write
  // elements 0 and 1.
  s().Emit(kCall, {A(0, Str("G"), 3), A(1, Int(5))}, Counts(1));
  s().Emit(kCall, {A(0, Str("G"), 3)}, Counts(0));
  s().Stop();
  s().Label("G");
  s().Assign(Elem(1004, {Var(1000)}), Elem(53, {Int(1)}));
  s().Assign(Var(1000), Inc(1000));
  s().Emit(kReturn);
  Run();
  EXPECT_EQ(h.Int(1004, 0), 5);
  EXPECT_EQ(h.Int(1004, 1), 0);  // the count is 0 now, so parameter 1 reads 0
  // Call level 1 of the SYSTEM task still holds the 5 from the first call; only the count of 0
  // hides it.
  EXPECT_EQ(h.vm->task_tree()->Find("SYSTEM")->payload.calls[1]->int_params[1], 5);
}

TEST_F(Control, UnresolvedCallsAndJumpsLookTheirLabelUpWhenExecuted) {
  // The label name is built from a variable, so it cannot resolve at load.
  game.definitions.push_back(TextVar(1010, {1}, "TAR"));
  s().Jump("NEXT");
  s().Label("NEXT");
  // Command 42 jumps to the label its expression names, skipping the store to v1000.
  s().Emit(42, {A(0, Var(1010) + Str("GET") + Op('+'), 3)});
  s().Assign(Var(1000), Int(1));  // skipped
  s().Label("TARGET");
  s().Assign(Var(1001), Int(1));
  // A name with no label fails only when executed, with kErrorLabelNotFound.
  s().Emit(42, {A(0, Str("NOWHERE"), 3)});
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1000), 0);
  EXPECT_EQ(h.Int(1001), 1);
  ASSERT_FALSE(h.lines.empty());
  EXPECT_EQ(h.ErrorNumbers().back(), kErrorLabelNotFound);
}

TEST_F(Control, JumpInsideASubroutineAddsTheCallersDepths) {
  // Called from inside one block; the label inside the subroutine sits at
  // block depth 1 relative to it.
  const int begin = s().Emit(kBlockBegin, {A(0, Int(1)), Target(1, 0), Target(2, 0)});
  s().Emit(kCall, {A(0, Str("SUB"), 3)});
  const int end = s().Emit(kBlockEnd);
  s().Patch(begin, 2, static_cast<uint32_t>(end));
  s().Stop();
  s().Label("SUB");
  s().Jump("INNER");
  s().Label("INNER", 1, 0);
  s().Emit(97, {A(1, Var(1000)), A(16, Int(1))});  // block depth into v1000
  s().Emit(kBlockEnd);
  s().Emit(kReturn);
  Run();
  EXPECT_EQ(h.Int(1000), 2);
  EXPECT_TRUE(h.lines.empty());
}

TEST_F(Control, ReturnAtLevelZeroEndsAnOrdinaryTaskAndIsAnErrorInSystem) {
  // Command 95 starts a task named T at label TASK; SYSTEM then waits two frames and returns at
  // its own level 0.
  s().Emit(95, {A(0, Str("T"), 3), A(34, Str("TASK"), 3)});
  s().WaitFrames(2);
  s().Emit(kReturn);
  s().Label("TASK");
  s().Assign(Var(1000), Inc(1000));
  s().Emit(kReturn);
  // A task started with a lower order runs from the next pass on.
  Run(1);
  EXPECT_EQ(h.Int(1000), 0);
  ASSERT_NE(h.tree.Find("T"), nullptr);
  // Second frame: T runs once, and its return at level 0 ends it without an error.
  h.Frame();
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.tree.Find("T"), nullptr);
  EXPECT_TRUE(h.lines.empty());
  // Third frame: the wait of SYSTEM is over, and its return at level 0 is reported as 101300.
  h.Frame();
  ASSERT_FALSE(h.lines.empty());
  EXPECT_EQ(h.ErrorNumbers().back(), 101300);
}

TEST_F(Control, SixtyFourthNestedCallStops) {
  // REC marks the same first instruction as SYSTEM_START, so the body runs once at level 0 and
  // once per accepted call: 63 calls nest, and the 64th stops with 101600.
  s().Label("REC");
  s().Assign(Var(1000), Inc(1000));
  s().Emit(kCall, {A(0, Str("REC"), 3)});
  Run();
  EXPECT_EQ(h.Int(1000), 64);
  EXPECT_EQ(h.ErrorNumbers().back(), 101600);
}

TEST_F(Control, AssignmentOperators) {
  struct Case {
    uint16_t var;
    Bytes value;
    uint8_t op;
    uint8_t selector;
    double expected;
  } cases[] = {
      {1000, Int(7), 0, 1, 7},  {1000, Int(3), 1, 1, 10}, {1000, Int(4), 2, 1, 6},  {1000, Int(5), 3, 1, 30},
      {1000, Int(4), 4, 1, 7},  {1000, Int(0), 4, 1, 7},  {1000, Int(4), 5, 1, 3},  {1000, Int(0), 5, 1, 3},
      {1000, Int(6), 6, 1, 2},  {1000, Int(5), 7, 1, 7},  {1000, Int(1), 8, 1, 6},
      {1005, Flt(2.5), 0, 2, 2.5}, {1005, Flt(2.0), 3, 2, 5}, {1005, Int(0), 4, 2, 5}, {1005, Flt(2.0), 5, 2, 1},
      {1005, Int(6), 7, 2, 7},
  };
  // v1000 goes 7, 10, 6, 30, 7, stays 7 for a zero operand, then 3, stays 3 for a zero operand,
  // then 2, 7, 6. v1005 goes 2.5, 5, stays 5, 1, 7. Zero operands for ops 4 and 5 leave the value
  // and log nothing.
  for (const auto& c : cases) s().Assign(Var(c.var), c.value, c.op, c.selector);
  // Integers into floats convert, floats into integers truncate.
  s().Assign(Var(1001), Flt(2.9), 0, 2);
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 6);
  EXPECT_DOUBLE_EQ(h.Float(1005), 7);
  EXPECT_EQ(h.Int(1001), 2);
}

// A variable number the definitions never gave a type takes no text: the
// store is a type mismatch, as into a number variable. Numbers are dropped.
TEST_F(Control, StoringATextIntoANeverDefinedVariableIsATypeMismatch) {
  // This store is dropped without an error, and the task goes on to set v1000.
  s().Assign(Var(1050), Int(5));
  s().Assign(Var(1000), Int(1));
  // This text store stops the task, so v1001 stays 0.
  s().Assign(Var(1050), Str("x"), 0, 3);
  s().Assign(Var(1001), Int(1));
  s().Stop();
  Run();
  EXPECT_EQ(h.ErrorNumbers(), std::vector<int32_t>{101140});
  EXPECT_TRUE(h.stopped());
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.Int(1001), 0);
}

// The layer base path keeps at most 255 bytes: a longer one is refused and
// the old one stays.
TEST_F(Control, TheLayerBasePathRefusesMoreThan255Bytes) {
  // 3 + 252 = 255 bytes, exactly the limit.
  const std::string longest = "W0/" + std::string(252, 'a');
  // System variable 128 holds the base path of layer 0; copying it into v1007 records what was
  // kept.
  s().Assign(Var(128), Str(longest), 0, 3);
  s().Assign(Elem(1007, {Int(0)}), Var(128), 0, 3);
  // 256 bytes are refused without a logged error, so element 1 reads the old path.
  s().Assign(Var(128), Str(longest + "b"), 0, 3);
  s().Assign(Elem(1007, {Int(1)}), Var(128), 0, 3);
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Text(1007, 0), longest);
  EXPECT_EQ(h.Text(1007, 1), longest);
  EXPECT_EQ(h.vm->base_path(0), longest);
}

TEST_F(Control, TextAssignmentAppendsWithinTheLimit) {
  s().Assign(Var(1006), Str("ab"), 0, 3);
  s().Assign(Var(1006), Str("cd"), 1, 3);
  // 4000 + 96 = 4096 is above 4095, so that append is dropped; 4000 + 95 = 4095 fits.
  s().Assign(Elem(1007, {Int(1)}), Str(std::string(4000, 'x')), 0, 3);
  s().Assign(Elem(1007, {Int(1)}), Str(std::string(96, 'y')), 1, 3);  // would exceed 4095: skipped
  s().Assign(Elem(1007, {Int(1)}), Str(std::string(95, 'y')), 1, 3);
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Text(1006), "abcd");
  EXPECT_EQ(h.Text(1007, 1).size(), 4095u);
}

TEST_F(Control, WholeVariableAssignmentFillsEveryElement) {
  // Whole() writes every element: all four of v1004 and all three texts of v1007.
  s().Assign(Whole(1004), Int(9));
  s().Assign(Whole(1007), Str("z"), 0, 3);
  s().Stop();
  Run();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.Int(1004, i), 9);
  EXPECT_EQ(h.Text(1007, 2), "z");
}

TEST_F(Control, AssignmentErrors) {
  struct Case {
    Bytes target, value;
    uint8_t selector;
    int32_t error;
  } cases[] = {
      {Var(1000), Str("text"), 3, kErrorTypeMismatch},
      {Var(1006), Int(1), 1, kErrorTypeMismatch},
      {Var(49), Int(1), 1, kErrorNotWritable},
      {Elem(52, {Var(1000, '`')}), Str("x"), 3, 108230},  // a text through a reference to an integer
  };
  // Each case runs in a game of its own, since every error stops the task.
  for (const auto& c : cases) {
    TestGame g;
    g.definitions = {IntVar(1000), TextVar(1006)};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    sb.Assign(c.target, c.value, 0, c.selector);
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.ErrorNumbers().back(), c.error);
    EXPECT_TRUE(run.stopped());
  }
}

TEST_F(Control, WritesThroughReferencesAndIntoParameters) {
  // v1004[2] += 5 through system variable 50 and a reference.
  s().Assign(Elem(50, {Elem(1004, {Int(2)}, '`')}), Int(5), 1);
  s().Emit(kCall, {A(0, Str("P"), 3), A(1, Int(3))}, Counts(1));
  s().Stop();
  s().Label("P");
  s().Assign(Elem(53, {Int(1)}), Int(4), 3);  // parameter 1 *= 4
  // Reading parameter 1 back shows the write stuck: 3 * 4 = 12.
  s().Assign(Var(1000), Elem(53, {Int(1)}));
  s().Emit(kReturn);
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1004, 2), 5);
  EXPECT_EQ(h.Int(1000), 12);
}

TEST_F(Control, RedefineCommandsGiveNewDimensionsAndValues) {
  // Command 50 redefines v1004 as a 2 x 3 integer array filled with 4, 25 turns v1000 into a float
  // array of 1.5, and 92 makes v1006 a single text.
  s().Emit(50, {A(0, Elem(1004, {Int(2), Int(3)})), A(1, Int(4))});
  s().Emit(25, {A(0, Elem(1000, {Int(5)})), A(1, Flt(1.5), 2)});
  s().Emit(92, {A(0, Var(1006)), A(1, Str("s"), 3)});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  const Variable* v = h.vm->vars().Find(1004);
  EXPECT_EQ(v->dim_count, 2);
  EXPECT_EQ(v->count, 6);
  EXPECT_EQ(h.Int(1004, 5), 4);
  EXPECT_EQ(h.vm->vars().Find(1000)->type, kTypeFloat);
  EXPECT_DOUBLE_EQ(h.Float(1000, 4), 1.5);
  EXPECT_EQ(h.vm->vars().Find(1006)->count, 1);
  EXPECT_EQ(h.Text(1006), "s");
}

TEST_F(Control, RedefineChecksTheElementLimit) {
  // 2000 x 2000 = 4,000,000 elements is accepted; 2001 x 2000 = 4,002,000 is refused, and the
  // variable keeps 4,000,000.
  s().Emit(50, {A(0, Elem(1004, {Int(2000), Int(2000)})), A(1, Int(1))});
  s().Assign(Var(1001), Int(1));
  s().Emit(50, {A(0, Elem(1004, {Int(2001), Int(2000)})), A(1, Int(1))});
  s().Stop();
  Run();
  EXPECT_EQ(h.vm->vars().Find(1004)->count, 4000000);
  EXPECT_EQ(h.Int(1001), 1);
  EXPECT_EQ(h.ErrorNumbers().back(), kErrorTooManyElements);
}

TEST_F(Control, LabelExists) {
  // Command 52 sets v1000 to 1 for an existing label; for NONE the task carries on, so the later
  // store of 5 still lands.
  s().Emit(52, {A(0, Str("SYSTEM_START"), 3), A(1, Var(1000)), A(2, Int(1))});
  s().Emit(52, {A(0, Str("NONE"), 3), A(1, Var(1001)), A(2, Int(1))});
  s().Assign(Var(1001), Int(5));
  s().Emit(52, {A(0, Str("SYSTEM_START"), 3), A(1, Var(1005))});  // not performed without id 2
  s().Stop();
  Run();
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.Int(1001), 5);
  EXPECT_EQ(h.Float(1005), 0);
}

}  // namespace
}  // namespace kr::vm::test
