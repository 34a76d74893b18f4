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
  std::string audio_out;   // the mixed sound output of the run as a WAV file
  std::string game_dir;    // empty = found from the executable or the current folder
  std::vector<std::string> args;  // the script's command-line arguments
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
