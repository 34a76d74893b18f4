// Input as scripts see it: scripts never receive events, they poll. Once per
// main-loop turn the keyboard and the mouse are sampled (Poll); once per
// frame the samples become per-slot counters (Step): n > 0 held for n
// frames (1 = pressed this frame), n < 0 released for -n frames, plus a
// press count. Mouse buttons, the wheel and up to 16 joysticks share the
// 1024-slot key table with the keyboard:
//
//   0            any of the scanned keyboard keys
//   1..7         mouse buttons (1 left, 2 right, 4 middle), wheel up 4 and
//                down 5, a touch 6
//   8..255       keyboard, Windows virtual-key numbering
//   384 + 36j    joystick j: +0 up, +1 down, +2 left, +3 right, +4.. buttons
//
// The mouse position is kept per window in logical screen coordinates (the
// main window's letterbox removed and its scaling undone).
//
// Poll runs on the main thread; Step may run on the frame thread. Poll
// leaves its sample in a latch that Step takes, and everything that talks
// to the window system (cursor visibility, moving a dragged window) waits in
// a request that the next Poll carries out.
//
// Reading it from the script side:
//   input.counter(slot), input.press_count(slot), input.mouse(window)
//   input.SetCounter / SetPressCount   (assignments through system variables)
//   input.main_window_active()         (the inactive pause)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/video.h"
#include "windows/window_system.h"

namespace kr::windows {

inline constexpr int kKeySlots = 1024;
inline constexpr int kJoystickFirstSlot = 384;
inline constexpr int kJoystickSlotCount = 36;
inline constexpr int kMaxJoysticks = 16;
inline constexpr uint32_t kJoystickCentre = 0x7FFF;
inline constexpr uint32_t kDefaultCursorHideDelay = 2500;

// The keyboard keys the input step scans, in the order it scans them.
const std::array<uint8_t, 117>& ScannedKeys();

struct MouseState {
  int32_t x = 0, y = 0;        // logical screen coordinates
  bool outside_screen = true;  // outside the picture
  bool outside_margin = true;  // outside the picture and its letterbox
};

// The options of the input-options command.
struct InputOptions {
  bool keyboard_scan = true;
  bool joystick = false;
  bool mouse_buttons = true;
};

class InputState {
 public:
  InputState(platform::Video& video, WindowSystem& windows);
  InputState(const InputState&) = delete;
  InputState& operator=(const InputState&) = delete;

  // Start-up: opens the joysticks present (at most 16); returns their count.
  int OpenJoysticks();
  int joystick_count() const { return joystick_count_; }

  // Once per main-loop turn, before the frame step.
  void Poll();
  // Every window event, as it arrives (before Poll): a key or mouse button
  // that went down since the last frame step counts as down in the samples
  // up to that step, even when it is up again by the time they are taken, so
  // a tap or an instant key press between two samples counts as one press.
  // Held keys report as before. Auto-repeats are not presses.
  void Latch(const platform::WindowEvent& e);
  // Once per frame, inside the frame step; `now` is the engine clock in ms.
  void Step(uint32_t now);

  int64_t counter(int slot) const { return Valid(slot) ? counter_[static_cast<size_t>(slot)] : 0; }
  int64_t press_count(int slot) const { return Valid(slot) ? presses_[static_cast<size_t>(slot)] : 0; }
  bool down(int slot) const { return Valid(slot) && state_[static_cast<size_t>(slot)] != 0; }
  // Assignments from scripts: a held key takes a positive counter (any other
  // value makes it 0), a released key a negative one; a press count takes
  // the value as given.
  void SetCounter(int slot, int64_t value);
  void SetPressCount(int slot, int64_t value);

  // The active engine window (0..3), or -1 when none is active.
  int active_window() const { return active_; }
  bool main_window_active() const { return main_active_; }
  const MouseState& mouse(int window) const { return sample_.mouse[static_cast<size_t>(window & 3)]; }

  void SetOptions(const InputOptions& options) { options_ = options; }
  const InputOptions& options() const { return options_; }

  // Cursor auto-hide for the main window: after `delay_ms` without activity
  // the cursor is hidden; activity of a kind the window's reveal switches
  // allow shows it again.
  void SetCursorAutoHide(bool enabled, uint32_t delay_ms);
  // Shows or hides the cursor at the next Poll (and marks the main window's
  // cursor as hidden by the engine, so that activity brings it back).
  void RequestCursor(bool shown);

  // Moves `window` with the mouse while the left button stays down, as if
  // dragged by its caption from the client point (x, y).
  void RequestWindowDrag(int window, int x, int y);
  bool dragging() const;

 private:
  // What one Poll saw.
  struct Sample {
    std::array<uint8_t, kKeySlots> keys{};  // bit 7 = down
    std::array<MouseState, 4> mouse{};
    int active = -1;
    bool main_active = false;
    bool cursor_moved = false;
    platform::Cursor cursor;  // desktop position
  };
  enum class CursorAction { kNone, kShow, kHide };

  static bool Valid(int slot) { return slot >= 0 && slot < kKeySlots; }
  void ApplyKeyRule(int slot, bool sample_down);
  void UpdateMouse(const platform::Cursor& cursor, Sample& s);
  void CursorAutoHide(uint32_t now);
  void MoveDraggedWindow(const platform::Cursor& cursor);

  platform::Video& video_;
  WindowSystem& windows_;

  // Between Poll and Step.
  mutable std::mutex latch_lock_;
  Sample latch_;
  std::array<uint8_t, 256> pressed_since_step_{};  // keys and buttons that went down since the last Step
  platform::Cursor last_cursor_;
  CursorAction cursor_action_ = CursorAction::kNone;
  int drag_request_ = -1;  // window to start dragging at the next Poll
  int drag_window_ = -1;
  platform::Cursor drag_from_;
  platform::Rect drag_window_from_;

  // Step's own state.
  Sample sample_;
  std::array<uint8_t, kKeySlots> state_{};  // 0 up, 2 down
  std::array<int64_t, kKeySlots> counter_{};
  std::array<int64_t, kKeySlots> presses_{};
  int active_ = -1;
  bool main_active_ = false;
  int joystick_count_ = 0;
  InputOptions options_;
  bool auto_hide_ = false;
  bool auto_hide_started_ = false;
  uint32_t hide_delay_ = kDefaultCursorHideDelay;
};

}  // namespace kr::windows
