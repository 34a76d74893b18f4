/*
 * Builds the windows subsystem's command groups from one context and runs the menu-bar steps:
 * building a window's bar, the full-screen strip and popup menus. The constructor wires shared
 * pieces in member order: the registry store feeds the registry commands and the system functions,
 * and the menus feed the cursor commands.
 */
#include "windows/system_services.h"

#include "vm/machine.h"
#include "windows/text_table.h"

namespace kr::windows {
namespace {

// Copies the folder strings into paths for the file commands; the game folder goes in separately
// and is an allowed folder too.
ScriptPaths PathsOf(const ServicesContext& c) {
  std::vector<std::filesystem::path> roots(c.script_folders.begin(), c.script_folders.end());
  return ScriptPaths(c.game_folder, std::move(roots));
}

}  // namespace
}  // namespace kr::windows

namespace kr::windows {

SystemServices::SystemServices(const ServicesContext& context)
    : ctx_(context),
      menus_(context.menu_tree, context.errors),
      message_boxes_(context.dialogs, context.end_engine),
      files_({context.errors, context.platform.host(), PathsOf(context), context.layers, context.files, context.loader,
              context.preload_option}),
      registry_(RegistryStore::FileFor(context.platform.host().ConfigFolder(), context.game_id)),
      clipboard_(context.platform.clipboard()),
      cursors_({context.errors, context.chrome, context.platform.tray(), context.windows, context.input, menus_,
                context.layers}),
      functions_(context.windows, context.chrome, context.dialogs, registry_, context.platform.host()) {
  // The lambda reads ctx_, the stored copy, each time it is called.
  menus_.SetCursorSource([this] { return ctx_.chrome.CursorState(); });
}

SystemServices::~SystemServices() = default;

void SystemServices::Register(vm::Machine& machine) {
  menus_.SetBasePathSource(&machine.base_path(3));
  menus_.Register(machine);
  message_boxes_.Register(machine);
  files_.Register(machine);
  registry_commands_.Register(machine);
  clipboard_.Register(machine);
  RegisterTextTableCommands(machine);
  cursors_.Register(machine);
  functions_.Register(machine);
}

void SystemServices::PollTray() { cursors_.PollTray(); }

void SystemServices::Shutdown() { cursors_.RemoveTray(); }

bool SystemServices::MenuExists(const std::string& path) { return menus_.FindSubmenuPath(path) != nullptr; }

void SystemServices::ShowMenuBar(int window, const std::string& path) {
  WindowRecord* r = ctx_.windows.record(window);
  if (!r || !ctx_.windows.exists(window)) return;
  // An unknown path or a failed build leaves the table empty, and SetMenuBar then removes the
  // window's bar.
  MenuTable table;
  if (MenuNode* node = menus_.FindSubmenuPath(path); node && menus_.Build(kMenuBarTable, *node, false))
    table = menus_.table(kMenuBarTable);
  ctx_.chrome.SetMenuBar(r->handle, std::move(table));
  ctx_.windows.RequestRedraw(window);
}

void SystemServices::UpdateMenuStrip() {
  WindowRecord* r = ctx_.windows.record(0);
  if (!r || !ctx_.windows.exists(0)) return;
  WindowChrome& chrome = ctx_.chrome;
  const bool shown = chrome.StripShown(r->handle);
  // Outside full screen the bar takes its own rows, so any shown strip is hidden and the picture
  // under it redrawn.
  if (!ctx_.windows.display().state().full_screen || !chrome.HasMenuBar(r->handle)) {
    if (shown) {
      chrome.SetStripShown(r->handle, false);
      ctx_.windows.RequestRedraw(0);
    }
    return;
  }
  const platform::Rect client = chrome.ClientRect(r->handle);
  const int y = chrome.CursorState().y - client.y;
  // A shown strip stays shown while the cursor is above the client area (negative y) and hides
  // only once it goes below the strip.
  if (!shown && y >= 0 && y < gui::kMenuBarHeight) {
    chrome.SetStripShown(r->handle, true);
  } else if (shown && y >= gui::kMenuBarHeight) {
    // The picture under the strip is drawn again.
    chrome.SetStripShown(r->handle, false);
    ctx_.windows.RequestRedraw(0);
  }
}

void SystemServices::RunPendingPopup() {
  std::optional<PopupRequest> request = menus_.TakePopupRequest();
  if (!request) return;
  WindowRecord* r = ctx_.windows.record(0);
  if (!r || !ctx_.windows.exists(0)) return;
  const MenuTable& table = menus_.table(request->table);
  // command stays 0 when the table has no submenu to show; once window 0 exists the command is
  // posted even when it is 0.
  int64_t command = 0;
  // The popup shows the first submenu of the table's root.
  if (!table.empty() && !table.menus[0].entries.empty() && table.menus[0].entries[0].submenu >= 0) {
    const platform::Rect client = ctx_.chrome.ClientRect(r->handle);
    // The request's position becomes relative to the engine's client area; TrackPopup adds the
    // strip rows back.
    command = ctx_.chrome.TrackPopup(r->handle, table, table.menus[0].entries[0].submenu, request->x - client.x,
                                     request->y - client.y);
  }
  ctx_.windows.queue().Post({Message::Kind::kMenuCommand, 0, command});
}

}  // namespace kr::windows
