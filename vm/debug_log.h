// The developer debug log: scripts append lines to "debuglog.txt" in the
// game folder and can delete it. The first line of a run starts a section
// with a time stamp; past 10 MB written in a run every further line also
// warns the user to delete or move the file. Write failures are ignored:
// the log never stops the engine.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dialogs.h"

namespace kr::vm {

inline constexpr char kDebugLogFileName[] = "debuglog.txt";
inline constexpr int64_t kDebugLogLimit = 10485760;

class DebugLog {
 public:
  explicit DebugLog(platform::Dialogs& dialogs);

  void SetFolder(std::filesystem::path host_folder);
  // The local time used for the section header (the system's by default).
  void SetTimeSource(std::function<std::tm()> now) { now_ = std::move(now); }

  // Appends `text` and a line feed to `file_name` in the game folder. The
  // first call of a run deletes the file first when `delete_first` is set
  // and writes the section header.
  void Append(std::string_view file_name, bool delete_first, std::string_view text);
  // Deletes "debuglog.txt" in the game folder.
  void Delete();

 private:
  // Appends one line under the lock; returns the bytes written.
  int64_t AppendLine(const std::filesystem::path& path, std::string_view line);

  platform::Dialogs& dialogs_;
  std::filesystem::path folder_;
  std::function<std::tm()> now_;
  std::mutex mutex_;
  bool first_write_ = true;
  int64_t log_bytes_ = 0;
};

}  // namespace kr::vm
