// The variable store and the variable commands: definitions and limits,
// text operations, array operations, reset by class, variable information
// and system-variable providers.
#include <gtest/gtest.h>

#include <cmath>

#include "base/sjis.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

TEST(VariableStore, StoresConvertAndRefuseTextsIntoNumbers) {
  VariableStore v;
  v.Reset(1100);
  const uint32_t dims1[] = {3};
  // Three-element arrays of each type; every element of the text array starts as t.
  ASSERT_TRUE(v.Define(1000, 0, kTypeInteger, dims1, {}).ok());
  ASSERT_TRUE(v.Define(1001, 0, kTypeFloat, dims1, {}).ok());
  ASSERT_TRUE(v.Define(1002, 0, kTypeText, dims1, {0, 0, "t"}).ok());
  // A return of 0 means the store succeeded. The float 2.9 is truncated toward zero to 2, as -7.9
  // giving -7 in a later test confirms.
  EXPECT_EQ(v.SetFloat(1000, 0, 2.9), 0);
  EXPECT_EQ(v.Integer(1000, 0), 2);
  EXPECT_EQ(v.SetInteger(1001, 0, 3), 0);
  EXPECT_EQ(v.Float(1001, 0), 3.0);
  EXPECT_EQ(v.SetText(1000, 0, "x"), kErrorTypeMismatch);
  EXPECT_EQ(v.SetInteger(1002, 0, 1), kErrorTypeMismatch);
  // Index -1 and index 3, one past the three elements, are outside the array. Reading outside
  // gives 0 for a number and nullptr for a text.
  EXPECT_EQ(v.Integer(1000, -1), 0);
  EXPECT_EQ(v.Text(1002, 3), nullptr);
  EXPECT_EQ(v.SetInteger(1000, 3, 9), 0);  // outside: ignored
  EXPECT_EQ(*v.Text(1002, 2), "t");
  // A variable that was never defined takes no text; numbers go nowhere.
  EXPECT_EQ(v.SetText(1050, 0, "x"), kErrorTypeMismatch);
  EXPECT_EQ(v.SetInteger(1050, 0, 1), 0);
  EXPECT_EQ(v.SetFloat(1050, 0, 1.5), 0);
  EXPECT_EQ(v.Text(1050, 0), nullptr);
}

TEST(VariableStore, ElementLimits) {
  VariableStore v;
  v.Reset(1100);
  // 2000 × 2000 = 4,000,000 elements is accepted and 2001 × 2000 = 4,002,000 is refused. A zero
  // dimension gives kErrorNoElements. 0xFFFFFFFF squared would wrap in 32 bits but is reported as
  // too many elements.
  const uint32_t ok[] = {2000, 2000}, too_many[] = {2001, 2000}, none[] = {4, 0}, overflow[] = {0xFFFFFFFF, 0xFFFFFFFF};
  EXPECT_TRUE(v.Define(1000, 0, kTypeInteger, ok, {}).ok());
  EXPECT_EQ(v.Define(1000, 0, kTypeInteger, too_many, {}).error().number, kErrorTooManyElements);
  EXPECT_EQ(v.Define(1000, 0, kTypeInteger, none, {}).error().number, kErrorNoElements);
  EXPECT_EQ(v.Define(1000, 0, kTypeInteger, overflow, {}).error().number, kErrorTooManyElements);
}

// Floats that no integer holds (NaN, infinities, beyond 64 bits) give
// INT64_MIN when they are stored into or read from an integer.
TEST(VariableStore, FloatsBeyondIntegersTruncateToTheIndefiniteValue) {
  VariableStore v;
  v.Reset(1100);
  const uint32_t dims[] = {1};
  ASSERT_TRUE(v.Define(1000, 0, kTypeInteger, dims, {}).ok());
  ASSERT_TRUE(v.Define(1001, 0, kTypeFloat, dims, {}).ok());
  // 9223372036854775808.0 is 2^63, one past INT64_MAX, and -1e19 lies below INT64_MIN, which is
  // about -9.22e18.
  const double cases[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e19, 9223372036854775808.0};
  for (double f : cases) {
    EXPECT_EQ(v.SetFloat(1000, 0, f), 0);
    EXPECT_EQ(v.Integer(1000, 0), INT64_MIN) << f;
    // A float variable read as an integer is converted on reading, with the same INT64_MIN result.
    EXPECT_EQ(v.SetFloat(1001, 0, f), 0);
    EXPECT_EQ(v.Integer(1001, 0), INT64_MIN) << f;
  }
  EXPECT_EQ(v.SetFloat(1000, 0, -7.9), 0);
  EXPECT_EQ(v.Integer(1000, 0), -7);
}

// Every element holds its own copy of the initial text: the definition is
// refused before the copies are made when they would pass the byte cap.
TEST(VariableStore, TextArraysBeyondTheByteCapAreOutOfMemory) {
  VariableStore v;
  v.Reset(1100);
  const std::string text(4095, 'x');
  // 100000 copies of the 4095-byte text would be 409,500,000 bytes and are refused. 4,000,000
  // empty texts pass.
  const uint32_t small[] = {3}, large[] = {100000}, most[] = {4000000};
  ASSERT_TRUE(v.Define(1000, 0, kTypeText, small, {0, 0, "keep"}).ok());
  // Redefining an existing number with too large a fill fails as a whole, and the earlier
  // three-element definition stays in place.
  auto status = v.Define(1000, 0, kTypeText, large, {0, 0, text});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().number, kErrorOutOfMemory);
  EXPECT_EQ(v.Find(1000)->count, 3);  // unchanged
  EXPECT_EQ(*v.Text(1000, 2), "keep");
  // The most elements of the empty text, and numbers of any count, still fit.
  EXPECT_TRUE(v.Define(1001, 0, kTypeText, most, {}).ok());
  // Integers carry no per-element text copy, so the same 100000 count that failed for text passes.
  EXPECT_TRUE(v.Define(1002, 0, kTypeInteger, large, {}).ok());
}

// The three ways a text array is filled at once: a start-up definition, the
// text re-definition command and a whole-variable assignment.
TEST(VariableStore, EveryTextFillReportsOutOfMemory) {
  const std::string text(4095, 'x');
  enum Path { kStartUp, kRedefine, kWholeAssignment };
  for (Path path : {kStartUp, kRedefine, kWholeAssignment}) {
    SCOPED_TRACE(path);
    TestGame g;
    // Only the start-up path puts the large text into the definition. The other paths define empty
    // texts and fill them from the script.
    g.definitions = {path == kStartUp ? TextVar(1000, {100000}, text) : TextVar(1000, {100000})};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    if (path == kRedefine) sb.Emit(92, {A(0, Elem(1000, {Int(100000)})), A(1, Str(text), 3)});
    if (path == kWholeAssignment) sb.Assign(Whole(1000), Str(text), 0, 3);
    sb.Stop();
    Harness h;
    // A start-up failure makes Load itself return false. The other two paths load and fail during
    // the first frame. All three log kErrorOutOfMemory and stop the machine.
    if (path == kStartUp) {
      EXPECT_FALSE(h.Load(g));
    } else {
      ASSERT_TRUE(h.Load(g));
      h.Frame();
    }
    ASSERT_FALSE(h.lines.empty());
    EXPECT_EQ(h.ErrorNumbers().back(), kErrorOutOfMemory);
    EXPECT_TRUE(h.stopped());
  }
}

class VariableCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A three-element integer array, integer, float, four-element text array, text scalar, 2 × 2
    // integer array and three-element text array.
    game.definitions = {IntVar(1000, {3}), IntVar(1001), FloatVar(1002), TextVar(1003, {4}), TextVar(1004),
                        IntVar(1005, {2, 2}), TextVar(1006, {3})};
    s().Label("SYSTEM_START");
  }
  ScriptBuilder& s() { return game.Script(0); }
  void Run() {
    // On a failed load, the last logged line is printed to explain why.
    ASSERT_TRUE(h.Load(game)) << (h.lines.empty() ? "" : h.lines.back());
    h.Frame();
  }
  int32_t LastError() const { return h.lines.empty() ? 0 : h.ErrorNumbers().back(); }
  // variable utility (102) with A and the operation arguments.
  int Util(const Bytes& a, std::vector<Arg> more) {
    more.insert(more.begin(), A(0, a));
    return s().Emit(102, more);
  }

  TestGame game;
  Harness h;
};

TEST_F(VariableCommands, ExtractAndRemoveCountCharacters) {
  // 5 characters in 7 bytes: a, い, う, b, c.
  const std::string text = "a" + sjis::FromUtf8("いう") + "bc";  // 5 characters
  s().Assign(Var(1004), Str(text), 0, 3);
  // Operation 3 copies count characters from a 1-based start counted in characters rather than
  // bytes. Start 2, count 2 takes いう, which is 4 bytes.
  Util(Var(1004), {A(1, Elem(1003, {Int(0)})), A(3, Int(1)), A(4, Int(2)), A(5, Int(2))});
  // Operation 2 removes characters: start 3, count 2 drops う and b and leaves a, い, c.
  Util(Var(1004), {A(1, Elem(1003, {Int(1)})), A(2, Int(1)), A(4, Int(3)), A(5, Int(2))});
  // A start of 0 with a count of 0 yields an empty text without an error.
  Util(Var(1004), {A(1, Elem(1003, {Int(2)})), A(3, Int(1)), A(4, Int(0)), A(5, Int(0))});
  // With no start given, a count of 5 takes the whole text.
  Util(Var(1004), {A(1, Elem(1003, {Int(3)})), A(3, Int(1)), A(5, Int(5))});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Text(1003, 0), sjis::FromUtf8("いう"));
  EXPECT_EQ(h.Text(1003, 1), "a" + sjis::FromUtf8("い") + "c");
  EXPECT_EQ(h.Text(1003, 2), "");
  EXPECT_EQ(h.Text(1003, 3), text);
}

TEST_F(VariableCommands, ExtractAndRemoveErrors) {
  struct Case {
    int operation;
    int64_t start, count;
    int32_t error;
  } cases[] = {{3, 7, 1, 120010}, {3, 2, 5, 120020}, {2, 7, 1, 120110}, {2, 5, 2, 120120}, {3, 6, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TestGame g;
    g.definitions = {TextVar(1004, {1}, "abcde")};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    sb.Emit(102, {A(0, Var(1004)), A(static_cast<uint8_t>(c.operation), Int(1)), A(4, Int(c.start)),
                  A(5, Int(c.count))});
    sb.Stop();
    Harness run;
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    EXPECT_EQ(run.lines.empty() ? 0 : run.ErrorNumbers()[0], c.error);
  }
}

TEST_F(VariableCommands, ConversionsBetweenTypes) {
  s().Assign(Elem(1003, {Int(0)}), Str("0x1F"), 0, 3);
  s().Assign(Elem(1003, {Int(1)}), Str("-2.5"), 0, 3);
  s().Assign(Var(1002), Flt(1.25), 0, 2);
  // The text 0x1F is read as hexadecimal, giving 31; -2.5 stored into an integer becomes -2; the
  // float 1.25 becomes text with six decimals.
  Util(Elem(1003, {Int(0)}), {A(1, Var(1001)), A(6, Int(1))});
  Util(Elem(1003, {Int(1)}), {A(1, Elem(1000, {Int(1)})), A(6, Int(1))});
  Util(Var(1002), {A(1, Var(1004)), A(6, Int(1))});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1001), 31);
  EXPECT_EQ(h.Int(1000, 1), -2);
  EXPECT_EQ(h.Text(1004), "1.250000");
  // Same types, or no text at all, cannot be converted.
  for (auto [a, b] : {std::pair{1001, 1000}, std::pair{1001, 1002}}) {
    TestGame g;
    g.definitions = game.definitions;
    Harness run;
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    // Each pair runs in a fresh game with the fixture's definitions, so the first error is that
    // pair's own.
    sb.Emit(102, {A(0, Var(static_cast<uint16_t>(a))), A(1, Var(static_cast<uint16_t>(b))), A(6, Int(1))});
    sb.Stop();
    ASSERT_TRUE(run.Load(g));
    run.Frame();
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.ErrorNumbers().back(), 108200);
  }
}

TEST_F(VariableCommands, WidthAndCaseConversions) {
  s().Assign(Var(1004), Str("Ab1 " + sjis::FromUtf8("ｶｷ") + sjis::FromUtf8("ａｂ")), 0, 3);
  // Operation 11 widens every character, including the space and the half-width katakana.
  // Operation 12 narrows them again, and ａｂ becomes ab as well.
  Util(Var(1004), {A(1, Elem(1003, {Int(0)})), A(11, Int(1))});
  Util(Elem(1003, {Int(0)}), {A(1, Elem(1003, {Int(1)})), A(12, Int(1))});
  // Operation 7 upper-cases only half-width letters, leaving ａｂ as it is. Operation 8 also
  // upper-cases the full-width ones.
  Util(Var(1004), {A(1, Elem(1003, {Int(2)})), A(7, Int(1))});
  Util(Var(1004), {A(1, Elem(1003, {Int(3)})), A(8, Int(1))});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(sjis::ToUtf8(h.Text(1003, 0)), "Ａｂ１　カキａｂ");
  EXPECT_EQ(sjis::ToUtf8(h.Text(1003, 1)), "Ab1 ｶｷab");
  EXPECT_EQ(sjis::ToUtf8(h.Text(1003, 2)), "AB1 ｶｷａｂ");
  EXPECT_EQ(sjis::ToUtf8(h.Text(1003, 3)), "AB1 ｶｷＡＢ");
}

TEST_F(VariableCommands, ResizeInsertDelete) {
  // Starting from 10 11 12, insert and delete keep the count at three: insert drops the last
  // element and delete clears it.
  for (int i = 0; i < 3; ++i) s().Assign(Elem(1000, {Int(i)}), Int(10 + i));
  Util(Var(1000), {A(14, Int(1))});                // insert at 1: 10 0 11
  s().Assign(Var(1001), Elem(1000, {Int(2)}));
  Util(Var(1000), {A(15, Int(0))});                // delete at 0: 0 11 0
  Util(Var(1000), {A(13, Int(2), 1, 1)});          // resize += 2: 5 elements
  // The array is 0 11 0 0 0 here; an index past the end changes nothing but the already-zero last
  // element.
  Util(Var(1000), {A(14, Int(9))});                // insert beyond: only the last is cleared
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1001), 11);
  const Variable* v = h.vm->vars().Find(1000);
  ASSERT_EQ(v->count, 5);
  EXPECT_EQ(v->ints, (std::vector<int64_t>{0, 11, 0, 0, 0}));
}

// Resize operands at the ends of the 64-bit range: a sum that passes the
// limit is 101100, one below 1 shows the size message; nothing overflows.
TEST(VariableCommandsResize, ExtremeOperandsAreLimitedNotWrapped) {
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  struct Case {
    uint8_t op;
    int64_t v;
    int32_t error;  // 0: the size message box
  } cases[] = {
      {0, kMax, kErrorTooManyElements}, {0, kMin, 0},
      {1, kMax, kErrorTooManyElements}, {1, kMin, 0},
      {2, kMin, kErrorTooManyElements}, {2, kMax, 0},
      {3, kMax, kErrorTooManyElements}, {3, kMin, kErrorTooManyElements},
      {4, kMax, 0},                     {4, kMin, 0},
  };
  // Every case leaves the count at 3. An error case logs exactly one line; a size-message case
  // logs nothing and shows one dialog box.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.op} << " " << c.v);
    TestGame g;
    g.definitions = {IntVar(1000, {3})};
    ScriptBuilder& sb = g.Script(0);
    sb.Label("SYSTEM_START");
    sb.Emit(102, {A(0, Var(1000)), A(13, Int(c.v), 1, c.op)});
    sb.Stop();
    Harness h;
    ASSERT_TRUE(h.Load(g));
    h.Frame();
    EXPECT_EQ(h.vm->vars().Find(1000)->count, 3);
    if (c.error != 0) {
      ASSERT_EQ(h.lines.size(), 1u);
      EXPECT_EQ(h.ErrorNumbers()[0], c.error);
    } else {
      EXPECT_TRUE(h.lines.empty());
      EXPECT_EQ(h.platform.recording_dialogs.boxes.size(), 1u);
    }
  }
}

TEST_F(VariableCommands, ArrayOperationsOnTwoDimensionsShowTheirMessage) {
  Util(Var(1005), {A(13, Int(3))});
  s().Assign(Var(1001), Int(1));  // not reached in this turn: the resize yields
  s().Stop();
  Run();
  ASSERT_EQ(h.platform.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(h.platform.recording_dialogs.boxes[0].text),
            "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
  EXPECT_EQ(h.Int(1001), 0);
  // The second frame resumes after the yield and runs the assignment.
  h.Frame();
  EXPECT_EQ(h.Int(1001), 1);
}

TEST_F(VariableCommands, ResetByClassReappliesSelectedDefinitions) {
  // Initial values 5, 6, 7 and t, with classes 1, 2, 9 and 1; the last number of each helper call
  // is the class.
  game.definitions = {IntVar(1000, {1}, 5, 1), IntVar(1001, {1}, 6, 2), IntVar(1002, {1}, 7, 9),
                      TextVar(1003, {1}, "t", 1)};
  game.definitions[1].scope = kScopeGlobalKept;  // never reset
  // Zeroing the integers and changing the text makes any reset show up as its restored initial
  // value.
  for (uint16_t n : {1000, 1001, 1002}) s().Assign(Var(n), Int(0));
  s().Assign(Var(1003), Str("changed"), 0, 3);
  Util(Var(1000), {A(16, Int(1)), A(17, Int(1)), A(18, Int(1))});  // integer classes 1 and 2
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 5);           // class 1 selected
  EXPECT_EQ(h.Int(1001), 0);           // scope 3
  EXPECT_EQ(h.Int(1002), 7);           // another class: always
  EXPECT_EQ(h.Text(1003), "changed");  // a text class not selected
}

TEST_F(VariableCommands, VariableInformation) {
  s().Assign(Elem(1006, {Int(0)}), Str("pear"), 0, 3);
  s().Assign(Elem(1006, {Int(1)}), Str("apple"), 0, 3);
  s().Assign(Elem(1006, {Int(2)}), Str("apple"), 0, 3);
  s().Assign(Var(1004), Str(sjis::FromUtf8("あx")), 0, 3);
  s().Assign(Elem(1000, {Int(2)}), Int(4));
  auto info = [&](const Bytes& a, uint16_t out, std::vector<Arg> more) {
    // The output element is (out / 2, out % 2), so outputs 0 to 3 fill the 2 × 2 array in the same
    // order as the flat reads of elements 0 to 3 below.
    more.insert(more.begin(), {A(0, a), A(1, Elem(1005, {Int(out / 2), Int(out % 2)}))});
    s().Emit(103, more);
  };
  // Into a 2 x 2 integer array, element by element.
  info(Var(1004), 0, {A(3, Int(1))});                             // first character width: 2
  info(Var(1005), 1, {A(6, Int(1))});                             // size of dimension 1: 2
  info(Var(1004), 2, {A(13, Int(1))});                            // characters: 2
  info(Var(1000), 3, {A(14, Int(1)), A(17, Int(4))});             // search: index 2
  s().Assign(Var(1001), Int(0));
  // pear, apple, apple over the range 0 to 2: the first of the two equal apple entries is
  // reported, index 1.
  s().Emit(103, {A(0, Var(1006)), A(1, Var(1001)), A(15, Int(1)), A(20, Int(0)), A(21, Int(2))});  // minimum: 1
  // The first character's two Shift-JIS bytes read as one number, high byte first.
  s().Emit(103, {A(0, Var(1004)), A(1, Elem(1000, {Int(0)})), A(16, Int(1))});                      // code
  s().Emit(103, {A(0, Var(1000)), A(1, Elem(1000, {Int(1)})), A(14, Int(1)), A(17, Int(4)), A(20, Int(3))});
  s().Stop();
  Run();
  EXPECT_TRUE(h.lines.empty()) << h.lines[0];
  EXPECT_EQ(h.Int(1005, 0), 2);
  EXPECT_EQ(h.Int(1005, 1), 2);
  EXPECT_EQ(h.Int(1005, 2), 2);
  EXPECT_EQ(h.Int(1005, 3), 2);
  EXPECT_EQ(h.Int(1001), 1);
  EXPECT_EQ(h.Int(1000, 0), 0x82A0);
  EXPECT_EQ(h.Int(1000, 1), -1);  // a start at the end finds nothing
}

TEST_F(VariableCommands, TextQueriesOnOtherTypesAreErrors) {
  s().Emit(103, {A(0, Var(1001)), A(1, Var(1001)), A(13, Int(1))});
  s().Stop();
  Run();
  EXPECT_EQ(LastError(), 108220);
}

TEST_F(VariableCommands, FirstCharacterOfAnEmptyTextIsAnError) {
  s().Emit(103, {A(0, Var(1004)), A(1, Var(1001)), A(3, Int(1))});
  s().Stop();
  Run();
  EXPECT_EQ(LastError(), 101450);
}

TEST(SystemVariables, ProvidersAnswerTheirNumbersAndTakeStores) {
  struct Mouse : core::SystemVariableProvider {
    // Only 133 is answered. Store packs number, index and value into one integer so a single check
    // covers all three: 144 × 1000 + 2 × 100 + 5 = 144205.
    int64_t GetInteger(uint32_t number, int64_t) override { return number == 133 ? x : 0; }
    void SetInteger(uint32_t number, int64_t n, int64_t value) override { stored = number * 1000 + n * 100 + value; }
    int64_t x = 321;
    int64_t stored = 0;
  } mouse;
  TestGame g;
  g.definitions = {IntVar(1000), IntVar(1001)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Var(133));
  s.Assign(Elem(144, {Int(2)}), Int(5));  // a writable key counter: stored as it is
  // 138 lies in neither registered range, 133-137 or 144.
  s.Assign(Var(1001), Var(138));          // nobody provides 138 yet: 0
  s.Stop();
  Harness h;
  h.vm->ProvideSystemVariables(133, 137, &mouse);
  h.vm->ProvideSystemVariables(144, 144, &mouse);
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_TRUE(h.lines.empty());
  EXPECT_EQ(h.Int(1000), 321);
  EXPECT_EQ(mouse.stored, 144 * 1000 + 2 * 100 + 5);
  EXPECT_EQ(h.Int(1001), 0);
}

TEST(SystemVariables, TimeAndEngineValues) {
  TestGame g;
  g.definitions = {IntVar(1000, {8})};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Elem(1000, {Int(0)}), Elem(0, {Int(8)}));    // start year
  s.Assign(Elem(1000, {Int(1)}), Elem(0, {Int(0)}));    // current year
  s.Assign(Elem(1000, {Int(2)}), Var(109));              // frame number
  s.Assign(Elem(1000, {Int(3)}), Var(110));              // pass number
  s.Assign(Elem(1000, {Int(4)}), Var(126));              // tasks under the root
  s.Assign(Elem(1000, {Int(5)}), Var(48));               // no loop: 0
  s.Stop();
  Harness h;
  // The machine reads the frame number through this pointer when system variable 109 is evaluated,
  // giving 41.
  std::atomic<int64_t> frame{41};
  MachineEnvironment env = h.vm->environment();
  env.start_time[0] = 2024;
  env.frame_number = &frame;
  h.vm->SetEnvironment(env);
  ASSERT_TRUE(h.Load(g));
  h.Frame();
  EXPECT_EQ(h.Int(1000, 0), 2024);
  EXPECT_GE(h.Int(1000, 1), 2024);
  EXPECT_EQ(h.Int(1000, 2), 41);
  EXPECT_EQ(h.Int(1000, 3), 1);
  // The pass count is 1 and one task sits under the root: the SYSTEM task the Harness creates.
  EXPECT_EQ(h.Int(1000, 4), 1);
  EXPECT_EQ(h.Int(1000, 5), 0);
}

}  // namespace
}  // namespace kr::vm::test
