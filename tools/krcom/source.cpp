#include "tools/krcom/source.h"

#include <utility>

namespace kr::krcom {

void Diagnostics::Error(Pos pos, std::string message) {
  if (full()) return;
  list_.push_back({pos, std::move(message)});
  ++errors_;
}

std::string Diagnostics::Format(const std::vector<SourceFile>& files) const {
  std::string out;
  for (const Diagnostic& d : list_) {
    const bool known = d.pos.file >= 0 && static_cast<size_t>(d.pos.file) < files.size();
    out += known ? files[static_cast<size_t>(d.pos.file)].path : std::string("krcom");
    if (known) out += ":" + std::to_string(d.pos.line) + ":" + std::to_string(d.pos.col);
    out += ": error: ";
    out += d.message;
    out += '\n';
  }
  if (full()) out += "krcom: too many errors, stopping\n";
  return out;
}

}  // namespace kr::krcom
