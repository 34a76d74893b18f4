// The runner: task order, waits, enable flags, re-run passes, argument
// checks, the inactive pause, the debug-mode corner check and what happens
// at the edges of a script file.
#include <gtest/gtest.h>

#include "base/sjis.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

Bytes Inc(uint16_t n) { return Var(n) + Int(1) + Op('+'); }

// task-start of `path` at `label`, with more arguments.
int StartTask(ScriptBuilder& s, const std::string& path, const std::string& label, std::vector<Arg> more = {}) {
  std::vector<Arg> args = {A(0, Str(path), 3), A(34, Str(label), 3)};
  args.insert(args.end(), more.begin(), more.end());
  return s.Emit(95, args);
}

TEST(Runner, FrameWaitsCountVisits) {
  for (int wait : {1, 2, 3}) {
    SCOPED_TRACE(wait);
    TestGame g;
    g.definitions = {IntVar(1000)};
    ScriptBuilder& s = g.Script(0);
    s.Label("SYSTEM_START");
    s.Assign(Var(1000), Inc(1000));
    s.WaitFrames(wait);
    s.Jump("SYSTEM_START");
    Harness h;
    ASSERT_TRUE(h.Load(g));
    h.Frame(7);
    // Runs in frame 1, then once every `wait` frames.
    EXPECT_EQ(h.Int(1000), 1 + 6 / wait);
  }
}

// A negative frame count is no wait: the task yields and runs on at its
// next visit (it used to count down through 2^32 visits, and INT32_MIN
// overflowed the count).
TEST(Runner, NegativeFrameWaitsOnlyYield) {
  for (int64_t wait : {int64_t{-1}, int64_t{INT32_MIN}, int64_t{INT32_MIN} - 1, INT64_MIN}) {
    SCOPED_TRACE(wait);
    TestGame g;
    g.definitions = {IntVar(1000)};
    ScriptBuilder& s = g.Script(0);
    s.Label("SYSTEM_START");
    s.Emit(104, {A(0, Int(wait))});
    s.Assign(Var(1000), Int(1));
    s.Stop();
    Harness h;
    ASSERT_TRUE(h.Load(g));
    h.Frame();
    EXPECT_EQ(h.Int(1000), 0);
    h.Frame();
    EXPECT_EQ(h.Int(1000), 1);
    EXPECT_TRUE(h.lines.empty());
  }
}

TEST(Runner, TimeWaitsUseTheEngineClock) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Inc(1000));
  s.Emit(104, {A(1, Int(40))});
  s.Jump("SYSTEM_START");
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame(6);  // the clock moves 16 ms per frame: runs at 0, 48, 96 ms
  EXPECT_EQ(h.Int(1000), 2);
  h.Frame(1);
  EXPECT_EQ(h.Int(1000), 3);
}

TEST(Runner, WaitWithZeroFramesAndZeroMillisecondsContinues) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(104, {A(0, Int(0)), A(1, Int(0))});
  s.Assign(Var(1000), Int(1));
  s.Stop();
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_EQ(h.Int(1000), 1);
}

TEST(Runner, TasksOfEqualOrderRunLatestFirst) {
  TestGame g;
  g.definitions = {TextVar(1006)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  StartTask(s, "T1", "ONE", {A(3, Int(5))});
  StartTask(s, "T2", "TWO", {A(3, Int(5))});
  s.Stop();
  for (const char* which : {"ONE", "TWO"}) {
    s.Label(which);
    s.Assign(Var(1006), Str(which == std::string("ONE") ? "1" : "2"), 1, 3);
    s.Stop();
  }
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame(2);
  EXPECT_EQ(h.Text(1006), "21");
}

TEST(Runner, EnableFlagsOfTasksAndGroups) {
  TestGame g;
  g.definitions = {IntVar(1000), IntVar(1001)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  StartTask(s, "A", "COUNT_A", {A(2, Int(0))});  // enable flag B cleared
  StartTask(s, "G/B", "COUNT_B");
  s.Stop();
  s.Label("COUNT_A");
  s.Assign(Var(1000), Inc(1000));
  s.Stop();
  s.Label("COUNT_B");
  s.Assign(Var(1001), Inc(1001));
  s.Stop();
  Harness h;
  auto group = h.tree.Create("G", true, 50);
  ASSERT_TRUE(group.ok());
  (*group)->payload.enable_a = 0;
  ASSERT_TRUE(h.Load(g));
  h.Frame(3);
  EXPECT_EQ(h.Int(1000), 0);
  EXPECT_EQ(h.Int(1001), 0);
  (*group)->payload.enable_a = 1;
  h.Frame(1);
  EXPECT_EQ(h.Int(1001), 1);
  EXPECT_TRUE(h.lines.empty());
}

TEST(Runner, RunAtOnceAddsAPassThatResumesBelowTheMarker) {
  TestGame g;
  g.definitions = {IntVar(1000), IntVar(1001)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  StartTask(s, "A", "TASK_A", {A(3, Int(80))});
  s.WaitFrames(1);
  StartTask(s, "B", "TASK_B", {A(3, Int(90)), A(37, Int(1))});
  s.Stop();
  s.Label("TASK_A");
  s.Assign(Var(1000), Inc(1000));
  s.WaitFrames(1);
  s.Jump("TASK_A");
  s.Label("TASK_B");
  s.Assign(Var(1001), Inc(1001));
  s.Emit(79);
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame(1);
  EXPECT_EQ(h.Int(1000), 0);  // A was created below the running task: from the next frame on
  const int64_t passes = h.vm->pass_number();
  h.Frame(1);
  EXPECT_EQ(h.vm->pass_number() - passes, 2);
  EXPECT_EQ(h.Int(1001), 1);  // B ran in the extra pass, SYSTEM (above the marker) did not
  EXPECT_EQ(h.Int(1000), 2);  // the extra pass is a visit: A's frame wait ran out in it
  EXPECT_TRUE(h.lines.empty());
}

// Command 15 only evaluates and checks its arguments: argument id k is
// declared with check k + 1.
TEST(Runner, ArgumentChecksCompareTheLow32BitsAndReportTheirErrors) {
  struct Case {
    int check;
    int64_t value;
    int32_t error;
  } cases[] = {
      {1, 0, 0},          {1, -1, 101010},         {2, 0, 101010},       {3, 1, 0},
      {3, 2, 101000},     {6, 0, 101000},          {13, 256, 0},         {13, 257, 101000},
      {13, 0x100000001LL, 0}, {13, 0, 101000},     {17, 127, 101000},    {23, 8192, 0},
      {24, -1, 0},        {24, 0x1000000, 101020}, {25, -1, 101030},     {25, 0xFFFFFF, 0},
      {26, 639, 0},       {26, 640, 101000},       {27, 480, 101000},    {28, 3, 0},
      {28, 4, 101210},    {28, -1, 101220},        {28, 0x100000001LL, 101210},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "check " << c.check << " value " << c.value);
    TestGame g;
    for (int id = 0; id < 28; ++id)
      g.commands.commands[15].arguments.push_back({"arg" + std::to_string(id), kArgNumber, static_cast<uint8_t>(id + 1)});
    g.definitions = {IntVar(1000)};
    ScriptBuilder& s = g.Script(0);
    s.Label("SYSTEM_START");
    s.Emit(15, {A(static_cast<uint8_t>(c.check - 1), Int(c.value))});
    s.Assign(Var(1000), Int(1));
    s.Stop();
    Harness h;
    ASSERT_TRUE(h.Load(g));
    h.Frame();
    if (c.error == 0) {
      EXPECT_TRUE(h.lines.empty()) << h.lines[0];
      EXPECT_EQ(h.Int(1000), 1);
    } else {
      ASSERT_EQ(h.lines.size(), 1u);
      EXPECT_EQ(h.ErrorNumbers()[0], c.error);
      EXPECT_TRUE(h.stopped());
      EXPECT_EQ(h.Int(1000), 0);
    }
  }
}

// Checks 26 and 27 take the main window's screen size as it is when the
// instruction runs, not the size the engine started with.
TEST(Runner, ScreenChecksFollowTheCurrentScreenSize) {
  TestGame g;
  g.commands.commands[15].arguments = {{"x", kArgNumber, 26}, {"y", kArgNumber, 27}};
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(15, {A(0, Int(799)), A(1, Int(599))});
  s.Assign(Var(1000), Inc(1000));
  s.Emit(15, {A(0, Int(800))});
  s.Assign(Var(1000), Inc(1000));
  s.Stop();
  Harness h;
  ASSERT_TRUE(h.Load(g));
  int32_t width = 800, height = 600;  // the harness started at 640 x 480
  h.vm->SetScreenSizeSource([&](int32_t* w, int32_t* hh) {
    *w = width;
    *hh = height;
  });
  h.Frame();
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.ErrorNumbers(), std::vector<int32_t>{101000});
}

TEST(Runner, HandlersSeeTheFull64BitValueAfterALow32BitCheck) {
  struct Rate : FrameRateControl {
    void SetFrameRate(int32_t fps) override { rate = fps; }
    void SetFrameSkip(bool) override {}
    int32_t rate = 0;
  } rate;
  TestGame g;
  g.commands.commands[28].arguments = {{"fps", kArgNumber, 13}};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(28, {A(0, Int(0x100000001LL))});
  s.Stop();
  Harness h;
  h.vm->SetFrameRateControl(&rate);
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(rate.rate, INT32_MAX);  // not 1: the handler got 0x100000001
}

TEST(Runner, ErrorReportsNameTheScriptAndLine) {
  TestGame g;
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(0);
  s.Emit(16);  // a slot that keeps the default handler
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(h.lines[0].rfind("error 900050: main.txt:2:", 0), 0u) << h.lines[0];
  EXPECT_TRUE(h.stopped());
  ASSERT_EQ(h.platform.recording_dialogs.error_dialogs.size(), 1u);
  EXPECT_NE(h.platform.recording_dialogs.error_dialogs[0].text.find("main.txt"), std::string::npos);
}

// A command of the command list whose subsystem has registered no handler
// evaluates and checks its arguments and does nothing else; only a code
// the list does not define is an unknown command.
TEST(Runner, CommandsWithoutAHandlerCheckTheirArgumentsAndGoOn) {
  struct Case {
    uint8_t command;
    int64_t value;                  // of argument 1, declared 0..256
    std::vector<int32_t> errors;    // reported
    int64_t after;                  // the instruction after it ran
  };
  const Case cases[] = {
      {5, 7, {}, 1},          // clipboard set
      {12, 7, {}, 1},         // E-mote control
      {62, 7, {}, 1},         // menu set
      {89, 7, {}, 1},         // sound
      {110, 7, {}, 1},        // sequence release
      {89, 300, {101000}, 0},  // the argument check still applies (fatal)
      {16, 7, {900050}, 0},    // not a command of the list
      {117, 7, {900050}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int{c.command} << " value " << c.value);
    TestGame g;
    g.definitions = {IntVar(1000), IntVar(1001)};
    auto& args = g.commands.commands[c.command].arguments;
    args.resize(2);
    args[0] = {"out", kArgNumber, 0};
    args[1] = {"level", kArgNumber, 12};
    ScriptBuilder& s = g.Script(0);
    s.Label("SYSTEM_START");
    // The first argument is an assignment target: evaluated, never stored.
    s.Emit(c.command, {A(0, Var(1001)), A(1, Int(c.value))});
    s.Assign(Var(1000), Int(1));
    s.Stop();
    Harness h;
    ASSERT_TRUE(h.Load(g));
    h.Frame(2);
    EXPECT_EQ(h.ErrorNumbers(), c.errors);
    EXPECT_EQ(h.Int(1000), c.after);
    EXPECT_EQ(h.Int(1001), 0);
    EXPECT_EQ(h.stopped(), !c.errors.empty());
  }
}

// A subsystem's handler registered later replaces the one that only checks.
TEST(Runner, ARegisteredHandlerReplacesTheCheckingOne) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(89);
  s.Stop();
  Harness h;
  ASSERT_TRUE(h.Load(g));
  static int calls = 0;
  calls = 0;
  h.vm->RegisterCommand(89, [](Machine&, void*) -> uint8_t {
    ++calls;
    return kContinue;
  }, nullptr);
  h.Frame();
  EXPECT_EQ(calls, 1);
}

// The instruction limit of a pass counts every instruction the same way,
// whether the runner steps it inline (an integer assignment with a program,
// the loop end) or calls its handler (a float-mode assignment, a "+="
// whose variable became a float): the pass that exceeds the limit by one
// instruction stops, at the same place, with the same count of work done.
TEST(Runner, InstructionLimitCountsInlineStepsLikeHandledOnes) {
  struct Case {
    const char* name;
    uint8_t selector;
    uint8_t op;
    bool float_target;
  };
  for (const Case& c : {Case{"inline assignment", 1, 0, false}, Case{"inline increase", 1, 1, false},
                        Case{"handled float mode", 2, 0, false}, Case{"handled float target", 1, 1, true}}) {
    for (int64_t limit : {1, 2, 3, 1000, 1001}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(limit));
      TestGame g;
      g.definitions = {c.float_target ? FloatVar(1000) : IntVar(1000), IntVar(1001)};
      ScriptBuilder& s = g.Script(0);
      s.Label("SYSTEM_START");
      s.Assign(Var(1001), Int(0));                                           // 0
      const int loop = s.Emit(55, {A(0, Int(0)), A(1, Int(-1)), Target(2, 0)});  // 1: endless loop
      s.Assign(Var(1000), c.op == 1 ? Int(1) : Inc(1000), c.op, c.selector);  // 2
      s.Assign(Var(1001), Inc(1001));                                        // 3
      s.Patch(loop, 2, static_cast<uint32_t>(s.Emit(58)));                   // 4
      s.Stop();
      Harness h;
      ASSERT_TRUE(h.Load(g));
      h.vm->SetInstructionLimit(limit);
      h.Frame();
      EXPECT_TRUE(h.vm->instruction_limit_reached());
      EXPECT_TRUE(h.stopped());
      // limit + 1 instructions ran: 0 and 1, then rounds of 2, 3, 4.
      const int64_t ran = limit + 1 - 2;
      const int64_t rounds_at_2 = ran <= 0 ? 0 : (ran + 2) / 3;
      const int64_t rounds_at_3 = ran <= 0 ? 0 : (ran + 1) / 3;
      EXPECT_EQ(h.Float(1000), static_cast<double>(rounds_at_2));
      EXPECT_EQ(h.Int(1001), rounds_at_3);
      // The task stays stopped where the limit met it.
      h.Frame();
      EXPECT_EQ(h.Int(1001), rounds_at_3);
    }
  }
}

TEST(Runner, RunningOffTheEndOfAFileStopsThereEvenWhenResumed) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Inc(1000));
  Harness h;
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_EQ(h.ErrorNumbers(), std::vector<int32_t>{900050});
  // A later report that is not fatal clears the stop flag: the task stays at
  // the end of its file instead of running past it.
  h.errors.Report(100010, false);
  h.Frame(2);
  EXPECT_EQ(h.Int(1000), 1);
  EXPECT_EQ(h.ErrorNumbers().back(), 900050);
}

TEST(Runner, InactivePauseWaitsForTheWindowAndKeepsTimersStill) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Elem(1, {Int(1)}));
  s.Stop();
  Harness h;
  ASSERT_TRUE(h.Load(g));
  int pumps = 0;
  h.vm->SetMessagePump([&] {
    if (++pumps == 5) h.vm->SetMainWindowActive(true);
    return true;
  });
  h.vm->timers()[1] = ScriptTimer{true, h.platform.fixed_clock.NowMs(), 0};
  h.platform.fixed_clock.Advance(100);
  h.vm->SetKeepRunningWhenInactive(false);
  h.vm->SetMainWindowActive(false);
  h.vm->UpdatePauseState();
  ASSERT_TRUE(h.vm->paused());
  h.Frame();
  // Messages are pumped every 10 ms until the window is back (5th pump); the
  // next round notices it and dispatches after its own 10 ms sleep.
  EXPECT_EQ(pumps, 6);
  EXPECT_FALSE(h.vm->paused());
  // 100 ms before the pause and 10 ms after it; the 50 ms paused do not count.
  EXPECT_EQ(h.Int(1000), 110);
}

TEST(Runner, DebugModeCornerCheckNeedsAllFourCorners) {
  for (int corners : {3, 4}) {
    SCOPED_TRACE(corners);
    TestGame g;
    g.definitions = {IntVar(1000)};
    ScriptBuilder& s = g.Script(0);
    s.Label("SYSTEM_START");
    // An endless loop that never yields.
    s.Label("AGAIN");
    s.Assign(Var(1000), Inc(1000));
    const int stop_at = s.Emit(44, {A(0, Var(1000) + Int(20000) + Op('>')), Target(1, 0), Target(2, 0)});
    s.Stop();
    s.Patch(stop_at, 2, static_cast<uint32_t>(s.Emit(48)));
    s.Jump("AGAIN");
    Harness h;
    MachineEnvironment env = h.vm->environment();
    env.debug_mode = 1;
    h.vm->SetEnvironment(env);
    int call = 0;
    const int32_t xs[] = {0, 0, 1919, 1919}, ys[] = {0, 1079, 0, 1079};
    h.vm->SetMouseHook([&](int32_t* x, int32_t* y) {
      const int k = call++ % corners;
      *x = xs[k];
      *y = ys[k];
      return true;
    });
    ASSERT_TRUE(h.Load(g));
    h.Frame();
    const auto& boxes = h.platform.recording_dialogs.boxes;
    if (corners == 4) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(sjis::ToUtf8(boxes[0].caption), "[デバッグ機能]");
      EXPECT_TRUE(h.stopped());
      EXPECT_LT(h.Int(1000), 20000);
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_FALSE(h.stopped());
      EXPECT_GT(h.Int(1000), 20000);
    }
  }
}

TEST(Runner, HandlersOfOtherSubsystemsGetTheirOwnerAndArguments) {
  struct Counter {
    int64_t total = 0;
  } counter;
  TestGame g;
  g.commands.commands[117].arguments = {{"amount", kArgNumber, 0}, {"label", kArgText, 0}};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(117, {A(0, Int(20) + Int(22) + Op('+'))});
  s.Emit(117, {A(0, Int(8)), A(1, Str("x"), 3)});
  s.Stop();
  Harness h;
  h.vm->RegisterCommand(
      117,
      [](Machine& m, void* owner) -> uint8_t {
        if (m.ParseArguments() != 0) return kYieldError;
        auto& c = *static_cast<Counter*>(owner);
        c.total += m.args().Number(0);
        if (m.args().Given(1)) c.total += static_cast<int64_t>(m.args().Text(1).size()) * 1000;
        return kContinue;
      },
      &counter);
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(counter.total, 1050);
}

}  // namespace
}  // namespace kr::vm::test
