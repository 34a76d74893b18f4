/*
 * Turns a symbols text into a map from variable number to names, and writes every defined script
 * variable of a store as one text line. ParseVariableNames scans the text line by line and keeps
 * only well-formed var lines. DumpVariables walks numbers from kFirstScriptVariable up to the
 * table size, adds the name line when a map is given, and quotes text elements through
 * AppendQuoted.
 */
#include "vm/var_dump.h"

#include <cinttypes>
#include <cstdio>

namespace kr::vm {
namespace {

void AppendQuoted(std::string* out, const std::string& text) {
  *out += '"';
  for (char ch : text) {
    // Read as unsigned so high bytes compare above 0x7E: a byte 0x82 is written as \x82, and a
    // line break as \x0A.
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == '\\' || c == '"') {
      *out += '\\';
      *out += ch;
    } else if (c < 0x20 || c > 0x7E) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      *out += buf;
    } else {
      *out += ch;
    }
  }
  *out += '"';
}

}  // namespace

VariableNames ParseVariableNames(std::string_view symbols) {
  VariableNames names;
  while (!symbols.empty()) {
    const size_t end = symbols.find('\n');
    std::string_view line = symbols.substr(0, end);
    // The rest of the text is cut off before any continue below, so a skipped line cannot stall
    // the loop; a last line without a newline ends the scan.
    symbols = end == std::string_view::npos ? std::string_view() : symbols.substr(end + 1);
    // var NAME v<number> ...
    if (line.substr(0, 4) != "var ") continue;
    line.remove_prefix(4);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 2 >= line.size() || line[blank + 1] != 'v') continue;
    const std::string_view name = line.substr(0, blank);
    uint32_t number = 0;
    size_t i = blank + 2;
    bool digits = false;
    // Stopping at 100000000 keeps number * 10 + 9 within uint32_t; a longer digit run then fails
    // the blank check below and the line is skipped. Example: "var score v1200 i" gives 1200 for
    // "score".
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && number < 100000000; ++i, digits = true)
      number = number * 10 + static_cast<uint32_t>(line[i] - '0');
    if (!digits || (i < line.size() && line[i] != ' ')) continue;
    // Several lines naming one number collect their names in file order, joined by ", ".
    std::string& entry = names[number];
    if (!entry.empty()) entry += ", ";
    entry += name;
  }
  return names;
}

std::string DumpVariables(const VariableStore& vars, const VariableNames* names) {
  std::string out;
  char buf[64];
  for (uint32_t n = kFirstScriptVariable; n < vars.size(); ++n) {
    const Variable* v = vars.Find(n);
    if (!v || v->type == kTypeNone) continue;
    if (names) {
      if (auto it = names->find(n); it != names->end()) out += "# " + it->second + '\n';
    }
    out += 'v' + std::to_string(n) + ' ';
    out += v->type == kTypeInteger ? 'i' : v->type == kTypeFloat ? 'f' : 's';
    out += ' ';
    for (int d = 0; d < v->dim_count; ++d) {
      if (d) out += ',';
      out += std::to_string(v->dims[static_cast<size_t>(d)]);
    }
    out += " :";
    for (int64_t i = 0; i < v->count; ++i) {
      const size_t k = static_cast<size_t>(i);
      out += ' ';
      switch (v->type) {
        case kTypeInteger:
          std::snprintf(buf, sizeof buf, "%" PRId64, v->ints[k]);
          out += buf;
          break;
        case kTypeFloat:
          // Seventeen significant digits are enough for the text to read back as the same double.
          std::snprintf(buf, sizeof buf, "%.17g", v->floats[k]);
          out += buf;
          break;
        default:
          AppendQuoted(&out, v->texts[k]);
          break;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace kr::vm
