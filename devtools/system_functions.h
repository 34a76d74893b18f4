// The system functions (command 116) of the developer tools: 24 lists the
// entries of the packs into the file list (the list dropped files also go
// to). The developer functions still to come register here as well.
#pragma once

namespace kr::core {
class ErrorReporter;
}
namespace kr::resources {
class PackRegistry;
}
namespace kr::vm {
class Machine;
}
namespace kr::windows {
class WindowSystem;
}

namespace kr::devtools {

// What the developer tools' system functions work on. The engine owns it;
// it lives as long as the machine it is registered with.
struct SystemFunctionContext {
  resources::PackRegistry* packs = nullptr;  // null when the game has no packs
  windows::WindowSystem* windows = nullptr;
  core::ErrorReporter* errors = nullptr;
};

// Registers every number of this file with the machine's system-function
// table.
void RegisterSystemFunctions(vm::Machine& machine, SystemFunctionContext& context);

}  // namespace kr::devtools
