// Helpers shared by the virtual machine's own command handlers.
#pragma once

#include <string>
#include <string_view>

#include "vm/machine.h"

namespace kr::vm::detail {

inline constexpr int32_t kErrorNesting = 101600;
inline constexpr int32_t kErrorNotOpen = 101300;
inline constexpr int32_t kErrorLoopEndWithoutLoop = 108120;
inline constexpr int32_t kErrorTaskNotFound = 101400;
inline constexpr int32_t kErrorEndingSystem = 101420;
inline constexpr int32_t kErrorGroupPath = 101293;
inline constexpr int32_t kErrorUnknownScript = 102130;
inline constexpr int32_t kErrorBadStateText = 900000;
inline constexpr int32_t kErrorTextBufferFull = 102000;
inline constexpr int32_t kErrorTextValueTooLong = 102030;
inline constexpr int32_t kErrorEmptyText = 101450;
inline constexpr int32_t kErrorNotText = 108220;
inline constexpr int32_t kErrorConvertTypes = 108200;
inline constexpr int32_t kErrorExtractStart = 120010;
inline constexpr int32_t kErrorExtractCount = 120020;
inline constexpr int32_t kErrorRemoveStart = 120110;
inline constexpr int32_t kErrorRemoveCount = 120120;

void RegisterControlCommands(Machine& m);
void RegisterTaskCommands(Machine& m);
void RegisterUtilityCommands(Machine& m);
void RegisterVariableCommands(Machine& m);
void RegisterSystemFunctionCommand(Machine& m);
void RegisterVmSystemFunctions(Machine& m);

// The command name of a slot as the error texts show it.
inline std::string Name(Machine& m, int code) { return std::string(m.CommandName(code)); }

// The length field of the current instruction's argument record at a
// position (0-based); 0 for a record the instruction does not have.
inline uint32_t RecordLength(Machine& m, int position) {
  const InstructionSlot& s = m.current_slot();
  return position < s.arg_count ? RecordU32(s.args + kArgumentRecordSize * position + 4) : 0;
}

// The variable an argument names: the reference its evaluation left, also
// for raw arguments (evaluated here to find it). Parse first.
VarRef ArgRef(Machine& m, int id);
// An argument as a float: raw arguments through the float entry of their
// selector, numbers converted. False after a report.
bool ArgFloat(Machine& m, int id, double* out);
// A raw argument through float entry 7, which evaluates in float mode
// whatever selector the record carries (the call command's float
// parameters: 7/2 gives 3.5); numbers converted. False after a report.
bool ArgFloatMode(Machine& m, int id, double* out);
// The text of a variable element (system texts through their getters);
// empty for other types.
std::string TextOf(Machine& m, const VarRef& ref);
// Stores 0, 0.0 or the empty text by the variable's type.
bool StoreZero(Machine& m, const VarRef& ref);
// Ends the current task: unlinks its node (kept alive until the frame ends).
void EndTask(Machine& m, TaskNode* node);
// A file name a script gives in the engine's form: "/" becomes "\",
// double-byte characters stepped over whole.
std::string BackslashSeparated(std::string name);

}  // namespace kr::vm::detail
