// The command line of `kirano`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::engine {

// The output file name that stands for standard output (--dump-vars -).
inline constexpr char kStandardOutput[] = "-";

// How the player wants the game shown, overriding the game for this run.
enum class ScreenChoice { kGame, kFullScreen, kWindow };

struct CommandLine {
  bool headless = false;
  bool fixed_clock = false;
  int64_t frames = -1;  // stop after this many frame steps; -1 = run until quit
  // Output files; relative names are taken from the folder kirano was
  // started in (the engine runs inside the game folder).
  std::string screenshot;  // PNG of window 0 after the last frame
  std::string dump_vars;   // every script variable at exit; kStandardOutput: to stdout
  std::string audio_out;   // the mixed sound output of the run as a WAV file
  std::string game_dir;    // empty = found from the executable or the current folder
  std::vector<std::string> args;  // the script's command-line arguments
  std::string game_id;            // overrides the game's own identifier (UTF-8); empty = the game's
  ScreenChoice screen = ScreenChoice::kGame;
  int scale_mode = -1;  // the display's scale mode (0 keep, 1 fit, 2 fill, 3 stretch); -1 = krcfg.dat's
  // A screen-saver switch ("/p HANDLE", "/c", "-window-id ID" ...) and the
  // words after it; they decide how an executable that carries a screen
  // saver starts.
  std::vector<std::string> screen_saver_words;
  bool help = false;
  bool version = false;
  // `kirano config GAME_DIR [NAME=VALUE]...`: show or change krcfg.dat.
  bool config = false;
  std::vector<std::string> config_changes;
};

struct ParsedCommandLine {
  CommandLine options;
  std::string error;  // non-empty when the command line is wrong
};

// `embedded_game`: the executable carries its own game, so every positional
// argument is one of the script's arguments (no GAME_DIR).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv, bool embedded_game = false);
std::string UsageText();

// The scale-mode words of --scale and their numbers.
int ScaleModeFromName(const std::string& name);  // -1 for an unknown word
const char* ScaleModeName(int mode);

}  // namespace kr::engine
