// What the movie subsystem needs of the rest of the engine, handed over at
// start-up: the layer tree, the file layer, error reports and message
// boxes, the engine clock, the main window's screen size, and (once the
// sound subsystem exists) the mixer.
#pragma once

#include <cstdint>
#include <functional>

namespace kr::graphics {
class LayerSpace;
}
namespace kr::resources {
class FileAccess;
}
namespace kr::core {
class ErrorReporter;
}
namespace kr::platform {
class Clock;
}

namespace kr::movie {

class MovieSoundOutput;

struct ScreenSize {
  int32_t width = 0, height = 0;
};

struct MovieEnvironment {
  graphics::LayerSpace* layers = nullptr;
  resources::FileAccess* files = nullptr;
  core::ErrorReporter* errors = nullptr;
  platform::Clock* clock = nullptr;
  // The main window's screen size (the size of the game's picture).
  std::function<ScreenSize()> screen_size;
  MovieSoundOutput* sound = nullptr;  // null: movie sound is not played
};

}  // namespace kr::movie
