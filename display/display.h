// Display modes and full screen, and the display state the main window's
// procedure and the presentation share: which monitor the main window is
// on, whether it is full screen or maximised, the size the picture is shown
// at (the output size) with its origin in the client area, and the display
// buffer the scalers write into.
//
// Full screen is a borderless window covering the main window's monitor,
// optionally with the monitor switched to a display mode of the desktop's
// aspect ratio that holds the game's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "platform/video.h"

namespace kr::core {
class ErrorReporter;
}

namespace kr::display {

inline constexpr int32_t kErrorDisplayChangeRefused = 105210;

struct Size {
  int w = 0, h = 0;
  bool operator==(const Size&) const = default;
};

// The four-way display option: 0 keep 1:1, 1 fit inside keeping the aspect
// ratio, 2 fill keeping the aspect ratio (the other axis overflows),
// 3 stretch.
enum ScaleMode : int { kScaleKeep = 0, kScaleFit = 1, kScaleFill = 2, kScaleStretch = 3 };

// The output size for a game picture of size `game` shown on `target`.
// Except when filling, an output wider or taller than the desktop becomes
// the desktop size.
Size ComputeOutputSize(int scale_mode, Size game, Size target, Size desktop);

// The display size for full screen: with mode changes allowed, the smallest
// mode (smaller in both directions than the best so far) with the desktop's
// aspect ratio (width * 1000 / height as integers) and colour depth that
// holds the game picture; otherwise, or without such a mode, the desktop.
Size ChooseDisplaySize(const std::vector<platform::DisplayMode>& modes, const platform::DisplayMode& desktop,
                       Size game, bool change_display_mode);

struct DisplaySettings {
  bool cpu_bilinear = true;        // scaling uses the bilinear scaler, else nearest neighbour
  bool sharp_scaling = true;       // the bilinear scaler sharpens its fraction
  int scale_mode = kScaleFit;
  bool change_display_mode = true;  // full screen may switch the monitor's mode
  bool frame_thread = false;        // the bilinear scaler runs on the presenting thread alone
};

struct DisplayState {
  bool full_screen = false;
  bool maximised = false;
  bool restoring = false;     // a restore from maximised is under way
  bool reset_needed = false;  // the output size must be worked out again
  bool size_reset = false;    // ... and the window goes back to the game's own size
  bool shutting_down = false;
  Size client;                // window 0's client size
  platform::Rect monitor;     // origin and size of window 0's monitor
  int device_index = 0;
  std::string device_name;
  Size desktop;               // the monitor's size
  int desktop_bits = 32;      // colour depth of the desktop, read at start
  Size display;               // the display size chosen for full screen
  Size output;                // the size the picture is shown at; the display buffer's size
  int origin_x = 0, origin_y = 0;  // where the output's top-left lies in the client area
  // Kept for leaving full screen and for restoring from maximised.
  Size saved_display, saved_output;
  Size restore_client, restore_output;
};

class Display {
 public:
  Display(platform::Video& video, core::ErrorReporter& errors);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  DisplayState& state() { return state_; }
  const DisplayState& state() const { return state_; }
  DisplaySettings& settings() { return settings_; }
  const DisplaySettings& settings() const { return settings_; }
  platform::Video& video() { return video_; }
  // The display buffer: output width x height pixels (stride width * 4);
  // empty after a failed allocation.
  uint8_t* buffer() { return buffer_.data(); }

  // The monitor that holds the centre of the window (the primary one when
  // none does): stores its origin, size, name and index, which it returns.
  int FindWindowMonitor(platform::WindowHandle window);

  // The output size for the game picture on `target` (scale_mode, or
  // "fit" in a maximised window), the display buffer resized to it and the
  // origin centred in full screen and in a maximised window. False when the
  // buffer could not be made (reported).
  bool SetOutputFor(Size game, Size target);
  // A plain output size (the windowed case: the client size).
  bool SetOutput(Size output);
  // Re-centres the output in the client area (full screen or maximised),
  // else puts it at (0, 0).
  void UpdateOrigin();

  // Full screen on the window's monitor; false (with the window left as it
  // was and the user told) when the display cannot show it.
  bool EnterFullScreen(platform::WindowHandle window, Size game);
  // Back to the window. With skip_restore neither the desktop mode nor the
  // window frame is restored.
  void LeaveFullScreen(platform::WindowHandle window, bool skip_restore);

 private:
  bool ResizeBuffer(Size size);
  void CentreCursor();

  platform::Video& video_;
  core::ErrorReporter& errors_;
  DisplayState state_;
  DisplaySettings settings_;
  core::PixelBuffer buffer_;
  Size buffer_size_;
};

}  // namespace kr::display
