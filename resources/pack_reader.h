// Reads packs from files: the header and entry table, and one entry's bytes
// with decompression, the hash check and the repair from the parity record.
// Nothing here reports to the user; the engine's registry and the pack tool
// each turn the outcomes into their own messages.
//
// Every field read from a pack is checked against the file's real length
// before it decides an allocation or a read, so a damaged or truncated pack
// ends in a failed status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "resources/pack_format.h"

namespace kr::resources {

// One open handle on a pack inside a file (a ".kpf" file, or the pack the
// executable carries). Offsets count from the pack's start. Each reader
// opens its own, so threads never share a file position.
class PackFile {
 public:
  // Null when the file cannot be opened or `base` lies past its end.
  static std::unique_ptr<PackFile> Open(const std::filesystem::path& path, uint64_t base = 0);
  ~PackFile();
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // Bytes from the pack's start to the end of the file.
  uint64_t size() const { return size_; }
  // Reads exactly out.size() bytes at `offset`; false when they are not all there.
  bool Read(uint64_t offset, std::span<uint8_t> out);

 private:
  PackFile(std::FILE* file, uint64_t base, uint64_t size) : file_(file), base_(base), size_(size) {}
  std::FILE* file_;
  uint64_t base_;
  uint64_t size_;
};

enum class PackStatus {
  kOk,
  kNotAPack,  // the magic is missing: not a pack at all
  kDamaged,   // a pack whose header or table cannot be right
};

// The header alone: kNotAPack without the magic, kDamaged when the magic is
// there but the header is cut short.
PackStatus ReadPackHeader(PackFile& file, PackHeader* header);

// The entry table of a pack whose header has been read. kDamaged when the
// table lies past the end of the file, holds more than kMaxPackEntries
// entries, or a record runs past the table.
PackStatus ReadPackTable(PackFile& file, const PackHeader& header, std::vector<PackEntry>* entries);

enum class EntryStatus {
  kOk,              // the bytes are as written
  kRepaired,        // damaged, and rebuilt from the repair record
  kDamaged,         // damaged beyond repair, not decodable, or lying past the end of the pack
  kBadCompression,  // a compression value other than 0 and 1
  kTooLarge,        // the bytes cannot be held in memory
  kBufferTooSmall,  // intact compressed bytes inflate to more than the recorded size
  kCodecFailed,     // intact compressed bytes fail to inflate for another reason
};

struct EntryRead {
  EntryStatus status = EntryStatus::kDamaged;
  std::vector<uint8_t> bytes;  // the file's bytes when ok()
  bool ok() const { return status == EntryStatus::kOk || status == EntryStatus::kRepaired; }
};

// Reads the entry whose record has its compression byte at `tail_position`.
// The stored bytes of a stored entry are always checked against the data
// hash; those of a compressed entry only when inflating fails, or always
// with `check_hash` (the pack tool's verify).
EntryRead ReadPackEntry(PackFile& file, uint64_t tail_position, bool check_hash = false);

}  // namespace kr::resources
