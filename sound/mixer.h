// The engine's own mixer: every sound plays from a ring of PCM bytes that
// behaves like a DirectSound secondary buffer (a one-second ring with a
// play cursor and a write cursor; volume and pan as attenuations in
// hundredths of a decibel; a playback frequency in Hz), and the mixer adds
// all playing rings into one 16-bit stereo stream at its own rate.
//
// A ring's cursors move only by the source frames the mixer actually took
// from it, so play positions, pass ends and refills follow exactly what
// went to the output. Everything here runs on the sound thread; nothing is
// allocated while mixing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kr::sound {

// Plain PCM as a ring holds it: 1 or 2 channels of 8-bit unsigned or 16-,
// 24- or 32-bit signed little-endian samples.
struct PcmFormat {
  int channels = 0;
  int bits = 0;
  int rate = 0;         // samples per second of the data
  int block_align = 0;  // bytes per frame = channels x bits / 8
};

// Rates a ring accepts (DirectSound's range of buffer frequencies).
inline constexpr int kMinRate = 100;
inline constexpr int kMaxRate = 200000;
// The attenuation that means silence.
inline constexpr int32_t kSilentHundredthsDb = -10000;

// True for a format a ring can play.
bool IsPlayable(const PcmFormat& format);

class Mixer;

class SoundRing {
 public:
  // Null when the format is not playable or `bytes` is not a whole, non-zero
  // number of frames.
  static std::unique_ptr<SoundRing> Create(const PcmFormat& format, uint32_t bytes);
  ~SoundRing();
  SoundRing(const SoundRing&) = delete;
  SoundRing& operator=(const SoundRing&) = delete;

  const PcmFormat& format() const { return format_; }
  uint32_t size() const { return frames_ * static_cast<uint32_t>(format_.block_align); }
  const uint8_t* bytes() const { return ring_.get(); }

  // Copies `count` bytes to `offset`, wrapping at the end of the ring.
  void Write(uint32_t offset, const uint8_t* data, uint32_t count);

  // Byte offsets of the next frame the mixer takes. Everything before the
  // write cursor has been played; DirectSound's write cursor runs a little
  // ahead of its play cursor because its hardware has already fetched those
  // bytes, and here the mixer fetches at the play cursor itself, so the two
  // are the same.
  uint32_t PlayCursor() const;
  uint32_t WriteCursor() const { return PlayCursor(); }

  // Attenuation, -10000 (silence) .. 0; pan -10000 (left only) .. 10000
  // (right only), the far side attenuated; frequency in Hz.
  void SetVolume(int32_t hundredths_db);
  void SetPan(int32_t pan);
  void SetFrequency(int hz);
  int32_t volume() const { return volume_; }
  int32_t pan() const { return pan_; }
  int frequency() const { return frequency_; }

  // Starts looping playback; the ring keeps playing past its end from its
  // start until Stop.
  void Play();
  void Stop() { playing_ = false; }
  bool playing() const { return playing_; }

 private:
  friend class Mixer;
  SoundRing(const PcmFormat& format, uint32_t frames);
  void UpdateGains();

  PcmFormat format_;
  uint32_t frames_ = 0;
  std::unique_ptr<uint8_t[]> ring_;
  int32_t volume_ = 0;
  int32_t pan_ = 0;
  int frequency_ = 0;
  bool playing_ = false;

  // Mixing state. The position is in frames, 32.32 fixed point, so that
  // resampled playback keeps its fraction from one mix to the next.
  uint64_t position_ = 0;
  // Gains move to a new volume or pan over kRampFrames output frames
  // instead of jumping, which would click.
  float gain_left_ = 0, gain_right_ = 0;
  float target_left_ = 0, target_right_ = 0;
  int ramp_left_ = 0;

  Mixer* mixer_ = nullptr;
  SoundRing* prev_ = nullptr;
  SoundRing* next_ = nullptr;
};

// A stream of 16-bit PCM that another thread feeds while the mixer plays
// it (a movie's sound track): a ring of whole frames between one writer and
// the mixer, handed over through two atomic frame counters, so neither side
// ever waits for the other or allocates. The mixer resamples it to its own
// rate and takes only what has been written; Played counts the source frames
// it took, which is what went to the output.
class PcmStream {
 public:
  // 1 or 2 channels at kMinRate..kMaxRate; room for about a second of
  // frames. Null for anything else.
  static std::unique_ptr<PcmStream> Create(int rate, int channels);
  ~PcmStream();
  PcmStream(const PcmStream&) = delete;
  PcmStream& operator=(const PcmStream&) = delete;

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  uint32_t capacity() const { return capacity_; }

  // The writer: queues up to `frames` frames of interleaved samples and
  // returns how many fitted.
  int32_t Write(const int16_t* samples, int32_t frames);
  // Source frames the mixer has taken so far (any thread).
  int64_t Played() const { return static_cast<int64_t>(read_.load(std::memory_order_acquire)); }
  // Frames written and not yet taken.
  int64_t Queued() const;
  // Attenuation, -10000 (silence) .. 0; the mixer moves to it over
  // Mixer::kRampFrames (any thread).
  void SetVolume(int32_t hundredths_db);
  int32_t volume() const { return volume_.load(std::memory_order_relaxed); }

 private:
  friend class Mixer;
  PcmStream(int rate, int channels, uint32_t capacity);
  // Adds up to `count` output frames to `sum` (the mixer's thread).
  void AddTo(float* sum, int count, int out_rate);

  const int rate_, channels_;
  const uint32_t capacity_;  // frames, a power of two
  std::unique_ptr<int16_t[]> ring_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<int32_t> volume_{0};

  // Mixing state (the mixer's thread only): the fraction of a source frame
  // past read_ (32.32 resampling), and the gain with its ramp.
  uint32_t fraction_ = 0;
  int32_t applied_volume_ = 0;
  bool gain_set_ = false;
  float gain_ = 0, target_ = 0;
  int ramp_left_ = 0;

  Mixer* mixer_ = nullptr;
  PcmStream* prev_ = nullptr;
  PcmStream* next_ = nullptr;
};

class Mixer {
 public:
  // Most output frames one Mix call produces.
  static constexpr int kMaxFrames = 4096;
  // Output frames over which a gain change is spread.
  static constexpr int kRampFrames = 256;

  explicit Mixer(int rate);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  int rate() const { return rate_; }

  // A ring takes part in mixing from Attach until Detach or its
  // destruction; only rings that are playing are heard.
  void Attach(SoundRing* ring);
  void Detach(SoundRing* ring);
  // A stream is heard from Attach until Detach or its destruction. Both
  // happen on the mixer's thread or under the lock it mixes under.
  void Attach(PcmStream* stream);
  void Detach(PcmStream* stream);

  // Mixes `frames` (at most kMaxFrames) output frames of every playing
  // ring and every stream into `out` (interleaved left, right), moving their
  // play cursors.
  // The sum is kept in floating point and clipped once per sample.
  void Mix(int16_t* out, int frames);

 private:
  template <class T>
  void Link(T*& first, T* item);
  template <class T>
  void Unlink(T*& first, T* item);

  int rate_;
  std::vector<float> sum_;
  SoundRing* first_ = nullptr;
  PcmStream* first_stream_ = nullptr;
};

// An attenuation in hundredths of a decibel as an amplitude factor: 0 dB is
// 1, -10000 and below are 0.
float GainOf(int32_t hundredths_db);

}  // namespace kr::sound
