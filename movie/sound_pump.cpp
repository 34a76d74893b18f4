/*
 * Feeds decoded Vorbis samples from a theoralib::Audio to a mixer stream, in step with the movie's
 * elapsed time. Start clears all state through Stop and opens a stream only when an output is
 * given. Advance first offers the samples the stream left behind, then decodes chunks until the
 * decoded count reaches the target. Position reports the mixer's played count, or the decoded
 * count when there is no stream.
 */
#include "movie/sound_pump.h"

#include <algorithm>
#include <cmath>

namespace kr::movie {
namespace {

constexpr uint32_t kLeadMs = 250;       // how far ahead of the picture the mixer is fed
constexpr int32_t kChunkFrames = 4096;  // decoded at a time

}  // namespace

int32_t VolumeToHundredthsDb(int64_t volume) {
  if (volume <= 0) return -10000;
  if (volume >= 256) return 0;
  // Example: 128 gives 4000 * log10(0.5), about -1204; 1 gives about -9632.
  const double db = 4000.0 * std::log10(static_cast<double>(volume) / 256.0);
  return static_cast<int32_t>(std::clamp<long>(std::lround(db), -10000, 0));
}

void SoundPump::Start(theoralib::Audio* audio, MovieSoundOutput* output, int32_t volume_hundredths_db) {
  Stop();
  theoralib::AudioInfo info;
  if (audio == nullptr || !theoralib::w_info(audio, &info)) return;
  audio_ = audio;
  rate_ = info.rate;
  channels_ = info.channels;
  if (output != nullptr) {
    stream_ = output->Open(rate_, channels_);
    if (stream_) stream_->SetVolume(volume_hundredths_db);
  }
}

void SoundPump::Advance(uint32_t elapsed_ms) {
  if (audio_ == nullptr) return;
  // Example at 44100 frames per second and 1000 ms: with a stream the target is 1250 * 44100 /
  // 1000 = 55125 frames, and without one it is 44100.
  const uint32_t ahead = stream_ ? elapsed_ms + kLeadMs : elapsed_ms;
  const int64_t target = int64_t{ahead} * rate_ / 1000;
  for (;;) {
    // What the stream did not take last time goes first.
    if (stream_ && pending_at_ * channels_ < pending_.size()) {
      const int32_t left = static_cast<int32_t>(pending_.size() / channels_ - pending_at_);
      const int32_t took =
          std::clamp(stream_->Write(pending_.data() + pending_at_ * channels_, left), 0, left);
      pending_at_ += static_cast<size_t>(took);
      // Any frames the stream did not take stay in pending_, and decoding waits until they have
      // all been taken.
      if (took < left) return;  // the mixer is full for now
    }
    const int64_t decoded = theoralib::w_nowsample(audio_);
    // The target is compared with frames decoded, not frames played, so samples still pending
    // count toward the lead.
    if (ended_ || decoded >= target) return;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(target - decoded, kChunkFrames));
    pending_.resize(static_cast<size_t>(want) * channels_);
    pending_at_ = 0;
    const int32_t got = theoralib::w_decodesample(audio_, pending_.data(), want);
    if (got <= 0) {
      // ended_ stays set until Stop, so later calls decode nothing more.
      ended_ = true;
      pending_.clear();
      return;
    }
    pending_.resize(static_cast<size_t>(got) * channels_);
    // Without a stream the samples are thrown away; decoding them only moves w_nowsample forward.
    if (!stream_) pending_.clear();
  }
}

int64_t SoundPump::Position() const {
  if (stream_) return stream_->Played();
  return audio_ != nullptr ? theoralib::w_nowsample(audio_) : 0;
}

void SoundPump::SetVolume(int32_t hundredths_db) {
  if (stream_) stream_->SetVolume(hundredths_db);
}

void SoundPump::Stop() {
  stream_.reset();
  audio_ = nullptr;
  pending_.clear();
  pending_at_ = 0;
  ended_ = false;
  rate_ = channels_ = 0;
}

}  // namespace kr::movie
