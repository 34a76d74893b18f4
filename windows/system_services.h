// The system services of the windows subsystem, put together for the
// engine: menus, cursors and icons, the tray icon, the clipboard, text
// tables, message boxes and text input, ending and restarting, file
// commands and queries, the registry store. The engine makes one, registers
// its commands with the script machine, and calls the per-frame and
// per-message-turn steps below.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "core/error_report.h"
#include "windows/clipboard_commands.h"
#include "windows/cursor_commands.h"
#include "windows/dialog_service.h"
#include "windows/file_commands.h"
#include "windows/input_state.h"
#include "windows/menu_commands.h"
#include "windows/message_box_command.h"
#include "windows/registry_command.h"
#include "windows/system_functions.h"
#include "windows/window_chrome.h"
#include "windows/window_system.h"

namespace kr::vm {
class Machine;
}
namespace kr::graphics {
class LayerSpace;
}
namespace kr::resources {
class FileAccess;
class ImageLoader;
}  // namespace kr::resources

namespace kr::windows {

// What the services work with; everything outlives them.
struct ServicesContext {
  platform::Platform& platform;
  WindowChrome& chrome;
  WindowSystem& windows;
  InputState& input;
  core::ErrorReporter& errors;
  MenuTree& menu_tree;
  DialogService& dialogs;
  // Ends the run (the engine's stop flag); true asks for the engine to be
  // started again with the same command line after its shutdown.
  std::function<void(bool restart)> end_engine;
  graphics::LayerSpace* layers = nullptr;
  resources::FileAccess* files = nullptr;
  resources::ImageLoader* loader = nullptr;
  bool preload_option = true;  // option 3 of the user settings
  // Host folders: the game folder, and the other folders scripts may write
  // in (the save folder, the documents folder, the maker's data folder).
  std::string game_folder;
  std::vector<std::string> script_folders;
  // The game identifier (the registry store's folder).
  std::string game_id;
};

class SystemServices {
 public:
  explicit SystemServices(const ServicesContext& context);
  ~SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  // Registers every command of the services with the machine, and reads
  // the menu base path from it.
  void Register(vm::Machine& machine);

  MenuCommands& menus() { return menus_; }
  // The shared pieces the developer functions use too.
  RegistryStore& registry() { return registry_; }
  FileCommands& file_commands() { return files_; }
  SystemFunctions& system_functions() { return functions_; }

  // The window command's menu bar (id 22): whether a normalised menu path
  // names a submenu, and building it as a window's bar (empty path: none).
  bool MenuExists(const std::string& path);
  void ShowMenuBar(int window, const std::string& path);

  // Frame step: the full-screen menu strip shows while the cursor is at the
  // top edge of the screen and hides (the picture under it drawn again)
  // once it leaves.
  void UpdateMenuStrip();
  // Message turn (main thread): opens a pending popup menu and posts the
  // chosen command (0 for none) to the main window.
  void RunPendingPopup();
  // Message turn: what happened at the tray icon.
  void PollTray();
  // Shutdown: the tray icon goes with the main window.
  void Shutdown();

 private:
  ServicesContext ctx_;
  MenuCommands menus_;
  MessageBoxCommands message_boxes_;
  FileCommands files_;
  RegistryStore registry_;
  RegistryCommands registry_commands_{registry_};
  ClipboardCommands clipboard_;
  CursorCommands cursors_;
  SystemFunctions functions_;
};

}  // namespace kr::windows
