// Task commands: start, end, information, the task state text and start
// parameters.
#include <gtest/gtest.h>

#include "tests/vm/vm_harness.h"
#include "vm/task_state.h"

namespace kr::vm::test {
namespace {

constexpr uint8_t kStart = 95, kEnd = 96, kInfo = 97;

class Tasks : public ::testing::Test {
 protected:
  void SetUp() override {
    game.definitions = {IntVar(1000), IntVar(1001), IntVar(1002), IntVar(1003), FloatVar(1004), TextVar(1006),
                        TextVar(1007)};
    s().Label("SYSTEM_START");
  }
  ScriptBuilder& s() { return game.Script(0); }
  void Run(int frames = 1) {
    ASSERT_TRUE(h.Load(game)) << (h.lines.empty() ? "" : h.lines.back());
    h.Frame(frames);
  }
  int32_t LastError() const { return h.lines.empty() ? 0 : h.ErrorNumbers().back(); }

  TestGame game;
  Harness h;
};

TEST_F(Tasks, StartParametersAreReadThroughSystemVariables) {
  s().Emit(kStart, {A(0, Str("T"), 3), A(34, Str("T"), 3), A(4, Int(11)), A(5, Int(12)), A(14, Int(3))});
  s().Stop();
  s().Label("T");
  s().Assign(Var(1000), Elem(67, {Int(1)}) + Elem(67, {Int(2)}) + Op('+'));
  s().Assign(Var(1004), Elem(68, {Int(1)}), 0, 2);
  s().Assign(Var(1006), Elem(125, {Int(0)}), 0, 3);  // the current task's name
  s().Stop();
  Run(2);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 23);
  EXPECT_DOUBLE_EQ(h.Float(1004), 3.0);
  EXPECT_EQ(h.Text(1006), "T");
}

TEST_F(Tasks, OrderOperatorsAndReordering) {
  s().Emit(kStart, {A(0, Str("T"), 3), A(34, Str("T"), 3), A(3, Int(10))});
  s().Emit(kStart, {A(0, Str("T"), 3), A(3, Int(5), 1, 1)});   // += 5
  s().Emit(kInfo, {A(0, Str("T"), 3), A(1, Var(1000)), A(5, Int(1))});
  s().Emit(kStart, {A(0, Str("T"), 3), A(3, Int(50), 1, 2)});  // -= 50 gives 1, not less
  s().Emit(kInfo, {A(0, Str("T"), 3), A(1, Var(1001)), A(5, Int(1))});
  s().Emit(kStart, {A(0, Str("T"), 3), A(3, Int(0), 1, 4)});   // /= 0 leaves it
  s().Emit(kInfo, {A(0, Str("T"), 3), A(1, Var(1002)), A(5, Int(1))});
  s().Stop();
  s().Label("T");
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 15);
  EXPECT_EQ(h.Int(1001), 1);
  EXPECT_EQ(h.Int(1002), 1);
}

TEST_F(Tasks, EndingAnotherTaskContinuesEndingItselfYields) {
  s().Emit(kStart, {A(0, Str("OTHER"), 3), A(34, Str("OTHER"), 3)});
  s().Emit(kStart, {A(0, Str("SELF"), 3), A(34, Str("SELF"), 3)});
  s().WaitFrames(2);  // the new tasks run in frame 2
  s().Emit(kEnd, {A(0, Str("OTHER"), 3)});
  s().Assign(Var(1000), Int(1));  // reached: ending another task continues
  s().Stop();
  s().Label("OTHER");
  s().Assign(Var(1001), Var(1001) + Int(1) + Op('+'));
  s().Stop();
  s().Label("SELF");
  s().Emit(kEnd);
  s().Assign(Var(1002), Int(1));  // never reached
  Run(3);
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.Int(1002), 0);
  EXPECT_EQ(h.tree.Find("SELF"), nullptr);
  EXPECT_EQ(h.tree.Find("OTHER"), nullptr);
  EXPECT_EQ(h.Int(1001), 1);  // OTHER ran once before it was ended
}

TEST_F(Tasks, TaskCommandErrors) {
  struct Case {
    std::vector<Arg> args;
    uint8_t command;
    int32_t error;
  } cases[] = {
      {{A(0, Str("SYSTEM"), 3)}, kEnd, 101420},
      {{}, kEnd, 101420},  // SYSTEM ending itself
      {{A(0, Str("NOBODY"), 3)}, kEnd, 101400},
      {{A(0, Str("NOBODY"), 3), A(1, Int(1))}, kStart, 101400},
      {{A(0, Str("GROUP/"), 3), A(34, Str("SYSTEM_START"), 3)}, kStart, 101293},
      {{A(0, Str("T"), 3), A(34, Str("NO_LABEL"), 3)}, kStart, 108180},
      {{A(0, Str("T"), 3), A(34, Str("SYSTEM_START"), 3), A(35, Str("abcdefgh"), 3)}, kStart, 900000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TestGame g;
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    sb.Emit(c.command, c.args);
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.ErrorNumbers()[0], c.error);
    EXPECT_TRUE(run.stopped());
  }
}

TEST_F(Tasks, InformationSelectors) {
  s().Emit(kInfo, {A(1, Var(1000)), A(2, Int(1))});
  s().Emit(kInfo, {A(1, Var(1001)), A(8, Int(1))});             // the current line: 2
  s().Emit(kInfo, {A(1, Var(1006)), A(6, Int(1))});             // the script name
  s().Emit(kInfo, {A(1, Var(1002)), A(6, Int(1))});             // a text selector into a number: nothing
  s().Emit(kInfo, {A(0, Str("NONE"), 3), A(1, Var(1003)), A(2, Int(1))});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.Int(1001), 2);
  EXPECT_EQ(h.Text(1006), "main.txt");
  EXPECT_EQ(h.Int(1002), 0);
  EXPECT_EQ(h.Int(1003), 0);
}

TEST_F(Tasks, StateTextRestoresStacksAndPosition) {
  // T opens a block and a loop, calls SUB and saves its state there.
  s().Emit(kStart, {A(0, Str("T"), 3), A(34, Str("T"), 3)});
  s().WaitFrames(2);  // T runs in frame 2, SYSTEM copies it in frame 3
  s().Emit(kStart, {A(0, Str("COPY"), 3), A(34, Str("IDLE"), 3), A(35, Var(1006), 3)});
  s().Stop();
  s().Label("T");
  const int begin = s().Emit(44, {A(0, Int(1)), Target(1, 0), Target(2, 0)});
  const int loop = s().Emit(55, {A(0, Int(0)), A(1, Int(-1)), Target(2, 0)});
  s().Emit(43, {A(0, Str("SUB"), 3)});
  s().Patch(loop, 2, static_cast<uint32_t>(s().Emit(58)));
  s().Patch(begin, 2, static_cast<uint32_t>(s().Emit(48)));
  s().Label("SUB");
  s().Emit(kInfo, {A(1, Var(1006)), A(19, Int(1))});
  s().Label("AFTER");
  s().Assign(Var(1000), Var(1000) + Int(1) + Op('+'));  // counts the tasks that get here
  s().Stop();
  s().Label("IDLE");
  s().Stop();
  Run(3);
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  const std::string state = h.Text(1006);
  ASSERT_EQ(state.substr(0, 16), "abacadaeafagahai");  // the marker 01..08
  const TaskNode* copy = h.tree.Find("COPY");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->payload.block_depth, 1);
  EXPECT_EQ(copy->payload.loop_depth, 1);
  EXPECT_EQ(copy->payload.call_depth, 1);
  EXPECT_EQ(copy->payload.loops[0].count, -1);  // the endless count survives its 32 bits
  EXPECT_EQ(EncodeTaskState(*h.vm, copy->payload), state);
  EXPECT_EQ(h.Int(1000), 1);
  // The copy continues after the information command, as T did.
  h.Frame();
  EXPECT_EQ(h.Int(1000), 2);
  EXPECT_TRUE(h.lines.empty());
}

TEST_F(Tasks, StateTextWithAnUnknownScriptNameIsRefused) {
  s().Emit(kInfo, {A(1, Var(1006)), A(19, Int(1))});
  s().Stop();
  Run();
  std::string state = h.Text(1006);
  // Rename the script in the text: its name is the last bytes, two letters each.
  state.replace(state.size() - 2, 2, "ag");
  EXPECT_FALSE(RestoreTaskState(*h.vm, h.tree.Find("SYSTEM")->payload, state));
  EXPECT_EQ(LastError(), 102130);
}

// A state text with one block, one call frame and one loop whose depth
// bytes are given: two letters a byte, eight a u32, nibble n as 'a' + n.
std::string StateWithDepths(uint8_t block_entry_loop, uint8_t frame_block, uint8_t frame_loop,
                            uint8_t loop_entry_block) {
  std::string s;
  auto byte = [&](uint8_t b) {
    s += static_cast<char>('a' + (b >> 4));
    s += static_cast<char>('a' + (b & 15));
  };
  auto u32 = [&](uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) s += static_cast<char>('a' + ((v >> shift) & 15));
  };
  for (uint8_t b = 1; b <= 8; ++b) byte(b);
  byte(1), byte(block_entry_loop), u32(0), u32(0);
  byte(1), byte(frame_block), byte(frame_loop), u32(0), u32(0);
  byte(1), byte(loop_entry_block), u32(0), u32(0), u32(1), u32(2);
  u32(0), u32(0);
  const std::string name = "main.txt";
  u32(static_cast<uint32_t>(name.size()));
  for (char c : name) byte(static_cast<uint8_t>(c));
  return s;
}

// The depths inside the entries become stack heights when a block or loop
// is left or a loop runs again: 64 or more is a damaged text.
TEST_F(Tasks, StateTextDepthsInsideEntriesStayBelowTheStackSize) {
  s().Stop();
  Run();
  struct Case {
    uint8_t block_entry_loop, frame_block, frame_loop, loop_entry_block;
    bool ok;
  } cases[] = {
      {63, 63, 63, 63, true}, {64, 0, 0, 0, false}, {0, 64, 0, 0, false},
      {0, 0, 64, 0, false},   {0, 0, 0, 64, false}, {255, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    TaskContext t;
    const size_t before = h.lines.size();
    EXPECT_EQ(RestoreTaskState(*h.vm, t,
                               StateWithDepths(c.block_entry_loop, c.frame_block, c.frame_loop, c.loop_entry_block)),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(t.blocks[0].loop_depth, 63);
      EXPECT_EQ(t.loops[0].block_depth, 63);
    } else {
      ASSERT_EQ(h.lines.size(), before + 1);
      EXPECT_EQ(LastError(), 900000);
      EXPECT_EQ(t.block_depth, 0);  // a damaged text changes nothing
    }
  }
}

}  // namespace
}  // namespace kr::vm::test
