// The cursor set command (slot 69) and the tray icon set command (slot
// 100), with the pictures they make from layers.
//
// Cursor set: the cursor mode (0 hidden, 1 hidden after a delay without
// activity, 2 shown), the auto-hide delay (2500 ms until set), the three
// kinds of input that bring an auto-hidden cursor back (mouse movement,
// mouse buttons, keys), the mouse moved to a point of the picture, a system
// cursor by number, and a cursor made from a layer with its hot spot.
//
// Tray icon set: the icon (a 16 x 16 layer, else the engine's own icon), its
// tooltip (at most 63 bytes) and its menu (a submenu of the menu tree); the
// icon is always kept as state, and shown where the desktop has a tray.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "platform/tray.h"
#include "platform/video.h"
#include "windows/input_state.h"
#include "windows/menu_commands.h"
#include "windows/window_system.h"

namespace kr::vm {
class Machine;
}
namespace kr::graphics {
class LayerSpace;
struct LayerRecord;
}  // namespace kr::graphics

namespace kr::windows {

inline constexpr int kSlotCursorSet = 69;
inline constexpr int kSlotTrayIconSet = 100;
inline constexpr int kTrayIconSize = 16;
inline constexpr size_t kTrayTipBytes = 63;  // the tip's 64-byte field with its terminating zero
// Cursor pictures beyond this side are refused: desktops show cursors of a
// few dozen pixels, and a huge one would only tie up the display server.
inline constexpr int kMaxCursorSide = 256;

// The system cursor of a cursor number (1 I-beam, 2 wait, ... 13 help;
// anything else the arrow).
platform::SystemCursor SystemCursorOf(int64_t number);

// The engine's own icon (the application icon): a small picture drawn in
// code, B, G, R, A rows of size * 4 bytes.
std::vector<uint8_t> EngineIcon(int size);

struct CursorRequest {
  std::optional<int64_t> mode, delay, reveal_moves, reveal_buttons, reveal_keys, mouse_x, mouse_y, system;
  int64_t hot_x = 0, hot_y = 0;
  std::optional<std::string> layer;
};

struct TrayRequest {
  std::optional<int64_t> show;
  std::optional<std::string> tooltip, layer, menu;
};

class CursorCommands {
 public:
  struct Context {
    core::ErrorReporter& errors;
    platform::Video& video;
    platform::Tray& tray;
    WindowSystem& windows;
    InputState& input;
    MenuCommands& menus;
    graphics::LayerSpace* layers = nullptr;
  };
  explicit CursorCommands(const Context& context) : ctx_(context) {}
  ~CursorCommands();

  void Register(vm::Machine& machine);

  void SetCursor(const CursorRequest& request);
  // False when the command ends early (a missing icon layer).
  bool SetTray(const TrayRequest& request);
  // The tray's events (main thread): a click raises the window, the menu
  // request opens the tray menu as a popup, a chosen entry is a menu command.
  void PollTray();
  // Takes the icon away (the main window is going).
  void RemoveTray();

  int64_t cursor_mode() const { return mode_; }
  uint32_t hide_delay() const { return delay_; }
  bool tray_added() const { return tray_added_; }

 private:
  const graphics::LayerRecord* FindLayer(const std::string& name) const;
  void ScheduleCursor(bool show);
  void ApplyAutoHide();

  Context ctx_;
  int64_t mode_ = 1;
  uint32_t delay_ = kDefaultCursorHideDelay;
  bool shown_by_engine_ = false;
  // The tray icon as state.
  bool tray_added_ = false;
  platform::TrayIconSpec tray_icon_;
};

}  // namespace kr::windows
