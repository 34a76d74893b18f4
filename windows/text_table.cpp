#include "windows/text_table.h"

#include "base/sjis.h"
#include "vm/machine.h"

namespace kr::windows {
namespace {

// The length of the character at s[i]: 2 for a lead byte followed by a
// byte that is not a line end, else 1.
size_t CharLength(std::string_view s, size_t i) {
  if (!sjis::IsLeadByte(s[i]) || i + 1 >= s.size() || s[i + 1] == '\r' || s[i + 1] == '\n') return 1;
  return 2;
}

// The length of a line end at s[i] (CR LF counts as one), 0 for none.
size_t LineEnd(std::string_view s, size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  return 0;
}

// '/' becomes '\' (double-byte characters stepped over whole).
std::string FileName(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    if (sjis::IsLeadByte(out[i]))
      ++i;
    else if (out[i] == '/')
      out[i] = '\\';
  }
  return out;
}

// Text table read (7): id 0 file, id 1 output text array (from element 0;
// fields beyond its end are not kept). Fails when the file cannot be read.
uint8_t ReadHandler(vm::Machine& m, void*) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  std::vector<uint8_t> data;
  if (!m.LoadDataFile(FileName(a.Text(0)), &data)) return vm::kYieldError;
  if (!a.Given(1)) return vm::kContinue;
  const vm::VarRef out = m.ArgumentRef(1);
  const vm::Variable* var = m.vars().Find(out.number);
  const int64_t count = var ? var->count : 0;
  data.push_back('\r');
  data.push_back('\n');
  const std::vector<std::string> fields =
      TextTableFields(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  for (int64_t k = 0; k < count && k < static_cast<int64_t>(fields.size()); ++k)
    if (!m.StoreText(vm::VarRef{out.number, k, 0, 0}, fields[static_cast<size_t>(k)])) return vm::kYieldError;
  return vm::kContinue;
}

// Text table count (8): id 0 file, id 1 switch (given), id 2 output.
uint8_t CountHandler(vm::Machine& m, void*) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  if (!a.Given(1)) return vm::kContinue;
  std::vector<uint8_t> data;
  if (!m.LoadDataFile(FileName(a.Text(0)), &data)) return vm::kYieldError;
  if (!a.Given(2)) return vm::kContinue;
  const int64_t n = TextTableCount(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return m.StoreInteger(m.ArgumentRef(2), n) ? vm::kContinue : vm::kYieldError;
}

}  // namespace

std::vector<std::string> TextTableFields(std::string_view s) {
  std::vector<std::string> fields;
  std::string field;
  bool started = false, in_double = false, in_single = false;
  for (size_t i = 0; i < s.size();) {
    if (const size_t end = LineEnd(s, i)) {
      fields.push_back(std::move(field));
      field.clear();
      started = false;
      in_double = false;
      i += end;
      continue;
    }
    const char c = s[i];
    if (c == ',' && !in_double && !in_single) {
      fields.push_back(std::move(field));
      field.clear();
      started = false;
      ++i;
      continue;
    }
    if (!started && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    started = true;
    if (c == '"') in_double = !in_double;
    if (c == '\'') in_single = !in_single;
    const size_t n = CharLength(s, i);
    field.append(s.substr(i, n));
    i += n;
  }
  return fields;
}

int64_t TextTableCount(std::string_view s) {
  int64_t count = 0;
  bool blank_line = true, in_double = false, in_single = false;
  for (size_t i = 0; i < s.size();) {
    if (const size_t end = LineEnd(s, i)) {
      if (!blank_line) ++count;
      blank_line = true;
      in_double = false;
      i += end;
      continue;
    }
    const char c = s[i];
    if (c == ',' && !in_double && !in_single) ++count;
    if (c != ' ' && c != '\t') blank_line = false;
    if (c == '"') in_double = !in_double;
    if (c == '\'') in_single = !in_single;
    i += CharLength(s, i);
  }
  return count;
}

void RegisterTextTableCommands(vm::Machine& machine) {
  machine.RegisterCommand(kSlotTextTableRead, ReadHandler, nullptr);
  machine.RegisterCommand(kSlotTextTableCount, CountHandler, nullptr);
}

}  // namespace kr::windows
