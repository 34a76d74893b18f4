// The headless platform: windows exist only as handles, nothing reaches a
// screen or a sound device (sounds are mixed against a virtual output paced
// by the engine clock), and message boxes are printed to stderr and
// answered with their default button.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kr::platform {

// `keep_canvas`: every presentation is also copied into the window's canvas
// (MemoryVideo::Window::last_picture), which a whole-frame measurement uses
// to count the cost of handing the picture to a screen.
std::unique_ptr<Platform> CreateHeadlessPlatform(bool fixed_clock, bool keep_canvas = false);

}  // namespace kr::platform
