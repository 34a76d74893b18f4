// The sound output and the WAV converter. The engine mixes every sound
// itself (sound/mixer.h); an output only carries finished 16-bit stereo
// frames to the speakers. Implementations: the SDL audio device (its
// callback copies frames out of a ring it never blocks on), a virtual
// output paced by the engine clock for headless runs and tests, and the
// test double in test_platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kr::platform {

class Clock;

// What opening an output came to. The sound thread turns each failure into
// its start-up message.
enum class AudioOpenResult {
  kOpened,
  kNoDriver,       // no sound system or no output device at all
  kBusy,           // the device is held by another program
  kOutOfMemory,
  kInvalidFormat,  // the device refused 16-bit stereo at the rate
  kFailed,         // anything else
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Opens the default device for interleaved 16-bit stereo frames at
  // `rate`. May take long while the system's sound service starts; it is
  // called by the sound thread only.
  virtual AudioOpenResult Open(int rate) = 0;
  virtual void Close() = 0;

  // Frames to hand over now: what the device consumed since the last
  // Write, so that it stays fed by a constant lead. 0 while it needs none.
  virtual int64_t FramesWanted() = 0;
  // Hands over `count` frames (2 x count samples). Never blocks; frames
  // beyond what FramesWanted asked for may be dropped.
  virtual void Write(const int16_t* frames, size_t count) = 0;

  // True once the device has gone away (unplugged, sound server restarted
  // or stalled). The output keeps nothing: Close, then Open again.
  virtual bool Lost() = 0;

  // True when frames are consumed as the engine clock moves, not as a
  // device plays them: with a fixed clock the sound thread must then only
  // run when the engine asks it to, so that runs repeat exactly.
  virtual bool PacedByEngineClock() const = 0;
};

// A WAV file whose samples are not plain integer PCM (ADPCM, A-law, u-law,
// floating point, extensible), converted whole into 8- or 16-bit PCM: the
// stand-in for the audio compression manager.
struct ConvertedPcm {
  int channels = 0;
  int rate = 0;
  int bits = 0;  // 8 (unsigned) or 16 (signed little-endian)
  std::vector<uint8_t> samples;
};

class WavConverter {
 public:
  virtual ~WavConverter() = default;
  // `image` is a whole RIFF/WAVE file whose chunk sizes have been checked
  // against its length. False when the encoding is unknown or the data is
  // damaged.
  virtual bool Convert(std::span<const uint8_t> image, ConvertedPcm* out) = 0;
};

// Consumes frames as the clock moves: FramesWanted is the frames due since
// Open at `rate` minus those written. Nothing is played; what is written
// is counted and dropped. Used by the headless platform and while a real
// device is away.
class VirtualAudioOutput final : public AudioOutput {
 public:
  explicit VirtualAudioOutput(Clock& clock) : clock_(clock) {}
  AudioOpenResult Open(int rate) override;
  void Close() override { open_ = false; }
  int64_t FramesWanted() override;
  void Write(const int16_t* frames, size_t count) override;
  bool Lost() override { return false; }
  bool PacedByEngineClock() const override { return true; }

  int64_t frames_written() const { return written_; }

 private:
  Clock& clock_;
  bool open_ = false;
  int rate_ = 0;
  uint32_t last_ms_ = 0;
  int64_t elapsed_ms_ = 0;  // since Open, unwrapped
  int64_t written_ = 0;
};

}  // namespace kr::platform
