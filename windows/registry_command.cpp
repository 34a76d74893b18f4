#include "windows/registry_command.h"

#include "vm/machine.h"

namespace kr::windows {
namespace {

// Registry read (78): id 0 key path, id 1 value name, id 2 output.
uint8_t RegistryReadHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  const std::optional<RegistryKey> key = ParseRegistryPath(a.Text(0));
  if (!key || !a.Given(2)) return vm::kContinue;
  const std::optional<RegistryStore::Value> value =
      static_cast<RegistryCommands*>(owner)->store().Read(*key, a.Text(1));
  const vm::VarRef out = m.ArgumentRef(2);
  if (m.stopped()) return vm::kYieldError;
  // A text needs room for its terminating zero in the read buffer.
  const size_t room = value && value->type == RegistryStore::Type::kText ? kRegistryReadBytes - 1 : kRegistryReadBytes;
  bool ok;
  if (!value || value->bytes.size() > room) {
    ok = m.TypeOf(out.number) == vm::kTypeText ? m.StoreText(out, "") : m.StoreInteger(out, 0);
  } else {
    // The value's bytes as a text: up to the first zero byte.
    const std::string& b = value->bytes;
    ok = m.StoreText(out, std::string_view(b).substr(0, b.find('\0')));
  }
  return ok ? vm::kContinue : vm::kYieldError;
}

}  // namespace

void RegistryCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotRegistryRead, RegistryReadHandler, this);
}

}  // namespace kr::windows
