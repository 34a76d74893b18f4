// Host services over POSIX: flock-based named locks in the runtime folder,
// a UNIX socket beside each lock for bring-forward requests, XDG folders,
// programs started and documents opened, and the restart of the engine.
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
  bool Open(const std::string& target, const std::vector<std::string>& args, bool wait) override;
  std::string AssociatedProgram(const std::string& host_path) override;
  bool OpenInBrowser(const std::string& target) override;
  uint64_t FreeBytes(const std::string& host_path) override;
  bool IsAdministrator() override;
  std::string FindProgram(const std::string& name) override;
  std::unique_ptr<ChildProcess> StartChild(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& folder) override;
  std::unique_ptr<SharedBlock> CreateSharedBlock(const std::string& name, size_t size) override;
};

// The figures of a /proc/meminfo text: MemTotal, and MemAvailable (or, on
// kernels without it, MemFree + Buffers + Cached). All zero when the text
// has no MemTotal.
MemoryStatus ParseMemInfo(std::string_view meminfo);
// Replaces this process by a new run of the executable with `argv` (the
// restart after a clean shutdown). Returns only when that failed.
bool Reexecute(const std::string& executable, const std::vector<std::string>& argv);

// The full path of `program` found on $PATH (a name with a '/' is taken as
// it is); empty when there is no such executable file.
std::string FindProgram(const std::string& program);

// The folder that holds lock files and sockets: $XDG_RUNTIME_DIR, else this
// user's own /tmp/kirano-<uid> (mode 0700); empty when neither can be used.
std::string RuntimeFolder();

}  // namespace kr::platform
