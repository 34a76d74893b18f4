// krcom started by the engine ("krcom kr"): compiles the project of the
// game folder the engine names and hands every compiled file back through
// shared memory instead of writing the krbin folder.
#pragma once

#include <string>
#include <vector>

#include "resources/compiler_exchange.h"

namespace kr::krcom {

// What a build hands to the engine.
struct LinkOutput {
  std::vector<resources::MemoryFile> files;  // engine names ("krbin\krc.kbn")
  std::string game_folder;                   // the folder the game runs in
};

// One build of the command line `args` (main.cpp). With `link` the krbin
// files go there; krgame.txt and a missing krcfg.dat are still written.
int Build(const std::vector<std::string>& args, LinkOutput* link);

// Prints a message of the build to stderr and keeps it for the engine.
void Say(const std::string& text);

// The whole exchange; returns the exit status (0 compiled, 1 errors in the
// project or scripts, 2 no engine waiting or the exchange failed).
int RunEngineLink();

}  // namespace kr::krcom
