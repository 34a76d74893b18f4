#include "devtools/system_functions.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <span>
#include <system_error>

#include "base/file_replace.h"
#include "base/format.h"
#include "base/sjis.h"
#include "core/error_report.h"
#include "platform/host.h"
#include "resources/file_access.h"
#include "resources/pack_registry.h"
#include "save/settings_files.h"
#include "vm/machine.h"
#include "vm/system_function_table.h"
#include "windows/window_system.h"

namespace kr::devtools {
namespace {

namespace fs = std::filesystem;

SystemFunctionContext& Context(void* owner) { return *static_cast<SystemFunctionContext*>(owner); }
std::string Text(vm::Machine& m, int operand) { return vm::SystemFunctionText(m, vm::kSystemFunctionText1 + operand - 1); }
std::string Name(vm::Machine& m, int operand) { return vm::SystemFunctionName(m, vm::kSystemFunctionText1 + operand - 1); }
int64_t Integer(vm::Machine& m, int operand) {
  return vm::SystemFunctionInteger(m, vm::kSystemFunctionInteger1 + operand - 1);
}
uint8_t Output(vm::Machine& m, int64_t value) { return vm::StoreSystemFunctionResult(m, value); }
uint8_t OutputText(vm::Machine& m, std::string_view text) { return vm::StoreSystemFunctionResult(m, text); }
// The host path of a file or folder name in the engine's form; relative
// names lie in the current folder (the game folder unless function 32
// changed it).
fs::path HostPath(const std::string& engine_name) { return fs::path(save::HostFromEngineForm(engine_name)); }

void ShowListLimit(core::ErrorReporter& errors) {
  const FormatArg args[] = {static_cast<int64_t>(kFileListLimit)};
  static const std::string text = sjis::FromUtf8("リストが %d 個に達しました. 取得を中断します。");
  errors.MessageBox("", FormatText(text, args));
}

// An array a script names by a reference value: the high 32 bits are the
// variable, the low 32 bits its first element. Elements outside the
// variable read as 0 or empty and are not written; system variables are
// never arrays of this kind.
struct ReferencedArray {
  uint32_t number = 0;
  int64_t start = 0;

  explicit ReferencedArray(int64_t reference)
      : number(static_cast<uint32_t>(static_cast<uint64_t>(reference) >> 32)),
        start(static_cast<int64_t>(static_cast<uint32_t>(reference))) {}
  bool usable(vm::Machine& m) const {
    return number >= vm::kFirstScriptVariable && m.vars().Find(number) != nullptr;
  }
  vm::VarRef At(int64_t k) const {
    vm::VarRef r;
    r.number = number;
    r.element = start + k;
    return r;
  }
  std::string_view Text(vm::Machine& m, int64_t k) const {
    if (number < vm::kFirstScriptVariable) return {};
    const std::string* t = m.vars().Text(number, start + k);
    return t ? std::string_view(*t) : std::string_view();
  }
  int64_t Integer(vm::Machine& m, int64_t k) const {
    return number < vm::kFirstScriptVariable ? 0 : m.vars().Integer(number, start + k);
  }
  bool StoreInteger(vm::Machine& m, int64_t k, int64_t value) const {
    return !usable(m) || m.StoreInteger(At(k), value);
  }
  bool StoreText(vm::Machine& m, int64_t k, std::string_view value) const {
    return !usable(m) || m.StoreText(At(k), value);
  }
};

// 12: reads the data file text operand 1 names (from a pack or the game
// folder) and writes it whole over the plain file text operand 2 names.
uint8_t CopyOut(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  const std::string source = Name(m, 1), target = Name(m, 2);
  if (c.files == nullptr || source.empty() || target.empty()) return vm::kContinue;
  resources::FileRecord record;
  if (c.files->FileLoad(record, source, false, true) != 0) return vm::kContinue;
  ReplaceFileContents(HostPath(target), std::span<const uint8_t>(record.data.data(), record.data.size()));
  return vm::kContinue;
}

// 21: the names in the folder text operand 1 names: files whose extension
// is text operand 2 (every file when it is empty), and with integer
// operand 1 set the folders too, as "name/". The names replace the file
// list.
uint8_t FolderListing(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  const std::string folder = Name(m, 1), extension = Text(m, 2);
  const bool folders = Integer(m, 1) != 0;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : HostPath(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = sjis::FromUtf8(it->path().filename().string());
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) {
      if (!folders) continue;
      names.push_back(name + "/");
    } else if (extension.empty() || sjis::EndsWithIgnoreCase(name, "." + extension)) {
      names.push_back(name);
    } else {
      continue;
    }
    if (names.size() == kFileListLimit) {
      ShowListLimit(*c.errors);
      break;
    }
  }
  c.windows->ReplaceFileList(std::move(names));
  return vm::kContinue;
}

// 24: every pack entry whose name shares its first 9 characters with text
// operand 1 (any case; a shorter name must equal it), each name once,
// replaces the file list. A pack that cannot be read fails the command and
// keeps the old list.
uint8_t PackListing(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  const std::string prefix = Text(m, 1);
  if (c.packs == nullptr) {
    c.windows->ReplaceFileList({});
    return vm::kContinue;
  }
  Result<resources::PackListing> listing = c.packs->ListEntries(prefix, kFileListLimit);
  if (!listing) {
    const Error& e = listing.error();
    c.errors->ReportFormatted(e.number, false, std::span<const FormatArg>(e.args.data(), e.args.size()));
    return vm::kYieldError;
  }
  if (listing->limit_reached) ShowListLimit(*c.errors);
  c.windows->ReplaceFileList(std::move(listing->names));
  return vm::kContinue;
}

// 22: the tokens of the line text operand 1 into the text array (integer
// operand 1) and the kind array (integer operand 2), the block-comment
// state in the integer integer operand 3 names; outputs the count.
uint8_t TokenizeLine(vm::Machine& m, void*) {
  const ReferencedArray texts(Integer(m, 1)), kinds(Integer(m, 2)), state(Integer(m, 3));
  bool block = state.Integer(m, 0) != 0;
  const std::vector<TokenWrite> writes = Tokenize(Text(m, 1), &block);
  int64_t n = 0;
  for (const TokenWrite& w : writes) {
    if (!texts.StoreText(m, n, w.text)) return vm::kYieldError;
    if (!w.counted) continue;
    if (!kinds.StoreInteger(m, n, w.kind)) return vm::kYieldError;
    ++n;
  }
  if (!state.StoreInteger(m, 0, block ? 1 : 0)) return vm::kYieldError;
  return Output(m, n);
}

// 23: the byte lengths of the texts of the array integer operand 1 names
// into the integer array integer operand 2 names, up to and including the
// first empty one; outputs the number of texts before it.
uint8_t TextLengths(vm::Machine& m, void*) {
  const ReferencedArray texts(Integer(m, 1)), lengths(Integer(m, 2));
  int64_t k = 0;
  for (;; ++k) {
    const int64_t length = static_cast<int64_t>(texts.Text(m, k).size());
    if (!lengths.StoreInteger(m, k, length)) return vm::kYieldError;
    if (length == 0) break;
  }
  return Output(m, k);
}

// 29: whether the engine configuration came from a pack.
uint8_t ConfigPacked(vm::Machine& m, void* owner) {
  const SystemFunctionContext& c = Context(owner);
  return Output(m, c.packs != nullptr && c.packs->config_packed() ? 1 : 0);
}

// 32: makes the folder text operand 1 names the current folder.
uint8_t ChangeFolder(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  const std::string folder = Name(m, 1);
  if (c.host != nullptr && !folder.empty()) c.host->SetCurrentFolder(HostPath(folder).string());
  return vm::kContinue;
}

// 34: the bytes the game may still write on the file system of the path
// text operand 1 names (a drive name such as "C:\" or an empty text stands
// for the current folder's); a path that does not exist yet is asked about
// through its nearest existing folder.
uint8_t FreeBytes(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  const std::string name = Name(m, 1);
  const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
  fs::path path = drive || name.empty() ? fs::path(".") : HostPath(name);
  std::error_code ec;
  while (!path.empty() && !fs::exists(path, ec) && path.has_parent_path() && path.parent_path() != path)
    path = path.parent_path();
  const uint64_t free = c.host != nullptr ? c.host->FreeBytes(path.empty() ? "." : path.string()) : 0;
  return Output(m, static_cast<int64_t>(std::min<uint64_t>(free, INT64_MAX)));
}

// 38: 1 when the game runs with administrator rights.
uint8_t Administrator(vm::Machine& m, void* owner) {
  const SystemFunctionContext& c = Context(owner);
  return Output(m, c.host != nullptr && c.host->IsAdministrator() ? 1 : 0);
}

// 56: the developer setting.
uint8_t ReadDeveloperSetting(vm::Machine& m, void* owner) { return Output(m, Context(owner).developer_setting); }

// 57: sets the developer setting to the low byte of integer operand 1 and
// writes it into krcfg.dat (only a setting of 0..3 is stored there).
uint8_t WriteDeveloperSetting(vm::Machine& m, void* owner) {
  SystemFunctionContext& c = Context(owner);
  c.developer_setting = static_cast<int32_t>(Integer(m, 1) & 0xFF);
  if (c.settings_path.empty()) return vm::kContinue;
  const Status written = save::WriteDeveloperSetting(c.settings_path, c.developer_setting);
  if (!written) c.errors->MessageBox("", save::SettingsFailureText(written.error()));
  return vm::kContinue;
}

uint8_t TextureTargetOn(vm::Machine&, void* owner) {
  Context(owner).render_to_texture = true;
  return vm::kContinue;
}
uint8_t TextureTargetOff(vm::Machine&, void* owner) {
  Context(owner).render_to_texture = false;
  return vm::kContinue;
}

// 21031: the system folder.
uint8_t SystemFolder(vm::Machine& m, void*) { return OutputText(m, kSystemFolder); }

bool IsWordStart(unsigned char c) {
  return std::isdigit(c) || std::isalpha(c) || c == '-' || c == '_' || c == '.' || sjis::IsLeadByte(c);
}
bool IsWordPart(unsigned char c) {
  return std::isdigit(c) || std::isalpha(c) || c == '_' || c == '.' || c == '/' || sjis::IsLeadByte(c);
}

}  // namespace

std::vector<TokenWrite> Tokenize(std::string_view line, bool* in_block_comment) {
  std::vector<TokenWrite> out;
  const size_t n = line.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(line[i]) : 0; };
  // A character: two bytes for a Shift-JIS lead byte with a byte after it.
  auto width = [&](size_t i) -> size_t { return sjis::IsLeadByte(at(i)) && i + 1 < n ? 2 : 1; };
  auto emit = [&](int kind, std::string_view text) { out.push_back({kind, std::string(text), true}); };
  size_t comment_start = 0;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (*in_block_comment) {
      if (c == '*' && at(i + 1) == '/') {
        *in_block_comment = false;
        i += 2;
        out.push_back({0, std::string(line.substr(comment_start, i - comment_start)), false});
      } else {
        if (c == '\r') emit(0, "\r");
        ++i;
      }
      continue;
    }
    if (IsWordStart(c)) {
      const size_t start = i;
      i += width(i);
      while (i < n && IsWordPart(at(i))) i += width(i);
      if (i >= n) break;  // still open at the end of the text
      emit(32, line.substr(start, i - start));
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      while (j < n && line[j] != '"' && line[j] != '\r') ++j;
      if (j >= n) break;
      emit(31, line.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    if (c == ' ' || c == '\t') {
      while (i < n && at(i) == c) ++i;
      continue;
    }
    if (c == ';') {
      ++i;
      continue;
    }
    const unsigned char next = at(i + 1);
    if (c == '/' && next == '/') {
      emit(0, "\r");
      break;
    }
    if (c == '/' && next == '*') {
      *in_block_comment = true;
      comment_start = i;
      i += 2;
      continue;
    }
    int pair = 0;
    if (c == '+' && next == '+') pair = 11;
    if (c == '+' && next == '=') pair = 12;
    if (c == '*' && next == '=') pair = 14;
    if (c == '/' && next == '=') pair = 15;
    if (pair != 0) {
      emit(pair, line.substr(i, 2));
      i += 2;
      continue;
    }
    if (c == '#' && next == '=') {
      emit(57, "#");
      i += 2;
      continue;
    }
    int kind = 16;
    switch (c) {
      case '\\': kind = 51; break;
      case '(': kind = 52; break;
      case ')': kind = 53; break;
      case ',': kind = 54; break;
      case '@': kind = 55; break;
      case '$': kind = 56; break;
      case '#': kind = 57; break;
      default: break;
    }
    emit(kind, line.substr(i, 1));
    ++i;
  }
  return out;
}

void RegisterSystemFunctions(vm::Machine& machine, SystemFunctionContext& context) {
  machine.RegisterSystemFunction(12, CopyOut, &context);
  machine.RegisterSystemFunction(21, FolderListing, &context);
  machine.RegisterSystemFunction(22, TokenizeLine, &context);
  machine.RegisterSystemFunction(23, TextLengths, &context);
  machine.RegisterSystemFunction(24, PackListing, &context);
  machine.RegisterSystemFunction(29, ConfigPacked, &context);
  machine.RegisterSystemFunction(32, ChangeFolder, &context);
  machine.RegisterSystemFunction(34, FreeBytes, &context);
  machine.RegisterSystemFunction(38, Administrator, &context);
  machine.RegisterSystemFunction(56, ReadDeveloperSetting, &context);
  machine.RegisterSystemFunction(57, WriteDeveloperSetting, &context);
  machine.RegisterSystemFunction(80, TextureTargetOn, &context);
  machine.RegisterSystemFunction(81, TextureTargetOff, &context);
  machine.RegisterSystemFunction(21031, SystemFolder, &context);
}

}  // namespace kr::devtools
