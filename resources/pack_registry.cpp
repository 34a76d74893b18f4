/*
 * Keeps the engine's list of packs and a sorted index of their entries, finds entries by name,
 * reads them, and turns the reader's outcomes into engine error numbers and notices.
 * ScanGameFolder, or UseEmbeddedPack for the executable's own pack, calls Register on each pack,
 * which checks only the header and the limits. BuildIndex then rereads every table into index_ and
 * names_ and sorts the index by name hash. Find binary-searches that sorted index, so BuildIndex
 * must follow the last Register. ReadEntry opens a fresh handle per read, and ListEntries reads
 * the tables again rather than using the index.
 */
#include "resources/pack_registry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/hash.h"
#include "base/sjis.h"
#include "core/error_numbers.h"
#include "core/trace.h"
#include "resources/pack_reader.h"

namespace kr::resources {
namespace fs = std::filesystem;

namespace {

constexpr int32_t kErrorDamagedEntry = 104100;     // pack path, file name
constexpr int32_t kErrorTooManyFolders = 104110;
constexpr int32_t kErrorFoldersTooDeep = 104111;
constexpr int32_t kErrorPackVersion = 104120;    // pack path
constexpr int32_t kErrorTooManyPacks = 104130;   // 100
constexpr int32_t kErrorTooManyEntries = 104140; // 200000
constexpr int32_t kErrorDuplicateName = 104150;  // file name
constexpr int32_t kErrorCodec = 106010;          // file name
constexpr int32_t kErrorInflateBuffer = 900040;  // file name
constexpr int32_t kErrorPackOpen = 901040;       // pack path

// When any registered pack holds an entry of this name, compared without regard to case,
// BuildIndex sets config_packed_.
constexpr char kConfigName[] = "krbin\\krcfg.kbn";
// Names of system function 24 are compared over this many leading bytes.
constexpr size_t kListingPrefixLength = 9;

std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.find_last_of('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// strnicmp over the first 9 bytes: names shorter than that must be equal whole.
bool ListingMatches(std::string_view name, std::string_view prefix) {
  // Both sides are cut to at most 9 bytes before the case-insensitive compare. So prefix
  // "title_bg0" matches "title_bg01.png", while prefix "bgm" matches only the name "bgm" itself.
  return sjis::EqualsIgnoreCase(name.substr(0, std::min(name.size(), kListingPrefixLength)),
                                prefix.substr(0, std::min(prefix.size(), kListingPrefixLength)));
}

}  // namespace

// Gives the slot 1 to 9 of an update pack, named "update", one digit and ".kpf" in any case,
// exactly 11 bytes. "Update4.KPF" gives 4, while "update0.kpf", "update10.kpf" and any other name
// give 0, an ordinary pack.
int UpdateNumber(std::string_view file_name) {
  if (file_name.size() != 11 || !sjis::EndsWithIgnoreCase(file_name, ".kpf")) return 0;
  if (!sjis::EqualsIgnoreCase(file_name.substr(0, 6), "update")) return 0;
  const char digit = file_name[6];
  return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

void PackRegistry::ReportPlain(int32_t number, std::vector<FormatArg> args) const {
  reporter_.ReportFormattedPlain(number, false, args);
}

void PackRegistry::InspectionFailed() const {
  reporter_.MessageBox("", sjis::FromUtf8("パックファイルの調査に失敗しました。"));
}

// Walks the game folder and its "pac" subfolders breadth first, each folder's files in path order.
// Ordinary packs are registered as found, and update packs after all of them in slot order; then
// the index is built. Any failure stops the scan and returns false with its error already
// reported.
bool PackRegistry::ScanGameFolder(const fs::path& game_folder, int max_folder_depth) {
  struct Folder {
    fs::path host;
    std::string engine;  // ".", ".\pac"
    int depth;
  };
  // Engine paths grow from ".", so a pack two levels down is named ".\pac\pac\x.kpf"; the host
  // path is the one the file system opens.
  std::vector<Folder> folders = {{game_folder, ".", 1}};
  // Update packs wait in their slots and are registered last, 1 to 9.
  std::array<std::optional<std::pair<fs::path, std::string>>, 10> update_slots;

  for (size_t f = 0; f < folders.size(); ++f) {
    // Listed in name order, so the registry does not depend on the order
    // in which the file system happens to return a folder's entries.
    std::vector<fs::directory_entry> listing;
    std::error_code ec;
    // An error from the iterator ends this folder's listing quietly; the entries read before it
    // are kept.
    for (fs::directory_iterator it(folders[f].host, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      listing.push_back(*it);
    std::sort(listing.begin(), listing.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    for (const fs::directory_entry& entry : listing) {
      const std::string name = sjis::FromUtf8(entry.path().filename().string());
      std::error_code status_ec;
      // A status error leaves is_directory false, so the entry falls through to the file test.
      if (entry.is_directory(status_ec)) {
        // Only folders named "pac" are entered, and only from a folder whose depth is at most
        // max_folder_depth. Subfolders of a deeper folder are skipped without a report.
        if (!sjis::EqualsIgnoreCase(name, "pac") || folders[f].depth > max_folder_depth) continue;
        if (folders.size() >= kMaxPackFolders) {
          ReportPlain(kErrorTooManyFolders, {});
          return false;
        }
        if (folders[f].depth >= kMaxPackFolderNesting) {
          ReportPlain(kErrorFoldersTooDeep, {});
          return false;
        }
        folders.push_back({entry.path(), folders[f].engine + "\\" + name, folders[f].depth + 1});
        continue;
      }
      // Only regular files: opening a pipe or a device named ".kpf" would block.
      if (name.size() < 4 || !sjis::EndsWithIgnoreCase(name, ".kpf") || !entry.is_regular_file(status_ec)) continue;
      // The engine path is lowercased in ASCII only; the host path keeps its case for opening.
      std::string path = sjis::ToLowerAscii(folders[f].engine + "\\" + name);
      if (const int slot = UpdateNumber(name)) {
        update_slots[static_cast<size_t>(slot)] = std::make_pair(entry.path(), std::move(path));
        continue;
      }
      if (!Register(entry.path(), path)) return false;
    }
  }
  for (const auto& slot : update_slots)
    if (slot && !Register(slot->first, slot->second)) return false;
  return BuildIndex();
}

// embedded_ is set before Register, so the executable's pack is never taken for an update pack,
// whatever its file name.
bool PackRegistry::UseEmbeddedPack(const fs::path& executable, uint64_t base) {
  embedded_ = true;
  // Whatever the pack holds, the configuration counts as packed: the
  // executable carries the game.
  config_packed_ = true;
  // The executable's lowercased file name serves as the pack's engine path, and `base` is where
  // the pack starts inside the file.
  return Register(executable, sjis::ToLowerAscii(sjis::FromUtf8(executable.filename().string())), base) &&
         BuildIndex();
}

// Only the header and the limits are checked here; the table is read later by BuildIndex. The
// handle closes when `file` leaves scope.
bool PackRegistry::Register(const fs::path& host_path, const std::string& engine_path, uint64_t base) {
  std::unique_ptr<PackFile> file = PackFile::Open(host_path, base);
  if (!file) {
    ReportPlain(kErrorPackOpen, {engine_path});
    return false;
  }
  PackHeader header;
  switch (ReadPackHeader(*file, &header)) {
    case PackStatus::kNotAPack:
      // Not a pack: left out, and the next pack takes its place. The maker
      // learns why a file the game needs is not found.
      reporter_.WarnPlain(sjis::ToUtf8(engine_path) +
                          " is not a pack file (it does not begin with the pack header); it is skipped");
      // Returning true lets the scan go on; the skipped file takes no place in packs_ and adds
      // nothing to the entry total.
      return true;
    case PackStatus::kDamaged:
      InspectionFailed();
      return false;
    case PackStatus::kOk:
      break;
  }
  if (header.version < kPackMinVersion) {
    ReportPlain(kErrorPackVersion, {engine_path});
    return false;
  }
  // The running total adds up the entries of every registered pack, so the limit holds for all
  // packs together.
  total_entries_ += header.entry_count;
  if (total_entries_ > kMaxPackEntries) {
    ReportPlain(kErrorTooManyEntries, {int64_t{kMaxPackEntries}});
    return false;
  }
  if (packs_.size() >= kMaxPacks) {
    ReportPlain(kErrorTooManyPacks, {int64_t{kMaxPacks}});
    return false;
  }
  PackInfo info;
  info.path = engine_path;
  info.host_path = host_path;
  info.base = base;
  info.update = !embedded_ && UpdateNumber(LastComponent(engine_path)) != 0;
  info.entry_count = header.entry_count;
  packs_.push_back(std::move(info));
  return true;
}

// Rereads every pack's header and table in registration order and rebuilds index_ and names_ from
// scratch. Each entry gets one slot holding its name hash as key, its pack, the offset of its
// record's compression byte and where its name lies in names_. A name met again is an error,
// unless the later pack is an update pack, whose entry then replaces the earlier one.
bool PackRegistry::BuildIndex() {
  index_.clear();
  names_.clear();
  try {
    // Reserving the registered total up front turns a lack of memory into the engine's own error
    // rather than an exception from push_back.
    index_.reserve(static_cast<size_t>(total_entries_));
  } catch (const std::bad_alloc&) {
    ReportPlain(core::kErrorOutOfMemory, {});
    return false;
  }
  // The live entries by key: only entries with an equal key can hold an
  // equal name, so only those are compared for the duplicate rule.
  std::unordered_map<uint32_t, std::vector<uint32_t>> live;

  for (uint32_t p = 0; p < packs_.size(); ++p) {
    const PackInfo& pack = packs_[p];
    std::unique_ptr<PackFile> file = PackFile::Open(pack.host_path, pack.base);
    if (!file) {
      ReportPlain(kErrorPackOpen, {pack.path});
      return false;
    }
    PackHeader header;
    std::vector<PackEntry> entries;
    // The count must still be the one registered: the limits were checked on it.
    if (ReadPackHeader(*file, &header) != PackStatus::kOk || header.entry_count != pack.entry_count ||
        ReadPackTable(*file, header, &entries) != PackStatus::kOk) {
      InspectionFailed();
      return false;
    }
    for (PackEntry& e : entries) {
      // The slot keeps the start and length of its name in names_, so all names share one string.
      Slot slot{e.name_hash, p, e.tail_position(), static_cast<uint32_t>(names_.size()),
                static_cast<uint8_t>(e.name.size()), e.kind, false};
      if (sjis::EqualsIgnoreCase(e.name, kConfigName)) config_packed_ = true;
      // live holds positions in index_, which stay valid because the sort comes only after every
      // pack is read.
      std::vector<uint32_t>& same_key = live[e.name_hash];
      for (auto it = same_key.begin(); it != same_key.end(); ++it) {
        Slot& earlier = index_[*it];
        if (SlotName(earlier) != e.name) continue;
        if (!pack.update) {
          ReportPlain(kErrorDuplicateName, {e.name});
          return false;
        }
        // The update pack's entry takes the place of the earlier one, which
        // gets a key no lookup of its name will use again.
        earlier.key = earlier.key == 0 ? 1 : 0;
        earlier.disabled = true;
        same_key.erase(it);
        break;
      }
      // The new slot becomes the live one, so an entry in a later update pack can replace it in
      // turn.
      same_key.push_back(static_cast<uint32_t>(index_.size()));
      index_.push_back(slot);
      names_ += e.name;
    }
  }
  // The stable sort keeps registration order among equal keys, and Find's binary search needs the
  // keys sorted.
  std::stable_sort(index_.begin(), index_.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
  return true;
}

// Hashes the name as given, finds the first slot with that key by binary search, and returns the
// first slot that is not disabled and whose name matches without regard to case. pack_entry is the
// slot's place in the sorted index.
PackSource::FindResult PackRegistry::Find(std::string_view name, FileRecord& record) {
  const uint32_t key = MurmurHash2(name);
  auto first = std::lower_bound(index_.begin(), index_.end(), key, [](const Slot& s, uint32_t k) { return s.key < k; });
  for (auto it = first; it != index_.end() && it->key == key; ++it) {
    if (it->disabled || !sjis::EqualsIgnoreCase(SlotName(*it), name)) continue;
    record.pack_entry = static_cast<int32_t>(it - index_.begin());
    record.pack_number = static_cast<int32_t>(it->pack);
    record.entry_position = it->tail_position;
    record.kind = it->kind;
    return FindResult::kFound;
  }
  return FindResult::kNotFound;
}

// Opens a fresh handle on the entry's pack for each read. Returns 0 with the bytes, or a negative
// number with `bytes` left empty; every failure except an out-of-range pack number is reported.
int32_t PackRegistry::ReadEntry(const FileRecord& record, std::string_view name, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (record.pack_number < 0 || static_cast<size_t>(record.pack_number) >= packs_.size()) return -2;
  const PackInfo& pack = packs_[static_cast<size_t>(record.pack_number)];
  const std::string file_name(name);
  std::unique_ptr<PackFile> file = PackFile::Open(pack.host_path, pack.base);
  if (!file) {
    ReportPlain(kErrorPackOpen, {pack.path});
    return -3;
  }
  EntryRead read = ReadPackEntry(*file, record.entry_position);
  // The repair notices go to the trace hook and, for the maker, to stderr:
  // the game itself sees nothing of a repair.
  if (read.status == EntryStatus::kRepaired || read.status == EntryStatus::kDamaged) {
    // The notice that damage was found goes out for both outcomes; a repaired entry gets a second
    // notice of success below.
    const std::string found = sjis::FromUtf8("[") + file_name + sjis::FromUtf8("] ファイルに破損が見つかりました。修復を試みます。");
    core::Trace("pack", "%s", found.c_str());
    reporter_.WarnPlain(sjis::ToUtf8(found) + " (" + sjis::ToUtf8(file_name) + " in " + sjis::ToUtf8(pack.path) +
                        " is damaged; repairing it from its repair record)");
  }
  switch (read.status) {
    case EntryStatus::kOk:
      *bytes = std::move(read.bytes);
      return 0;
    case EntryStatus::kRepaired: {
      const std::string done = sjis::FromUtf8("[") + file_name + sjis::FromUtf8("] ファイルの修復に成功しました。");
      core::Trace("pack", "%s", done.c_str());
      reporter_.WarnPlain(sjis::ToUtf8(done) + " (repaired)");
      *bytes = std::move(read.bytes);
      return 0;
    }
    case EntryStatus::kDamaged:
      ReportPlain(kErrorDamagedEntry, {pack.path, file_name});
      return -2;
    case EntryStatus::kBufferTooSmall:
      ReportPlain(kErrorInflateBuffer, {file_name});
      return -2;
    case EntryStatus::kCodecFailed:
      ReportPlain(kErrorCodec, {file_name});
      return -2;
    case EntryStatus::kTooLarge:
      ReportPlain(core::kErrorFileMemory, {file_name});
      return -3;
    // A compression value other than 0 and 1 is reported with the pack's open error and its path.
    case EntryStatus::kBadCompression:
      ReportPlain(kErrorPackOpen, {pack.path});
      return -3;
  }
  // Reached only by a status outside the listed values.
  return -2;
}

// Reads every pack's table afresh in registration order, not the index. Collects the names that
// match `prefix` over their first 9 bytes, each name once regardless of ASCII case, so the first
// pack's spelling is kept. One pack that fails to open or read fails the whole listing.
Result<PackListing> PackRegistry::ListEntries(std::string_view prefix, size_t limit) const {
  PackListing listing;
  // A zero limit gives an empty listing already marked as reached.
  if (limit == 0) {
    listing.limit_reached = true;
    return listing;
  }
  std::unordered_set<std::string> seen;
  for (const PackInfo& pack : packs_) {
    std::unique_ptr<PackFile> file = PackFile::Open(pack.host_path, pack.base);
    PackHeader header;
    std::vector<PackEntry> entries;
    if (!file || ReadPackHeader(*file, &header) != PackStatus::kOk ||
        ReadPackTable(*file, header, &entries) != PackStatus::kOk)
      return Error(kErrorPackOpen, {pack.path});
    for (PackEntry& e : entries) {
      if (!ListingMatches(e.name, prefix) || !seen.insert(sjis::ToLowerAscii(e.name)).second) continue;
      listing.names.push_back(std::move(e.name));
      // The flag is set on reaching the limit, even when no further name would have matched.
      if (listing.names.size() >= limit) {
        listing.limit_reached = true;
        return listing;
      }
    }
  }
  return listing;
}

}  // namespace kr::resources
