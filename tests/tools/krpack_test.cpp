// krpack's commands, run in-process on folders and packs built by the tests.
#include "tools/krpack/krpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "resources/file_access.h"
#include "resources/pack_format.h"
#include "resources/pack_reader.h"
#include "resources/pack_writer.h"
#include "tests/support/game_folder.h"
#include "tests/support/test_data.h"
#include "tests/tools/krpack_test_util.h"

namespace kr::krpack {
namespace {

namespace fs = std::filesystem;
using resources::PackEntry;

using kr::testing::Bytes;

using kr::testing::RandomBytes;


// Reads a pack's table with the engine's reader. Any failure is recorded as a non-fatal test
// failure and the entries read so far are returned, possibly none, so the caller's size check
// stops the test.
std::vector<PackEntry> Table(const fs::path& pack) {
  auto file = resources::PackFile::Open(pack);
  resources::PackHeader header;
  std::vector<PackEntry> entries;
  EXPECT_TRUE(file && resources::ReadPackHeader(*file, &header) == resources::PackStatus::kOk &&
              resources::ReadPackTable(*file, header, &entries) == resources::PackStatus::kOk);
  return entries;
}

// Each test works in its own temporary folder; Path joins a relative name onto it.
class Krpack : public ::testing::Test {
 protected:
  testing::TempFolder work{"krpack-test"};
  fs::path Path(const std::string& relative) const { return work.path() / relative; }
};

// Four files cover the cases: a compressible config, random bytes under an upper-case picture name
// inside a folder with a non-ASCII name, plain text, and an empty file.
TEST_F(Krpack, CreateListExtractRoundTrip) {
  const std::string picture = "\xe7\x94\xbb\xe5\x83\x8f";  // UTF-8 of a two-kanji folder name
  testing::WriteFile(Path("src/krbin/krcfg.kbn"), std::string(4000, 'c'));
  testing::WriteFile(Path("src/" + picture + "/BG01.PNG"), RandomBytes(3000, 1));
  testing::WriteFile(Path("src/readme.txt"), "read me");
  testing::WriteFile(Path("src/empty.dat"), std::string());

  Ran created = RunKrpack({"create", "-q", Path("data.kpf").string(), Path("src").string()});
  ASSERT_EQ(created.status, kExitOk) << created.err;

  // Entry names are lower-cased, use '\\', are converted to Shift JIS and are sorted, so the
  // non-ASCII folder's entry comes after the ASCII names.
  const std::vector<PackEntry> entries = Table(Path("data.kpf"));
  ASSERT_EQ(entries.size(), 4u);
  // Names in the engine's form, sorted; pictures stored, the rest compressed when it helps.
  const std::string sjis_picture = sjis::FromUtf8(picture);
  std::vector<std::string> names;
  for (const PackEntry& e : entries) names.push_back(e.name);
  const std::vector<std::string> expected_names = {"empty.dat", "krbin\\krcfg.kbn", "readme.txt",
                                                   sjis_picture + "\\bg01.png"};
  EXPECT_EQ(names, expected_names);
  // 4000 equal bytes shrink, so the config is compressed; the PNG is stored unchanged and tagged
  // with the PNG kind.
  EXPECT_EQ(entries[1].compression, resources::kPackCompressed);
  EXPECT_EQ(entries[3].compression, resources::kPackStored);
  EXPECT_EQ(entries[3].kind, resources::kKindPng);

  Ran listed = RunKrpack({"list", Path("data.kpf").string()});
  EXPECT_EQ(listed.status, kExitOk);
  // The listing converts names back to UTF-8, one per line.
  EXPECT_EQ(listed.out, "empty.dat\nkrbin\\krcfg.kbn\nreadme.txt\n" + picture + "\\bg01.png\n");
  Ran long_list = RunKrpack({"list", "-l", Path("data.kpf").string()});
  EXPECT_NE(long_list.out.find("zlib"), std::string::npos) << long_list.out;
  // The long listing names its columns in a first line.
  EXPECT_TRUE(long_list.out.starts_with("KIND  METHOD       SIZE     STORED REPAIR NAME\n")) << long_list.out;
  // Five lines: the heading plus one for each of the four entries.
  EXPECT_EQ(std::count(long_list.out.begin(), long_list.out.end(), '\n'), 5);

  // Extraction recreates the folders and writes the lower-cased names, the empty file included.
  Ran extracted = RunKrpack({"extract", "-q", "-o", Path("out").string(), Path("data.kpf").string()});
  ASSERT_EQ(extracted.status, kExitOk) << extracted.err;
  EXPECT_EQ(testing::ReadFile(Path("out/krbin/krcfg.kbn")), Bytes(std::string(4000, 'c')));
  EXPECT_EQ(testing::ReadFile(Path("out/" + picture + "/bg01.png")), RandomBytes(3000, 1));
  EXPECT_TRUE(fs::exists(Path("out/empty.dat")));

  // Selected names, given with '/' and in any case.
  Ran one = RunKrpack({"extract", "-o", Path("one").string(), Path("data.kpf").string(), "KRBIN/KRCFG.KBN", "nope"});
  EXPECT_EQ(one.status, kExitFailed);
  EXPECT_NE(one.err.find("'nope': not in the pack"), std::string::npos) << one.err;
  EXPECT_TRUE(fs::exists(Path("one/krbin/krcfg.kbn")));
  EXPECT_FALSE(fs::exists(Path("one/readme.txt")));
}

// Packs and converted files are written to a new temporary file beside the
// target that is renamed over it: whatever already stands at a temporary
// name (here a link to someone else's file) is neither written through nor
// removed, an old pack is replaced whole, and nothing is left behind.
TEST_F(Krpack, WritesThroughAFreshTemporaryFile) {
  // data.kpf.tmp0 is a link to another file, so krpack must not use that name: the linked file
  // keeps its text, the link stays, and no other temporary name such as tmp1 is left once the new
  // pack is in place.
  testing::WriteFile(Path("src/a.txt"), "first");
  testing::WriteFile(Path("victim"), "keep me");
  testing::WriteFile(Path("data.kpf"), "an old pack");
  fs::create_symlink(Path("victim"), Path("data.kpf.tmp0"));
  Ran created = RunKrpack({"create", "-q", Path("data.kpf").string(), Path("src").string()});
  ASSERT_EQ(created.status, kExitOk) << created.err;
  EXPECT_EQ(testing::ReadFile(Path("victim")), Bytes(std::string("keep me")));
  EXPECT_TRUE(fs::is_symlink(Path("data.kpf.tmp0")));
  EXPECT_FALSE(fs::exists(Path("data.kpf.tmp1")));
  // One entry means the old file at data.kpf was replaced whole rather than read as a pack or
  // added to.
  ASSERT_EQ(Table(Path("data.kpf")).size(), 1u);

  // A pack written into the folder it packs leaves its own temporary files
  // out, leftovers of an interrupted run included.
  testing::WriteFile(Path("src/self.kpf.tmp3"), "left over");
  // The output lies inside the folder being packed and a leftover temporary of the same pack
  // stands there; both are left out, so only a.txt is packed.
  created = RunKrpack({"create", "-q", Path("src/self.kpf").string(), Path("src").string()});
  ASSERT_EQ(created.status, kExitOk) << created.err;
  EXPECT_EQ(Table(Path("src/self.kpf")).size(), 1u);

  // Extracted files replace a link standing at their name instead of
  // writing through it.
  fs::create_directory(Path("out"));
  // The link sits at the temporary name the extracted a.txt would get; afterwards a.txt holds the
  // entry's bytes and the linked file is untouched.
  fs::create_symlink(Path("victim"), Path("out/a.txt.tmp0"));
  Ran extracted = RunKrpack({"extract", "-q", "-o", Path("out").string(), Path("data.kpf").string()});
  ASSERT_EQ(extracted.status, kExitOk) << extracted.err;
  EXPECT_EQ(testing::ReadFile(Path("out/a.txt")), Bytes(std::string("first")));
  EXPECT_EQ(testing::ReadFile(Path("victim")), Bytes(std::string("keep me")));
}

// The data is the same highly compressible text in both files, so only the default's choice for
// pictures can explain the PNG being stored. Entries sort as a.txt, then b.png.
TEST_F(Krpack, CompressionAndRepairOptions) {
  testing::WriteFile(Path("src/a.txt"), std::string(5000, 'a'));
  testing::WriteFile(Path("src/b.png"), std::string(5000, 'b'));
  struct Case {
    std::vector<std::string> options;
    uint8_t txt, png;
  } cases[] = {
      {{}, resources::kPackCompressed, resources::kPackStored},
      {{"--store"}, resources::kPackStored, resources::kPackStored},
      {{"--compress"}, resources::kPackCompressed, resources::kPackCompressed},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(Path("p.kpf").string());
    args.push_back(Path("src").string());
    ASSERT_EQ(RunKrpack(args).status, kExitOk);
    const auto entries = Table(Path("p.kpf"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].compression, c.txt);
    EXPECT_EQ(entries[1].compression, c.png);
  }
  // With --no-repair the long listing's REPAIR column shows " -  " for the entries.
  ASSERT_EQ(RunKrpack({"create", "-q", "--no-repair", Path("p.kpf").string(), Path("src").string()}).status, kExitOk);
  EXPECT_NE(RunKrpack({"list", "-l", Path("p.kpf").string()}).out.find(" -  "), std::string::npos);
  // --store and --compress contradict each other and together are a usage error.
  EXPECT_EQ(RunKrpack({"create", "--store", "--compress", Path("p.kpf").string(), Path("src").string()}).status,
            kExitUsage);
}

// Title.png and title.PNG both lower-case to title.png; create fails, names the clash, and writes
// no pack at all.
TEST_F(Krpack, CreateRefusesNamesThatCollideInTheEnginesForm) {
  testing::WriteFile(Path("src/Title.png"), "1");
  testing::WriteFile(Path("src/title.PNG"), "2");
  Ran r = RunKrpack({"create", Path("p.kpf").string(), Path("src").string()});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.err.find("both become the entry 'title.png'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("p.kpf")));
}

// Both '\\' and '/' split a name, and the result uses '/'. Parent steps, leading separators, a
// drive prefix, empty or '.' components, an embedded NUL and an empty name all give no path. A
// 0x5C byte that is the second byte of a Shift JIS pair stays part of the character.
TEST_F(Krpack, ExtractPathRefusesNamesLeavingTheOutputFolder) {
  const struct {
    std::string name;
    std::optional<std::string> path;
  } cases[] = {
      {"a\\b.txt", "a/b.txt"},
      {"a/b.txt", "a/b.txt"},
      {"\x83\x5c\\x.txt", sjis::ToUtf8("\x83\x5c") + "/x.txt"},  // a trail byte 0x5C is no separator
      {"..\\evil.txt", std::nullopt},
      {"a\\..\\..\\evil.txt", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"c:\\windows\\x", std::nullopt},
      {"a\\\\b", std::nullopt},
      {".\\a", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
  };
  // When both sides have a path, it must also match the expected text.
  for (const auto& c : cases) {
    std::optional<fs::path> path = ExtractPath(c.name);
    EXPECT_EQ(path.has_value(), c.path.has_value()) << c.name;
    if (path && c.path) {
      EXPECT_EQ(path->string(), *c.path);
    }
  }
}

// BuildPack writes names as given, so the pack can hold an entry that climbs out and two that pass
// through a link. Each bad entry is refused by name, the run fails, and the good entry is still
// written.
TEST_F(Krpack, ExtractSkipsHostileEntriesAndWritesTheRest) {
  testing::WriteFile(Path("p.kpf"), resources::BuildPack({{"..\\escaped.txt", Bytes("x")},
                                                           {"sub\\link\\through.txt", Bytes("y")},
                                                           {"sub\\link\\made\\deeper.txt", Bytes("z")},
                                                           {"good.txt", Bytes("fine")}}));
  // A link inside the output folder must not carry a file outside it.
  fs::create_directories(Path("out/sub"));
  fs::create_directories(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), Path("out/sub/link"));
  Ran r = RunKrpack({"extract", "-o", Path("out").string(), Path("p.kpf").string()});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.err.find("'..\\escaped.txt': refused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'sub\\link\\through.txt': refused"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("escaped.txt")));
  EXPECT_NE(r.err.find("'sub\\link\\made\\deeper.txt': refused"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("elsewhere/through.txt")));
  // Not even a folder is made through the link before the entry is refused.
  EXPECT_FALSE(fs::exists(Path("elsewhere/made")));
  EXPECT_EQ(testing::ReadFile(Path("out/good.txt")), Bytes("fine"));
}

// Two 5000-byte entries are stored without compression, so a flipped bit in the file is a flipped
// bit in the entry's own data.
TEST_F(Krpack, VerifySortsDamageIntoRepairableAndUnrepairable) {
  resources::MemoryPackOutput out;
  resources::PackWriter writer(out);
  resources::PackEntryOptions stored;
  stored.compression = resources::PackCompression::kStored;
  ASSERT_TRUE(writer.Begin(std::vector<std::string>{"a.bin", "b.bin"}));
  ASSERT_TRUE(writer.Add(RandomBytes(5000, 1), stored));
  ASSERT_TRUE(writer.Add(RandomBytes(5000, 2), stored));
  ASSERT_TRUE(writer.Finish());
  const std::vector<uint8_t> good = out.bytes;
  // data_offset is where each entry's data starts in the file, so the flips below land inside the
  // data rather than in the header or table.
  const uint64_t a = writer.entries()[0].data_offset, b = writer.entries()[1].data_offset;

  testing::WriteFile(Path("p.kpf"), good);
  Ran intact = RunKrpack({"verify", Path("p.kpf").string()});
  EXPECT_EQ(intact.status, kExitOk) << intact.out;
  EXPECT_NE(intact.out.find("2 entries: 2 intact, 0 repairable, 0 unrepairable"), std::string::npos);

  std::vector<uint8_t> damaged = good;
  // One flipped bit 700 bytes into a.bin is counted as repairable, and verify exits with
  // kExitRepairable.
  damaged[a + 700] ^= 1;
  testing::WriteFile(Path("p.kpf"), damaged);
  Ran repairable = RunKrpack({"verify", Path("p.kpf").string()});
  EXPECT_EQ(repairable.status, kExitRepairable);
  EXPECT_NE(repairable.out.find("repairable    a.bin"), std::string::npos) << repairable.out;

  // In b.bin two bits 1024 bytes apart are flipped; the test expects that to be unrepairable, and
  // the run then fails.
  damaged[b + 10] ^= 1;
  damaged[b + 1024 + 10] ^= 1;
  testing::WriteFile(Path("p.kpf"), damaged);
  Ran broken = RunKrpack({"verify", Path("p.kpf").string()});
  EXPECT_EQ(broken.status, kExitFailed);
  EXPECT_NE(broken.out.find("unrepairable  b.bin"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("0 intact, 1 repairable, 1 unrepairable"), std::string::npos) << broken.out;

  // Extract repairs what it can and reports the rest.
  Ran extracted = RunKrpack({"extract", "-o", Path("out").string(), Path("p.kpf").string()});
  EXPECT_EQ(extracted.status, kExitFailed);
  EXPECT_EQ(testing::ReadFile(Path("out/a.bin")), RandomBytes(5000, 1));
  EXPECT_FALSE(fs::exists(Path("out/b.bin")));
}

// Two entries share one name; verify fails and lists the name as a duplicate. The same bytes under
// an update pack name pass, since there the later entry wins.
TEST_F(Krpack, VerifyReportsNamesTheEngineWouldRefuse) {
  testing::WriteFile(Path("p.kpf"), resources::BuildPack({{"a.txt", Bytes("1")}, {"a.txt", Bytes("2")}}));
  Ran r = RunKrpack({"verify", Path("p.kpf").string()});
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.out.find("duplicate     a.txt"), std::string::npos) << r.out;
  // In an update pack the later entry simply wins.
  fs::rename(Path("p.kpf"), Path("update2.kpf"));
  EXPECT_EQ(RunKrpack({"verify", Path("update2.kpf").string()}).status, kExitOk);
}

// The engine is random bytes with a marker block at 2000 that says no data is appended. The output
// must be engine, a 16-byte payload header, the 9-byte preview, then the pack, and must be
// executable.
TEST_F(Krpack, EmbedAppendsThePayloadAndPatchesTheMarker) {
  // A stand-in engine: some bytes with the marker block inside.
  std::vector<uint8_t> engine = RandomBytes(6000, 3);
  const auto block = resources::MakeMarkerBlock(resources::kNoAppendedData);
  std::copy(block.begin(), block.end(), engine.begin() + 2000);
  testing::WriteFile(Path("engine"), engine);
  const std::vector<uint8_t> pack = resources::BuildPack({{"krbin\\krcfg.kbn", Bytes("config")}});
  testing::WriteFile(Path("data.kpf"), pack);
  testing::WriteFile(Path("preview.bmp"), "BMpicture");

  Ran r = RunKrpack({"embed", "-q", "--preview", Path("preview.bmp").string(), "-o", Path("game").string(),
                     Path("engine").string(), Path("data.kpf").string()});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  const std::vector<uint8_t> made = testing::ReadFile(Path("game"));
  ASSERT_EQ(made.size(), engine.size() + 16 + 9 + pack.size());
  EXPECT_TRUE((fs::status(Path("game")).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The copied marker block is still found once, at 2000, so patching it leaves no second block.
  EXPECT_EQ(resources::FindMarkerBlocks(made), std::vector<size_t>{2000});
  // Little-endian read of the four bytes at block offset 8 to 11; the top byte is widened to
  // uint32_t before the 24-bit shift so a high bit does not shift into an int's sign bit. The
  // value must equal the engine's length, where the payload begins.
  const uint32_t offset = made[2008] | made[2009] << 8 | made[2010] << 16 | static_cast<uint32_t>(made[2011]) << 24;
  EXPECT_EQ(offset, engine.size());
  auto header = resources::ParsePayloadHeader(std::span<const uint8_t>(made).subspan(offset));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->preview_size, 9u);
  // Offsets in the payload header count from the payload's start: the 16-byte header, then the
  // 9-byte preview, so the pack is at 25.
  EXPECT_EQ(header->pack_offset, 16u + 9);
  EXPECT_EQ(std::string(made.begin() + offset + 16, made.begin() + offset + 25), "BMpicture");
  EXPECT_TRUE(std::equal(pack.begin(), pack.end(), made.begin() + offset + 25));

  // Embedding into an engine that already carries a payload replaces it.
  ASSERT_EQ(RunKrpack({"embed", "-q", "-o", Path("again").string(), Path("game").string(), Path("data.kpf").string()})
                .status,
            kExitOk);
  EXPECT_EQ(testing::ReadFile(Path("again")).size(), engine.size() + 16 + pack.size());
}

// The game's identity file and a default krcfg.dat travel between the
// preview picture and the pack; the marker block says where, from R.
TEST_F(Krpack, EmbedCarriesTheIdentityAndDefaultSettings) {
  // With the 44-byte identity text the payload holds header, preview (5), identity and settings
  // (128), then the pack: identity at R + 21, settings at R + 65, pack at R + 193, where R is the
  // engine's length.
  std::vector<uint8_t> engine = RandomBytes(5000, 4);
  const auto block = resources::MakeMarkerBlock(resources::kNoAppendedData);
  std::copy(block.begin(), block.end(), engine.begin() + 700);
  testing::WriteFile(Path("engine"), engine);
  const std::vector<uint8_t> pack = resources::BuildPack({{"krbin\\krcfg.kbn", Bytes("config")}});
  testing::WriteFile(Path("data.kpf"), pack);
  const std::string identity = "game_id = LIGHTHOUSE\nmaker = Harbour Lights\n";
  testing::WriteFile(Path("krgame.txt"), identity);
  const std::vector<uint8_t> settings = RandomBytes(128, 5);
  testing::WriteFile(Path("krcfg.dat"), settings);
  testing::WriteFile(Path("preview.bmp"), "BMpic");

  Ran r = RunKrpack({"embed", "--preview", Path("preview.bmp").string(), "--identity", Path("krgame.txt").string(),
                     "--settings=" + Path("krcfg.dat").string(), "-o", Path("game").string(), Path("engine").string(),
                     Path("data.kpf").string()});
  ASSERT_EQ(r.status, kExitOk) << r.err;
  // The summary line names the carried files.
  EXPECT_NE(r.out.find("krgame.txt, krcfg.dat"), std::string::npos) << r.out;
  const std::vector<uint8_t> made = testing::ReadFile(Path("game"));
  ASSERT_EQ(made.size(), engine.size() + 16 + 5 + identity.size() + 128 + pack.size());
  const resources::MarkerBlock m =
      resources::ParseMarkerBlock(std::span<const uint8_t>(made).subspan(700, resources::kMarkerBlockSize));
  const uint32_t r_at = static_cast<uint32_t>(engine.size());
  const uint32_t id_at = 16 + 5;
  const uint32_t id_size = static_cast<uint32_t>(identity.size());
  // The marker block holds R and an (offset, size) pair for each carried file, offsets counted
  // from R.
  EXPECT_EQ(m, (resources::MarkerBlock{r_at, {id_at, id_size}, {id_at + id_size, 128}}));
  EXPECT_EQ(std::string(made.begin() + r_at + id_at, made.begin() + r_at + id_at + id_size), identity);
  EXPECT_TRUE(std::equal(settings.begin(), settings.end(), made.begin() + r_at + id_at + id_size));
  auto header = resources::ParsePayloadHeader(std::span<const uint8_t>(made).subspan(r_at));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->pack_offset, id_at + id_size + 128);
  EXPECT_TRUE(std::equal(pack.begin(), pack.end(), made.begin() + r_at + header->pack_offset));
  EXPECT_EQ(resources::FindMarkerBlocks(made), std::vector<size_t>{700});

  // Embedding again without them drops them: the new marker carries none.
  ASSERT_EQ(RunKrpack({"embed", "-q", "-o", Path("again").string(), Path("game").string(), Path("data.kpf").string()})
                .status,
            kExitOk);
  const std::vector<uint8_t> again = testing::ReadFile(Path("again"));
  EXPECT_EQ(again.size(), engine.size() + 16 + pack.size());
  // A marker holding only R carries no files.
  EXPECT_EQ(resources::ParseMarkerBlock(std::span<const uint8_t>(again).subspan(700, resources::kMarkerBlockSize)),
            resources::MarkerBlock{r_at});
}

// An identity file must be made of "key = value" lines with a usable value, and each carried file
// must hold 1 to 4096 bytes. A missing file's error names it. No case leaves an output file.
TEST_F(Krpack, EmbedRefusesCarriedFilesTheEngineCouldNotUse) {
  std::vector<uint8_t> engine = RandomBytes(3000, 6);
  const auto block = resources::MakeMarkerBlock(resources::kNoAppendedData);
  std::copy(block.begin(), block.end(), engine.begin() + 100);
  testing::WriteFile(Path("engine"), engine);
  testing::WriteFile(Path("data.kpf"), resources::BuildPack({{"a.txt", Bytes("a")}}));
  testing::WriteFile(Path("bad-line.txt"), "game_id LIGHTHOUSE\n");
  testing::WriteFile(Path("bad-name.txt"), "game_id = a/b\n");
  testing::WriteFile(Path("empty.dat"), "");
  testing::WriteFile(Path("large.dat"), RandomBytes(resources::kMaxCarriedFileSize + 1, 7));
  const struct {
    const char* option;
    const char* file;
    const char* message;
  } cases[] = {
      {"--identity", "bad-line.txt", "not a game file"},
      {"--identity", "bad-name.txt", "not a game file"},
      {"--identity", "large.dat", "must hold 1 to 4096 bytes"},
      {"--settings", "empty.dat", "must hold 1 to 4096 bytes"},
      {"--settings", "large.dat", "must hold 1 to 4096 bytes"},
      {"--settings", "absent.dat", "absent.dat"},
  };
  for (const auto& c : cases) {
    Ran r = RunKrpack({"embed", c.option, Path(c.file).string(), "-o", Path("out").string(), Path("engine").string(),
                       Path("data.kpf").string()});
    EXPECT_EQ(r.status, kExitFailed) << c.file;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// The engine must contain exactly one marker block and the second file must be a pack; each
// refusal names its cause and writes no output.
TEST_F(Krpack, EmbedNeedsExactlyOneMarkerBlockAndAPack) {
  const std::vector<uint8_t> pack = resources::BuildPack({{"a.txt", Bytes("a")}});
  testing::WriteFile(Path("data.kpf"), pack);
  testing::WriteFile(Path("no-marker"), RandomBytes(3000, 1));
  std::vector<uint8_t> twice = RandomBytes(3000, 2);
  const auto block = resources::MakeMarkerBlock(resources::kNoAppendedData);
  std::copy(block.begin(), block.end(), twice.begin() + 100);
  std::copy(block.begin(), block.end(), twice.begin() + 1000);
  testing::WriteFile(Path("two-markers"), twice);
  std::vector<uint8_t> good = RandomBytes(3000, 3);
  std::copy(block.begin(), block.end(), good.begin() + 100);
  testing::WriteFile(Path("engine"), good);
  testing::WriteFile(Path("not-a-pack"), "hello");

  const struct {
    const char* engine;
    const char* pack;
    const char* message;
  } cases[] = {
      {"no-marker", "data.kpf", "no marker block found"},
      {"two-markers", "data.kpf", "several marker blocks"},
      {"engine", "not-a-pack", "not a pack file"},
      {"absent", "data.kpf", "absent"},
  };
  for (const auto& c : cases) {
    Ran r = RunKrpack({"embed", "-o", Path("out").string(), Path(c.engine).string(), Path(c.pack).string()});
    EXPECT_EQ(r.status, kExitFailed) << c.engine;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("out")));
  }
}

// Help and version succeed, and every usage error points to --help. The misuses include no
// command, an unknown command or option, a missing argument, embed without -o, and embed's own
// options given to other commands.
TEST_F(Krpack, CommandLineFollowsTheUsualConventions) {
  Ran help = RunKrpack({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_TRUE(help.out.starts_with("Usage: krpack")) << help.out;
  EXPECT_EQ(RunKrpack({"--version"}).status, kExitOk);
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"frobnicate"}, {"list"}, {"list", "--bogus", "p.kpf"}, {"embed", "engine", "p.kpf"},
      {"list", "--preview", "x", "p.kpf"}, {"extract", "-o"}, {"list", "--identity", "x", "p.kpf"},
      {"create", "--settings", "x", "p.kpf", "dir"},
  };
  for (const auto& args : wrong) {
    Ran r = RunKrpack(args);
    EXPECT_EQ(r.status, kExitUsage) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("Try 'krpack --help'"), std::string::npos);
  }
  // A pack that cannot be opened is a failure, not a usage error.
  Ran missing = RunKrpack({"list", Path("absent.kpf").string()});
  EXPECT_EQ(missing.status, kExitFailed);
  EXPECT_NE(missing.err.find("cannot be opened"), std::string::npos);
}

}  // namespace
}  // namespace kr::krpack
