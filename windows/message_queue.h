// The engine's window messages: what the platform reports and what the
// engine posts to itself (close requests, the quit message).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace kr::windows {

struct Message {
  enum class Kind {
    kQuit,           // ends the main loop; param = exit code
    kClose,          // close this window (the close box, or the engine asking)
    kSystemClose,    // the user asked to close through the window manager
    kActivate,       // param 1 = active, 0 = inactive
    kPaint,          // the window needs its picture again
    kBringForward,   // message 1044: a second instance of the game started
    kMinimised,
    kRestored,
    kMaximised,
    kResized,
    kMoved,
  };
  Kind kind = Kind::kQuit;
  int32_t window = 0;  // window number 0..3
  int64_t param = 0;
  int32_t x = 0, y = 0;
};

// Posted from any thread, drained by the main loop.
class MessageQueue {
 public:
  void Post(const Message& m) {
    std::lock_guard lock(mutex_);
    queue_.push_back(m);
  }
  bool Pop(Message* m) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    *m = queue_.front();
    queue_.pop_front();
    return true;
  }
  // Puts a message back at the front (it could not be handled yet).
  void PushFront(const Message& m) {
    std::lock_guard lock(mutex_);
    queue_.push_front(m);
  }
  bool Empty() {
    std::lock_guard lock(mutex_);
    return queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<Message> queue_;
};

}  // namespace kr::windows
