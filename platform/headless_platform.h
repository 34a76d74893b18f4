// The headless platform: windows exist only as handles, nothing reaches a
// screen or a sound device (sounds are mixed against a virtual output paced
// by the engine clock), and message boxes are printed to stderr and
// answered with their default button.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kr::platform {

std::unique_ptr<Platform> CreateHeadlessPlatform(bool fixed_clock);

}  // namespace kr::platform
