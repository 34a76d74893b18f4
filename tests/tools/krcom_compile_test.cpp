// The compiler's output for small sources: instruction layouts of the
// control structures, calls and returns, argument records, expressions,
// variable definitions and labels, and the errors that name file, line and
// column.
#include <gtest/gtest.h>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "tests/tools/krcom_test_util.h"
#include "tools/krcom/catalogue.h"
#include "tools/krcom/expression_code.h"

namespace kr::krcom {
namespace {

using testing::Code;
using testing::CompileFiles;
using testing::CompileText;

// Labels are stored in hash order, not name order, so the search is a linear scan. It returns the
// first record with the name, or null.
const vm::LabelRecord* FindLabel(const CompiledGame& g, const std::string& name) {
  for (const auto& l : g.labels.labels)
    if (l.name == name) return &l;
  return nullptr;
}

// Looks a definition up by variable number, giving null when none has it.
const vm::VariableDefinition* FindDefinition(const CompiledGame& g, uint16_t number) {
  for (const auto& d : g.variables.records)
    if (d.number == number) return &d;
  return nullptr;
}

// Indexes in the dump are instruction positions. block_begin's else names the first block_branch
// (3), and that branch's next names the following one (6). Each taken branch ends in block_exit,
// while else -> 3 and next -> 6 skip over them. The last branch, the else, has no condition and
// falls through to block_end at 8.
TEST(KrcomCompile, IfElifElseBranchesExitToTheCommonEnd) {
  auto c = CompileText(
      "int x\n"
      "if x == 1 { x = 10 } elif x == 2 { x = 20 } else { x = 30 }\n");
  EXPECT_EQ(Code(c),
            "     0  line 2     block_begin\n"
            "        condition = v1000 == 1   (selector 1)\n"
            "        else -> 3\n"
            "        end -> 8\n"
            "     1  line 2     assign  v1000 = 10   (selectors 1, 1)\n"
            "     2  line 2     block_exit\n"
            "     3  line 2     block_branch\n"
            "        condition = v1000 == 2   (selector 1)\n"
            "        next -> 6\n"
            "     4  line 2     assign  v1000 = 20   (selectors 1, 1)\n"
            "     5  line 2     block_exit\n"
            "     6  line 2     block_branch\n"
            "     7  line 2     assign  v1000 = 30   (selectors 1, 1)\n"
            "     8  line 2     block_end\n");
}

// With no else, a false condition goes straight to block_end at 2.
TEST(KrcomCompile, IfWithoutElseHasNoElseTarget) {
  auto c = CompileText("int x\nif x { x = 1 }\n");
  EXPECT_EQ(Code(c),
            "     0  line 2     block_begin\n"
            "        condition = v1000   (selector 1)\n"
            "        else -> none\n"
            "        end -> 2\n"
            "     1  line 2     assign  v1000 = 1   (selectors 1, 1)\n"
            "     2  line 2     block_end\n");
}

// while becomes loop_begin with count -1, an endless loop. Inside it is an if on the negated
// condition, (v1000 < 3) == 0, whose body is loop_leave. The loop body comes after that if's
// block_end. exit -> 5 names the loop_end.
TEST(KrcomCompile, WhileIsAnEndlessLoopThatLeavesWhenTheConditionFails) {
  auto c = CompileText("int i\nwhile i < 3 {\n  i += 1\n}\n");
  EXPECT_EQ(Code(c),
            "     0  line 2     loop_begin\n"
            "        unused0 = (empty)   (selector 0)\n"
            "        count = -1   (selector 1)\n"
            "        exit -> 5\n"
            "     1  line 2     block_begin\n"
            "        condition = (v1000 < 3) == 0   (selector 1)\n"
            "        else -> none\n"
            "        end -> 3\n"
            "     2  line 2     loop_leave\n"
            "     3  line 2     block_end\n"
            "     4  line 3     assign  v1000 += 1   (selectors 1, 1)\n"
            "     5  line 2     loop_end\n");
}

// loop 3 stores count 3, and a bare loop stores -1. break 2 writes a levels record of 2 and so
// leaves both loops. continue at the default level writes no record.
TEST(KrcomCompile, LoopCountBreakAndContinueLevels) {
  auto c = CompileText(
      "int i\n"
      "loop 3 {\n"
      "  loop {\n"
      "    break 2\n"
      "    continue\n"
      "  }\n"
      "}\n");
  EXPECT_EQ(Code(c),
            "     0  line 2     loop_begin\n"
            "        unused0 = (empty)   (selector 0)\n"
            "        count = 3   (selector 1)\n"
            "        exit -> 5\n"
            "     1  line 3     loop_begin\n"
            "        unused0 = (empty)   (selector 0)\n"
            "        count = -1   (selector 1)\n"
            "        exit -> 4\n"
            "     2  line 4     loop_leave\n"
            "        levels = 2   (selector 1)\n"
            "     3  line 5     loop_next\n"
            "     4  line 3     loop_end\n"
            "     5  line 2     loop_end\n");
}

// block is a block_begin with the constant condition 1. leave 2 leaves both the inner if and the
// block, exit becomes block_exit and redo becomes block_repeat.
TEST(KrcomCompile, BlockLeaveRedoAndExit) {
  auto c = CompileText(
      "int x\n"
      "block {\n"
      "  if x { leave 2 }\n"
      "  if x { exit }\n"
      "  redo\n"
      "}\n");
  EXPECT_EQ(Code(c),
            "     0  line 2     block_begin\n"
            "        condition = 1   (selector 1)\n"
            "        else -> none\n"
            "        end -> 8\n"
            "     1  line 3     block_begin\n"
            "        condition = v1000   (selector 1)\n"
            "        else -> none\n"
            "        end -> 3\n"
            "     2  line 3     block_leave\n"
            "        levels = 2   (selector 1)\n"
            "     3  line 3     block_end\n"
            "     4  line 4     block_begin\n"
            "        condition = v1000   (selector 1)\n"
            "        else -> none\n"
            "        end -> 6\n"
            "     5  line 4     block_exit\n"
            "     6  line 4     block_end\n"
            "     7  line 5     block_repeat\n"
            "     8  line 2     block_end\n");
}

TEST(KrcomCompile, CallPacksTheValueCountsIntoTheInstructionWord) {
  // Integer count in bits 3..7, text count in bits 9..13, float count split
  // into bits 0..2 (count / 4) and 14..15 (count % 4).
  struct Case {
    int ints, floats, texts;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {5, 6, 3}, {16, 16, 16}, {0, 3, 0}, {0, 4, 0}, {2, 13, 1}};
  for (const Case& k : cases) {
    std::string args;
    // Each value is appended with a comma separator. Floats are written as "i.5", so they are
    // float literals and not integers.
    for (int i = 0; i < k.ints; ++i) args += std::string(args.empty() ? "" : ", ") + std::to_string(i);
    for (int i = 0; i < k.floats; ++i) args += std::string(args.empty() ? "" : ", ") + std::to_string(i) + ".5";
    for (int i = 0; i < k.texts; ++i) args += std::string(args.empty() ? "" : ", ") + "\"t\"";
    // The label *there gives the call a target, so no unknown-label error interferes.
    auto c = CompileText("call there(" + args + ")\n*there\n");
    ASSERT_TRUE(c.game) << c.errors;
    const auto& ins = c.game->scripts[0].instructions[0];
    ASSERT_EQ(ins.command, code::kCall);
    const uint16_t w = ins.word;
    // For {5, 6, 3} the word is 5 << 3 = 40, plus 6 / 4 = 1 in bits 0..2, plus 6 % 4 = 2 << 14 =
    // 32768, plus 3 << 9 = 1536, giving 34345. Decoded: (34345 >> 3) & 31 = 5, (34345 & 7) * 4 +
    // (34345 >> 14) = 6, and (34345 >> 9) & 31 = 3.
    EXPECT_EQ((w >> 3) & 31, k.ints);
    EXPECT_EQ((w & 7) * 4 + (w >> 14), k.floats);
    EXPECT_EQ((w >> 9) & 31, k.texts);
    // There is one record for the label plus one for each value.
    EXPECT_EQ(ins.args.size(), static_cast<size_t>(1 + k.ints + k.floats + k.texts));
    // Integer i is argument i, float i is 16 + i, text i is 32 + i.
    for (const auto& r : ins.args) {
      // Id 0 is the label record, so it has no count to check.
      if (r.id == 0) continue;
      if (r.id <= 16) EXPECT_LE(r.id, k.ints);
      else if (r.id <= 32) EXPECT_LE(r.id - 16, k.floats);
      else EXPECT_LE(r.id - 32, k.texts);
    }
  }
  // Seventeen integers are one more than the 5-bit field's permitted 16.
  std::string seventeen = "1";
  for (int i = 1; i < 17; ++i) seventeen += ", 1";
  EXPECT_NE(CompileText("call there(" + seventeen + ")\n*there\n").errors.find("at most 16 values of each type"),
            std::string::npos);
}

TEST(KrcomCompile, SubParametersAreCallFrameSlotsAndReturnValuesComeBack) {
  auto c = CompileText(
      "int r\n"
      "r = call add(2, 3.5, \"x\")\n"
      "sub add(int a, float b, str t) {\n"
      "  a += 1\n"
      "  return a, b, t\n"
      "}\n");
  // The caller's values go into int1/float1/str1, and the sub reads them as v53[1], v54[1] and
  // v55[1]. Its return values are read back in the caller as v60[1]. Between the main code and the
  // sub body at 4, the compiler places a wait of 60 frames and a jump to @idle0. The sub ends in
  // an empty return.
  EXPECT_EQ(Code(c),
            "     0  line 2     call [int 1, float 1, str 1]\n"
            "        label = \"add\"   (selector 3)\n"
            "        int1 = 2   (selector 1)\n"
            "        float1 = 3.5   (selector 2)\n"
            "        str1 = \"x\"   (selector 3)\n"
            "     1  line 2     assign  v1000 = v60[1]   (selectors 1, 1)\n"
            "     2  line 6     wait\n"
            "        frames = 60   (selector 1)\n"
            "     3  line 6     jump\n"
            "        label = \"@idle0\"   (selector 3)\n"
            "     4  line 4     assign  v53[1] += 1   (selectors 1, 1)\n"
            "     5  line 5     return [int 1, float 1, str 1]\n"
            "        int1 = v53[1]   (selector 1)\n"
            "        float1 = v54[1]   (selector 2)\n"
            "        str1 = v55[1]   (selector 3)\n"
            "     6  line 5     return [int 0, float 0, str 0]\n");
  ASSERT_TRUE(c.game);
  const vm::LabelRecord* add = FindLabel(*c.game, "add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->index, 4u);
  EXPECT_EQ(add->block_depth, 0);
  // A sub's word carries its declared counts even when fewer values are given.
  auto fewer = CompileText("call add(1)\nsub add(int a, int b) { }\n");
  ASSERT_TRUE(fewer.game) << fewer.errors;
  EXPECT_EQ((fewer.game->scripts[0].instructions[0].word >> 3) & 31, 2);
}

TEST(KrcomCompile, ReturnInsideStructuresFirstResetsTheDepthsThroughALabel) {
  auto c = CompileText(
      "sub f() {\n"
      "  loop {\n"
      "    if 1 { return 7 }\n"
      "  }\n"
      "}\n");
  ASSERT_TRUE(c.game) << c.errors;
  const auto& code = c.game->scripts[0].instructions;
  // f: loop_begin, block_begin, jump, return, block_end, loop_end, return.
  const vm::LabelRecord* f = FindLabel(*c.game, "f");
  ASSERT_NE(f, nullptr);
  // Following the layout above, the jump is two instructions after the sub's label, behind
  // loop_begin and block_begin.
  const size_t jump = f->index + 2;
  ASSERT_EQ(code[jump].command, code::kJump);
  ASSERT_EQ(code[jump + 1].command, code::kReturn);
  const auto& ex = c.game->scripts[0].expressions;
  const auto& rec = code[jump].args[0];
  // The record's expression starts with 'M' and a two-byte length, so skipping 3 bytes leaves the
  // label name's text.
  std::string name = TextLiteralValue(std::span<const uint8_t>(ex.data() + rec.offset + 3, rec.length - 3));
  const vm::LabelRecord* target = FindLabel(*c.game, name);
  ASSERT_NE(target, nullptr) << name;
  // The generated label sits just before the return and records depth 0. Jumping there resets the
  // open block and loop depths before return runs.
  EXPECT_EQ(target->index, jump + 1);
  EXPECT_EQ(target->block_depth, 0);
  EXPECT_EQ(target->loop_depth, 0);
  // A return outside any structure needs no jump.
  auto plain = CompileText("sub g() {\n  return\n}\n");
  ASSERT_TRUE(plain.game);
  EXPECT_EQ(plain.game->scripts[0].instructions[FindLabel(*plain.game, "g")->index].command, code::kReturn);
}

TEST(KrcomCompile, LabelsRecordTheirDepthsRelativeToTheirSub) {
  auto c = CompileText(
      "*top\n"
      "loop {\n"
      "  if 1 {\n"
      "    *inner\n"
      "  }\n"
      "}\n"
      "sub s() {\n"
      "  block {\n"
      "    *in_sub\n"
      "  }\n"
      "}\n");
  ASSERT_TRUE(c.game) << c.errors;
  struct Want {
    const char* name;
    int blocks, loops;
  } wants[] = {{"top", 0, 0}, {"inner", 1, 1}, {"s", 0, 0}, {"in_sub", 1, 0}, {"SYSTEM_START", 0, 0}};
  for (const Want& w : wants) {
    const vm::LabelRecord* l = FindLabel(*c.game, w.name);
    ASSERT_NE(l, nullptr) << w.name;
    EXPECT_EQ(l->block_depth, w.blocks) << w.name;
    EXPECT_EQ(l->loop_depth, w.loops) << w.name;
  }
  // The labels are sorted by hash and the buckets point at the first of each top byte.
  const auto& labels = c.game->labels.labels;
  // Hashes must be ascending. For each label, the bucket of its top hash byte must hold an index
  // no later than the label's own. For example, a label at k with hash >> 24 == 0x12 needs
  // buckets[0x12] <= k.
  for (size_t k = 1; k < labels.size(); ++k) EXPECT_LE(labels[k - 1].hash, labels[k].hash);
  for (size_t k = 0; k < labels.size(); ++k) EXPECT_LE(c.game->labels.buckets[labels[k].hash >> 24], k);
}

TEST(KrcomCompile, AssignmentOperatorsAndTargets) {
  auto c = CompileText(
      "int i\nfloat f\nstr s\nint a[4]\n"
      "i = 1\ni += 1\ni -= 1\ni *= 2\ni /= 2\ni %= 3\ni &= 3\ni |= 4\ni ^= 5\n"
      "s += \"x\"\ns = i\na[] = 7\nf = i / 2\ni++\n");
  ASSERT_TRUE(c.game) << c.errors;
  const auto& code = c.game->scripts[0].instructions;
  // The nine operators, in source order from = to ^=, must be codes 0 to 8.
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(code[static_cast<size_t>(k)].command, code::kAssign);
    EXPECT_EQ(code[static_cast<size_t>(k)].args[0].op, k) << k;
  }
  const std::string text = Code(c);
  ASSERT_NE(text.find("     9  line 14"), std::string::npos) << text;
  // A text += is an append, a number assigned to a text is wrapped in str(), and i++ compiles as
  // += 1.
  EXPECT_EQ(text.substr(text.find("     9  line 14")),
            "     9  line 14    assign  v1002 += \"x\"   (selectors 1, 3)\n"
            "    10  line 15    assign  v1002 = str(v1000)   (selectors 1, 3)\n"
            "    11  line 16    assign  v1003[] = 7   (selectors 1, 1)\n"
            "    12  line 17    assign  v1001 = v1000 / 2   (selectors 1, 1)\n"
            "    13  line 18    assign  v1000 += 1   (selectors 1, 1)\n");
}

TEST(KrcomCompile, FloatArithmeticDecidesTheEvaluatorSelector) {
  auto c = CompileText(
      "int i\nfloat f\nstr s\n"
      "i = f * 2\n"        // float arithmetic, truncated into the integer
      "i = i[0] + 1\n"     // integer
      "s = str(f)\n"       // text with float arithmetic
      "s = \"n\" + str(i)\n"  // text with integer arithmetic
      "i = i[f]\n");       // subscripts are integer arithmetic
  ASSERT_TRUE(c.game) << c.errors;
  const auto& code = c.game->scripts[0].instructions;
  // The selector follows the arithmetic: 1 integer, 2 float, 3 text, 4 text computed with float
  // arithmetic. A float index inside a subscript still leaves the expression at 1.
  EXPECT_EQ(code[0].args[1].selector, 2);
  EXPECT_EQ(code[1].args[1].selector, 1);
  EXPECT_EQ(code[2].args[1].selector, 4);
  EXPECT_EQ(code[3].args[1].selector, 3);
  EXPECT_EQ(code[4].args[1].selector, 1);
}

TEST(KrcomCompile, TextLiteralsRoundTripWhateverTheyContain) {
  const std::string texts[] = {"plain", "a\"b'c`d|e~f^g$h@i!j?k", "back\\slash\\", "line\nfeed\ttab",
                               "日本語の\\テキスト", ""};
  for (const std::string& t : texts) {
    ExpressionWriter w;
    const std::string sjis = sjis::FromUtf8(t);
    ASSERT_TRUE(w.Text(sjis)) << t;
    const auto& b = w.bytes();
    ASSERT_EQ(b[0], 'M');
    // The length is little-endian in bytes 1 and 2, and the whole literal is that length plus 3
    // bytes.
    const size_t n = b[1] | b[2] << 8;
    ASSERT_EQ(n + 3, b.size());
    EXPECT_EQ(TextLiteralValue(std::span<const uint8_t>(b.data() + 3, n)), sjis) << t;
  }
  // A Shift-JIS trail byte equal to a quote candidate does not end the text.
  ExpressionWriter w;
  std::string tricky = sjis::FromUtf8("ソ表");  // trail bytes 0x5C
  ASSERT_TRUE(w.Text(tricky));
  EXPECT_EQ(TextLiteralValue(std::span<const uint8_t>(w.bytes().data() + 3, w.bytes().size() - 3)), tricky);
}

TEST(KrcomCompile, MessageLinesCarryTheirShiftJisBytesAndMessageEndItsMarkers) {
  auto c = CompileFiles({{"/game/main.krs", "include \"b.krs\"\n> こんにちは\\n  \nmessage_end()\n"},
                         {"/game/b.krs", "\n\nmessage_end()\n"}});
  ASSERT_TRUE(c.game) << c.errors;
  const auto& s0 = c.game->scripts[0];
  ASSERT_EQ(s0.instructions[0].command, code::kMessageText);
  const auto& r = s0.instructions[0].args[0];
  // The escaped \n in the source becomes a newline byte, and the trailing spaces are dropped from
  // the stored text.
  EXPECT_EQ(std::string(s0.expressions.begin() + r.offset, s0.expressions.begin() + r.offset + r.length),
            sjis::FromUtf8("こんにちは\n"));
  // Marker words: a message number counted over all files, then the line.
  auto marker = [](const vm::ScriptFile& s, size_t ins) {
    // The marker record holds two 32-bit words, read in order as message number and line.
    const auto& m = s.instructions[ins].args[0];
    ByteReader rd(s.expressions.data() + m.offset, m.length);
    uint32_t a = rd.U32();
    uint32_t b = rd.U32();
    return std::make_pair(a, b);
  };
  // b.krs is included before main's message_end, yet main's is message 1 and b's message 2. The
  // count goes file by file in script order.
  EXPECT_EQ(marker(s0, 1), std::make_pair(1u, 3u));
  EXPECT_EQ(marker(c.game->scripts[1], 0), std::make_pair(2u, 3u));
}

TEST(KrcomCompile, CommandArgumentsTakeIdsOperatorsAndChecks) {
  auto c = CompileText("int n\nlayer(name = \"bg\", x += 5, visible, priority = n, opacity -= 2)\n");
  ASSERT_TRUE(c.game) << c.errors;
  const auto& ins = c.game->scripts[0].instructions[0];
  ASSERT_EQ(ins.command, 1);
  ASSERT_EQ(ins.args.size(), 5u);
  struct Want {
    uint8_t id, selector, op;
  } wants[] = {{0, 3, 0}, {4, 1, 1}, {2, 1, 0}, {6, 1, 0}, {3, 1, 2}};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(ins.args[k].id, wants[k].id) << k;
    EXPECT_EQ(ins.args[k].selector, wants[k].selector) << k;
    EXPECT_EQ(ins.args[k].op, wants[k].op) << k;
  }
  // A constant that the engine's range check would refuse is refused here,
  // with the engine's own rule (only the low 32 bits count for check 12).
  EXPECT_NE(CompileText("layer(name = \"a\", opacity = 257)\n").errors.find("main.krs:1:29: error: argument 'opacity' of layer must be 0..256, not 257"),
            std::string::npos);
  // 0x100000000 has zero low 32 bits, which is within 0..256. Column 29 above is where 257 starts,
  // so range errors point at the value.
  EXPECT_TRUE(CompileText("layer(name = \"a\", opacity = 0x100000000)\n").game);
  EXPECT_TRUE(CompileText("layer(name = \"a\", opacity += 300)\n").game);  // operators are clamped by the command
  EXPECT_NE(CompileText("window_hide(window = 4)\n").errors.find("must be 0..3"), std::string::npos);
}

TEST(KrcomCompile, CommandArgumentErrors) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"layer(nam = \"a\")\n", "main.krs:1:7: error: command 'layer' has no argument 'nam'"},
      {"layer(x = 1, x = 2)\n", "main.krs:1:14: error: argument 'x' is given twice"},
      {"layer(name)\n", "main.krs:1:7: error: argument 'name' needs a value"},
      {"layer(name += \"a\")\n", "main.krs:1:7: error: argument 'name' takes only '='"},
      {"layer(x %= 2)\n", "main.krs:1:7: error: an argument takes = += -= *= or /="},
      {"layer(x = \"a\")\n", "main.krs:1:11: error: expected a number, found a text"},
      {"layer_info(name = \"a\", out = 5)\n", "main.krs:1:30: error: argument 'out' needs a variable"},
      {"assign(target = 1)\n", "main.krs:1:1: error: 'assign' is written as a statement"},
      {"frobnicate()\n", "main.krs:1:1: error: unknown command 'frobnicate'"},
      {"message_end(x = 1)\n", "main.krs:1:13: error: message_end takes no arguments"},
      {"label_exists(label = nowhere, out = sys.frame)\n", "main.krs:1:22: error: unknown label 'nowhere'"},
  };
  // Every case must fail to produce a game and must report the exact position. For example, column
  // 14 is the second x in "layer(x = 1, x = 2)".
  for (const Case& k : cases) {
    auto c = CompileText(k.source);
    EXPECT_FALSE(c.game) << k.source;
    EXPECT_NE(c.errors.find(k.error), std::string::npos) << k.source << "\n" << c.errors;
  }
}

TEST(KrcomCompile, VariableDefinitionsCarryScopeClassDimensionsAndInitialValues) {
  auto c = CompileFiles({{"/game/main.krs",
                          "const W = 4\n"
                          "int a = 3\n"
                          "local float b = 2.5\n"
                          "persistent class 2 int grid[W, W * 2] = -1\n"
                          "str t = \"x\" + sys.game_folder\n"
                          "int c = 7 / 2 + 0.9\n"
                          "include \"other.krs\"\n"},
                         {"/game/other.krs", "local int a = 9\n"}});
  ASSERT_TRUE(c.game) << c.errors;
  const auto& g = *c.game;
  // Numbers go in declaration order: a 1000, b 1001, grid 1002, t 1003, c 1004. The const W gets
  // none. other.krs's local a does not clash with the global a and becomes 1005, the highest.
  auto a = FindDefinition(g, 1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->scope, vm::kScopeGlobal);
  EXPECT_EQ(a->int_value, 3);
  auto b = FindDefinition(g, 1001);
  EXPECT_EQ(b->scope, vm::kScopeScript);
  EXPECT_EQ(b->script, 0);
  EXPECT_EQ(b->type, vm::kTypeFloat);
  EXPECT_EQ(b->float_value, 2.5);
  auto grid = FindDefinition(g, 1002);
  EXPECT_EQ(grid->scope, vm::kScopeGlobalKept);
  EXPECT_EQ(grid->cls, 2);
  // W is 4, so grid[W, W * 2] has dimensions 4 and 8.
  EXPECT_EQ(grid->dims, (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(grid->int_value, -1);
  auto t = FindDefinition(g, 1003);
  // A text initial value stays an expression, with sys.game_folder as v104.
  EXPECT_EQ(DecodeExpression(t->text_expression), "\"x\" + v104");
  // 7 / 2 + 0.9 is computed the engine's way: in float arithmetic (4.4), then truncated.
  EXPECT_EQ(FindDefinition(g, 1004)->int_value, 4);
  auto other = FindDefinition(g, 1005);
  EXPECT_EQ(other->scope, vm::kScopeScript);
  EXPECT_EQ(other->script, 1);
  // Every system variable is defined, with its type and room for its elements.
  auto date = FindDefinition(g, 0);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->scope, vm::kScopeGlobalKept);
  EXPECT_EQ(date->dims, std::vector<uint32_t>{16});
  EXPECT_EQ(FindDefinition(g, 10)->type, vm::kTypeFloat);
  EXPECT_EQ(FindDefinition(g, 122)->type, vm::kTypeText);
  EXPECT_EQ(FindDefinition(g, 144)->dims, std::vector<uint32_t>{1024});
  EXPECT_EQ(g.table.highest_variable, 1005u);
  EXPECT_EQ(g.table.format, 555u);
}

TEST(KrcomCompile, IncludedFilesShareGlobalsAndLabelsButNotLocals) {
  auto c = CompileFiles({{"/game/main.krs", "include \"lib/util.krs\"\ncounter = 1\ncall helper()\njump far\n"},
                         {"/game/lib/util.krs", "int counter\nlocal int hidden\nsub helper() { }\n*far\n"}});
  ASSERT_TRUE(c.game) << c.errors;
  // Included files join the script list in order, with the path relative to the main file's folder
  // and a backslash separator.
  EXPECT_EQ(c.game->script_list.entries.size(), 2u);
  EXPECT_EQ(c.game->script_list.entries[1].name, "lib\\util.krs");
  EXPECT_EQ(FindLabel(*c.game, "far")->script, 1);
  auto hidden = CompileFiles({{"/game/main.krs", "include \"util.krs\"\nhidden = 1\n"},
                              {"/game/util.krs", "local int hidden\n"}});
  // A local declared in util.krs is unknown in main.krs even though util.krs is included.
  EXPECT_NE(hidden.errors.find("main.krs:2:1: error: unknown variable or constant 'hidden'"), std::string::npos)
      << hidden.errors;
  auto missing = CompileFiles({{"/game/main.krs", "\ninclude \"nope.krs\"\n"}});
  // The missing file is reported at its include line, with the path resolved against /game.
  EXPECT_NE(missing.errors.find("main.krs:2:1: error: cannot read the source file '/game/nope.krs'"),
            std::string::npos)
      << missing.errors;
  // Including a file twice (or in a cycle) reads it once.
  auto cycle = CompileFiles({{"/game/main.krs", "include \"a.krs\"\ninclude \"a.krs\"\n"},
                             {"/game/a.krs", "include \"main.krs\"\n"}});
  ASSERT_TRUE(cycle.game) << cycle.errors;
  EXPECT_EQ(cycle.game->scripts.size(), 2u);
}

TEST(KrcomCompile, SystemVariablesByName) {
  auto c = CompileText(
      "int k\n"
      "k = sys.key_enter + sys.press_a + sys.slot_space + sys.date[3]\n"
      "sys.key_escape = 0\n"
      "sys.message = \"\"\n");
  ASSERT_TRUE(c.game) << c.errors;
  // key_enter is 147+9 = v156, press_a is 281+37 = v318 and slot_space is 415+15 = v430. The
  // additions group from the left.
  EXPECT_EQ(Code(c),
            "     0  line 2     assign  v1000 = ((v156 + v318) + v430) + v0[3]   (selectors 1, 1)\n"
            "     1  line 3     assign  v161 = 0   (selectors 1, 1)\n"
            "     2  line 4     assign  v122 = \"\"   (selectors 1, 3)\n");
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"sys.frame = 1\n", "main.krs:1:1: error: sys.frame cannot be assigned to"},
      {"sys.key_enter += 1\n", "main.krs:1:1: error: sys.key_enter takes the value as it is; use '='"},
      {"int x = 0\nx = sys.nothing\n", "main.krs:2:5: error: unknown system variable 'sys.nothing'"},
      {"int x\nx = sys.ref_int\n", "needs a reference value as its first subscript"},
      {"int x\nx = `sys.frame\n", "a reference to a system variable is always 0"},
  };
  for (const Case& k : cases) {
    auto e = CompileText(k.source);
    EXPECT_NE(e.errors.find(k.error), std::string::npos) << k.source << "\n" << e.errors;
  }
}

TEST(KrcomCompile, ReferencesRedimAndCallResults) {
  auto c = CompileText(
      "int a[3], r\nfloat f[2]\nstr s[2]\n"
      "r = #a[2]\n"
      "redim a[5] = 1\n"
      "redim f[r] = 0.5\n"
      "redim str s[4] = \"e\"\n");
  // # takes a reference to the element. Each redim picks the command for the variable's type, and
  // its variable record carries the new size as the subscript, constant or variable.
  EXPECT_EQ(Code(c),
            "     0  line 4     assign  v1001 = #v1000[2]   (selectors 1, 1)\n"
            "     1  line 5     redim_int\n"
            "        variable = v1000[5]   (selector 1)\n"
            "        value = 1   (selector 1)\n"
            "     2  line 6     redim_float\n"
            "        variable = v1002[v1001]   (selector 1)\n"
            "        value = 0.5   (selector 2)\n"
            "     3  line 7     redim_str\n"
            "        variable = v1003[4]   (selector 1)\n"
            "        value = \"e\"   (selector 3)\n");
  // Retyping or changing the number of dimensions is refused; a redim may only change sizes.
  EXPECT_NE(CompileText("int a[3]\nredim float a[2] = 0\n").errors.find("redim keeps the type"), std::string::npos);
  EXPECT_NE(CompileText("int a[3]\nredim a[2, 2] = 0\n").errors.find("redim keeps the number of dimensions"),
            std::string::npos);
}

TEST(KrcomCompile, ExpressionTypeErrorsNameTheirPosition) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"int x\nx = 1 + \"a\"\n", "main.krs:2:7: error: a text and a number cannot be combined with '+'"},
      {"int x\nx = \"a\" < \"b\"\n", "main.krs:2:9: error: '<' cannot be used on texts"},
      {"float f\nint x\nx = (x % 2) + f\n", "main.krs:3:8: error: '%' needs integer arithmetic"},
      {"int x\nx = \"a\"\n", "main.krs:2:5: error: a text cannot be stored in a number variable"},
      {"str s\ns -= \"a\"\n", "main.krs:2:1: error: a text takes only '=' and '+=' (append)"},
      {"int a[2, 2]\na[1] = 0\n", "main.krs:2:1: error: 'a' has 2 dimension(s), but 1 subscript(s) are given"},
      {"int a[2]\na[\"x\"] = 0\n", "main.krs:2:3: error: a subscript must be a number"},
      {"const C = 1\nC = 2\n", "main.krs:2:1: error: 'C' is a constant"},
      {"const A = B\nconst B = A\n", "error: constant 'A' depends on itself"},
      {"int a[0]\n", "main.krs:1:7: error: a dimension must be a constant integer from 1 to 4000000"},
      {"int a[2001, 2000]\n", "main.krs:1:13: error: the variable has more than 4000000 elements"},
      {"int x\nx = str(\"a\")\n", "main.krs:2:5: error: str() takes a number"},
      {"int x\nx = 1 +\n", "main.krs:2:8: error: expected a value, found the end of the line"},
  };
  // Each error names the column of the offending part. For example, 2001 × 2000 is 4,002,000
  // elements, just over the 4,000,000 limit.
  for (const Case& k : cases) {
    auto c = CompileText(k.source);
    EXPECT_FALSE(c.game) << k.source;
    EXPECT_NE(c.errors.find(k.error), std::string::npos) << k.source << "\n" << c.errors;
  }
}

TEST(KrcomCompile, StructureErrors) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"break\n", "main.krs:1:1: error: break 1 needs 1 open loop(s), but 0 are open here"},
      {"loop { continue 2 }\n", "main.krs:1:8: error: continue 2 needs 2 open loop(s)"},
      {"exit\n", "main.krs:1:1: error: exit needs an open block"},
      {"block { loop { exit } }\n", "main.krs:1:16: error: exit would leave a loop open"},
      {"if 1 { sub f() { } }\n", "main.krs:1:8: error: a sub must be written at the top level of a file"},
      {"jump nowhere\n", "main.krs:1:1: error: unknown label 'nowhere'"},
      {"*a\n*a\n", "main.krs:2:1: error: label 'a' is already defined at /game/main.krs:1"},
      {"int x\nint x\n", "main.krs:2:5: error: 'x' is already declared at /game/main.krs:1"},
      {"sub f() { }\nf()\n", "main.krs:2:1: error: 'f' is a sub: write 'call f(...)'"},
      {"call f(1, 2)\nsub f(int a) { }\n", "main.krs:1:11: error: sub 'f' takes 1 value(s)"},
      {"if 1 {\n", "main.krs:1:6: error: this '{' is never closed: '}' is missing before the end of the file"},
      {"if 1 {\n  sub f() { }\n}\n", "main.krs:2:3: error: a sub must be written at the top level of a file"},
      {"}\n", "main.krs:1:1: error: '}' without a matching '{'"},
      {"else { }\n", "main.krs:1:1: error: 'else' without 'if'"},
      {"int int\n", "main.krs:1:5: error: 'int' is a keyword and cannot be a variable name"},
  };
  for (const Case& k : cases) {
    auto c = CompileText(k.source);
    EXPECT_FALSE(c.game) << k.source;
    EXPECT_NE(c.errors.find(k.error), std::string::npos) << k.source << "\n" << c.errors;
  }
  // 63 nested blocks are the most the engine opens; 64 are refused.
  std::string deep;
  // 63 opening and 63 closing lines compile. Wrapping them in one more block makes 64 and is
  // refused.
  for (int k = 0; k < 63; ++k) deep += "block {\n";
  for (int k = 0; k < 63; ++k) deep += "}\n";
  EXPECT_TRUE(CompileText(deep).game);
  EXPECT_NE(CompileText("block {\n" + deep + "}\n").errors.find("blocks are nested more than 63 deep"),
            std::string::npos);
}

// A forgotten '}' is reported once, at the block it leaves open; what
// follows is still read, so its labels and subs are known, and the messages
// come in the order of their lines.
TEST(KrcomCompile, AnUnclosedBlockIsReportedWhereItOpens) {
  const struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"*SYSTEM_START\ncall first\njump second\njump third\nsub first() {\n  loop {\n    wait(frames = 1)\n"
       "  return\n*second\nwait(frames = 1)\n*third\nwait(frames = 1)\n",
       "main.krs:6:8: error: this '{' is never closed: '}' is missing before the end of the file\n"},
      {"*SYSTEM_START\ncall first\ncall other\njump second\nsub first() {\n  if 1 {\n    wait(frames = 1)\n"
       "  return\n\nsub other() {\n}\n*second\nwait(frames = 1)\n",
       "main.krs:6:8: error: this '{' is never closed: '}' is missing before the sub at line 10\n"},
  };
  for (const auto& k : cases) {
    auto c = CompileText(k.source);
    EXPECT_FALSE(c.game) << k.source;
    EXPECT_TRUE(c.errors.ends_with(k.error)) << c.errors;
    EXPECT_EQ(std::count(c.errors.begin(), c.errors.end(), '\n'), 1) << c.errors;
  }
  // Errors of the later passes are sorted in among the parser's.
  auto sorted = CompileText("jump nowhere\nint x\nx = 1 +\n");
  const size_t label = sorted.errors.find("main.krs:1:1: error: unknown label 'nowhere'");
  const size_t value = sorted.errors.find("main.krs:3:8: error: expected a value");
  ASSERT_NE(label, std::string::npos) << sorted.errors;
  ASSERT_NE(value, std::string::npos) << sorted.errors;
  EXPECT_LT(label, value) << sorted.errors;
}

TEST(KrcomCompile, StartLabelDefaultsToTheTopOfTheMainScript) {
  auto c = CompileText("int x\nx = 1\n");
  ASSERT_TRUE(c.game);
  const vm::LabelRecord* start = FindLabel(*c.game, "SYSTEM_START");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->script, 0);
  EXPECT_EQ(start->index, 0u);
  auto explicit_start = CompileText("int x\nx = 1\n*SYSTEM_START\nx = 2\n");
  ASSERT_TRUE(explicit_start.game);
  // The declaration emits nothing and x = 1 is index 0, so the label written after it is index 1.
  EXPECT_EQ(FindLabel(*explicit_start.game, "SYSTEM_START")->index, 1u);
}

TEST(KrcomCompile, ProjectSettingsFillTheEngineConfiguration) {
  Project p;
  Diagnostics diag;
  ASSERT_TRUE(ParseProject(
      "# game\nmain = main.krs\nscreen = 800 600\ncaption = \"ゲーム\"\ndebug = 1\nsound = 2\n"
      "image_order = webp png\nsound_order = wav\nsetting.23 = 1\n",
      0, &p, diag))
      << diag.Format({});
  EXPECT_EQ(p.main, "main.krs");
  EXPECT_EQ(p.config.screen_width, 800);
  EXPECT_EQ(p.config.screen_height, 600);
  EXPECT_EQ(p.config.caption, sjis::FromUtf8("ゲーム"));
  EXPECT_EQ(p.config.debug_mode, 1);
  EXPECT_EQ(p.config.sound_mode, 2);
  // The image order lands in options_28 in the given order, followed by 0, and the sound order in
  // options_36. setting.23 goes into settings[23].
  EXPECT_EQ(p.config.options_28[0], 6);
  EXPECT_EQ(p.config.options_28[1], 1);
  EXPECT_EQ(p.config.options_28[2], 0);
  EXPECT_EQ(p.config.options_36[0], 2);
  EXPECT_EQ(p.settings[23], 1u);
  // The file the engine reads back holds the same values.
  auto parsed = core::ParseEngineConfig(core::WriteEngineConfig(p.config));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->image_extension_order[0], 6);
  EXPECT_EQ(parsed->caption, p.config.caption);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"screen = 100 100\n", ":1:1: error: screen needs a width 128..8192"},
      {"\ncaption = \"" "0123456789012345678901234567890123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789012345678901234567890\"\n",
       ":2:1: error: the caption is 131 bytes"},
      {"sound = 3\n", "sound needs a number from 0 to 2"},
      {"image_order = png tga\n", "unknown extension 'tga'"},
      {"colour = 1\n", "unknown project setting 'colour'"},
      {"just words\n", "expected 'key = value'"},
  };
  for (const Case& k : cases) {
    Project q;
    Diagnostics d;
    EXPECT_FALSE(ParseProject(k.text, 0, &q, d)) << k.text;
    // Format needs the file list to put game.krp in front of each position.
    std::vector<SourceFile> files = {{"game.krp", "game.krp", ""}};
    EXPECT_NE(d.Format(files).find(k.error), std::string::npos) << k.text << d.Format(files);
  }
}

TEST(KrcomCompile, GameFilesAreReadBackByTheEngineReaders) {
  Project p;
  p.game_id = "OTHER";
  auto c = CompileFiles({{"/game/main.krs", "int x = 1\n*go\nx += 2\n> テキスト\n"}}, p);
  ASSERT_TRUE(c.game) << c.errors;
  // The script key is the Crc32 of the game id. Every file must dump with it.
  const uint32_t key = Crc32(std::string("OTHER"));
  for (const auto& [name, bytes] : GameFiles(*c.game)) {
    DumpOptions o;
    o.script_key = key;
    auto text = DumpFile(name, bytes, o);
    EXPECT_TRUE(text) << name;
  }
  auto files = GameFiles(*c.game);
  auto script = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.first == "krt00000.kbn"; });
  ASSERT_NE(script, files.end());
  auto parsed = vm::ParseScriptFile(script->second, key);
  ASSERT_TRUE(parsed);
  // The script read back with the right key equals the compiled one field for field.
  EXPECT_EQ(*parsed, c.game->scripts[0]);
  // The wrong key gives other bytes.
  auto wrong = vm::ParseScriptFile(script->second, Crc32(std::string("KIRANO")));
  // With another key the parse either fails or yields a different script. Both count as a pass.
  EXPECT_TRUE(!wrong || !(*wrong == c.game->scripts[0]));
  // files[0] is the command list, with the 121 commands and the key name table.
  auto list = vm::ParseCommandList(files[0].second);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->commands.size(), 121u);
  EXPECT_EQ(list->key_names[9], 13);  // key name 9 is enter
  // The settings image is the same 128 bytes the command line writes to krcfg.dat.
  EXPECT_EQ(SettingsFileImage(c.game->settings).size(), 128u);
}

}  // namespace
}  // namespace kr::krcom
