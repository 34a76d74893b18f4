// Named blocks of memory shared between processes over POSIX shared
// memory: the engine and the script compiler talk through two of them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/host.h"

namespace kr::platform {

// Creates (or takes over a stale one of) the named block with exactly
// `size` bytes, all zero; the creator removes the name when the block is
// closed. Null when it cannot be made.
std::unique_ptr<SharedBlock> CreateSharedMemory(const std::string& name, size_t size);
// Maps an existing named block with the size it has; null when there is
// none (or it cannot be mapped).
std::unique_ptr<SharedBlock> OpenSharedMemory(const std::string& name);

}  // namespace kr::platform
