// Message boxes and the error dialog. Texts are Shift-JIS; implementations
// convert them at the edge.
#pragma once

#include <string>
#include <string_view>

namespace kr::platform {

enum class Buttons { kOk, kYesNo };
enum class Answer { kOk, kYes, kNo };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal message box. Headless implementations print it and take the
  // default button (Ok, or Yes for a question).
  virtual Answer MessageBox(std::string_view caption, std::string_view text, Buttons buttons) = 0;
  // The engine's error dialog: shown once per run by the error reporter.
  virtual void ErrorDialog(std::string_view title, std::string_view message) = 0;
};

}  // namespace kr::platform
