// The environment report written into the trace sink at start-up when the
// graphics card composes layers.
#pragma once

#include <string>

namespace kr::devtools {

// Deletes ".\info.txt" in the game folder (the current folder) and sends the
// environment lines to the trace sink. `game_folder` is the host path.
void WriteEnvironmentReport(const std::string& game_folder, int os_level, int processor_count);

}  // namespace kr::devtools
