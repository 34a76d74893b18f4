// The registry read command (slot 78): id 0 the key path ("HKEY_...\..."),
// id 1 the value name, id 2 the output text variable. A path that does not
// start with a root name leaves the output alone; a missing key or value
// (or one longer than the 1024-byte read buffer) writes 0 or "".
#pragma once

#include "windows/registry_store.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

inline constexpr int kSlotRegistryRead = 78;
inline constexpr size_t kRegistryReadBytes = 1024;

class RegistryCommands {
 public:
  explicit RegistryCommands(RegistryStore& store) : store_(store) {}
  void Register(vm::Machine& machine);
  RegistryStore& store() { return store_; }

 private:
  RegistryStore& store_;
};

}  // namespace kr::windows
