// The four window slots and their records, window creation and the window
// procedure that turns window messages into engine state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/video.h"
#include "windows/message_queue.h"

namespace kr::windows {

inline constexpr int kWindowCount = 4;

struct WindowRecord {
  int32_t number = 0;
  int32_t x = 0, y = 0;
  int32_t screen_width = 0, screen_height = 0;  // logical size of the picture
  int32_t opacity = 256;
  uint8_t visible = 1;  // window 0: the start mode of the engine configuration
  uint8_t class_registered = 0;
  uint8_t close_mode = 1;  // 0 report to script, 1 ask then end, 2 end, 3 close this window only
  uint8_t maximise_allowed = 1;
  uint8_t minimise_allowed = 1;
  std::string title;  // Shift-JIS; a blank when set empty
  std::string menu;
  int32_t saved_width = 0, saved_height = 0;
  platform::WindowHandle handle = platform::kNoWindow;
  uint8_t active = 0;
  int32_t mouse_x = 0, mouse_y = 0;
  std::array<uint8_t, 3> reveal_switches{1, 1, 1};
  uint8_t cursor_hidden = 0;
  uint32_t last_activity = 0;
  // Settings of the window procedure.
  bool resizable = false;  // thick frame
  bool framed = true;      // false: borderless popup
  bool close_on_second_start = false;
};

struct WindowEvents {
  bool close_requested = false;
  int32_t size_request_window = 0;  // window number + 1 of a minimise/maximise request
};

class WindowSystem {
 public:
  WindowSystem(platform::Video& video, MessageQueue& queue) : video_(video), queue_(queue) {}

  // Creates window `number` from its record with the given client size (the
  // screen size when 0); false on failure.
  bool Create(int number, std::unique_ptr<WindowRecord> record, int client_width = 0, int client_height = 0);
  void Destroy(int number);
  WindowRecord* record(int number) { return number >= 0 && number < kWindowCount ? records_[number].get() : nullptr; }
  bool exists(int number) const { return number >= 0 && number < kWindowCount && state_[number] == 1; }

  // The window procedure: handles one message (not the quit message).
  void Handle(const Message& m);
  // Turns a platform event into a message on the queue.
  void Translate(const platform::WindowEvent& e);
  void Show(int number, bool shown);
  void Raise(int number);

  WindowEvents& events() { return events_; }

 private:
  int NumberOf(platform::WindowHandle h) const;

  platform::Video& video_;
  MessageQueue& queue_;
  std::array<int32_t, kWindowCount> state_{-1, -1, -1, -1};
  std::array<std::unique_ptr<WindowRecord>, kWindowCount> records_;
  WindowEvents events_;
};

}  // namespace kr::windows
