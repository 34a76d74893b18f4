// The system function command (116): small operating-system and developer
// functions behind a function number. One table holds every number; each
// subsystem registers the numbers it answers from its own
// <folder>/system_functions.cpp, exactly as command handlers register by
// slot, so adding a function is adding an entry:
//
//   // 24: lists the pack entries that start like text operand 1.
//   uint8_t PackListing(vm::Machine& m, void* owner) {
//     auto& tools = *static_cast<DeveloperTools*>(owner);
//     const std::string prefix = vm::SystemFunctionText(m, vm::kSystemFunctionText1);
//     ...
//     return vm::kContinue;
//   }
//   machine.RegisterSystemFunction(24, PackListing, &tools);
//
// The command parses its arguments before it calls the function's handler;
// the handler reads them from m.args() (kSystemFunction... ids below) and
// returns what a command handler returns (kContinue, or kYieldError after a
// report). Numbers nobody registered do nothing.
//
// The numbers are registered in vm/system_functions.cpp (the machine's own)
// and in each subsystem's system_functions.cpp (devtools/ has the pack
// listing).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vm/command_table.h"

namespace kr::vm {

inline constexpr int kSystemFunctionCommand = 116;

// Argument ids of the system function command.
inline constexpr int kSystemFunctionNumber = 0;
inline constexpr int kSystemFunctionOutput = 1;  // the output variable
inline constexpr int kSystemFunctionInteger1 = 2;  // 2..5: integer operand variables 1..4
inline constexpr int kSystemFunctionText1 = 22;    // 22..24: text operand variables 1..3

// Text operands are cut to this many bytes before a function sees them.
inline constexpr size_t kMaxSystemFunctionText = 1023;

class SystemFunctionTable {
 public:
  // Sets the handler of a function number; a later registration of the same
  // number replaces the earlier one.
  void Register(int64_t function, CommandHandler handler, void* owner) {
    entries_[function] = CommandEntry{handler, owner};
  }
  // The entry of a number, or null when nobody answers it.
  const CommandEntry* Find(int64_t function) const {
    auto it = entries_.find(function);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<int64_t, CommandEntry> entries_;
};

// A text operand (kSystemFunctionText1 + 0..2) of the function being run:
// the text of the variable it names, at most kMaxSystemFunctionText bytes;
// empty when the operand was not given.
std::string SystemFunctionText(Machine& m, int id);
// The same with every "/" turned into a backslash (double-byte characters stepped
// over whole): a file or key name in the engine's form.
std::string SystemFunctionName(Machine& m, int id);
// An integer operand (kSystemFunctionInteger1 + 0..3): the current value of
// the variable element it names; 0 when the operand was not given.
int64_t SystemFunctionInteger(Machine& m, int id);
// Stores a function's result into its output variable when one was given:
// kContinue, or kYieldError when the variable cannot take it.
uint8_t StoreSystemFunctionResult(Machine& m, int64_t value);
uint8_t StoreSystemFunctionResult(Machine& m, std::string_view text);

}  // namespace kr::vm
