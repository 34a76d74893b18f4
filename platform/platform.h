// Everything the engine asks of the operating system, behind one set of
// interfaces with three implementations: SDL (a real desktop), headless
// (no window, no sound device, dialogs on stderr) and a test double.
#pragma once

#include <memory>

#include "platform/audio.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/host.h"
#include "platform/storage.h"
#include "platform/tray.h"
#include "platform/video.h"

namespace kr::platform {

struct Platform {
  virtual ~Platform() = default;
  virtual Clock& clock() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Video& video() = 0;
  virtual Host& host() = 0;
  virtual Storage& storage() = 0;  // files that must survive a crash (saves)
  virtual AudioOutput& audio() = 0;
  virtual WavConverter& wav_converter() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual Tray& tray() = 0;
};

struct PlatformOptions {
  bool headless = false;
  bool fixed_clock = false;
};

// SDL when !headless, else the headless implementation. Null when SDL cannot start.
std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options);

}  // namespace kr::platform
