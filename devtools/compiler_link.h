// The link to the script compiler while a game is being made: the engine
// starts the compiler, which compiles the game's project and hands every
// compiled file back through shared memory (resources/compiler_exchange.h);
// the engine then runs those files in place of its krbin folder.
#pragma once

#include <string>
#include <vector>

#include "core/error_report.h"
#include "platform/host.h"
#include "resources/file_access.h"

namespace kr::devtools {

// The compiler of a game folder: system/KRCom/krcom inside it (each name
// matched without regard to case), else the krcom beside the engine's
// executable, else the first krcom in the absolute folders of `search_path`
// (the PATH value: a maker who runs krcom by name gets the same one). Empty
// when there is none.
std::string FindCompiler(const std::string& game_folder, const std::string& executable_path,
                         const std::string& search_path = {});

// A game folder that holds a compiler project file (*.krp) is one being
// made: the engine compiles it at start.
bool HoldsCompilerProject(const std::string& game_folder);

struct CompilerLinkOptions {
  std::string compiler;     // host path (FindCompiler)
  std::string game_folder;  // host path, written into the control block
  // A compiler that neither finishes nor ends is stopped after this long,
  // so a broken compiler never leaves the engine waiting for ever.
  int time_limit_ms = 120000;
};

struct CompilerLinkOutcome {
  enum class Status {
    kCompiled,      // files and game_folder are set
    kNotStarted,    // the compiler could not be started
    kNoChannel,     // a shared block could not be made, or the compiler's answer was refused
    kEndedEarly,    // the compiler ended before it reported
    kTimedOut,      // stopped after the time limit
    kFailed,        // the compiler reported a result other than success
  };
  Status status = Status::kNoChannel;
  std::vector<resources::MemoryFile> files;
  std::string game_folder;        // host path the compiler named
  std::string compiler_messages;  // UTF-8, what the compiler said (its messages record)
  std::string detail;             // English, for the "kirano:" line on stderr
};

// Runs the exchange: control block, compiler start, polling every 10 ms,
// data block, result. Shows the engine's messages for the failures it
// meets (a compiler that cannot start, a channel that cannot be made or
// is refused); the caller reports a failed compilation.
CompilerLinkOutcome RunCompilerLink(platform::Host& host, core::ErrorReporter& errors,
                                    const CompilerLinkOptions& options);

}  // namespace kr::devtools
