// The engine's millisecond clock (the multimedia timer of the original).
#pragma once

#include <atomic>
#include <cstdint>

namespace kr::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick.
  virtual uint32_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Waits for real time without it counting as engine time: the main loop
  // idles with it while another thread runs the frames.
  virtual void IdleMs(uint32_t ms);
};

// Real time from the steady clock.
class SteadyClock final : public Clock {
 public:
  SteadyClock();
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;

 private:
  int64_t origin_ns_;
};

// A clock that only moves when the engine sleeps or a test advances it, so
// that a run repeats exactly: a frame paced at 16 ms advances it by 16 ms.
// Safe to use from several threads.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(uint32_t start_ms = 0) : now_(start_ms) {}
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;
  void Advance(uint32_t ms);

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace kr::platform
