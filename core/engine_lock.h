// The engine lock, and events with the auto-reset and manual-reset meaning
// the engine's thread hand-offs are written against (start/acknowledge/idle
// of the worker pool, request/accepted/done of the loaders).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kr::core {

// The engine lock: guards state that several engine threads share and that
// has no lock of its own (the sound queue and sound records, pause
// accounting, loader states polled at shutdown). It is held for short
// stretches only, never while waiting for another thread. One instance lives
// in the engine context; subsystems receive it by reference. Usable with
// std::lock_guard and std::unique_lock.
class EngineLock {
 public:
  EngineLock() = default;
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

class Event {
 public:
  enum class Reset { kAuto, kManual };
  explicit Event(Reset reset, bool initially_set = false) : manual_(reset == Reset::kManual), set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    if (manual_)
      cv_.notify_all();
    else
      cv_.notify_one();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  // Waits until set; an auto-reset event is cleared by the wait it releases.
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return set_; });
    if (!manual_) set_ = false;
  }
  // Returns false when the time ran out.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return set_; })) return false;
    if (!manual_) set_ = false;
    return true;
  }
  bool IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

}  // namespace kr::core
