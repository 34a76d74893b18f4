// Builds compiled games in memory for the virtual machine's tests: compiled
// expressions token by token, script files instruction by instruction, the
// start-up files, and a machine that loads them through the file-access
// layer (as memory files) and runs frames on the fixed test clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "core/error_report.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"
#include "vm/compiled_files.h"
#include "vm/machine.h"

namespace kr::vm::test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One token: opcode, u16 operand length, operand.
Bytes Tok(char op, const Bytes& operand = {});
Bytes Int(int64_t v);    // the shortest of 'B', 'W', 'I', 'L'
Bytes Flt(double v);     // 'F'
Bytes Str(const std::string& raw, char quote = '"');  // 'M': quote, raw characters, quote
Bytes Var(uint16_t n, char prefix = 0);                // 'H'
Bytes Elem(uint16_t n, const std::vector<Bytes>& subscripts, char prefix = 0);  // 'V' ... ')'
Bytes Whole(uint16_t n);                               // 'v'
Bytes Op(char op);                                     // an operator token

// An argument record with its expression.
struct Arg {
  uint8_t id = 0;
  Bytes expr;
  uint8_t selector = 1;
  uint8_t op = 0;
  // A record whose length field is a jump target instead of an expression.
  bool target = false;
  uint32_t value = 0;
};
Arg A(uint8_t id, Bytes expr, uint8_t selector = 1, uint8_t op = 0);
Arg Target(uint8_t id, uint32_t index);

class ScriptBuilder {
 public:
  explicit ScriptBuilder(uint16_t number = 0, std::string name = "main.txt") : number_(number), name_(std::move(name)) {}
  uint16_t number() const { return number_; }
  const std::string& name() const { return name_; }

  // Appends an instruction; returns its index. Lines are index + 1.
  int Emit(uint8_t command, std::vector<Arg> args = {}, uint16_t word = 0);
  // A label at the next instruction.
  void Label(const std::string& name, uint8_t block_depth = 0, uint8_t loop_depth = 0);
  // Changes the value of a target record (0-based record position).
  void Patch(int instruction, int record, uint32_t value);
  int next() const { return static_cast<int>(instructions_.size()); }

  // Shorthands.
  int Assign(const Bytes& target, const Bytes& value, uint8_t op = 0, uint8_t selector = 1);
  int WaitFrames(int64_t frames);
  int Jump(const std::string& label);
  int Stop();  // an endless frame wait: waits one frame and jumps back to itself

  ScriptFile Build() const;
  const std::vector<LabelRecord>& labels() const { return labels_; }

 private:
  struct Instruction {
    uint8_t command;
    uint16_t word;
    std::vector<Arg> args;
  };
  uint16_t number_;
  std::string name_;
  std::vector<Instruction> instructions_;
  std::vector<LabelRecord> labels_;
};

// A command list with the declarations the machine's own commands expect
// (argument kinds by id) and plain names "c<code>".
CommandList StandardCommands();

// Definition records.
VariableDefinition IntVar(uint16_t number, std::vector<uint32_t> dims = {1}, int64_t value = 0, uint8_t cls = 0);
VariableDefinition FloatVar(uint16_t number, std::vector<uint32_t> dims = {1}, double value = 0, uint8_t cls = 0);
VariableDefinition TextVar(uint16_t number, std::vector<uint32_t> dims = {1}, const std::string& value = "",
                           uint8_t cls = 0);

inline const uint32_t kTestKey = Crc32("KIRANO");

struct TestGame {
  CommandList commands = StandardCommands();
  uint32_t highest_variable = 1999;
  std::vector<VariableDefinition> definitions;
  std::vector<ScriptBuilder> scripts;
  std::vector<std::pair<int32_t, std::string>> error_texts;

  ScriptBuilder& Script(uint16_t number = 0);
  // Every krbin file of the game, by engine name.
  std::map<std::string, Bytes> Files() const;
};

struct Harness {
  Harness();
  ~Harness();

  // Loads the game from memory files and places SYSTEM at SYSTEM_START.
  bool Load(const TestGame& game);
  bool LoadFiles(const std::map<std::string, Bytes>& files);
  // Runs the passes of one frame and advances the clock by 16 ms.
  void Frame(int count = 1);

  int64_t Int(uint16_t n, int64_t element = 0) const { return vm->vars().Integer(n, element); }
  double Float(uint16_t n, int64_t element = 0) const { return vm->vars().Float(n, element); }
  std::string Text(uint16_t n, int64_t element = 0) const {
    const std::string* s = vm->vars().Text(n, element);
    return s ? *s : "<none>";
  }
  // The numbers of every error reported so far.
  std::vector<int32_t> ErrorNumbers() const;
  bool stopped() const { return stop.load() != 0; }

  platform::TestPlatform platform;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors;
  resources::FileAccess files;
  TaskTree tree;
  std::unique_ptr<Machine> vm;
  std::vector<std::string> lines;
};

}  // namespace kr::vm::test
