// The movie's sound track into the engine's mixer: each stream the movie
// code opens is a PCM stream of the sound system, at the movie's own rate
// and volume. Its position is what the mixer has taken for the output, so
// the movie's sample position follows what was heard.
#pragma once

#include <cstdint>
#include <memory>

#include "movie/sound_output.h"

namespace kr::sound {
class SoundSystem;
}

namespace kr::movie {

class MixerSoundOutput final : public MovieSoundOutput {
 public:
  explicit MixerSoundOutput(sound::SoundSystem& sound) : sound_(sound) {}
  // Null while the engine has no sound, and for more than two channels.
  std::unique_ptr<MovieSoundStream> Open(int32_t rate, int32_t channels) override;

 private:
  sound::SoundSystem& sound_;
};

}  // namespace kr::movie
