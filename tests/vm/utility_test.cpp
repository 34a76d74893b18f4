// The utility commands: message text, text append, text files, math,
// scaled position, script-file information, option bytes, frame rate,
// input options, the system function command and the debug log.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>

#include "base/sjis.h"
#include "tests/support/game_folder.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

// Fixture for the utility-command tests. Each test emits instructions into script 0 after the
// SYSTEM_START label, then runs them through a Harness that loads the files TestGame generates.
class Utility : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1000-1002 are integer scalars and 1003-1004 float scalars. 1006 is a text scalar, 1007 a
    // five-element text array and 1008 an eight-element integer array. 1009 is a 35-element float
    // array, long enough for the scaled-position results written to elements 31 to 34.
    game.definitions = {IntVar(1000), IntVar(1001), IntVar(1002), FloatVar(1003), FloatVar(1004), TextVar(1006),
                        TextVar(1007, {5}), IntVar(1008, {8}), FloatVar(1009, {35})};
    // Label records the builder's next instruction index, so it must come before the instructions
    // it marks; here it points at instruction 0.
    s().Label("SYSTEM_START");
  }
  ScriptBuilder& s() { return game.Script(0); }
  // The extra files are merged into the generated ones with insert, which keeps an existing key,
  // so an extra file cannot replace a generated file of the same name. A failed load or
  // system-task start returns false before any frame runs.
  bool Run(int frames = 1, std::map<std::string, Bytes> extra = {}) {
    std::map<std::string, Bytes> files = game.Files();
    files.insert(extra.begin(), extra.end());
    if (!h.LoadFiles(files)) return false;
    h.Frame(frames);
    return true;
  }
  // Gives 0 when nothing was logged, otherwise the number parsed from the last error line.
  int32_t LastError() const { return h.lines.empty() ? 0 : h.ErrorNumbers().back(); }

  TestGame game;
  Harness h;
};

TEST_F(Utility, MessageTextAndEnd) {
  // Three one-byte characters and one two-byte Shift-JIS character, so the width string below has
  // one digit per character (1, 1, 2, 1) followed by the end mark E.
  const std::string text = "ab" + sjis::FromUtf8("あ") + "c";
  s().Emit(108, {A(0, Bytes(text.begin(), text.end()))});
  s().Emit(81, {A(0, Int(0))});
  // These copies of system variables 122 and 123 run only after the message end yields, so they
  // read the buffer already reset, giving the empty texts checked below.
  s().Assign(Var(1006), Var(122), 0, 3);
  s().Assign(Elem(1007, {Int(0)}), Var(123), 0, 3);
  s().Stop();
  ASSERT_TRUE(Run(1));
  // The message end yielded, so the buffer is still full...
  EXPECT_EQ(h.vm->text_buffer().Text(), text);
  EXPECT_EQ(h.vm->text_buffer().Widths(), "1121E");
  EXPECT_EQ(h.vm->text_buffer().complete, 1);
  // ...and is reset at the task's next turn, before its next instruction.
  h.Frame();
  EXPECT_EQ(h.Text(1006), "");
  EXPECT_EQ(h.Text(1007, 0), "");
  const TaskContext& t = h.tree.Find("SYSTEM")->payload;
  EXPECT_EQ(t.message_markers[0], 0x00010000);  // the record's first bytes: id 0, -, selector 1, operator 0
  EXPECT_EQ(t.message_markers[1], 4);           // and its length field
}

TEST_F(Utility, TextAppendValuesAndLimits) {
  // The last number given to A is the selector, matching the rest of these tests: 1 for an
  // integer, 2 for a float, 3 for text. The float is appended with six decimals.
  s().Emit(112, {A(0, Int(-12), 1)});
  s().Emit(112, {A(0, Flt(1.5), 2)});
  s().Emit(112, {A(0, Str("x\\ty"), 3)});
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_EQ(h.vm->text_buffer().Text(), "-121.500000x y");  // the tab became a blank
  EXPECT_TRUE(h.lines.empty());

  // 1025 bytes is refused with 102030, while 1024 is accepted with no line logged. A fresh game
  // and harness per case make the first logged line belong to that case alone.
  for (auto [length, error] : {std::pair{1025, 102030}, std::pair{1024, 0}}) {
    TestGame g;
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    sb.Emit(112, {A(0, Str(std::string(static_cast<size_t>(length), 'z')), 3)});
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    EXPECT_EQ(run.lines.empty() ? 0 : run.ErrorNumbers()[0], error);
  }
}

TEST_F(Utility, TextAppendPastTheBufferLimitAppendsNothing) {
  for (int i = 0; i < 8; ++i) s().Emit(112, {A(0, Str(std::string(1000, 'a')), 3)});
  s().Emit(112, {A(0, Str(std::string(189, 'b')), 3)});  // exactly 8189
  // Eight 1000-byte appends plus 189 bytes reach 8189. This one-byte append is refused as a whole,
  // so the length stays 8189 rather than growing by a partial copy.
  s().Emit(112, {A(0, Str("c"), 3)});
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_EQ(LastError(), 102000);
  EXPECT_EQ(h.vm->text_buffer().text_length, 8189);
}

TEST_F(Utility, TextFileLoadSplitsLines) {
  // The four lines end in CR LF, a lone CR, a lone LF and nothing at all. Every stored element
  // ends in a single CR whatever the original ending, and elements past the last line stay empty.
  const std::string content = "one\r\ntwo\rthree\nfour";
  s().Emit(98, {A(0, Str("data/lines.txt"), 3), A(1, Var(1007))});
  s().Emit(98, {A(0, Str("missing.txt"), 3), A(1, Var(1007))});
  s().Stop();
  // The file is supplied under a backslash name while the script asks for data/lines.txt, so the
  // lookup matches the forward slash to the backslash.
  ASSERT_TRUE(Run(1, {{"data\\lines.txt", Bytes(content.begin(), content.end())}}));
  EXPECT_EQ(h.Text(1007, 0), "one\r");
  EXPECT_EQ(h.Text(1007, 1), "two\r");
  EXPECT_EQ(h.Text(1007, 2), "three\r");
  EXPECT_EQ(h.Text(1007, 3), "four\r");
  EXPECT_EQ(h.Text(1007, 4), "");
  ASSERT_EQ(h.lines.size(), 1u);
  EXPECT_EQ(LastError(), 104060);  // reported, not fatal
  EXPECT_FALSE(h.stopped());
}

TEST_F(Utility, MathFunctions) {
  // Argument 0 receives the result. The function is chosen by an argument whose id is the function
  // number and whose value is 1, and its operands use ids 1 to 3.
  auto math = [&](uint16_t out, int function, std::vector<Arg> operands) {
    operands.push_back(A(0, Var(out)));
    operands.push_back(A(static_cast<uint8_t>(function), Int(1)));
    s().Emit(60, operands);
  };
  math(1003, 4, {A(1, Int(0), 1)});                            // sin 0 (always evaluated as a float)
  math(1004, 12, {A(1, Flt(1.0), 2), A(2, Flt(0.0), 2)});       // atan2(1, 0)
  math(1000, 15, {A(1, Int(-7), 1)});                           // abs of an integer
  math(1009, 15, {A(1, Flt(-2.5), 2)});                         // abs of a float into a float variable
  math(1001, 21, {A(3, Str("123456789"), 3)});                  // CRC-32
  // Spaces are skipped, and the trailing word stops evaluation without logging anything, as the
  // empty error lines show.
  math(1002, 22, {A(3, Str(" -2 + 3 * (4 - 1) % 5 / 0 xyz"), 3)});
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(h.lines.empty());
  EXPECT_DOUBLE_EQ(h.Float(1003), 0.0);
  EXPECT_DOUBLE_EQ(h.Float(1004), std::numbers::pi / 2);
  EXPECT_EQ(h.Int(1000), 7);
  EXPECT_DOUBLE_EQ(h.Float(1009, 0), 2.5);
  // 0xCBF43926 is the standard CRC-32 check value of the text 123456789.
  EXPECT_EQ(h.Int(1001), 0xCBF43926);
  EXPECT_EQ(h.Int(1002), 2);  // -2 + ((3 * 3) % 5) / 0 -> -2 + 4 (the divisor 0 keeps 4)
}

TEST_F(Utility, RandomRangeWithXAboveY) {
  // Loop from 0 to 200. Its argument 2 is a jump target, filled in below once the index of the
  // loop end is known.
  const int loop = s().Emit(55, {A(0, Int(0)), A(1, Int(200)), Target(2, 0)});
  // The subscript is in postfix order, (Var(48) - 1) % 8, which spreads the 200 passes over the
  // eight elements. Function 20 gets its bounds as 5 then 3, the larger first.
  s().Emit(60, {A(0, Elem(1008, {Var(48) + Int(1) + Op('-') + Int(8) + Op('%')})), A(1, Int(5), 1), A(2, Int(3), 1),
                A(20, Int(1))});
  s().Patch(loop, 2, static_cast<uint32_t>(s().Emit(58)));
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(h.lines.empty());
  // Only the range is checked: duplicates collapse in the set, and any element left at its initial
  // 0 would fail the lower bound.
  std::set<int64_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(h.Int(1008, i));
  for (int64_t v : seen) {
    EXPECT_GE(v, 3);
    EXPECT_LE(v, 5);
  }
}

TEST_F(Utility, ScaledPositionWithTheDirectForm) {
  // Definitions are read only when Run generates the files, so adding one here still takes effect.
  game.definitions.push_back(IntVar(1010, {8}));
  // A[7] = 1: X = F13 - F18 * F16 / 100, Y = F14 - F19 * F17 / 100, U = F16, W = F17.
  s().Assign(Elem(1010, {Int(7)}), Int(1));
  for (auto [k, v] : {std::pair{13, 100.0}, std::pair{18, 50.0}, std::pair{16, 200.0}, std::pair{14, 10.0},
                      std::pair{19, 4.0}, std::pair{17, 50.0}})
    s().Assign(Elem(1009, {Int(k)}), Flt(v), 0, 2);
  s().Emit(61, {A(0, Var(1010)), A(1, Var(1009))});
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(h.lines.empty());
  // Traced: X = 100 - 50 * 200 / 100 = 0 and Y = 10 - 4 * 50 / 100 = 8, while U and W copy F16 =
  // 200 and F17 = 50.
  EXPECT_DOUBLE_EQ(h.Float(1009, 31), 0.0);
  EXPECT_DOUBLE_EQ(h.Float(1009, 32), 8.0);
  EXPECT_DOUBLE_EQ(h.Float(1009, 33), 200.0);
  EXPECT_DOUBLE_EQ(h.Float(1009, 34), 50.0);
}

TEST_F(Utility, ScriptFileInformationAndOptionBytes) {
  // Creating script 1 makes the script list two entries long. That script is named file1.txt and
  // carries the list value 100 + 1 = 101, which the queries below read back into 1000, 1001 and
  // 1006.
  game.Script(1).Emit(0);
  s().Emit(94, {A(5, Var(1000)), A(1, Int(1))});
  s().Emit(94, {A(5, Var(1001)), A(2, Int(1)), A(4, Int(2))});
  s().Emit(94, {A(5, Var(1006)), A(0, Int(1)), A(4, Int(2))});
  // As the checks below show, argument id 5 sets option byte 3 and id 123 sets byte 121. Byte 4 is
  // not set here, so the 1 read for it comes from elsewhere.
  s().Emit(14, {A(5, Int(0)), A(123, Int(7))});
  s().Stop();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 2);
  EXPECT_EQ(h.Int(1001), 101);
  EXPECT_EQ(h.Text(1006), "file1.txt");
  EXPECT_EQ(h.vm->command_options()[3], 0);
  EXPECT_EQ(h.vm->command_options()[121], 7);
  EXPECT_EQ(h.vm->command_options()[4], 1);
}

TEST_F(Utility, FrameRateAndInputOptions) {
  // Records the last values it receives. skip starts true, so reading false later proves
  // SetFrameSkip(false) was called.
  struct Rate : FrameRateControl {
    void SetFrameRate(int32_t fps) override { rate = fps; }
    void SetFrameSkip(bool allowed) override { skip = allowed; }
    int32_t rate = 0;
    bool skip = true;
  } rate;
  s().Emit(28, {A(0, Int(30)), A(1, Int(0))});
  s().Emit(49, {A(1, Int(1)), A(2, Int(0))});
  s().Emit(49, {A(2, Int(1))});
  s().Stop();
  std::vector<bool> cursor;
  // Both hooks are set before Run so the commands in the first frame find them. The two
  // input-option commands produce the cursor requests false then true.
  h.vm->SetFrameRateControl(&rate);
  h.vm->SetCursorRequest([&](bool show) { cursor.push_back(show); });
  ASSERT_TRUE(Run());
  EXPECT_EQ(rate.rate, 30);
  EXPECT_FALSE(rate.skip);
  EXPECT_EQ(h.vm->input_options().joystick, 1);
  EXPECT_EQ(h.vm->input_options().keyboard_scan, 1);
  EXPECT_EQ(cursor, (std::vector<bool>{false, true}));
}

TEST_F(Utility, SystemFunctions) {
  testing::TempFolder folder("kirano-vm");
  s().Assign(Elem(1007, {Int(0)}), Str("out.txt"), 0, 3);
  s().Assign(Elem(1007, {Int(1)}), Str("hello"), 0, 3);
  s().Emit(116, {A(0, Int(1)), A(1, Var(1000))});
  s().Emit(116, {A(0, Int(2)), A(22, Elem(1007, {Int(1)}))});
  s().Emit(116, {A(0, Int(15)), A(22, Elem(1007, {Int(0)})), A(23, Elem(1007, {Int(1)}))});
  s().Emit(116, {A(0, Int(52)), A(22, Elem(1007, {Int(1)}))});
  s().Emit(116, {A(0, Int(52)), A(22, Elem(1007, {Int(0)}))});
  // A number with no registered handler logs no error line, as the empty lines below confirm.
  s().Emit(116, {A(0, Int(99999))});
  s().Stop();
  // The environment is copied, changed and handed back whole, keeping the settings the Harness
  // constructor made.
  MachineEnvironment env = h.vm->environment();
  env.game_folder_host = folder.str();
  h.vm->SetEnvironment(env);
  // An existing log file, so the check below can tell that the log was replaced rather than
  // appended to.
  testing::WriteFile(folder.path() / "debuglog.txt", std::string("old contents\n"));
  // Relative names are written in the current folder, which the engine sets
  // to the game folder at start-up.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const bool ran = Run();
  // The previous folder is restored before any ASSERT can return early and leave the process
  // inside the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 502);
  ASSERT_EQ(h.platform.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(h.platform.recording_dialogs.boxes[0].text, "= hello");
  const std::vector<uint8_t> out = testing::ReadFile(folder.path() / "out.txt");
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello\r\n");
  const std::vector<uint8_t> log = testing::ReadFile(folder.path() / "debuglog.txt");
  const std::string text = sjis::ToUtf8(std::string(log.begin(), log.end()));
  const std::string rule = "//" + std::string(76, '-');
  // rfind with position 0 checks the log starts with the rule line followed by the ■ heading.
  ASSERT_EQ(text.rfind(rule + "\n//■", 0), 0u) << text;  // the old file was replaced
  EXPECT_NE(text.find(" time="), std::string::npos);
  // The two debug-log calls appended hello and out.txt, each ending in LF; no CR appears anywhere
  // in the file.
  EXPECT_EQ(text.substr(text.size() - 14), "hello\nout.txt\n");
  EXPECT_EQ(text.find("old contents"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// A subsystem's numbers: the handler runs with the parsed arguments and its
// owner, sees text operands cut to 1023 bytes, and a later registration of a
// number replaces the earlier one; the machine's own numbers are entries of
// the same table.
TEST_F(Utility, SystemFunctionsOfOtherSubsystemsAreEntriesOfTheSameTable) {
  struct Seen {
    std::vector<std::string> texts;
    int64_t first_integer_operand = -1;
    int calls = 0;
  } seen, replaced;
  // Reads the Seen record through the owner pointer given at registration, collects both text
  // operands and the first integer operand, then stores 77 into the output. A failed store yields
  // an error.
  auto record = [](Machine& m, void* owner) -> uint8_t {
    Seen& s = *static_cast<Seen*>(owner);
    ++s.calls;
    s.texts.push_back(SystemFunctionText(m, kSystemFunctionText1));
    s.texts.push_back(SystemFunctionText(m, kSystemFunctionText1 + 1));
    // The integer operand is a variable reference, so its number is looked up in the store;
    // Var(1001) holds 5.
    s.first_integer_operand = m.vars().Integer(m.ArgumentRef(kSystemFunctionInteger1).number, 0);
    return m.StoreInteger(m.ArgumentRef(kSystemFunctionOutput), 77) ? kContinue : kYieldError;
  };
  const std::string long_text(1500, 'x');
  s().Assign(Elem(1007, {Int(0)}), Str(long_text), 0, 3);
  s().Assign(Var(1001), Int(5), 0, 1);
  // Argument 22 carries a 1500-byte text that the handler sees cut to 1023 bytes. No argument 23
  // is given, so the second text reads empty.
  s().Emit(116, {A(0, Int(7000)), A(1, Var(1000)), A(2, Var(1001)), A(22, Elem(1007, {Int(0)}))});
  s().Emit(116, {A(0, Int(7001)), A(1, Var(1002))});
  s().Stop();
  EXPECT_NE(h.vm->system_functions().Find(1), nullptr);  // the machine's own
  EXPECT_EQ(h.vm->system_functions().Find(7000), nullptr);
  h.vm->RegisterSystemFunction(7000, record, &seen);
  h.vm->RegisterSystemFunction(7001, record, &seen);
  // The second registration of 7001 replaces the first, so only replaced is called for it, and
  // seen counts only the 7000 call.
  h.vm->RegisterSystemFunction(7001, record, &replaced);
  ASSERT_TRUE(Run());
  EXPECT_TRUE(h.lines.empty());
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{std::string(1023, 'x'), ""}));
  EXPECT_EQ(seen.first_integer_operand, 5);
  EXPECT_EQ(h.Int(1000), 77);
  EXPECT_EQ(replaced.calls, 1);
  EXPECT_EQ(h.Int(1002), 77);
}

TEST(DebugLog, WarnsOnEveryWritePastTenMegabytes) {
  testing::TempFolder folder("kirano-log");
  platform::RecordingDialogs dialogs;
  DebugLog log(dialogs);
  log.SetFolder(folder.path());
  // Writing exactly the limit raises no warning. Every later append past it shows one dialog box,
  // giving two boxes for two writes.
  log.Append(kDebugLogFileName, true, std::string(kDebugLogLimit, 'x'));
  EXPECT_TRUE(dialogs.boxes.empty());
  log.Append(kDebugLogFileName, true, "one");
  log.Append(kDebugLogFileName, true, "two");
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_NE(sjis::ToUtf8(dialogs.boxes[0].text).find("log が 10MB を超えました。"), std::string::npos);
  log.Delete();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "debuglog.txt"));
}

}  // namespace
}  // namespace kr::vm::test
