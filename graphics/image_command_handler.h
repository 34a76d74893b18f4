// The handler of the image-operation command, registered with the machine
// with its owner:
//   machine.RegisterCommand(kImageCommand, ImageHandler, &image_commands);
#pragma once

#include <cstdint>

namespace kr::vm {
class Machine;
}

namespace kr::graphics {

// Image operation (code 2), owner ImageCommands: target layer (0, number 4),
// further layers (1..3, numbers 5..7), P (9) and Q (10) evaluated when the
// command runs, text (11), rectangle (12..23) and the operation arguments
// 24..70. Continues; yields -1 after an error.
uint8_t ImageHandler(vm::Machine& m, void* owner);

}  // namespace kr::graphics
