// The tables krcom shares with the engine through the compiled files: the
// command list (names, argument ids, kinds and range checks of all 121
// commands), the system variables, the key names, the texts of the C
// run-time error numbers and the engine error texts written to kre.kbn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm/compiled_files.h"
#include "vm/system_variable_table.h"

namespace kr::krcom {

inline constexpr int kCommandCount = 121;

// `argument kind` of krc.kbn.
inline constexpr uint8_t kKindNumber = 0;
inline constexpr uint8_t kKindText = 1;
inline constexpr uint8_t kKindRaw = 2;

// `argument check` of krc.kbn: range checks applied after evaluation.
enum Check : uint8_t {
  kNoCheck = 0,
  kAtLeast0 = 1,
  kAtLeast1 = 2,
  k0To1 = 3,
  k0To2 = 4,
  k0To3 = 5,
  k1To3 = 6,
  k0To4 = 7,
  k0To8 = 8,
  k1To8 = 9,
  k0To15 = 10,
  k0To18 = 11,
  k0To256 = 12,
  k1To256 = 13,
  k0To512 = 14,
  k0To1024 = 15,
  k1To1024 = 16,
  k128To1024 = 17,
  k0To2048 = 18,
  k1To2048 = 19,
  k0To8192 = 20,
  k1To8192 = 21,
  k16To8192 = 22,
  k128To8192 = 23,
  kColourOrNone = 24,  // -1..0xFFFFFF
  kColour = 25,        // 0..0xFFFFFF
  kScreenX = 26,       // 0..screen width - 1
  kScreenY = 27,       // 0..screen height - 1
  kWindowNumber = 28,  // 0..3, signed 64-bit
};

// How the source language writes an argument (the engine only knows kinds).
enum class ArgRole : uint8_t {
  kNumber,    // a number; `name` alone means 1; takes the operators = += -= *= /=
  kText,      // a text; numbers are converted with str()
  kVariable,  // a variable, element or whole form; the command reads or writes it
  kLabel,     // a label: a bare identifier names a label, anything else is a text
  kAny,       // any value; its evaluator selector tells the command its type
  kInternal,  // written by the compiler only (jump targets, message bytes)
  kUnused,    // an id the command does not read; kept so that ids stay positions
};

struct ArgumentDef {
  uint8_t id = 0;
  std::string name;
  uint8_t kind = kKindNumber;
  uint8_t check = kNoCheck;
  ArgRole role = ArgRole::kUnused;
};

struct CommandDef {
  uint8_t code = 0;
  std::string name;
  std::string summary;
  // Dense: args[i].id == i. Ids the command does not read are kUnused.
  std::vector<ArgumentDef> args;
  // False for the commands that statements compile to (jump, blocks, loops,
  // assignment ...); those names cannot be called like commands.
  bool callable = true;
};

// The 121 commands, indexed by command code.
const std::vector<CommandDef>& Commands();
const CommandDef* FindCommand(std::string_view name);
const ArgumentDef* FindArgument(const CommandDef& command, std::string_view name);

// Commands and arguments the engine accepts but that change nothing a player
// sees on this platform (Flash, E-mote, the GPU compositor's settings).
struct NoEffectHere {
  int command;         // command code
  int argument;        // argument id, or -1 for the whole command
  const char* reason;  // why, for the compiler's warning and the docs
};
const std::vector<NoEffectHere>& NoEffectHereList();
// The reason `argument` (-1: the command itself) of `command` does nothing
// here, or null when it works.
const char* NoEffectReason(int command, int argument);
// The command declarations of krc.kbn for Commands(); the run-time error
// texts and key names are left empty.
vm::CommandList BuiltInCommandList();

// Assignment operators, indexed by the operator code of an argument record.
inline constexpr const char* kAssignOperators[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// Command codes the compiler emits for statements.
namespace code {
inline constexpr uint8_t kBlockBranch = 11;
inline constexpr uint8_t kFloatRedefine = 25;
inline constexpr uint8_t kJump = 42;
inline constexpr uint8_t kCall = 43;
inline constexpr uint8_t kBlockBegin = 44;
inline constexpr uint8_t kBlockExit = 45;
inline constexpr uint8_t kBlockLeave = 46;
inline constexpr uint8_t kBlockRepeat = 47;
inline constexpr uint8_t kBlockEnd = 48;
inline constexpr uint8_t kIntegerRedefine = 50;
inline constexpr uint8_t kAssign = 53;
inline constexpr uint8_t kLoopBegin = 55;
inline constexpr uint8_t kLoopLeave = 56;
inline constexpr uint8_t kLoopNext = 57;
inline constexpr uint8_t kLoopEnd = 58;
inline constexpr uint8_t kReturn = 79;
inline constexpr uint8_t kMessageEnd = 81;
inline constexpr uint8_t kTextRedefine = 92;
inline constexpr uint8_t kWait = 104;
inline constexpr uint8_t kMessageText = 108;
}  // namespace code

// ---- System variables (numbers below 1000) ----

enum class ValueType : uint8_t { kNone = 0, kInt = 1, kFloat = 2, kText = 3 };
static_assert(static_cast<uint8_t>(ValueType::kInt) == vm::kTypeInteger &&
              static_cast<uint8_t>(ValueType::kFloat) == vm::kTypeFloat &&
              static_cast<uint8_t>(ValueType::kText) == vm::kTypeText);

// The table the engine reads too (vm/system_variable_table.h): names,
// types, dimensions, writability, and the key names behind the key-name
// table of krc.kbn.
using vm::FindSystemVariable;
using vm::KeyName;
using vm::KeyNames;
using vm::KeyNameTable;
using vm::SystemVariable;
using vm::SystemVariables;

// The language's value type of a system variable.
inline ValueType TypeOf(const SystemVariable& v) { return static_cast<ValueType>(v.type); }

// ---- Texts ----

// The 37 texts of the C run-time error numbers 0..36 (Shift-JIS).
std::vector<std::string> RuntimeErrorTexts();

struct EngineErrorText {
  int32_t number = 0;
  std::string text;  // Shift-JIS printf format
};
// The texts of every numbered engine error, for kre.kbn (at most 256).
std::vector<EngineErrorText> EngineErrorTexts();

}  // namespace kr::krcom
