// The system functions (command 116) of the developer tools: copying a data
// file out (12), folder and pack listings into the file list (21, 24), the
// tokenizer (22) and string lengths (23) over arrays given by reference,
// the packed-configuration flag (29), the current folder (32), free disk
// space (34), the administrator check (38), the developer setting (56, 57),
// the texture-target switch (80, 81) and the system folder (21031).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr::core {
class ErrorReporter;
}
namespace kr::platform {
class Host;
}
namespace kr::resources {
class FileAccess;
class PackRegistry;
}  // namespace kr::resources
namespace kr::vm {
class Machine;
}
namespace kr::windows {
class WindowSystem;
}

namespace kr::devtools {

// The file list receives at most this many names.
inline constexpr size_t kFileListLimit = 8192;

// The folder function 21031 answers (engine form): the system's shared data
// folder, where the fonts and other files a game looks for beside the
// operating system live.
inline constexpr char kSystemFolder[] = "\\usr\\share";

// What the developer tools' system functions work on. The engine owns it;
// it lives as long as the machine it is registered with.
struct SystemFunctionContext {
  resources::PackRegistry* packs = nullptr;  // null when the game has no packs
  windows::WindowSystem* windows = nullptr;
  core::ErrorReporter* errors = nullptr;
  resources::FileAccess* files = nullptr;
  platform::Host* host = nullptr;
  // krcfg.dat (host path) and the developer setting read from it.
  std::string settings_path;
  int32_t developer_setting = 0;
  // Set and cleared by functions 80 and 81; texture layers are not drawn
  // by this engine, so nothing reads it beyond the scripts' own state.
  bool render_to_texture = false;
};

// Registers every number of this file with the machine's system-function
// table.
void RegisterSystemFunctions(vm::Machine& machine, SystemFunctionContext& context);

// The tokenizer of function 22 on its own. The writes it makes in order:
// a counted token goes into slot n (kind and text) and advances n; a
// comment closed by "*/" puts its text into slot n without advancing it, so
// the next token overwrites it. `in_block_comment` carries the state from
// line to line (in: before the line, out: after it).
struct TokenWrite {
  int kind = 0;
  std::string text;
  bool counted = true;
};
std::vector<TokenWrite> Tokenize(std::string_view line, bool* in_block_comment);

}  // namespace kr::devtools
