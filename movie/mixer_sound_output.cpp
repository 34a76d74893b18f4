/*
 * Wraps the sound system's streams in the movie's sound-stream interface. Open asks the sound
 * system for a stream at the movie's rate and channel count, and each write, position query and
 * volume change then goes to that stream's PCM object.
 */
#include "movie/mixer_sound_output.h"

#include "sound/sound_system.h"

namespace kr::movie {
namespace {

class MixerStream final : public MovieSoundStream {
 public:
  explicit MixerStream(std::unique_ptr<sound::SoundStream> stream) : stream_(std::move(stream)) {}
  int32_t Write(const int16_t* samples, int32_t frames) override {
    return stream_->pcm().Write(samples, frames);
  }
  int64_t Played() const override { return stream_->pcm().Played(); }
  void SetVolume(int32_t hundredths_db) override { stream_->pcm().SetVolume(hundredths_db); }

 private:
  // The wrapper owns the sound system's stream, so that stream is destroyed together with it.
  std::unique_ptr<sound::SoundStream> stream_;
};

}  // namespace

std::unique_ptr<MovieSoundStream> MixerSoundOutput::Open(int32_t rate, int32_t channels) {
  std::unique_ptr<sound::SoundStream> stream = sound_.OpenStream(rate, channels);
  if (!stream) return nullptr;
  return std::make_unique<MixerStream>(std::move(stream));
}

}  // namespace kr::movie
