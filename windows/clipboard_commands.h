// The clipboard commands: clipboard set (slot 5) puts a text on the
// desktop's clipboard, clipboard get (slot 6) reads it back: at most 1024
// bytes, control characters (bytes up to 31, so line breaks too) left out,
// double-byte characters kept whole.
#pragma once

#include <string>
#include <string_view>

#include "platform/clipboard.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

inline constexpr int kSlotClipboardSet = 5;
inline constexpr int kSlotClipboardGet = 6;
inline constexpr size_t kClipboardReadBytes = 1024;

// The clipboard's text as the get command stores it.
std::string ClipboardReadText(std::string_view sjis_text);

class ClipboardCommands {
 public:
  explicit ClipboardCommands(platform::Clipboard& clipboard) : clipboard_(clipboard) {}
  void Register(vm::Machine& machine);
  platform::Clipboard& clipboard() { return clipboard_; }

 private:
  platform::Clipboard& clipboard_;
};

}  // namespace kr::windows
