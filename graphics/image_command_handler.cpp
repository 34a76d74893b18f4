/*
 * Turns the machine's image command into an ImageRequest: the given arguments are copied over, and
 * Image runs on the ImageCommands object passed as owner, with -1 becoming an error yield.
 */
#include "graphics/image_command_handler.h"

#include <string>

#include "graphics/image_command.h"
#include "vm/machine.h"

namespace kr::graphics {

uint8_t ImageHandler(vm::Machine& m, void* owner) {
  // A parse failure yields an error before any layer is looked at.
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  ImageRequest r;
  for (int k = 0; k < 4; ++k) {
    if (a.Given(image_arg::kLayer + k))
      r.layers[static_cast<size_t>(k)] = std::string(a.Text(image_arg::kLayer + k));
    if (a.Given(image_arg::kNumber + k)) r.numbers[static_cast<size_t>(k)] = a.Number(image_arg::kNumber + k);
  }
  r.has_p = a.Given(image_arg::kP);
  r.has_q = a.Given(image_arg::kQ);
  // P and Q are raw expressions (a game's command list could declare them
  // as plain numbers; then their parsed value is used).
  r.evaluate = [&m](int id, int64_t* out) {
    if (m.ArgumentKind(kImageCommand, id) != vm::kArgRaw) {
      *out = m.args().Number(id);
      return true;
    }
    return m.EvalInteger(m.args().Raw(id), out);
  };
  if (a.Given(image_arg::kText)) r.text = std::string(a.Text(image_arg::kText));
  // Copies every numeric id from kX0 (12) up; P, Q and the text (9..11) were handled above.
  for (int id = image_arg::kX0; id < image_arg::kCount; ++id)
    if (a.Given(id)) r.Set(id, a.Number(id));
  r.command_name = std::string(m.CommandName(kImageCommand));
  r.argument_name = [&m](int id) { return std::string(m.ArgumentName(kImageCommand, id)); };
  // owner must point to an ImageCommands.
  return static_cast<ImageCommands*>(owner)->Image(r) < 0 ? vm::kYieldError : vm::kContinue;
}

}  // namespace kr::graphics
