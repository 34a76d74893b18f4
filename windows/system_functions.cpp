#include "windows/system_functions.h"

#include "base/sjis.h"
#include "save/settings_files.h"
#include "vm/machine.h"
#include "vm/system_function_table.h"
#include "windows/script_paths.h"

namespace kr::windows {
namespace {

SystemFunctions& Self(void* owner) { return *static_cast<SystemFunctions*>(owner); }
int64_t FunctionNumber(vm::Machine& m) { return m.args().Number(vm::kSystemFunctionNumber); }
std::string Text(vm::Machine& m, int operand) { return vm::SystemFunctionText(m, vm::kSystemFunctionText1 + operand - 1); }
std::string Name(vm::Machine& m, int operand) { return vm::SystemFunctionName(m, vm::kSystemFunctionText1 + operand - 1); }
int64_t Integer(vm::Machine& m, int operand) {
  return vm::SystemFunctionInteger(m, vm::kSystemFunctionInteger1 + operand - 1);
}
uint8_t Output(vm::Machine& m, int64_t value) { return vm::StoreSystemFunctionResult(m, value); }
uint8_t OutputText(vm::Machine& m, std::string_view text) { return vm::StoreSystemFunctionResult(m, text); }

// A registry key below `root` from a script's key name ("Software\Maker").
RegistryKey KeyOf(RegistryRoot root, std::string path) {
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return RegistryKey{root, std::move(path)};
}

}  // namespace

// 25 (BMP) and 26 (PNG): where to save a picture; on OK the chosen name
// goes to the output in the engine's form, on Cancel it stays as it was.
uint8_t SystemFunctions::SaveFile(vm::Machine& m, void* owner) {
  const bool png = FunctionNumber(m) == 26;
  platform::SaveFileSpec spec;
  spec.title = sjis::FromUtf8("保存する場所を指定してください。");
  spec.filter_label = png ? "PNG File(*.png)" : "BMP File(*.bmp)";
  spec.pattern = png ? "*.png" : "*.bmp";
  const std::string initial = Name(m, 1);
  if (!initial.empty()) spec.initial = save::HostFromEngineForm(initial);
  const platform::TextAnswer a = Self(owner).dialogs_.SaveFile(spec);
  if (a.kind != platform::TextAnswer::Kind::kOk) return vm::kContinue;
  return OutputText(m, save::EngineFormFromHost(a.text));
}

// 33: deletes a value of a key of the current user, and the key with it
// once the value is gone; 36 a value of a key of the machine; 37 a key of
// the machine. What the store answers is not reported.
uint8_t SystemFunctions::RegistryDelete(vm::Machine& m, void* owner) {
  RegistryStore& registry = Self(owner).registry_;
  const int64_t function = FunctionNumber(m);
  const RegistryKey key = KeyOf(function == 33 ? RegistryRoot::kCurrentUser : RegistryRoot::kLocalMachine, Name(m, 1));
  if (key.path.empty()) return vm::kContinue;
  if (function == 37) {
    registry.DeleteKey(key);
  } else if (registry.DeleteValue(key, Text(m, 2)) && function == 33) {
    registry.DeleteKey(key);
  }
  return vm::kContinue;
}

// 100 hides the main window, 110 shows it.
uint8_t SystemFunctions::ShowMainWindow(vm::Machine& m, void* owner) {
  WindowSystem& windows = Self(owner).windows_;
  WindowRecord* r = windows.exists(0) ? windows.record(0) : nullptr;
  if (r == nullptr) return vm::kContinue;
  const bool shown = FunctionNumber(m) == 110;
  r->visible = shown ? 1 : 0;
  windows.Show(0, shown);
  return vm::kContinue;
}

// 120: opens text operand 1 (a web address, or a file or folder) with the
// desktop's program for it. It is handed over as one argument, so nothing
// in it is ever taken for a command or an option.
uint8_t SystemFunctions::OpenInBrowser(vm::Machine& m, void* owner) {
  const std::string text = Text(m, 1);
  if (text.empty()) return vm::kContinue;
  std::string target;
  if (ScriptPaths::IsWebAddress(text)) {
    target = text;
  } else {
    target = save::HostFromEngineForm(vm::SystemFunctionName(m, vm::kSystemFunctionText1));
    if (!target.empty() && target.front() == '-') target = "./" + target;
  }
  Self(owner).host_.OpenInBrowser(target);
  return vm::kContinue;
}

// 10102: the edit box on the main window with text operand 1, at integer
// operands 1, 2 (client coordinates) and of size 3 x 4.
uint8_t SystemFunctions::CreateEditBox(vm::Machine& m, void* owner) {
  SystemFunctions& self = Self(owner);
  if (!self.windows_.exists(0)) return vm::kContinue;
  const platform::Rect rect{static_cast<int>(Integer(m, 1)), static_cast<int>(Integer(m, 2)),
                            static_cast<int>(Integer(m, 3)), static_cast<int32_t>(Integer(m, 4))};
  self.edit_box_.Open(self.windows_.record(0)->handle, rect, Text(m, 1), kEditBoxLimit);
  return vm::kContinue;
}

// 10103: the main window is asked to close, as its close message does.
uint8_t SystemFunctions::CloseMainWindow(vm::Machine&, void* owner) {
  Self(owner).windows_.queue().Post({Message::Kind::kClose, 0});
  return vm::kContinue;
}

// 10104: the main window's title becomes text operand 1.
uint8_t SystemFunctions::SetTitle(vm::Machine& m, void* owner) {
  WindowSystem& windows = Self(owner).windows_;
  if (!windows.exists(0)) return vm::kContinue;
  WindowRecord* r = windows.record(0);
  r->title = Text(m, 1);
  windows.video().SetTitle(r->handle, r->title);
  return vm::kContinue;
}

// 10105: the main window's title.
uint8_t SystemFunctions::ReadTitle(vm::Machine& m, void* owner) {
  WindowSystem& windows = Self(owner).windows_;
  return OutputText(m, windows.exists(0) ? windows.record(0)->title : std::string());
}

// 10201: the text-input dialog with text operand 1; outputs 1 for OK (the
// text is kept for 10205) and 0 for Cancel. A dialog that cannot be shown
// fails the command.
uint8_t SystemFunctions::InputText(vm::Machine& m, void* owner) {
  SystemFunctions& self = Self(owner);
  platform::TextInputSpec spec;
  spec.caption = sjis::FromUtf8("編集");
  spec.initial = Text(m, 1);
  spec.max_bytes = kEditBoxLimit;
  spec.multi_line = true;
  const platform::TextAnswer a = self.dialogs_.InputText(spec);
  if (a.kind == platform::TextAnswer::Kind::kUnavailable) return vm::kYieldError;
  const bool ok = a.kind == platform::TextAnswer::Kind::kOk;
  if (ok) self.entered_text_ = a.text.substr(0, kEnteredTextBytes - 1);
  return Output(m, ok ? 1 : 0);
}

// 10205: the text entered in the last text-input dialog.
uint8_t SystemFunctions::ReadEnteredText(vm::Machine& m, void* owner) { return OutputText(m, Self(owner).entered_text_); }

// 20005 gives the edit box the focus, 20006 takes it away.
uint8_t SystemFunctions::FocusEditBox(vm::Machine& m, void* owner) {
  Self(owner).edit_box_.SetFocus(FunctionNumber(m) == 20005);
  return vm::kContinue;
}

// 20011 / 20012: the engine stops its frame steps while the user moves the
// main window (on), or goes on (off).
uint8_t SystemFunctions::SuspendWhileMoving(vm::Machine& m, void* owner) {
  Self(owner).windows_.settings().suspend_while_moving = FunctionNumber(m) == 20011;
  return vm::kContinue;
}

// 21000: a folder chosen by the user (text operand 1 selected at first,
// text operand 2 the prompt); empty on Cancel.
uint8_t SystemFunctions::BrowseFolder(vm::Machine& m, void* owner) {
  platform::FolderSpec spec;
  spec.prompt = Text(m, 2);
  const std::string initial = Name(m, 1);
  if (!initial.empty()) spec.initial = save::HostFromEngineForm(initial);
  const platform::TextAnswer a = Self(owner).dialogs_.BrowseFolder(spec);
  return OutputText(m, a.kind == platform::TextAnswer::Kind::kOk ? save::EngineFormFromHost(a.text) : std::string());
}

void SystemFunctions::Register(vm::Machine& machine) {
  machine.RegisterSystemFunction(25, SaveFile, this);
  machine.RegisterSystemFunction(26, SaveFile, this);
  machine.RegisterSystemFunction(33, RegistryDelete, this);
  machine.RegisterSystemFunction(36, RegistryDelete, this);
  machine.RegisterSystemFunction(37, RegistryDelete, this);
  machine.RegisterSystemFunction(100, ShowMainWindow, this);
  machine.RegisterSystemFunction(110, ShowMainWindow, this);
  machine.RegisterSystemFunction(120, OpenInBrowser, this);
  machine.RegisterSystemFunction(10102, CreateEditBox, this);
  machine.RegisterSystemFunction(10103, CloseMainWindow, this);
  machine.RegisterSystemFunction(10104, SetTitle, this);
  machine.RegisterSystemFunction(10105, ReadTitle, this);
  machine.RegisterSystemFunction(10201, InputText, this);
  machine.RegisterSystemFunction(10205, ReadEnteredText, this);
  machine.RegisterSystemFunction(20005, FocusEditBox, this);
  machine.RegisterSystemFunction(20006, FocusEditBox, this);
  machine.RegisterSystemFunction(20011, SuspendWhileMoving, this);
  machine.RegisterSystemFunction(20012, SuspendWhileMoving, this);
  machine.RegisterSystemFunction(21000, BrowseFolder, this);
}

}  // namespace kr::windows
