// Host services over POSIX: flock-based named locks in the runtime folder,
// a UNIX socket beside each lock for bring-forward requests, XDG folders.
#pragma once

#include <string_view>

#include "platform/host.h"

namespace kr::platform {

class PosixHost final : public Host {
 public:
  std::unique_ptr<NamedLock> TryLock(const std::string& name, bool* held_elsewhere) override;
  std::unique_ptr<ForwardListener> ListenForward(const std::string& name) override;
  bool SendForward(const std::string& name) override;
  std::string ExecutablePath() override;
  std::string ApplicationDataFolder() override;
  std::string DocumentsFolder() override;
  std::string ConfigFolder() override;
  bool SetCurrentFolder(const std::string& folder) override;
  std::string CurrentFolder() override;
  int ProcessorCount() override;
  MemoryStatus Memory() override;
  bool Spawn(const std::string& program, const std::vector<std::string>& args) override;
};

// The figures of a /proc/meminfo text: MemTotal, and MemAvailable (or, on
// kernels without it, MemFree + Buffers + Cached). All zero when the text
// has no MemTotal.
MemoryStatus ParseMemInfo(std::string_view meminfo);

// The folder that holds lock files and sockets: $XDG_RUNTIME_DIR, else this
// user's own /tmp/kirano-<uid> (mode 0700); empty when neither can be used.
std::string RuntimeFolder();

}  // namespace kr::platform
