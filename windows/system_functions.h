// The system functions (command 116) of the windows subsystem: the
// save-file dialogs (25, 26), registry deletes (33, 36, 37), hiding and
// showing the main window (100, 110), opening an address or a file in the
// desktop's browser (120), the edit box on the main window (10102 creates
// it, 20005 / 20006 give and take its focus), closing the main window
// (10103), its title (10104 sets, 10105 reads), the text-input dialog
// (10201, with 10205 reading its last text), the suspend-while-moving
// setting (20011 / 20012) and the folder-browse dialog (21000).
#pragma once

#include <string>

#include "platform/host.h"
#include "windows/dialog_service.h"
#include "windows/edit_box.h"
#include "windows/registry_store.h"
#include "windows/window_system.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

// The text-input dialog keeps at most this many bytes of what was entered.
inline constexpr size_t kEnteredTextBytes = 4096;

class SystemFunctions {
 public:
  SystemFunctions(WindowSystem& windows, WindowChrome& chrome, DialogService& dialogs, RegistryStore& registry,
                  platform::Host& host)
      : windows_(windows), dialogs_(dialogs), registry_(registry), host_(host), edit_box_(chrome) {}

  void Register(vm::Machine& machine);

  EditBox& edit_box() { return edit_box_; }
  const std::string& entered_text() const { return entered_text_; }

 private:
  static uint8_t SaveFile(vm::Machine& m, void* owner);
  static uint8_t RegistryDelete(vm::Machine& m, void* owner);
  static uint8_t ShowMainWindow(vm::Machine& m, void* owner);
  static uint8_t OpenInBrowser(vm::Machine& m, void* owner);
  static uint8_t CreateEditBox(vm::Machine& m, void* owner);
  static uint8_t CloseMainWindow(vm::Machine& m, void* owner);
  static uint8_t SetTitle(vm::Machine& m, void* owner);
  static uint8_t ReadTitle(vm::Machine& m, void* owner);
  static uint8_t InputText(vm::Machine& m, void* owner);
  static uint8_t ReadEnteredText(vm::Machine& m, void* owner);
  static uint8_t FocusEditBox(vm::Machine& m, void* owner);
  static uint8_t SuspendWhileMoving(vm::Machine& m, void* owner);
  static uint8_t BrowseFolder(vm::Machine& m, void* owner);

  WindowSystem& windows_;
  DialogService& dialogs_;
  RegistryStore& registry_;
  platform::Host& host_;
  EditBox edit_box_;
  std::string entered_text_;
};

}  // namespace kr::windows
