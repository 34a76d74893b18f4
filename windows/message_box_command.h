// The message box command (slot 10): a message box with OK, OK/Cancel,
// Yes/No or Yes/No/Cancel, a default button and an icon, or the text-input
// dialog; and the end-engine command (slot 13), which ends the run and may
// ask for the engine to be started again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "windows/dialog_service.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

inline constexpr int kSlotMessageBox = 10;
inline constexpr int kSlotEndEngine = 13;
inline constexpr size_t kInputTextBytes = 4095;  // the dialog's 4096-byte read buffer

struct MessageBoxRequest {
  std::string caption;  // id 0
  std::string text;     // id 1
  std::string initial;  // id 9
  bool ok_cancel = false, yes_no = false, yes_no_cancel = false;  // ids 13, 14, 15 given
  bool input = false;                                            // id 16 given
  int64_t max_length = 0;                                        // id 17
  int64_t default_button = 1;                                    // id 18
  int64_t icon = 0;                                              // id 19
};

struct MessageBoxResult {
  bool shown = false;                  // false: the dialog could not be shown (the command fails)
  std::optional<int64_t> button;       // for id 11: 1 OK/Yes, 2 Cancel/No, 3 Cancel of three
  std::optional<std::string> text;     // for id 10 (the input dialog)
};

// Shows the box or the input dialog through the dialog service.
MessageBoxResult ShowMessageBox(platform::Dialogs& dialogs, const MessageBoxRequest& request);

class MessageBoxCommands {
 public:
  // `end_engine` ends the run; its argument asks for a restart afterwards.
  MessageBoxCommands(platform::Dialogs& dialogs, std::function<void(bool restart)> end_engine)
      : dialogs_(dialogs), end_engine_(std::move(end_engine)) {}
  // Registers slots 10 and 13.
  void Register(vm::Machine& machine);

  platform::Dialogs& dialogs() { return dialogs_; }
  void EndEngine(bool restart) {
    if (end_engine_) end_engine_(restart);
  }

 private:
  platform::Dialogs& dialogs_;
  std::function<void(bool)> end_engine_;
};

}  // namespace kr::windows
