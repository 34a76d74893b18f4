// Screen-saver mode: an executable that carries its game and a preview
// picture starts the way Windows and xscreensaver start screen savers.
//
// The command line (program name included) decides, the switch written
// with '/' or '-' in either case:
//   prog /p HANDLE        draw the preview picture into the window HANDLE
//                         (an X11 window id, decimal or 0x hexadecimal) until
//                         it closes; the engine does not start
//   prog /a               (password change) nothing
//   prog /c [, /c:HANDLE] or prog alone   the version box
//   prog -window-id ID    xscreensaver's preview: as /p
//   prog -root, prog /s, anything else   the game runs
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/video.h"

namespace kr::windows {

enum class ScreenSaverStart { kRun, kPreview, kPasswordChange, kConfigure };

struct ScreenSaverDecision {
  ScreenSaverStart start = ScreenSaverStart::kRun;
  uint64_t window = 0;  // kPreview: the window to draw into
};

// `words`: the program name, then the words of the command line.
ScreenSaverDecision DecideScreenSaverStart(const std::vector<std::string>& words);

// Whether a command-line word is one of the switches above (the words from
// it on belong to the screen-saver start, not to the engine's options).
bool IsScreenSaverWord(const std::string& word);

// The version box's caption and text (Shift-JIS).
std::string ScreenSaverVersionCaption();
std::string ScreenSaverVersionText();

// The preview: draws `picture` (any picture format the engine decodes; a
// Windows bitmap as a rule) 1:1 at the top-left corner of the window
// `window` of another program, the rest black, again whenever the window
// is uncovered or resized, until the window goes away or the program is
// asked to quit. Returns 0, or 1 when the window or the picture cannot be
// used.
int RunScreenSaverPreview(platform::Video& video, platform::Clock& clock, uint64_t window,
                          std::span<const uint8_t> picture);

}  // namespace kr::windows
