// Windows, displays and input devices kept in memory: what the headless
// platform and the test double have in common. Windows remember their
// geometry and styles, displays and devices are plain fields a test can set,
// and events are handed out from a queue a test fills.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/video.h"

namespace kr::platform {

class MemoryVideo : public Video {
 public:
  struct Window {
    WindowDesc desc;
    bool alive = true;
    bool shown = false;
    int raised = 0;
    int presents = 0;
    // The client area as drawn so far (client width x height, B, G, R, A),
    // kept only when the video keeps canvases.
    std::vector<uint8_t> last_picture;
    Frame last_frame;  // the last presentation (its pixel pointer is stale afterwards)
    Rect client;       // desktop position and size of the client area
    WindowState state;
    bool resizable = false;
    bool topmost = false;
    int opacity = 256;
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    std::vector<Rect> shape;
    int flashes = 0;
    Rect normal;  // the client area to go back to from maximised or full screen
    int full_screen_entries = 0;  // how often the window went into full screen
    std::vector<uint8_t> icon;  // the last icon (B, G, R, A rows of 4 * width bytes)
    int icon_width = 0, icon_height = 0;
    uint64_t foreign_id = 0;  // a window of another program (AttachForeignWindow)
  };
  struct Display {
    Rect bounds;
    std::string name;
    DisplayMode desktop;
    std::vector<DisplayMode> modes;
  };

  // `keep_canvas`: draw every presentation into Window::last_picture.
  explicit MemoryVideo(bool keep_canvas);

  WindowHandle CreateWindow(const WindowDesc& desc) override;
  void DestroyWindow(WindowHandle window) override;
  void SetTitle(WindowHandle window, const std::string& title) override;
  void Show(WindowHandle window, bool shown) override;
  void Raise(WindowHandle window) override;
  Rect WorkArea() override { return work_area; }
  Rect ClientRect(WindowHandle window) override;
  FrameSizes Borders(WindowHandle window) override;
  void MoveWindow(WindowHandle window, int x, int y) override;
  void SetClientSize(WindowHandle window, int width, int height) override;
  void SetSizeLimits(WindowHandle window, int min_w, int min_h, int max_w, int max_h) override;
  void SetBordered(WindowHandle window, bool framed) override;
  void SetResizable(WindowHandle window, bool resizable) override;
  void SetTopmost(WindowHandle window, bool topmost) override;
  bool SetOpacity(WindowHandle window, int alpha) override;
  void Minimise(WindowHandle window) override;
  void Maximise(WindowHandle window) override;
  void Restore(WindowHandle window) override;
  WindowState State(WindowHandle window) override;
  void Flash(WindowHandle window, int count) override;
  bool SetShape(WindowHandle window, int width, int height, const std::vector<Rect>& rects) override;
  void PresentFrame(WindowHandle window, const Frame& frame) override;
  int PollEvents(std::vector<WindowEvent>* out) override;

  void KeyboardState(uint8_t state[256]) override;
  Cursor CursorState() override { return cursor; }
  void ShowCursor(bool shown) override;
  void WarpCursor(int x, int y) override;
  void SetSystemCursor(SystemCursor shape) override;
  bool SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) override;
  bool SetWindowIcon(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) override;
  void StartTextInput(WindowHandle window, const Rect& caret) override;
  void StopTextInput() override { text_input = false; }
  bool Interactive() override { return interactive; }
  int OpenJoysticks() override;
  bool ReadJoystick(int index, JoystickState* out) override;

  int DisplayCount() override { return static_cast<int>(displays.size()); }
  int WindowDisplay(WindowHandle window) override;
  Rect DisplayBounds(int display) override;
  Rect DisplayWorkArea(int display) override;
  std::string DisplayName(int display) override;
  DisplayMode DesktopMode(int display) override;
  std::vector<DisplayMode> DisplayModes(int display) override;
  FullScreenResult EnterFullScreen(WindowHandle window, int display, const DisplayMode* mode) override;
  void LeaveFullScreen(WindowHandle window) override;
  void SetScreenSaverAllowed(bool allowed) override { screen_saver_allowed = allowed; }
  WindowHandle AttachForeignWindow(uint64_t native_id) override;

  Window* Find(WindowHandle window);

  std::map<WindowHandle, Window> windows;
  std::deque<WindowEvent> pending;  // handed out by the next PollEvents
  // Called at the start of every PollEvents (once per main-loop turn), so a
  // test can play a user: press keys, move the mouse, queue events.
  std::function<void()> on_poll;
  Rect work_area{0, 0, 1920, 1040};  // of display 0
  std::vector<Display> displays;     // one 1920 x 1080 display unless a test changes it
  FrameSizes borders{4, 24, 4, 4};   // of framed windows
  bool fail_create = false;
  bool opacity_supported = true;
  bool shape_supported = true;

  std::array<uint8_t, 256> keys{};
  Cursor cursor;
  bool cursor_shown = true;
  std::vector<Cursor> warps;  // every WarpCursor
  SystemCursor system_cursor = SystemCursor::kArrow;
  struct PictureCursor {
    std::vector<uint8_t> pixels;  // B, G, R, A rows of 4 * width bytes
    int width = 0, height = 0, hot_x = 0, hot_y = 0;
  };
  std::optional<PictureCursor> picture_cursor;  // set until a system cursor replaces it
  bool picture_cursor_refused = false;
  bool text_input = false;
  WindowHandle text_input_window = kNoWindow;
  Rect text_input_caret;
  // Someone answers menus and dialogs (a test that plays the user through
  // on_poll); false: they take their default answer at once.
  bool interactive = false;
  // Windows of other programs AttachForeignWindow may use: id -> client size.
  std::map<uint64_t, Rect> foreign_windows;
  std::vector<JoystickState> joysticks;
  std::vector<bool> joystick_unplugged;  // index i: reading joystick i fails

  FullScreenResult full_screen_result = FullScreenResult::kDone;
  DisplayMode current_mode;  // the mode set by EnterFullScreen (zero = desktop)
  bool screen_saver_allowed = false;

 private:
  void Draw(Window& w, const Frame& frame);

  bool keep_canvas_;
  WindowHandle next_ = 1;
};

}  // namespace kr::platform
