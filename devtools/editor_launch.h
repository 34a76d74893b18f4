// The Edit button of the error dialog: opens the failing script's source
// in the developer's text editor at the failing line. The editor is
// $VISUAL, else $EDITOR (a terminal editor in a terminal emulator), else
// the desktop's program for the file; each known editor gets the line in
// its own command-line syntax, any other program only the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "platform/host.h"

namespace kr::devtools {

// The arguments `program` (a file name, compared without regard to case)
// takes to open `path` at `line`.
std::vector<std::string> EditorArguments(std::string_view program, const std::string& path, int32_t line);
// Editors that need a terminal to run in.
bool IsTerminalEditor(std::string_view program);

struct EditorCommand {
  std::string program;  // full path
  std::vector<std::string> args;
};

// Reads an environment variable; empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;
EnvironmentLookup ProcessEnvironment();

// The command that opens `path` at `line`; nullopt when there is no editor.
std::optional<EditorCommand> ChooseEditor(platform::Host& host, const EnvironmentLookup& env,
                                          const std::string& path, int32_t line);

// The Edit button: the script `where` names, found in the game folder
// without regard to case, opened at its line. False when nothing was started.
bool LaunchEditor(platform::Host& host, const EnvironmentLookup& env, const std::string& game_folder,
                  const core::ErrorLocation& where);

}  // namespace kr::devtools
