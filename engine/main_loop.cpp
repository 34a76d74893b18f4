// The main loop and the frame step.
#include <cstdio>
#include <fstream>

#include "engine/engine.h"
#include "engine/run_outputs.h"
#include "graphics/compose.h"
#include "vm/machine.h"

namespace kr::engine {
namespace {

// Steps of subsystems that arrive later.
void RunMovieLayerFrame() {}

// The frame's input step: the input-options command's settings, the key
// table, and the main window's activity for the inactive pause.
void InputStep(windows::InputState& input, vm::Machine* vm, uint32_t now) {
  if (vm) {
    const vm::InputOptions& o = vm->input_options();
    input.SetOptions({o.keyboard_scan != 0, o.joystick != 0, o.mouse_buttons != 0});
  }
  input.Step(now);
  if (vm) {
    vm->SetMainWindowActive(input.main_window_active());
    vm->UpdatePauseState();
  }
}
// One pass of the interpreter over the task tree; returns the re-run request.
bool RunScriptPass(vm::Machine* vm) { return vm != nullptr && vm->RunPass(); }
void UpdateMenuStrip() {}
void OpenPendingPopupMenu() {}

}  // namespace

bool Engine::ReachedFrameLimit() const { return options_.frames >= 0 && frames_run_.load() >= options_.frames; }

void Engine::RequestClose() {
  // Set the stop flag, mark the main window closing and post the close message.
  run_.stop_flag = 1;
  messages_.Post({windows::Message::Kind::kClose, 0});
}

bool Engine::DrainMessages() {
  // In frame-thread mode the window procedure (events, messages and input
  // sampling, which read and change window records) runs only while every
  // engine thread waits; otherwise everything waits for the next turn.
  run_.inside_window_procedure = 1;
  if (run_.frame_thread_mode && !run_.AllWaiting()) {
    run_.inside_window_procedure = 0;
    return true;
  }
  events_.clear();
  platform_.video().PollEvents(&events_);
  for (const auto& e : events_) windows_.Translate(e);
  if (forward_listener_) {
    for (int n = forward_listener_->Poll(); n > 0; --n) messages_.Post({windows::Message::Kind::kBringForward, 0});
  }
  windows::Message m;
  bool running = true;
  while (messages_.Pop(&m)) {
    if (m.kind == windows::Message::Kind::kQuit) {
      run_.running = 0;
      exit_code_ = static_cast<int>(m.param);
      running = false;
      break;
    }
    windows_.Handle(m);
  }
  // The input of the next frame step.
  if (running && !run_.stop_flag) input_.Poll();
  run_.inside_window_procedure = 0;
  return running;
}

bool Engine::PumpWhilePaused() {
  if (run_.frame_thread_mode) {
    // The main thread handles the window's messages while this thread
    // waits; it leaves the wait only while no message is being handled.
    std::atomic<int32_t>& waiting = run_.waiting[core::kPacerWaiting];
    waiting.store(1);
    platform_.clock().IdleMs(10);
    for (;;) {
      waiting.store(0);
      if (run_.inside_window_procedure.load() == 0) break;
      waiting.store(1);
      while (run_.inside_window_procedure.load() != 0) platform_.clock().IdleMs(1);
    }
  } else if (!DrainMessages()) {
    return false;
  }
  // The window procedure keeps the active flag; the pause reads it here,
  // since no input step runs while the script is held.
  if (vm_) {
    const windows::WindowRecord* r = windows_.record(0);
    vm_->SetMainWindowActive(r != nullptr && windows_.exists(0) && r->active != 0 && !r->minimised);
  }
  return run_.running != 0;
}

void Engine::MainLoop() {
  if (!DrainMessages()) return;
  while (run_.running) {
    if (run_.stop_flag) {
      platform_.clock().IdleMs(1);
    } else {
      if (run_.frame_thread_mode) {
        platform_.clock().IdleMs(1);
      } else if (FrameStep() != 0) {
        RequestClose();
      } else if (ReachedFrameLimit()) {
        RequestClose();
      }
    }
    if (!DrainMessages()) break;
  }
}

void Engine::FrameThreadMain() {
  for (;;) {
    if (FrameStep() != 0 || ReachedFrameLimit()) break;
  }
  RequestClose();
  // The main thread handles messages only while all waiting flags are set;
  // this thread has ended, so it waits for nothing any more.
  run_.waiting[core::kPacerWaiting] = 1;
}

bool Engine::DrawingAllowed() const {
  // Movies and the developer dialog decide this once they exist.
  return true;
}

bool Engine::Compose() {
  if (!compositor_) return true;
  // The frame stamp labels the tinted copies made during this frame.
  compositor_->SetFrameStamp(run_.frame_number.load());
  for (int i = 0; i < windows::kWindowCount; ++i)
    if (compositor_->ComposeWindow(i) < 0) return false;
  return true;
}

bool Engine::Present() {
  // A size change of the main window asked for a new output size.
  windows_.ApplyDisplayReset();
  for (int i = 0; i < windows::kWindowCount; ++i) {
    windows::WindowRecord* r = windows_.record(i);
    if (!r || !windows_.exists(i)) continue;
    if (windows_.TakeRedraw(i)) presenter_.RequestRedraw(i);
    // The composed picture of the window's display set with the area that
    // changed; a window without one shows black.
    display::Picture p;
    if (const graphics::LayerRecord* picture = compositor_ ? compositor_->DisplayedPicture(i) : nullptr) {
      p.pixels = picture->pixels.data();
      p.width = picture->width;
      p.height = picture->height;
      p.stride = picture->width * 4;
      p.x = static_cast<int>(picture->x);
      p.y = static_cast<int>(picture->y);
      p.dirty = {picture->upload_rect.x0, picture->upload_rect.y0, picture->upload_rect.x1, picture->upload_rect.y1};
    }
    presenter_.PresentWindow(i, r->handle, p);
  }
  pacer_.CountPresented();
  // The frame's damage has been shown.
  if (compositor_) compositor_->EndFrame();
  return true;
}

int Engine::FrameStep() {
  // 1. Statistics and the frame number.
  run_.frame_number.fetch_add(1);
  // 2. Suspended (the window is being moved) or stopping.
  if (run_.frame_suspended) return 0;
  if (run_.stop_flag) return 1;
  frames_run_.fetch_add(1);
  // 3. A movie playing into a layer.
  RunMovieLayerFrame();
  // 4. Input.
  InputStep(input_, vm_.get(), platform_.clock().NowMs());
  // 5. The script: passes until no command asks for another.
  bool rerun;
  do {
    rerun = RunScriptPass(vm_.get());
    if (run_.stop_flag) return 1;
  } while (rerun);
  // Tasks ended during the frame are freed once no handler runs any more.
  if (vm_) vm_->EndFrame();
  // 6. Compose, unless the previous frame decided to skip.
  bool draw = !skip_previous_ && DrawingAllowed();
  if (draw && !Compose()) return 1;
  // 7. The first composed frame shows the main window when the start mode asks for it.
  if (!first_frame_shown_) {
    first_frame_shown_ = true;
    windows::WindowRecord* r = windows_.record(0);
    if (r && r->visible == 1 && !options_.headless) windows_.Show(0, true);
  }
  // 8. Pace.
  bool skip = pacer_.Pace();
  // 9. The full-screen menu strip.
  UpdateMenuStrip();
  // 10. Present.
  if (draw && !Present()) return 1;
  // 11. A pending popup menu.
  OpenPendingPopupMenu();
  // 12. This frame's decision applies to the next.
  skip_previous_ = skip;
  return run_.stop_flag ? 1 : 0;
}

void Engine::WriteRunOutputs() {
  if (!options_.screenshot.empty()) {
    // Window 0's displayed layer set as composed; black when it shows none.
    const graphics::LayerRecord* picture = compositor_ ? compositor_->DisplayedPicture(0) : nullptr;
    bool written = true;
    if (picture != nullptr) {
      written = WriteScreenshot(options_.screenshot, picture->pixels.data(), picture->width, picture->height);
    } else if (config_.screen_width > 0 && config_.screen_height > 0) {
      const size_t bytes = static_cast<size_t>(config_.screen_width) * 4 * static_cast<size_t>(config_.screen_height);
      const std::vector<uint8_t> black(bytes, 0);
      written = WriteScreenshot(options_.screenshot, black.data(), config_.screen_width, config_.screen_height);
    }
    if (!written) std::fprintf(stderr, "kirano: could not write the screenshot %s\n", options_.screenshot.c_str());
  }
  if (!options_.dump_vars.empty()) {
    if (!WriteVariableDump(options_.dump_vars, vm_ ? &vm_->vars() : nullptr))
      std::fprintf(stderr, "kirano: could not write %s\n", options_.dump_vars.c_str());
  }
}

}  // namespace kr::engine
