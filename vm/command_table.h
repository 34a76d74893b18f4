// The command handler table: 121 slots indexed by command code. A compiled
// instruction is executed by calling its slot's handler directly through the
// pointer copied into the script image when the file was loaded (threaded
// code); there is no decoding at run time.
//
// Handlers of other subsystems are registered with their own state object:
//
//   uint8_t LayerCommand(vm::Machine& m, void* owner) {
//     auto& layers = *static_cast<graphics::Layers*>(owner);
//     if (m.ParseArguments() != 0) return vm::kYieldError;
//     const vm::ArgumentTable& a = m.args();
//     if (a.Given(3)) layers.SetOpacity(a.Number(3));
//     ...
//     return vm::kContinue;
//   }
//   machine.RegisterCommand(1, LayerCommand, &layers);
#pragma once

#include <array>
#include <cstdint>

namespace kr::vm {

class Machine;
struct InstructionSlot;

// Runs one instruction. Returns kContinue to go on with the task's next
// instruction in the same turn, anything else to end the task's turn
// (kYield; kYieldError after an error report).
using CommandHandler = uint8_t (*)(Machine& m, void* owner);

inline constexpr uint8_t kContinue = 0;
inline constexpr uint8_t kYield = 1;
inline constexpr uint8_t kYieldError = 0xFF;
inline constexpr int kCommandSlots = 121;

// A handler may come with a specialiser. When a script file is loaded, the
// specialiser sees each instruction of its command (with its decoded
// argument records) and may return a handler made for that shape of
// instruction, together with the owner it is called with; null keeps the
// command's handler. A specialised handler must do exactly what the
// command's handler does.
using CommandSpecialiser = CommandHandler (*)(const InstructionSlot& slot, void** owner);

struct CommandEntry {
  CommandHandler handler = nullptr;
  void* owner = nullptr;
  CommandSpecialiser specialise = nullptr;
};

// Whether the command list defines a command at this code. The codes it
// leaves out (16..19, 29..41, 59, 85, 113..115, 117..120) and every code
// outside 0..120 are unknown commands.
bool IsCatalogueCommand(int code);

class CommandTable {
 public:
  // Slots 0, 9, 77, 80, 82, 83 and 84 do nothing and continue. Every other
  // command of the command list starts with a handler that evaluates and
  // checks its arguments and continues: a game never stops on a command
  // whose subsystem has not registered its own handler yet. Codes outside
  // the list keep the default handler (engine error 900050, fatal).
  CommandTable();

  // Replaces a slot's handler (and its specialiser); slots outside 0..120
  // are ignored.
  void Register(int slot, CommandHandler handler, void* owner, CommandSpecialiser specialise = nullptr);
  // The entry of a command code; codes outside the table get the default.
  const CommandEntry& Get(int slot) const { return slot >= 0 && slot < kCommandSlots ? slots_[slot] : default_; }

  static uint8_t DefaultHandler(Machine& m, void* owner);
  static uint8_t NoOperation(Machine& m, void* owner);
  // Evaluates and checks the instruction's arguments, then continues.
  static uint8_t CheckArguments(Machine& m, void* owner);

 private:
  std::array<CommandEntry, kCommandSlots> slots_;
  CommandEntry default_;
};

}  // namespace kr::vm
