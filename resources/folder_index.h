// Case-insensitive lookups of loose files below the game folder.
//
// Names are in the engine's form (backslash-separated Shift-JIS, compared
// without regard to ASCII case); the files on disk have UTF-8 names in
// whatever case they were written with. Listing a folder on every lookup
// costs milliseconds in a folder of thousands of files, so each folder is
// listed once into a table from the folded name to the real names and that
// table is reused until the folder's modification time changes (a file added,
// removed or renamed in it). A lookup is then a few hash probes and one
// status read per path component, whatever the size of the folder.
//
// A listing taken within a couple of seconds of the folder's last change is
// used for the lookup that took it but not kept for the next ones: a change
// made in the same tick of a coarse file-system clock would not move the
// modification time, and the listing would miss it for good.
//
// Several threads (script, loaders, sound) look up at once: the table of
// listings is guarded by a mutex held only for the probe, never while a
// folder is read, and a listing is immutable once made.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kr::resources {

class FolderIndex {
 public:
  // The host path of the file (not a folder) `name` names below `root`, found
  // without regard to case. A component is first taken by its exact name,
  // then from the entries equal to it without regard to case, in byte order
  // of their names; a component that leads nowhere falls back to the next
  // entry. Names that would leave `root` (absolute, "..", empty components,
  // a NUL byte) are not found.
  std::optional<std::filesystem::path> Find(const std::filesystem::path& root, std::string_view name) const;

  // For the extension search: the lower-cased last components of the loose
  // files whose name is `base` followed by an extension ("bg\bg01" gives
  // "bg01.png" when "BG\Bg01.PNG" exists). A name missing from the answer
  // cannot be found by Find; nullopt when the folders could not be read
  // whole, and then no name may be ruled out.
  std::optional<std::unordered_set<std::string>> NamesWithStem(const std::filesystem::path& root,
                                                               std::string_view base) const;

  // Listings made since construction (for tests and benchmarks).
  size_t listings_made() const;

 private:
  struct Entry {
    std::string utf8;  // the name on disk
    std::string sjis;  // the same in Shift-JIS
  };
  struct Listing {
    std::filesystem::file_time_type modified;
    bool complete = true;                   // the whole folder was read
    std::unordered_set<std::string> exact;  // the names on disk
    // Folded Shift-JIS name to its entries, sorted by UTF-8 name.
    std::unordered_map<std::string, std::vector<Entry>> folded;
    // Folded name up to its last '.' to the folded names that have it.
    std::unordered_map<std::string, std::vector<std::string>> stems;
  };

  std::shared_ptr<const Listing> ListingOf(const std::filesystem::path& folder) const;
  std::optional<std::filesystem::path> FindBelow(const std::filesystem::path& folder,
                                                 const std::vector<std::string_view>& parts,
                                                 size_t index) const;
  // Every folder the first `count` components of `parts` name, in the order
  // FindBelow tries them. False when one of them could not be read whole.
  bool FoldersOf(const std::filesystem::path& folder, const std::vector<std::string_view>& parts,
                 size_t index, size_t count, std::vector<std::filesystem::path>* out) const;
  template <class Visit>
  bool VisitCandidates(const std::filesystem::path& folder, std::string_view part, Visit&& visit) const;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const Listing>> listings_;
  mutable size_t listings_made_ = 0;
};

}  // namespace kr::resources
