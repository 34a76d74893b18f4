// The window commands of scripts: window set (slot 105) creates sub-windows
// and changes every property of a window, window hide (106), window info
// (107) reads one property, and system settings (93) sets the screen-saver
// block, the background-sound mode, the main window's screen size and the
// running state of the four script timers.
//
// Each command is a handler that parses its arguments into a request and a
// function that carries the request out; tests call the functions directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/video.h"
#include "vm/machine.h"
#include "windows/window_system.h"

namespace kr::graphics {
class LayerSpace;
}

namespace kr::windows {

inline constexpr int32_t kErrorNameNotFound = 101250;
inline constexpr int32_t kErrorBadWindowParameter = 101310;
inline constexpr int32_t kErrorNewWindowWithoutTitle = 101320;
inline constexpr int32_t kErrorHideMainWindow = 101330;
inline constexpr size_t kMaxShapeRects = 1999;
inline constexpr int kNewWindowSize = 128;

inline constexpr int kSlotSystemSettings = 93;
inline constexpr int kSlotWindowSet = 105;
inline constexpr int kSlotWindowHide = 106;
inline constexpr int kSlotWindowInfo = 107;

// The shape of a picture: every horizontal run of pixels whose colour is not
// black becomes a rectangle one row high. Nothing when the shape would need
// more than 1999 rectangles.
std::optional<std::vector<platform::Rect>> ShapeRects(const uint8_t* pixels, int width, int height, int stride);

// One window set command; an empty optional = the id was not given.
struct WindowSetRequest {
  int64_t window = 0;                            // id 0
  std::array<std::optional<int64_t>, 26> value;  // numeric ids 2..20, 25
  std::optional<std::string> title;              // id 1
  std::optional<std::string> layer_set;          // id 21
  std::optional<std::string> menu;               // id 22
  std::optional<std::string> shape_layer;        // id 23
  std::optional<std::string> drag_layer;         // id 24
};

struct SystemSettingsRequest {
  std::array<std::optional<int64_t>, 8> value;  // ids 0..7
};

// What window info writes: a number, or a text for a text variable.
struct InfoValue {
  bool exists = false;  // the window exists (else 0 or "" is written)
  bool is_text = false;
  int64_t number = 0;
  std::string text;
};

// The names a report shows: the command's and its parameters'.
struct CommandNames {
  std::string command;
  std::function<std::string(int id)> parameter;
};

class WindowCommands {
 public:
  // What other subsystems provide; each may be left empty.
  struct Hooks {
    // Whether the menu tree holds `path` (normalised below the root, "M0/...").
    std::function<bool(const std::string& path)> menu_exists;
    // Builds the menu at `path` as the window's menu bar; an empty path removes it.
    std::function<void(int window, const std::string& path)> show_menu_bar;
    std::function<void(int64_t mode)> set_background_sound_mode;
  };

  // `layers` may be null until the layer tree exists (ids 21, 23, 24 then
  // report the name as not found).
  WindowCommands(WindowSystem& windows, core::ErrorReporter& errors, graphics::LayerSpace* layers);
  WindowCommands(const WindowCommands&) = delete;
  WindowCommands& operator=(const WindowCommands&) = delete;

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void SetLayers(graphics::LayerSpace* layers) { layers_ = layers; }
  void SetGameId(std::string id) { game_id_ = std::move(id); }

  // Registers the handlers of slots 93, 105, 106 and 107.
  void Register(vm::Machine& machine);

  // The commands' work. False when the command fails (after its report).
  bool WindowSet(const WindowSetRequest& request, const CommandNames& names);
  bool WindowHide(int64_t window, const CommandNames& names);
  // `selector` is the first selector id given (2..17), 0 for none.
  InfoValue WindowInfo(int64_t window, int selector);
  void SystemSettings(const SystemSettingsRequest& request, std::array<vm::ScriptTimer, 5>& timers, uint32_t now);

  // The drag layer's path (below the root), empty when none; and its test:
  // true when (x, y) in the window's logical coordinates lies on a pixel of
  // the drag layer whose colour is not black.
  const std::string& drag_layer() const { return drag_layer_; }
  bool DragTest(int window, int x, int y);
  // The menu path of each window (normalised), empty when none.
  const std::string& menu(int window) const { return menus_[static_cast<size_t>(window & 3)]; }
  int64_t background_sound_mode() const { return background_sound_mode_; }
  const std::string& class_name(int window) const { return class_names_[static_cast<size_t>(window & 3)]; }

 private:
  bool Fail(int32_t number, std::initializer_list<FormatArg> args);
  bool ShowLayerSet(int window, const std::string& name, const CommandNames& names);
  bool ApplyShape(const std::string& name);
  void FitClient(WindowRecord& r, int width, int height);

  WindowSystem& windows_;
  core::ErrorReporter& errors_;
  graphics::LayerSpace* layers_;
  Hooks hooks_;
  std::string game_id_;
  std::string drag_layer_;
  std::array<std::string, kWindowCount> menus_;
  std::array<std::string, kWindowCount> class_names_;
  int64_t background_sound_mode_ = 0;
};

}  // namespace kr::windows
