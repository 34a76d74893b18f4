// What a run leaves behind on request: the screenshot of window 0 and the
// dump of the script variables.
#pragma once

#include <cstdint>
#include <string>

#include "vm/var_dump.h"

namespace kr::vm {
class VariableStore;
}
namespace kr::resources {
class FileAccess;
}

namespace kr::engine {

// Writes a width x height B, G, R, A picture as an opaque PNG.
bool WriteScreenshot(const std::string& path, const uint8_t* pixels, int width, int height);
// Writes every defined script variable, one line each (see vm/var_dump.h),
// to `path`, or to standard output when it is kStandardOutput. Variables
// are named when the game has a symbols file krsym.txt, found as any game
// file is: loose in the game folder or in its packs, so an executable that
// carries its game finds the one its pack carries. An empty dump when there
// is no variable store.
bool WriteVariableDump(const std::string& path, const vm::VariableStore* vars, resources::FileAccess* files);

}  // namespace kr::engine
