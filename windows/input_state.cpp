/*
 * Turns sampled input into per-slot counters for scripts. Latch records presses from window
 * events. Poll, on the main thread, reads keyboard, cursor and window state into latch_ and
 * carries out cursor and drag requests. Step, on the frame thread, copies latch_ into sample_
 * under latch_lock_, merges the latched presses, then runs every mouse, keyboard and joystick slot
 * through ApplyKeyRule. Cursor and window-move requests made by Step wait in cursor_action_ and
 * drag_request_ until the next Poll.
 */
#include "windows/input_state.h"

#include <algorithm>

namespace kr::windows {
namespace {

// Bit 7 of a key byte marks the key as down.
constexpr uint8_t kDown = 0x80;

// The ranges ascend and fill all 117 entries exactly; any change must keep the total equal to the
// array size.
constexpr std::array<uint8_t, 117> MakeScannedKeys() {
  std::array<uint8_t, 117> keys{};
  size_t n = 0;
  auto add = [&](int first, int last) {
    for (int k = first; k <= last; ++k) keys[n++] = static_cast<uint8_t>(k);
  };
  add(8, 9);
  add(13, 13);
  add(16, 19);
  add(27, 27);
  add(32, 40);
  add(44, 57);
  add(65, 90);
  add(96, 135);
  add(144, 145);
  add(160, 165);
  add(186, 192);
  add(219, 222);
  add(226, 226);
  return keys;
}

constexpr std::array<uint8_t, 117> kScannedKeys = MakeScannedKeys();

}  // namespace

const std::array<uint8_t, 117>& ScannedKeys() { return kScannedKeys; }

InputState::InputState(platform::Video& video, WindowSystem& windows) : video_(video), windows_(windows) {}

int InputState::OpenJoysticks() {
  // The clamp keeps every joystick's slots inside the table: 384 + 36 * 16 = 960.
  joystick_count_ = std::clamp(video_.OpenJoysticks(), 0, kMaxJoysticks);
  return joystick_count_;
}

void InputState::SetCounter(int slot, int64_t value) {
  if (!Valid(slot)) return;
  const size_t k = static_cast<size_t>(slot);
  // A held key assigned -3 gets 0, and a released key assigned 5 gets 0; the up or down state
  // itself is unchanged.
  if (state_[k] != 0)
    counter_[k] = value > 0 ? value : 0;
  else
    counter_[k] = value < 0 ? value : 0;
}

void InputState::SetPressCount(int slot, int64_t value) {
  if (Valid(slot)) presses_[static_cast<size_t>(slot)] = value;
}

void InputState::ApplyKeyRule(int slot, bool sample_down) {
  const size_t k = static_cast<size_t>(slot);
  // Example: up with counter -2, a down sample sets 1, state 2 and one more press. The next down
  // sample makes 2. An up sample sets -1 and state 0, and the next up sample makes -2.
  if (state_[k] == 0) {
    if (sample_down) {
      counter_[k] = 1;
      state_[k] = 2;
      ++presses_[k];
    } else {
      --counter_[k];
    }
  } else {
    if (sample_down) {
      ++counter_[k];
    } else {
      counter_[k] = -1;
      state_[k] = 0;
    }
  }
}

void InputState::Latch(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  if (e.window == platform::kNoWindow) return;
  int slot = 0;
  // A key-down with a nonzero b is an auto-repeat and is not latched; a mouse press latches the
  // button slot in c.
  if (e.type == T::kKeyDown && e.b == 0) slot = e.a;  // not an auto-repeat
  if (e.type == T::kMouseDown) slot = e.c;  // 1 left, 2 right, 4 middle
  // Slots outside 1..255 are ignored, which keeps the index inside pressed_since_step_.
  if (slot <= 0 || slot > 255) return;
  std::lock_guard lock(latch_lock_);
  pressed_since_step_[static_cast<size_t>(slot)] = kDown;
}

void InputState::Poll() {
  // Held for the whole sample, so Step never copies a half-written latch_.
  std::lock_guard lock(latch_lock_);
  // Requests of the last frame step.
  if (cursor_action_ != CursorAction::kNone) video_.ShowCursor(cursor_action_ == CursorAction::kShow);
  cursor_action_ = CursorAction::kNone;

  Sample& s = latch_;
  s.active = -1;
  for (int i = 0; i < kWindowCount; ++i) {
    WindowRecord* r = windows_.record(i);
    if (!r || !windows_.exists(i)) continue;
    // A window that is minimised is not active.
    if (r->minimised || video_.State(r->handle).minimised) r->active = 0;
    if (r->active && s.active < 0) s.active = i;
  }
  s.main_active = s.active >= 0 && windows_.record(0) && windows_.exists(0) && windows_.record(0)->active != 0;
  if (s.active < 0) {
    // Another application has the keyboard: every key counts as up, so held
    // keys report their release on the next frame.
    s.keys.fill(0);
    // Latched presses and any drag, requested or running, are dropped as well.
    pressed_since_step_.fill(0);
    drag_request_ = drag_window_ = -1;
    return;
  }
  video_.KeyboardState(s.keys.data());
  WindowEvents& ev = windows_.events();
  // The countdown drops by one each Poll while above 0; the Poll where it reaches 0 reports slot 1
  // down.
  if (ev.click_countdown > 0 && ev.click_countdown-- == 1) s.keys[1] |= kDown;
  const platform::Cursor cursor = video_.CursorState();
  UpdateMouse(cursor, s);
  MoveDraggedWindow(cursor);
}

void InputState::UpdateMouse(const platform::Cursor& cursor, Sample& s) {
  // The flag stays set in latch_ until Step takes it, so a move in any Poll of the frame is seen.
  if (cursor.x != last_cursor_.x || cursor.y != last_cursor_.y) s.cursor_moved = true;
  last_cursor_ = cursor;
  s.cursor = cursor;
  const display::DisplayState& ds = windows_.display().state();
  for (int i = 0; i < kWindowCount; ++i) {
    MouseState& m = s.mouse[static_cast<size_t>(i)];
    const WindowRecord* r = windows_.record(i);
    if (!r || !windows_.exists(i)) {
      m = MouseState{};
      continue;
    }
    const platform::Rect client = video_.ClientRect(r->handle);
    windows_.LogicalFromClient(i, cursor.x - client.x, cursor.y - client.y, &m.x, &m.y);
    const int64_t w = r->screen_width, h = r->screen_height;
    // The letterbox around the main window's picture, in picture pixels.
    int64_t margin_x = 0, margin_y = 0;
    if (i == 0) {
      // The letterbox origin is scaled from output pixels to picture pixels: origin_x 100, output
      // width 1280 and screen_width 640 give a margin of 50.
      if (ds.output.w > 0) margin_x = int64_t{ds.origin_x} * w / ds.output.w;
      if (ds.output.h > 0) margin_y = int64_t{ds.origin_y} * h / ds.output.h;
    }
    m.outside_screen = m.x < 0 || m.x >= w || m.y < 0 || m.y >= h;
    m.outside_margin = m.x < -margin_x || m.x >= w + margin_x || m.y < -margin_y || m.y >= h + margin_y;
  }
}

void InputState::MoveDraggedWindow(const platform::Cursor& cursor) {
  if (drag_request_ >= 0) {
    const WindowRecord* r = windows_.record(drag_request_);
    // The drag starts where the cursor was when it was asked for.
    if (r && windows_.exists(drag_request_) && (cursor.buttons & platform::kMouseLeft)) {
      drag_window_ = drag_request_;
      drag_window_from_ = video_.ClientRect(r->handle);
    }
    drag_request_ = -1;
  }
  if (drag_window_ < 0) return;
  const WindowRecord* r = windows_.record(drag_window_);
  if (!r || !windows_.exists(drag_window_) || !(cursor.buttons & platform::kMouseLeft)) {
    drag_window_ = -1;
    return;
  }
  const platform::Rect now = video_.ClientRect(r->handle);
  // The window follows the cursor's move since the request: from x 200, a cursor going from 50 to
  // 80 gives 230. MoveWindow is called only when the position differs.
  const int x = drag_window_from_.x + cursor.x - drag_from_.x;
  const int y = drag_window_from_.y + cursor.y - drag_from_.y;
  if (now.x != x || now.y != y) video_.MoveWindow(r->handle, x, y);
}

void InputState::Step(uint32_t now) {
  {
    std::lock_guard lock(latch_lock_);
    // Cleared so the next frame reports only new moves.
    sample_ = latch_;
    latch_.cursor_moved = false;
    // Presses that were over before the sample was taken.
    if (sample_.active >= 0)
      for (size_t k = 0; k < pressed_since_step_.size(); ++k) sample_.keys[k] |= pressed_since_step_[k];
    pressed_since_step_.fill(0);
  }
  active_ = sample_.active;
  main_active_ = sample_.main_active;
  for (int i = 0; i < kWindowCount; ++i) {
    if (WindowRecord* r = windows_.record(i)) {
      const MouseState& m = sample_.mouse[static_cast<size_t>(i)];
      r->mouse_x = m.x;
      r->mouse_y = m.y;
      r->outside_screen = m.outside_screen;
      r->outside_margin = m.outside_margin;
    }
  }
  std::array<uint8_t, kKeySlots>& keys = sample_.keys;
  WindowEvents& ev = windows_.events();
  // 1. Mouse buttons and the wheel. A press that starts outside the window
  // (and its letterbox) does not count; a press held while the mouse
  // leaves keeps counting.
  if (options_.mouse_buttons && active_ >= 0) {
    // Outside the window and its letterbox, buttons not already held (counter <= 0) are forced up,
    // so only a press begun inside keeps counting.
    if (sample_.mouse[static_cast<size_t>(active_)].outside_margin) {
      for (int k = 1; k <= 6; ++k)
        if (counter_[static_cast<size_t>(k)] <= 0) keys[static_cast<size_t>(k)] = 0;
    } else {
      // A wheel turn gives one frame of slot 4 (up) or 5 (down); slot 6 follows the touch flag.
      if (ev.wheel_reported) keys[ev.wheel_delta > 0 ? 4 : 5] = kDown;
      keys[6] = ev.slot6 ? kDown : 0;
    }
    for (int k = 1; k <= 7; ++k) ApplyKeyRule(k, (keys[static_cast<size_t>(k)] & kDown) != 0);
  }
  // 2. The wheel and the touch are consumed.
  ev.wheel_delta = 0;
  ev.wheel_reported = false;
  ev.slot6 = false;
  // 3. The keyboard, and slot 0 for any of it.
  if (options_.keyboard_scan) {
    bool any = false;
    for (uint8_t k : kScannedKeys) {
      const bool d = (keys[k] & kDown) != 0;
      any = any || d;
      ApplyKeyRule(k, d);
    }
    // Slot 0 is down while any scanned key is down.
    ApplyKeyRule(0, any);
  }
  // 4. Joysticks: no dead zone, exactly 0x7FFF is the centre.
  if (options_.joystick) {
    for (int j = 0; j < joystick_count_; ++j) {
      platform::JoystickState js;
      // A joystick that cannot be read skips ApplyKeyRule, so its counters neither advance nor
      // release that frame.
      if (!video_.ReadJoystick(j, &js)) continue;  // absent for this frame
      const int base = kJoystickFirstSlot + kJoystickSlotCount * j;
      uint8_t* s = &keys[static_cast<size_t>(base)];
      // Any value but exactly the centre counts as a direction, so y 0x7FFE is up.
      s[0] = js.y < kJoystickCentre ? kDown : 0;
      s[1] = js.y > kJoystickCentre ? kDown : 0;
      s[2] = js.x < kJoystickCentre ? kDown : 0;
      s[3] = js.x > kJoystickCentre ? kDown : 0;
      // Each button bit is one slot from base + 4, 32 in all; joystick 1 starts at 420.
      for (int b = 0; b < 32; ++b) s[4 + b] = (js.buttons >> b) & 1 ? kDown : 0;
      for (int k = 0; k < kJoystickSlotCount; ++k) ApplyKeyRule(base + k, (s[k] & kDown) != 0);
    }
  }
  // 5. Cursor auto-hide.
  CursorAutoHide(now);
  ev.mouse_moved = false;
  // 6. Minimised windows lost their active flag in Poll; 7. the inactive
  // pause reads main_window_active().
  // 8. A window drag asked for by a click on the drag layer or a command
  // starts at the next Poll.
  if (ev.drag_window > 0) {
    std::lock_guard lock(latch_lock_);
    // drag_window holds window + 1, so 0 means no request; this sample's cursor is where the drag
    // starts.
    drag_request_ = ev.drag_window - 1;
    drag_from_ = sample_.cursor;
    ev.drag_window = 0;
  }
}

void InputState::SetCursorAutoHide(bool enabled, uint32_t delay_ms) {
  auto_hide_ = enabled;
  hide_delay_ = delay_ms;
  // The next CursorAutoHide takes its time as the last activity, so the delay counts from then.
  auto_hide_started_ = false;
}

void InputState::RequestCursor(bool shown) {
  {
    std::lock_guard lock(latch_lock_);
    cursor_action_ = shown ? CursorAction::kShow : CursorAction::kHide;
  }
  // The record's flag changes at once; the cursor itself changes at the next Poll.
  if (WindowRecord* r = windows_.record(0)) r->cursor_hidden = shown ? 0 : 1;
}

void InputState::CursorAutoHide(uint32_t now) {
  WindowRecord* r = windows_.record(0);
  if (!auto_hide_ || !r || !windows_.exists(0)) return;
  if (!auto_hide_started_) {
    auto_hide_started_ = true;
    r->last_activity = now;
  }
  // Each reveal switch enables one kind of activity: [0] cursor movement, [1] a mouse slot pressed
  // this frame, [2] a scanned key pressed this frame.
  bool activity = r->reveal_switches[0] && (sample_.cursor_moved || windows_.events().mouse_moved);
  if (r->reveal_switches[1])
    for (int k = 1; k <= 7 && !activity; ++k) activity = counter_[static_cast<size_t>(k)] == 1;
  if (r->reveal_switches[2])
    for (uint8_t k : kScannedKeys)
      if (counter_[k] == 1) activity = true;
  if (activity) {
    r->last_activity = now;
    if (r->cursor_hidden) RequestCursor(true);
  } else if (!r->cursor_hidden && now - r->last_activity >= hide_delay_) {
    RequestCursor(false);
  }
}

void InputState::RequestWindowDrag(int window, int x, int y) {
  WindowEvents& ev = windows_.events();
  ev.drag_window = window + 1;
  ev.drag_x = x;
  ev.drag_y = y;
}

bool InputState::dragging() const {
  std::lock_guard lock(latch_lock_);
  // True from the Step that takes a request until the left button is released or the window goes
  // away.
  return drag_window_ >= 0 || drag_request_ >= 0;
}

}  // namespace kr::windows
