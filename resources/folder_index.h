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
// The engine's own writes (system function 15) keep the listings current:
// a write notes its name and the folder's new time in the folder's listing,
// so writing n files into a folder costs n probes instead of n listings. Such
// a listing is used to find the letter case of the next names written, but
// lookups for reading list the folder again until its last change has
// settled, as above, so a file another program added at the same moment is
// still found.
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

  // The entries of `folder` that a name component (Shift-JIS) names, best
  // first, for a file about to be written: the exact UTF-8 name when it
  // exists, then every entry whose name equals the component without regard
  // to case, in byte order (the same answer as resources::MatchingEntries,
  // from the folder's listing). "." and ".." are taken as they stand.
  std::vector<std::string> MatchingEntries(const std::filesystem::path& folder, std::string_view component) const;

  // The folder's modification time, taken just before a write and handed to
  // NoteWritten afterwards; nullopt when the folder cannot be read.
  static std::optional<std::filesystem::file_time_type> FolderTime(const std::filesystem::path& folder);
  // After the engine created or rewrote the file `name` (its UTF-8 name on
  // disk) in `folder`: when the folder's listing was current at `before`, it
  // takes the name and the folder's new modification time; otherwise it is
  // dropped and the next lookup lists the folder.
  void NoteWritten(const std::filesystem::path& folder, const std::string& name,
                   std::optional<std::filesystem::file_time_type> before) const;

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
    // The folder's last change was long enough before the listing was made
    // (or brought up to date) that no change can hide behind its time.
    bool settled = true;
    std::unordered_set<std::string> exact;  // the names on disk
    // Folded Shift-JIS name to its entries, sorted by UTF-8 name.
    std::unordered_map<std::string, std::vector<Entry>> folded;
    // Folded name up to its last '.' to the folded names that have it.
    std::unordered_map<std::string, std::vector<std::string>> stems;
  };

  // The current listing of `folder`; with `unsettled_ok` a kept listing whose
  // folder changed only a moment ago is used too (for writes).
  std::shared_ptr<const Listing> ListingOf(const std::filesystem::path& folder, bool unsettled_ok = false) const;
  static void AddEntry(Listing& listing, const std::string& utf8);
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
  mutable std::unordered_map<std::string, std::shared_ptr<Listing>> listings_;
  mutable size_t listings_made_ = 0;
};

}  // namespace kr::resources
