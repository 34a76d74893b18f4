/*
 * Mixes sound into interleaved 16-bit stereo output. SoundRing plays a looping PCM buffer in one
 * of several formats at a settable frequency, volume and pan. PcmStream is a queue of 16-bit
 * samples filled by one writer and drained by the mixing thread. Mixer keeps both in intrusive
 * doubly linked lists; each Mix sums every playing ring and every stream into a float buffer, then
 * clamps and rounds it. Positions are 32.32 fixed point in source frames, advanced by source rate
 * over output rate per output frame and interpolated linearly when that step is not exactly one
 * frame.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kr::sound {
namespace {

// Turns the low 32 bits of a 32.32 position into the fraction 0..1 between two frames.
constexpr float kFractionScale = 1.0f / 4294967296.0f;

// One frame as two float samples in the range of 16-bit samples; a mono
// frame feeds both sides.
template <int kChannels, int kBytes>
inline void Fetch(const uint8_t* p, float* left, float* right) {
  float s[2];
  for (int c = 0; c < kChannels; ++c) {
    const uint8_t* q = p + c * kBytes;
    if constexpr (kBytes == 1) {
      // 8-bit samples are unsigned around 128; scaling by 256 maps 0..255 to -32768..32512.
      s[c] = static_cast<float>((static_cast<int>(q[0]) - 128) * 256);
    } else if constexpr (kBytes == 2) {
      s[c] = static_cast<float>(static_cast<int16_t>(q[0] | q[1] << 8));
    } else if constexpr (kBytes == 3) {
      // The three bytes go into the top of an int32 so the sign is kept, and dividing by 65536
      // brings them to 16-bit range; e.g. bytes 00 00 80 give 0x80000000, which scales to -32768.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(q[0]) << 8 | static_cast<uint32_t>(q[1]) << 16 |
                                             static_cast<uint32_t>(q[2]) << 24);
      s[c] = static_cast<float>(v) * (1.0f / 65536.0f);
    } else {
      // 32-bit samples are scaled the same way, by 1/65536.
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(q[0]) | static_cast<uint32_t>(q[1]) << 8 |
                                             static_cast<uint32_t>(q[2]) << 16 | static_cast<uint32_t>(q[3]) << 24);
      s[c] = static_cast<float>(v) * (1.0f / 65536.0f);
    }
  }
  *left = s[0];
  if constexpr (kChannels == 2)
    *right = s[1];
  else
    *right = s[0];
}

// Adds `count` output frames of one ring to `sum`, starting at frame
// position `*position` (32.32) and stepping by `step`; the gains start at
// `*left`/`*right` and move by `d_left`/`d_right` per frame. Without
// resampling (a step of exactly one frame) each output frame is one source
// frame as it stands.
template <int kChannels, int kBytes, bool kResample>
void AddRun(const uint8_t* ring, uint32_t frames, uint64_t* position, uint64_t step, float* sum, int count,
            float* left, float* right, float d_left, float d_right) {
  constexpr int kBlock = kChannels * kBytes;
  // Positions wrap at frames << 32, so the ring loops.
  const uint64_t wrap = static_cast<uint64_t>(frames) << 32;
  uint64_t pos = *position;
  float gl = *left, gr = *right;
  for (int i = 0; i < count; ++i) {
    const uint32_t index = static_cast<uint32_t>(pos >> 32);
    float l, r;
    Fetch<kChannels, kBytes>(ring + static_cast<size_t>(index) * kBlock, &l, &r);
    if constexpr (kResample) {
      // The neighbour for interpolation wraps to frame 0 at the end of the ring.
      const uint32_t next = index + 1 == frames ? 0 : index + 1;
      float l1, r1;
      Fetch<kChannels, kBytes>(ring + static_cast<size_t>(next) * kBlock, &l1, &r1);
      // e.g. a low word of 0x80000000 gives f = 0.5, halfway between the two frames.
      const float f = static_cast<float>(static_cast<uint32_t>(pos)) * kFractionScale;
      l += (l1 - l) * f;
      r += (r1 - r) * f;
    }
    sum[2 * i] += l * gl;
    sum[2 * i + 1] += r * gr;
    gl += d_left;
    gr += d_right;
    pos += step;
    if (pos >= wrap) pos -= wrap;
  }
  *position = pos;
  *left = gl;
  *right = gr;
}

using RunFunction = void (*)(const uint8_t*, uint32_t, uint64_t*, uint64_t, float*, int, float*, float*, float,
                             float);

template <int kChannels, int kBytes>
RunFunction PickRun(bool resample) {
  // One loop is instantiated per format and resampling choice, so the format branches inside it
  // are resolved at compile time.
  return resample ? &AddRun<kChannels, kBytes, true> : &AddRun<kChannels, kBytes, false>;
}

// The default cases take 32 bits; SoundRing::Create admits only formats that pass IsPlayable.
RunFunction PickRun(const PcmFormat& f, bool resample) {
  const int bytes = f.bits / 8;
  if (f.channels == 1) {
    switch (bytes) {
      case 1: return PickRun<1, 1>(resample);
      case 2: return PickRun<1, 2>(resample);
      case 3: return PickRun<1, 3>(resample);
      default: return PickRun<1, 4>(resample);
    }
  }
  switch (bytes) {
    case 1: return PickRun<2, 1>(resample);
    case 2: return PickRun<2, 2>(resample);
    case 3: return PickRun<2, 3>(resample);
    default: return PickRun<2, 4>(resample);
  }
}

}  // namespace

// The block alignment must equal one frame's bytes, e.g. 2 channels of 16 bits need 4.
bool IsPlayable(const PcmFormat& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32) &&
         f.block_align == f.channels * f.bits / 8 && f.rate >= kMinRate && f.rate <= kMaxRate;
}

// Hundredths of a decibel to a linear factor, 10^(x/2000): -600 gives about 0.50 and -2000 gives
// 0.1; at or below kSilentHundredthsDb it is exactly 0, and from 0 up it is 1.
float GainOf(int32_t hundredths_db) {
  if (hundredths_db <= kSilentHundredthsDb) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

// --- SoundRing ----------------------------------------------------------------

std::unique_ptr<SoundRing> SoundRing::Create(const PcmFormat& format, uint32_t bytes) {
  // A size that is not a whole number of frames is refused, e.g. 1001 bytes of 16-bit stereo.
  if (!IsPlayable(format) || bytes == 0 || bytes % static_cast<uint32_t>(format.block_align) != 0) return nullptr;
  return std::unique_ptr<SoundRing>(new SoundRing(format, bytes / static_cast<uint32_t>(format.block_align)));
}

SoundRing::SoundRing(const PcmFormat& format, uint32_t frames)
    : format_(format), frames_(frames), ring_(new uint8_t[static_cast<size_t>(frames) * format.block_align]) {
  // An empty ring is silence: 8-bit samples are unsigned around 128.
  std::memset(ring_.get(), format.bits == 8 ? 128 : 0, size());
  // Plays at the format's own rate until SetFrequency changes it.
  frequency_ = format.rate;
  UpdateGains();
}

SoundRing::~SoundRing() {
  // Unlinks itself so the mixer never walks a destroyed ring.
  if (mixer_) mixer_->Detach(this);
}

void SoundRing::Write(uint32_t offset, const uint8_t* data, uint32_t count) {
  const uint32_t total = size();
  // The offset wraps into the ring and the copy restarts at the beginning when it reaches the end;
  // e.g. 300 bytes at offset 900 of 1000 go as 100, then 200.
  offset %= total;
  while (count > 0) {
    const uint32_t n = std::min(count, total - offset);
    std::memcpy(ring_.get() + offset, data, n);
    data += n;
    count -= n;
    offset = 0;
  }
}

uint32_t SoundRing::PlayCursor() const {
  // Byte offset of the frame being played, fraction dropped; e.g. frame 10 of 16-bit stereo gives
  // 40.
  return static_cast<uint32_t>(position_ >> 32) * static_cast<uint32_t>(format_.block_align);
}

void SoundRing::SetVolume(int32_t hundredths_db) {
  volume_ = std::clamp(hundredths_db, kSilentHundredthsDb, 0);
  UpdateGains();
}

void SoundRing::SetPan(int32_t pan) {
  pan_ = std::clamp(pan, -10000, 10000);
  UpdateGains();
}

void SoundRing::SetFrequency(int hz) { frequency_ = std::clamp(hz, kMinRate, kMaxRate); }

void SoundRing::UpdateGains() {
  const float g = GainOf(volume_);
  // Pan lowers only the opposite side: pan 2000 keeps the right at full gain and multiplies the
  // left by GainOf(-2000) = 0.1.
  target_left_ = g * (pan_ > 0 ? GainOf(-pan_) : 1.0f);
  target_right_ = g * (pan_ < 0 ? GainOf(pan_) : 1.0f);
  // A stopped ring jumps to its new gains; a playing one ramps toward them over kRampFrames output
  // frames.
  if (!playing_) {
    gain_left_ = target_left_;
    gain_right_ = target_right_;
    ramp_left_ = 0;
  } else {
    ramp_left_ = Mixer::kRampFrames;
  }
}

void SoundRing::Play() {
  if (playing_) return;
  playing_ = true;
  // A ring that starts takes its gains as they are, without a ramp from
  // whatever it had when it last stopped.
  gain_left_ = target_left_;
  gain_right_ = target_right_;
  ramp_left_ = 0;
}

// --- PcmStream ----------------------------------------------------------------

std::unique_ptr<PcmStream> PcmStream::Create(int rate, int channels) {
  if ((channels != 1 && channels != 2) || rate < kMinRate || rate > kMaxRate) return nullptr;
  // The first power of two from 4096 that holds at least a second of frames, e.g. 44100 Hz gives
  // 65536; a power of two lets positions wrap by masking.
  uint32_t capacity = 4096;
  while (capacity < static_cast<uint32_t>(rate)) capacity *= 2;
  return std::unique_ptr<PcmStream>(new PcmStream(rate, channels, capacity));
}

PcmStream::PcmStream(int rate, int channels, uint32_t capacity)
    : rate_(rate),
      channels_(channels),
      capacity_(capacity),
      ring_(new int16_t[static_cast<size_t>(capacity) * static_cast<size_t>(channels)]()) {}

PcmStream::~PcmStream() {
  if (mixer_) mixer_->Detach(this);
}

// written_ and read_ are running frame counts, so the free room is capacity minus their
// difference; at most that many frames are copied, in two pieces around the end (e.g. 5 frames at
// slot 65534 of 65536 go as 2, then 3), and the count copied is returned.
int32_t PcmStream::Write(const int16_t* samples, int32_t frames) {
  if (samples == nullptr || frames <= 0) return 0;
  const uint64_t w = written_.load(std::memory_order_relaxed);
  const uint64_t room = capacity_ - (w - read_.load(std::memory_order_acquire));
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(frames), room));
  const uint32_t at = static_cast<uint32_t>(w) & (capacity_ - 1);
  const uint32_t first = std::min(n, capacity_ - at);
  const auto ch = static_cast<size_t>(channels_);
  std::memcpy(ring_.get() + at * ch, samples, first * ch * sizeof(int16_t));
  std::memcpy(ring_.get(), samples + first * ch, (n - first) * ch * sizeof(int16_t));
  // The release store makes the samples visible before the mixer sees the new count.
  written_.store(w + n, std::memory_order_release);
  return static_cast<int32_t>(n);
}

// Frames written and not yet mixed.
int64_t PcmStream::Queued() const {
  const uint64_t r = read_.load(std::memory_order_acquire);
  return static_cast<int64_t>(written_.load(std::memory_order_acquire) - r);
}

void PcmStream::SetVolume(int32_t hundredths_db) {
  volume_.store(std::clamp(hundredths_db, kSilentHundredthsDb, 0), std::memory_order_relaxed);
}

void PcmStream::AddTo(float* sum, int count, int out_rate) {
  // A new volume ramps like a ring's; the first mix takes it as it is.
  const int32_t v = volume_.load(std::memory_order_relaxed);
  if (!gain_set_) {
    gain_set_ = true;
    applied_volume_ = v;
    gain_ = target_ = GainOf(v);
    ramp_left_ = 0;
  } else if (v != applied_volume_) {
    applied_volume_ = v;
    target_ = GainOf(v);
    ramp_left_ = Mixer::kRampFrames;
  }
  // Only this thread moves read_; the writer publishes written_ after the
  // samples.
  const uint64_t read = read_.load(std::memory_order_relaxed);
  const uint64_t available = written_.load(std::memory_order_acquire) - read;
  // Source frames per output frame in 32.32, e.g. 22050 into 44100 gives 0x80000000, half a frame.
  const uint64_t step = (static_cast<uint64_t>(rate_) << 32) / static_cast<uint64_t>(out_rate);
  const bool resample = step != (uint64_t{1} << 32);
  const uint64_t mask = capacity_ - 1;
  const int ch = channels_;
  const int16_t* ring = ring_.get();
  const float d = ramp_left_ > 0 ? (target_ - gain_) / static_cast<float>(ramp_left_) : 0.0f;
  float g = gain_;
  uint64_t pos = fraction_;
  for (int i = 0; i < count; ++i) {
    const uint64_t index = pos >> 32;
    // Nothing written yet for this frame: the rest is silence and nothing
    // more is taken.
    if (index >= available) break;
    const int16_t* f = ring + static_cast<size_t>((read + index) & mask) * ch;
    // In mono f[ch - 1] is the same sample again, so both sides get it.
    float l = f[0], r = f[ch - 1];
    // The last available frame is not interpolated toward unwritten data.
    if (resample && index + 1 < available) {
      const int16_t* n = ring + static_cast<size_t>((read + index + 1) & mask) * ch;
      const float t = static_cast<float>(static_cast<uint32_t>(pos)) * kFractionScale;
      l += (static_cast<float>(n[0]) - l) * t;
      r += (static_cast<float>(n[ch - 1]) - r) * t;
    }
    sum[2 * i] += l * g;
    sum[2 * i + 1] += r * g;
    // On the ramp's last frame the gain is set to target exactly rather than reached by summed
    // steps.
    if (ramp_left_ > 0) g = --ramp_left_ == 0 ? target_ : g + d;
    pos += step;
  }
  gain_ = g;
  // Whole frames consumed; the fraction carries over to the next call.
  uint64_t taken = pos >> 32;
  if (taken >= available) {
    // Ran dry (or stepped past the end): the next frame written plays next.
    fraction_ = taken == available ? static_cast<uint32_t>(pos) : 0;
    taken = available;
  } else {
    fraction_ = static_cast<uint32_t>(pos);
  }
  // The release store lets the writer see the freed room.
  read_.store(read + taken, std::memory_order_release);
}

// --- Mixer --------------------------------------------------------------------

Mixer::Mixer(int rate) : rate_(rate), sum_(static_cast<size_t>(kMaxFrames) * 2) {}

// Every ring and stream is detached, so none keeps a pointer to this mixer.
Mixer::~Mixer() {
  while (first_) Detach(first_);
  while (first_stream_) Detach(first_stream_);
}

// Rings and streams are kept in two intrusive lists of the same shape.
template <class T>
void Mixer::Link(T*& first, T* item) {
  // Relinking to this mixer does nothing, and an item of another mixer leaves that one first, so
  // no list holds an item twice.
  if (item->mixer_ == this) return;
  if (item->mixer_) item->mixer_->Detach(item);
  item->mixer_ = this;
  item->prev_ = nullptr;
  item->next_ = first;
  if (first) first->prev_ = item;
  first = item;
}

template <class T>
void Mixer::Unlink(T*& first, T* item) {
  // An item of another mixer, or of none, is left alone.
  if (item->mixer_ != this) return;
  if (item->prev_) item->prev_->next_ = item->next_;
  else first = item->next_;
  if (item->next_) item->next_->prev_ = item->prev_;
  item->prev_ = item->next_ = nullptr;
  item->mixer_ = nullptr;
}

void Mixer::Attach(SoundRing* ring) { Link(first_, ring); }
void Mixer::Detach(SoundRing* ring) { Unlink(first_, ring); }
void Mixer::Attach(PcmStream* stream) { Link(first_stream_, stream); }
void Mixer::Detach(PcmStream* stream) { Unlink(first_stream_, stream); }

void Mixer::Mix(int16_t* out, int frames) {
  // sum_ holds kMaxFrames stereo frames, so a longer request is cut to that and only that many
  // frames of out are written.
  frames = std::clamp(frames, 0, kMaxFrames);
  float* sum = sum_.data();
  std::fill(sum, sum + 2 * frames, 0.0f);
  for (SoundRing* r = first_; r != nullptr; r = r->next_) {
    if (!r->playing_) continue;
    const uint64_t step = (static_cast<uint64_t>(r->frequency_) << 32) / static_cast<uint64_t>(rate_);
    const RunFunction run = PickRun(r->format_, step != (uint64_t{1} << 32));
    int done = 0;
    // The ramp part goes first, with per-frame steps that reach the target at the ramp's end; a
    // ramp longer than this call continues in the next one.
    if (r->ramp_left_ > 0) {
      const int n = std::min(r->ramp_left_, frames);
      const float dl = (r->target_left_ - r->gain_left_) / static_cast<float>(r->ramp_left_);
      const float dr = (r->target_right_ - r->gain_right_) / static_cast<float>(r->ramp_left_);
      run(r->ring_.get(), r->frames_, &r->position_, step, sum, n, &r->gain_left_, &r->gain_right_, dl, dr);
      r->ramp_left_ -= n;
      if (r->ramp_left_ == 0) {
        r->gain_left_ = r->target_left_;
        r->gain_right_ = r->target_right_;
      }
      done = n;
    }
    if (done < frames) {
      // e.g. a volume at kSilentHundredthsDb gives both gains 0: the position advances by step
      // times the remaining frames, reduced modulo the ring, without reading samples.
      if (r->gain_left_ == 0.0f && r->gain_right_ == 0.0f) {
        // Silent: only the cursor moves.
        const uint64_t wrap = static_cast<uint64_t>(r->frames_) << 32;
        r->position_ = (r->position_ + (step * static_cast<uint64_t>(frames - done)) % wrap) % wrap;
      } else {
        run(r->ring_.get(), r->frames_, &r->position_, step, sum + 2 * done, frames - done, &r->gain_left_,
            &r->gain_right_, 0.0f, 0.0f);
      }
    }
  }
  // Streams are added after the rings, each converting from its own rate into the same sum.
  for (PcmStream* s = first_stream_; s != nullptr; s = s->next_) s->AddTo(sum, frames, rate_);
  for (int i = 0; i < 2 * frames; ++i) {
    // Clamped before rounding, so a loud mix saturates at the 16-bit limits instead of wrapping.
    const float v = std::clamp(sum[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

}  // namespace kr::sound
