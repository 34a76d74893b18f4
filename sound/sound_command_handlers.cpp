/*
 * Turns the three sound script commands into SoundCommands requests and writes an info answer back
 * into a script variable. Each handler first parses the machine's arguments, copies the given ones
 * into a request, calls the owner given at registration, and turns a negative result into an error
 * yield.
 */
#include "sound/sound_command_handlers.h"

#include <string>

#include "sound/sound_commands.h"
#include "vm/machine.h"

namespace kr::sound {
// The variable number and index are ignored; any read gives 1 while the mode is not 0, else 0.
int64_t SoundEnabledVariable::GetInteger(uint32_t, int64_t) { return sound_.mode() != 0; }

uint8_t SoundSetHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  SoundSetRequest r;
  r.name = std::string(a.Text(sound_arg::kName));
  if (a.Given(sound_arg::kFile)) r.file = std::string(a.Text(sound_arg::kFile));
  // The file is text and was taken above, so it is skipped here; only the numbers given get a
  // value, the rest stay empty.
  for (int id = sound_arg::kSwitch; id < sound_arg::kIds; ++id)
    if (id != sound_arg::kFile && a.Given(id)) r.value[static_cast<size_t>(id)] = a.Number(id);
  r.command_name = std::string(m.CommandName(kSoundCommand));
  return static_cast<SoundCommands*>(owner)->Set(r) < 0 ? vm::kYieldError : vm::kContinue;
}

uint8_t SoundDeleteHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<SoundCommands*>(owner)->Delete(m.args().Text(0)) < 0 ? vm::kYieldError : vm::kContinue;
}

uint8_t SoundInfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  SoundInfoRequest r;
  r.name = std::string(a.Text(sound_info_arg::kName));
  for (int id = sound_info_arg::kLoaded; id < sound_info_arg::kOut; ++id) r.given[static_cast<size_t>(id)] = a.Given(id);
  SoundInfoAnswer answer;
  if (static_cast<SoundCommands*>(owner)->Info(r, &answer) < 0) return vm::kYieldError;
  // Nothing is stored when a found sound had no selector (kind stays kNone) or when no output
  // variable was given.
  if (answer.kind == SoundInfoAnswer::Kind::kNone || !a.Given(sound_info_arg::kOut)) return vm::kContinue;
  const vm::VarRef out = m.ArgumentRef(sound_info_arg::kOut);
  if (m.stopped()) return vm::kYieldError;
  // The answer follows the variable's type: a number stored into a text variable becomes its
  // decimal text, and a text stored into a number becomes 0.
  const bool text_variable = m.TypeOf(out.number) == vm::kTypeText;
  bool ok = true;
  switch (answer.kind) {
    case SoundInfoAnswer::Kind::kClear:
      // No such sound: 0, or the empty text.
      ok = text_variable ? m.StoreText(out, "") : m.StoreInteger(out, 0);
      break;
    case SoundInfoAnswer::Kind::kNumber:
      ok = text_variable ? m.StoreText(out, std::to_string(answer.number)) : m.StoreInteger(out, answer.number);
      break;
    case SoundInfoAnswer::Kind::kText:
      ok = text_variable ? m.StoreText(out, answer.text) : m.StoreInteger(out, 0);
      break;
    case SoundInfoAnswer::Kind::kNone:
      break;
  }
  return ok ? vm::kContinue : vm::kYieldError;
}

void RegisterSoundCommands(vm::Machine& machine, SoundCommands& commands, SoundEnabledVariable& enabled) {
  machine.RegisterCommand(kSoundCommand, SoundSetHandler, &commands);
  machine.RegisterCommand(kSoundDeleteCommand, SoundDeleteHandler, &commands);
  machine.RegisterCommand(kSoundInfoCommand, SoundInfoHandler, &commands);
  // `enabled` answers for system variable 4 alone.
  machine.ProvideSystemVariables(4, 4, &enabled);
}

}  // namespace kr::sound
