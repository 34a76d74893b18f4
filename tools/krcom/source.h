// Source files and the diagnostics that name a file, a line and a column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr::krcom {

// A position in a source file: file index into the compilation's file list,
// 1-based line and column (columns count characters, not bytes).
struct Pos {
  int file = 0;
  int line = 1;
  int col = 1;
};

struct SourceFile {
  std::string path;  // host path as given or found (UTF-8)
  std::string name;  // script name written to krt_list.kbn (UTF-8, '\' separated)
  std::string text;  // UTF-8 contents
};

struct Diagnostic {
  Pos pos;
  std::string message;  // UTF-8
  bool warning = false;  // printed as "warning:", does not stop the compilation
};

class Diagnostics {
 public:
  // Compilation stops collecting after this many errors.
  static constexpr int kMaxErrors = 50;

  void Error(Pos pos, std::string message);
  // A note that does not stop the compilation (a command that does nothing
  // on this platform).
  void Warning(Pos pos, std::string message);
  bool has_errors() const { return errors_ > 0; }
  int error_count() const { return errors_; }
  bool full() const { return errors_ >= kMaxErrors; }
  const std::vector<Diagnostic>& list() const { return list_; }

  // "file:line:col: error: message" (or "warning:") lines, one per
  // diagnostic, in order.
  std::string Format(const std::vector<SourceFile>& files) const;

 private:
  std::vector<Diagnostic> list_;
  int errors_ = 0;
};

}  // namespace kr::krcom
