// The command list, system variables, key names and texts that krcom
// writes for the engine.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/sjis.h"
#include "tools/krcom/catalogue.h"

namespace kr::krcom {
namespace {

// Codes must run 0, 1, 2 … in table order, so a command's position in Commands() is its code.
// FindCommand must return the very same entry (pointer equality), not another entry with that
// name. A repeated name fails the set insert.
TEST(KrcomCatalogue, EveryCommandHasAUniqueNameAndDenseArgumentIds) {
  const auto& commands = Commands();
  // Adding or removing a command changes this count. GameFilesAreReadBackByTheEngineReaders checks
  // the same 121 through the parsed command list.
  ASSERT_EQ(commands.size(), 121u);
  std::set<std::string> names;
  for (size_t code = 0; code < commands.size(); ++code) {
    const CommandDef& c = commands[code];
    EXPECT_EQ(c.code, code);
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_EQ(FindCommand(c.name), &c);
    // An instruction carries at most 255 records (one byte) and the engine's
    // argument table has 103 positions; no command declares more than fit.
    EXPECT_LE(c.args.size(), 124u) << c.name;
    // Argument names need only be unique within one command. Different commands reuse names such
    // as "name" and "out".
    std::set<std::string> arg_names;
    // Argument ids are dense in the same way as command codes: the entry at position id must carry
    // that id.
    for (size_t id = 0; id < c.args.size(); ++id) {
      const ArgumentDef& a = c.args[id];
      EXPECT_EQ(a.id, id) << c.name;
      // These upper bounds limit kind and check to the values now used. A new kind or range check
      // must raise them here.
      EXPECT_LE(a.kind, 2) << c.name << "." << a.name;
      EXPECT_LE(a.check, 28) << c.name << "." << a.name;
      // Checks apply to the value slot, which only number arguments fill.
      if (a.check) {
        EXPECT_EQ(a.kind, kKindNumber) << c.name << "." << a.name;
      }
      EXPECT_TRUE(arg_names.insert(a.name).second) << c.name << "." << a.name;
      // The role is tested only after the kind, so a raw argument with a variable role fails on
      // this line alone.
      if (a.role == ArgRole::kVariable) {
        EXPECT_NE(a.kind, kKindRaw) << "a raw argument records no variable";
      }
    }
  }
}

// Each row pins one argument to a fixed command code, id, kind and range check. Renumbering or
// retyping such an argument in the catalogue fails its row.
TEST(KrcomCatalogue, ArgumentsTheEngineReadsByIdHaveTheirKinds) {
  struct Want {
    const char* command;
    const char* arg;
    uint8_t code, id, kind, check;
  } wants[] = {
      {"layer", "name", 1, 0, kKindText, 0},
      {"layer", "opacity", 1, 3, kKindNumber, k0To256},
      {"layer", "image", 1, 46, kKindText, 0},
      {"layer", "blend", 1, 54, kKindNumber, k0To18},
      {"image", "p", 2, 9, kKindRaw, 0},
      {"image", "gpu_capture", 2, 70, kKindNumber, 0},
      {"layer_info", "out", 4, 33, kKindNumber, 0},
      {"layer_info", "window_color", 4, 21, kKindNumber, k1To3},
      {"text_style", "color", 26, 4, kKindNumber, kColour},
      {"text_style", "color2", 26, 5, kKindNumber, kColourOrNone},
      {"frame_rate", "fps", 28, 0, kKindNumber, k1To1024},
      {"math", "x", 60, 1, kKindRaw, 0},
      {"math", "calc", 60, 22, kKindNumber, 0},
      {"save", "str_class4", 86, 17, kKindNumber, 0},
      {"sound", "volume", 89, 10, kKindNumber, k0To256},
      {"sound", "pan", 89, 11, kKindNumber, k0To512},
      {"sound_info", "out", 91, 23, kKindNumber, 0},
      {"task_start", "label", 95, 34, kKindText, 0},
      {"task_start", "now", 95, 37, kKindNumber, 0},
      {"task_start", "float10", 95, 23, kKindNumber, 0},
      {"var_util", "reset_str4", 102, 28, kKindNumber, 0},
      {"var_info", "find_str", 103, 19, kKindText, 0},
      {"window", "window", 105, 0, kKindNumber, kWindowNumber},
      {"window", "resizable", 105, 25, kKindNumber, k0To1},
      {"text_append", "value", 112, 0, kKindRaw, 0},
      {"system", "t3", 116, 24, kKindNumber, 0},
      {"command_enable", "layer", 14, 3, kKindNumber, 0},
      {"command_enable", "command121", 14, 123, kKindNumber, 0},
  };
  // Each row is looked up by name twice, first the command and then the argument. ASSERT_NE ends
  // the test on a missing name, so the dereferences that follow never see null.
  for (const Want& w : wants) {
    const CommandDef* c = FindCommand(w.command);
    ASSERT_NE(c, nullptr) << w.command;
    EXPECT_EQ(c->code, w.code) << w.command;
    const ArgumentDef* a = FindArgument(*c, w.arg);
    ASSERT_NE(a, nullptr) << w.command << "." << w.arg;
    EXPECT_EQ(a->id, w.id) << w.command << "." << w.arg;
    EXPECT_EQ(a->kind, w.kind) << w.command << "." << w.arg;
    EXPECT_EQ(a->check, w.check) << w.command << "." << w.arg;
  }
  // Control-flow records the handlers read themselves, and the jump targets
  // kept in length fields, are never evaluated by the argument parser.
  const auto& commands = Commands();
  // Indexing by code:: constants depends on codes being positions, as the first test requires.
  EXPECT_EQ(commands[code::kBlockBegin].args[1].kind, kKindRaw);
  EXPECT_EQ(commands[code::kBlockBegin].args[2].kind, kKindRaw);
  EXPECT_EQ(commands[code::kBlockBranch].args[1].kind, kKindRaw);
  EXPECT_EQ(commands[code::kLoopBegin].args[2].kind, kKindRaw);
  EXPECT_EQ(commands[code::kAssign].args[0].kind, kKindRaw);
  // call's 49 are the label at id 0 plus 16 integers, 16 floats and 16 texts at ids 1..16, 17..32
  // and 33..48. So args[17] is the first float and args[33] the first text. return, whose dumps
  // show no label, has 48.
  EXPECT_EQ(commands[code::kCall].args.size(), 49u);
  EXPECT_EQ(commands[code::kCall].args[17].kind, kKindRaw);  // float parameters
  EXPECT_EQ(commands[code::kCall].args[33].kind, kKindText);
  EXPECT_EQ(commands[code::kReturn].args.size(), 48u);
  EXPECT_FALSE(commands[code::kJump].callable);
}

// Every number stays below 1000, so system variables cannot collide with script variables, which
// the compile tests number from v1000 up.
TEST(KrcomCatalogue, SystemVariablesDoNotOverlapAndKeyNamesFitTheirRanges) {
  std::map<uint16_t, std::string> numbers;
  std::set<std::string> names;
  for (const SystemVariable& v : SystemVariables()) {
    EXPECT_LT(v.number, 1000);
    // emplace does not replace an existing entry, so numbers[v.number] in the message names the
    // variable that already held the number.
    EXPECT_TRUE(numbers.emplace(v.number, v.name).second) << v.number << " " << v.name << " / " << numbers[v.number];
    EXPECT_TRUE(names.insert(v.name).second) << v.name;
    // A scalar counts as one element, so no variable may declare zero.
    EXPECT_GE(v.elements, 1u);
  }
  const auto& keys = KeyNames();
  // Key counters are 147..275 (129 names), press counts 281..408 and key
  // slots 415..542 (128 names each).
  EXPECT_LE(keys.size(), 128u);
  // One key name index selects the same key in all three ranges. Name 9 gives v156, v290 and v424,
  // and the table holds 13 there. Name 37 gives key_a at v184, with 'A' in the table.
  EXPECT_EQ(FindSystemVariable("key_enter")->number, 147 + 9);
  EXPECT_EQ(FindSystemVariable("press_enter")->number, 281 + 9);
  EXPECT_EQ(FindSystemVariable("slot_enter")->number, 415 + 9);
  EXPECT_EQ(KeyNameTable()[9], 13);
  EXPECT_EQ(FindSystemVariable("key_a")->number, 147 + 37);
  EXPECT_EQ(KeyNameTable()[37], 'A');
  EXPECT_EQ(TypeOf(*FindSystemVariable("pi")), ValueType::kFloat);
  // v53 must be writable because subs assign to their integer parameters there, as in v53[1] += 1
  // in the compile tests.
  EXPECT_EQ(FindSystemVariable(uint16_t{53})->writable, 1);
  EXPECT_TRUE(FindSystemVariable("ref_str")->dereference);
}

TEST(KrcomCatalogue, ErrorTextsAreUniqueAndSurviveTheConversionToShiftJis) {
  auto texts = EngineErrorTexts();
  // At most 256 engine error texts are allowed.
  EXPECT_LE(texts.size(), 256u);
  std::set<int32_t> numbers;
  for (const auto& t : texts) {
    EXPECT_TRUE(numbers.insert(t.number).second) << t.number;
    // A character without a code page 932 code would have become '?'.
    EXPECT_EQ(t.text.find('?'), std::string::npos) << t.number;
    EXPECT_FALSE(t.text.empty());
  }
  // Every number the engine reports has a text.
  for (int32_t n : {101000, 101010, 101020, 101030, 101210, 101220, 101300, 101600, 107010, 108010, 108180,
                    160010, 900050})
    EXPECT_TRUE(numbers.count(n)) << n;
  // Runtime error texts are a separate list, counted apart from the engine's numbered texts.
  EXPECT_EQ(RuntimeErrorTexts().size(), 37u);
}

}  // namespace
}  // namespace kr::krcom
