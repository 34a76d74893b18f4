/*
 * Fills the command slot table and defines its three built-in handlers. The constructor first
 * gives each catalogue code the argument-checking handler and every other code the unknown-command
 * handler. It then overrides seven codes with no-operations, and Register later replaces single
 * slots.
 */
#include "vm/command_table.h"

#include "vm/machine.h"

namespace kr::vm {

bool IsCatalogueCommand(int code) {
  if (code < 0 || code >= kCommandSlots) return false;
  if ((code >= 16 && code <= 19) || (code >= 29 && code <= 41) || code == 59 || code == 85) return false;
  if ((code >= 113 && code <= 115) || code >= 117) return false;
  return true;
}

CommandTable::CommandTable() {
  default_ = CommandEntry{&DefaultHandler, nullptr};
  for (int slot = 0; slot < kCommandSlots; ++slot)
    slots_[static_cast<size_t>(slot)] = IsCatalogueCommand(slot) ? CommandEntry{&CheckArguments, nullptr} : default_;
  // This runs after the loop, so these codes always end up as no-operations.
  for (int slot : {0, 9, 77, 80, 82, 83, 84}) slots_[static_cast<size_t>(slot)] = CommandEntry{&NoOperation, nullptr};
}

void CommandTable::Register(int slot, CommandHandler handler, void* owner, CommandSpecialiser specialise) {
  // Out-of-range slots and null handlers leave the slot unchanged.
  if (slot < 0 || slot >= kCommandSlots || handler == nullptr) return;
  slots_[static_cast<size_t>(slot)] = CommandEntry{handler, owner, specialise};
}

uint8_t CommandTable::DefaultHandler(Machine& m, void*) {
  return m.Fail(kErrorUnknownCommand, {int64_t{m.current_slot().command}});
}

uint8_t CommandTable::NoOperation(Machine&, void*) { return kContinue; }

// A nonzero result from ParseArguments means an error was reported, so the task's turn ends.
uint8_t CommandTable::CheckArguments(Machine& m, void*) { return m.ParseArguments() != 0 ? kYieldError : kContinue; }

}  // namespace kr::vm
