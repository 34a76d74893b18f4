/*
 * Finds engine-form names among several sources and reads whole files into caller-owned records.
 * The settings, game folder, pack and cache sources and the compiler's memory files live together
 * in one Shared value. The setters copy it, change the copy and swap it in under shared_mutex_,
 * and each search or load takes a Snapshot and uses that set until it finishes. Search tries the
 * preload cache, then the compiler memory list, then the folder and the packs in an order the
 * settings choose. FileLoad reads from whichever source the record names, holding file_lock_
 * throughout, and ResolveResource builds extension trials on top of Search.
 */
#include "resources/file_access.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_numbers.h"
#include "core/tree_path.h"

namespace kr::resources {
namespace fs = std::filesystem;

namespace {

using core::kErrorFileMissing;              // "[%s]ファイルが\n存在しません。"
// FileLoad reports this instead of kErrorFileMissing when its search returned -2, a pack that
// could not be opened.
constexpr int32_t kErrorPackOpen = 901040;  // "パックファイル[%s]が\nオープンできませんでした。"

// Extensions a name may already carry for its class; the names are lower
// case by the time they are compared.
constexpr std::string_view kImageExtensions[] = {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"};
// ResolveResource searches a name ending in one of these directly, with no extensions tried.
constexpr std::string_view kSoundExtensions[] = {".wav", ".ogg"};
// The codes of image_extension_order and sound_extension_order (0 = unused).
constexpr std::string_view kImageOrderExtensions[] = {"", ".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"};
// Indexed by the codes in SearchSettings, so image code 6 gives ".webp". Index 0 is empty, and
// ResolveResource skips code 0 and any code past the end.
constexpr std::string_view kSoundOrderExtensions[] = {"", ".ogg", ".wav"};

// The form in which names are compared and looked up in the packs: ASCII
// letters lowered and '/' turned into '\' ('/' is never a trail byte).
std::string SearchKey(std::string_view name) {
  // Only ASCII letters are lowered, so Shift-JIS double-byte characters pass through unchanged.
  // The cache, memory list, packs and folder index are all searched with this key.
  std::string key = sjis::ToLowerAscii(name);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// An extension order of all zeros stands for the default order, as the
// engine configuration defines it.
SearchSettings WithDefaultOrders(SearchSettings s) {
  // The defaults are SearchSettings' member initialisers. Each order is checked on its own, so a
  // custom image order with an all-zero sound order keeps the image order and gets only the
  // default sound order.
  const SearchSettings defaults;
  if (std::all_of(std::begin(s.image_extension_order), std::end(s.image_extension_order),
                  [](uint8_t c) { return c == 0; }))
    std::copy(std::begin(defaults.image_extension_order), std::end(defaults.image_extension_order),
              s.image_extension_order);
  if (std::all_of(std::begin(s.sound_extension_order), std::end(s.sound_extension_order),
                  [](uint8_t c) { return c == 0; }))
    std::copy(std::begin(defaults.sound_extension_order), std::end(defaults.sound_extension_order),
              s.sound_extension_order);
  return s;
}

// The last component of an engine-form name (a trail byte may be 0x5C).
std::string_view LastComponent(std::string_view name) {
  // Stepping over the byte after a lead byte stops a 0x5C trail byte from being taken as a
  // separator. For "bg\title.png", start becomes 3 and "title.png" is returned.
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' || name[i] == '/') {
      start = i + 1;
    } else if (sjis::IsLeadByte(name[i])) {
      ++i;
    }
  }
  return name.substr(start);
}

// files[i] and keys[i] belong together. The keys are built once when the list is set, so Search
// never recomputes them.
struct MemoryList {
  std::vector<MemoryFile> files;
  std::vector<std::string> keys;  // SearchKey of each name
};

}  // namespace

// Listing errors go into ec and are ignored, so an unreadable folder yields at most the exact
// name. symlink_status lets a dangling link still count as existing.
std::vector<std::string> MatchingEntries(const fs::path& folder, std::string_view component) {
  std::vector<std::string> out;
  const std::string utf8 = sjis::ToUtf8(component);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / utf8, ec))) out.push_back(utf8);
  std::vector<std::string> candidates;
  fs::directory_iterator it(folder, ec);
  // increment(ec) ends the loop on an error instead of throwing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry == utf8) continue;  // already first
    std::string entry_sjis = sjis::FromUtf8(entry);
    // A name with characters Shift-JIS cannot hold converts them to '?';
    // such a name must not match a '?' in the request.
    if (std::count(entry_sjis.begin(), entry_sjis.end(), '?') != std::count(entry.begin(), entry.end(), '?'))
      continue;
    if (sjis::EqualsIgnoreCase(entry_sjis, component)) candidates.push_back(std::move(entry));
  }
  // Several entries differing only in case: the first in byte order wins.
  std::sort(candidates.begin(), candidates.end());
  out.insert(out.end(), candidates.begin(), candidates.end());
  return out;
}

// Once a component is missing, the folders below it cannot exist, so later parts are only
// converted to UTF-8 and appended. With parts {"Save","new","x.dat"}, where "save" exists and
// "new" does not, the result is base/save/new/x.dat.
fs::path FindHostPath(fs::path at, const std::vector<std::string_view>& parts, const FolderIndex* index) {
  bool exists = true;
  for (std::string_view part : parts) {
    if (exists) {
      const std::vector<std::string> entries = index ? index->MatchingEntries(at, part) : MatchingEntries(at, part);
      if (!entries.empty()) {
        at /= entries.front();
        continue;
      }
      exists = false;
    }
    at /= sjis::ToUtf8(part);
  }
  return at;
}

// The folder's time is taken before the file is opened and passed to NoteWritten afterwards with
// the written name. The result is true as soon as the open succeeded.
bool WriteHostFile(const fs::path& path, std::string_view bytes, const FolderIndex* index) {
  const fs::path folder = path.parent_path();
  const auto before = index ? FolderIndex::FolderTime(folder) : std::nullopt;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (index) index->NoteWritten(folder, path.filename().string(), before);
  return true;
}

// A published Shared is never changed again. memory starts as an empty list, so Search can
// dereference it without a null check.
struct FileAccess::Shared {
  SearchSettings settings;
  fs::path game_folder;
  PackSource* packs = nullptr;
  PreloadCacheSource* cache = nullptr;
  std::shared_ptr<const MemoryList> memory = std::make_shared<MemoryList>();
};

// Endings are matched case-insensitively against the end of the whole name. No ending in the table
// is a suffix of another, so the order does not matter.
uint8_t KindFromExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, uint8_t> kTable[] = {
      {".bmp", kKindBmp}, {".png", kKindPng}, {".jpg", kKindJpg}, {".gif", kKindGif},   {".psd", kKindPsd},
      {".kcg", kKindKcg}, {".psb", kKindPsb}, {".webp", kKindWebp}, {".wav", kKindWav}, {".ogg", kKindOgg},
  };
  for (const auto& [ending, kind] : kTable)
    if (sjis::EndsWithIgnoreCase(name, ending)) return kind;
  return kKindOther;
}

FileAccess::FileAccess(core::ErrorReporter& reporter, const SearchSettings& settings)
    : reporter_(reporter), shared_(std::make_shared<Shared>(Shared{WithDefaultOrders(settings)})) {}

// The pointer is copied under the lock, which keeps this set alive for the caller after a later
// Update replaces it.
std::shared_ptr<const FileAccess::Shared> FileAccess::Snapshot() const {
  std::lock_guard lock(shared_mutex_);
  return shared_;
}

// Settings and sources are replaced as a whole, so a search running on
// another thread keeps a consistent set until it ends.
template <class Change>
void FileAccess::Update(Change&& change) {
  std::lock_guard lock(shared_mutex_);
  // Copy, change, then publish: searches that still hold the old snapshot go on with it unchanged.
  auto next = std::make_shared<Shared>(*shared_);
  change(*next);
  shared_ = std::move(next);
}

void FileAccess::SetGameFolder(fs::path host_folder) {
  Update([&](Shared& s) { s.game_folder = std::move(host_folder); });
}

void FileAccess::SetSearchSettings(const SearchSettings& settings) {
  Update([&](Shared& s) { s.settings = WithDefaultOrders(settings); });
}

void FileAccess::SetPackSource(PackSource* packs) {
  Update([&](Shared& s) { s.packs = packs; });
}

void FileAccess::SetPreloadCache(PreloadCacheSource* cache) {
  Update([&](Shared& s) { s.cache = cache; });
}

// The keys are computed before Update takes the lock. The whole list is replaced, and FileLoad
// checks memory_index against the list in its own snapshot.
void FileAccess::SetCompilerMemoryFiles(std::vector<MemoryFile> files) {
  auto list = std::make_shared<MemoryList>();
  list->keys.reserve(files.size());
  for (const MemoryFile& f : files) list->keys.push_back(SearchKey(f.name));
  list->files = std::move(files);
  Update([&](Shared& s) { s.memory = std::move(list); });
}

std::optional<fs::path> FileAccess::FindLooseFile(std::string_view name) const {
  return loose_index_.Find(Snapshot()->game_folder, name);
}

int32_t FileAccess::Search(const Shared& shared, FileRecord& record, std::string_view name, bool set_kind,
                           bool maybe_loose) const {
  // Reset first so that a miss leaves no source or kind from an earlier search in the record.
  record.source = FileSource::kNone;
  record.kind = kKindOther;
  const std::string key = SearchKey(name);

  // A cache hit always sets kind from the cache, whatever set_kind says.
  if (shared.cache) {
    if (auto hit = shared.cache->FindCached(key)) {
      record.source = FileSource::kPreloadCache;
      record.cache_group = hit->group;
      record.cache_slot = hit->slot;
      record.kind = hit->kind;
      return static_cast<int32_t>(record.source);
    }
  }

  const MemoryList& memory = *shared.memory;
  // A linear scan. A compiler-handed file shadows a pack or loose file of the same name, because
  // this comes before them.
  for (size_t i = 0; i < memory.keys.size(); ++i) {
    if (sjis::EqualsIgnoreCase(memory.keys[i], key)) {
      record.source = FileSource::kCompilerMemory;
      record.memory_index = static_cast<int32_t>(i);
      return static_cast<int32_t>(record.source);
    }
  }

  const SearchSettings& s = shared.settings;
  // An embedded pack always puts the packs first. Otherwise the flag that matches where the
  // configuration lies decides: with config_packed and folder_first_packed both true, the folder
  // is tried first.
  const bool folder_first =
      !s.embedded_pack && (s.config_packed ? s.folder_first_packed : s.folder_first_loose);
  auto in_folder = [&]() {
    // When maybe_loose is false, the folder index is not consulted at all.
    if (!maybe_loose || !loose_index_.Find(shared.game_folder, key)) return false;
    record.source = FileSource::kFolder;
    if (set_kind) record.kind = KindFromExtension(key);
    return true;
  };

  if (folder_first && in_folder()) return static_cast<int32_t>(record.source);
  if (shared.packs) {
    switch (shared.packs->Find(key, record)) {
      case PackSource::FindResult::kFound:
        record.source = FileSource::kPack;
        return static_cast<int32_t>(record.source);
      // An open failure ends the search here, without trying the folder afterwards.
      case PackSource::FindResult::kOpenFailed:
        record.source = FileSource::kNone;
        return -2;
      case PackSource::FindResult::kNotFound:
        break;
    }
  }
  if (!folder_first && in_folder()) return static_cast<int32_t>(record.source);
  return 0;
}

int32_t FileAccess::FileLocate(FileRecord& record, std::string_view name, bool set_kind) {
  return Search(*Snapshot(), record, name, set_kind);
}

// The host path is looked up again through the index, because the record does not keep it.
int32_t FileAccess::ReadLoose(FileRecord& record, std::string_view name, const Shared& shared) {
  const FormatArg name_arg[] = {std::string(name)};
  auto box = [&](const char* utf8_format) {
    reporter_.MessageBox("", FormatText(sjis::FromUtf8(utf8_format), name_arg));
  };

  std::optional<fs::path> path = loose_index_.Find(shared.game_folder, name);
  std::FILE* file = path ? std::fopen(path->c_str(), "rb") : nullptr;
  if (!file) {
    box("%s ファイルを読み込めませんでした。");
    return -1;
  }
  // The whole file is read in one fread, so buffering would only add a copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    box("%s read Error.");
    return -1;
  }
  // The record holds a 32-bit size: a larger file cannot be loaded whole.
  std::vector<uint8_t> bytes;
  // A length above the int32 range is refused with the same message as a failed allocation.
  bool allocated = length <= std::numeric_limits<int32_t>::max();
  if (allocated) {
    try {
      bytes.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      allocated = false;
    }
  }
  if (!allocated) {
    std::fclose(file);
    box("メモリ不足のためファイルを読み込めませんでした。");
    return -1;
  }
  // Exactly the length taken above is read: a file that shrank in between is
  // a short read, one that grew is cut at that length.
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got < bytes.size()) {
    box("%s read Error.");
    return -1;
  }
  record.size = static_cast<int32_t>(bytes.size());
  record.data = std::move(bytes);
  return 0;
}

int32_t FileAccess::FileLoad(FileRecord& record, std::string_view name, bool report, bool locate) {
  // The lock covers the search as well as the read, so a whole load runs one at a time.
  std::lock_guard lock(file_lock_);
  // Cleared first so that every failure path returns empty data.
  record.data.clear();
  record.size = 0;
  const std::shared_ptr<const Shared> shared = Snapshot();
  const FormatArg name_arg[] = {std::string(name)};

  if (locate) {
    const int32_t found = Search(*shared, record, name, false);
    // found is 0 when nothing was found and -2 when a pack could not be opened. report only
    // chooses whether a message is shown.
    if (found <= 0) {
      if (report) reporter_.ReportFormattedPlain(found == -2 ? kErrorPackOpen : kErrorFileMissing, false, name_arg);
      return -1;
    }
  }

  switch (record.source) {
    case FileSource::kFolder:
      return ReadLoose(record, name, *shared);

    case FileSource::kPack: {
      // The record says kPack but this snapshot has no pack source.
      if (!shared->packs) return -3;
      std::vector<uint8_t> bytes;
      const int32_t result = shared->packs->ReadEntry(record, name, &bytes);
      if (result != 0) return result;
      // record.size is 32-bit, so a larger entry cannot be represented.
      if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -3;
      record.size = static_cast<int32_t>(bytes.size());
      record.data = std::move(bytes);
      return 0;
    }

    case FileSource::kCompilerMemory: {
      const MemoryList& memory = *shared->memory;
      // Guards against a record located in a different memory list, or one filled by hand.
      if (record.memory_index < 0 || static_cast<size_t>(record.memory_index) >= memory.files.size()) return -2;
      const std::vector<uint8_t>& source = memory.files[static_cast<size_t>(record.memory_index)].bytes;
      try {
        record.data.assign(source.begin(), source.end());
      } catch (const std::bad_alloc&) {
        reporter_.ReportFormattedPlain(core::kErrorFileMemory, false, name_arg);
        return -3;
      }
      record.size = static_cast<int32_t>(record.data.size());
      return 0;
    }

    case FileSource::kPreloadCache:
      // Cached images are read only through the cache's own read.
      reporter_.MessageBox("", sjis::FromUtf8("キャッシュ読み込みエラーです。"));
      return -1;

    case FileSource::kNone:
      break;
  }
  // Reached for kNone, a record that was never located.
  return -2;
}

int32_t FileAccess::ResolveResource(FileRecord& record, std::string* result_name, std::string_view name,
                                    ResourceClass cls) {
  record.source = FileSource::kNone;
  record.kind = kKindOther;
  result_name->clear();
  // A folder name, a group name or an empty path is treated as not found.
  Result<core::NormalisedPath> normalised = core::NormalisePath(name, "", true);
  // A name ending in '/' names a folder, which is never a file.
  if (!normalised.ok() || normalised->group || normalised->path.empty()) return 1;
  std::string base = SearchKey(normalised->path);
  *result_name = base;

  std::span<const std::string_view> own_extensions;
  std::span<const uint8_t> order;
  std::span<const std::string_view> order_extensions;
  const std::shared_ptr<const Shared> shared = Snapshot();
  switch (cls) {
    case ResourceClass::kImage:
      own_extensions = kImageExtensions;
      order = shared->settings.image_extension_order;
      order_extensions = kImageOrderExtensions;
      break;
    case ResourceClass::kSound:
      own_extensions = kSoundExtensions;
      order = shared->settings.sound_extension_order;
      order_extensions = kSoundOrderExtensions;
      break;
    case ResourceClass::kAny:
      break;
  }

  // A name already carrying its class's extension, such as "bg\title.png" for kImage, is searched
  // as given. kAny always is.
  const bool complete = cls == ResourceClass::kAny ||
                        std::any_of(own_extensions.begin(), own_extensions.end(),
                                    [&](std::string_view ext) { return base.ends_with(ext); });
  if (complete) {
    const int32_t found = Search(*shared, record, base, true);
    // Maps Search's results: found (>0) gives 0, not found (0) gives 1, and the pack failure -2
    // gives -1.
    return found > 0 ? 0 : found == 0 ? 1 : -1;
  }

  // The loose files that have the name with some extension, listed once for
  // all the extensions tried; nullopt leaves every extension to the search.
  const std::optional<std::unordered_set<std::string>> loose =
      loose_index_.NamesWithStem(shared->game_folder, base);
  // The offset of the last component, so each candidate can be checked against the stem set. For
  // base "bg\title", last_start is 3 and "bg\title.png" is checked as "title.png".
  const size_t last_start = base.size() - LastComponent(base).size();
  std::string candidate;
  // Codes are tried in configured order. The default image order {1,2,3,4,6,5,0} tries .png, .bmp,
  // .jpg, .gif, .webp, then .psb.
  for (uint8_t code : order) {
    if (code == 0 || code >= order_extensions.size()) continue;
    candidate = base;
    candidate += order_extensions[code];
    const bool maybe_loose = !loose || loose->contains(candidate.substr(last_start));
    const int32_t found = Search(*shared, record, candidate, true, maybe_loose);
    // A pack open failure ends the whole resolution, with no further extensions tried.
    if (found < 0) return -1;
    if (found > 0) {
      *result_name = std::move(candidate);
      return 0;
    }
  }
  // *result_name still holds the normalised base name.
  return 1;
}

}  // namespace kr::resources
