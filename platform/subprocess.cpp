/*
 * Starts an outside program with fork and execvpe, then tracks it through a Subprocess that holds
 * the child's pid and, once reaped, its exit status. Start builds the argument and environment
 * arrays before forking; in the child it only changes folder, redirects output and execs. Wait
 * reaps the child, either blocking or polling, and the destructor kills and reaps a child that is
 * still running. RunProgram ties these together: it creates temporary files for the streams to
 * capture, starts and waits, kills on timeout, then reads the files back and removes them.
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kr::platform {

std::unique_ptr<Subprocess> Subprocess::Start(const Options& o) {
  if (o.argv.empty()) return nullptr;
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are made.
  std::vector<std::string> env_strings;
  // An inherited entry is dropped when its name equals a key of o.environment (rfind at 0 is a
  // prefix test on "key="), so the value appended below is the only one; e.g. with PATH in both,
  // the child sees just the given PATH.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : o.environment) replaced |= entry.rfind(k + "=", 0) == 0;
    if (!replaced) env_strings.push_back(std::move(entry));
  }
  for (const auto& [k, v] : o.environment) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers stay valid because env_strings is not resized after this loop.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  // exec takes char* arrays; the strings are not written through these pointers.
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* folder = o.working_folder.empty() ? nullptr : o.working_folder.c_str();
  const char* out_path = o.stdout_path.empty() ? nullptr : o.stdout_path.c_str();
  const char* err_path = o.stderr_path.empty() ? nullptr : o.stderr_path.c_str();

  pid_t pid = fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    // Status 127 marks a failed chdir or exec, and Wait reports it as exit_code 127.
    if (folder && chdir(folder) != 0) _exit(127);
    if (out_path) {
      int f = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When the file cannot be opened, the inherited stream stays in place.
      if (f >= 0) dup2(f, 1), close(f);
    }
    if (err_path) {
      int f = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0) dup2(f, 2), close(f);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  auto p = std::unique_ptr<Subprocess>(new Subprocess());
  p->pid_ = pid;
  return p;
}

Subprocess::~Subprocess() {
  if (!ended_) {
    Kill();
    Wait(-1);
  }
}

bool Subprocess::Wait(int timeout_ms) {
  if (ended_) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // A negative timeout blocks in waitpid; otherwise WNOHANG returns 0 while the child runs, and
    // the loop polls every 5 ms until the deadline.
    pid_t r = waitpid(pid_, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      ended_ = true;
      // A child ended by SIGKILL (9) gives 128 + 9 = 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0) return false;
    if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Subprocess::Terminate() {
  // Checking ended_ avoids signalling a pid that has already been reaped and may since belong to
  // another process.
  if (!ended_ && pid_ > 0) kill(pid_, SIGTERM);
}

void Subprocess::Kill() {
  if (!ended_ && pid_ > 0) kill(pid_, SIGKILL);
}

namespace {
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

int RunProgram(const Subprocess::Options& options, int timeout_ms, std::string* out, std::string* err) {
  Subprocess::Options o = options;
  char out_tmpl[] = "/tmp/kirano-out-XXXXXX";
  char err_tmpl[] = "/tmp/kirano-err-XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file; the fd is closed and only the path is passed
  // on, so the child reopens it with O_TRUNC. On failure that stream is inherited and its string
  // is left unchanged.
  int out_fd = out ? mkstemp(out_tmpl) : -1;
  int err_fd = err ? mkstemp(err_tmpl) : -1;
  if (out_fd >= 0) {
    close(out_fd);
    o.stdout_path = out_tmpl;
  }
  if (err_fd >= 0) {
    close(err_fd);
    o.stderr_path = err_tmpl;
  }
  // Stays -1 when Start returns null (empty argv or fork failure).
  int code = -1;
  if (auto p = Subprocess::Start(o)) {
    // After a timeout the child is killed and reaped, so the result is normally 137.
    if (!p->Wait(timeout_ms)) {
      p->Kill();
      p->Wait(-1);
    }
    code = p->exit_code();
  }
  if (out_fd >= 0) {
    *out = ReadAll(out_tmpl);
    unlink(out_tmpl);
  }
  if (err_fd >= 0) {
    *err = ReadAll(err_tmpl);
    unlink(err_tmpl);
  }
  return code;
}

}  // namespace kr::platform
