// The engine's dialogs, for every subsystem (the message box command, the
// developer functions, the error reporter, the close confirmation):
//
//   Answer     ShowMessageBox(MessageBoxSpec)   buttons OK, OK/Cancel, Yes/No,
//                                               Yes/No/Cancel; default button
//                                               1..3; icon
//   TextAnswer InputText(TextInputSpec)         one line or several, a byte
//                                               limit, with or without Cancel
//   TextAnswer SaveFile(SaveFileSpec)           a file name to save under (asks
//                                               before an existing file is
//                                               replaced)
//   TextAnswer BrowseFolder(FolderSpec)         a folder
//
// Texts are Shift-JIS, paths host paths (platform/dialogs.h). Each dialog
// is first asked of the desktop (SDL's message box; zenity or kdialog for
// the others). When the desktop cannot show it, the engine draws its own
// over the main window (windows/gui/dialogs.h) once a window is attached;
// before that a message box is printed and takes its default button, and
// the other dialogs answer kUnavailable. Without a screen (--headless) the
// platform answers at once: the default button, the initial text, Cancel
// for files and folders.
//
// While a dialog is open the cursor is shown and the engine's modal flag is
// set (SetModalHook), as around the original's message boxes.
#pragma once

#include <functional>

#include "platform/dialogs.h"
#include "windows/window_chrome.h"

namespace kr::windows {

class DialogService final : public platform::Dialogs {
 public:
  explicit DialogService(platform::Dialogs& desktop) : desktop_(desktop) {}

  // The window the engine's own dialogs are drawn over (the main window;
  // kNoWindow while there is none).
  void Attach(WindowChrome* chrome, std::function<platform::WindowHandle()> window);
  // Called with true before a dialog opens and false after it closed.
  void SetModalHook(std::function<void(bool)> hook) { modal_hook_ = std::move(hook); }
  // A thread that must not wait for a dialog (the loaders, the sound
  // thread) has its message boxes and error dialogs shown later by the main
  // thread: `defer` takes the showing and answers true, and the thread goes
  // on with the box's default answer. It answers false on a thread that
  // shows its dialogs itself.
  void SetDeferral(std::function<bool(std::function<void()>)> defer) { defer_ = std::move(defer); }

  platform::Answer ShowMessageBox(const platform::MessageBoxSpec& spec) override;
  platform::ErrorDialogAnswer ErrorDialog(const platform::ErrorDialogSpec& spec) override;
  platform::TextAnswer InputText(const platform::TextInputSpec& spec) override;
  platform::TextAnswer SaveFile(const platform::SaveFileSpec& spec) override;
  platform::TextAnswer BrowseFolder(const platform::FolderSpec& spec) override;

  platform::Dialogs& desktop() { return desktop_; }

 private:
  class Modal;
  // The window for the engine's own dialogs, or kNoWindow.
  platform::WindowHandle Window() const;

  platform::Dialogs& desktop_;
  WindowChrome* chrome_ = nullptr;
  std::function<platform::WindowHandle()> window_;
  std::function<void(bool)> modal_hook_;
  std::function<bool(std::function<void()>)> defer_;
};

}  // namespace kr::windows
