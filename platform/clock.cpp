/*
 * Implements the real-time clock over std::chrono::steady_clock, counting from its construction,
 * and the fixed clock as an atomic counter that only SleepMs and Advance move; IdleMs waits real
 * time for both.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace kr::platform {
namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Clock::IdleMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

SteadyClock::SteadyClock() : origin_ns_(SteadyNs()) {}

// Truncates to whole milliseconds; the cast keeps the low 32 bits, so the value wraps like a tick
// counter.
uint32_t SteadyClock::NowMs() { return static_cast<uint32_t>((SteadyNs() - origin_ns_) / 1000000); }

void SteadyClock::SleepMs(uint32_t ms) {
  // A zero sleep only gives up the time slice.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t FixedClock::NowMs() { return now_.load(std::memory_order_acquire); }

void FixedClock::SleepMs(uint32_t ms) {
  Advance(ms);
  // Other threads that poll this clock while waiting must still get the CPU.
  std::this_thread::yield();
}

void FixedClock::Advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

}  // namespace kr::platform
