// `kirano config GAME_DIR [NAME=VALUE]...`: lists the engine settings of a
// game's krcfg.dat by name and changes them (the file is rewritten whole
// beside the old one and renamed over it, so a crash keeps the old file).
#pragma once

#include <cstdio>

#include "engine/command_line.h"

namespace kr::engine {

// Returns the exit status: 0 done, 1 the file cannot be read or written,
// 2 a NAME=VALUE that is not one of the settings' (nothing is written then).
int RunConfigCommand(const CommandLine& options, std::FILE* out, std::FILE* err);

}  // namespace kr::engine
