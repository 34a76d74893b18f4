/*
 * Routes each dialog to the desktop first and, only when that answers kUnavailable, to a dialog
 * drawn by WindowChrome over the attached window. Message boxes and error dialogs can be handed to
 * another thread through defer_, which returns a default answer at once. Each dialog that is
 * really shown is bracketed by a Modal, so the hook sees true before it opens and false after it
 * closes. SaveFile repeats its fallback dialog until the user confirms replacing an existing file
 * or picks a new name.
 */
#include "windows/dialog_service.h"

#include <filesystem>
#include <string>

#include "base/format.h"
#include "base/sjis.h"
#include "windows/gui/dialogs.h"

namespace kr::windows {

// Shows the cursor and sets the modal flag for as long as a dialog is open.
class DialogService::Modal {
 public:
  // The hook is held by reference, so the destructor calls whatever modal_hook_ holds when the
  // dialog ends.
  explicit Modal(const DialogService& s) : hook_(s.modal_hook_) {
    if (hook_) hook_(true);
  }
  ~Modal() {
    if (hook_) hook_(false);
  }

 private:
  const std::function<void(bool)>& hook_;
};

void DialogService::Attach(WindowChrome* chrome, std::function<platform::WindowHandle()> window) {
  chrome_ = chrome;
  window_ = std::move(window);
}

platform::WindowHandle DialogService::Window() const {
  // Both Attach arguments must be set; the function is then asked on each call, so a window
  // created after Attach is found.
  if (!chrome_ || !window_) return platform::kNoWindow;
  return window_();
}

platform::Answer DialogService::ShowMessageBox(const platform::MessageBoxSpec& spec) {
  // The lambda copies spec and this, and runs later on a thread where defer_ answers false. The
  // Modal comes after this check, so a deferred box never sets the modal flag on the calling
  // thread.
  if (defer_ && defer_([this, spec] { ShowMessageBox(spec); })) return platform::DefaultAnswer(spec);
  Modal modal(*this);
  const platform::Answer a = desktop_.ShowMessageBox(spec);
  if (a != platform::Answer::kUnavailable) return a;
  const platform::WindowHandle w = Window();
  // Without a window the fallback cannot be drawn, so the caller still sees kUnavailable.
  if (w == platform::kNoWindow) return platform::Answer::kUnavailable;
  gui::MessageBoxDialog box(spec, chrome_->painter());
  chrome_->RunModal(w, box);
  return box.answer();
}

platform::ErrorDialogAnswer DialogService::ErrorDialog(const platform::ErrorDialogSpec& spec) {
  // A thread that must not wait leaves the dialog to the main thread and
  // goes on as if Close was chosen: the editor starts only on a click.
  if (defer_ && defer_([this, spec] { ErrorDialog(spec); })) return platform::ErrorDialogAnswer::kClose;
  Modal modal(*this);
  return desktop_.ErrorDialog(spec);
}

platform::TextAnswer DialogService::InputText(const platform::TextInputSpec& spec) {
  Modal modal(*this);
  platform::TextAnswer a = desktop_.InputText(spec);
  if (a.kind != platform::TextAnswer::Kind::kUnavailable) return a;
  const platform::WindowHandle w = Window();
  if (w == platform::kNoWindow) return a;
  gui::TextInputDialog dialog(spec, chrome_->painter());
  chrome_->RunModal(w, dialog);
  return dialog.answer();
}

platform::TextAnswer DialogService::SaveFile(const platform::SaveFileSpec& spec) {
  Modal modal(*this);
  platform::TextAnswer a = desktop_.SaveFile(spec);
  if (a.kind != platform::TextAnswer::Kind::kUnavailable) return a;
  const platform::WindowHandle w = Window();
  if (w == platform::kNoWindow) return a;
  std::string start = spec.initial;
  for (;;) {
    gui::PathDialog dialog(gui::PathDialog::Mode::kSaveFile, spec.title, spec.filter_label, spec.pattern, start,
                           chrome_->painter());
    chrome_->RunModal(w, dialog);
    a = dialog.answer();
    std::error_code ec;
    // Cancel, or a name that does not exist, ends the loop; exists reports false on a filesystem
    // error, so such a name is returned as well.
    if (a.kind != platform::TextAnswer::Kind::kOk || !std::filesystem::exists(a.text, ec)) return a;
    // An existing file is replaced only when the user says so.
    platform::MessageBoxSpec ask;
    ask.caption = spec.title;
    const FormatArg args[] = {sjis::FromUtf8(std::filesystem::path(a.text).filename().string())};
    ask.text = FormatText(sjis::FromUtf8("%s は既に存在します。\n上書きしますか?"), args);
    ask.buttons = platform::Buttons::kYesNo;
    // The second button is the default on this Yes/No box.
    ask.default_button = 2;
    ask.icon = platform::Icon::kWarning;
    gui::MessageBoxDialog box(ask, chrome_->painter());
    chrome_->RunModal(w, box);
    if (box.answer() == platform::Answer::kYes) return a;
    // No: back to the dialog, at the name chosen.
    start = a.text;
  }
}

platform::TextAnswer DialogService::BrowseFolder(const platform::FolderSpec& spec) {
  Modal modal(*this);
  platform::TextAnswer a = desktop_.BrowseFolder(spec);
  if (a.kind != platform::TextAnswer::Kind::kUnavailable) return a;
  const platform::WindowHandle w = Window();
  if (w == platform::kNoWindow) return a;
  // A folder dialog has no filter label or pattern.
  gui::PathDialog dialog(gui::PathDialog::Mode::kFolder, spec.prompt, {}, {}, spec.initial, chrome_->painter());
  chrome_->RunModal(w, dialog);
  return dialog.answer();
}

}  // namespace kr::windows
