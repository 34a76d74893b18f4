#include "graphics/layer_commands.h"

#include <string>

#include "core/error_report.h"
#include "graphics/damage.h"

namespace kr::graphics {

std::string LayerCommandName(std::string_view name, std::optional<int64_t> number) {
  std::string full(name);
  if (number.has_value()) {
    // With a number the result must name a layer: a trailing '/' would turn
    // it into a set, so the number goes after the name as it stands.
    full += '.';
    full += std::to_string(*number);
  }
  return full;
}

int DeleteLayerCommand(LayerSpace& space, std::string_view name, std::optional<int64_t> number) {
  const std::string full = LayerCommandName(name, number);
  Result<ResolvedLayerPath> path = space.ResolveLayerPath(full, false);
  if (!path.ok()) {
    space.errors().Report(path.error(), false, true);
    return -1;
  }
  LayerNode* node = space.FindLayer(path->path, path->is_set ? LayerFind::kSet : LayerFind::kLayer);
  if (node == nullptr || RecordOf(node) == nullptr || node == space.root()) return 0;
  MarkLayerArea(node);
  space.DeleteLayer(node);
  return 0;
}

}  // namespace kr::graphics
