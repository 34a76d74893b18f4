/*
 * Implements each Storage operation directly on POSIX descriptors and paths, reporting 0 for
 * success or an errno value for failure. Readers open only regular files, take the size once, and
 * serve positioned reads through pread. Writers come only from CreateExclusive, which never opens
 * a path that already exists. ProbeWritable, CreateExclusive with a `like` file, Rename and
 * SyncFolder supply the steps of the atomic replacement described in the header, and Remove covers
 * leftovers.
 */
#include "platform/posix_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kr::platform {
namespace {

// Falls back to EIO when errno is 0, so a failed call can never come back as 0, which every caller
// reads as success.
int Errno() { return errno != 0 ? errno : EIO; }

class PosixFile final : public WritableFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Loops until every byte is written. A short write continues from `done`, EINTR retries, and a
  // write that returns 0 becomes ENOSPC rather than an endless loop. For example, 10 bytes written
  // as 6 and then 4 return 0.
  int Write(std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno();
      }
      if (n == 0) return ENOSPC;
      done += static_cast<size_t>(n);
    }
    return 0;
  }
  int Sync() override { return ::fsync(fd_) == 0 ? 0 : Errno(); }
  // fd_ is cleared before the close, so the destructor never closes the same number again after it
  // may have been reused for another file.
  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    // A close that reports an error has still released the descriptor.
    return ::close(fd) == 0 ? 0 : Errno();
  }

 private:
  int fd_;
};

class PosixReadable final : public ReadableFile {
 public:
  PosixReadable(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // Unconditional, because OpenRead constructs this only with a descriptor that opened
  // successfully.
  ~PosixReadable() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  // Reads exactly out.size() bytes. Each pread resumes at offset + done and never moves the
  // descriptor's own position, so reads at different offsets do not disturb each other.
  int ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Errno();
      if (n == 0) return EIO;  // the file is shorter than it was
      done += static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

// Type and size come from fstat on the opened descriptor, so they describe the very file that will
// be read. On every error the descriptor is closed and *out is left untouched.
int PosixStorage::OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno();
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = Errno();
  } else if (S_ISDIR(st.st_mode)) {
    result = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    result = EINVAL;  // a pipe or a device is never a file of ours
  }
  if (result != 0) {
    ::close(fd);
    return result;
  }
  *out = std::make_unique<PosixReadable>(fd, static_cast<uint64_t>(st.st_size));
  return 0;
}

// Appends to *names without clearing it first. The order is whatever readdir yields.
int PosixStorage::ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Errno();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(dir);
  return 0;
}

// Creates missing parents first by recursing on the part before the last slash. For example,
// "a/b/" with only "a" present is trimmed to "a/b", recurses on "a" (which exists, so 0), then
// makes "a/b". *created is only ever set to true, so the caller must initialise it.
int PosixStorage::MakeFolders(const std::string& folder, bool* created) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (f.empty()) return 0;
  struct stat st {};
  if (::stat(f.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const size_t slash = f.find_last_of('/');
  // slash > 0 keeps "/x" from recursing on an empty parent.
  if (slash != std::string::npos && slash > 0) {
    if (const int e = MakeFolders(f.substr(0, slash), created); e != 0) return e;
  }
  if (::mkdir(f.c_str(), 0777) == 0) {
    *created = true;
    return 0;
  }
  // The folder appeared after the stat above, for example made by another process; that counts as
  // success.
  if (errno == EEXIST) return 0;
  return Errno();
}

// A path that does not exist yet counts as writable, because a new file will be created there.
// Only an existing regular file is opened to test its permission.
int PosixStorage::ProbeWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : Errno();
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Opening for writing without truncating changes nothing; it fails for a
  // file the user made read-only, which a rename would otherwise replace.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Errno();
  ::close(fd);
  return 0;
}

// O_EXCL makes the open fail with EEXIST when `path` exists, so no file is ever truncated here. A
// regular `like` file supplies all mode bits, including the special bits kept by 07777.
int PosixStorage::CreateExclusive(const std::string& path, const std::string& like,
                                  std::unique_ptr<WritableFile>* out) {
  mode_t mode = 0666;
  struct stat st {};
  if (!like.empty() && ::stat(like.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  // The umask applies to a new file; the permissions of the file it
  // replaces are taken over as they were.
  if (mode != 0666) ::fchmod(fd, mode);
  *out = std::make_unique<PosixFile>(fd);
  return 0;
}

int PosixStorage::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
}

// An empty folder means the current folder. Fsyncing the folder itself is what makes a rename or
// creation inside it durable.
int PosixStorage::SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  const int result = ::fsync(fd) == 0 ? 0 : Errno();
  ::close(fd);
  return result;
}

int PosixStorage::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : Errno(); }

}  // namespace kr::platform
