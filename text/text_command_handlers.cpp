/*
 * Connects the script machine to the text commands. Each handler parses the current command's
 * arguments and copies the given ones into a request, together with name lookups so error reports
 * name the command and its arguments. It then runs the command on the TextSystem passed as owner
 * and turns a negative result into an error yield.
 */
#include "text/text_command_handlers.h"

#include <string>

#include "text/text_commands.h"
#include "vm/machine.h"

namespace kr::text {

uint8_t TextStyleHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  TextStyleRequest r;
  for (int id = 0; id < text_style_arg::kCount; ++id) {
    if (!a.Given(id)) continue;
    if (id == text_style_arg::kFace)
      r.face = std::string(a.Text(id));
    else
      r.Set(id, a.Number(id), a.ById(id).op);
  }
  r.command_name = std::string(m.CommandName(kTextStyleCommand));
  // Captures the machine by reference, so this lookup is valid only while the handler runs.
  r.argument_name = [&m](int id) { return std::string(m.ArgumentName(kTextStyleCommand, id)); };
  return TextStyleCommand(*static_cast<TextSystem*>(owner), r) < 0 ? vm::kYieldError : vm::kContinue;
}

uint8_t TextInfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  TextInfoRequest r;
  for (int id = 0; id < text_info_arg::kQueryCount; ++id)
    if (a.Given(id)) r.Set(id, a.Number(id));
  if (a.Given(text_info_arg::kChar)) r.character = std::string(a.Text(text_info_arg::kChar));
  r.command_name = std::string(m.CommandName(kTextInfoCommand));
  r.argument_name = [&m](int id) { return std::string(m.ArgumentName(kTextInfoCommand, id)); };
  TextInfoAnswer answer;
  if (TextInfoCommand(*static_cast<TextSystem*>(owner), r, &answer) < 0) return vm::kYieldError;
  // The query has already run, and any error has been reported, even when no output variable is
  // given; the answer is then dropped.
  if (!a.Given(text_info_arg::kOut)) return vm::kContinue;
  const vm::VarRef& out = a.Ref(text_info_arg::kOut);
  const bool ok = answer.is_text ? m.StoreText(out, answer.text) : m.StoreInteger(out, answer.number);
  return ok ? vm::kContinue : vm::kYieldError;
}

}  // namespace kr::text
