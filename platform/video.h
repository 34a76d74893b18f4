// Windows and window events. The engine never sees an SDL type: windows are
// small integer handles and events are plain records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::platform {

using WindowHandle = int32_t;  // 0 = no window
constexpr WindowHandle kNoWindow = 0;

struct WindowDesc {
  std::string title;  // Shift-JIS
  int client_width = 0;
  int client_height = 0;
  bool framed = true;      // caption and border; false = borderless popup
  bool resizable = false;  // thick frame
  bool visible = false;
  bool topmost = false;
  bool centre = true;  // centre in the work area
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct WindowEvent {
  enum class Type {
    kCloseRequested,   // the close box or the window manager asked to close
    kQuitRequested,    // the session asked the whole program to quit
    kActivated,
    kDeactivated,
    kExposed,
    kMoved,
    kResized,
    kMinimised,
    kMaximised,
    kRestored,
  };
  Type type;
  WindowHandle window = kNoWindow;
  int32_t a = 0, b = 0;
};

class Video {
 public:
  virtual ~Video() = default;
  virtual WindowHandle CreateWindow(const WindowDesc& desc) = 0;  // kNoWindow on failure
  virtual void DestroyWindow(WindowHandle window) = 0;
  virtual void SetTitle(WindowHandle window, const std::string& title) = 0;
  virtual void Show(WindowHandle window, bool shown) = 0;
  virtual void Raise(WindowHandle window) = 0;
  virtual Rect WorkArea() = 0;  // usable desktop of the primary display
  // Puts a 32-bit B, G, R, A picture into the window at 1:1.
  virtual void Present(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) = 0;
  // Collects waiting window events; returns the number appended.
  virtual int PollEvents(std::vector<WindowEvent>* out) = 0;
};

}  // namespace kr::platform
