// The system functions (command 116) the virtual machine answers itself:
// 1 (502), 2 (message box), 10/30/31 (removed-function notices), 15 (write
// a text file), 51/52 (debug log), 20013/20014 (clock hold) and 20021.
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "base/sjis.h"
#include "resources/file_access.h"
#include "vm/commands_internal.h"
#include "vm/system_function_table.h"

namespace kr::vm::detail {
namespace {

// The host path of a file name a script gives: backslashes are folder
// separators and relative names lie in the current folder (the game folder
// unless system function 32 changed it). Folders and files
// that exist are found whatever the letter case of the name (the game folder
// scripts read is in lower case), as on the engine's Windows file system.
std::filesystem::path HostPath(Machine& m, const std::string& engine_name, const resources::FolderIndex* index) {
  std::vector<std::string_view> parts;
  const std::string_view name = engine_name;
  size_t start = 0;
  for (size_t i = 0;;) {
    if (i >= name.size() || name[i] == '\\') {
      if (i > start) parts.push_back(name.substr(start, i - start));
      if (i >= name.size()) break;
      start = ++i;
      continue;
    }
    i += sjis::IsLeadByte(name[i]) && i + 1 < name.size() ? 2 : 1;
  }
  const bool absolute = !name.empty() && name.front() == '\\';
  std::error_code ec;
  std::filesystem::path base = absolute ? std::filesystem::path("/") : std::filesystem::current_path(ec);
  if (!absolute && ec) base = m.environment().game_folder_host;
  return resources::FindHostPath(std::move(base), parts, index);
}

int64_t FunctionNumber(Machine& m) { return m.args().Number(kSystemFunctionNumber); }
std::string Text(Machine& m, int operand) {
  return SystemFunctionText(m, kSystemFunctionText1 + operand - 1);
}
uint8_t Stored(bool ok) { return ok ? kContinue : kYieldError; }

// 1: stores 502 into the output.
uint8_t Version(Machine& m, void*) { return Stored(m.StoreInteger(ArgRef(m, kSystemFunctionOutput), 502)); }

// 2: a message box with "= " and text operand 1.
uint8_t ShowText(Machine& m, void*) {
  const FormatArg args[] = {Text(m, 1)};
  m.errors().MessageBox("", FormatText("= %s", args));
  return kContinue;
}

// 10, 30, 31: functions the engine no longer has; says so.
uint8_t Removed(Machine& m, void*) {
  m.errors().MessageBox("", "COM:" + std::to_string(FunctionNumber(m)) + " Deleted.");
  return kContinue;
}

// 15: writes text operand 2 and a line end into the file text operand 1
// names (relative names in the current folder); a file that cannot be opened
// is left alone.
// The letter case of the name comes from the loose-file index, and the write
// is noted in it, so writing many files into one folder lists it only once.
uint8_t WriteTextFile(Machine& m, void*) {
  const resources::FolderIndex* index = m.file_access() ? &m.file_access()->loose_index() : nullptr;
  const std::filesystem::path path = HostPath(m, BackslashSeparated(Text(m, 1)), index);
  resources::WriteHostFile(path, Text(m, 2) + "\r\n", index);
  return kContinue;
}

// 51: deletes the debug log.
uint8_t DeleteDebugLog(Machine& m, void*) {
  m.debug_log().Delete();
  return kContinue;
}

// 52: appends text operand 1 to the debug log.
uint8_t AppendDebugLog(Machine& m, void*) {
  m.debug_log().Append(kDebugLogFileName, true, Text(m, 1));
  return kContinue;
}

// 20013 holds the clock, 20014 releases it.
uint8_t HoldClock(Machine& m, void*) {
  m.HoldClock(FunctionNumber(m) == 20013);
  return kContinue;
}

// 20021: stores 0 into the output.
uint8_t Zero(Machine& m, void*) { return Stored(m.StoreInteger(ArgRef(m, kSystemFunctionOutput), 0)); }

}  // namespace

void RegisterVmSystemFunctions(Machine& m) {
  m.RegisterSystemFunction(1, Version, nullptr);
  m.RegisterSystemFunction(2, ShowText, nullptr);
  m.RegisterSystemFunction(10, Removed, nullptr);
  m.RegisterSystemFunction(15, WriteTextFile, nullptr);
  m.RegisterSystemFunction(30, Removed, nullptr);
  m.RegisterSystemFunction(31, Removed, nullptr);
  m.RegisterSystemFunction(51, DeleteDebugLog, nullptr);
  m.RegisterSystemFunction(52, AppendDebugLog, nullptr);
  m.RegisterSystemFunction(20013, HoldClock, nullptr);
  m.RegisterSystemFunction(20014, HoldClock, nullptr);
  m.RegisterSystemFunction(20021, Zero, nullptr);
}

}  // namespace kr::vm::detail
