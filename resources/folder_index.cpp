#include "resources/folder_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "base/sjis.h"

namespace kr::resources {
namespace fs = std::filesystem;

namespace {

// A listing is kept only once the folder's last change is this far behind
// the moment the listing began: the coarsest clocks of common file systems
// tick every two seconds.
constexpr auto kSettleTime = std::chrono::seconds(2);

// Splits an engine-form name into its components. Names that would leave the
// game folder (absolute, a ".." component) or that hold empty components or
// a NUL byte are refused; "." components are dropped.
bool SplitName(std::string_view name, std::vector<std::string_view>* parts) {
  size_t start = 0;
  size_t i = 0;
  while (true) {
    if (i >= name.size() || name[i] == '\\' || name[i] == '/') {
      std::string_view part = name.substr(start, std::min(i, name.size()) - start);
      if (part.empty() || part == "..") return false;
      if (part != ".") parts->push_back(part);
      if (i >= name.size()) break;
      start = ++i;
      continue;
    }
    if (name[i] == '\0') return false;
    // A trail byte may be 0x5C ('\'): double-byte characters are stepped over whole.
    i += sjis::IsLeadByte(name[i]) && i + 1 < name.size() ? 2 : 1;
  }
  return !parts->empty();
}

bool IsWanted(const fs::path& path, bool want_folder) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec) return false;
  // Only regular files count as files: a folder of the same name is not a
  // hit, and a device or pipe would block the read.
  return want_folder ? fs::is_directory(status) : fs::is_regular_file(status);
}

// The folded name up to its last '.' ('.' is never a trail byte); empty for
// a name without one, which no extension search can produce.
std::string_view StemOf(std::string_view folded) {
  const size_t dot = folded.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : folded.substr(0, dot);
}

}  // namespace

size_t FolderIndex::listings_made() const {
  std::lock_guard lock(mutex_);
  return listings_made_;
}

void FolderIndex::AddEntry(Listing& listing, const std::string& utf8) {
  std::string sjis = sjis::FromUtf8(utf8);
  listing.exact.insert(utf8);
  // A name with characters Shift-JIS cannot hold converts them to '?';
  // such a name is reachable by its exact name only, never through a '?'
  // in the request.
  if (std::count(sjis.begin(), sjis.end(), '?') != std::count(utf8.begin(), utf8.end(), '?')) return;
  std::string folded = sjis::ToLowerAscii(sjis);
  std::vector<Entry>& entries = listing.folded[folded];
  // Several entries differing only in case are tried in byte order of their
  // names, so the choice does not depend on the order of the listing.
  const auto at = std::lower_bound(entries.begin(), entries.end(), utf8,
                                   [](const Entry& e, const std::string& name) { return e.utf8 < name; });
  entries.insert(at, {utf8, std::move(sjis)});
  if (std::string_view stem = StemOf(folded); !stem.empty() && entries.size() == 1)
    listing.stems[std::string(stem)].push_back(std::move(folded));
}

std::shared_ptr<const FolderIndex::Listing> FolderIndex::ListingOf(const fs::path& folder, bool unsettled_ok) const {
  std::error_code ec;
  const auto began = fs::file_time_type::clock::now();
  const fs::file_time_type modified = fs::last_write_time(folder, ec);
  if (ec) return nullptr;
  const std::string key = folder.native();
  {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(key);
    if (it != listings_.end() && it->second->modified == modified && (it->second->settled || unsettled_ok))
      return it->second;
  }

  auto listing = std::make_shared<Listing>();
  listing->modified = modified;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) AddEntry(*listing, it->path().filename().string());
  if (ec) listing->complete = false;
  // A listing taken just after a change serves this lookup and the engine's
  // next writes, never a later read.
  listing->settled = began - modified >= kSettleTime;

  std::lock_guard lock(mutex_);
  ++listings_made_;
  if (listing->complete) {
    listings_[key] = listing;
  } else {
    listings_.erase(key);
  }
  return listing;
}

std::vector<std::string> FolderIndex::MatchingEntries(const fs::path& folder, std::string_view component) const {
  std::vector<std::string> out;
  const std::string utf8 = sjis::ToUtf8(component);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / utf8, ec))) out.push_back(utf8);
  const std::shared_ptr<const Listing> listing = ListingOf(folder, true);
  if (!listing) return out;
  auto it = listing->folded.find(sjis::ToLowerAscii(component));
  if (it == listing->folded.end()) return out;
  for (const Entry& entry : it->second)
    if (entry.utf8 != utf8 && sjis::EqualsIgnoreCase(entry.sjis, component)) out.push_back(entry.utf8);
  return out;
}

std::optional<fs::file_time_type> FolderIndex::FolderTime(const fs::path& folder) {
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(folder, ec);
  if (ec) return std::nullopt;
  return modified;
}

void FolderIndex::NoteWritten(const fs::path& folder, const std::string& name,
                              std::optional<fs::file_time_type> before) const {
  const std::optional<fs::file_time_type> after = FolderTime(folder);
  std::lock_guard lock(mutex_);
  auto it = listings_.find(folder.native());
  if (it == listings_.end()) return;
  if (!before || !after || it->second->modified != *before) {
    // Something else changed the folder too: only a new listing knows what.
    listings_.erase(it);
    return;
  }
  std::shared_ptr<Listing>& listing = it->second;
  if (listing.use_count() != 1) {
    // A lookup on another thread is reading it: the change goes into a copy.
    listing = std::make_shared<Listing>(*listing);
  } else {
    // The last reader let go of it; its reads come before the change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  if (!listing->exact.contains(name)) AddEntry(*listing, name);
  if (listing->modified != *after) {
    listing->modified = *after;
    listing->settled = false;
  }
}

// Calls visit(path) for each entry of `folder` that `part` may name, in the
// order they are tried, until it returns true. False when the folder could
// not be listed whole, so that some entries may have been left out.
template <class Visit>
bool FolderIndex::VisitCandidates(const fs::path& folder, std::string_view part, Visit&& visit) const {
  const std::shared_ptr<const Listing> listing = ListingOf(folder);
  if (!listing) return false;
  const std::string utf8 = sjis::ToUtf8(part);
  // The exact name first; a folder that could not be read whole may still
  // hold it.
  if ((!listing->complete || listing->exact.contains(utf8)) && visit(folder / utf8)) return listing->complete;
  auto it = listing->folded.find(sjis::ToLowerAscii(part));
  if (it != listing->folded.end()) {
    for (const Entry& entry : it->second) {
      if (entry.utf8 == utf8 || !sjis::EqualsIgnoreCase(entry.sjis, part)) continue;
      if (visit(folder / entry.utf8)) break;
    }
  }
  return listing->complete;
}

std::optional<fs::path> FolderIndex::FindBelow(const fs::path& folder,
                                               const std::vector<std::string_view>& parts,
                                               size_t index) const {
  const bool last = index + 1 == parts.size();
  std::optional<fs::path> found;
  VisitCandidates(folder, parts[index], [&](const fs::path& candidate) {
    if (!IsWanted(candidate, !last)) return false;
    found = last ? std::optional<fs::path>(candidate) : FindBelow(candidate, parts, index + 1);
    return found.has_value();
  });
  return found;
}

std::optional<fs::path> FolderIndex::Find(const fs::path& root, std::string_view name) const {
  if (root.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  if (!SplitName(name, &parts)) return std::nullopt;
  return FindBelow(root, parts, 0);
}

bool FolderIndex::FoldersOf(const fs::path& folder, const std::vector<std::string_view>& parts, size_t index,
                            size_t count, std::vector<fs::path>* out) const {
  if (index == count) {
    out->push_back(folder);
    return true;
  }
  bool whole = true;
  const bool listed = VisitCandidates(folder, parts[index], [&](const fs::path& candidate) {
    if (IsWanted(candidate, true)) whole = FoldersOf(candidate, parts, index + 1, count, out) && whole;
    return false;
  });
  return listed && whole;
}

std::optional<std::unordered_set<std::string>> FolderIndex::NamesWithStem(const fs::path& root,
                                                                          std::string_view base) const {
  std::unordered_set<std::string> names;
  if (root.empty()) return names;
  // Only a plain last component is a stem: "x\." with ".png" appended names
  // "..png" in x, not a file in x's parent.
  std::vector<std::string_view> parts;
  if (!SplitName(base, &parts) || base == "." || base.ends_with("\\.") || base.ends_with("/."))
    return std::nullopt;
  const std::string_view stem = parts.back();
  // A name whose characters do not all survive the trip to UTF-8 and back may
  // match an entry only by its exact name, which the folded table leaves out.
  if (sjis::FromUtf8(sjis::ToUtf8(stem)) != stem) return std::nullopt;

  std::vector<fs::path> folders;
  if (!FoldersOf(root, parts, 0, parts.size() - 1, &folders)) return std::nullopt;
  const std::string folded_stem = sjis::ToLowerAscii(stem);
  for (const fs::path& folder : folders) {
    const std::shared_ptr<const Listing> listing = ListingOf(folder);
    if (!listing) continue;
    if (!listing->complete) return std::nullopt;
    auto it = listing->stems.find(folded_stem);
    if (it != listing->stems.end()) names.insert(it->second.begin(), it->second.end());
  }
  return names;
}

}  // namespace kr::resources
