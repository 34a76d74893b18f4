// Puts dialogs, video, clipboard and tray implementations together with a
// clock and the POSIX host into one Platform.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/posix_host.h"

namespace kr::platform {

template <class DialogsImpl, class VideoImpl, class ClipboardImpl, class TrayImpl>
class BasicPlatform final : public Platform {
 public:
  explicit BasicPlatform(bool fixed_clock) {
    if (fixed_clock)
      clock_ = std::make_unique<FixedClock>();
    else
      clock_ = std::make_unique<SteadyClock>();
  }
  Clock& clock() override { return *clock_; }
  Dialogs& dialogs() override { return dialogs_; }
  Video& video() override { return video_; }
  Host& host() override { return host_; }
  Clipboard& clipboard() override { return clipboard_; }
  Tray& tray() override { return tray_; }

 private:
  std::unique_ptr<Clock> clock_;
  DialogsImpl dialogs_;
  VideoImpl video_;
  PosixHost host_;
  ClipboardImpl clipboard_;
  TrayImpl tray_;
};

}  // namespace kr::platform
