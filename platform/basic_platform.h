// Puts dialogs, video, clipboard and tray implementations together with a
// clock, the POSIX host, POSIX storage and a sound output into one Platform.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/posix_host.h"
#include "platform/posix_storage.h"

namespace kr::platform {

template <class DialogsImpl, class VideoImpl, class ClipboardImpl, class TrayImpl>
class BasicPlatform final : public Platform {
 public:
  // `make_audio` makes the sound output over the platform's clock.
  BasicPlatform(bool fixed_clock, const std::function<std::unique_ptr<AudioOutput>(Clock&)>& make_audio,
                std::unique_ptr<WavConverter> converter)
      : converter_(std::move(converter)) {
    if (fixed_clock)
      clock_ = std::make_unique<FixedClock>();
    else
      clock_ = std::make_unique<SteadyClock>();
    audio_ = make_audio(*clock_);
  }
  Clock& clock() override { return *clock_; }
  Dialogs& dialogs() override { return dialogs_; }
  Video& video() override { return video_; }
  Host& host() override { return host_; }
  Storage& storage() override { return storage_; }
  AudioOutput& audio() override { return *audio_; }
  WavConverter& wav_converter() override { return *converter_; }
  Clipboard& clipboard() override { return clipboard_; }
  Tray& tray() override { return tray_; }

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<AudioOutput> audio_;
  std::unique_ptr<WavConverter> converter_;
  DialogsImpl dialogs_;
  VideoImpl video_;
  PosixHost host_;
  PosixStorage storage_;
  ClipboardImpl clipboard_;
  TrayImpl tray_;
};

}  // namespace kr::platform
