#include "platform/posix_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/shared_memory.h"
#include "platform/subprocess.h"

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

namespace {

std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `path` without waiting and without leaving a zombie behind: an
// intermediate child starts the program and ends at once, so the program
// belongs to init. Only async-signal-safe calls happen after fork.
bool StartDetached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgumentVector(path, args);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execv(argv[0], argv.data());
      const char failed = 1;  // tell the engine the program did not start
      (void)!write(pipe_fds[1], &failed, 1);
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  close(pipe_fds[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec (close-on-exec) or carries a
  // byte when exec failed.
  char failed = 0;
  ssize_t n;
  while ((n = read(pipe_fds[0], &failed, 1)) < 0 && errno == EINTR) {
  }
  close(pipe_fds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

// Starts `path` and waits until it ends; false when it could not start.
bool RunWaiting(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv = ArgumentVector(path, args);
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // posix_spawn reports a failed exec as the child's exit 127.
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The first word of a desktop entry's Exec line, quotes removed.
std::string ExecProgram(const std::string& exec) {
  std::string word;
  size_t i = 0;
  while (i < exec.size() && exec[i] == ' ') ++i;
  if (i < exec.size() && exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    while (i < exec.size() && exec[i] != ' ') word += exec[i++];
  }
  return word;
}

// The Exec program of desktop entry `id` in the XDG application folders.
std::string DesktopEntryProgram(const std::string& id) {
  std::vector<std::string> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  folders.push_back(home && *home == '/' ? std::string(home) : Home() + "/.local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::istringstream parts(list);
  for (std::string part; std::getline(parts, part, ':');)
    if (!part.empty() && part[0] == '/') folders.push_back(part);
  for (const std::string& folder : folders) {
    std::ifstream in(folder + "/applications/" + id);
    if (!in) continue;
    bool main_group = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] == '[') main_group = line.rfind("[Desktop Entry]", 0) == 0;
      if (main_group && line.rfind("Exec=", 0) == 0) return ExecProgram(line.substr(5));
    }
  }
  return {};
}

std::string Query(const std::vector<std::string>& argv) {
  Subprocess::Options o;
  o.argv = argv;
  std::string out, err;
  if (RunProgram(o, 10000, &out, &err) != 0) return {};
  return Trimmed(out);
}

}  // namespace

std::string FindProgram(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const char* path = std::getenv("PATH");
  std::istringstream parts(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(parts, folder, ':');) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

bool PosixHost::Open(const std::string& target, const std::vector<std::string>& args, bool wait) {
  if (target.empty()) return false;
  const bool address = target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0;
  if (!address && IsExecutableFile(target)) return wait ? RunWaiting(target, args) : StartDetached(target, args);
  // Documents, folders and web addresses go to the desktop's program.
  const std::string opener = FindProgram("xdg-open");
  if (opener.empty()) return false;
  return wait ? RunWaiting(opener, {target}) : StartDetached(opener, {target});
}

bool PosixHost::OpenInBrowser(const std::string& target) {
  if (target.empty()) return false;
  const std::string opener = FindProgram("xdg-open");
  return !opener.empty() && StartDetached(opener, {target});
}

uint64_t PosixHost::FreeBytes(const std::string& host_path) {
  struct statvfs s {};
  if (statvfs(host_path.empty() ? "." : host_path.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * static_cast<uint64_t>(s.f_frsize);
}

bool PosixHost::IsAdministrator() { return geteuid() == 0; }

std::string PosixHost::AssociatedProgram(const std::string& host_path) {
  const std::string mime_tool = FindProgram("xdg-mime");
  if (mime_tool.empty()) return {};
  const std::string type = Query({mime_tool, "query", "filetype", host_path});
  if (type.empty() || type.find('/') == std::string::npos) return {};
  const std::string id = Query({mime_tool, "query", "default", type});
  if (id.empty() || id.find('/') != std::string::npos) return {};
  const std::string program = DesktopEntryProgram(id);
  if (program.empty()) return {};
  const std::string found = FindProgram(program);
  return found.empty() ? program : found;
}

bool Reexecute(const std::string& executable, const std::vector<std::string>& argv) {
  if (executable.empty() || argv.empty()) return false;
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  execv(executable.c_str(), v.data());
  return false;
}

bool PosixHost::Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  return posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

std::string PosixHost::FindProgram(const std::string& name) { return platform::FindProgram(name); }

namespace {
class WatchedChild final : public ChildProcess {
 public:
  explicit WatchedChild(std::unique_ptr<Subprocess> p) : process_(std::move(p)) {}
  bool Ended() override { return process_->Wait(0); }
  void Kill() override { process_->Kill(); }

 private:
  std::unique_ptr<Subprocess> process_;  // its destructor kills and reaps a child still running
};
}  // namespace

std::unique_ptr<ChildProcess> PosixHost::StartChild(const std::string& program, const std::vector<std::string>& args,
                                                    const std::string& folder) {
  Subprocess::Options o;
  o.argv.push_back(program);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.working_folder = folder;
  auto p = Subprocess::Start(o);
  if (!p) return nullptr;
  return std::make_unique<WatchedChild>(std::move(p));
}

std::unique_ptr<SharedBlock> PosixHost::CreateSharedBlock(const std::string& name, size_t size) {
  return CreateSharedMemory(name, size);
}

}  // namespace kr::platform
