// The script command handlers of the layer subsystem, registered with the
// machine with the LayerSpace as their owner:
//   machine.RegisterCommand(kLayerDeleteCommand, LayerDeleteHandler, &layers);
#pragma once

#include <cstdint>

namespace kr::vm {
class Machine;
}

namespace kr::graphics {

inline constexpr int kLayerDeleteCommand = 3;

// Layer delete (code 3): name (0), name number (1); removes the layer, or
// the set with everything in it. Continues; yields -1 after an error.
uint8_t LayerDeleteHandler(vm::Machine& m, void* owner);

}  // namespace kr::graphics
