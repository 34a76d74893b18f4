#include "vm/var_dump.h"

#include <cinttypes>
#include <cstdio>

namespace kr::vm {
namespace {

void AppendQuoted(std::string* out, const std::string& text) {
  *out += '"';
  for (char ch : text) {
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

std::string DumpVariables(const VariableStore& vars) {
  std::string out;
  char buf[64];
  for (uint32_t n = kFirstScriptVariable; n < vars.size(); ++n) {
    const Variable* v = vars.Find(n);
    if (!v || v->type == kTypeNone) continue;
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

bool WriteVariableDumpFile(const std::string& path, const VariableStore& vars) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string text = DumpVariables(vars);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace kr::vm
