// Rewriting a file whole: the new contents go to a fresh file beside the
// old one and are renamed over it once complete, so a full disk or a crash
// keeps the old file. The temporary file is created exclusively ("wbx"):
// whatever already stands at a candidate name (a file, a folder, a link to
// somewhere else) is never written through nor removed; the next name is
// tried instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace kr {

// Candidate names of the temporary file tried before giving up: enough to
// step over the leftovers of a few interrupted writes.
inline constexpr int kReplacementNames = 16;

// Candidate `attempt` (0 .. kReplacementNames - 1) for the temporary file
// that replaces `target`: "<target>.tmp<attempt>".
inline std::string ReplacementName(const std::string& target, int attempt) {
  return target + ".tmp" + std::to_string(attempt);
}

class FileReplacement {
 public:
  explicit FileReplacement(std::filesystem::path target) : target_(std::move(target)) {}
  // Removes the temporary file unless it was renamed over the target.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the temporary file ("<target>.tmp0", ".tmp1", ... the first
  // that does not exist yet). Null when the folder refuses a new file or
  // every candidate name is taken.
  std::FILE* Open();
  std::FILE* file() const { return file_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  // Flushes and closes the temporary file; false when that fails (or it
  // was never opened), and the temporary is then removed.
  bool Close();
  // Renames the closed temporary file over the target; false (and the
  // temporary removed) when the rename fails.
  bool Commit();

 private:
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  bool closed_ = false;
};

// Replaces the file `path` by one holding `bytes`, through a
// FileReplacement; false when it cannot be created or written.
bool ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace kr
