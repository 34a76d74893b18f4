// The four window slots and their records, window creation and the window
// procedure that turns window messages into engine state: activity, sizes
// (the main window keeps the picture's aspect ratio), close requests by
// close mode, mouse and key events for the input code, dropped files, and a
// second instance starting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/display.h"
#include "platform/dialogs.h"
#include "platform/video.h"
#include "windows/message_queue.h"

namespace kr::windows {

inline constexpr int kWindowCount = 4;
// The dropped-file list: at most this many names, each shorter than 521 bytes.
inline constexpr size_t kMaxDroppedFiles = 65536;
inline constexpr size_t kDroppedNameBuffer = 521;

struct WindowRecord {
  int32_t number = 0;
  int32_t x = 0, y = 0;  // position requested by the window command
  int32_t screen_width = 0, screen_height = 0;  // logical size of the picture
  int32_t opacity = 256;
  uint8_t visible = 1;  // window 0: the start mode of the engine configuration
  uint8_t class_registered = 0;
  uint8_t close_mode = 1;  // 0 report to script, 1 ask then end, 2 end, 3 close this window only
  uint8_t maximise_allowed = 1;
  uint8_t minimise_allowed = 1;
  std::string title;  // Shift-JIS; a blank when set empty
  std::string menu;   // name path of the menu bar; empty = none
  int32_t saved_width = 0, saved_height = 0;
  platform::WindowHandle handle = platform::kNoWindow;
  uint8_t active = 0;
  uint8_t minimised = 0;
  // Mouse position in logical screen coordinates (kept by the input code).
  int32_t mouse_x = 0, mouse_y = 0;
  uint8_t outside_screen = 1;
  uint8_t outside_margin = 1;
  // Which input makes an auto-hidden cursor reappear: mouse movement, mouse
  // buttons (and the wheel), keys.
  std::array<uint8_t, 3> reveal_switches{1, 1, 1};
  uint8_t cursor_hidden = 0;
  uint32_t last_activity = 0;
  // Window 0's frame: the thick (resizable) frame, and caption and border at all.
  bool resizable = false;
  bool framed = true;
  bool close_on_second_start = false;
  bool maximise_box = true;
};

// What the procedure records for the input code and the event queries.
struct WindowEvents {
  int64_t menu_command = 0;
  bool menu_consumed = false;
  int32_t last_key = 0;
  bool mouse_moved = false;
  int32_t last_button = 0;    // 1 left, 2 right, 4 middle
  int32_t wheel_delta = 0;    // of this frame
  bool wheel_reported = false;
  bool slot6 = false;         // a touch this frame (key slot 6)
  bool touch = false;
  int32_t click_countdown = 0;  // at 1 the next sample presses slot 1 (an emulated click)
  int32_t maximise_request = 0;  // window number + 1
  int32_t minimise_request = 0;
  int32_t caption_request = 0;
  bool close_requested = false;
  // A click on the drag layer: window number + 1 and the click in client
  // coordinates; the input code moves the window while the button is held.
  int32_t drag_window = 0;
  int32_t drag_x = 0, drag_y = 0;
};

// Engine-wide settings of the window procedure.
struct WindowSettings {
  bool translucent = false;        // windows are made translucent (alpha 160)
  bool screen_saver_mode = false;  // the engine runs as a screen saver: framed windows stay on top
  int caption_double_click = 0;    // 1: a double click on the caption is reported instead of maximising
  bool suspend_while_moving = false;
  bool screen_saver_block = true;
  // The player chose full screen or a window for this run (--fullscreen,
  // --window): the window command's full-screen requests are not carried out.
  bool full_screen_fixed = false;
  // Alt+Enter switches the main window between window and full screen until
  // the script claims the key by reading the Alt key.
  bool alt_enter_full_screen = true;
};

class WindowSystem {
 public:
  WindowSystem(platform::Video& video, platform::Dialogs& dialogs, MessageQueue& queue, display::Display& display);

  // Creates window `number` from its record with the given client size (the
  // screen size when 0); false on failure. Window 0, and every window
  // without a frame, is kept inside the work area and centred in it.
  bool Create(int number, std::unique_ptr<WindowRecord> record, int client_width = 0, int client_height = 0);
  // Destroys the window without any of the close handling (shutdown).
  void Destroy(int number);
  WindowRecord* record(int number) { return number >= 0 && number < kWindowCount ? records_[number].get() : nullptr; }
  bool exists(int number) const { return number >= 0 && number < kWindowCount && state_[number] == 1; }
  int32_t slot_state(int number) const { return number >= 0 && number < kWindowCount ? state_[number] : -1; }

  // The window procedure: handles one message (not the quit message).
  void Handle(const Message& m);
  // Turns a platform event into a message on the queue.
  void Translate(const platform::WindowEvent& e);
  void Show(int number, bool shown);
  void Raise(int number);

  WindowEvents& events() { return events_; }
  WindowSettings& settings() { return settings_; }
  display::Display& display() { return display_; }
  platform::Video& video() { return video_; }
  MessageQueue& queue() { return queue_; }
  // Set once a close mode ended the engine: nothing is presented any more.
  bool quitting() const { return quitting_; }
  // Set while the close confirmation or another modal dialog is open.
  bool modal_pause() const { return modal_pause_; }
  void SetModalPause(bool on) { modal_pause_ = on; }

  // The dropped-file list (Shift-JIS names, folders ending in "\"), also
  // the list the file-listing functions replace.
  std::vector<std::string> DroppedFiles() const;
  void ReplaceFileList(std::vector<std::string> names);
  // One name of the list (false beyond its end), its length, and cutting it
  // to its first `count` names (a larger count leaves it as it is).
  bool DroppedFile(size_t index, std::string* name) const;
  size_t DroppedCount() const;
  void KeepDroppedFiles(size_t count);

  // The drag-layer test: given a window and a click in logical screen
  // coordinates, true when the click is on an opaque pixel of the drag layer.
  void SetDragTest(std::function<bool(int window, int x, int y)> test) { drag_test_ = std::move(test); }

  // Client coordinates of window `number` to logical screen coordinates:
  // window 0 without the letterbox and scaled from the output size.
  void LogicalFromClient(int number, int cx, int cy, int* lx, int* ly) const;

  // Whether the next presentation must draw the whole picture of the window
  // (uncovered, activated, resized); the request is taken.
  bool TakeRedraw(int number);
  void RequestRedraw(int number);

  // Applies a pending display reset of the main window: the output size is
  // worked out again from the current state (and after the size-reset
  // command the window goes back to the game's size).
  void ApplyDisplayReset();

  // Window 0's resizable frame (the window command, id 25).
  void SetResizable(bool resizable);
  // The user's size limits for window 0 from its picture's aspect ratio and
  // its monitor.
  void UpdateSizeLimits();
  // Puts the main window into full screen or back into its window, with the
  // redraw and size limits that follow.
  void SetFullScreen(bool on);

 private:
  int NumberOf(platform::WindowHandle h) const;
  void CloseWindow(int number);
  void SystemClose(int number);
  void OnMaximise(int number, bool already_done);
  void OnRestore(int number);
  void OnSize(int number, int width, int height);
  void TrackMonitor();
  void ReplaceDropped(const std::vector<std::string>& paths);
  display::Size ScreenSize() const;

  platform::Video& video_;
  platform::Dialogs& dialogs_;
  MessageQueue& queue_;
  display::Display& display_;
  std::array<int32_t, kWindowCount> state_{-1, -1, -1, -1};
  std::array<std::unique_ptr<WindowRecord>, kWindowCount> records_;
  std::array<bool, kWindowCount> redraw_{};
  WindowEvents events_;
  WindowSettings settings_;
  std::function<bool(int, int, int)> drag_test_;
  bool quitting_ = false;
  bool modal_pause_ = false;

  mutable std::mutex dropped_lock_;
  std::vector<std::string> dropped_;
};

}  // namespace kr::windows
