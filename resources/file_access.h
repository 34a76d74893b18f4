// The file access layer: the one way the engine reads a data file by name.
//
// A name is looked up, in a fixed order, in the preload cache of decoded
// images, among the files handed over by the script compiler, in the packs
// and loose in the game folder; the whole file is then read into one buffer
// that belongs to the caller. Failures are reported through the engine's
// error reports and plain message boxes.
//
// Names are in the engine's form: relative, backslash-separated, Shift-JIS,
// compared without regard to ASCII case. Loose files are found on disk
// case-insensitively below the game folder, each name component converted to
// UTF-8; a name that would leave the game folder (absolute, "..", empty
// components) is simply not found. Each folder is listed once and its listing
// kept until the folder changes (see FolderIndex), so files added or renamed
// while the engine runs are found.
//
// Threads: whole loads are serialised by the file lock, a mutex owned by
// FileAccess. Folder and pack reads are done on the calling thread while it
// holds that lock (there is no separate file thread): loads stay one at a
// time, which is all the engine relies on. FileLocate and ResolveResource
// only search and may run beside a load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "resources/folder_index.h"

namespace kr::resources {

// Where a file was found.
enum class FileSource : uint8_t {
  kNone = 0,
  kFolder = 1,
  kPack = 2,
  kCompilerMemory = 3,
  kPreloadCache = 4,
};

// File-kind codes, shared with the pack entries.
inline constexpr uint8_t kKindOther = 0;
inline constexpr uint8_t kKindBmp = 1;
inline constexpr uint8_t kKindPng = 2;
inline constexpr uint8_t kKindJpg = 3;
inline constexpr uint8_t kKindGif = 4;
inline constexpr uint8_t kKindWav = 5;
inline constexpr uint8_t kKindOgg = 6;
inline constexpr uint8_t kKindPsd = 7;
inline constexpr uint8_t kKindKcg = 8;
inline constexpr uint8_t kKindPsb = 9;
inline constexpr uint8_t kKindWebp = 10;

// The caller-owned record every operation fills.
struct FileRecord {
  int32_t size = 0;           // length of the bytes in data
  std::vector<uint8_t> data;  // the file's bytes after a load; the caller's from then on
  FileSource source = FileSource::kNone;
  uint8_t kind = kKindOther;    // from the pack entry, or from a loose file's extension when asked for
  int32_t pack_entry = 0;       // kPack: position of the entry in the pack index
  int32_t pack_number = 0;      // kPack: number of the pack in the pack registry
  uint64_t entry_position = 0;  // kPack: offset from the pack start of the entry's compression byte
  int32_t memory_index = 0;     // kCompilerMemory: index into the compiler memory files
  int32_t cache_group = 0;      // kPreloadCache: group 0..3
  int32_t cache_slot = 0;       // kPreloadCache: slot within the group
};

// The file-kind code of a name's ending, compared without regard to case:
// ".bmp" 1, ".png" 2, ".jpg" 3, ".gif" 4, ".wav" 5, ".ogg" 6, ".psd" 7,
// ".kcg" 8, ".psb" 9, ".webp" 10, anything else 0.
uint8_t KindFromExtension(std::string_view name);

// The entries of `folder` that a name component (Shift-JIS) names, best
// first: the exact UTF-8 name when it exists, then every entry whose name,
// in Shift-JIS, equals the component without regard to case (in byte
// order, so the choice does not depend on how the folder lists them).
std::vector<std::string> MatchingEntries(const std::filesystem::path& folder, std::string_view component);

// The host path of name components (Shift-JIS) below `base`: each component
// that exists is taken as MatchingEntries finds it, so a name reaches an
// existing file or folder whatever its letter case; from the first that does
// not exist on, the components are taken as given. With `index` the entries
// come from its folder listings instead of a fresh listing per component.
std::filesystem::path FindHostPath(std::filesystem::path base, const std::vector<std::string_view>& parts,
                                   const FolderIndex* index = nullptr);

// Makes or rewrites the file at `path` with `bytes` and, with `index`, notes
// the written name in the index. False when the file could not be opened.
bool WriteHostFile(const std::filesystem::path& path, std::string_view bytes, const FolderIndex* index);

// The packs as the file layer sees them (the pack index and its reader).
// Implementations must allow calls from several threads at once: every find
// and every read opens its own handle on the pack file.
class PackSource {
 public:
  enum class FindResult { kFound, kNotFound, kOpenFailed };
  virtual ~PackSource() = default;
  // Looks up a name in the engine's lower-case, backslash form. On kFound it
  // fills record.pack_entry, pack_number, entry_position and kind.
  // kOpenFailed: a pack could not be opened (nothing has been reported).
  virtual FindResult Find(std::string_view name, FileRecord& record) = 0;
  // Reads the entry a Find located into *bytes. Returns 0, or -2 (damaged
  // or undecodable) / -3 (pack unreadable, no memory) after the reader has
  // reported the failure itself. `name` is for those reports.
  virtual int32_t ReadEntry(const FileRecord& record, std::string_view name, std::vector<uint8_t>* bytes) = 0;
};

// The preload cache of decoded images as the file layer sees it.
class PreloadCacheSource {
 public:
  struct Hit {
    int32_t group = 0;
    int32_t slot = 0;
    uint8_t kind = kKindOther;
  };
  virtual ~PreloadCacheSource() = default;
  // Under the cache's own lock: the first filled slot, group 0..3 and slots
  // in age order, whose name equals `name` without regard to case.
  virtual std::optional<Hit> FindCached(std::string_view name) = 0;
};

// One file handed over by the script compiler.
struct MemoryFile {
  std::string name;  // engine form
  std::vector<uint8_t> bytes;
};

// Search settings from the compiled engine configuration and the pack index.
// An extension order of all zeros stands for the default order below.
struct SearchSettings {
  bool folder_first_loose = false;   // configuration loose: folder before packs
  bool folder_first_packed = false;  // configuration packed: folder before packs
  bool config_packed = false;        // "krbin\krcfg.kbn" lies in a pack
  bool embedded_pack = false;        // the pack is carried by the executable: packs always first
  // 0 unused, 1 ".png", 2 ".bmp", 3 ".jpg", 4 ".gif", 5 ".psb", 6 ".webp".
  uint8_t image_extension_order[7] = {1, 2, 3, 4, 6, 5, 0};
  // 0 unused, 1 ".ogg", 2 ".wav".
  uint8_t sound_extension_order[2] = {1, 2};
};

enum class ResourceClass : int32_t { kImage = 0, kSound = 1, kAny = 9 };

class FileAccess {
 public:
  FileAccess(core::ErrorReporter& reporter, const SearchSettings& settings);
  FileAccess(const FileAccess&) = delete;
  FileAccess& operator=(const FileAccess&) = delete;

  // Start-up wiring. The setters may be called while other threads search;
  // the sources themselves must outlive every search and load. Until a game
  // folder is set no loose file is found (the process's current folder is
  // never used).
  void SetGameFolder(std::filesystem::path host_folder);
  void SetSearchSettings(const SearchSettings& settings);
  void SetPackSource(PackSource* packs);
  void SetPreloadCache(PreloadCacheSource* cache);
  // Received once from the script compiler; empty otherwise.
  void SetCompilerMemoryFiles(std::vector<MemoryFile> files);

  // Reads a whole file. With `locate` the sources are searched first (a
  // failed search is reported as engine error 104060, a pack that cannot be
  // opened as 901040, only when `report`; either way -1). Without it the
  // record must have been filled by FileLocate or ResolveResource. Returns 0
  // with record.data and record.size set; otherwise record.data is empty and
  // the result is -1 (search failed, cached image, loose file unreadable),
  // -2 (damaged pack entry, record never located) or -3 (no memory, pack
  // unreadable).
  int32_t FileLoad(FileRecord& record, std::string_view name, bool report, bool locate);

  // The search alone: the source number (1..4) when found, 0 when not found,
  // -2 when a pack could not be opened. With `set_kind` a loose file gets
  // record.kind from its extension.
  int32_t FileLocate(FileRecord& record, std::string_view name, bool set_kind);

  // Resolves a script-given name: normalised, lower-cased, '/' turned into
  // '\'; a name without an extension of its class gets the configured
  // extensions tried in order. Returns 0 when found (*result_name holds the
  // name found, record is located), 1 when not found (*result_name holds the
  // normalised name), -1 when the search failed on a pack.
  int32_t ResolveResource(FileRecord& record, std::string* result_name, std::string_view name, ResourceClass cls);

  // The host path of an existing loose file (not a folder) below the game
  // folder, found without regard to case; nullopt when there is none.
  std::optional<std::filesystem::path> FindLooseFile(std::string_view name) const;

  // The folder index of the loose files, for the engine's own writes (they
  // find their names' letter case in it and note what they wrote).
  const FolderIndex& loose_index() const { return loose_index_; }

 private:
  struct Shared;  // settings and sources, replaced whole under shared_mutex_
  std::shared_ptr<const Shared> Snapshot() const;
  template <class Change>
  void Update(Change&& change);
  // `maybe_loose` false: the folder is known not to hold the name.
  int32_t Search(const Shared& shared, FileRecord& record, std::string_view name, bool set_kind,
                 bool maybe_loose = true) const;
  int32_t ReadLoose(FileRecord& record, std::string_view name, const Shared& shared);

  core::ErrorReporter& reporter_;
  mutable std::mutex shared_mutex_;
  std::shared_ptr<const Shared> shared_;
  std::mutex file_lock_;     // held for the whole of a load
  FolderIndex loose_index_;  // has its own lock: searches run beside loads
};

}  // namespace kr::resources
