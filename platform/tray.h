// The notification-area icon ("tray icon"): an icon with a tooltip and a
// menu, shown by the desktop's tray host. On Linux desktops the host is
// reached through the StatusNotifierItem interface on the session bus; where
// no host runs, the icon is kept as state only and nothing fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr::platform {

// One entry of the tray menu, as built from the script's menu tree.
struct TrayMenuItem {
  std::string caption;  // Shift-JIS; "&" marks the access key
  int64_t command = 0;  // reported when chosen
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  std::vector<TrayMenuItem> children;  // a submenu when not empty
};

struct TrayIconSpec {
  std::string tooltip;  // Shift-JIS
  // A picture (B, G, R, A rows of 4 * width bytes); empty = the engine's
  // own icon.
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
};

struct TrayEvent {
  enum class Kind {
    kActivate,     // the icon was clicked
    kContextMenu,  // the host asks the engine to show the icon's menu itself (x, y: desktop)
    kCommand,      // an entry of the menu the host showed was chosen
  };
  Kind kind = Kind::kActivate;
  int x = 0, y = 0;
  int64_t command = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon or changes it; true when a tray host shows it (false
  // still keeps the icon as state, for a host that starts later).
  virtual bool Show(const TrayIconSpec& icon) = 0;
  virtual void Remove() = 0;
  // The icon's menu; empty = none.
  virtual void SetMenu(const std::vector<TrayMenuItem>& items) = 0;
  // Collects what happened at the icon since the last call. Never blocks.
  virtual void Poll(std::vector<TrayEvent>* out) = 0;
};

// The tray of a run without a desktop (headless, tests): it keeps what it
// was given, and a test can queue events.
class MemoryTray final : public Tray {
 public:
  bool Show(const TrayIconSpec& icon) override {
    shown = true;
    this->icon = icon;
    ++updates;
    return host_running;
  }
  void Remove() override { shown = false; }
  void SetMenu(const std::vector<TrayMenuItem>& items) override { menu = items; }
  void Poll(std::vector<TrayEvent>* out) override {
    out->insert(out->end(), pending.begin(), pending.end());
    pending.clear();
  }

  bool host_running = false;
  bool shown = false;
  int updates = 0;
  TrayIconSpec icon;
  std::vector<TrayMenuItem> menu;
  std::vector<TrayEvent> pending;
};

}  // namespace kr::platform
