// Where the sound track of a movie goes: a stream into the engine's sound
// mixer. The sound subsystem implements it; without one (or when it cannot
// take a stream) the movie's sound is decoded only to keep its sample
// position.
#pragma once

#include <cstdint>
#include <memory>

namespace kr::movie {

class MovieSoundStream {
 public:
  virtual ~MovieSoundStream() = default;
  // Queues up to `frames` sample frames of interleaved 16-bit samples;
  // returns how many it took (the rest is offered again next frame).
  virtual int32_t Write(const int16_t* samples, int32_t frames) = 0;
  // Sample frames the mixer has played from this stream so far.
  virtual int64_t Played() const = 0;
  // The volume in hundredths of a decibel, -10000 (silent) .. 0 (full).
  virtual void SetVolume(int32_t hundredths_db) = 0;
};

class MovieSoundOutput {
 public:
  virtual ~MovieSoundOutput() = default;
  // A new stream of `channels` channels at `rate` sample frames per second;
  // null when the mixer cannot take one. The stream stops when destroyed.
  virtual std::unique_ptr<MovieSoundStream> Open(int32_t rate, int32_t channels) = 0;
};

}  // namespace kr::movie
