// SDL wants its video, window, message-box and clipboard calls made on the
// thread that started it. When the frame steps run on the frame thread, the
// frame thread hands those calls to the main thread and waits for them;
// the engine's background threads (loaders, sound) only ever post message
// boxes, which the main thread shows in its next message turn while they go
// on.
//
// MainThreadCalls is the hand-over itself; MainThreadPlatform wraps a
// platform so that its video, dialogs and clipboard go through it. Calls
// made on the main thread run at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kr::platform {

class MainThreadCalls {
 public:
  // The constructing thread is the main thread.
  MainThreadCalls();

  bool OnMainThread() const { return std::this_thread::get_id() == main_; }
  // The thread that runs the frame steps in place of the main thread; its
  // calls wait for the main thread. Other threads never wait for it.
  void SetFrameThread(std::thread::id id) { frame_.store(id); }
  // The main thread or the frame thread: a call made here may wait for an
  // answer from the main thread.
  bool MayWait() const { return OnMainThread() || std::this_thread::get_id() == frame_.load(); }

  // Runs `call` on the main thread and returns once it has run; at once
  // when made there.
  void Run(const std::function<void()>& call);
  // Leaves `call` for the main thread's next Serve(posted = true) without
  // waiting; at once when made there.
  void Post(std::function<void()> call);

  // Main thread: runs the calls waiting for it (and, with `posted`, the
  // posted ones too); returns how many ran.
  int Serve(bool posted = false);
  // Main thread: serves for up to `wait`, returning early once a waiting
  // call has run.
  void ServeFor(std::chrono::milliseconds wait);

 private:
  struct Waiting {
    const std::function<void()>* call;
    bool done = false;
  };

  const std::thread::id main_;
  std::atomic<std::thread::id> frame_{};
  std::mutex lock_;
  std::condition_variable arrived_;  // a call waits for the main thread
  std::condition_variable finished_;  // a waiting call has run
  std::deque<Waiting*> waiting_;
  std::deque<std::function<void()>> posted_;
};

// A platform whose video, dialogs and clipboard run on the main thread of
// `calls`; the clock, host, storage, sound and tray are the inner ones
// (they have no such rule).
class MainThreadPlatform final : public Platform {
 public:
  MainThreadPlatform(Platform& inner, MainThreadCalls& calls);
  ~MainThreadPlatform() override;

  Clock& clock() override { return inner_.clock(); }
  Dialogs& dialogs() override;
  Video& video() override;
  Host& host() override { return inner_.host(); }
  Storage& storage() override { return inner_.storage(); }
  AudioOutput& audio() override { return inner_.audio(); }
  WavConverter& wav_converter() override { return inner_.wav_converter(); }
  Clipboard& clipboard() override;
  Tray& tray() override { return inner_.tray(); }

 private:
  class GuardedVideo;
  class GuardedDialogs;
  class GuardedClipboard;

  Platform& inner_;
  std::unique_ptr<GuardedVideo> video_;
  std::unique_ptr<GuardedDialogs> dialogs_;
  std::unique_ptr<GuardedClipboard> clipboard_;
};

}  // namespace kr::platform
