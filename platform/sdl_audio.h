// The SDL audio device as the engine's sound output, and WAV conversion
// with SDL's WAV loader.
#pragma once

#include <memory>

#include "platform/audio.h"

namespace kr::platform {

std::unique_ptr<AudioOutput> CreateSdlAudioOutput();
std::unique_ptr<WavConverter> CreateSdlWavConverter();

}  // namespace kr::platform
