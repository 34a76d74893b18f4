#include "engine/command_line.h"

#include <charconv>

#include "windows/screen_saver.h"

namespace kr::engine {

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  ParsedCommandLine r;
  CommandLine& o = r.options;
  bool positional_only = false;
  bool have_dir = false;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= argv.size()) {
        r.error = std::string("option ") + name + " needs a value";
        return nullptr;
      }
      return &argv[++i];
    };
    if (!positional_only && a.size() > 2 && a.rfind("--", 0) == 0) {
      std::string name = a, inline_value;
      bool has_inline = false;
      if (auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
        has_inline = true;
      }
      auto take = [&](const char* n) -> const std::string* { return has_inline ? &inline_value : value(n); };
      if (name == "--headless") {
        o.headless = true;
      } else if (name == "--fixed-clock") {
        o.fixed_clock = true;
      } else if (name == "--help") {
        o.help = true;
      } else if (name == "--version") {
        o.version = true;
      } else if (name == "--frames") {
        const std::string* v = take("--frames");
        if (!v) return r;
        int64_t n = -1;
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
      } else {
        r.error = "unknown option '" + a + "'";
        return r;
      }
      continue;
    }
    if (a == "--") {
      positional_only = true;
      continue;
    }
    // The words a screen saver is started with; everything from the switch
    // on is theirs.
    if (!have_dir && !positional_only && windows::IsScreenSaverWord(a)) {
      o.screen_saver_words.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    if (!have_dir) {
      o.game_dir = a;
      have_dir = true;
    } else {
      o.args.push_back(a);
    }
  }
  return r;
}

std::string UsageText() {
  return "Usage: kirano [OPTION]... [GAME_DIR] [ARG]...\n"
         "Run the game in GAME_DIR (default: the executable's folder when it holds a game, else the\n"
         "current folder). The ARGs are handed to the game's script.\n"
         "\n"
         "Options:\n"
         "  --headless         no window on screen and no sound device; dialogs go to stderr\n"
         "  --frames N         stop after N frames\n"
         "  --fixed-clock      advance the clock by exactly one frame time per frame (repeatable runs)\n"
         "  --screenshot FILE  after the last frame, write the picture of the main window as PNG\n"
         "  --dump-vars FILE   at exit, write every script variable to FILE\n"
         "  --help             show this help and exit\n"
         "  --version          show the version and exit\n"
         "\n"
         "An executable that carries its game and a screen-saver preview starts as a\n"
         "screen saver: /p HANDLE (or -window-id ID) draws the preview into that\n"
         "window, /c or no word shows the version, /a does nothing, /s runs the game.\n"
         "\n"
         "Every engine error is also printed to stderr as a line 'error <number>: <text>'.\n"
         "Exit status: 0 normally (or the game's quit code), 1 when start-up failed,\n"
         "2 when the run ended with a fatal engine error.\n";
}

}  // namespace kr::engine
