/*
 * Paces an audio output that plays nothing. Frames fall due as milliseconds pass after Open, Write
 * only counts the frames handed over, and FramesWanted returns what is due minus what was written.
 */
#include "platform/audio.h"
#include "platform/clock.h"

namespace kr::platform {

AudioOpenResult VirtualAudioOutput::Open(int rate) {
  if (rate <= 0) return AudioOpenResult::kInvalidFormat;
  open_ = true;
  rate_ = rate;
  last_ms_ = clock_.NowMs();
  elapsed_ms_ = 0;
  written_ = 0;
  return AudioOpenResult::kOpened;
}

int64_t VirtualAudioOutput::FramesWanted() {
  if (!open_) return 0;
  // The 32-bit tick wraps; differences do not.
  const uint32_t now = clock_.NowMs();
  elapsed_ms_ += static_cast<uint32_t>(now - last_ms_);
  last_ms_ = now;
  // At 44100 Hz after 20 ms, 20 * 44100 / 1000 = 882 frames are due.
  const int64_t due = elapsed_ms_ * rate_ / 1000;
  return due > written_ ? due - written_ : 0;
}

void VirtualAudioOutput::Write(const int16_t*, size_t count) {
  if (open_) written_ += static_cast<int64_t>(count);
}

}  // namespace kr::platform
