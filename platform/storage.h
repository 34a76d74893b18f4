// Files the engine writes and must not lose: the steps of replacing a file
// so that a crash, a power cut or a full disk leaves either the old or the
// new file whole. The engine builds its sequences from these steps (see
// save/save_storage.h); the implementations only carry them out.
//
// Every operation returns 0 or an error number of <cerrno> (ENOENT, EACCES,
// ENOSPC, EIO ...), so callers can show the C run-time text of the failure.
// Paths are host paths (UTF-8, '/').
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kr::platform {

// A file being written. Dropping it without Close closes it (and forgets
// any error of that close).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the end of the file.
  virtual int Write(std::span<const uint8_t> bytes) = 0;
  // Puts everything written so far on the disk (fsync).
  virtual int Sync() = 0;
  virtual int Close() = 0;
};

// A file open for reading at any offset.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size when it was opened.
  virtual uint64_t size() const = 0;
  // Reads exactly out.size() bytes at `offset`; EIO when they are not all
  // there (the file shrank).
  virtual int ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Opens a regular file for reading: ENOENT when missing, EISDIR for a
  // folder, EINVAL for anything else that is not a plain file.
  virtual int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) = 0;
  // The names in a folder (not "." and ".."); ENOENT when it does not exist.
  virtual int ListFolder(const std::string& folder, std::vector<std::string>* names) = 0;
  // Creates a folder and the folders above it that are missing; 0 when it
  // exists already. *created tells whether any folder was made.
  virtual int MakeFolders(const std::string& folder, bool* created) = 0;
  // 0 when `path` does not exist or is a file that may be written in place;
  // EACCES for a read-only file, EISDIR for a folder.
  virtual int ProbeWritable(const std::string& path) = 0;
  // Creates a new file that did not exist (EEXIST when the name is taken by
  // anything, a dangling link included). When `like` names an existing
  // file, the new one gets its permissions.
  virtual int CreateExclusive(const std::string& path, const std::string& like,
                              std::unique_ptr<WritableFile>* out) = 0;
  // Renames a file over another in one step.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Puts the folder's entries (new names, renames) on the disk.
  virtual int SyncFolder(const std::string& folder) = 0;
  virtual int Remove(const std::string& path) = 0;
};

}  // namespace kr::platform
