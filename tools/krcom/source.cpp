/*
 * Collects errors and warnings with their positions and formats them for output. Errors stop being
 * added once full() reports true; warnings stop at four times kMaxErrors entries in the shared
 * list. Format sorts a copy by position and prints each entry as path:line:col with its message.
 */
#include "tools/krcom/source.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace kr::krcom {

void Diagnostics::Error(Pos pos, std::string message) {
  if (full()) return;
  list_.push_back({pos, std::move(message)});
  ++errors_;
}

void Diagnostics::Warning(Pos pos, std::string message) {
  if (list_.size() >= 4 * kMaxErrors) return;
  list_.push_back({pos, std::move(message), true});
}

std::string Diagnostics::Format(const std::vector<SourceFile>& files) const {
  // Sorted by file and line, so that errors found in later passes (unknown
  // labels) stand among the others in reading order.
  std::vector<const Diagnostic*> sorted;
  for (const Diagnostic& d : list_) sorted.push_back(&d);
  // Sorts pointers, so the stored order is kept, and stable sorting keeps entries at the same
  // position in the order they came.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Diagnostic* a, const Diagnostic* b) {
    return std::tie(a->pos.file, a->pos.line, a->pos.col) < std::tie(b->pos.file, b->pos.line, b->pos.col);
  });
  std::string out;
  for (const Diagnostic* p : sorted) {
    const Diagnostic& d = *p;
    // An entry whose file index is outside files is printed as krcom, without line or column.
    const bool known = d.pos.file >= 0 && static_cast<size_t>(d.pos.file) < files.size();
    out += known ? files[static_cast<size_t>(d.pos.file)].path : std::string("krcom");
    if (known) out += ":" + std::to_string(d.pos.line) + ":" + std::to_string(d.pos.col);
    out += d.warning ? ": warning: " : ": error: ";
    out += d.message;
    out += '\n';
  }
  if (full()) out += "krcom: too many errors, stopping\n";
  return out;
}

}  // namespace kr::krcom
