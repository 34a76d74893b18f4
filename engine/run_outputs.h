// What a run leaves behind on request: the screenshot of window 0 and the
// dump of the script variables.
#pragma once

#include <cstdint>
#include <string>

#include "vm/var_dump.h"

namespace kr::vm {
class VariableStore;
}

namespace kr::engine {

// Writes a width x height B, G, R, A picture as an opaque PNG.
bool WriteScreenshot(const std::string& path, const uint8_t* pixels, int width, int height);
// Writes every defined script variable, one line each (see vm/var_dump.h),
// with the names of the symbols file krsym.txt in `game_folder` when there
// is one; an empty file when there is no variable store.
bool WriteVariableDump(const std::string& path, const vm::VariableStore* vars,
                       const std::string& game_folder);

}  // namespace kr::engine
