/*
 * Carries calls from other threads to the main thread, and wraps a platform's video, dialogs and
 * clipboard so each of their calls travels that way. A caller that waits queues a pointer to a
 * record on its own stack and sleeps until the main thread, inside Serve, has run the call and
 * marked the record done. Posted calls are kept by value in a second queue that only Serve(true)
 * drains. OnMain turns any call that returns a value into a waiting call and carries the result
 * back. The main thread must keep calling Serve or ServeFor, or every waiting caller stays
 * blocked.
 */
#include "platform/main_thread.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace kr::platform {

// Whichever thread constructs the object is the main thread for the object's whole life.
MainThreadCalls::MainThreadCalls() : main_(std::this_thread::get_id()) {}

void MainThreadCalls::Run(const std::function<void()>& call) {
  if (OnMainThread()) {
    call();
    return;
  }
  // The record can live on this stack because the function does not return before Serve has marked
  // it done, so the queued pointer outlives its use. The finished_ signal is shared by all
  // waiters, and each one rechecks only its own done flag.
  Waiting w{&call};
  std::unique_lock lock(lock_);
  waiting_.push_back(&w);
  arrived_.notify_all();
  finished_.wait(lock, [&] { return w.done; });
}

void MainThreadCalls::Post(std::function<void()> call) {
  if (OnMainThread()) {
    call();
    return;
  }
  // Nothing wakes the main thread here: the call runs only when a later Serve(true) reaches it,
  // and ServeFor never runs posted calls.
  std::lock_guard lock(lock_);
  posted_.push_back(std::move(call));
}

// Each turn takes a waiting call if one is queued and a posted call only when none waits, so a
// blocked caller is never held up behind posted boxes. The lock is released around each call so
// other threads can queue more while it runs, and those are served in the same loop. Example: two
// waiting calls and one posted call, with posted = true, returns 3.
int MainThreadCalls::Serve(bool posted) {
  int served = 0;
  std::unique_lock lock(lock_);
  while (!waiting_.empty() || (posted && !posted_.empty())) {
    if (!waiting_.empty()) {
      Waiting* w = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      (*w->call)();
      lock.lock();
      // done is set under the lock so the waiter's predicate reads it consistently; once notified,
      // the waiter may return and its record is gone.
      w->done = true;
      finished_.notify_all();
    } else {
      std::function<void()> call = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
    ++served;
  }
  return served;
}

void MainThreadCalls::ServeFor(std::chrono::milliseconds wait) {
  {
    std::unique_lock lock(lock_);
    // Blocks until some call is waiting, or for the full `wait` if none arrives; the Serve that
    // follows then runs waiting calls only.
    arrived_.wait_for(lock, wait, [&] { return !waiting_.empty(); });
  }
  Serve();
}

namespace {

// Runs `f` through `calls` and hands back its result.
template <typename F>
auto OnMain(MainThreadCalls& calls, F&& f) -> decltype(f()) {
  using R = decltype(f());
  // The result is kept in std::optional so R need not be default-constructible; it is filled on
  // the main thread and read only after Run has returned.
  if constexpr (std::is_void_v<R>) {
    calls.Run(f);
  } else {
    std::optional<R> result;
    calls.Run([&] { result.emplace(f()); });
    return std::move(*result);
  }
}

}  // namespace

// Forwards every Video call unchanged through OnMain. The lambdas capture arguments by reference,
// which works because Run returns only after the call has run, so out-parameters such as the event
// vector are filled before the caller continues.
class MainThreadPlatform::GuardedVideo final : public Video {
 public:
  GuardedVideo(Video& inner, MainThreadCalls& calls) : v_(inner), calls_(calls) {}

  WindowHandle CreateWindow(const WindowDesc& d) override { return OnMain(calls_, [&] { return v_.CreateWindow(d); }); }
  void DestroyWindow(WindowHandle w) override { OnMain(calls_, [&] { v_.DestroyWindow(w); }); }
  void SetTitle(WindowHandle w, const std::string& t) override { OnMain(calls_, [&] { v_.SetTitle(w, t); }); }
  void Show(WindowHandle w, bool shown) override { OnMain(calls_, [&] { v_.Show(w, shown); }); }
  void Raise(WindowHandle w) override { OnMain(calls_, [&] { v_.Raise(w); }); }
  Rect WorkArea() override { return OnMain(calls_, [&] { return v_.WorkArea(); }); }
  Rect ClientRect(WindowHandle w) override { return OnMain(calls_, [&] { return v_.ClientRect(w); }); }
  FrameSizes Borders(WindowHandle w) override { return OnMain(calls_, [&] { return v_.Borders(w); }); }
  void MoveWindow(WindowHandle w, int x, int y) override { OnMain(calls_, [&] { v_.MoveWindow(w, x, y); }); }
  void SetClientSize(WindowHandle w, int width, int height) override {
    OnMain(calls_, [&] { v_.SetClientSize(w, width, height); });
  }
  void SetSizeLimits(WindowHandle w, int min_w, int min_h, int max_w, int max_h) override {
    OnMain(calls_, [&] { v_.SetSizeLimits(w, min_w, min_h, max_w, max_h); });
  }
  void SetBordered(WindowHandle w, bool framed) override { OnMain(calls_, [&] { v_.SetBordered(w, framed); }); }
  void SetResizable(WindowHandle w, bool resizable) override { OnMain(calls_, [&] { v_.SetResizable(w, resizable); }); }
  void SetTopmost(WindowHandle w, bool topmost) override { OnMain(calls_, [&] { v_.SetTopmost(w, topmost); }); }
  bool SetOpacity(WindowHandle w, int alpha) override { return OnMain(calls_, [&] { return v_.SetOpacity(w, alpha); }); }
  void Minimise(WindowHandle w) override { OnMain(calls_, [&] { v_.Minimise(w); }); }
  void Maximise(WindowHandle w) override { OnMain(calls_, [&] { v_.Maximise(w); }); }
  void Restore(WindowHandle w) override { OnMain(calls_, [&] { v_.Restore(w); }); }
  WindowState State(WindowHandle w) override { return OnMain(calls_, [&] { return v_.State(w); }); }
  void Flash(WindowHandle w, int count) override { OnMain(calls_, [&] { v_.Flash(w, count); }); }
  bool SetShape(WindowHandle w, int width, int height, const std::vector<Rect>& rects) override {
    return OnMain(calls_, [&] { return v_.SetShape(w, width, height, rects); });
  }
  void PresentFrame(WindowHandle w, const Frame& f) override { OnMain(calls_, [&] { v_.PresentFrame(w, f); }); }
  int PollEvents(std::vector<WindowEvent>* out) override { return OnMain(calls_, [&] { return v_.PollEvents(out); }); }
  void KeyboardState(uint8_t state[256]) override { OnMain(calls_, [&] { v_.KeyboardState(state); }); }
  Cursor CursorState() override { return OnMain(calls_, [&] { return v_.CursorState(); }); }
  void ShowCursor(bool shown) override { OnMain(calls_, [&] { v_.ShowCursor(shown); }); }
  void WarpCursor(int x, int y) override { OnMain(calls_, [&] { v_.WarpCursor(x, y); }); }
  void SetSystemCursor(SystemCursor shape) override { OnMain(calls_, [&] { v_.SetSystemCursor(shape); }); }
  bool SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) override {
    return OnMain(calls_, [&] { return v_.SetPictureCursor(pixels, width, height, stride, hot_x, hot_y); });
  }
  bool SetWindowIcon(WindowHandle w, const uint8_t* pixels, int width, int height, int stride) override {
    return OnMain(calls_, [&] { return v_.SetWindowIcon(w, pixels, width, height, stride); });
  }
  void StartTextInput(WindowHandle w, const Rect& caret) override { OnMain(calls_, [&] { v_.StartTextInput(w, caret); }); }
  void StopTextInput() override { OnMain(calls_, [&] { v_.StopTextInput(); }); }
  bool Interactive() override { return OnMain(calls_, [&] { return v_.Interactive(); }); }
  int OpenJoysticks() override { return OnMain(calls_, [&] { return v_.OpenJoysticks(); }); }
  bool ReadJoystick(int index, JoystickState* out) override { return OnMain(calls_, [&] { return v_.ReadJoystick(index, out); }); }
  int DisplayCount() override { return OnMain(calls_, [&] { return v_.DisplayCount(); }); }
  int WindowDisplay(WindowHandle w) override { return OnMain(calls_, [&] { return v_.WindowDisplay(w); }); }
  Rect DisplayBounds(int d) override { return OnMain(calls_, [&] { return v_.DisplayBounds(d); }); }
  Rect DisplayWorkArea(int d) override { return OnMain(calls_, [&] { return v_.DisplayWorkArea(d); }); }
  std::string DisplayName(int d) override { return OnMain(calls_, [&] { return v_.DisplayName(d); }); }
  DisplayMode DesktopMode(int d) override { return OnMain(calls_, [&] { return v_.DesktopMode(d); }); }
  std::vector<DisplayMode> DisplayModes(int d) override { return OnMain(calls_, [&] { return v_.DisplayModes(d); }); }
  FullScreenResult EnterFullScreen(WindowHandle w, int display, const DisplayMode* mode) override {
    return OnMain(calls_, [&] { return v_.EnterFullScreen(w, display, mode); });
  }
  void LeaveFullScreen(WindowHandle w) override { OnMain(calls_, [&] { v_.LeaveFullScreen(w); }); }
  void SetScreenSaverAllowed(bool allowed) override { OnMain(calls_, [&] { v_.SetScreenSaverAllowed(allowed); }); }
  WindowHandle AttachForeignWindow(uint64_t native_id) override {
    return OnMain(calls_, [&] { return v_.AttachForeignWindow(native_id); });
  }

 private:
  Video& v_;
  MainThreadCalls& calls_;
};

class MainThreadPlatform::GuardedDialogs final : public Dialogs {
 public:
  GuardedDialogs(Dialogs& inner, MainThreadCalls& calls) : d_(inner), calls_(calls) {}

  // A box from a thread that must not wait for the main thread is shown
  // there later; the thread goes on with the box's default answer.
  Answer ShowMessageBox(const MessageBoxSpec& spec) override {
    if (!calls_.MayWait()) {
      // The spec is captured by copy because this caller goes on and its own spec may be gone
      // before the main thread serves the post. The post reaches d_ through this, so the wrapper
      // must still exist when Serve(true) runs it; the box's real answer is dropped.
      calls_.Post([this, spec] { d_.ShowMessageBox(spec); });
      return DefaultAnswer(spec);
    }
    return OnMain(calls_, [&] { return d_.ShowMessageBox(spec); });
  }
  // An error dialog left to the main thread this way answers Close: the
  // editor is only ever started by a player's own click.
  ErrorDialogAnswer ErrorDialog(const ErrorDialogSpec& spec) override {
    if (!calls_.MayWait()) {
      calls_.Post([this, spec] { d_.ErrorDialog(spec); });
      return ErrorDialogAnswer::kClose;
    }
    return OnMain(calls_, [&] { return d_.ErrorDialog(spec); });
  }
  TextAnswer InputText(const TextInputSpec& spec) override {
    return OnMain(calls_, [&] { return d_.InputText(spec); });
  }
  TextAnswer SaveFile(const SaveFileSpec& spec) override { return OnMain(calls_, [&] { return d_.SaveFile(spec); }); }
  TextAnswer BrowseFolder(const FolderSpec& spec) override {
    return OnMain(calls_, [&] { return d_.BrowseFolder(spec); });
  }

 private:
  Dialogs& d_;
  MainThreadCalls& calls_;
};

class MainThreadPlatform::GuardedClipboard final : public Clipboard {
 public:
  GuardedClipboard(Clipboard& inner, MainThreadCalls& calls) : c_(inner), calls_(calls) {}
  bool SetText(std::string_view text) override { return OnMain(calls_, [&] { return c_.SetText(text); }); }
  std::optional<std::string> Text() override { return OnMain(calls_, [&] { return c_.Text(); }); }

 private:
  Clipboard& c_;
  MainThreadCalls& calls_;
};

// The wrappers hold references to the inner platform's video, dialogs and clipboard and to
// `calls`, so all of these must outlive this platform.
MainThreadPlatform::MainThreadPlatform(Platform& inner, MainThreadCalls& calls)
    : inner_(inner),
      video_(std::make_unique<GuardedVideo>(inner.video(), calls)),
      dialogs_(std::make_unique<GuardedDialogs>(inner.dialogs(), calls)),
      clipboard_(std::make_unique<GuardedClipboard>(inner.clipboard(), calls)) {}

MainThreadPlatform::~MainThreadPlatform() = default;

Dialogs& MainThreadPlatform::dialogs() { return *dialogs_; }
Video& MainThreadPlatform::video() { return *video_; }
Clipboard& MainThreadPlatform::clipboard() { return *clipboard_; }

}  // namespace kr::platform
