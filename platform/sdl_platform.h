// The desktop platform over SDL2.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace kr::platform {

std::unique_ptr<Platform> CreateSdlPlatform(bool fixed_clock);

}  // namespace kr::platform
