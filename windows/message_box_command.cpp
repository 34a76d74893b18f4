#include "windows/message_box_command.h"

#include "base/sjis.h"
#include "vm/machine.h"

namespace kr::windows {
namespace {

// Cuts a Shift-JIS text to `bytes`, never inside a character.
std::string Cut(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t step = sjis::IsLeadByte(text[i]) ? 2 : 1;
    if (i + step > bytes) break;
    i += step;
    end = i;
  }
  text.resize(end);
  return text;
}

platform::Icon IconOf(int64_t id) {
  switch (id) {
    case 1: return platform::Icon::kInformation;
    case 2: return platform::Icon::kQuestion;
    case 3: return platform::Icon::kWarning;
    case 4: return platform::Icon::kError;
    default: return platform::Icon::kNone;
  }
}

// Message box (10): id 0 caption, 1 text, 9 initial text, 10 entered text
// (output), 11 button (output), 13/14/15 OK-Cancel / Yes-No /
// Yes-No-Cancel, 16 input dialog, 17 input length, 18 default button, 19
// icon, 20 do nothing. Fails when the dialog cannot be shown.
uint8_t MessageBoxHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  if (a.Given(20)) return vm::kContinue;
  MessageBoxRequest r;
  r.caption = std::string(a.Text(0));
  r.text = std::string(a.Text(1));
  r.initial = std::string(a.Text(9));
  r.ok_cancel = a.Given(13);
  r.yes_no = a.Given(14);
  r.yes_no_cancel = a.Given(15);
  r.input = a.Given(16);
  r.max_length = a.Number(17);
  r.default_button = a.Number(18, 1);
  r.icon = a.Number(19);
  const MessageBoxResult result = ShowMessageBox(static_cast<MessageBoxCommands*>(owner)->dialogs(), r);
  if (!result.shown) return vm::kYieldError;
  if (result.button && a.Given(11) && !m.StoreInteger(m.ArgumentRef(11), *result.button)) return vm::kYieldError;
  if (result.text && a.Given(10) && !m.StoreText(m.ArgumentRef(10), *result.text)) return vm::kYieldError;
  return vm::kContinue;
}

// End engine (13): id 0 = 1 starts the engine again after it has ended.
uint8_t EndEngineHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<MessageBoxCommands*>(owner)->EndEngine(m.args().Number(0) == 1);
  return vm::kYield;
}

}  // namespace

MessageBoxResult ShowMessageBox(platform::Dialogs& dialogs, const MessageBoxRequest& r) {
  MessageBoxResult out;
  if (r.input) {
    platform::TextInputSpec spec;
    spec.caption = r.caption;
    spec.prompt = r.text;
    spec.initial = r.initial;
    spec.max_bytes = r.max_length > 0 ? static_cast<size_t>(std::min<int64_t>(r.max_length, kInputTextBytes)) : 0;
    // The engine's input dialog has OK only.
    spec.cancel_button = false;
    const platform::TextAnswer a = dialogs.InputText(spec);
    if (a.kind == platform::TextAnswer::Kind::kUnavailable) return out;
    out.shown = true;
    out.button = 1;
    // An outside program may still offer Cancel: the text stays as it was.
    out.text = Cut(a.kind == platform::TextAnswer::Kind::kOk ? a.text : r.initial, kInputTextBytes);
    return out;
  }
  platform::MessageBoxSpec spec;
  spec.caption = r.caption;
  spec.text = r.text;
  spec.buttons = r.yes_no_cancel ? platform::Buttons::kYesNoCancel
                 : r.yes_no      ? platform::Buttons::kYesNo
                 : r.ok_cancel   ? platform::Buttons::kOkCancel
                                 : platform::Buttons::kOk;
  spec.default_button = r.default_button >= 1 && r.default_button <= 3 ? static_cast<int>(r.default_button) : 1;
  spec.icon = IconOf(r.icon);
  platform::Answer a = dialogs.ShowMessageBox(spec);
  if (a == platform::Answer::kUnavailable) {
    // Nobody could be asked: printed, with the default button's answer.
    platform::PrintMessageBox(spec.caption, spec.text);
    a = platform::DefaultAnswer(spec);
  }
  out.shown = true;
  switch (a) {
    case platform::Answer::kNo: out.button = 2; break;
    case platform::Answer::kCancel: out.button = spec.buttons == platform::Buttons::kYesNoCancel ? 3 : 2; break;
    default: out.button = 1; break;
  }
  return out;
}

void MessageBoxCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotMessageBox, MessageBoxHandler, this);
  machine.RegisterCommand(kSlotEndEngine, EndEngineHandler, this);
}

}  // namespace kr::windows
