#include "platform/posix_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

extern char** environ;

namespace kr::platform {
namespace {

// Lock and socket names come from game identifiers and folders; anything
// outside a safe set becomes '_' so a name can never leave the runtime folder.
std::string SafeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    out += ok ? static_cast<char>(c) : '_';
  }
  if (out.empty() || out[0] == '.') out = "_" + out;
  return out;
}

std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? h : "/tmp";
}

std::string EnvOr(const char* var, const std::string& fallback) {
  const char* v = std::getenv(var);
  return v && *v == '/' ? std::string(v) : fallback;
}

// The lock file is removed when the lock is released, so runs leave nothing
// behind. It is removed while still locked: a process that opened it just
// before finds, once it has the lock, that the name no longer leads to the
// file it locked, and starts again with a fresh file (see TryLock).
class FlockLock final : public NamedLock {
 public:
  FlockLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FlockLock() override {
    unlink(path_.c_str());
    flock(fd_, LOCK_UN);
    close(fd_);
  }

 private:
  int fd_;
  std::string path_;
};

// The bring-forward message travels as one datagram: reading it can never
// block the engine's message loop, however a sender behaves.
class SocketListener final : public ForwardListener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketListener() override {
    close(fd_);
    unlink(path_.c_str());
  }
  int Poll() override {
    constexpr int kMostPerPoll = 16;  // a flood is read over several turns
    int count = 0;
    for (int i = 0; i < kMostPerPoll; ++i) {
      char buf[16];
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) break;
      if (n == 4 && std::memcmp(buf, "1044", 4) == 0) ++count;
    }
    return count;
  }

 private:
  int fd_;
  std::string path_;
};

std::string SocketPath(const std::string& name) {
  const std::string folder = RuntimeFolder();
  return folder.empty() ? std::string() : folder + "/kirano-" + SafeName(name) + ".sock";
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string RuntimeFolder() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  if (d && *d == '/' && stat(d, &st) == 0 && S_ISDIR(st.st_mode) && access(d, W_OK) == 0) return d;
  // Without a runtime folder: a folder of this user's own under /tmp, so
  // another user's lock or socket can never stand in the way or be reached.
  const std::string own = "/tmp/kirano-" + std::to_string(getuid());
  mkdir(own.c_str(), 0700);
  if (lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
    return own;
  return {};
}

std::unique_ptr<NamedLock> PosixHost::TryLock(const std::string& name, bool* held_elsewhere) {
  *held_elsewhere = false;
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return nullptr;
  std::string path = folder + "/kirano-" + SafeName(name) + ".lock";
  // A file left by a run that crashed is simply locked again.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *held_elsewhere = errno == EWOULDBLOCK;
      close(fd);
      return nullptr;
    }
    // The holder before us may have removed the file between our open and
    // our lock; then the lock is on a file nobody else will find.
    struct stat locked, named;
    if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      return std::make_unique<FlockLock>(fd, path);
    close(fd);
  }
  return nullptr;
}

std::unique_ptr<ForwardListener> PosixHost::ListenForward(const std::string& name) {
  std::string path = SocketPath(name);
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return nullptr;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The caller holds the game's lock, so a socket file left here belongs to a
  // run that ended without cleaning up.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  chmod(path.c_str(), 0600);
  return std::make_unique<SocketListener>(fd, path);
}

bool PosixHost::SendForward(const std::string& name) {
  sockaddr_un addr;
  if (!FillAddress(SocketPath(name), &addr)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Never waits: a busy or vanished first instance just misses the message.
  bool ok = sendto(fd, "1044", 4, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 4;
  close(fd);
  return ok;
}

std::string PosixHost::ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string PosixHost::ApplicationDataFolder() { return EnvOr("XDG_DATA_HOME", Home() + "/.local/share"); }

std::string PosixHost::ConfigFolder() { return EnvOr("XDG_CONFIG_HOME", Home() + "/.config"); }

std::string PosixHost::DocumentsFolder() {
  // XDG_DOCUMENTS_DIR from user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents"
  std::ifstream in(ConfigFolder() + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = Home() + v.substr(5);
    if (!v.empty() && v[0] == '/') {
      while (v.size() > 1 && v.back() == '/') v.pop_back();
      return v;
    }
  }
  return Home() + "/Documents";
}

bool PosixHost::SetCurrentFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }

std::string PosixHost::CurrentFolder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

MemoryStatus ParseMemInfo(std::string_view text) {
  uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
  bool have_available = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    // "   12345 kB"
    uint64_t kib = 0;
    bool digits = false;
    for (char c : line.substr(colon + 1)) {
      if (c >= '0' && c <= '9') {
        if (kib > UINT64_MAX / 10 / 1024) break;  // no machine has that much
        kib = kib * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
      } else if (digits) {
        break;
      }
    }
    if (!digits) continue;
    if (key == "MemTotal") {
      total = kib;
    } else if (key == "MemAvailable") {
      available = kib;
      have_available = true;
    } else if (key == "MemFree") {
      free = kib;
    } else if (key == "Buffers") {
      buffers = kib;
    } else if (key == "Cached") {
      cached = kib;
    }
  }
  MemoryStatus m;
  if (total == 0) return m;
  if (!have_available) available = free + buffers + cached;
  available = std::min(available, total);
  m.total_bytes = total * 1024;
  m.available_bytes = available * 1024;
  m.load_percent = static_cast<int32_t>((total - available) * 100 / total);
  return m;
}

MemoryStatus PosixHost::Memory() {
  std::ifstream in("/proc/meminfo");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MemoryStatus m = ParseMemInfo(text);
  if (m.total_bytes != 0) return m;
  // Without /proc: the kernel's own figures.
  struct sysinfo info {};
  if (sysinfo(&info) != 0 || info.totalram == 0) return m;
  const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  m.total_bytes = static_cast<uint64_t>(info.totalram) * unit;
  m.available_bytes = std::min<uint64_t>((static_cast<uint64_t>(info.freeram) + info.bufferram) * unit, m.total_bytes);
  m.load_percent = static_cast<int32_t>((m.total_bytes - m.available_bytes) * 100 / m.total_bytes);
  return m;
}

int PosixHost::ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool PosixHost::Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  return posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace kr::platform
