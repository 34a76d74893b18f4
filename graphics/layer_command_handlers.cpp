/*
 * Script handlers for the layer-delete, layer and layer-information commands. Each one parses the
 * machine's arguments and copies them into a request. The request goes to LayerSpace or
 * LayerCommands, and a negative result becomes an error yield. The information handler then writes
 * its answer into the output variable, converted to that variable's type.
 */
#include "graphics/layer_command_handlers.h"

#include <optional>
#include <string>

#include "graphics/layer_command.h"
#include "graphics/layer_commands.h"
#include "vm/machine.h"

namespace kr::graphics {
namespace {

// Argument 1 holds the layer number; the result is nullopt when the script did not give it.
std::optional<int64_t> NameNumber(const vm::ArgumentTable& a) {
  if (a.Given(1)) return a.Number(1);
  return std::nullopt;
}

// The variable an output argument names (also for raw arguments, which are
// evaluated to find it).
vm::VarRef OutputRef(vm::Machine& m, int code, int id) {
  const vm::ArgumentTable& a = m.args();
  // A raw output is evaluated only to learn which variable the evaluator touched last. Its value
  // is discarded, and a failed evaluation gives an empty reference.
  if (m.ArgumentKind(code, id) == vm::kArgRaw) {
    int64_t ignored = 0;
    if (!m.EvalInteger(a.Raw(id), &ignored)) return {};
    return m.evaluator().last_ref();
  }
  return a.Ref(id);
}

}  // namespace

uint8_t LayerDeleteHandler(vm::Machine& m, void* owner) {
  // Here the owner is the LayerSpace, while the other two handlers receive LayerCommands.
  auto& space = *static_cast<LayerSpace*>(owner);
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  return DeleteLayerCommand(space, a.Text(0), NameNumber(a)) < 0 ? vm::kYieldError : vm::kContinue;
}

uint8_t LayerHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  LayerRequest r;
  r.name = std::string(a.Text(layer_arg::kName));
  r.number = NameNumber(a);
  r.command_name = std::string(m.CommandName(kLayerCommand));
  // Ids 0 and 1 are taken above. Text-valued ids go to texts, and every other given id goes to
  // numbers with its assignment operator.
  for (int id = layer_arg::kVisible; id < layer_arg::kCount; ++id) {
    if (!a.Given(id)) continue;
    switch (id) {
      case layer_arg::kEffect:
      case layer_arg::kImage:
      case layer_arg::kShare:
      case layer_arg::kAlphaFrom:
      case layer_arg::kMask:
        r.SetText(id, std::string(a.Text(id)));
        break;
      default:
        r.Set(id, a.Number(id), a.ById(id).op);
        break;
    }
  }
  // This is the command-enable option byte: 1 reports a missing layer without a picture, 0 ignores
  // it.
  const uint8_t option = m.command_options()[kLayerCommand];
  return static_cast<LayerCommands*>(owner)->Layer(r, option) < 0 ? vm::kYieldError : vm::kContinue;
}

uint8_t LayerInfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  LayerInfoRequest r;
  r.name = std::string(a.Text(layer_info_arg::kName));
  r.number = NameNumber(a);
  r.command_name = std::string(m.CommandName(kLayerInfoCommand));
  r.offset_x_name = std::string(m.ArgumentName(kLayerInfoCommand, layer_info_arg::kOffsetX));
  // The output id is skipped because it names a variable rather than a value.
  for (int id = layer_info_arg::kExists; id < layer_info_arg::kCount; ++id)
    if (id != layer_info_arg::kOut && a.Given(id)) r.Set(id, a.Number(id));
  LayerInfoAnswer answer;
  if (static_cast<LayerCommands*>(owner)->LayerInfo(r, &answer) < 0) return vm::kYieldError;
  if (!a.Given(layer_info_arg::kOut)) return vm::kContinue;
  const vm::VarRef out = OutputRef(m, kLayerInfoCommand, layer_info_arg::kOut);
  // Evaluating a raw output can stop the machine, and that counts as an error.
  if (m.stopped()) return vm::kYieldError;
  bool ok = true;
  const uint8_t type = m.TypeOf(out.number);
  switch (answer.kind) {
    case LayerInfoAnswer::Kind::kClear:
      // No such layer: the variable is cleared by its type.
      ok = type == vm::kTypeText    ? m.StoreText(out, "")
           : type == vm::kTypeFloat ? m.StoreFloat(out, 0.0)
                                    : m.StoreInteger(out, 0);
      break;
    case LayerInfoAnswer::Kind::kNumber:
      // A text variable gets the number in decimal, so 42 becomes "42"; any other type stores it
      // as an integer.
      ok = type == vm::kTypeText ? m.StoreText(out, std::to_string(answer.number))
                                 : m.StoreInteger(out, answer.number);
      break;
    case LayerInfoAnswer::Kind::kText:
      // A text answer cannot go into a numeric variable, so that variable gets 0.
      ok = type == vm::kTypeText ? m.StoreText(out, answer.text) : m.StoreInteger(out, 0);
      break;
  }
  return ok ? vm::kContinue : vm::kYieldError;
}

}  // namespace kr::graphics
