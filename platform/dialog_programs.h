// Dialogs shown by an outside program: zenity when it is installed, else
// kdialog. They ask for a text (one line or several), a file name to save
// under, or a folder, and look like the rest of the user's desktop. When
// neither program is installed (or it cannot open a window) the answer is
// kUnavailable and the engine draws its own dialog instead.
#pragma once

#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace kr::platform {

enum class DialogProgram { kNone, kZenity, kKdialog };

class DialogPrograms {
 public:
  // `search_path`: the folders to look for the programs in, ':'-separated;
  // empty = $PATH.
  explicit DialogPrograms(std::string search_path = {});

  TextAnswer InputText(const TextInputSpec& spec);
  TextAnswer SaveFile(const SaveFileSpec& spec);
  TextAnswer BrowseFolder(const FolderSpec& spec);

  // The program used, with its full path (found on the first use).
  DialogProgram program();
  const std::string& program_path();

  // The command lines (argv[0] the program's path). `text_file` is a file
  // holding the initial text of a multi-line input (zenity reads it from
  // there). Exposed for tests.
  static std::vector<std::string> InputCommand(DialogProgram p, const std::string& path, const TextInputSpec& spec,
                                               const std::string& text_file);
  static std::vector<std::string> SaveCommand(DialogProgram p, const std::string& path, const SaveFileSpec& spec);
  static std::vector<std::string> FolderCommand(DialogProgram p, const std::string& path, const FolderSpec& spec);

 private:
  void Find();
  // Runs the program; kOk with its output (the last line break removed),
  // kCancel, or kUnavailable when it failed.
  TextAnswer Run(const std::vector<std::string>& argv);

  std::string search_path_;
  bool searched_ = false;
  DialogProgram program_ = DialogProgram::kNone;
  std::string program_path_;
};

}  // namespace kr::platform
