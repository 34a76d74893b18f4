// The layer operations behind script commands that do not need the
// argument parser themselves: the handler parses the arguments and calls
// these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "graphics/layer_tree.h"

namespace kr::graphics {

// The name a layer command addresses: `name`, extended by "." + the
// decimal number when a name number is given (the name then always denotes
// a layer, never a set).
std::string LayerCommandName(std::string_view name, std::optional<int64_t> number);

// Layer delete (command code 3): arguments 0 (name) and 1 (name number).
// The name is resolved against the base path (an error is reported and
// gives -1); a name ending in '/' names a set. A missing node, or one
// without a record, ends the command with 0. Otherwise the node's area is
// marked in its parents and the node is deleted, a set with its whole
// subtree. Returns 0.
int DeleteLayerCommand(LayerSpace& space, std::string_view name, std::optional<int64_t> number);

}  // namespace kr::graphics
