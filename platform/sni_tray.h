// The tray icon on Linux desktops: a StatusNotifierItem on the session bus
// (the interface KDE, GNOME with the AppIndicator extension, XFCE, waybar
// and others show in their panels), with its menu exported as a dbusmenu so
// the panel draws it natively and reports the entry chosen.
//
// The bus is joined on the first Show. Without a session bus, or without a
// tray host (no org.kde.StatusNotifierWatcher), the icon stays as state only;
// a host that starts later is noticed and the icon registered with it.
// Nothing here ever blocks for long: calls to the bus wait at most a second
// and incoming requests are handled in Poll.
#pragma once

#include <memory>
#include <string>

#include "platform/tray.h"

namespace kr::platform {

class SniTray final : public Tray {
 public:
  // `bus_address`: the session bus to use; empty = the desktop's own
  // ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; never a bus
  // started on demand). `id`: the application id shown to the host.
  explicit SniTray(std::string bus_address = {}, std::string id = "kirano");
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  bool Show(const TrayIconSpec& icon) override;
  void Remove() override;
  void SetMenu(const std::vector<TrayMenuItem>& items) override;
  void Poll(std::vector<TrayEvent>* out) override;

  // The bus name the item is published under (empty before the first Show
  // or without a bus).
  const std::string& service_name() const;
  // Whether a tray host has taken the item.
  bool registered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kr::platform
