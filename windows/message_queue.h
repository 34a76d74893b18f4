// The engine's window messages: what the platform reports and what the
// engine posts to itself (close requests, the quit message).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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
    kResized,        // x, y: the new client size
    kMoved,          // x, y: the new position
    kKeyDown,        // param: virtual-key code
    kMouseMove,      // x, y: client position
    kMouseDown,      // param: button (1 left, 2 right, 4 middle); x, y: client position
    kMouseUp,
    kWheel,          // param: delta, 120 per notch
    kTouch,          // x, y: client position
    kDropFiles,      // files: UTF-8 host paths
    kCaptionDoubleClick,
    kSystemCommand,  // param: a SystemCommand
    kMenuCommand,    // param: the chosen command number
  };
  Kind kind = Kind::kQuit;
  int32_t window = 0;  // window number 0..3
  int64_t param = 0;
  int32_t x = 0, y = 0;
  std::vector<std::string> files;
};

// System commands of a window (param of Kind::kSystemCommand).
enum SystemCommand : int64_t {
  kCommandSizeReset = 30001,  // "ウィンドウサイズ初期化": the window goes back to the game's size
  kCommandMinimise = 0xF020,
  kCommandMaximise = 0xF030,
  kCommandRestore = 0xF120,
};

// The key that, with Alt, asks for the size reset of the main window
// (Backspace).
inline constexpr int64_t kKeySizeReset = 8;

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
    *m = std::move(queue_.front());
    queue_.pop_front();
    return true;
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
