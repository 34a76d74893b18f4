// The trace sink that engine steps describe their work to, and the
// environment report written into it at start-up when the graphics card
// composes layers. The sink keeps nothing: it exists so that the steps that
// trace stay in place for a developer build that wants to see them.
#pragma once

#include <string>

namespace kr::devtools {

// Receives a caption and a printf-style line; discards both.
void Trace(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Deletes ".\info.txt" in the game folder (the current folder) and sends the
// environment lines to the trace sink. `game_folder` is the host path.
void WriteEnvironmentReport(const std::string& game_folder, int os_level, int processor_count);

}  // namespace kr::devtools
