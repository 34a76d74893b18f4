// Puts a dialogs and a video implementation together with a clock, the
// POSIX host and POSIX storage into one Platform.
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/posix_host.h"
#include "platform/posix_storage.h"

namespace kr::platform {

template <class DialogsImpl, class VideoImpl>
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
  Storage& storage() override { return storage_; }

 private:
  std::unique_ptr<Clock> clock_;
  DialogsImpl dialogs_;
  VideoImpl video_;
  PosixHost host_;
  PosixStorage storage_;
};

}  // namespace kr::platform
