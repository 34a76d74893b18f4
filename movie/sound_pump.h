// A movie's sound track kept in step with its picture: each frame the
// Vorbis stream is decoded up to the movie's elapsed time and handed to the
// mixer's stream (a quarter of a second ahead, so the mixer never runs
// dry), or, without a stream, decoded only to keep the sample position.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "movie/sound_output.h"
#include "movie/theora_lib.h"

namespace kr::movie {

class SoundPump {
 public:
  SoundPump() = default;
  SoundPump(const SoundPump&) = delete;
  SoundPump& operator=(const SoundPump&) = delete;

  // Starts with a loaded sound decoder (null or unloaded: no sound track)
  // and the mixer (null: none).
  void Start(theoralib::Audio* audio, MovieSoundOutput* output, int32_t volume_hundredths_db);
  // Decodes up to the sample of `elapsed_ms`.
  void Advance(uint32_t elapsed_ms);
  // The sample position: what the mixer played, or without a mixer stream
  // what was decoded.
  int64_t Position() const;
  void SetVolume(int32_t hundredths_db);
  void Stop();

 private:
  theoralib::Audio* audio_ = nullptr;
  std::unique_ptr<MovieSoundStream> stream_;
  int32_t rate_ = 0, channels_ = 0;
  std::vector<int16_t> pending_;  // decoded samples the stream has not taken yet
  size_t pending_at_ = 0;         // frames of pending_ already taken
  bool ended_ = false;
};

// DirectShow's volume from the engine's 0..256: 4000 * log10(volume / 256)
// hundredths of a decibel, to the nearest integer, kept in -10000..0
// (-10000 for 0).
int32_t VolumeToHundredthsDb(int64_t volume);

}  // namespace kr::movie
