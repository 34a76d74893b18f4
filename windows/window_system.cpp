/*
 * Keeps the engine's window records, creates and destroys their platform windows, and turns each
 * platform window event into a queued Message that Translate posts and Handle later applies.
 * Handle updates the records, the event flags that other code reads, and, for window 0, the shared
 * display::DisplayState. Main-window maximise, restore, resize and monitor moves all go through
 * that state: the client area keeps the game picture's aspect ratio and gets size limits.
 * Sub-windows keep their screen size. Many changes only set reset_needed, and ApplyDisplayReset
 * later does the resizing. The dropped-file list is only read or replaced while dropped_lock_ is
 * held.
 */
#include "windows/window_system.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/sjis.h"
#include "save/settings_files.h"

namespace kr::windows {
namespace {

// The opacity of translucent windows.
constexpr int kTranslucentAlpha = 160;

// Rounds half away from zero, so 2.5 gives 3 and -2.5 gives -3.
int Round(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

WindowSystem::WindowSystem(platform::Video& video, platform::Dialogs& dialogs, MessageQueue& queue,
                           display::Display& display)
    : video_(video), dialogs_(dialogs), queue_(queue), display_(display) {}

display::Size WindowSystem::ScreenSize() const {
  const WindowRecord* r = records_[0].get();
  // Without a window 0 record the size is a default display::Size.
  return r ? display::Size{r->screen_width, r->screen_height} : display::Size{};
}

// Takes ownership of `record`; on a bad number, a null record or a failed platform window it
// returns false, and the record is dropped with the unique_ptr without being stored.
bool WindowSystem::Create(int number, std::unique_ptr<WindowRecord> record, int client_width, int client_height) {
  if (number < 0 || number >= kWindowCount || !record) return false;
  platform::WindowDesc desc;
  // An empty title becomes a single space.
  desc.title = record->title.empty() ? std::string(" ") : record->title;
  // A client size of zero or less falls back to the record's screen size.
  desc.client_width = client_width > 0 ? client_width : record->screen_width;
  desc.client_height = client_height > 0 ? client_height : record->screen_height;
  // Sub-windows always have a caption; window 0 follows its frame setting.
  desc.framed = number != 0 || record->framed;
  // Only a framed main window can be resizable.
  desc.resizable = number == 0 && record->resizable && desc.framed;
  desc.topmost = desc.framed && settings_.screen_saver_mode;
  // Only the frameless main window is kept off the taskbar.
  desc.skip_taskbar = !desc.framed && number == 0;
  desc.opacity = settings_.translucent ? kTranslucentAlpha : 256;
  desc.visible = false;  // shown by the frame loop or the window command
  desc.centre = false;
  if (number == 0 || !desc.framed) {
    // The client area never exceeds the work area and is centred in it,
    // never at negative coordinates.
    const platform::Rect wa = video_.WorkArea();
    if (wa.w > 0 && desc.client_width > wa.w) desc.client_width = wa.w;
    if (wa.h > 0 && desc.client_height > wa.h) desc.client_height = wa.h;
    // With the sizes clamped above, this centres the client area: a work area {0, 0, 1920, 1040}
    // and an 800x600 client give x 560 and y 220. If the work area reports no size, std::max keeps
    // its origin.
    desc.x = std::max(wa.x, wa.x + (wa.w - desc.client_width) / 2);
    desc.y = std::max(wa.y, wa.y + (wa.h - desc.client_height) / 2);
  } else {
    // Framed sub-windows are placed at the position stored in their record.
    desc.x = record->x;
    desc.y = record->y;
  }
  // A system that cannot make windows translucent shows them opaque.
  record->handle = video_.CreateWindow(desc);
  if (record->handle == platform::kNoWindow) return false;
  record->number = number;
  // State 1 is what NumberOf matches. The saved size is what a size reset in ApplyDisplayReset
  // falls back to.
  record->class_registered = 1;
  record->saved_width = record->screen_width;
  record->saved_height = record->screen_height;
  records_[number] = std::move(record);
  state_[number] = 1;
  redraw_[number] = true;
  // Window 0 also sets up the display: its monitor, client size, output size and the frame's size
  // limits.
  if (number == 0) {
    display::DisplayState& s = display_.state();
    display_.FindWindowMonitor(records_[0]->handle);
    s.client = {desc.client_width, desc.client_height};
    display_.SetOutput(s.client);
    UpdateSizeLimits();
  }
  return true;
}

// The record stays in place with its title and settings; only the platform window goes away, and
// state -1 stops NumberOf from matching it.
void WindowSystem::Destroy(int number) {
  if (!exists(number)) return;
  video_.DestroyWindow(records_[number]->handle);
  records_[number]->handle = platform::kNoWindow;
  state_[number] = -1;
}

// Linear search over the records; -1 for a handle of no live window.
int WindowSystem::NumberOf(platform::WindowHandle h) const {
  for (int i = 0; i < kWindowCount; ++i)
    if (records_[i] && records_[i]->handle == h && state_[i] == 1) return i;
  return -1;
}

void WindowSystem::Show(int number, bool shown) {
  if (exists(number)) video_.Show(records_[number]->handle, shown);
}

void WindowSystem::Raise(int number) {
  if (exists(number)) video_.Raise(records_[number]->handle);
}

bool WindowSystem::TakeRedraw(int number) {
  if (number < 0 || number >= kWindowCount) return false;
  // Returns the flag and clears it, so a second call gives false until the next RequestRedraw.
  return std::exchange(redraw_[number], false);
}

void WindowSystem::RequestRedraw(int number) {
  if (number >= 0 && number < kWindowCount) redraw_[number] = true;
}

std::vector<std::string> WindowSystem::DroppedFiles() const {
  std::lock_guard lock(dropped_lock_);
  // Returns a copy, so the caller reads it without the lock.
  return dropped_;
}

void WindowSystem::ReplaceFileList(std::vector<std::string> names) {
  std::lock_guard lock(dropped_lock_);
  dropped_ = std::move(names);
}

bool WindowSystem::DroppedFile(size_t index, std::string* name) const {
  std::lock_guard lock(dropped_lock_);
  if (index >= dropped_.size()) return false;
  *name = dropped_[index];
  return true;
}

size_t WindowSystem::DroppedCount() const {
  std::lock_guard lock(dropped_lock_);
  return dropped_.size();
}

void WindowSystem::KeepDroppedFiles(size_t count) {
  std::lock_guard lock(dropped_lock_);
  // Only shortens the list; a count at or above its size leaves it as it is.
  if (count < dropped_.size()) dropped_.resize(count);
}

// Builds the new list from at most kMaxDroppedFiles paths, skipping those that cannot be named,
// then replaces the old list in one step.
void WindowSystem::ReplaceDropped(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(std::min(paths.size(), kMaxDroppedFiles));
  for (const std::string& path : paths) {
    if (names.size() >= kMaxDroppedFiles) break;
    std::string name = save::EngineFormFromHost(path);
    // A name Shift-JIS cannot spell (its characters become '?') would name
    // another file: it is left out.
    if (save::HostFromEngineForm(name) != path) continue;
    std::error_code ec;
    // Directories get a trailing '\\' unless they already end with one. An error from is_directory
    // counts as not a directory.
    if (std::filesystem::is_directory(std::filesystem::path(path), ec) && (name.empty() || name.back() != '\\'))
      name += '\\';
    // A name that does not fit the engine's name buffer could only be used
    // cut short, which names another file: it is left out.
    if (name.empty() || name.size() >= kDroppedNameBuffer) continue;
    names.push_back(std::move(name));
  }
  ReplaceFileList(std::move(names));
}

void WindowSystem::LogicalFromClient(int number, int cx, int cy, int* lx, int* ly) const {
  *lx = cx;
  *ly = cy;
  // Only window 0 is scaled; any other window's client coordinates are already logical.
  if (number != 0 || !records_[0]) return;
  const display::DisplayState& s = display_.state();
  const WindowRecord& r = *records_[0];
  // The 64-bit difference keeps the product below from overflowing. With screen_width 640,
  // output.w 1280, origin_x 0 and cx 300, lx is 300 * 640 / 1280 = 150.
  const int64_t x = int64_t{cx} - s.origin_x, y = int64_t{cy} - s.origin_y;
  *lx = static_cast<int>(s.output.w > 0 ? x * r.screen_width / s.output.w : x);
  *ly = static_cast<int>(s.output.h > 0 ? y * r.screen_height / s.output.h : y);
}

void WindowSystem::Translate(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  if (e.type == T::kQuitRequested) {
    // The session or a signal ends the program: the engine ends as with
    // close mode 2, without asking.
    quitting_ = true;
    queue_.Post({Message::Kind::kClose, 0});
    return;
  }
  // Events for an unknown or destroyed window are dropped here.
  int n = NumberOf(e.window);
  if (n < 0) return;
  // Defaults to a paint message with the event's a and b in x and y. Mouse events use these as the
  // position and resize events as the new width and height.
  Message m{Message::Kind::kPaint, n, 0, e.a, e.b};
  switch (e.type) {
    case T::kCloseRequested: m.kind = Message::Kind::kSystemClose; break;
    case T::kActivated: m.kind = Message::Kind::kActivate; m.param = 1; break;
    case T::kDeactivated: m.kind = Message::Kind::kActivate; m.param = 0; break;
    case T::kExposed: m.kind = Message::Kind::kPaint; break;
    case T::kMoved: m.kind = Message::Kind::kMoved; break;
    case T::kResized: m.kind = Message::Kind::kResized; break;
    case T::kMinimised: m.kind = Message::Kind::kMinimised; break;
    case T::kMaximised: m.kind = Message::Kind::kMaximised; break;
    case T::kRestored: m.kind = Message::Kind::kRestored; break;
    case T::kKeyDown:
      m.kind = Message::Kind::kKeyDown;
      m.param = e.a;
      m.x = (e.c & platform::kModAlt) != 0 ? 1 : 0;  // Alt held
      m.y = e.b;                                    // auto-repeat
      break;
    case T::kMouseMove: m.kind = Message::Kind::kMouseMove; break;
    case T::kMouseDown: m.kind = Message::Kind::kMouseDown; m.param = e.c; break;
    case T::kMouseUp: m.kind = Message::Kind::kMouseUp; m.param = e.c; break;
    case T::kWheel: m.kind = Message::Kind::kWheel; m.param = e.a; break;
    case T::kTouch: m.kind = Message::Kind::kTouch; break;
    case T::kDropFiles: m.kind = Message::Kind::kDropFiles; m.files = e.paths; break;
    case T::kCaptionDoubleClick: m.kind = Message::Kind::kCaptionDoubleClick; break;
    case T::kMenuCommand: m.kind = Message::Kind::kMenuCommand; m.param = e.a; break;
    // Typed text belongs to the engine's own edit boxes, which take it
    // before it gets here.
    case T::kTextInput:
    case T::kTextEditing:
      return;
    // Already handled above; this case only completes the switch.
    case T::kQuitRequested: break;
  }
  queue_.Post(m);
}

void WindowSystem::Handle(const Message& m) {
  WindowRecord* r = record(m.window);
  // Messages still queued for a window that has since been destroyed are ignored.
  if (!r || !exists(m.window)) return;
  const int n = m.window;
  display::DisplayState& s = display_.state();
  switch (m.kind) {
    case Message::Kind::kSystemClose:
      SystemClose(n);
      break;
    case Message::Kind::kClose:
      CloseWindow(n);
      break;
    case Message::Kind::kActivate:
      r->active = m.param != 0;
      RequestRedraw(n);
      break;
    case Message::Kind::kPaint:
      RequestRedraw(n);
      break;
    case Message::Kind::kBringForward:
      // A second instance of the game started.
      if (n == 0) {
        if (r->close_on_second_start)
          CloseWindow(0);
        else
          video_.Raise(r->handle);
      }
      break;
    case Message::Kind::kMinimised:
      // Requests carry the window number plus one, so 0 means no request. drag_window,
      // maximise_request and caption_request below do the same.
      events_.minimise_request = n + 1;
      // A window that may not be minimised is restored again at once, and its minimised flag stays
      // clear.
      if (!r->minimise_allowed) {
        video_.Restore(r->handle);
        break;
      }
      r->minimised = 1;
      r->active = 0;
      break;
    case Message::Kind::kMaximised:
      OnMaximise(n, true);
      break;
    case Message::Kind::kRestored:
      OnRestore(n);
      break;
    case Message::Kind::kResized:
      OnSize(n, m.x, m.y);
      break;
    case Message::Kind::kMoved:
      if (n == 0) TrackMonitor();
      break;
    case Message::Kind::kKeyDown:
      events_.last_key = static_cast<int32_t>(m.param);
      // Alt+Enter: the player's switch between window and full screen.
      if (m.param == 13 && m.x != 0 && m.y == 0 && settings_.alt_enter_full_screen && exists(0))
        SetFullScreen(!display_.state().full_screen);
      // Alt+Backspace: the window goes back to the game's own size, as the
      // size-reset entry of the main window's menu does.
      if (m.param == kKeySizeReset && m.x != 0 && m.y == 0 && n == 0)
        queue_.Post({Message::Kind::kSystemCommand, 0, kCommandSizeReset});
      break;
    case Message::Kind::kMouseMove:
      events_.mouse_moved = true;
      break;
    case Message::Kind::kMouseDown: {
      events_.last_button = static_cast<int32_t>(m.param);
      // Only button 1 with a drag test set can start a drag.
      if (m.param != 1 || !drag_test_) break;
      int lx = 0, ly = 0;
      LogicalFromClient(n, m.x, m.y, &lx, &ly);
      // The test uses logical coordinates, but the drag start is stored in client coordinates.
      if (drag_test_(n, lx, ly)) {
        events_.drag_window = n + 1;
        events_.drag_x = m.x;
        events_.drag_y = m.y;
      }
      break;
    }
    case Message::Kind::kMouseUp:
      break;
    case Message::Kind::kWheel:
      events_.wheel_delta = static_cast<int32_t>(m.param);
      events_.wheel_reported = true;
      break;
    case Message::Kind::kTouch:
      events_.last_button = 1;
      events_.touch = true;
      events_.slot6 = true;
      break;
    case Message::Kind::kDropFiles:
      ReplaceDropped(m.files);
      break;
    case Message::Kind::kCaptionDoubleClick:
      // Only caption mode 1 reports double-clicks, and never while the main window is maximised.
      if (settings_.caption_double_click == 1 && !(n == 0 && s.maximised)) events_.caption_request = n + 1;
      break;
    case Message::Kind::kMenuCommand:
      events_.menu_command = m.param;
      events_.menu_consumed = false;
      break;
    case Message::Kind::kSystemCommand:
      switch (m.param) {
        case kCommandSizeReset:
          // A size reset of the main window is deferred to ApplyDisplayReset and also reported to
          // the script as a menu command.
          if (n == 0) s.reset_needed = s.size_reset = true;
          events_.menu_command = kCommandSizeReset;
          events_.menu_consumed = false;
          break;
        case kCommandMinimise:
          events_.minimise_request = n + 1;
          if (r->minimise_allowed) video_.Minimise(r->handle);
          break;
        case kCommandMaximise:
          OnMaximise(n, false);
          break;
        case kCommandRestore:
          video_.Restore(r->handle);
          OnRestore(n);
          break;
        default:
          break;
      }
      break;
    case Message::Kind::kQuit:
      break;
  }
}

void WindowSystem::CloseWindow(int number) {
  WindowRecord* r = record(number);
  if (!r || !exists(number)) return;
  const uint8_t close_mode = r->close_mode;
  Destroy(number);
  // Destroying the main window ends the main loop, unless it only closes
  // itself.
  if (number == 0 && close_mode != 3) {
    quitting_ = true;
    display_.state().shutting_down = true;
    queue_.Post({Message::Kind::kQuit, 0, 0});
  }
}

// Expects a record for `number`, which Handle checks before calling. Mode 0 leaves the decision to
// the script, mode 1 asks first and then acts as mode 2, and any other mode just closes the
// window.
void WindowSystem::SystemClose(int number) {
  WindowRecord* r = record(number);
  switch (r->close_mode) {
    case 0:
      // The script decides.
      events_.close_requested = true;
      return;
    case 1: {
      video_.ShowCursor(true);
      // The flag is set only while the yes/no dialog is open.
      modal_pause_ = true;
      const std::string caption = records_[0] ? records_[0]->title : r->title;
      const platform::Answer answer =
          dialogs_.MessageBox(caption, sjis::FromUtf8("終了します。よろしいですか？"), platform::Buttons::kYesNo);
      modal_pause_ = false;
      if (answer != platform::Answer::kYes) return;
      [[fallthrough]];
    }
    case 2:
      // The engine ends: a sub-window takes the main window with it.
      quitting_ = true;
      CloseWindow(number);
      // The posted kClose reaches Handle for window 0 and closes the main window too, which ends
      // the loop unless its close mode is 3.
      if (number != 0) queue_.Post({Message::Kind::kClose, 0});
      return;
    default:
      CloseWindow(number);
      return;
  }
}

// `already_done` is true when the window manager has already maximised the window. It is false for
// a maximise asked for by a system command, which this code then carries out.
void WindowSystem::OnMaximise(int number, bool already_done) {
  WindowRecord* r = record(number);
  display::DisplayState& s = display_.state();
  // Without its maximise box (the window command, id 12) the player cannot
  // maximise the window from its frame: the window manager's maximise is
  // undone. A script's maximise still goes through.
  if (already_done && !r->maximise_box && !s.full_screen) {
    video_.Restore(r->handle);
    return;
  }
  events_.maximise_request = number + 1;
  if (!r->maximise_allowed) {
    if (already_done) video_.Restore(r->handle);
    return;
  }
  // Sub-windows, and the main window in full screen, are maximised without touching the display
  // state.
  if (number != 0 || s.full_screen) {
    if (!already_done) video_.Maximise(r->handle);
    return;
  }
  if (s.maximised) return;
  // The maximised state needs a resizable frame; the size limits of the
  // normal state do not apply to it.
  if (!r->resizable) video_.SetResizable(r->handle, true);
  video_.SetSizeLimits(r->handle, 0, 0, 0, 0);
  s.maximised = true;
  // Saves the normal-state sizes so that OnRestore can go back to them.
  s.restore_client = s.client;
  s.restore_output = s.output;
  s.reset_needed = true;
  if (!already_done) video_.Maximise(r->handle);
  RequestRedraw(0);
}

void WindowSystem::OnRestore(int number) {
  WindowRecord* r = record(number);
  display::DisplayState& s = display_.state();
  // Leaving the minimised state needs only a redraw; the display state is unchanged.
  if (r->minimised) {
    r->minimised = 0;
    RequestRedraw(number);
    return;
  }
  if (number != 0 || s.full_screen || !s.maximised) return;
  // Takes back the resizable frame that OnMaximise turned on for a window that was not resizable.
  if (!r->resizable) video_.SetResizable(r->handle, false);
  // Back to the size the window had before it was maximised.
  s.restoring = false;
  s.maximised = false;
  s.client = s.restore_client;
  display_.SetOutput(s.restore_output);
  UpdateSizeLimits();
  RequestRedraw(0);
}

void WindowSystem::OnSize(int number, int width, int height) {
  WindowRecord* r = record(number);
  RequestRedraw(number);
  if (number != 0) {
    // Sub-windows keep their screen size.
    if ((width != r->screen_width || height != r->screen_height) && r->screen_width > 0 && r->screen_height > 0)
      video_.SetClientSize(r->handle, r->screen_width, r->screen_height);
    return;
  }
  display::DisplayState& s = display_.state();
  // The window manager may report the new size before the state change.
  const platform::WindowState ws = video_.State(r->handle);
  // Brings the display state in line with the window's real state before the size is used.
  if (ws.maximised && !s.maximised && !s.full_screen) OnMaximise(0, true);
  if (!ws.maximised && s.maximised && !s.full_screen && !ws.minimised) OnRestore(0);
  if (ws.minimised || width <= 0 || height <= 0) return;
  const display::Size game = ScreenSize();
  if (s.full_screen) {
    s.client = {width, height};
    display_.UpdateOrigin();
    return;
  }
  if (s.maximised) {
    if (s.client == display::Size{width, height}) return;
    s.client = {width, height};
    display_.SetOutputFor(game, s.client);
    return;
  }
  // The client area keeps the picture's aspect ratio and never exceeds the
  // monitor.
  const double a = game.h > 0 ? static_cast<double>(game.w) / game.h : 1.0;
  int cw = width, ch = height;
  if (s.monitor.w > 0) cw = std::min(cw, s.monitor.w);
  if (s.monitor.h > 0) ch = std::min(ch, s.monitor.h);
  if (a < static_cast<double>(cw) / ch)
    cw = Round(ch * a);
  else
    ch = Round(cw / a);
  // Rounding a very narrow or flat size can give 0; the client area keeps at least one pixel.
  cw = std::max(cw, 1);
  ch = std::max(ch, 1);
  if (cw != width || ch != height) video_.SetClientSize(r->handle, cw, ch);
  s.client = {cw, ch};
  display_.SetOutput(s.client);
}

void WindowSystem::TrackMonitor() {
  WindowRecord* r = record(0);
  display::DisplayState& s = display_.state();
  if (s.full_screen) return;
  const int before = s.device_index;
  display_.FindWindowMonitor(r->handle);
  // Moving to another monitor asks for a display reset, except while maximised; the size limits
  // follow the new monitor.
  if (s.device_index != before && !s.maximised) s.reset_needed = true;
  UpdateSizeLimits();
}

void WindowSystem::SetFullScreen(bool on) {
  WindowRecord* r = record(0);
  if (!r || !exists(0)) return;
  const bool before = display_.state().full_screen;
  if (on)
    display_.EnterFullScreen(r->handle, display::Size{r->screen_width, r->screen_height});
  else
    display_.LeaveFullScreen(r->handle, false);
  // Redraws and new limits only follow a real change, since entering or leaving full screen may
  // not take effect.
  if (display_.state().full_screen != before) {
    RequestRedraw(0);
    UpdateSizeLimits();
  }
}

// The minimum size is a quarter of the game's shorter side at the game's aspect ratio; the maximum
// is the monitor cut to that ratio. For 640x480 on a 1920x1080 monitor: m = 120, so the minimum is
// 160x120; 1.778 > 1.333, so the maximum is 1440x1080.
void WindowSystem::UpdateSizeLimits() {
  WindowRecord* r = record(0);
  if (!r || !exists(0)) return;
  const display::DisplayState& s = display_.state();
  if (s.full_screen || s.maximised) return;
  const display::Size game = ScreenSize();
  if (game.w <= 0 || game.h <= 0) return;
  const double a = static_cast<double>(game.w) / game.h;
  const int m = std::min(game.w, game.h) / 4;
  int max_w = s.monitor.w, max_h = s.monitor.h;
  if (max_w > 0 && max_h > 0) {
    if (static_cast<double>(max_w) / max_h > a)
      max_w = Round(max_h * a);
    else
      max_h = Round(max_w / a);
  }
  video_.SetSizeLimits(r->handle, Round(a * m), m, max_w, max_h);
}

void WindowSystem::SetResizable(bool resizable) {
  WindowRecord* r = record(0);
  // The setting is stored even when the window does not exist yet or is in full screen, so Create
  // and OnRestore use it later.
  if (!r || r->resizable == resizable) return;
  r->resizable = resizable;
  if (!exists(0)) return;
  display::DisplayState& s = display_.state();
  if (s.full_screen) return;
  // The window manager draws the frame outside the client area, so the
  // client area keeps its size and place.
  video_.SetResizable(r->handle, resizable);
  s.reset_needed = true;
}

// Carries out the work that other methods only flagged through reset_needed. Full screen fits the
// output to the display, maximised fits it to the current client rect, and a normal window either
// goes back to the game's size or takes over its current client rect.
void WindowSystem::ApplyDisplayReset() {
  display::DisplayState& s = display_.state();
  if (!s.reset_needed) return;
  s.reset_needed = false;
  WindowRecord* r = record(0);
  if (!r || !exists(0)) return;
  const display::Size game = ScreenSize();
  if (s.full_screen) {
    display_.SetOutputFor(game, s.display);
  } else if (s.maximised) {
    const platform::Rect c = video_.ClientRect(r->handle);
    s.client = {c.w, c.h};
    display_.SetOutputFor(game, s.client);
  } else {
    if (s.size_reset) {
      // The window goes back to the game's own size, inside the work area.
      const platform::Rect wa = video_.DisplayWorkArea(s.device_index);
      // Prefers the size saved at Create and falls back to the screen size when none was saved.
      int w = r->saved_width > 0 ? r->saved_width : r->screen_width;
      int h = r->saved_height > 0 ? r->saved_height : r->screen_height;
      if (wa.w > 0) w = std::min(w, wa.w);
      if (wa.h > 0) h = std::min(h, wa.h);
      video_.SetClientSize(r->handle, w, h);
      s.client = {w, h};
    } else {
      const platform::Rect c = video_.ClientRect(r->handle);
      // A client rect of zero size leaves the stored client size unchanged.
      if (c.w > 0 && c.h > 0) s.client = {c.w, c.h};
    }
    display_.SetOutput(s.client);
    UpdateSizeLimits();
  }
  // Cleared in every branch, so a size reset asked for while maximised or in full screen is not
  // carried out later.
  s.size_reset = false;
  RequestRedraw(0);
}

}  // namespace kr::windows
