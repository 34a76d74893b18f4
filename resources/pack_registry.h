// The packs of a game: discovery of the ".kpf" files in the game folder and
// its "pac" folder, the registration checks, and the in-memory index of all
// their entries that the file access layer looks names up in.
//
// The index is built once at start-up and only read afterwards, so Find,
// ReadEntry and ListEntries may run on several threads at once; each of them
// opens its own handle on a pack file.
//
// Rules of the index: a name may appear only once among the regular packs
// (a second one stops the build with error 104150); an entry of an update
// pack ("update1.kpf" .. "update9.kpf", registered last and in that order)
// replaces the same name of every earlier pack.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/error_report.h"
#include "resources/file_access.h"
#include "resources/pack_format.h"

namespace kr::resources {

inline constexpr size_t kMaxPacks = 100;
inline constexpr size_t kMaxPackFolders = 1000;
inline constexpr int kMaxPackFolderNesting = 32;
// How deep "pac" folders are searched: the game folder is depth 1, so its
// own "pac" folder is searched and nothing below it.
inline constexpr int kMaxPackFolderDepth = 1;

// 1..9 for "update1.kpf" .. "update9.kpf" (any case), else 0.
int UpdateNumber(std::string_view file_name);

// One registered pack.
struct PackInfo {
  std::string path;                  // engine form, relative to the game folder: ".\pac\data.kpf"
  std::filesystem::path host_path;   // the file to open
  uint64_t base = 0;                 // where the pack starts in that file
  bool update = false;               // "update1" .. "update9"
  uint32_t entry_count = 0;
};

// What system function 24 collects.
struct PackListing {
  std::vector<std::string> names;
  bool limit_reached = false;  // collecting stopped at the limit
};

class PackRegistry final : public PackSource {
 public:
  explicit PackRegistry(core::ErrorReporter& reporter) : reporter_(reporter) {}
  PackRegistry(const PackRegistry&) = delete;
  PackRegistry& operator=(const PackRegistry&) = delete;

  // Start-up: finds, registers and indexes the packs below `game_folder`.
  // False after the failure has been reported (start-up then fails).
  // `max_folder_depth` is the build setting; tests may raise it.
  bool ScanGameFolder(const std::filesystem::path& game_folder, int max_folder_depth = kMaxPackFolderDepth);
  // Embedded-pack mode: the pack at `base` inside the executable is the only
  // one; it is registered and indexed.
  bool UseEmbeddedPack(const std::filesystem::path& executable, uint64_t base);

  // The steps of the scan, for tests: register one pack (the checks of the
  // registry), then build the index over every registered pack.
  bool Register(const std::filesystem::path& host_path, const std::string& engine_path, uint64_t base = 0);
  bool BuildIndex();

  // "krbin\krcfg.kbn" is in a pack.
  bool config_packed() const { return config_packed_; }
  size_t pack_count() const { return packs_.size(); }
  const PackInfo& pack(size_t number) const { return packs_[number]; }
  // Entries in the index (disabled ones included).
  size_t index_size() const { return index_.size(); }

  // PackSource. Find looks the name (engine form) up among every entry with
  // its hash until one's name matches without regard to case; it never
  // fails to open anything, as the names are held in memory. ReadEntry
  // reports its failures (104100, 104030, 106010, 900040, 901040).
  FindResult Find(std::string_view name, FileRecord& record) override;
  int32_t ReadEntry(const FileRecord& record, std::string_view name, std::vector<uint8_t>* bytes) override;

  // The pack listing of system function 24: every entry name, pack by pack
  // in registry order as each pack's table lists them, whose first 9 bytes
  // equal those of `prefix` without regard to case (a shorter name must
  // equal `prefix` whole), each name once. Stops after `limit` names with
  // limit_reached set. A pack that cannot be opened gives Error 901040 with
  // its path (the caller reports it and keeps its old list).
  Result<PackListing> ListEntries(std::string_view prefix, size_t limit) const;

 private:
  struct Slot {
    uint32_t key;       // the name hash; 0 or 1 once an update pack replaced the entry
    uint32_t pack;      // registry number
    uint64_t tail_position;  // from the pack's start: the record's compression byte
    uint32_t name_offset;    // into names_
    uint8_t name_length;
    uint8_t kind;
    bool disabled;  // replaced by an update pack
  };

  std::string_view SlotName(const Slot& slot) const {
    return std::string_view(names_).substr(slot.name_offset, slot.name_length);
  }
  void ReportPlain(int32_t number, std::vector<FormatArg> args) const;
  void InspectionFailed() const;

  core::ErrorReporter& reporter_;
  std::vector<PackInfo> packs_;
  uint64_t total_entries_ = 0;
  std::vector<Slot> index_;
  std::string names_;  // every plain name, back to back
  bool config_packed_ = false;
  bool embedded_ = false;
};

}  // namespace kr::resources
