/*
 * Writes the developer debug log under one mutex. Append turns the Shift-JIS file name into a
 * UTF-8 path under the folder set by SetFolder, opens and closes the file for each line, and
 * counts the bytes written in this run. The first Append writes a three-line header whose stamp
 * comes from the time source, which can be replaced. The size warning is built under the lock, but
 * its dialog is shown only after the lock is released.
 */
#include "vm/debug_log.h"

#include <chrono>
#include <cstdio>

#include "base/format.h"
#include "base/sjis.h"

namespace kr::vm {
namespace {

// If localtime fails, the zeroed tm is returned instead, which prints as 00/01/00 time=00:00:00.
std::tm SystemLocalTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (std::tm* p = std::localtime(&t)) tm = *p;
  return tm;
}

}  // namespace

DebugLog::DebugLog(platform::Dialogs& dialogs) : dialogs_(dialogs), now_(SystemLocalTime) {}

void DebugLog::SetFolder(std::filesystem::path host_folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(host_folder);
}

// The file is opened in append-binary mode for each line, so nothing stays open between calls. A
// failed open counts as 0 bytes and is otherwise ignored. The count includes the line feed, so a
// 5-byte line adds 6.
int64_t DebugLog::AppendLine(const std::filesystem::path& path, std::string_view line) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return 0;
  size_t written = std::fwrite(line.data(), 1, line.size(), f);
  written += std::fwrite("\n", 1, 1, f);
  std::fclose(f);
  return static_cast<int64_t>(written);
}

void DebugLog::Append(std::string_view file_name, bool delete_first, std::string_view text) {
  bool warn = false;
  std::string warning;
  {
    std::lock_guard lock(mutex_);
    const std::filesystem::path path = folder_ / std::filesystem::path(sjis::ToUtf8(file_name));
    int64_t appended = 0;
    // first_write_ belongs to the object, not to a file, so only the first Append of a run deletes
    // and writes the header, whatever file name it is given.
    if (first_write_) {
      if (delete_first) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
      }
      // The year is cut to two digits: tm_year 125 gives (125 + 1900) % 100 = 25.
      const std::tm tm = now_();
      const std::string rule = "//" + std::string(76, '-');
      const std::string stamp = FormatPrintf(
          "%02d/%02d/%02d time=%02d:%02d:%02d", (tm.tm_year + 1900) % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec);
      appended += AppendLine(path, rule);
      appended += AppendLine(path, sjis::FromUtf8("//■") + stamp);
      appended += AppendLine(path, rule);
      first_write_ = false;
    }
    appended += AppendLine(path, text);
    // The check uses the total from before this call, so the warning starts with the call after
    // the total reaches kDebugLogLimit and repeats on every later call. The warning text is also
    // written to the file and counted.
    if (log_bytes_ >= kDebugLogLimit) {
      const FormatArg args[] = {std::string(file_name)};
      warning = FormatText(sjis::FromUtf8("log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性が"
                                          "あります。\n\n\t\t\t\t\t\t\t\t\t%s を削除していただくか、\n別の場所に待避させて"
                                          "ください。"),
                           args);
      appended += AppendLine(path, warning);
      warn = true;
    }
    log_bytes_ += appended;
  }
  // The box is modal: it is shown outside the lock.
  if (warn) dialogs_.MessageBox("", warning, platform::Buttons::kOk);
}

void DebugLog::Delete() {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  std::filesystem::remove(folder_ / kDebugLogFileName, ec);
}

}  // namespace kr::vm
