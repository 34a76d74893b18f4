#include "vm/command_table.h"

#include "vm/machine.h"

namespace kr::vm {

CommandTable::CommandTable() {
  default_ = CommandEntry{&DefaultHandler, nullptr};
  slots_.fill(default_);
  for (int slot : {0, 9, 77, 80, 82, 83, 84}) slots_[static_cast<size_t>(slot)] = CommandEntry{&NoOperation, nullptr};
}

void CommandTable::Register(int slot, CommandHandler handler, void* owner, CommandSpecialiser specialise) {
  if (slot < 0 || slot >= kCommandSlots || handler == nullptr) return;
  slots_[static_cast<size_t>(slot)] = CommandEntry{handler, owner, specialise};
}

uint8_t CommandTable::DefaultHandler(Machine& m, void*) {
  return m.Fail(kErrorUnknownCommand, {int64_t{m.current_slot().command}});
}

uint8_t CommandTable::NoOperation(Machine&, void*) { return kContinue; }

}  // namespace kr::vm
