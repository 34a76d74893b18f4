// Events with the auto-reset and manual-reset meaning the engine's thread
// hand-offs are written against (start/acknowledge/idle of the worker pool,
// request/accepted/done of the loaders).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kr {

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

}  // namespace kr
