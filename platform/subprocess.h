// Child processes with captured output: used by the end-to-end tests and by
// the developer tools that start outside programs.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kr::platform {

class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;                                 // argv[0] is the program
    std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
    std::string working_folder;                                    // empty = ours
    std::string stdout_path, stderr_path;                          // empty = inherited
  };
  // Starts the program; null when it could not be started.
  static std::unique_ptr<Subprocess> Start(const Options& options);
  ~Subprocess();  // kills a child that is still running

  // Waits up to timeout_ms (negative = forever). True when the child ended;
  // then exit_code() is its status, or 128 + signal when a signal ended it.
  bool Wait(int timeout_ms);
  void Kill();
  // Asks the child to end (SIGTERM), as a desktop does.
  void Terminate();
  int exit_code() const { return exit_code_; }

 private:
  Subprocess() = default;
  int pid_ = -1;
  int exit_code_ = -1;
  bool ended_ = false;
};

// Runs a program to its end (or kills it after timeout_ms) and returns its
// exit status; stdout and stderr are captured into the strings when given.
int RunProgram(const Subprocess::Options& options, int timeout_ms, std::string* out = nullptr,
               std::string* err = nullptr);

}  // namespace kr::platform
