// The main loop and the frame step.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "engine/run_outputs.h"
#include "graphics/compose.h"
#include "movie/movie_system.h"
#include "sound/audio_recorder.h"
#include "sound/sound_system.h"
#include "vm/machine.h"
#include "windows/system_services.h"

namespace kr::engine {
namespace {

// The frame's input step: the input-options command's settings, the key
// table, and the main window's activity for the inactive pause (of the
// scripts and of the sound).
void InputStep(windows::InputState& input, vm::Machine* vm, sound::SoundSystem* sound, uint32_t now) {
  if (vm) {
    const vm::InputOptions& o = vm->input_options();
    input.SetOptions({o.keyboard_scan != 0, o.joystick != 0, o.mouse_buttons != 0});
  }
  input.Step(now);
  if (vm) {
    vm->SetMainWindowActive(input.main_window_active());
    vm->UpdatePauseState();
  }
  if (sound) sound->SetMainWindowActive(input.main_window_active());
}
// One pass of the interpreter over the task tree; returns the re-run request.
bool RunScriptPass(vm::Machine* vm) { return vm != nullptr && vm->RunPass(); }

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
  // Message boxes the loaders and the sound thread asked for.
  main_thread_.Serve(true);
  events_.clear();
  chrome_.PollEvents(&events_);
  for (const auto& e : events_) {
    windows_.Translate(e);
    input_.Latch(e);
  }
  // A popup menu the last frame asked for opens now, on the window's side,
  // and its choice arrives as the last menu command.
  if (services_ && !run_.stop_flag) {
    services_->PollTray();
    services_->RunPendingPopup();
  }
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
  // With suspend-while-moving on, the frame steps stop while the user drags
  // a window; the scripts' timers are held as while the window is inactive.
  const bool moving = windows_.settings().suspend_while_moving && input_.dragging();
  if (moving != (run_.frame_suspended.load() != 0)) {
    run_.frame_suspended = moving ? 1 : 0;
    if (moving && vm_ && !run_.frame_thread_mode) {
      vm_->SetMainWindowActive(false);
      vm_->UpdatePauseState();
    }
  }
  // A suspended engine (the window being moved) silences every sound.
  if (sound_) sound_->SetPauseRequest(run_.frame_suspended.load() != 0);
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
    if (run_.frame_thread_mode) {
      // The frame thread does the frame steps (and, once stopping, ends);
      // this thread makes its window-system calls meanwhile.
      ServeFrameThread();
    } else if (run_.stop_flag) {
      platform_.clock().IdleMs(1);
    } else {
      if (FrameStep() != 0) {
        RequestClose();
      } else if (ReachedFrameLimit()) {
        RequestClose();
      }
    }
    if (!DrainMessages()) break;
  }
}

void Engine::SampleCursor() {
  if (config_.debug_mode == 0) return;
  const platform::Cursor c = platform_.video().CursorState();
  sampled_cursor_.store((static_cast<int64_t>(c.x) << 32) | static_cast<uint32_t>(c.y));
}

void Engine::ServeFrameThread() {
  SampleCursor();
  main_thread_.ServeFor(std::chrono::milliseconds(1));
}

void Engine::FrameThreadMain() {
  main_thread_.SetFrameThread(std::this_thread::get_id());
  for (;;) {
    if (FrameStep() != 0 || ReachedFrameLimit()) break;
  }
  RequestClose();
  // The main thread handles messages only while all waiting flags are set;
  // this thread has ended, so it waits for nothing any more.
  run_.waiting[core::kPacerWaiting] = 1;
  frame_thread_done_.store(true);
}

void Engine::RepaintWindow(platform::WindowHandle handle) {
  for (int i = 0; i < windows::kWindowCount; ++i) {
    windows::WindowRecord* r = windows_.record(i);
    if (!r || !windows_.exists(i) || r->handle != handle) continue;
    display::Picture p;
    if (const graphics::LayerRecord* picture = compositor_ ? compositor_->DisplayedPicture(i) : nullptr) {
      p.pixels = picture->pixels.data();
      p.width = picture->width;
      p.height = picture->height;
      p.stride = picture->width * 4;
      p.x = static_cast<int>(picture->x);
      p.y = static_cast<int>(picture->y);
    }
    presenter_.RequestRedraw(i);
    presenter_.PresentWindow(i, r->handle, p);
  }
}

bool Engine::DrawingAllowed() const {
  // While a window movie plays the picture under it is left as it is,
  // unless system function 27 asked for it to be drawn on. (The developer
  // dialog has a say once it exists.)
  return movies_ == nullptr || movies_->DrawingAllowed();
}

namespace {

// The composed picture of a window's display set with the area that
// changed; a window without one shows black.
display::Picture DisplayedPicture(const graphics::Compositor* compositor, int window) {
  display::Picture p;
  if (const graphics::LayerRecord* picture = compositor ? compositor->DisplayedPicture(window) : nullptr) {
    p.pixels = picture->pixels.data();
    p.width = picture->width;
    p.height = picture->height;
    p.stride = picture->width * 4;
    p.x = static_cast<int>(picture->x);
    p.y = static_cast<int>(picture->y);
    p.dirty = {picture->upload_rect.x0, picture->upload_rect.y0, picture->upload_rect.x1,
               picture->upload_rect.y1};
  }
  return p;
}

}  // namespace

void Engine::PresentHeldPicture() {
  // Nothing is composed while drawing is held, but a window that was
  // uncovered or resized still gets its last picture back.
  windows_.ApplyDisplayReset();
  for (int i = 0; i < windows::kWindowCount; ++i) {
    windows::WindowRecord* r = windows_.record(i);
    if (!r || !windows_.exists(i) || !windows_.TakeRedraw(i)) continue;
    presenter_.RequestRedraw(i);
    presenter_.PresentWindow(i, r->handle, DisplayedPicture(compositor_.get(), i));
  }
}

void Engine::PresentWindowMovie() {
  windows::WindowRecord* r = windows_.record(0);
  if (!movies_ || !r || !windows_.exists(0)) return;
  // A movie that went away leaves its area to be drawn again.
  if (movies_->PresentWindowMovie(r->handle)) windows_.RequestRedraw(0);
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
    presenter_.PresentWindow(i, r->handle, DisplayedPicture(compositor_.get(), i));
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
  if (movies_) movies_->LayerFrameStep();
  // 4. Input.
  InputStep(input_, vm_.get(), sound_.get(), platform_.clock().NowMs());
  // 5. The script: passes until no command asks for another.
  bool rerun;
  do {
    rerun = RunScriptPass(vm_.get());
    if (run_.stop_flag) return 1;
  } while (rerun);
  // Tasks ended during the frame are freed once no handler runs any more.
  if (vm_) vm_->EndFrame();
  // With a fixed clock the sound thread serves this frame's operations now
  // (otherwise it runs on its own and this does nothing).
  if (sound_) sound_->Step();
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
  if (services_) services_->UpdateMenuStrip();
  // 10. Present; a window movie goes over the picture.
  if (draw && !Present()) return 1;
  if (!draw) PresentHeldPicture();
  PresentWindowMovie();
  // 11. A pending popup menu opens in the message turn that follows
  // (DrainMessages), where the window's events are read.
  // 12. This frame's decision applies to the next.
  skip_previous_ = skip;
  return run_.stop_flag ? 1 : 0;
}

namespace {

// Why an output file could not be written, in plain words.
std::string WriteFailure(const std::string& what, const std::string& path) {
  if (path == kStandardOutput) return "kirano: could not write the " + what + " to standard output\n";
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string why = !folder.empty() && !std::filesystem::is_directory(folder, ec)
                              ? ": the folder " + folder.string() + " does not exist"
                              : ": the file cannot be written there";
  return "kirano: could not write the " + what + " " + path + why + "\n";
}

}  // namespace

void Engine::CaptureShownPicture() {
  // What window 0 shows: its displayed set as composed, with a window movie
  // over it (taken before shutdown tears the movie down).
  const graphics::LayerRecord* picture = compositor_ ? compositor_->DisplayedPicture(0) : nullptr;
  if (options_.screenshot.empty() || picture == nullptr || !graphics::HasImage(*picture)) return;
  shown_.assign(picture->pixels.data(), picture->pixels.data() + graphics::ImageBytes(*picture));
  shown_width_ = picture->width;
  shown_height_ = picture->height;
  if (movies_) movies_->DrawWindowMovieOver(shown_.data(), shown_width_, shown_height_);
}

bool Engine::WriteRunOutputs() {
  bool ok = true;
  if (!options_.screenshot.empty()) {
    // Window 0's picture; black when it shows none.
    bool written = true;
    if (!shown_.empty()) {
      written = WriteScreenshot(options_.screenshot, shown_.data(), shown_width_, shown_height_);
    } else if (config_.screen_width > 0 && config_.screen_height > 0) {
      const size_t bytes = static_cast<size_t>(config_.screen_width) * 4 * static_cast<size_t>(config_.screen_height);
      const std::vector<uint8_t> black(bytes, 0);
      written = WriteScreenshot(options_.screenshot, black.data(), config_.screen_width, config_.screen_height);
    }
    if (!written) std::fputs(WriteFailure("screenshot", options_.screenshot).c_str(), stderr);
    ok = ok && written;
  }
  if (!options_.dump_vars.empty()) {
    if (!WriteVariableDump(options_.dump_vars, vm_ ? &vm_->vars() : nullptr, files_.get())) {
      std::fputs(WriteFailure("variable dump", options_.dump_vars).c_str(), stderr);
      ok = false;
    }
  }
  if (!options_.audio_out.empty()) {
    // The sound thread has ended: the recording is complete. A run without
    // sound (or one that never started it) leaves an empty WAV.
    if (!audio_out_failed_ && !recorder_ && !audio_out_path_.empty()) {
      recorder_ = std::make_unique<sound::AudioRecorder>();
      audio_out_failed_ = !recorder_->Open(audio_out_path_, sound::kMixRate);
    }
    if (audio_out_failed_ || !recorder_ || !recorder_->Finish()) {
      if (!audio_out_failed_) std::fprintf(stderr, "kirano: could not write %s\n", options_.audio_out.c_str());
      audio_out_failed_ = true;
    }
    recorder_.reset();
  }
  return ok;
}

}  // namespace kr::engine
