// The pack format in bytes: name tables, repair records, the writer and the
// reader, and damaged packs of many shapes.
#include "resources/pack_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/hash.h"
#include "resources/pack_reader.h"
#include "resources/pack_writer.h"
#include "tests/support/game_folder.h"
#include "tests/support/test_data.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

using kr::testing::Bytes;

// Text that compresses well but is not one repeated byte.
std::vector<uint8_t> Compressible(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>("abcdefgh"[rng() % 8]);
  return out;
}

using kr::testing::RandomBytes;

// A pack written to a file, with the writer's view of its entries.
struct PackOnDisk {
  testing::TempFolder folder{"kirano-pack"};
  fs::path path;
  std::vector<PackEntry> entries;
  std::vector<uint8_t> bytes;

  PackOnDisk(const Files& files, const PackEntryOptions& options) {
    MemoryPackOutput out;
    PackWriter writer(out);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    EXPECT_TRUE(writer.Begin(names));
    for (const auto& f : files) EXPECT_TRUE(writer.Add(f.second, options)) << writer.error();
    EXPECT_TRUE(writer.Finish());
    entries = writer.entries();
    bytes = std::move(out.bytes);
    path = folder.path() / "test.kpf";
    Save();
  }
  void Save() const { testing::WriteFile(path, bytes); }
  EntryRead Read(size_t entry, bool check_hash = false) const {
    auto file = PackFile::Open(path);
    EXPECT_TRUE(file);
    return ReadPackEntry(*file, entries[entry].tail_position(), check_hash);
  }
  void Flip(uint64_t offset, uint8_t mask = 0x5A) { bytes[static_cast<size_t>(offset)] ^= mask; }
  void PatchU32(uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(offset) + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
};

TEST(PackNames, LengthTableIsThePermutationBuiltBySwaps) {
  // The table as the build settings define it, built independently.
  uint8_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (int k = 0; k < 256; ++k) std::swap(t[k], t[(k * 73 + 41) & 0xFF]);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(DecodeNameLength(static_cast<uint8_t>(c)), t[c]);
    EXPECT_EQ(EncodeNameLength(t[c]), c);
  }
}

TEST(PackNames, ScrambleInvertsBitsAndXorsTheScrambleByte) {
  const std::string name = "krbin\\krcfg.kbn\x82\xa0";
  const std::vector<uint8_t> stored = ScrambleName(name);
  ASSERT_EQ(stored.size(), name.size());
  for (size_t i = 0; i < name.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(~stored[i] ^ 0xA5), static_cast<uint8_t>(name[i]));
  EXPECT_EQ(DescrambleName(stored), name);
}

TEST(PackWriter, RoundTripsStoredAndCompressedEntries) {
  const Files files = {
      {"a.txt", Compressible(5000, 1)},
      {"empty.bin", {}},
      {"noise.bin", RandomBytes(3000, 2)},
      {"bg\\\x89\xe6\x91\x9c.png", RandomBytes(1024, 3)},
  };
  for (PackCompression mode : {PackCompression::kStored, PackCompression::kZlib, PackCompression::kZlibWhenSmaller}) {
    PackEntryOptions options;
    options.compression = mode;
    options.kind = 2;
    PackOnDisk pack(files, options);
    auto file = PackFile::Open(pack.path);
    ASSERT_TRUE(file);
    PackHeader header;
    ASSERT_EQ(ReadPackHeader(*file, &header), PackStatus::kOk);
    EXPECT_EQ(header.version, kPackFormatVersion);
    EXPECT_EQ(header.entry_count, files.size());
    std::vector<PackEntry> entries;
    ASSERT_EQ(ReadPackTable(*file, header, &entries), PackStatus::kOk);
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(entries[i].name, files[i].first);
      EXPECT_EQ(entries[i].name_hash, MurmurHash2(files[i].first));
      EXPECT_EQ(entries[i].kind, 2);
      EXPECT_EQ(entries[i].position, pack.entries[i].position);
      const bool compressed = entries[i].compression == kPackCompressed;
      // Compressing noise does not help, so it is stored when that is allowed.
      const bool expected = mode == PackCompression::kZlib ||
                            (mode == PackCompression::kZlibWhenSmaller && files[i].first == "a.txt");
      EXPECT_EQ(compressed, expected) << files[i].first;
      const EntryRead read = pack.Read(i, true);
      EXPECT_EQ(read.status, EntryStatus::kOk) << files[i].first;
      EXPECT_EQ(read.bytes, files[i].second);
    }
  }
}

TEST(PackWriter, RefusesNamesThePackCannotHold) {
  MemoryPackOutput out;
  PackWriter writer(out);
  EXPECT_FALSE(writer.Begin(std::vector<std::string>{"ok", std::string(256, 'x')}));
  PackWriter empty_name(out);
  EXPECT_FALSE(empty_name.Begin(std::vector<std::string>{""}));
  PackWriter short_pack(out);
  ASSERT_TRUE(short_pack.Begin(std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(short_pack.Add(Bytes("x")));
  EXPECT_FALSE(short_pack.Finish());
}

// --- Repair records ---------------------------------------------------------

struct Damage {
  const char* what;
  size_t length;
  std::vector<size_t> positions;  // bytes flipped
  bool repairable;
};

// Positions [begin, end) added to `more`.
std::vector<size_t> Span(size_t begin, size_t end, std::vector<size_t> more = {}) {
  for (size_t i = begin; i < end; ++i) more.push_back(i);
  return more;
}

TEST(RepairRecord, RebuildsOneDamagedBlockPerBytePosition) {
  const Damage cases[] = {
      {"one byte", 5000, {10}, true},
      {"a run inside one block", 5000, {1024 + 100, 1024 + 101, 1024 + 102, 1024 + 500}, true},
      {"a whole block", 4096, Span(2048, 3072), true},
      {"the short last block", 2100, {2050, 2099}, true},
      {"the only, short block", 700, {0, 699}, true},
      {"two blocks at different positions", 5000, {30, 31, 2048 + 600}, true},
      {"three blocks at different positions", 9000, {5, 1024 + 300, 4096 + 900, 4096 + 901}, true},
      {"two blocks at the same position", 5000, {100, 3072 + 100}, false},
      // One block's damage ends where another's begins: the differing
      // positions of the parity form one run that belongs to both.
      {"two blocks meeting at one byte", 5000, {50, 3072 + 51}, true},
      {"two runs that meet", 5000, Span(100, 110, Span(2048 + 110, 2048 + 140)), true},
      {"meeting runs and a third block apart", 9000,
       Span(1024 + 700, 1024 + 720, Span(4096 + 720, 4096 + 730, {8192 + 5})), true},
      {"meeting in the short last block", 2100, Span(10, 40, Span(2048 + 40, 2048 + 52)), true},
  };
  for (const Damage& d : cases) {
    const std::vector<uint8_t> good = RandomBytes(d.length, 7);
    const std::vector<uint8_t> record = MakeRepairRecord(good);
    ASSERT_EQ(record.size(), 8 + RepairBodySize(d.length));
    std::vector<uint8_t> bytes = good;
    for (size_t p : d.positions) bytes[p] ^= 0xA7;
    ASSERT_TRUE(ApplyRepairRecord(bytes, std::span<const uint8_t>(record).subspan(8)));
    EXPECT_EQ(bytes == good, d.repairable) << d.what;
  }
}

TEST(RepairRecord, BlocksWhoseStoredCrcIsWrongAreCheapAndDoNotStopTheRepair) {
  // Damaged CRCs of intact blocks next to one block of damaged bytes: the
  // damaged bytes are still rebuilt.
  {
    const std::vector<uint8_t> good = RandomBytes(9000, 3);
    std::vector<uint8_t> record = MakeRepairRecord(good);
    std::vector<uint8_t> bytes = good;
    for (size_t p : {size_t{4096 + 10}, size_t{4096 + 11}, size_t{4096 + 700}}) bytes[p] ^= 0x3C;
    for (size_t b : {0, 1, 2, 8}) record[8 + 2 * b] ^= 0x55;  // the CRCs of blocks 0, 1, 2 and the short last one
    ASSERT_TRUE(ApplyRepairRecord(bytes, std::span<const uint8_t>(record).subspan(8)));
    EXPECT_EQ(bytes, good);
  }
  // A crafted record: a large entry of equal blocks, eight differing runs,
  // and every block CRC set to a value that no set of runs can give. Each
  // block then tries all 255 sets; with a copy and a CRC of the block for
  // each try this would run for many seconds, for minutes under the
  // sanitizers.
  const size_t length = size_t{32} << 20;
  const size_t runs[] = {1, 100, 200, 300, 400, 500, 600, 1000};
  std::set<uint16_t> reachable;
  for (uint32_t set = 0; set < 256; ++set) {
    std::vector<uint8_t> block(kRepairBlockSize, 0);
    for (size_t r = 0; r < 8; ++r)
      if (set & (1u << r)) block[runs[r]] = 0xFF;
    reachable.insert(static_cast<uint16_t>(Crc32(block.data(), block.size())));
  }
  uint16_t unreachable = 0;
  while (reachable.count(unreachable)) ++unreachable;
  const std::vector<uint8_t> good(length, 0);
  std::vector<uint8_t> record = MakeRepairRecord(good);
  for (size_t b = 0; b < RepairBlockCount(length); ++b) {
    record[8 + 2 * b] = static_cast<uint8_t>(unreachable);
    record[9 + 2 * b] = static_cast<uint8_t>(unreachable >> 8);
  }
  std::vector<uint8_t> bytes = good;
  for (size_t p : runs) bytes[5 * kRepairBlockSize + p] = 0xFF;
  const std::vector<uint8_t> before = bytes;
  ASSERT_TRUE(ApplyRepairRecord(bytes, std::span<const uint8_t>(record).subspan(8)));
  EXPECT_EQ(bytes, before);  // no block found a set of runs that fits
}

TEST(RepairRecord, RefusesABodyOfTheWrongSize) {
  std::vector<uint8_t> bytes = RandomBytes(3000, 1);
  const std::vector<uint8_t> record = MakeRepairRecord(bytes);
  EXPECT_FALSE(ApplyRepairRecord(bytes, std::span<const uint8_t>(record).subspan(10)));
}

// --- Entry reads --------------------------------------------------------------

TEST(PackEntryRead, DamagedStoredEntryIsRepairedFromItsParity) {
  PackEntryOptions options;
  options.compression = PackCompression::kStored;
  PackOnDisk pack({{"a.bin", RandomBytes(5000, 4)}}, options);
  pack.Flip(pack.entries[0].data_offset + 1500);
  pack.Flip(pack.entries[0].data_offset + 1501);
  pack.Save();
  EntryRead read = pack.Read(0);
  EXPECT_EQ(read.status, EntryStatus::kRepaired);
  EXPECT_EQ(read.bytes, RandomBytes(5000, 4));

  // Two more blocks whose damage meets (block 0 at 900..903, block 3 at
  // 904..907 of their blocks) beside the damage of block 1 are rebuilt as
  // well, and the entry's hash confirms it.
  for (size_t i = 0; i < 4; ++i) {
    pack.Flip(pack.entries[0].data_offset + 900 + i);
    pack.Flip(pack.entries[0].data_offset + 3072 + 904 + i);
  }
  pack.Save();
  read = pack.Read(0);
  EXPECT_EQ(read.status, EntryStatus::kRepaired);
  EXPECT_EQ(read.bytes, RandomBytes(5000, 4));
  for (size_t i = 0; i < 4; ++i) {
    pack.Flip(pack.entries[0].data_offset + 900 + i);
    pack.Flip(pack.entries[0].data_offset + 3072 + 904 + i);
  }

  // A second block damaged at the same position cannot be rebuilt.
  pack.Flip(pack.entries[0].data_offset + 1500 + 2048);
  pack.Save();
  EXPECT_EQ(pack.Read(0).status, EntryStatus::kDamaged);
}

TEST(PackEntryRead, DamagedCompressedEntryIsRepairedBeforeInflating) {
  const std::vector<uint8_t> text = Compressible(40000, 5);
  for (bool repair : {true, false}) {
    PackEntryOptions options;
    options.compression = PackCompression::kZlib;
    options.repair_record = repair;
    PackOnDisk pack({{"a.txt", text}}, options);
    ASSERT_GT(pack.entries[0].stored_size, 2000u);
    pack.Flip(pack.entries[0].data_offset + 1200);
    pack.Flip(pack.entries[0].data_offset + 1800);
    pack.Save();
    const EntryRead read = pack.Read(0);
    if (repair) {
      EXPECT_EQ(read.status, EntryStatus::kRepaired);
      EXPECT_EQ(read.bytes, text);
    } else {
      EXPECT_EQ(read.status, EntryStatus::kDamaged);
      EXPECT_TRUE(read.bytes.empty());
    }
  }
}

TEST(PackEntryRead, DamagedRecordFieldsEndInStatusesNotAllocations) {
  PackEntryOptions options;
  options.compression = PackCompression::kZlib;
  const std::vector<uint8_t> text = Compressible(10000, 6);
  struct Case {
    const char* what;
    size_t field;  // offset from the compression byte
    uint32_t value;
    EntryStatus expected;
  } cases[] = {
      {"unknown compression", 0, 7, EntryStatus::kBadCompression},
      {"size beyond what inflating can give", 1, 0x7FFFFFFF, EntryStatus::kDamaged},
      {"size above 2 GiB", 1, 0xFFFFFFF0, EntryStatus::kDamaged},
      {"size smaller than the inflated bytes", 1, 100, EntryStatus::kBufferTooSmall},
      {"stored size past the end", 5, 0x7FFFFFFF, EntryStatus::kDamaged},
      {"data offset past the end", 9, 0xFFFFFF00, EntryStatus::kDamaged},
  };
  for (const Case& c : cases) {
    PackOnDisk pack({{"a.txt", text}}, options);
    const uint64_t tail = pack.entries[0].tail_position();
    if (c.field == 0)
      pack.bytes[tail] = static_cast<uint8_t>(c.value);
    else
      pack.PatchU32(tail + c.field, c.value);
    pack.Save();
    EXPECT_EQ(pack.Read(0).status, c.expected) << c.what;
  }

  // A stored entry larger than a buffer the engine can hold.
  PackEntryOptions stored;
  stored.compression = PackCompression::kStored;
  PackOnDisk pack({{"a.bin", RandomBytes(100, 1)}}, stored);
  pack.PatchU32(pack.entries[0].tail_position() + 1, 0x90000000);
  pack.Save();
  EXPECT_NE(pack.Read(0).status, EntryStatus::kOk);
}

TEST(PackEntryRead, AHugeRecordedSizeIsNotAllocatedBeforeTheDataIsThere) {
  // About 2 MB of stored bytes let the recorded size (no hash covers it)
  // pass the deflate-ratio check up to 2 GiB; the inflated bytes must grow
  // with the data instead, and the mismatch is a damaged entry as before.
  PackEntryOptions options;
  options.compression = PackCompression::kZlib;
  const std::vector<uint8_t> data = RandomBytes(2100000, 9);
  PackOnDisk pack({{"a.bin", data}}, options);
  ASSERT_GE(uint64_t{pack.entries[0].stored_size} * kMaxInflateRatio, uint64_t{0x7FFFFFFF});
  pack.PatchU32(pack.entries[0].tail_position() + 1, 0x7FFFFFFF);
  pack.Save();
  for (bool check_hash : {false, true}) {
    const EntryRead read = pack.Read(0, check_hash);
    EXPECT_EQ(read.status, EntryStatus::kDamaged);
    EXPECT_TRUE(read.bytes.empty());
  }
}

TEST(PackTable, TruncatedOrOverlongTablesAreDamaged) {
  PackOnDisk pack({{"a.txt", Bytes("one")}, {"bb.txt", Bytes("two")}}, {});
  auto table_status = [&](const std::vector<uint8_t>& bytes) {
    testing::WriteFile(pack.path, bytes);
    auto file = PackFile::Open(pack.path);
    PackHeader header;
    PackStatus s = ReadPackHeader(*file, &header);
    if (s != PackStatus::kOk) return s;
    std::vector<PackEntry> entries;
    return ReadPackTable(*file, header, &entries);
  };
  EXPECT_EQ(table_status(pack.bytes), PackStatus::kOk);
  EXPECT_EQ(table_status({'K', 'P', 'X', 0, 1, 2, 3}), PackStatus::kNotAPack);
  EXPECT_EQ(table_status({'K', 'P', 'F', 0, 1, 2, 3}), PackStatus::kDamaged);

  std::vector<uint8_t> bytes = pack.bytes;
  bytes[12] = 0xFF;  // table size far past the end of the file
  bytes[13] = 0xFF;
  EXPECT_EQ(table_status(bytes), PackStatus::kDamaged);
  bytes = pack.bytes;
  bytes[8] = 3;  // one entry more than the table holds
  EXPECT_EQ(table_status(bytes), PackStatus::kDamaged);
  bytes = pack.bytes;
  bytes[8] = 0x40;  // 200000 entries and more are refused before anything is reserved
  bytes[9] = 0x0D;
  bytes[10] = 0x03;
  EXPECT_EQ(table_status(bytes), PackStatus::kDamaged);
  bytes = pack.bytes;
  // The second name claims 255 bytes and runs past the table.
  bytes[static_cast<size_t>(pack.entries[1].position)] = EncodeNameLength(255);
  EXPECT_EQ(table_status(bytes), PackStatus::kDamaged);
}

// Truncations and byte flips of a valid pack: every read ends in a status.
TEST(PackFuzz, DamagedPacksNeverCrash) {
  PackEntryOptions options;
  Files files = {{"krbin\\krcfg.kbn", Compressible(3000, 1)},
                 {"a.png", RandomBytes(2500, 2)},
                 {"b.txt", Compressible(700, 3)}};
  PackOnDisk pack(files, options);
  const std::vector<uint8_t> good = pack.bytes;
  std::mt19937 rng(1234);
  int readable = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> bytes = good;
    if (round % 3 == 0) {
      bytes.resize(rng() % bytes.size());
    } else {
      const int flips = 1 + static_cast<int>(rng() % 8);
      // Most flips go into the header and table, where fields decide sizes.
      for (int f = 0; f < flips; ++f) {
        const size_t limit = round % 2 ? 120 : bytes.size();
        bytes[rng() % std::min(limit, bytes.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    testing::WriteFile(pack.path, bytes);
    auto file = PackFile::Open(pack.path);
    ASSERT_TRUE(file);
    PackHeader header;
    if (ReadPackHeader(*file, &header) != PackStatus::kOk) continue;
    std::vector<PackEntry> entries;
    if (ReadPackTable(*file, header, &entries) != PackStatus::kOk) continue;
    for (const PackEntry& e : entries) {
      for (bool check : {false, true}) {
        EntryRead read = ReadPackEntry(*file, e.tail_position(), check);
        if (read.ok()) {
          ++readable;
          EXPECT_LE(read.bytes.size(), 1u << 20);
        }
      }
    }
  }
  EXPECT_GT(readable, 0);
}

// --- Data carried by the executable ---------------------------------------------

TEST(MarkerBlock, IsFoundOnlyWithItsWholeShape) {
  std::vector<uint8_t> image = RandomBytes(4000, 9);
  const auto block = MakeMarkerBlock(kNoAppendedData);
  std::copy(block.begin(), block.end(), image.begin() + 1000);
  // The text alone, without the zero bytes after it, is not a block.
  const auto decoy = MakeMarkerBlock(77);
  std::copy(decoy.begin(), decoy.begin() + 16, image.begin() + 3000);
  image[3000 + 20] = 1;
  EXPECT_EQ(FindMarkerBlocks(image), std::vector<size_t>{1000});
  std::copy(block.begin(), block.end(), image.end() - 32);
  EXPECT_EQ(FindMarkerBlocks(image), (std::vector<size_t>{1000, image.size() - 32}));
  EXPECT_TRUE(FindMarkerBlocks(std::vector<uint8_t>(block.begin(), block.begin() + 31)).empty());
}

TEST(MarkerBlock, PayloadHeaderRoundTrips) {
  PayloadHeader h;
  h.pack_offset = 16 + 300;
  h.preview_size = 300;
  const auto bytes = MakePayloadHeader(h);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KRER");
  auto parsed = ParsePayloadHeader(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pack_offset, h.pack_offset);
  EXPECT_EQ(parsed->preview_size, h.preview_size);
  EXPECT_FALSE(ParsePayloadHeader(std::span<const uint8_t>(bytes).first(15)));
}

}  // namespace
}  // namespace kr::resources
