// Storage doubles for tests.
//
// MemoryStorage keeps files in memory the way a disk keeps them across a
// power cut: what was written reaches the disk only with Sync, and a new
// name, a rename or a removal only with SyncFolder of its folder. Crash()
// throws away everything that had not reached the disk, so a test can cut
// the power at any step of a sequence and look at what a reboot would find.
//
// FaultyStorage passes every operation on to another Storage and makes the
// operation with a chosen number fail, optionally with everything after it
// (the machine has stopped), so each step of a sequence can be made to fail
// in turn.
#pragma once

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace kr::platform {

class MemoryStorage final : public Storage {
 public:
  MemoryStorage();

  int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) override;
  int ListFolder(const std::string& folder, std::vector<std::string>* names) override;
  int MakeFolders(const std::string& folder, bool* created) override;
  int ProbeWritable(const std::string& path) override;
  int CreateExclusive(const std::string& path, const std::string& like, std::unique_ptr<WritableFile>* out) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int Remove(const std::string& path) override;

  // Test set-up and inspection. Put() writes a file straight to the disk
  // (its folders too), as if it had been there for a long time.
  void Put(const std::string& path, std::vector<uint8_t> bytes);
  bool Exists(const std::string& path) const { return names_.files.count(path) != 0; }
  std::vector<uint8_t> Contents(const std::string& path) const;
  void SetReadOnly(const std::string& path, bool read_only);
  // The power cut: only what reached the disk is left.
  void Crash();

 private:
  struct Inode {
    std::vector<uint8_t> data, durable;
    bool read_only = false;
  };
  struct Entries {
    std::map<std::string, std::shared_ptr<Inode>> files;
    std::set<std::string> folders;
  };
  friend class MemoryFile;

  Entries names_;    // what the running system sees
  Entries on_disk_;  // what a reboot would find (before Crash filters it)
};

class FaultyStorage final : public Storage {
 public:
  explicit FaultyStorage(Storage& inner) : inner_(inner) {}

  // Operation number `index` (counting from 0 over every call, the calls
  // on written files included) fails with `error`; with `stop` set every
  // later one fails too. -1 fails nothing.
  void FailAt(int index, int error = EIO, bool stop = false) {
    fail_at_ = index;
    error_ = error;
    stop_ = stop;
  }
  // The next operation called `name` fails with `error` (once).
  void FailNext(const std::string& name, int error = EIO) {
    fail_name_ = name;
    error_ = error;
  }
  int operations() const { return count_; }
  // The operations so far, by name ("write", "sync", "rename" ...).
  const std::vector<std::string>& log() const { return log_; }
  bool failed() const { return failed_; }

  int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) override;
  int ListFolder(const std::string& folder, std::vector<std::string>* names) override;
  int MakeFolders(const std::string& folder, bool* created) override;
  int ProbeWritable(const std::string& path) override;
  int CreateExclusive(const std::string& path, const std::string& like, std::unique_ptr<WritableFile>* out) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int Remove(const std::string& path) override;

  // Counts one operation; true when it must fail.
  bool Fails(const char* name);
  int error() const { return error_; }

 private:
  Storage& inner_;
  int fail_at_ = -1, error_ = EIO, count_ = 0;
  bool stop_ = false, failed_ = false;
  std::string fail_name_;
  std::vector<std::string> log_;
};

}  // namespace kr::platform
