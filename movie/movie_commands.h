// Registration of the movie subsystem's command handlers and system
// functions, one file per command family.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vm/given_arguments.h"

namespace kr::vm {
class Machine;
}

namespace kr::movie {

// Stores an info command's answer into its output argument `id`, when given
// (an integer into a text variable reports 101140). The handler's result.
uint8_t StoreAnswer(vm::Machine& m, int id, int64_t value);

class MovieSystem;

void RegisterLayerMovieCommands(vm::Machine& machine, MovieSystem& movies);    // 73..76
void RegisterWindowMovieCommands(vm::Machine& machine, MovieSystem& movies);   // 70..72, Flash 22..24
void RegisterSequenceCommands(vm::Machine& machine, MovieSystem& movies);      // 109..111
void RegisterEmoteCommand(vm::Machine& machine, MovieSystem& movies);          // 12
void RegisterMovieSystemFunctions(vm::Machine& machine, MovieSystem& movies);  // 27, 28

}  // namespace kr::movie
