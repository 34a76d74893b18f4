#include "core/tree_path.h"

#include <cstddef>

#include "base/sjis.h"

namespace kr::core {
namespace {

constexpr int32_t kErrorBlankInName = 100242;

bool IsReserved(char c) { return c == '.' || c == '/' || c == ':'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Length of the character starting at `pos`: a Shift-JIS lead byte takes its
// trail byte with it, except at the very end of the text where a cut-off lead
// byte stands alone (nothing past the end is ever read).
size_t CharLength(std::string_view s, size_t pos) {
  return (sjis::IsLeadByte(s[pos]) && pos + 1 < s.size()) ? 2 : 1;
}

Error BlankError(std::string_view path) { return Error(kErrorBlankInName, {std::string(path)}); }

// Scans for reserved characters and blanks, stepping over double-byte
// characters so that a trail byte is never taken for one of them. The blank
// check covers the whole name, so the walk below need not repeat it.
void Scan(std::string_view s, bool* reserved, bool* blank) {
  *reserved = false;
  *blank = false;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) {
    if (IsReserved(s[i])) *reserved = true;
    if (IsBlank(s[i])) *blank = true;
  }
}

// Removes the last complete component ("name/") from `out`, which holds only
// complete components when this runs. Climbing above the root leaves it
// empty. The separators are found walking forward, character by character,
// so a lead byte followed by '/' in a damaged name stays one character, as
// it does in the lookup.
void DropLastComponent(std::string* out) {
  size_t last_start = 0;  // start of the last component
  size_t start = 0;       // start of the component being walked
  for (size_t i = 0; i < out->size();) {
    const size_t n = CharLength(*out, i);
    i += n;
    if (n == 1 && (*out)[i - 1] == '/') {
      last_start = start;
      start = i;
    }
  }
  out->resize(last_start);
}

}  // namespace

Result<NormalisedPath> NormalisePath(std::string_view path, std::string_view base, bool allow_blanks) {
  NormalisedPath result;
  bool reserved = false;
  bool blank = false;
  Scan(path, &reserved, &blank);
  if (blank && !allow_blanks) return BlankError(path);

  if (!reserved) {
    // A plain name: the common case, joined without walking.
    if (base.empty()) {
      result.path.assign(path);
    } else if (path.empty()) {
      result.path.assign(base);  // an empty name stands for the base itself
    } else {
      result.path.reserve(base.size() + 1 + path.size());
      result.path.append(base).append(1, '/').append(path);
    }
    return result;
  }

  // Join the base and the path into one text to walk.
  std::string joined;
  std::string_view rest = path;
  bool absolute = false;
  if (!rest.empty() && rest[0] == ':') {
    absolute = true;
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '/') {
    // A leading slash only separates the name from the base.
    rest.remove_prefix(1);
  }
  if (!absolute && !base.empty()) {
    joined.reserve(base.size() + 1 + rest.size());
    joined.append(base).append(1, '/');
  }
  joined.append(rest);

  // Walk component by component. The output holds whole components, each
  // followed by '/', plus the component being copied.
  std::string& out = result.path;
  out.reserve(joined.size());
  const std::string_view s = joined;
  size_t i = 0;
  bool ended_with_separator = false;  // the last byte of `out` is a separator
  while (i < s.size()) {
    // At the start of a component.
    if (s[i] == '.' && i + 2 < s.size() && s[i + 1] == '.' && s[i + 2] == '/') {
      DropLastComponent(&out);
      ended_with_separator = !out.empty();
      i += 3;
      continue;
    }
    if (s[i] == '.' && i + 1 < s.size() && s[i + 1] == '/') {
      ended_with_separator = !out.empty();
      i += 2;
      continue;
    }
    // Copy the component with its closing '/' (if any). Repeated slashes
    // make empty components, which are kept.
    ended_with_separator = false;
    while (i < s.size()) {
      const size_t n = CharLength(s, i);
      out.append(s.substr(i, n));
      i += n;
      if (n == 1 && s[i - 1] == '/') {
        ended_with_separator = true;
        break;
      }
    }
  }
  if (ended_with_separator) {
    out.pop_back();
    result.group = true;
  }
  return result;
}

}  // namespace kr::core
