// Message boxes, the error dialog, and the dialogs that ask the user for a
// text, a file name to save under or a folder. Texts are Shift-JIS (the
// implementations convert them at the edge); paths are host paths (UTF-8,
// '/'-separated).
//
// An implementation that cannot show a dialog answers kUnavailable, so the
// caller can fall back to the engine's own dialogs drawn in its window
// (windows/dialog_service.h puts the two together). MessageBox() is the
// simple form every subsystem uses: a box that cannot be shown is printed
// and answered with its default button.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kr::platform {

enum class Buttons { kOk, kYesNo, kOkCancel, kYesNoCancel };
enum class Answer { kOk, kYes, kNo, kCancel, kUnavailable };
enum class Icon { kNone, kInformation, kQuestion, kWarning, kError };

struct MessageBoxSpec {
  std::string caption;  // Shift-JIS; empty = no caption
  std::string text;     // Shift-JIS
  Buttons buttons = Buttons::kOk;
  int default_button = 1;  // 1..3, counted from the first button
  Icon icon = Icon::kNone;
};

// The buttons of a box in order, and the one `default_button` picks (the
// first when it names no button).
int ButtonCount(Buttons buttons);
Answer ButtonAnswer(Buttons buttons, int index);  // index 1..ButtonCount
Answer DefaultAnswer(const MessageBoxSpec& spec);

// The answer of a dialog that returns a text or a path.
struct TextAnswer {
  enum class Kind { kOk, kCancel, kUnavailable };
  Kind kind = Kind::kUnavailable;
  std::string text;  // kOk: the text (Shift-JIS) or the path (host form)
};

struct TextInputSpec {
  std::string caption;  // Shift-JIS
  std::string prompt;   // Shift-JIS
  std::string initial;  // Shift-JIS
  size_t max_bytes = 0;  // 0 = no limit; counted in Shift-JIS bytes
  bool multi_line = false;
  bool cancel_button = true;  // false: the dialog offers OK only
};

struct SaveFileSpec {
  std::string title;         // Shift-JIS
  std::string filter_label;  // Shift-JIS, e.g. "PNG File(*.png)"
  std::string pattern;       // e.g. "*.png"
  std::string initial;       // host path or bare file name
};

// What the engine's error dialog shows: the report and, for its Edit
// button, where the failing script line is.
struct ErrorDialogSpec {
  std::string title;        // Shift-JIS
  std::string message;      // Shift-JIS
  std::string script_name;  // Shift-JIS; empty when no script was running
  int32_t line = 1;
  bool debug_mode = false;    // the game runs in debug mode: the dialog has an Edit button
  bool edit_default = true;   // Edit is the default button (it is not once it was used)
  // The Edit button can be pressed: debug mode with a known script.
  bool edit_enabled() const { return debug_mode && !script_name.empty(); }
};
enum class ErrorDialogAnswer { kClose, kEdit };
// The button a dialog nobody answers takes.
ErrorDialogAnswer DefaultErrorAnswer(const ErrorDialogSpec& spec);

struct FolderSpec {
  std::string prompt;   // Shift-JIS
  std::string initial;  // host path of the folder selected at first
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A modal message box; kUnavailable when it could not be shown.
  virtual Answer ShowMessageBox(const MessageBoxSpec& spec) = 0;
  // The engine's error dialog: shown once per run by the error reporter
  // (again after each use of its Edit button, which leaves it open).
  virtual ErrorDialogAnswer ErrorDialog(const ErrorDialogSpec& spec) = 0;

  // The dialogs of outside programs (zenity, kdialog). kUnavailable when
  // none can show them.
  virtual TextAnswer InputText(const TextInputSpec&) { return {}; }
  virtual TextAnswer SaveFile(const SaveFileSpec&) { return {}; }
  virtual TextAnswer BrowseFolder(const FolderSpec&) { return {}; }

  // A box with the given buttons and the first one as default; one that
  // cannot be shown is printed to stderr and takes its default button.
  Answer MessageBox(std::string_view caption, std::string_view text, Buttons buttons);
};

// Prints a message box as one block on stderr, converted to UTF-8.
void PrintMessageBox(std::string_view caption, std::string_view text);

}  // namespace kr::platform
