// Frame pacing: sleeps so that frames follow the configured frame rate,
// carrying fractional milliseconds in 16.16 fixed point (60 fps alternates
// 16 and 17 ms and keeps the long-term rate exact), drops overruns of 250 ms
// or more instead of catching up, and counts frames per second.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace kr::engine {

class FramePacer {
 public:
  explicit FramePacer(platform::Clock& clock) : clock_(clock) {}

  // Sets the reference tick to now (the end of start-up).
  void Start();
  // Paces one frame; returns the skip decision for the next frame.
  bool Pace();

  // Frame-rate command: a new rate restarts the frame-rate count.
  void SetFrameRate(int32_t fps);
  void SetFrameSkip(bool allowed) { frame_skip_ = allowed; }
  int32_t frame_rate() const { return frame_rate_; }
  bool frame_skip() const { return frame_skip_; }

  // Called by presentation for every frame it shows.
  void CountPresented() { ++presented_this_second_; }
  int32_t frames_last_second() const { return frames_last_second_; }
  int32_t presented_last_second() const { return presented_last_second_; }

  // The pacer's waiting flag (frame-thread mode) and the inside-window-
  // procedure flag it waits for before leaving its wait.
  void SetWaitingFlags(std::atomic<int32_t>* waiting, const std::atomic<int32_t>* inside_window_procedure) {
    waiting_ = waiting;
    inside_window_procedure_ = inside_window_procedure;
  }
  // Called with the elapsed milliseconds before the pacer sleeps (animated
  // players advance by it).
  void SetBeforeSleep(std::function<void(uint32_t elapsed)> hook) { before_sleep_ = std::move(hook); }

  uint32_t reference() const { return reference_; }

 private:
  void PublishSecond(uint32_t now);

  platform::Clock& clock_;
  int32_t frame_rate_ = 60;
  bool frame_skip_ = true;
  uint32_t reference_ = 0;
  // Starting half a millisecond in rounds frame ends to the nearest
  // millisecond, so 60 frames at 60 fps end exactly 1000 ms after the start.
  uint16_t fraction_ = 0x8000;
  uint32_t counted_second_ = 0;
  int32_t paced_this_second_ = 0;
  int32_t presented_this_second_ = 0;
  int32_t frames_last_second_ = 0;
  int32_t presented_last_second_ = 0;
  std::atomic<int32_t>* waiting_ = nullptr;
  const std::atomic<int32_t>* inside_window_procedure_ = nullptr;
  std::function<void(uint32_t)> before_sleep_;
};

}  // namespace kr::engine
