// The command line of `kirano`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::engine {

struct CommandLine {
  bool headless = false;
  bool fixed_clock = false;
  int64_t frames = -1;  // stop after this many frame steps; -1 = run until quit
  std::string screenshot;  // PNG of window 0 after the last frame
  std::string dump_vars;   // every script variable at exit
  std::string game_dir;    // empty = found from the executable or the current folder
  std::vector<std::string> args;  // the script's command-line arguments
  // A screen-saver switch ("/p HANDLE", "/c", "-window-id ID" ...) and the
  // words after it; they decide how an executable that carries a screen
  // saver starts.
  std::vector<std::string> screen_saver_words;
  bool help = false;
  bool version = false;
};

struct ParsedCommandLine {
  CommandLine options;
  std::string error;  // non-empty when the command line is wrong
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv);
std::string UsageText();

}  // namespace kr::engine
