// The engine's packs: discovery, registration checks, the index with its
// duplicate and update rules, lookups, entry reads with their errors, the
// listing of system function 24, and the pack carried by the executable.
#include "resources/pack_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "platform/test_platform.h"
#include "resources/embedded_pack.h"
#include "resources/file_access.h"
#include "resources/pack_writer.h"
#include "tests/support/game_folder.h"
#include "tests/support/test_data.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

using kr::testing::Bytes;

using kr::testing::RandomBytes;

// Only the ten digit characters, chosen by a seeded generator, so the bytes compress well. The
// same seed always gives the same bytes, which lets a test rebuild the expected content later
// instead of keeping a copy; the damage test below does this with seeds 1 and 3.
std::vector<uint8_t> Compressible(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>("0123456789"[rng() % 10]);
  return out;
}

// A pack written entry by entry with options of its own, keeping the
// writer's view of the records for tests that damage them.
struct PackBuild {
  // One entry to write: its name, its content and its own options. Files with different
  // compression or repair settings can then share one pack.
  struct File {
    std::string name;
    std::vector<uint8_t> bytes;
    PackEntryOptions options;
  };
  std::vector<File> files;
  // Filled by Write from the writer. Tests use it to find a record's tail position or data offset
  // when they damage bytes on purpose.
  std::vector<PackEntry> entries;

  // The writer needs the calls in order: Begin with every name first, then one Add per file in the
  // same order, then Finish. A version other than the default makes packs that registration may
  // refuse.
  std::vector<uint8_t> Write(int32_t version = kPackFormatVersion) {
    MemoryPackOutput out;
    PackWriter writer(out, version);
    std::vector<std::string> names;
    for (const File& f : files) names.push_back(f.name);
    EXPECT_TRUE(writer.Begin(names));
    for (const File& f : files) EXPECT_TRUE(writer.Add(f.bytes, f.options)) << writer.error();
    EXPECT_TRUE(writer.Finish());
    entries = writer.entries();
    // The pack's bytes are moved out of the memory output. The caller either writes them into the
    // game folder or damages them first.
    return std::move(out.bytes);
  }
};

// Fixture for registry tests: a temporary game folder, an error reporter whose dialogs are
// recorded, and the text lines the reporter prints. Tests check messages against these lines.
class PackRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends every reporter line into `lines`. Tests compare that text exactly, or find it by error
    // number with Line.
    reporter.SetLineSink([this](const std::string& line) { lines.push_back(line); });
  }

  void WritePack(const fs::path& relative, const Files& files, PackEntryOptions options = {},
                 int32_t version = kPackFormatVersion) {
    // Writes a pack built by BuildPack at a path relative to the game folder. Subfolders such as
    // "pac/" in the path are created as needed.
    testing::WriteFile(game.path() / relative, BuildPack(files, options, version));
  }

  // Tests pass a larger max_depth to reach the limits on deep and numerous folders rather than the
  // depth limit itself.
  std::unique_ptr<PackRegistry> Scan(int max_depth = kMaxPackFolderDepth) {
    auto registry = std::make_unique<PackRegistry>(reporter);
    // The scan result goes into `scanned`, and the registry is returned even when the scan fails.
    // Tests can then check both the failure and what was registered.
    scanned = registry->ScanGameFolder(game.path(), max_depth);
    return registry;
  }

  // The bytes of a name read through the registry, or a marker of what failed.
  static std::string Load(PackRegistry& registry, std::string_view name, int32_t* result = nullptr) {
    // The lookup is by name alone. A miss returns before any read, so `result` is left untouched
    // in that case.
    FileRecord record;
    if (registry.Find(name, record) != PackSource::FindResult::kFound) return "<missing>";
    std::vector<uint8_t> bytes;
    // A nonzero result means the read failed. The value itself is handed back through `result` so
    // a test can check the exact code, for example -2 for an entry that could not be repaired.
    const int32_t r = registry.ReadEntry(record, name, &bytes);
    if (result) *result = r;
    if (r != 0) return "<failed>";
    return std::string(bytes.begin(), bytes.end());
  }

  // The stderr line of a report with this number, or empty.
  std::string Line(int32_t number) const {
    // The match is on the "error N:" prefix. Warning lines, which begin with "warning:", are never
    // returned here.
    const std::string prefix = "error " + std::to_string(number) + ":";
    for (const std::string& l : lines)
      if (l.starts_with(prefix)) return l;
    return {};
  }

  testing::TempFolder game{"kirano-packs"};
  platform::RecordingDialogs dialogs;
  // Shared with the reporter, which takes it by reference. It must therefore be declared before
  // `reporter`, so that it is built first.
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter reporter{dialogs, stop};
  std::vector<std::string> lines;
  bool scanned = false;
};

// A pack made byte by byte from the format alone, independent of the writer.
TEST_F(PackRegistryTest, HandBuiltPackIsFoundAndRead) {
  const std::string name = "krbin\\krcfg.kbn";
  const std::string data = "config!";
  // The same name-length permutation that the format test builds. Each swap exchanges slot k with
  // slot (k*73+41) mod 256.
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (int k = 0; k < 256; ++k) std::swap(table[k], table[(k * 73 + 41) & 0xFF]);
  // Searches for the code whose decoded length equals the name's 15 bytes. This is the inverse of
  // the table lookup.
  uint8_t length_code = 0;
  while (table[length_code] != name.size()) ++length_code;

  ByteWriter w;
  // Header: four magic bytes, the version, the entry count and the table size, then 16 zero bytes,
  // making 32 bytes. The table starts right after it.
  w.Text(std::string_view("KPF\0", 4));
  w.I32(234);
  w.U32(1);
  // Table size for one entry: 4 hash bytes, 1 length byte, the name, 1 kind byte, 1 compression
  // byte, and 4+4+8+4 bytes of fields. That totals 27 plus the name's length, 42 bytes here.
  w.U32(static_cast<uint32_t>(27 + name.size()));
  w.Zeros(16);
  w.U32(MurmurHash2(name));
  w.U8(length_code);
  // Stored name bytes are the inverse of (byte XOR 0xA5). This matches what ScrambleName produced
  // in the format test.
  for (char c : name) w.U8(static_cast<uint8_t>(~(static_cast<uint8_t>(c) ^ 0xA5)));
  w.U8(0);  // kind
  w.U8(0);  // stored
  w.U32(static_cast<uint32_t>(data.size()));
  w.U32(0);
  // The data starts right after the 32-byte header and the 42-byte table, at byte 74.
  w.U64(32 + 27 + name.size());
  w.U32(MurmurHash2(data));
  w.Text(data);
  w.U32(0);  // no repair record
  testing::WriteFile(game.path() / "data.kpf", w.Take());

  auto registry = Scan();
  ASSERT_TRUE(scanned);
  ASSERT_EQ(registry->pack_count(), 1u);
  EXPECT_EQ(registry->pack(0).path, ".\\data.kpf");
  EXPECT_TRUE(registry->config_packed());
  FileRecord record;
  ASSERT_EQ(registry->Find(name, record), PackSource::FindResult::kFound);
  EXPECT_EQ(record.pack_number, 0);
  // The record position is the compression byte, just after the kind byte. For this 15-byte name
  // that is 32+4+1+15+1 = 53.
  EXPECT_EQ(record.entry_position, 32u + 4 + 1 + name.size() + 1);

  // Through the file layer, a name in upper case with '/' finds the entry.
  FileAccess files(reporter, SearchSettings{});
  files.SetPackSource(registry.get());
  FileRecord loaded;
  ASSERT_EQ(files.FileLoad(loaded, "KRBIN/KRCFG.KBN", true, true), 0);
  EXPECT_EQ(loaded.source, FileSource::kPack);
  EXPECT_EQ(std::string(loaded.data.begin(), loaded.data.end()), data);
  // The lookup through the file layer prints nothing, not even a warning.
  EXPECT_TRUE(lines.empty());
}

TEST_F(PackRegistryTest, NoPackAtAllGivesAnEmptyIndex) {
  // Only files ending in ".kpf" are candidates, so this file is not even read as a pack.
  testing::WriteFile(game.path() / "readme.txt", "not a pack");
  auto registry = Scan();
  EXPECT_TRUE(scanned);
  EXPECT_EQ(registry->pack_count(), 0u);
  EXPECT_EQ(registry->index_size(), 0u);
  EXPECT_FALSE(registry->config_packed());
  EXPECT_EQ(Load(*registry, "readme.txt"), "<missing>");
  EXPECT_TRUE(lines.empty());
}

// A file named ".kpf" that is not a pack is left out as before; the maker
// gets one warning line naming it, and no report or dialog.
TEST_F(PackRegistryTest, FilesThatAreNotPacksAreSkippedWithAWarning) {
  testing::WriteFile(game.path() / "a.kpf", "this is no pack");
  // An empty ".kpf" file is also skipped with a warning rather than reported as an error.
  testing::WriteFile(game.path() / "k.kpf", std::string());
  WritePack("b.kpf", {{"one.txt", Bytes("1")}});
  WritePack("x.KPF", {{"two.txt", Bytes("2")}});
  // A folder whose name ends in ".kpf" is neither registered nor warned about.
  fs::create_directories(game.path() / "folder.kpf");
  auto registry = Scan();
  ASSERT_TRUE(scanned);
  ASSERT_EQ(registry->pack_count(), 2u);
  EXPECT_EQ(registry->pack(0).path, ".\\b.kpf");
  // The registered path is lower case even though the file on disk is "x.KPF".
  EXPECT_EQ(registry->pack(1).path, ".\\x.kpf");
  EXPECT_EQ(Load(*registry, "two.txt"), "2");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warning: .\\a.kpf is not a pack file (it does not begin with the pack header); it is skipped",
                       "warning: .\\k.kpf is not a pack file (it does not begin with the pack header); it is skipped",
                   }));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(PackRegistryTest, VersionsFrom234OnAreAccepted) {
  const struct {
    int32_t version;
    bool accepted;
  } cases[] = {{233, false}, {234, true}, {555, true}, {1000, true}};
  for (const auto& c : cases) {
    // The folder and the collected lines are shared across cases. Each case therefore starts from
    // a single pack and no earlier lines.
    fs::remove_all(game.path() / "data.kpf");
    lines.clear();
    WritePack("data.kpf", {{"a.txt", Bytes("a")}}, {}, c.version);
    auto registry = Scan();
    EXPECT_EQ(scanned, c.accepted) << c.version;
    if (c.accepted) {
      EXPECT_EQ(Load(*registry, "a.txt"), "a");
    } else {
      // A refused version fails the whole scan, and the 104120 line names the pack's relative
      // path.
      EXPECT_NE(Line(104120).find(".\\data.kpf"), std::string::npos) << Line(104120);
    }
  }
}

TEST_F(PackRegistryTest, ThePacFolderIsSearchedAndNothingBelowIt) {
  WritePack("Pac/one.kpf", {{"one.txt", Bytes("1")}});
  WritePack("Pac/pac/two.kpf", {{"two.txt", Bytes("2")}});
  WritePack("other/three.kpf", {{"three.txt", Bytes("3")}});
  auto registry = Scan();
  ASSERT_TRUE(scanned);
  ASSERT_EQ(registry->pack_count(), 1u);
  // The "Pac" folder is matched in any case and recorded in lower case. "other" is never searched,
  // and the "pac" inside "pac" is not searched either.
  EXPECT_EQ(registry->pack(0).path, ".\\pac\\one.kpf");
  EXPECT_EQ(Load(*registry, "one.txt"), "1");
  EXPECT_EQ(Load(*registry, "two.txt"), "<missing>");
}

TEST_F(PackRegistryTest, PacFoldersNestedTooDeeplyStopTheScan) {
  fs::path deep = game.path();
  // Thirty-two nested "pac" folders under a depth limit of 40. The scan stops with report 104111.
  for (int i = 0; i < 32; ++i) deep /= "pac";
  fs::create_directories(deep);
  Scan(/*max_depth=*/40);
  EXPECT_FALSE(scanned);
  EXPECT_FALSE(Line(104111).empty());
}

// "pac" folders are matched in any case, so each level can hold eight of
// them; four levels give more folders than the scan takes.
TEST_F(PackRegistryTest, MoreThanAThousandPacFoldersStopTheScan) {
  const char* variants[] = {"pac", "paC", "pAc", "pAC", "Pac", "PaC", "PAc", "PAC"};
  std::vector<fs::path> level = {game.path()};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<fs::path> next;
    // The folder count grows as 8, 64, 512, then 600 at the fourth level, where the cap of 600
    // stops adding children. That makes 1184 folders in all, more than a thousand, which gives
    // report 104110.
    for (size_t i = 0; i < level.size() && next.size() < 600; ++i)
      for (const char* v : variants) next.push_back(level[i] / v);
    for (const fs::path& p : next) fs::create_directories(p);
    level = std::move(next);
  }
  Scan(/*max_depth=*/40);
  EXPECT_FALSE(scanned);
  EXPECT_FALSE(Line(104110).empty());
}

TEST_F(PackRegistryTest, UpdatePacksReplaceEarlierEntriesAndTheHigherNumberWins) {
  // The base pack holds both names. Only x.txt is replaced by the update packs, so y.txt must
  // still come from the base.
  WritePack("base.kpf", {{"x.txt", Bytes("base")}, {"y.txt", Bytes("base-y")}});
  WritePack("UPDATE3.KPF", {{"x.txt", Bytes("u3")}});
  WritePack("pac/update7.kpf", {{"x.txt", Bytes("u7")}});
  {
    auto registry = Scan();
    ASSERT_TRUE(scanned) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(registry->pack_count(), 3u);
    // Update packs are registered after the base pack. Their paths are lower case whatever the
    // case on disk.
    EXPECT_EQ(registry->pack(1).path, ".\\update3.kpf");
    EXPECT_EQ(registry->pack(2).path, ".\\pac\\update7.kpf");
    EXPECT_EQ(Load(*registry, "x.txt"), "u7");
    EXPECT_EQ(Load(*registry, "y.txt"), "base-y");
  }
  // After the higher-numbered update is removed, a new scan falls back to update 3. This shows the
  // choice is made at each scan.
  fs::remove(game.path() / "pac" / "update7.kpf");
  auto registry = Scan();
  EXPECT_EQ(Load(*registry, "x.txt"), "u3");
}

TEST_F(PackRegistryTest, ALaterUpdatePackOfTheSameNumberTakesTheSlot) {
  WritePack("update1.kpf", {{"x.txt", Bytes("game folder")}});
  WritePack("pac/update1.kpf", {{"x.txt", Bytes("pac folder")}});
  // Both files are update 1. Only one pack is registered, and it is the pac folder's, so that
  // folder is scanned after the game folder itself.
  auto registry = Scan();
  ASSERT_TRUE(scanned);
  ASSERT_EQ(registry->pack_count(), 1u);
  EXPECT_EQ(Load(*registry, "x.txt"), "pac folder");
}

TEST_F(PackRegistryTest, TheSameNameTwiceOutsideUpdatePacksStopsTheBuild) {
  {
    // A name twice inside one ordinary pack fails the scan with report 104150, which names the
    // duplicate.
    WritePack("one.kpf", {{"a.txt", Bytes("1")}, {"dup.txt", Bytes("2")}, {"dup.txt", Bytes("3")}});
    Scan();
    EXPECT_FALSE(scanned);
    EXPECT_NE(Line(104150).find("dup.txt"), std::string::npos) << Line(104150);
  }
  fs::remove(game.path() / "one.kpf");
  lines.clear();
  WritePack("one.kpf", {{"dup.txt", Bytes("1")}});
  // The same rule holds across two ordinary packs: neither pack replaces the other's entry.
  WritePack("two.kpf", {{"dup.txt", Bytes("2")}});
  Scan();
  EXPECT_FALSE(scanned);
  EXPECT_NE(Line(104150).find("dup.txt"), std::string::npos);
}

TEST_F(PackRegistryTest, AHashCollisionWalksOnToTheMatchingName) {
  PackBuild build;
  const uint32_t shared = MurmurHash2(std::string_view("b.txt"));
  PackEntryOptions collide;
  // The writer records this hash in place of the name's own. a.txt and c.txt then share b.txt's
  // hash, so the lookup must compare the names to reach b.txt.
  collide.name_hash = shared;
  build.files = {{"a.txt", Bytes("A"), collide}, {"c.txt", Bytes("C"), collide}, {"b.txt", Bytes("B"), {}}};
  testing::WriteFile(game.path() / "data.kpf", build.Write());
  auto registry = Scan();
  ASSERT_TRUE(scanned);
  EXPECT_EQ(Load(*registry, "b.txt"), "B");
  // Upper case gives a different hash, so the index has nothing under it, even though the registry
  // matches names exactly.
  EXPECT_EQ(Load(*registry, "B.TXT"), "<missing>");  // the engine asks in lower case; the hash differs
}

TEST_F(PackRegistryTest, DamagedEntriesAreRepairedOrReportedWith104100) {
  PackBuild build;
  PackEntryOptions stored;
  stored.compression = PackCompression::kStored;
  PackEntryOptions zlib_bare;
  zlib_bare.compression = PackCompression::kZlib;
  zlib_bare.repair_record = false;
  PackEntryOptions zlib;
  zlib.compression = PackCompression::kZlib;
  // Four entries: stored with a repair record, stored with two damaged blocks, compressed with a
  // repair record, and compressed without one.
  build.files = {{"stored.bin", RandomBytes(6000, 1), stored},
                 {"twice.bin", RandomBytes(6000, 2), stored},
                 {"packed.txt", Compressible(30000, 3), zlib},
                 {"bare.txt", Compressible(30000, 4), zlib_bare}};
  std::vector<uint8_t> bytes = build.Write();
  // Offsets are relative to each entry's data, which the writer reported. Flipping with 0x3C
  // changes the byte for sure.
  auto damage = [&](size_t entry, uint64_t at) { bytes[static_cast<size_t>(build.entries[entry].data_offset + at)] ^= 0x3C; };
  // One byte in the third 1024-byte block of a stored entry, which the parity can rebuild.
  damage(0, 2100);
  damage(1, 10);
  // Bytes 10 and 4096+10 sit at the same position in blocks 0 and 4. The format tests show the
  // parity cannot tell them apart.
  damage(1, 4096 + 10);
  damage(2, 900);
  // The same damage as the entry above, but this entry has no repair record to use.
  damage(3, 900);
  testing::WriteFile(game.path() / "data.kpf", bytes);

  auto registry = Scan();
  ASSERT_TRUE(scanned);
  auto as_text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
  EXPECT_EQ(Load(*registry, "stored.bin"), as_text(RandomBytes(6000, 1)));
  EXPECT_EQ(Load(*registry, "packed.txt"), as_text(Compressible(30000, 3)));
  // A repair reports no error; the maker sees the repair notices.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warning: [stored.bin] ファイルに破損が見つかりました。修復を試みます。 (stored.bin in "
                       ".\\data.kpf is damaged; repairing it from its repair record)",
                       "warning: [stored.bin] ファイルの修復に成功しました。 (repaired)",
                       "warning: [packed.txt] ファイルに破損が見つかりました。修復を試みます。 (packed.txt in "
                       ".\\data.kpf is damaged; repairing it from its repair record)",
                       "warning: [packed.txt] ファイルの修復に成功しました。 (repaired)",
                   }));
  lines.clear();

  int32_t result = 0;
  EXPECT_EQ(Load(*registry, "twice.bin", &result), "<failed>");
  // An entry that stays damaged reads as -2 and reports 104100, naming both the pack and the
  // entry.
  EXPECT_EQ(result, -2);
  const std::string line = Line(104100);
  EXPECT_NE(line.find(".\\data.kpf"), std::string::npos) << line;
  EXPECT_NE(line.find("twice.bin"), std::string::npos) << line;
  lines.clear();
  EXPECT_EQ(Load(*registry, "bare.txt", &result), "<failed>");
  EXPECT_NE(Line(104100).find("bare.txt"), std::string::npos);
}

TEST_F(PackRegistryTest, ReadFailuresCarryTheirNumbersAndResults) {
  struct Case {
    const char* what;
    size_t field;  // from the compression byte
    uint32_t value;
    int32_t number;
    int32_t result;
  } cases[] = {
      {"unknown compression value", 0, 9, 901040, -3},
      {"recorded size too small", 1, 10, 900040, -2},
  };
  for (const Case& c : cases) {
    PackBuild build;
    PackEntryOptions zlib;
    zlib.compression = PackCompression::kZlib;
    build.files = {{"a.txt", Compressible(5000, 1), zlib}};
    std::vector<uint8_t> bytes = build.Write();
    // The field offsets count from the compression byte: +0 compression, +1 the size as a
    // little-endian 32-bit value.
    const size_t tail = static_cast<size_t>(build.entries[0].tail_position());
    if (c.field == 0) {
      bytes[tail] = static_cast<uint8_t>(c.value);
    } else {
      for (int i = 0; i < 4; ++i) bytes[tail + c.field + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    testing::WriteFile(game.path() / "data.kpf", bytes);
    lines.clear();
    auto registry = Scan();
    ASSERT_TRUE(scanned);
    int32_t result = 0;
    EXPECT_EQ(Load(*registry, "a.txt", &result), "<failed>") << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_FALSE(Line(c.number).empty()) << c.what;
  }

  // The pack disappears after the index was built.
  WritePack("data.kpf", {{"a.txt", Bytes("a")}});
  lines.clear();
  auto registry = Scan();
  // The index still holds the entry, but opening the pack now fails. The read returns -3 and
  // report 901040 names the missing pack.
  fs::remove(game.path() / "data.kpf");
  int32_t result = 0;
  EXPECT_EQ(Load(*registry, "a.txt", &result), "<failed>");
  EXPECT_EQ(result, -3);
  EXPECT_NE(Line(901040).find(".\\data.kpf"), std::string::npos);
}

TEST_F(PackRegistryTest, DamagedTablesShowTheInspectionMessage) {
  // The dialog text is compared as Shift-JIS, which is the encoding the dialog boxes receive.
  const std::string message = sjis::FromUtf8("パックファイルの調査に失敗しました。");
  PackBuild build;
  build.files = {{"a.txt", Bytes("a"), {}}, {"b.txt", Bytes("b"), {}}};
  const std::vector<uint8_t> good = build.Write();
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  const std::vector<std::vector<uint8_t>> damaged = {
      with(13, 0x7F),                                                   // table size past the end
      with(static_cast<size_t>(build.entries[1].position), EncodeNameLength(250)),  // name past the table
      std::vector<uint8_t>(good.begin(), good.begin() + 20),            // header cut short
      std::vector<uint8_t>(good.begin(), good.begin() + 50),            // table cut short
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    testing::WriteFile(game.path() / "data.kpf", damaged[i]);
    dialogs.boxes.clear();
    Scan();
    EXPECT_FALSE(scanned) << i;
    // Each damaged table gives exactly one dialog box, with the inspection message as its text.
    ASSERT_EQ(dialogs.boxes.size(), 1u) << i;
    EXPECT_EQ(dialogs.boxes[0].text, message);
  }
}

// Truncated and bit-flipped packs through discovery, lookup and reads: each
// ends in a report or a read, never a crash or a hang.
TEST_F(PackRegistryTest, DamagedPacksEndInReports) {
  const Files files = {{"krbin\\krcfg.kbn", Compressible(4000, 1)},
                       {"a.png", RandomBytes(3000, 2)},
                       {"b.txt", Compressible(900, 3)}};
  const std::vector<uint8_t> good = BuildPack(files);
  std::mt19937 rng(99);
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    // One round in four truncates the pack. The other rounds flip 1 to 6 bits, and odd rounds keep
    // the flips within the first 140 bytes, where the header and table fields are.
    if (round % 4 == 0) {
      bytes.resize(rng() % bytes.size());
    } else {
      for (int f = 1 + static_cast<int>(rng() % 6); f > 0; --f) {
        const size_t limit = round % 2 ? 140 : bytes.size();
        bytes[rng() % limit] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    testing::WriteFile(game.path() / "data.kpf", bytes);
    auto registry = Scan();
    // A scan that fails has already reported, so the round only checks that the scan returned.
    if (!scanned) continue;
    for (const auto& f : files)
      if (Load(*registry, f.first) == std::string(f.second.begin(), f.second.end())) ++loaded;
    (void)registry->ListEntries("krbin\\krcfg", 8192);
  }
  // At least one original content must have been read intact. Without this, a registry that failed
  // every read would still pass.
  EXPECT_GT(loaded, 0);
}

TEST_F(PackRegistryTest, ExactlyOneHundredPacksAreAccepted) {
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.kpf", i);
    // Each pack holds one entry named after its own file, so no name repeats across the 100 packs.
    WritePack(name, {{std::string(name) + ".txt", Bytes("x")}});
  }
  auto registry = Scan();
  EXPECT_TRUE(scanned);
  EXPECT_EQ(registry->pack_count(), 100u);
  EXPECT_EQ(Load(*registry, "p099.kpf.txt"), "x");
  // A 101st pack fails the scan with report 104130, and that report mentions the limit of 100.
  WritePack("p100.kpf", {{"last.txt", Bytes("x")}});
  Scan();
  EXPECT_FALSE(scanned);
  EXPECT_NE(Line(104130).find("100"), std::string::npos) << Line(104130);
}

TEST_F(PackRegistryTest, ExactlyTwoHundredThousandEntriesAreAccepted) {
  Files files;
  files.reserve(kMaxPackEntries);
  char name[16];
  for (uint32_t i = 0; i < kMaxPackEntries; ++i) {
    std::snprintf(name, sizeof name, "f%06u", i);
    // Empty stored entries keep the pack small while the table reaches the entry limit.
    files.emplace_back(name, std::vector<uint8_t>());
  }
  PackEntryOptions options;
  options.compression = PackCompression::kStored;
  WritePack("big.kpf", files, options);
  {
    auto registry = Scan();
    ASSERT_TRUE(scanned);
    EXPECT_EQ(registry->index_size(), kMaxPackEntries);
    FileRecord record;
    EXPECT_EQ(registry->Find("f123456", record), PackSource::FindResult::kFound);
  }
  // One more entry in a second pack goes past the limit across the whole index. The scan fails
  // with report 104140, which mentions 200000.
  WritePack("more.kpf", {{"one.txt", Bytes("1")}});
  Scan();
  EXPECT_FALSE(scanned);
  EXPECT_NE(Line(104140).find("200000"), std::string::npos) << Line(104140);
}

TEST_F(PackRegistryTest, EntriesAreReadConcurrentlyFromSeveralThreads) {
  Files files;
  for (int i = 0; i < 40; ++i) {
    // Odd-numbered files are compressible text and even-numbered ones are random, so both stored
    // and compressed reads run in parallel.
    std::vector<uint8_t> bytes = i % 2 ? Compressible(3000 + 97 * i, i) : RandomBytes(2000 + 31 * i, i);
    files.emplace_back("f" + std::to_string(i) + (i % 2 ? ".txt" : ".png"), std::move(bytes));
  }
  WritePack("a.kpf", Files(files.begin(), files.begin() + 20));
  WritePack("b.kpf", Files(files.begin() + 20, files.end()));
  auto registry = Scan();
  ASSERT_TRUE(scanned);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Six threads each make 150 reads of random files through the same registry. Mismatches are
    // counted in an atomic and checked only after every thread has joined.
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int n = 0; n < 150; ++n) {
        const auto& f = files[rng() % files.size()];
        if (Load(*registry, f.first) != std::string(f.second.begin(), f.second.end())) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PackRegistryTest, ListingComparesNineBytesAndListsEachNameOnce) {
  WritePack("a.kpf", {{"krbin\\krt00001.kbn", Bytes("1")},
                      {"krbin\\krt00002.kbn", Bytes("2")},
                      {"se.ogg", Bytes("s")},
                      {"SE.OGG", Bytes("S")},
                      {"se.ogg.bak", Bytes("b")}});
  WritePack("update1.kpf", {{"krbin\\krt00001.kbn", Bytes("new")}, {"krbin\\krt00003.kbn", Bytes("3")}});
  auto registry = Scan();
  ASSERT_TRUE(scanned);

  auto list = [&](std::string_view prefix, size_t limit = 8192) {
    Result<PackListing> r = registry->ListEntries(prefix, limit);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->names : std::vector<std::string>{};
  };
  // The three names come from both packs. krt00001.kbn appears in both but is listed once.
  const std::vector<std::string> scripts = {"krbin\\krt00001.kbn", "krbin\\krt00002.kbn", "krbin\\krt00003.kbn"};
  // "krbin\krt" is nine bytes long. Names are compared on at most nine bytes, ignoring case.
  EXPECT_EQ(list("krbin\\krt"), scripts);
  // Only the first nine bytes count, so the trailing digits make no difference and the upper-case
  // prefix matches the same three names.
  EXPECT_EQ(list("KRBIN\\KRT99999"), scripts);
  // The comparison includes the end of the prefix, so "se.ogg.bak" does not match. "se.ogg" and
  // "SE.OGG" count as one name.
  EXPECT_EQ(list("se.ogg"), std::vector<std::string>{"se.ogg"});
  // "SE." ends within the nine bytes and matches no full name, so the listing is empty.
  EXPECT_EQ(list("SE."), std::vector<std::string>{});

  Result<PackListing> limited = registry->ListEntries("krbin\\krt", 2);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->names.size(), 2u);
  // With a limit of two, the listing stops at two names and says the limit was reached.
  EXPECT_TRUE(limited->limit_reached);

  fs::remove(game.path() / "a.kpf");
  // The listing opens the pack again. Once a.kpf is gone it fails with error 901040 rather than
  // returning a shorter list.
  Result<PackListing> failed = registry->ListEntries("krbin\\krt", 8192);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().number, 901040);
}

// --- The pack carried by the executable -------------------------------------------

class EmbeddedPackTest : public PackRegistryTest {
 protected:
  // An "executable": some bytes, then the payload header, a preview picture
  // and a pack.
  fs::path MakeExecutable(uint32_t image_size, const std::string& preview, const Files& files) {
    // Random bytes stand for the executable's image. The payload header begins right after them,
    // at image_size.
    std::vector<uint8_t> bytes = RandomBytes(image_size, 5);
    PayloadHeader header;
    header.preview_size = static_cast<uint32_t>(preview.size());
    // The pack offset counts from the start of the payload header, past the header and the
    // preview. With 16 header bytes and a 5-byte preview that is 21.
    header.pack_offset = static_cast<uint32_t>(kPayloadHeaderSize + preview.size());
    const auto h = MakePayloadHeader(header);
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), preview.begin(), preview.end());
    const std::vector<uint8_t> pack = BuildPack(files);
    bytes.insert(bytes.end(), pack.begin(), pack.end());
    const fs::path path = game.path() / "Game-Engine";
    testing::WriteFile(path, bytes);
    return path;
  }
};

// The test program itself holds a marker block whose value means nothing is appended.
TEST_F(EmbeddedPackTest, ThisProgramCarriesNothing) { EXPECT_EQ(AppendedDataOffset(), kNoAppendedData); }

TEST_F(EmbeddedPackTest, PayloadIsFoundWhereTheMarkerPoints) {
  const fs::path exe = MakeExecutable(3000, "PREVW", {{"title.txt", Bytes("inside")}});
  const uint64_t length = fs::file_size(exe);
  const struct {
    const char* what;
    fs::path path;
    uint32_t offset;
    AppendedData kind;
  } cases[] = {
      {"nothing appended", exe, kNoAppendedData, AppendedData::kNone},
      {"missing resource", exe, 0, AppendedData::kMissingResource},
      {"offset at the end of the file", exe, static_cast<uint32_t>(length), AppendedData::kNone},
      {"offset past the end of the file", exe, static_cast<uint32_t>(length + 100), AppendedData::kNone},
      {"no payload header at the offset", exe, 2000, AppendedData::kNone},
      {"payload", exe, 3000, AppendedData::kPack},
      {"unreadable executable", game.path() / "absent", 3000, AppendedData::kMissingResource},
      {"unreadable executable, nothing appended", game.path() / "absent", kNoAppendedData, AppendedData::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectAppendedData(c.path, c.offset).kind, c.kind) << c.what;

  const EmbeddedPayload payload = DetectAppendedData(exe, 3000);
  EXPECT_EQ(payload.preview_offset, 3016u);
  EXPECT_EQ(payload.preview_size, 5u);
  // With the header at 3000: the preview follows the 16-byte header at 3016, and the pack follows
  // the 5-byte preview at 3016+5 = 3021.
  EXPECT_EQ(payload.pack_base, 3021u);
}

TEST_F(EmbeddedPackTest, TheCarriedPackIsTheOnlyOne) {
  WritePack("loose.kpf", {{"loose.txt", Bytes("loose")}});
  const fs::path exe = MakeExecutable(5000, "", {{"title.txt", Bytes("inside")}});
  PackRegistry registry(reporter);
  // The registry is used without a folder scan. The pack inside the executable is registered by
  // its absolute base offset.
  ASSERT_TRUE(registry.UseEmbeddedPack(exe, DetectAppendedData(exe, 5000).pack_base));
  ASSERT_EQ(registry.pack_count(), 1u);
  EXPECT_EQ(registry.pack(0).path, "game-engine");
  // The carried pack counts as holding the configuration, although it contains only title.txt.
  EXPECT_TRUE(registry.config_packed());
  EXPECT_EQ(Load(registry, "title.txt"), "inside");
  // The loose pack in the game folder is never looked at, so its entry cannot be found.
  EXPECT_EQ(Load(registry, "loose.txt"), "<missing>");
  Result<PackListing> listing = registry.ListEntries("title.txt", 10);
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->names, std::vector<std::string>{"title.txt"});
}

}  // namespace
}  // namespace kr::resources
