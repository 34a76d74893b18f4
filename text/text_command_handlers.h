// The script command handlers of the text subsystem, registered with the
// machine with the TextSystem as owner:
//   machine.RegisterCommand(kTextStyleCommand, TextStyleHandler, &text);
//   machine.RegisterCommand(kTextInfoCommand, TextInfoHandler, &text);
#pragma once

#include <cstdint>

namespace kr::vm {
class Machine;
}

namespace kr::text {

// Text style (code 26): style (0) and the fields 1..11 with their
// operators. Continues; yields -1 after an error.
uint8_t TextStyleHandler(vm::Machine& m, void* owner);

// Text information (code 27): the first query among 1..15, the font number
// (0), the character (17) and the output variable (18). Continues; yields
// -1 after an error.
uint8_t TextInfoHandler(vm::Machine& m, void* owner);

}  // namespace kr::text
