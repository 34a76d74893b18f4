/*
 * Backs SharedBlock with POSIX shared memory objects, mapped read-write and shared.
 * CreateSharedMemory makes or reuses the named object, sizes it, zeroes it and returns a block
 * that unlinks the name when it is destroyed. OpenSharedMemory maps an existing object at its
 * current size and leaves the name in place. Each descriptor is closed right after mapping,
 * because the mapping alone keeps the object reachable.
 */
#include "platform/shared_memory.h"

#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr::platform {
namespace {

// POSIX names start with one slash and hold no other.
std::string PosixName(const std::string& name) { return "/" + name; }

class PosixSharedBlock final : public SharedBlock {
 public:
  PosixSharedBlock(void* data, size_t size, std::string unlink_name)
      : data_(static_cast<uint8_t*>(data)), size_(size), unlink_name_(std::move(unlink_name)) {}
  ~PosixSharedBlock() override {
    munmap(data_, size_);
    // Only the creating side holds a name to unlink; openers pass an empty one.
    if (!unlink_name_.empty()) shm_unlink(unlink_name_.c_str());
  }
  uint8_t* data() override { return data_; }
  size_t size() const override { return size_; }

 private:
  uint8_t* data_;
  size_t size_;
  std::string unlink_name_;
};

}  // namespace

std::unique_ptr<SharedBlock> CreateSharedMemory(const std::string& name, size_t size) {
  // A zero-length mapping cannot be made, so a size of zero is refused before anything is created.
  if (size == 0) return nullptr;
  const std::string posix = PosixName(name);
  const int fd = shm_open(posix.c_str(), O_CREAT | O_RDWR, 0600);
  if (fd < 0) return nullptr;
  // A block left behind by a run that crashed is cut to nothing first, so
  // no old byte survives into the new one.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    // The name is removed on failure, so OpenSharedMemory finds no half-sized object under it.
    shm_unlink(posix.c_str());
    return nullptr;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    shm_unlink(posix.c_str());
    return nullptr;
  }
  std::memset(p, 0, size);
  return std::make_unique<PosixSharedBlock>(p, size, posix);
}

std::unique_ptr<SharedBlock> OpenSharedMemory(const std::string& name) {
  const int fd = shm_open(PosixName(name).c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  // An object that still has no size, such as one its creator has not yet truncated, counts as
  // absent.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  const auto size = static_cast<size_t>(st.st_size);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  return std::make_unique<PosixSharedBlock>(p, size, std::string());
}

}  // namespace kr::platform
