#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kr::sound {
namespace {

constexpr float kFractionScale = 1.0f / 4294967296.0f;

// One frame as two float samples in the range of 16-bit samples; a mono
// frame feeds both sides.
template <int kChannels, int kBytes>
inline void Fetch(const uint8_t* p, float* left, float* right) {
  float s[2];
  for (int c = 0; c < kChannels; ++c) {
    const uint8_t* q = p + c * kBytes;
    if constexpr (kBytes == 1) {
      s[c] = static_cast<float>((static_cast<int>(q[0]) - 128) * 256);
    } else if constexpr (kBytes == 2) {
      s[c] = static_cast<float>(static_cast<int16_t>(q[0] | q[1] << 8));
    } else if constexpr (kBytes == 3) {
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(q[0]) << 8 | static_cast<uint32_t>(q[1]) << 16 |
                                             static_cast<uint32_t>(q[2]) << 24);
      s[c] = static_cast<float>(v) * (1.0f / 65536.0f);
    } else {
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
  const uint64_t wrap = static_cast<uint64_t>(frames) << 32;
  uint64_t pos = *position;
  float gl = *left, gr = *right;
  for (int i = 0; i < count; ++i) {
    const uint32_t index = static_cast<uint32_t>(pos >> 32);
    float l, r;
    Fetch<kChannels, kBytes>(ring + static_cast<size_t>(index) * kBlock, &l, &r);
    if constexpr (kResample) {
      const uint32_t next = index + 1 == frames ? 0 : index + 1;
      float l1, r1;
      Fetch<kChannels, kBytes>(ring + static_cast<size_t>(next) * kBlock, &l1, &r1);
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
  return resample ? &AddRun<kChannels, kBytes, true> : &AddRun<kChannels, kBytes, false>;
}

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

bool IsPlayable(const PcmFormat& f) {
  return (f.channels == 1 || f.channels == 2) && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32) &&
         f.block_align == f.channels * f.bits / 8 && f.rate >= kMinRate && f.rate <= kMaxRate;
}

float GainOf(int32_t hundredths_db) {
  if (hundredths_db <= kSilentHundredthsDb) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}

// --- SoundRing ----------------------------------------------------------------

std::unique_ptr<SoundRing> SoundRing::Create(const PcmFormat& format, uint32_t bytes) {
  if (!IsPlayable(format) || bytes == 0 || bytes % static_cast<uint32_t>(format.block_align) != 0) return nullptr;
  return std::unique_ptr<SoundRing>(new SoundRing(format, bytes / static_cast<uint32_t>(format.block_align)));
}

SoundRing::SoundRing(const PcmFormat& format, uint32_t frames)
    : format_(format), frames_(frames), ring_(new uint8_t[static_cast<size_t>(frames) * format.block_align]) {
  // An empty ring is silence: 8-bit samples are unsigned around 128.
  std::memset(ring_.get(), format.bits == 8 ? 128 : 0, size());
  frequency_ = format.rate;
  UpdateGains();
}

SoundRing::~SoundRing() {
  if (mixer_) mixer_->Detach(this);
}

void SoundRing::Write(uint32_t offset, const uint8_t* data, uint32_t count) {
  const uint32_t total = size();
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
  target_left_ = g * (pan_ > 0 ? GainOf(-pan_) : 1.0f);
  target_right_ = g * (pan_ < 0 ? GainOf(pan_) : 1.0f);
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

// --- Mixer --------------------------------------------------------------------

Mixer::Mixer(int rate) : rate_(rate), sum_(static_cast<size_t>(kMaxFrames) * 2) {}

Mixer::~Mixer() {
  while (first_) Detach(first_);
}

void Mixer::Attach(SoundRing* ring) {
  if (ring->mixer_ == this) return;
  if (ring->mixer_) ring->mixer_->Detach(ring);
  ring->mixer_ = this;
  ring->prev_ = nullptr;
  ring->next_ = first_;
  if (first_) first_->prev_ = ring;
  first_ = ring;
}

void Mixer::Detach(SoundRing* ring) {
  if (ring->mixer_ != this) return;
  if (ring->prev_) ring->prev_->next_ = ring->next_;
  else first_ = ring->next_;
  if (ring->next_) ring->next_->prev_ = ring->prev_;
  ring->prev_ = ring->next_ = nullptr;
  ring->mixer_ = nullptr;
}

void Mixer::Mix(int16_t* out, int frames) {
  frames = std::clamp(frames, 0, kMaxFrames);
  float* sum = sum_.data();
  std::fill(sum, sum + 2 * frames, 0.0f);
  for (SoundRing* r = first_; r != nullptr; r = r->next_) {
    if (!r->playing_) continue;
    const uint64_t step = (static_cast<uint64_t>(r->frequency_) << 32) / static_cast<uint64_t>(rate_);
    const RunFunction run = PickRun(r->format_, step != (uint64_t{1} << 32));
    int done = 0;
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
  for (int i = 0; i < 2 * frames; ++i) {
    const float v = std::clamp(sum[i], -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(v));
  }
}

}  // namespace kr::sound
