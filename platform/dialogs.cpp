/*
 * Maps a box's buttons to answers by their position, works out the answer a box nobody sees takes,
 * and backs MessageBox with a copy printed on stderr when the implementation cannot show the box.
 */
#include "platform/dialogs.h"

#include <cstdio>

#include "base/sjis.h"

namespace kr::platform {

int ButtonCount(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk: return 1;
    case Buttons::kYesNo:
    case Buttons::kOkCancel: return 2;
    case Buttons::kYesNoCancel: return 3;
  }
  // A value that no case names is treated as a single OK button.
  return 1;
}

Answer ButtonAnswer(Buttons buttons, int index) {
  switch (buttons) {
    case Buttons::kOk: return Answer::kOk;
    // Index 1 is the first button; an index naming no later button gives the first one's answer,
    // so kYesNoCancel maps 1, 2, 3 to Yes, No, Cancel and 0 or 4 to Yes.
    case Buttons::kYesNo: return index == 2 ? Answer::kNo : Answer::kYes;
    case Buttons::kOkCancel: return index == 2 ? Answer::kCancel : Answer::kOk;
    case Buttons::kYesNoCancel: return index == 3 ? Answer::kCancel : index == 2 ? Answer::kNo : Answer::kYes;
  }
  return Answer::kOk;
}

Answer DefaultAnswer(const MessageBoxSpec& spec) {
  const int n = ButtonCount(spec.buttons);
  // An out-of-range default_button falls back to the first: with kOkCancel, 3 gives kOk.
  return ButtonAnswer(spec.buttons, spec.default_button >= 1 && spec.default_button <= n ? spec.default_button : 1);
}

Answer Dialogs::MessageBox(std::string_view caption, std::string_view text, Buttons buttons) {
  MessageBoxSpec spec;
  spec.caption = std::string(caption);
  spec.text = std::string(text);
  spec.buttons = buttons;
  const Answer a = ShowMessageBox(spec);
  if (a != Answer::kUnavailable) return a;
  PrintMessageBox(caption, text);
  return DefaultAnswer(spec);
}

ErrorDialogAnswer DefaultErrorAnswer(const ErrorDialogSpec& spec) {
  // Edit only when the button can be pressed and is still the default.
  return spec.edit_enabled() && spec.edit_default ? ErrorDialogAnswer::kEdit : ErrorDialogAnswer::kClose;
}

void PrintMessageBox(std::string_view caption, std::string_view text) {
  std::string out = "kirano: ";
  if (!caption.empty()) out += sjis::ToUtf8(caption) + ": ";
  out += sjis::ToUtf8(text);
  out += '\n';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace kr::platform
