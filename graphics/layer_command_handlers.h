// The script command handlers of the layer subsystem, registered with the
// machine with their owner:
//   machine.RegisterCommand(kLayerDeleteCommand, LayerDeleteHandler, &layers);
//   machine.RegisterCommand(kLayerCommand, LayerHandler, &layer_commands);
//   machine.RegisterCommand(kLayerInfoCommand, LayerInfoHandler, &layer_commands);
#pragma once

#include <cstdint>

namespace kr::vm {
class Machine;
}

namespace kr::graphics {

inline constexpr int kLayerCommand = 1;
inline constexpr int kLayerDeleteCommand = 3;
inline constexpr int kLayerInfoCommand = 4;

// Layer delete (code 3): name (0), name number (1); removes the layer, or
// the set with everything in it. Continues; yields -1 after an error.
uint8_t LayerDeleteHandler(vm::Machine& m, void* owner);

// Layer (code 1), owner LayerCommands: name (0), name number (1) and any of
// the property arguments 2..57; creates the layer or set when it does not
// exist. Continues; yields -1 after an error.
uint8_t LayerHandler(vm::Machine& m, void* owner);

// Layer information (code 4), owner LayerCommands: name (0), name number
// (1), the output variable (33), the first query given among 2..31, and its
// parameters 24, 25, 32, 34, 35. Continues; yields -1 after an error.
uint8_t LayerInfoHandler(vm::Machine& m, void* owner);

}  // namespace kr::graphics
