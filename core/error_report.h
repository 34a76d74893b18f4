// Numbered engine error reports: the text table from kre.kbn with the
// built-in overrides, the location header of the running script, the fatal
// flag, one dialog per run, and an "error <number>:" line on stderr for every
// report (the game's text, then " -- " and the English sentence of
// core/error_glosses.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "platform/dialogs.h"

namespace kr::core {

// Where the running script is, for the location header. The interpreter
// provides it; without one (start-up, file access) reports have no header.
class LocationSource {
 public:
  virtual ~LocationSource() = default;
  // True when a task is current; then *script_name and *line are filled.
  virtual bool CurrentLocation(std::string* script_name, int32_t* line) const = 0;
};

struct ErrorLocation {
  std::string script_name;  // empty = no name
  int32_t line = 1;
};

inline constexpr char kDebugDialogTitle[] = "KIRANO Debug Info.";
inline constexpr char kLicenceDialogTitle[] = "License Information";
inline constexpr int kMaxErrorTexts = 256;

class ErrorReporter {
 public:
  ErrorReporter(platform::Dialogs& dialogs, std::atomic<uint8_t>& stop_flag);

  // The texts of kre.kbn (at most 256 pairs; later pairs are dropped).
  void SetTexts(std::vector<std::pair<int32_t, std::string>> texts);
  void SetLocationSource(const LocationSource* source) { location_source_ = source; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& title() const { return title_; }
  // The error dialog in debug mode offers the Edit button, which calls
  // `edit` with the failing script and line and leaves the dialog open.
  void SetDebugMode(bool on) { debug_mode_ = on; }
  void SetEditHandler(std::function<void(const ErrorLocation&)> edit) { edit_ = std::move(edit); }
  // Called before the error dialog opens (the engine shows the cursor and
  // ends its auto-hide there).
  void SetBeforeDialog(std::function<void()> hook) { before_dialog_ = std::move(hook); }
  // Receives every "error <number>: ..." line (UTF-8, no newline). Stderr by default.
  void SetLineSink(std::function<void(const std::string&)> sink) { line_sink_ = std::move(sink); }

  // The four report operations. The formatted ones use the error text as a
  // printf format for `args`.
  void Report(int32_t number, bool fatal) { Emit(number, fatal, true, {}); }
  void ReportPlain(int32_t number, bool fatal) { Emit(number, fatal, false, {}); }
  void ReportFormatted(int32_t number, bool fatal, std::span<const FormatArg> args) {
    Emit(number, fatal, true, args);
  }
  void ReportFormattedPlain(int32_t number, bool fatal, std::span<const FormatArg> args) {
    Emit(number, fatal, false, args);
  }
  // Reports an error carried by a Result, with or without the location.
  void Report(const Error& error, bool fatal, bool with_location) {
    Emit(error.number, fatal, with_location, error.args);
  }
  // A report of `number` whose text is the caller's own (Shift-JIS, a printf
  // format for `error.args`) in place of the table's: for the few places
  // where one number is shown with a different message.
  void ReportWithText(const Error& error, std::string_view text, bool fatal, bool with_location) {
    Emit(error.number, fatal, with_location, error.args, &text);
  }

  // The plain message box (caption, text), system-modal with no owner.
  void MessageBox(std::string_view caption, std::string_view text);

  // A note for the game's maker that changes nothing in the game (a picture
  // file that does not exist, a file skipped): one line "warning: <text>"
  // (UTF-8) to the same place as the error lines, with the script location
  // when a task is running. No dialog, no stop.
  // Call it from the thread that runs the scripts, or before they run.
  void Warn(std::string_view utf8_text) { Notice("warning", utf8_text); }
  // The same without the script location, from any thread (loaders).
  void WarnPlain(std::string_view utf8_text) { Notice("warning", utf8_text, false); }
  // The same with another word in front ("note", "kirano").
  void Notice(std::string_view kind, std::string_view utf8_text, bool with_location = true);
  // The warning of a media file a script names that does not exist, where
  // the game goes on without it (a picture becomes the blank picture):
  // `what` says what kind of file ("picture", "sound"), `sjis_name` is the
  // name as the script gave it.
  void WarnMissingFile(std::string_view what, std::string_view sjis_name);

  // Text lookup: kre.kbn first, built-in texts override, fallback last.
  std::string LookupText(int32_t number) const;

  // Stops the game after an error that was reported as one the game goes on
  // from, for the failures that stop it anyway (a picture that cannot be
  // loaded into a layer): the run ends as after a fatal report.
  void StopGame();

  ErrorLocation location() const;
  bool dialog_shown() const { return dialog_shown_; }
  // True while the stop flag stands as the last fatal report left it.
  bool ended_by_fatal() const { return last_fatal_ && stop_flag_.load() != 0; }
  int report_count() const { return report_count_; }

 private:
  void Emit(int32_t number, bool fatal, bool with_location, std::span<const FormatArg> args,
            const std::string_view* own_text = nullptr);

  platform::Dialogs& dialogs_;
  std::atomic<uint8_t>& stop_flag_;
  const LocationSource* location_source_ = nullptr;
  std::vector<std::pair<int32_t, std::string>> texts_;
  std::string title_ = kDebugDialogTitle;
  std::function<void(const std::string&)> line_sink_;
  bool debug_mode_ = false;
  std::function<void(const ErrorLocation&)> edit_;
  std::function<void()> before_dialog_;
  mutable std::mutex mutex_;
  ErrorLocation location_;
  bool dialog_shown_ = false;
  bool last_fatal_ = false;
  int report_count_ = 0;
};

// The built-in text of a number, or null when the engine has none.
const std::string* BuiltInErrorText(int32_t number);

}  // namespace kr::core
