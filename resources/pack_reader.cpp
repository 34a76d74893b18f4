#include "resources/pack_reader.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/bytes.h"
#include "base/hash.h"
#include "resources/codecs.h"

namespace kr::resources {
namespace {

constexpr uint64_t kMaxFileOffset = static_cast<uint64_t>(std::numeric_limits<long>::max());

// Allocates n bytes; false instead of an exception when memory runs out.
bool TryResize(std::vector<uint8_t>* bytes, size_t n) {
  try {
    bytes->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Rebuilds `bytes` (stored bytes that failed their check) from the repair
// record that follows them at `record_offset`. True when the bytes now
// match `data_hash`. A record with a parity size other than 1024 or a block
// count that does not fit the bytes counts as no record.
bool RepairFromRecord(PackFile& file, uint64_t record_offset, std::span<uint8_t> bytes, uint32_t data_hash) {
  uint8_t head[8];
  if (!file.Read(record_offset, head)) return false;
  ByteReader r(head, sizeof head);
  const uint32_t parity_size = r.U32();
  const uint32_t block_count = r.U32();
  if (parity_size != kRepairBlockSize || block_count != RepairBlockCount(bytes.size())) return false;
  // The body is a small fraction of the bytes already held, and must lie in the file.
  const uint64_t body_size = RepairBodySize(bytes.size());
  std::vector<uint8_t> body;
  if (!TryResize(&body, body_size) || !file.Read(record_offset + 8, body)) return false;
  auto intact = [data_hash](std::span<const uint8_t> b) {
    return MurmurHash2(b.data(), b.size()) == data_hash;
  };
  if (!ApplyRepairRecord(bytes, body, intact)) return false;
  return MurmurHash2(bytes.data(), bytes.size()) == data_hash;
}

}  // namespace

std::unique_ptr<PackFile> PackFile::Open(const std::filesystem::path& path, uint64_t base) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || base > static_cast<uint64_t>(length)) {
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<PackFile>(new PackFile(file, base, static_cast<uint64_t>(length) - base));
}

PackFile::~PackFile() { std::fclose(file_); }

bool PackFile::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > size_ || out.size() > size_ - offset) return false;
  const uint64_t at = base_ + offset;
  if (at > kMaxFileOffset) return false;
  if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) return false;
  return out.empty() || std::fread(out.data(), 1, out.size(), file_) == out.size();
}

PackStatus ReadPackHeader(PackFile& file, PackHeader* header) {
  uint8_t bytes[kPackHeaderSize];
  const size_t have = static_cast<size_t>(std::min<uint64_t>(file.size(), kPackHeaderSize));
  if (!file.Read(0, std::span<uint8_t>(bytes, have)) || !HasPackMagic(std::span<const uint8_t>(bytes, have)))
    return PackStatus::kNotAPack;
  std::optional<PackHeader> parsed = ParsePackHeader(std::span<const uint8_t>(bytes, have));
  if (!parsed) return PackStatus::kDamaged;
  *header = *parsed;
  return PackStatus::kOk;
}

PackStatus ReadPackTable(PackFile& file, const PackHeader& header, std::vector<PackEntry>* entries) {
  if (header.entry_count > kMaxPackEntries) return PackStatus::kDamaged;
  if (file.size() < kPackHeaderSize || header.table_size > file.size() - kPackHeaderSize) return PackStatus::kDamaged;
  // No record is longer than kPackRecordMaxSize, so bytes past that many
  // records are never looked at and need not be read.
  const uint64_t wanted =
      std::min<uint64_t>(header.table_size, static_cast<uint64_t>(header.entry_count) * kPackRecordMaxSize);
  std::vector<uint8_t> table;
  if (!TryResize(&table, wanted) || !file.Read(kPackHeaderSize, table)) return PackStatus::kDamaged;
  return ParsePackTable(table, header.entry_count, entries) ? PackStatus::kOk : PackStatus::kDamaged;
}

EntryRead ReadPackEntry(PackFile& file, uint64_t tail_position, bool check_hash) {
  EntryRead out;
  uint8_t tail_bytes[kPackRecordTailSize];
  std::optional<PackEntryTail> tail;
  if (file.Read(tail_position, tail_bytes)) tail = ParsePackEntryTail(tail_bytes);
  if (!tail) return out;  // kDamaged: the record is cut off
  if (tail->compression != kPackStored && tail->compression != kPackCompressed) {
    out.status = EntryStatus::kBadCompression;
    return out;
  }
  const bool compressed = tail->compression == kPackCompressed;
  const uint64_t stored_length = compressed ? tail->stored_size : tail->size;
  // The stored bytes must lie inside the pack, and a compressed entry cannot
  // inflate beyond deflate's own limit: such fields are damage, and they
  // must not decide an allocation.
  if (tail->data_offset > file.size() || stored_length > file.size() - tail->data_offset) return out;
  if (compressed && tail->size > static_cast<uint64_t>(tail->stored_size) * kMaxInflateRatio) return out;
  if (tail->size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    out.status = EntryStatus::kTooLarge;
    return out;
  }
  const uint64_t record_offset = tail->data_offset + stored_length;

  // The inflated bytes are not allocated from the recorded size (no hash
  // covers it): they grow as inflating really produces them.
  std::vector<uint8_t> stored;
  std::vector<uint8_t>& raw = compressed ? stored : out.bytes;
  if (!TryResize(&raw, stored_length)) {
    out.bytes.clear();
    out.status = EntryStatus::kTooLarge;
    return out;
  }
  if (!file.Read(tail->data_offset, raw)) {
    out.bytes.clear();
    return out;
  }

  bool repaired = false;
  auto check = [&]() {
    if (MurmurHash2(raw.data(), raw.size()) == tail->data_hash) return true;
    if (!RepairFromRecord(file, record_offset, raw, tail->data_hash)) return false;
    repaired = true;
    return true;
  };
  auto damaged = [&]() {
    out.bytes.clear();
    out.status = EntryStatus::kDamaged;
    return out;
  };

  if (!compressed || check_hash) {
    if (!check()) return damaged();
    if (!compressed) {
      out.status = repaired ? EntryStatus::kRepaired : EntryStatus::kOk;
      return out;
    }
  }

  int32_t z = codecs::ZlibUncompressGrowing(stored, tail->size, &out.bytes);
  if (z == codecs::kZlibOk && out.bytes.size() == tail->size) {
    out.status = repaired ? EntryStatus::kRepaired : EntryStatus::kOk;
    return out;
  }
  // Damaged stored bytes may make inflating fail in any way; they are
  // repaired and inflated once more before the failure is believed.
  if (!repaired && MurmurHash2(stored.data(), stored.size()) != tail->data_hash) {
    if (!check()) return damaged();
    z = codecs::ZlibUncompressGrowing(stored, tail->size, &out.bytes);
    if (z == codecs::kZlibOk && out.bytes.size() == tail->size) {
      out.status = EntryStatus::kRepaired;
      return out;
    }
  }
  out.bytes.clear();
  if (z == codecs::kZlibBufferError)
    out.status = EntryStatus::kBufferTooSmall;
  else if (z == codecs::kZlibMemoryError)
    out.status = EntryStatus::kTooLarge;
  else if (z == codecs::kZlibOk || z == codecs::kZlibDataError)
    out.status = EntryStatus::kDamaged;
  else
    out.status = EntryStatus::kCodecFailed;
  return out;
}

}  // namespace kr::resources
