// Functions of the system function command (116) that need more of the
// engine than the script machine has: 24 lists the entries of the packs into
// the file list (the list dropped files also go to).
#pragma once

namespace kr::engine {

class Engine;

// Registers them with the engine's machine (which must exist).
void RegisterEngineSystemFunctions(Engine& engine);

}  // namespace kr::engine
