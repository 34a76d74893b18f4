// Engine-wide run flags shared by the main loop, the frame step, the worker
// pool and the error reporter. One instance lives in the engine context.
#pragma once

#include <atomic>
#include <cstdint>

namespace kr::core {

// The four waiting flags of frame-thread mode: in that mode the main thread
// handles window messages only while every one of them is set.
enum WaitingFlag : int { kPacerWaiting = 0, kWorkersWaiting = 1, kLoaderWaiting = 2, kPreloadWaiting = 3 };

struct RunState {
  std::atomic<uint8_t> running{0};        // cleared by the quit message
  std::atomic<uint8_t> stop_flag{0};      // fatal error or close request: no instruction runs
  std::atomic<uint8_t> frame_suspended{0};  // the frame step does nothing (window being moved)
  std::atomic<int32_t> inside_window_procedure{0};
  std::atomic<int32_t> waiting[4]{};       // see WaitingFlag
  std::atomic<int64_t> frame_number{0};
  bool frame_thread_mode = false;

  bool AllWaiting() const {
    for (const auto& w : waiting)
      if (w.load() == 0) return false;  // sequentially consistent: pairs with the other side's store-then-read
    return true;
  }
};

}  // namespace kr::core
