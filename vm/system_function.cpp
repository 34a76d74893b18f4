// The system function command (116): small operating-system and developer
// functions behind a function number. Implemented here: 1 (502), 2 (message
// box), 10/30/31 (removed-function notices), 15 (write a text file), 51/52
// (debug log), 20013/20014 (clock hold) and 20021. Other subsystems add
// their functions with Machine::RegisterSystemFunction; numbers nobody
// handles do nothing.
#include <cstdio>
#include <filesystem>

#include "base/format.h"
#include "base/sjis.h"
#include "vm/commands_internal.h"

namespace kr::vm::detail {

std::string BackslashSeparated(std::string name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (sjis::IsLeadByte(name[i])) {
      ++i;
    } else if (name[i] == '/') {
      name[i] = '\\';
    }
  }
  return name;
}

namespace {

constexpr size_t kMaxOperandText = 1023;

// The host path of a file name a script gives: backslashes are folder
// separators and relative names lie in the game folder.
std::filesystem::path HostPath(Machine& m, const std::string& engine_name) {
  std::string utf8 = sjis::ToUtf8(engine_name);
  for (char& c : utf8)
    if (c == '\\') c = '/';
  std::filesystem::path p(utf8);
  if (p.is_relative() && !m.environment().game_folder_host.empty())
    p = std::filesystem::path(m.environment().game_folder_host) / p;
  return p;
}

// system function command (116): 0 function number, 1 output, 2..5 integer
// operand variables, 22..24 text operand variables.
uint8_t SystemFunction(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const int64_t function = a.Number(0);
  const VarRef out = ArgRef(m, 1);
  auto text = [&](int id) {
    if (!a.Given(id)) return std::string();
    std::string t = TextOf(m, ArgRef(m, id));
    if (t.size() > kMaxOperandText) t.resize(kMaxOperandText);
    return t;
  };
  auto result = [&](bool ok) { return ok ? kContinue : kYieldError; };
  switch (function) {
    case 1:
      return result(m.StoreInteger(out, 502));
    case 2: {
      const FormatArg args[] = {text(22)};
      m.errors().MessageBox("", FormatText("= %s", args));
      return kContinue;
    }
    case 10: case 30: case 31:
      m.errors().MessageBox("", "COM:" + std::to_string(function) + " Deleted.");
      return kContinue;
    case 15: {
      const std::filesystem::path path = HostPath(m, BackslashSeparated(text(22)));
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const std::string body = text(23) + "\r\n";
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
      }
      return kContinue;
    }
    case 51:
      m.debug_log().Delete();
      return kContinue;
    case 52:
      m.debug_log().Append(kDebugLogFileName, true, text(22));
      return kContinue;
    case 20013:
    case 20014:
      m.HoldClock(function == 20013);
      return kContinue;
    case 20021:
      return result(m.StoreInteger(out, 0));
    default:
      // Functions owned by other subsystems (windows, dialogs, files ...).
      if (const CommandEntry* extension = m.FindSystemFunction(function))
        return extension->handler(m, extension->owner);
      return kContinue;
  }
}

}  // namespace

void RegisterSystemFunction(Machine& m) { m.RegisterCommand(116, SystemFunction, nullptr); }

}  // namespace kr::vm::detail
