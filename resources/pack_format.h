// The pack archive (".kpf") as bytes: header, entry table, scrambled names,
// repair records, and the payload appended to the executable. The engine's
// reader and the pack tool share this code, so writer and reader cannot
// drift apart.
//
// Layout (little-endian), offsets from the pack's start:
//   0   4 bytes  "KPF" and a zero byte
//   4   i32      format number; accepted from kPackMinVersion on
//   8   u32      entry count
//   12  u32      entry table size in bytes
//   16  16 bytes reserved
//   32  the entry table: one record per entry, back to back:
//       u32 name hash, u8 name length code, n scrambled name bytes, u8 kind,
//       u8 compression (0 stored, 1 zlib), u32 size, u32 stored size,
//       u64 data offset, u32 data hash
// Each entry's stored bytes are followed by a repair record: u32 parity
// size (0 = none, nothing else follows; otherwise 1024), u32 block count,
// one u16 (low half of the CRC-32) per 1024-byte block, and the XOR of all
// blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr::resources {

inline constexpr size_t kPackHeaderSize = 32;
inline constexpr int32_t kPackMinVersion = 234;
inline constexpr int32_t kPackFormatVersion = 555;  // what the pack tool writes
// Bytes of an entry record besides its name.
inline constexpr size_t kPackRecordFixedSize = 27;
// Bytes of a record from its compression byte to its end.
inline constexpr size_t kPackRecordTailSize = 21;
inline constexpr size_t kMaxPackNameLength = 255;
// The engine holds at most this many entries of all packs together.
inline constexpr uint32_t kMaxPackEntries = 200000;
inline constexpr size_t kPackRecordMaxSize = kPackRecordFixedSize + kMaxPackNameLength;
inline constexpr uint8_t kPackStored = 0;
inline constexpr uint8_t kPackCompressed = 1;
inline constexpr uint32_t kRepairBlockSize = 1024;
// Deflate never expands more than about 1032 to 1; a compressed entry that
// claims more than this many bytes per stored byte is damaged.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// The plain name length of a stored length code, and back.
uint8_t DecodeNameLength(uint8_t code);
uint8_t EncodeNameLength(uint8_t length);
// Plain name bytes from stored ones and back (each byte inverted and XORed
// with the scramble byte of the build settings).
std::string DescrambleName(std::span<const uint8_t> stored);
std::vector<uint8_t> ScrambleName(std::string_view name);

struct PackHeader {
  int32_t version = kPackFormatVersion;
  uint32_t entry_count = 0;
  uint32_t table_size = 0;
};

// True when `bytes` begin with the pack magic.
bool HasPackMagic(std::span<const uint8_t> bytes);
// The header of a pack's first kPackHeaderSize bytes; nullopt when the magic
// is wrong or the bytes are fewer.
std::optional<PackHeader> ParsePackHeader(std::span<const uint8_t> bytes);
std::array<uint8_t, kPackHeaderSize> MakePackHeader(const PackHeader& header);

struct PackEntry {
  uint32_t name_hash = 0;
  std::string name;  // plain (descrambled) name
  uint8_t kind = 0;
  uint8_t compression = kPackStored;
  uint32_t size = 0;         // bytes after decompression; for a stored entry the bytes read
  uint32_t stored_size = 0;  // compressed bytes stored
  uint64_t data_offset = 0;  // from the pack's start
  uint32_t data_hash = 0;    // MurmurHash2 of the stored bytes
  uint64_t position = 0;     // from the pack's start: the record's name length code

  // Offset from the pack's start of the record's compression byte.
  uint64_t tail_position() const { return position + 1 + name.size() + 1; }
  // The number of bytes stored for the entry (what the repair record covers).
  uint64_t stored_length() const { return compression == kPackCompressed ? stored_size : size; }
};

// The fields of a record from its compression byte on.
struct PackEntryTail {
  uint8_t compression = kPackStored;
  uint32_t size = 0;
  uint32_t stored_size = 0;
  uint64_t data_offset = 0;
  uint32_t data_hash = 0;
};
std::optional<PackEntryTail> ParsePackEntryTail(std::span<const uint8_t> bytes);

// Parses `count` records of an entry table read from offset 32. Fails
// (returns false) when a record, its name included, runs past the table.
bool ParsePackTable(std::span<const uint8_t> table, uint32_t count, std::vector<PackEntry>* entries);
// The record of one entry as it is stored in the table.
std::vector<uint8_t> MakePackRecord(const PackEntry& entry);

// --- Repair records --------------------------------------------------------

inline uint32_t RepairBlockCount(uint64_t length) {
  return static_cast<uint32_t>((length + kRepairBlockSize - 1) / kRepairBlockSize);
}
// Bytes of a repair record after its two u32 fields, for `length` stored bytes.
inline uint64_t RepairBodySize(uint64_t length) { return 2ull * RepairBlockCount(length) + kRepairBlockSize; }
// The complete repair record (header included) for these stored bytes.
std::vector<uint8_t> MakeRepairRecord(std::span<const uint8_t> bytes);
// The record of an entry written without one.
std::vector<uint8_t> MakeEmptyRepairRecord();

// Rebuilds the bytes of damaged blocks in place from a record body (the
// block CRCs, then the parity). Each byte position can be rebuilt when a
// single block is damaged there. Returns false when the body has the wrong
// size. `intact`, when given, tells whether a rebuilt result is right (the
// entry's hash), so that a wrong try is undone and another one made;
// without it the block CRCs decide. Whether the result is right is for the
// caller's hash check to say in the end.
bool ApplyRepairRecord(std::span<uint8_t> bytes, std::span<const uint8_t> body,
                       const std::function<bool(std::span<const uint8_t>)>& intact = nullptr);

// --- Data carried by the executable -----------------------------------------
//
// The executable holds a 32-byte marker block: the 8 bytes "KRRES201", the
// u32 offset R where an appended payload starts (4 = nothing appended), then
// two (u32 offset from R, u32 size) pairs for the small files the payload
// carries beside its pack - the game's identity file (krgame.txt) at 12 and
// a default krcfg.dat at 20, size 0 = none - and 4 zero bytes. The engine as
// built has zeros after R. The payload begins with a 16-byte header at R:
// "KRER", the u32 offset of the pack from R, the u32 size of the
// screen-saver preview picture stored at R + 16, and 4 unused bytes; the
// carried files follow the picture, and the pack follows them.

inline constexpr size_t kMarkerBlockSize = 32;
inline constexpr size_t kMarkerOffsetField = 8;     // where R lies in the block
inline constexpr size_t kMarkerGameFileField = 12;  // the carried krgame.txt
inline constexpr size_t kMarkerSettingsField = 20;  // the carried krcfg.dat
inline constexpr uint32_t kNoAppendedData = 4;      // R of an executable without payload
inline constexpr size_t kPayloadHeaderSize = 16;
// Carried files are small; anything larger is not read.
inline constexpr uint32_t kMaxCarriedFileSize = 4096;

struct CarriedFile {
  uint32_t offset = 0;  // from R
  uint32_t size = 0;    // 0 = not carried
  bool operator==(const CarriedFile&) const = default;
};

struct MarkerBlock {
  uint32_t offset = kNoAppendedData;  // R
  CarriedFile game_file;              // krgame.txt
  CarriedFile settings;               // krcfg.dat
  bool operator==(const MarkerBlock&) const = default;
};

// The marker block as compiled into the engine, for a given R.
std::array<uint8_t, kMarkerBlockSize> MakeMarkerBlock(uint32_t offset);
std::array<uint8_t, kMarkerBlockSize> MakeMarkerBlock(const MarkerBlock& block);
// The fields of a block (the bytes must be kMarkerBlockSize long).
MarkerBlock ParseMarkerBlock(std::span<const uint8_t> bytes);
// Offsets of every complete marker block in an executable's bytes.
std::vector<size_t> FindMarkerBlocks(std::span<const uint8_t> bytes);

struct PayloadHeader {
  uint32_t pack_offset = 0;   // from R
  uint32_t preview_size = 0;  // picture at R + 16
};
std::optional<PayloadHeader> ParsePayloadHeader(std::span<const uint8_t> bytes);
std::array<uint8_t, kPayloadHeaderSize> MakePayloadHeader(const PayloadHeader& header);

}  // namespace kr::resources
