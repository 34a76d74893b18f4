// Windows, window events, input devices and displays. The engine never sees
// an SDL type: windows are small integer handles, events are plain records,
// the keyboard arrives in Windows virtual-key numbering and joystick axes in
// 0..0xFFFF with the centre at 0x7FFF.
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
  bool skip_taskbar = false;  // a tool window: no taskbar button
  int opacity = 256;          // 0..255 translucent, 256 opaque
  bool centre = true;         // centre in the work area; else at (x, y)
  int x = 0, y = 0;           // desktop position of the client area when not centred
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

struct WindowEvent {
  enum class Type {
    kCloseRequested,  // the close box or the window manager asked to close
    kQuitRequested,   // the session (or a signal) asked the whole program to quit
    kActivated,
    kDeactivated,
    kExposed,
    kMoved,    // a, b: new desktop position
    kResized,  // a, b: new client size
    kMinimised,
    kMaximised,
    kRestored,
    kKeyDown,    // a: virtual-key code (auto-repeat included); b: 1 for an auto-repeat; c: KeyModifier bits
    kMouseMove,  // a, b: client position
    kMouseDown,  // a, b: client position; c: button 1 left, 2 right, 4 middle
    kMouseUp,    // as kMouseDown
    kWheel,      // a: delta, 120 per notch, positive away from the user
    kTouch,      // a, b: client position
    kDropFiles,  // paths: UTF-8 host paths of one drop
    kCaptionDoubleClick,
    kTextInput,    // text: UTF-8 typed or committed by an input method (while text input is on)
    kTextEditing,  // text: UTF-8 the input method is composing (empty: none); a: caret in characters
    kMenuCommand,  // a: the command chosen from a menu the engine draws (windows/window_chrome.h)
  };
  Type type;
  WindowHandle window = kNoWindow;
  int32_t a = 0, b = 0, c = 0;
  std::vector<std::string> paths;
  std::string text;
};

// Modifier keys held with a key (WindowEvent::c of kKeyDown).
enum KeyModifier : int32_t {
  kModShift = 1,
  kModControl = 2,
  kModAlt = 4,
};

// The system's cursor shapes.
enum class SystemCursor {
  kArrow, kIBeam, kWait, kCross, kUpArrow, kSizeNWSE, kSizeNESW, kSizeWE, kSizeNS, kSizeAll, kNo, kHand,
  kAppStarting, kHelp,
};

// Mouse buttons in Windows numbering, as bits of Cursor::buttons.
enum MouseButton : uint32_t {
  kMouseLeft = 1u << 0,
  kMouseRight = 1u << 1,
  kMouseMiddle = 1u << 2,
  kMouseX1 = 1u << 3,
  kMouseX2 = 1u << 4,
};

struct Cursor {
  int x = 0, y = 0;      // desktop coordinates
  uint32_t buttons = 0;  // MouseButton bits
};

// One joystick sample: axes 0..0xFFFF, 0x7FFF at rest; bit b = button b + 1.
struct JoystickState {
  uint32_t x = 0x7FFF;
  uint32_t y = 0x7FFF;
  uint32_t buttons = 0;
};

struct DisplayMode {
  int width = 0, height = 0;
  int bits_per_pixel = 0;
  int refresh_rate = 0;  // Hz, 0 when unknown
  bool operator==(const DisplayMode&) const = default;
};

struct WindowState {
  bool shown = false;
  bool minimised = false;
  bool maximised = false;
  bool full_screen = false;
};

enum class FullScreenResult { kDone, kNoSuchMode, kRefused };

// Sizes of the window frame around the client area.
struct FrameSizes {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// What one presentation puts into a window: the part `source` of a 32-bit
// B, G, R, A picture, drawn 1:1 with its top-left at (dst_x, dst_y) of the
// client area (parts outside the client area are cut off). With
// clear_outside the rest of the client area turns black. A frame without
// pixels just paints the client area black.
struct Frame {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
  Rect source;
  int dst_x = 0, dst_y = 0;
  bool clear_outside = false;
};

class Video {
 public:
  virtual ~Video() = default;

  // --- Windows ---------------------------------------------------------------
  virtual WindowHandle CreateWindow(const WindowDesc& desc) = 0;  // kNoWindow on failure
  virtual void DestroyWindow(WindowHandle window) = 0;
  virtual void SetTitle(WindowHandle window, const std::string& title) = 0;
  virtual void Show(WindowHandle window, bool shown) = 0;
  virtual void Raise(WindowHandle window) = 0;  // to the foreground with the input focus
  virtual Rect WorkArea() = 0;                  // usable desktop of the primary display
  // The client area in desktop coordinates; zero size for an unknown window.
  virtual Rect ClientRect(WindowHandle window) = 0;
  virtual FrameSizes Borders(WindowHandle window) = 0;
  virtual void MoveWindow(WindowHandle window, int x, int y) = 0;  // client area's top-left
  virtual void SetClientSize(WindowHandle window, int width, int height) = 0;
  // Client size limits while the user drags the frame; 0 = no limit.
  virtual void SetSizeLimits(WindowHandle window, int min_w, int min_h, int max_w, int max_h) = 0;
  virtual void SetBordered(WindowHandle window, bool framed) = 0;
  virtual void SetResizable(WindowHandle window, bool resizable) = 0;
  virtual void SetTopmost(WindowHandle window, bool topmost) = 0;
  // 0..255; false when the system cannot make windows translucent.
  virtual bool SetOpacity(WindowHandle window, int alpha) = 0;
  virtual void Minimise(WindowHandle window) = 0;
  virtual void Maximise(WindowHandle window) = 0;
  virtual void Restore(WindowHandle window) = 0;
  virtual WindowState State(WindowHandle window) = 0;
  virtual void Flash(WindowHandle window, int count) = 0;  // the taskbar button asks for attention
  // Cuts the window to the union of `rects` (client coordinates); an empty
  // list gives the window its whole rectangle back. False when the system
  // cannot shape this window.
  virtual bool SetShape(WindowHandle window, int width, int height, const std::vector<Rect>& rects) = 0;

  // Puts a picture into the window (see Frame).
  virtual void PresentFrame(WindowHandle window, const Frame& frame) = 0;
  // The whole picture at the top-left corner, the rest black.
  void Present(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) {
    Frame f;
    f.pixels = pixels;
    f.width = width;
    f.height = height;
    f.stride = stride;
    f.source = {0, 0, width, height};
    f.clear_outside = true;
    PresentFrame(window, f);
  }

  // Collects waiting window events; returns the number appended.
  virtual int PollEvents(std::vector<WindowEvent>* out) = 0;

  // --- Input -----------------------------------------------------------------
  // The keyboard as 256 bytes in Windows virtual-key numbering, bit 7 set =
  // down; the mouse buttons are keys 1 (left), 2 (right), 4 (middle), 5 and 6
  // (the side buttons), as the Windows keyboard state has them.
  virtual void KeyboardState(uint8_t state[256]) = 0;
  virtual Cursor CursorState() = 0;
  virtual void ShowCursor(bool shown) = 0;
  virtual void WarpCursor(int x, int y) = 0;  // desktop coordinates
  // The cursor of every engine window: a system shape, or a picture (B, G,
  // R, A rows `stride` bytes apart; alpha gives the transparency) with its
  // hot spot. False when the system refused the picture.
  virtual void SetSystemCursor(SystemCursor shape) = 0;
  virtual bool SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) = 0;
  // The window's icon, from a picture as above. False when refused.
  virtual bool SetWindowIcon(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) = 0;
  // Typed text arrives as kTextInput (and kTextEditing while an input
  // method composes) between these calls; `caret` (client coordinates) is
  // where the input method places its candidate window.
  virtual void StartTextInput(WindowHandle window, const Rect& caret) = 0;
  virtual void StopTextInput() = 0;
  // Whether someone can answer what the engine shows (false without a
  // screen: dialogs and menus then take their default answer at once).
  virtual bool Interactive() = 0;
  // Opens the joysticks present now (at most 16); returns their number.
  virtual int OpenJoysticks() = 0;
  // False when joystick `index` cannot be read (unplugged, never opened).
  virtual bool ReadJoystick(int index, JoystickState* out) = 0;

  // --- Displays ----------------------------------------------------------------
  virtual int DisplayCount() = 0;
  // The display that holds the centre of the window (the primary display, 0,
  // when none does).
  virtual int WindowDisplay(WindowHandle window) = 0;
  virtual Rect DisplayBounds(int display) = 0;
  virtual Rect DisplayWorkArea(int display) = 0;
  virtual std::string DisplayName(int display) = 0;
  virtual DisplayMode DesktopMode(int display) = 0;
  virtual std::vector<DisplayMode> DisplayModes(int display) = 0;
  // Full screen on `display`: the window covers it without frame; with a
  // mode, the display is switched to it first. Without a mode the desktop
  // mode stays.
  virtual FullScreenResult EnterFullScreen(WindowHandle window, int display, const DisplayMode* mode) = 0;
  // Back to the desktop mode and the window's frame and place.
  virtual void LeaveFullScreen(WindowHandle window) = 0;
  virtual void SetScreenSaverAllowed(bool allowed) = 0;

  // --- Windows of other programs -------------------------------------------
  // A window made by another program (on X11 its window id) to draw into,
  // as a handle of this video; kNoWindow when it cannot be used. Destroying
  // the handle lets go of the window without destroying it.
  virtual WindowHandle AttachForeignWindow(uint64_t native_id) = 0;
};

}  // namespace kr::platform
