/*
 * Turns the program's argument list into a CommandLine holding options, game folder, script
 * arguments, config changes and screen-saver words, or into an error message; it also maps
 * scale-mode words to numbers and back and builds the help text. ParseCommandLine walks argv once,
 * starting at index 1, or at 2 after "config". Each "--name" or "--name=value" word sets one
 * field, and a bare "--" ends option handling. Other words fill the game folder first, then config
 * changes or script arguments. The first error ends the walk, and the result is returned with
 * whatever was set before it.
 */
#include "engine/command_line.h"

#include <charconv>

#include "core/game_identity.h"
#include "windows/screen_saver.h"

namespace kr::engine {
namespace {

// A word's index in this table is the number stored in CommandLine::scale_mode, so the order here
// fixes the numbering: "fit" is 1 and "stretch" is 3.
constexpr const char* kScaleModeNames[] = {"none", "fit", "fill", "stretch"};

}  // namespace

int ScaleModeFromName(const std::string& name) {
  // An exact, case-sensitive match, so "Fit" or "fit " gives -1.
  for (int i = 0; i < 4; ++i)
    if (name == kScaleModeNames[i]) return i;
  return -1;
}

// Numbers outside 0..3, including the -1 meaning "not given", give "?" instead of reading past the
// table.
const char* ScaleModeName(int mode) { return mode >= 0 && mode < 4 ? kScaleModeNames[mode] : "?"; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv, bool embedded_game) {
  ParsedCommandLine r;
  CommandLine& o = r.options;
  bool positional_only = false;
  // Once have_dir is true, positional words go to config changes or script arguments rather than
  // game_dir.
  bool have_dir = embedded_game;  // a game carried by the executable takes no folder
  size_t first = 1;
  // `kirano config GAME_DIR [NAME=VALUE]...` (a game folder called "config"
  // is run as ./config).
  if (argv.size() > 1 && argv[1] == "config" && !embedded_game) {
    o.config = true;
    first = 2;
  }
  for (size_t i = first; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Takes the following argv word as the value and advances the loop's own index, so the loop
    // does not read that word again: "--frames 10" leaves i on "10". At the end of argv it records
    // the error and returns nullptr, and every caller then returns r at once.
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= argv.size()) {
        r.error = std::string("option ") + name + " needs a value";
        return nullptr;
      }
      return &argv[++i];
    };
    // The size check leaves a bare "--" to the separator test below; after that separator, words
    // such as "--help" are positional.
    if (!positional_only && a.size() > 2 && a.rfind("--", 0) == 0) {
      std::string name = a, inline_value;
      bool has_inline = false;
      // The word splits only at its first '=': "--audio-out=a=b.wav" gives the value "a=b.wav".
      if (auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
        has_inline = true;
      }
      // An inline value is used in place of the next word, so "--scale=fit x" leaves "x"
      // positional, and "--screenshot=" gives an empty name.
      auto take = [&](const char* n) -> const std::string* { return has_inline ? &inline_value : value(n); };
      if (name == "--headless") {
        o.headless = true;
      } else if (name == "--fixed-clock") {
        o.fixed_clock = true;
      } else if (name == "--help") {
        o.help = true;
      } else if (name == "--version") {
        o.version = true;
      } else if (name == "--fullscreen" || name == "--window") {
        const ScreenChoice choice = name == "--window" ? ScreenChoice::kWindow : ScreenChoice::kFullScreen;
        // kGame means neither switch was seen yet, so repeating the same switch is accepted and
        // only the opposite one fails.
        if (o.screen != ScreenChoice::kGame && o.screen != choice) {
          r.error = "--fullscreen and --window exclude each other";
          return r;
        }
        o.screen = choice;
      } else if (name == "--frames") {
        const std::string* v = take("--frames");
        if (!v) return r;
        int64_t n = -1;
        // from_chars takes no '+' and no leading space, and it reports out-of-range values through
        // ec. The end-pointer check rejects "10x", and n < 0 rejects "-5". "007" is accepted as 7.
        auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec != std::errc() || p != v->data() + v->size() || n < 0) {
          r.error = "--frames needs a whole number of 0 or more, not '" + *v + "'";
          return r;
        }
        o.frames = n;
      } else if (name == "--screenshot") {
        const std::string* v = take("--screenshot");
        if (!v) return r;
        o.screenshot = *v;
      } else if (name == "--dump-vars") {
        const std::string* v = take("--dump-vars");
        if (!v) return r;
        o.dump_vars = *v;
      } else if (name == "--game-id") {
        const std::string* v = take("--game-id");
        if (!v) return r;
        std::string why;
        if (!core::ValidGameName(*v, &why)) {
          r.error = "--game-id '" + *v + "' is not usable: " + why;
          return r;
        }
        o.game_id = *v;
      } else if (name == "--scale") {
        const std::string* v = take("--scale");
        if (!v) return r;
        o.scale_mode = ScaleModeFromName(*v);
        if (o.scale_mode < 0) {
          r.error = "--scale takes none, fit, fill or stretch, not '" + *v + "'";
          return r;
        }
      } else if (name == "--audio-out") {
        const std::string* v = take("--audio-out");
        if (!v) return r;
        o.audio_out = *v;
      } else {
        // The message quotes the whole word, including any "=value" part.
        r.error = "unknown option '" + a + "'";
        return r;
      }
      continue;
    }
    // Only the first "--" is a separator; any later "--" is an ordinary positional word.
    if (a == "--" && !positional_only) {
      positional_only = true;
      continue;
    }
    // The words a screen saver is started with; everything from the switch
    // on is theirs. An executable that carries its game takes no folder, so
    // there the first word of all may be one.
    const bool first_word = embedded_game ? o.args.empty() : !have_dir;
    if (first_word && !positional_only && windows::IsScreenSaverWord(a)) {
      // The switch and every word after it are copied unparsed, and the walk ends. The iterator
      // offset must be signed, hence the cast.
      o.screen_saver_words.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    // Positional words fill game_dir first. In config mode the rest are NAME=VALUE changes, and
    // otherwise they are script arguments; an embedded game starts with have_dir set, so all of
    // its words are arguments.
    if (!have_dir) {
      o.game_dir = a;
      have_dir = true;
    } else if (o.config) {
      o.config_changes.push_back(a);
    } else {
      o.args.push_back(a);
    }
  }
  // Skipped for --help, so "kirano config --help" still shows the usage. Earlier errors have
  // already returned, so this check never overwrites one.
  if (o.config && o.game_dir.empty() && !o.help) r.error = "config needs a GAME_DIR";
  return r;
}

std::string UsageText() {
  // The option words listed here must stay in step with the names ParseCommandLine compares
  // against.
  return "Usage: kirano [OPTION]... [GAME_DIR] [ARG]...\n"
         "       kirano config GAME_DIR [NAME=VALUE]...\n"
         "Run the game in GAME_DIR. Without GAME_DIR: the game the executable carries or\n"
         "that lies in the executable's folder, else the demo installed beside the engine\n"
         "(<prefix>/share/kirano/demo), else the current folder. The ARGs are handed to\n"
         "the game's script; an executable that carries its game takes no GAME_DIR, so\n"
         "all its arguments are ARGs.\n"
         "\n"
         "Options:\n"
         "  --headless         no window on screen and no sound device; dialogs go to stderr\n"
         "  --frames N         stop after N frames\n"
         "  --fixed-clock      advance the clock by exactly one frame time per frame (repeatable runs)\n"
         "  --screenshot FILE  after the last frame, write the picture of the main window as PNG\n"
         "  --dump-vars FILE   at exit, write every script variable to FILE ('-': standard output)\n"
         "  --game-id ID       the game identifier (the key of the compiled scripts, the save\n"
         "                     folder), instead of the one in the game's krgame.txt\n"
         "  --fullscreen       play in full screen, whatever the game asks for\n"
         "  --window           play in a window, whatever the game asks for\n"
         "  --scale MODE       fit the picture to the window or screen: none, fit, fill or stretch\n"
         "  --audio-out FILE   write the mixed sound output of the run to FILE (16-bit stereo WAV)\n"
         "  --help             show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "'kirano config GAME_DIR' lists the engine settings in the game's krcfg.dat by\n"
         "name; NAME=VALUE changes them (see docs/players.md).\n"
         "Alt+Enter switches between window and full screen while a game runs;\n"
         "Alt+Backspace brings the window back to the game's own size.\n"
         "Output FILEs are taken relative to the folder kirano was started in.\n"
         "An executable that carries its game and a screen-saver preview starts as a\n"
         "screen saver: /p HANDLE (or -window-id ID) draws the preview into that\n"
         "window, /c or no word shows the version, /a does nothing, /s runs the game.\n"
         "\n"
         "Every engine error is also printed to stderr as a line 'error <number>: <text>'.\n"
         "Exit status: 0 normally (or the game's quit code), 1 when start-up failed or an\n"
         "output file could not be written, 2 on a wrong command line or when the run ended\n"
         "with a fatal engine error.\n";
}

}  // namespace kr::engine
