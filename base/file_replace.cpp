/*
 * Replaces a file through a temporary file beside it. Open creates the temporary exclusively, the
 * caller writes through the returned FILE*, Close flushes and closes it, and Commit renames it
 * over the target. Any failed step calls Discard, which closes and deletes the temporary and
 * returns the object to its unopened state. The destructor does the same for anything that was
 * never committed.
 */
#include "base/file_replace.h"

#include <string>
#include <system_error>

namespace kr {
namespace fs = std::filesystem;

FileReplacement::~FileReplacement() { Discard(); }

std::FILE* FileReplacement::Open() {
  // After a successful Close, temporary_ stays set until Commit or Discard, so a second Open is
  // refused.
  if (file_ != nullptr || !temporary_.empty()) return nullptr;  // one temporary per replacement
  for (int attempt = 0; attempt < kReplacementNames; ++attempt) {
    fs::path candidate = ReplacementName(target_.string(), attempt);
    if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) {
      temporary_ = std::move(candidate);
      file_ = file;
      return file_;
    }
    // A name that is taken (even by a dangling link) moves on to the next;
    // anything else means the folder refuses new files.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return nullptr;
  }
  return nullptr;
}

bool FileReplacement::Close() {
  if (file_ == nullptr) {
    Discard();
    return false;
  }
  bool ok = std::fflush(file_) == 0;
  // fclose runs even when fflush failed, so the handle is always released.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) {
    Discard();
    return false;
  }
  closed_ = true;
  return true;
}

bool FileReplacement::Commit() {
  if (!closed_) {
    Discard();
    return false;
  }
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) {
    Discard();
    return false;
  }
  // Clearing the path stops the destructor from deleting the file just renamed into place.
  temporary_.clear();
  closed_ = false;
  return true;
}

void FileReplacement::Discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  closed_ = false;
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);  // only ever the file Open created
  temporary_.clear();
}

bool ReplaceFileContents(const fs::path& path, std::span<const uint8_t> bytes) {
  FileReplacement file(path);
  std::FILE* f = file.Open();
  if (!f) return false;
  // Returning here leaves the destructor to remove the partly written temporary.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
  return file.Close() && file.Commit();
}

}  // namespace kr
