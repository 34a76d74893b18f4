#include "graphics/layer_command_handlers.h"

#include <optional>

#include "graphics/layer_commands.h"
#include "vm/machine.h"

namespace kr::graphics {

uint8_t LayerDeleteHandler(vm::Machine& m, void* owner) {
  auto& space = *static_cast<LayerSpace*>(owner);
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  std::optional<int64_t> number;
  if (a.Given(1)) number = a.Number(1);
  return DeleteLayerCommand(space, a.Text(0), number) < 0 ? vm::kYieldError : vm::kContinue;
}

}  // namespace kr::graphics
