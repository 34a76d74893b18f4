/*
 * Turns file names given by scripts (Shift-JIS, '\' or '/' separated) into host paths and admits
 * only those inside the game folder or one of the extra roots. The constructor canonicalises the
 * roots once; Resolve then runs Locate, which splits the name and looks it up from the game folder
 * or the host root, and Allowed, which canonicalises the result and checks it component by
 * component against each root.
 */
#include "windows/script_paths.h"

#include <system_error>

#include "base/sjis.h"
#include "resources/file_access.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;

// Splits a name at '\' and '/' (double-byte characters stepped over whole);
// false for a name that cannot be a path here.
bool Split(std::string_view name, bool* absolute, std::vector<std::string_view>* parts) {
  if (name.empty()) return false;
  *absolute = name[0] == '\\' || name[0] == '/';
  // A network name ("\\server\share").
  if (name.size() > 1 && *absolute && (name[1] == '\\' || name[1] == '/')) return false;
  size_t start = 0;
  for (size_t i = 0;; ) {
    if (i >= name.size() || name[i] == '\\' || name[i] == '/') {
      const std::string_view part = name.substr(start, i - start);
      if (part == "..") return false;
      // Empty and "." parts are dropped: "data\\./img/a.bmp" gives data, img, a.bmp.
      if (!part.empty() && part != ".") parts->push_back(part);
      if (i >= name.size()) break;
      start = ++i;
      continue;
    }
    if (name[i] == '\0') return false;
    // A double-byte character is stepped over whole, so its trail byte is never taken for a
    // separator.
    i += sjis::IsLeadByte(name[i]) && i + 1 < name.size() ? 2 : 1;
  }
  // A drive letter ("C:\...") names another machine's disk.
  if (!parts->empty() && parts->front().size() == 2 && parts->front()[1] == ':') return false;
  return !parts->empty();
}

bool Inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    // Roots are compared by whole components, so "/games/abc" is not inside "/games/ab".
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

ScriptPaths::ScriptPaths(fs::path game_folder, std::vector<fs::path> roots) : game_folder_(std::move(game_folder)) {
  // The game folder is always the first root; empty or relative roots are left out.
  roots.insert(roots.begin(), game_folder_);
  for (const fs::path& r : roots) {
    if (r.empty() || r.is_relative()) continue;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(r, ec);
    // When canonicalising fails, the lexically normalised path is kept instead.
    roots_.push_back(ec ? r.lexically_normal() : resolved);
  }
}

bool ScriptPaths::IsWebAddress(std::string_view name) {
  const std::string lower = sjis::ToLowerAscii(name.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::optional<fs::path> ScriptPaths::Locate(std::string_view engine_name) const {
  bool absolute = false;
  std::vector<std::string_view> parts;
  if (!Split(engine_name, &absolute, &parts)) return std::nullopt;
  return resources::FindHostPath(absolute ? fs::path("/") : game_folder_, parts);
}

bool ScriptPaths::Allowed(const fs::path& host_path) const {
  std::error_code ec;
  // Canonicalising resolves symbolic links and "." parts, so a link leading out of every root is
  // refused; a path that cannot be canonicalised is refused.
  const fs::path real = fs::weakly_canonical(host_path, ec);
  if (ec) return false;
  for (const fs::path& root : roots_)
    if (Inside(real, root)) return true;
  return false;
}

std::optional<fs::path> ScriptPaths::Resolve(std::string_view engine_name) const {
  // Without a game folder no name resolves.
  if (game_folder_.empty()) return std::nullopt;
  std::optional<fs::path> p = Locate(engine_name);
  if (!p || !Allowed(*p)) return std::nullopt;
  return p;
}

}  // namespace kr::windows
