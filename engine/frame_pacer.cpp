#include "engine/frame_pacer.h"

namespace kr::engine {

void FramePacer::Start() {
  reference_ = clock_.NowMs();
  counted_second_ = reference_ / 1000;
}

void FramePacer::SetFrameRate(int32_t fps) {
  // A rate of 0 or below would divide by zero in the step; the slowest rate
  // the pacer keeps is one frame per second.
  frame_rate_ = fps < 1 ? 1 : fps;
  PublishSecond(clock_.NowMs());
}

void FramePacer::PublishSecond(uint32_t now) {
  frames_last_second_ = paced_this_second_;
  presented_last_second_ = presented_this_second_;
  paced_this_second_ = 0;
  presented_this_second_ = 0;
  counted_second_ = now / 1000;
}

bool FramePacer::Pace() {
  // Unsigned 32-bit throughout, so the tick may wrap.
  uint32_t step = (1000u * 65536u) / static_cast<uint32_t>(frame_rate_);
  uint32_t acc = fraction_ + step;
  uint32_t frame_ms = acc >> 16;
  fraction_ = static_cast<uint16_t>(acc & 0xFFFF);

  uint32_t now = clock_.NowMs();
  uint32_t elapsed = now - reference_;
  if (before_sleep_) before_sleep_(elapsed);

  if (waiting_) waiting_->store(1, std::memory_order_release);
  bool skip;
  if (elapsed < frame_ms) {
    clock_.SleepMs(frame_ms - elapsed);
    reference_ += frame_ms;
    now = clock_.NowMs();
    skip = false;
  } else {
    uint32_t overrun = elapsed - frame_ms;
    if (overrun >= 250) overrun = 0;
    skip = overrun >= 3 * frame_ms && frame_skip_;
    reference_ = now + overrun;
  }
  if (waiting_ && inside_window_procedure_) {
    // Leave the wait only while no window message is being handled. Both
    // sides store their own flag before reading the other's, so the main
    // thread and this one never run at the same time.
    for (;;) {
      waiting_->store(0);
      if (inside_window_procedure_->load() == 0) break;
      waiting_->store(1);
      // Real time, so a fixed test clock does not move while a dialog is open.
      while (inside_window_procedure_->load() != 0) clock_.IdleMs(1);
    }
  } else if (waiting_) {
    waiting_->store(0, std::memory_order_release);
  }

  if (now / 1000 != counted_second_) PublishSecond(now);
  ++paced_this_second_;
  return skip;
}

}  // namespace kr::engine
