// The host system: folders, processors, processes, the single-instance
// guard and the channel a second instance uses to reach the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr::platform {

// A held named lock (the named mutex of the original). Released on destruction.
class NamedLock {
 public:
  virtual ~NamedLock() = default;
};

// The first instance listens; a second instance sends "bring forward"
// (window message 1044) through it.
class ForwardListener {
 public:
  virtual ~ForwardListener() = default;
  // Number of bring-forward requests received since the last call. Never blocks.
  virtual int Poll() = 0;
};

// The system's memory figures (what system variables 5..7 report).
struct MemoryStatus {
  uint64_t total_bytes = 0;      // physical memory
  uint64_t available_bytes = 0;  // physical memory available without swapping
  int32_t load_percent = 0;      // 0..100: the part of physical memory in use
};

// A named block of memory shared with another process.
class SharedBlock {
 public:
  virtual ~SharedBlock() = default;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

// A started program that is watched without blocking.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // a child still running is killed
  // True once the program has ended (never waits).
  virtual bool Ended() = 0;
  virtual void Kill() = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Takes the named lock without waiting. Returns null and sets *held_elsewhere
  // when another process holds it; null with *held_elsewhere false when the
  // lock could not be made at all.
  virtual std::unique_ptr<NamedLock> TryLock(const std::string& name, bool* held_elsewhere) = 0;
  virtual std::unique_ptr<ForwardListener> ListenForward(const std::string& name) = 0;
  // Sends one bring-forward request; false when nobody listens.
  virtual bool SendForward(const std::string& name) = 0;

  // Folders in host form (UTF-8, '/'-separated, no trailing '/').
  virtual std::string ExecutablePath() = 0;
  virtual std::string ApplicationDataFolder() = 0;  // $XDG_DATA_HOME
  virtual std::string DocumentsFolder() = 0;        // XDG documents folder
  virtual std::string ConfigFolder() = 0;           // $XDG_CONFIG_HOME
  virtual bool SetCurrentFolder(const std::string& folder) = 0;
  virtual std::string CurrentFolder() = 0;

  virtual int ProcessorCount() = 0;
  virtual MemoryStatus Memory() = 0;
  // Starts a program and does not wait for it; false when it could not start.
  virtual bool Spawn(const std::string& program, const std::vector<std::string>& args) = 0;

  // Runs `target` when it is a program (an executable file, started with
  // `args`), else opens it with the desktop's program for it (a document, a
  // folder, an http or https address: xdg-open; `args` are not used). With
  // `wait`, returns once the started program has ended. False when nothing
  // could be started.
  virtual bool Open(const std::string& target, const std::vector<std::string>& args, bool wait) = 0;
  // The program the desktop opens the file `host_path` with, as a path;
  // empty when it has none.
  virtual std::string AssociatedProgram(const std::string& host_path) = 0;

  // Hands `target` (a web address or a file) to the desktop's opener
  // (xdg-open) as one argument, never through a shell, and does not wait.
  // False when nothing could be started.
  virtual bool OpenInBrowser(const std::string& target) = 0;
  // The bytes the process may still write on the file system holding
  // `host_path` (0 when it cannot be asked).
  virtual uint64_t FreeBytes(const std::string& host_path) = 0;
  // Whether the process runs with the system administrator's rights
  // (effective user id 0).
  virtual bool IsAdministrator() = 0;
  // The developer tools' outside programs.
  // The full path of `name` found along $PATH (a name holding a '/' is
  // taken as it stands when it is an executable file); empty when none.
  virtual std::string FindProgram(const std::string&) { return {}; }
  // Starts `program` with `args` (no shell) in `folder` and watches it;
  // null when it could not start.
  virtual std::unique_ptr<ChildProcess> StartChild(const std::string&, const std::vector<std::string>&,
                                                   const std::string&) {
    return nullptr;
  }
  // A named block shared with a child (created zeroed, removed when
  // closed); null when it cannot be made.
  virtual std::unique_ptr<SharedBlock> CreateSharedBlock(const std::string&, size_t) { return nullptr; }
};

}  // namespace kr::platform
