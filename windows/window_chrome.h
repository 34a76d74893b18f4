// What the engine draws around and over the game's picture in its windows:
// the menu bar strip, open menus and the engine's own dialogs.
//
// The chrome is a Video standing between the engine and the platform's
// video. A window with a menu bar gets a strip of kMenuBarHeight pixels at
// the top of its platform window; everything the engine sees through this
// Video (client rectangle and size, events, presentation, size limits,
// shape) is the area below the strip, as a Windows client area lies below
// its menu bar. Attaching a bar grows the platform window by the strip, so
// the picture keeps its size. In full screen the strip takes no room: it is
// drawn over the top of the picture while it is shown (SetStripShown), as
// the menu strip window of a full-screen game.
//
// Menus and dialogs run modally (RunModal): while one is open the engine
// waits, as it does in a Windows menu loop or message box. Its panels are
// drawn over the window, the window's input goes to it, and every other
// event is kept and handed to the engine afterwards. When nobody can answer
// (Video::Interactive() is false: no screen) it ends at once with its
// "nothing chosen" answer.
//
// A click on the strip, or Alt with the access key of a bar entry, opens
// the bar's drop-down menus; a chosen entry arrives as a kMenuCommand event
// of the window.
//
// Threads: the window procedure side (PollEvents, RunModal, TrackPopup) and
// the frame side (PresentFrame, SetMenuBar) may be different threads but
// never run at the same time (the frame-thread handshake); the chrome's
// state is still kept under a lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/video.h"
#include "windows/gui/menus.h"
#include "windows/gui/overlay.h"
#include "windows/gui/text_painter.h"
#include "windows/menu_tree.h"

namespace kr::windows {

class WindowChrome final : public platform::Video {
 public:
  WindowChrome(platform::Video& inner, platform::Clock& clock);
  ~WindowChrome() override;
  WindowChrome(const WindowChrome&) = delete;
  WindowChrome& operator=(const WindowChrome&) = delete;

  platform::Video& inner() { return inner_; }
  gui::TextPainter& painter();
  // Replaces the painter (tests give one with their own fonts).
  void SetPainter(std::unique_ptr<gui::TextPainter> painter);
  // Paints the engine's picture of the window again in full (the strip and
  // open panels are drawn over it by the chrome); used when a menu or
  // dialog closes and when the window is uncovered while one is open.
  void SetRepaint(std::function<void(platform::WindowHandle)> repaint) { repaint_ = std::move(repaint); }

  // --- Menu bar -----------------------------------------------------------------
  // Shows `table` (menus[0] the bar's entries) as the window's menu bar; an
  // empty table removes it.
  void SetMenuBar(platform::WindowHandle window, MenuTable table);
  bool HasMenuBar(platform::WindowHandle window) const;
  // The strip's height taken from the platform window (0 without a bar and
  // in full screen).
  int StripHeight(platform::WindowHandle window) const;
  // Full screen: the strip is drawn over the picture while shown.
  void SetStripShown(platform::WindowHandle window, bool shown);
  bool StripShown(platform::WindowHandle window) const;

  // --- Modal menus and dialogs ---------------------------------------------------
  void RunModal(platform::WindowHandle window, gui::Overlay& overlay);
  // Whether a menu or dialog is open over the window.
  bool ModalOpen(platform::WindowHandle window) const;
  // Opens menu `menu` of `table` as a popup with its corner at (x, y) of
  // the window's client area and waits for the user. The chosen command,
  // or 0 (and *chosen false) when nothing was chosen.
  int64_t TrackPopup(platform::WindowHandle window, const MenuTable& table, int menu, int x, int y,
                     bool* chosen = nullptr);

  // --- Widgets on a window -----------------------------------------------------
  // Keeps `widget` on the window (drawn over every picture, offered the
  // window's events first) until detached.
  void Attach(platform::WindowHandle window, gui::Attachment* widget);
  void Detach(platform::WindowHandle window, gui::Attachment* widget);
  // Shows a widget's changed panel now.
  void Refresh(platform::WindowHandle window, gui::Attachment* widget);

  // --- Video ----------------------------------------------------------------------
  platform::WindowHandle CreateWindow(const platform::WindowDesc& desc) override;
  void DestroyWindow(platform::WindowHandle window) override;
  void SetTitle(platform::WindowHandle window, const std::string& title) override { inner_.SetTitle(window, title); }
  void Show(platform::WindowHandle window, bool shown) override { inner_.Show(window, shown); }
  void Raise(platform::WindowHandle window) override { inner_.Raise(window); }
  platform::Rect WorkArea() override { return inner_.WorkArea(); }
  platform::Rect ClientRect(platform::WindowHandle window) override;
  platform::FrameSizes Borders(platform::WindowHandle window) override;
  void MoveWindow(platform::WindowHandle window, int x, int y) override;
  void SetClientSize(platform::WindowHandle window, int width, int height) override;
  void SetSizeLimits(platform::WindowHandle window, int min_w, int min_h, int max_w, int max_h) override;
  void SetBordered(platform::WindowHandle window, bool framed) override { inner_.SetBordered(window, framed); }
  void SetResizable(platform::WindowHandle window, bool resizable) override { inner_.SetResizable(window, resizable); }
  void SetTopmost(platform::WindowHandle window, bool topmost) override { inner_.SetTopmost(window, topmost); }
  bool SetOpacity(platform::WindowHandle window, int alpha) override { return inner_.SetOpacity(window, alpha); }
  void Minimise(platform::WindowHandle window) override { inner_.Minimise(window); }
  void Maximise(platform::WindowHandle window) override { inner_.Maximise(window); }
  void Restore(platform::WindowHandle window) override { inner_.Restore(window); }
  platform::WindowState State(platform::WindowHandle window) override { return inner_.State(window); }
  void Flash(platform::WindowHandle window, int count) override { inner_.Flash(window, count); }
  bool SetShape(platform::WindowHandle window, int width, int height, const std::vector<platform::Rect>& rects) override;
  void PresentFrame(platform::WindowHandle window, const platform::Frame& frame) override;
  int PollEvents(std::vector<platform::WindowEvent>* out) override;

  void KeyboardState(uint8_t state[256]) override { inner_.KeyboardState(state); }
  platform::Cursor CursorState() override { return inner_.CursorState(); }
  void ShowCursor(bool shown) override { inner_.ShowCursor(shown); }
  void WarpCursor(int x, int y) override { inner_.WarpCursor(x, y); }
  void SetSystemCursor(platform::SystemCursor shape) override { inner_.SetSystemCursor(shape); }
  bool SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) override {
    return inner_.SetPictureCursor(pixels, width, height, stride, hot_x, hot_y);
  }
  bool SetWindowIcon(platform::WindowHandle window, const uint8_t* pixels, int width, int height, int stride) override {
    return inner_.SetWindowIcon(window, pixels, width, height, stride);
  }
  void StartTextInput(platform::WindowHandle window, const platform::Rect& caret) override;
  void StopTextInput() override { inner_.StopTextInput(); }
  bool Interactive() override { return inner_.Interactive(); }
  int OpenJoysticks() override { return inner_.OpenJoysticks(); }
  bool ReadJoystick(int index, platform::JoystickState* out) override { return inner_.ReadJoystick(index, out); }

  int DisplayCount() override { return inner_.DisplayCount(); }
  int WindowDisplay(platform::WindowHandle window) override { return inner_.WindowDisplay(window); }
  platform::Rect DisplayBounds(int display) override { return inner_.DisplayBounds(display); }
  platform::Rect DisplayWorkArea(int display) override { return inner_.DisplayWorkArea(display); }
  std::string DisplayName(int display) override { return inner_.DisplayName(display); }
  platform::DisplayMode DesktopMode(int display) override { return inner_.DesktopMode(display); }
  std::vector<platform::DisplayMode> DisplayModes(int display) override { return inner_.DisplayModes(display); }
  platform::FullScreenResult EnterFullScreen(platform::WindowHandle window, int display,
                                             const platform::DisplayMode* mode) override;
  void LeaveFullScreen(platform::WindowHandle window) override;
  void SetScreenSaverAllowed(bool allowed) override { inner_.SetScreenSaverAllowed(allowed); }
  platform::WindowHandle AttachForeignWindow(uint64_t native_id) override { return inner_.AttachForeignWindow(native_id); }

 private:
  struct Bar {
    MenuTable table;
    gui::MenuBarView view;
    gui::Canvas canvas;
    int hot = -1;
    bool open = false;
  };
  struct WindowState {
    std::unique_ptr<Bar> bar;
    bool full_screen = false;
    bool strip_shown = false;
    gui::Overlay* modal = nullptr;  // the overlay open over the window
    std::vector<gui::Attachment*> widgets;
    bool text_input = false;  // a widget takes typed text
  };

  WindowState* Find(platform::WindowHandle window);
  const WindowState* Find(platform::WindowHandle window) const;
  int Band(const WindowState* s) const;
  // Whether the bar is on screen, and the strip's rectangle in the platform window.
  bool BarVisible(const WindowState* s) const;
  void LayOutBar(platform::WindowHandle window, WindowState& s);
  void DrawBar(platform::WindowHandle window, WindowState& s);
  void ShowPanels(platform::WindowHandle window, const gui::Overlay& overlay);
  void ShowWidget(platform::WindowHandle window, const WindowState& s, const gui::Attachment& widget);
  // Starts or stops text input as the window's widgets want it.
  void UpdateTextInput(platform::WindowHandle window, WindowState& s);
  void Repaint(platform::WindowHandle window);
  // Turns one platform event into what the engine sees; strip clicks run
  // the bar's menus here.
  void Translate(platform::WindowEvent e, std::vector<platform::WindowEvent>* out);
  void OpenBarMenu(platform::WindowHandle window, int item, bool keyboard, std::vector<platform::WindowEvent>* out);

  platform::Video& inner_;
  platform::Clock& clock_;
  std::unique_ptr<gui::TextPainter> painter_;
  std::function<void(platform::WindowHandle)> repaint_;
  mutable std::recursive_mutex lock_;
  std::map<platform::WindowHandle, WindowState> windows_;
  std::deque<platform::WindowEvent> held_;  // platform events that arrived during a modal overlay
  gui::MenuTracker* bar_tracker_ = nullptr;  // the bar's open menu, while one is open
};

}  // namespace kr::windows
