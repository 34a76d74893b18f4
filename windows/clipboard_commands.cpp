#include "windows/clipboard_commands.h"

#include "base/sjis.h"
#include "vm/machine.h"

namespace kr::windows {
namespace {

// Clipboard set (5): id 0 switch (given, non-zero), id 1 the text.
uint8_t ClipboardSetHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  if (a.Given(0) && a.Number(0) != 0 && a.Given(1))
    static_cast<ClipboardCommands*>(owner)->clipboard().SetText(a.Text(1));
  return vm::kContinue;
}

// Clipboard get (6): id 0 switch (given), id 1 the output text variable.
// Fails when the clipboard holds no text.
uint8_t ClipboardGetHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  if (!a.Given(0)) return vm::kContinue;
  const std::optional<std::string> text = static_cast<ClipboardCommands*>(owner)->clipboard().Text();
  if (!text) return vm::kYieldError;
  if (!a.Given(1)) return vm::kContinue;
  return m.StoreText(m.ArgumentRef(1), ClipboardReadText(*text)) ? vm::kContinue : vm::kYieldError;
}

}  // namespace

std::string ClipboardReadText(std::string_view t) {
  std::string out;
  // The read buffer holds 1024 bytes with its terminating zero.
  for (size_t i = 0; i < t.size() && t[i] != '\0';) {
    const bool two = sjis::IsLeadByte(t[i]) && i + 1 < t.size();
    const size_t n = two ? 2 : 1;
    if (out.size() + n > kClipboardReadBytes - 1) break;
    if (two || static_cast<unsigned char>(t[i]) > 31) out.append(t.substr(i, n));
    i += n;
  }
  return out;
}

void ClipboardCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotClipboardSet, ClipboardSetHandler, this);
  machine.RegisterCommand(kSlotClipboardGet, ClipboardGetHandler, this);
}

}  // namespace kr::windows
