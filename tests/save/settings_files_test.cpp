/*
 * Tests the reading and writing of the engine's 128-byte settings files and the building of the
 * save folder path. The fixture gives each test a fresh temporary folder, writes crafted bytes
 * into it and hands the paths to ReadSettingsFile, ReadSaveLocation and WriteDeveloperSetting. The
 * files are treated as little-endian 32-bit values, value i at bytes 4i to 4i+3, so a test can set
 * one value and leave the rest zero. SaveFolder and the host/engine path conversions are pure
 * functions, so their tests need no fixture. The write-back tests check that only value 23
 * changes, that a failure leaves the old file whole, and that nothing standing at a temporary name
 * is written through or removed.
 */
#include "save/settings_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "base/file_replace.h"
#include "base/sjis.h"

namespace kr::save {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Each test gets its own folder, and every helper works on paths inside it.
class SettingsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The test name plus a random number keeps reruns and parallel runs from sharing or reusing a
    // folder.
    dir_ =
        fs::temp_directory_path() /
        ("kirano_settings_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Some tests make the folder read-only; owner rights are added back first so remove_all can
    // delete its entries. The error_code forms keep teardown from throwing when the folder is
    // already gone.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteFile(const std::string& name, const Bytes& bytes) const {
    std::string path = PathOf(name);
    // Truncation matters because a loop rewrites the same name, such as krcfg.dat, with shorter or
    // different bytes each time.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream closes when the function returns, so the file is complete before the caller reads
    // it.
    return path;
  }

  static Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector rather than a failure.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A 128-byte file with value `index` set to `value` and all others 0.
  static Bytes FileWithValue(int index, uint32_t value) {
    Bytes b(kSettingsFileSize, 0);
    // Little-endian: value 0x01020304 at index 2 fills bytes 8 to 11 with 04 03 02 01.
    for (int i = 0; i < 4; ++i)
      b[static_cast<size_t>(index * 4 + i)] = static_cast<uint8_t>(value >> (8 * i));
    return b;
  }

  // 128 bytes that differ everywhere, so a moved or rewritten byte shows.
  static Bytes PatternFile(size_t size = kSettingsFileSize) {
    Bytes b(size);
    // Bytes are 0x9D plus 37 times i modulo 256, so byte 0 is 0x9D and byte 1 is 0xC2. Because 37
    // is odd, no two of the first 256 bytes are equal.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(0x9D + 37 * i);
    return b;
  }

  fs::path dir_;
};

// --- krcfg.dat code table ---------------------------------------------------

struct CodeCase {
  // The number of the value in the file; its bytes start at index * 4.
  int index;
  // The raw 32-bit code written for that value.
  uint32_t value;
  // Reads the decoded field that this code should set.
  int64_t (*get)(const EngineSettings&);
  // The decoded result expected, widened to the same type as the getter's.
  int64_t expected;
};

// Each getter widens one field to int64_t, so fields of different types fit in one table of cases.
int64_t Renderer(const EngineSettings& s) { return s.window_movie_renderer; }
int64_t Stored1(const EngineSettings& s) { return s.stored_value1; }
int64_t Sse(const EngineSettings& s) { return s.sse; }
int64_t Sse2(const EngineSettings& s) { return s.sse2; }
int64_t Preload(const EngineSettings& s) { return s.preload; }
int64_t Workers(const EngineSettings& s) { return s.worker_limit; }
int64_t Stored5(const EngineSettings& s) { return s.stored_value5; }
int64_t DisplayMode(const EngineSettings& s) { return s.change_display_mode; }
int64_t Scale(const EngineSettings& s) { return s.scale_mode; }
int64_t Bilinear(const EngineSettings& s) { return s.cpu_bilinear; }
int64_t Gpu(const EngineSettings& s) { return s.gpu_compose; }
int64_t DoubleClick(const EngineSettings& s) { return s.caption_double_click; }
int64_t Sysvar121(const EngineSettings& s) { return s.system_variable_121; }
int64_t NoPureVp(const EngineSettings& s) { return s.no_pure_hardware_vp; }
int64_t Tex16(const EngineSettings& s) { return s.texture_16bit; }
int64_t TexDepth(const EngineSettings& s) { return s.texture_depth; }
int64_t TexFormat(const EngineSettings& s) { return s.texture_format; }
int64_t Tex16Option(const EngineSettings& s) { return s.texture_16bit_option; }
int64_t Stored15(const EngineSettings& s) { return s.stored_value15; }
int64_t Composition(const EngineSettings& s) { return s.desktop_composition; }
int64_t DevDialog(const EngineSettings& s) { return s.developer_dialog; }

// Some codes set more than one field: value 13 with code 1 gives texture_16bit 1, depth 16 and
// format 26. Value 3 with code 9 turns on both sse2 and preload.
TEST_F(SettingsFilesTest, EveryListedValueMapsItsCodesAndKeepsTheDefaultOtherwise) {
  // clang-format off
  const CodeCase cases[] = {
      {0, 1, Renderer, 1},      {0, 2, Renderer, 0},
      {1, 1, Stored1, 1},       {1, 2, Stored1, 0},
      {2, 0, Sse, 0},           {2, 1, Sse, 1},           {2, 2, Sse, 1},
      {3, 0, Sse2, 0},          {3, 0, Preload, 0},       {3, 1, Sse2, 1},
      {3, 9, Sse2, 1},          {3, 9, Preload, 1},
      {4, 0, Workers, 1},       {4, 1, Workers, 4},       {4, 77, Workers, 4},
      {5, 1, Stored5, 1},       {5, 3, Stored5, 0},
      {6, 0, DisplayMode, 1},   {6, 1, DisplayMode, 0},   {6, 2, DisplayMode, 1},
      {7, 0, Scale, 1},         {7, 1, Scale, 2},         {7, 2, Scale, 3},
      {7, 3, Scale, 0},         {7, 4, Scale, 1},
      {8, 0, Bilinear, 1},      {8, 0, Gpu, 1},           {8, 1, Bilinear, 1},
      {8, 1, Gpu, 1},           {8, 2, Bilinear, 1},      {8, 2, Gpu, 0},
      {8, 3, Bilinear, 0},      {8, 3, Gpu, 0},           {8, 4, Bilinear, 1},
      {8, 4, Gpu, 1},
      {9, 1, DoubleClick, 1},   {9, 2, DoubleClick, 0},
      {10, 1, Sysvar121, 1},    {10, 2, Sysvar121, 0},
      {12, 1, NoPureVp, 1},     {12, 2, NoPureVp, 0},
      {13, 1, Tex16, 1},        {13, 1, TexDepth, 16},    {13, 1, TexFormat, 26},
      {13, 0, TexDepth, 32},    {13, 0, TexFormat, 21},   {13, 2, Tex16, 0},
      {13, 2, TexFormat, 21},
      {14, 1, Tex16Option, 1},  {14, 2, Tex16Option, 0},
      {15, 2, Stored15, 2},     {15, 3, Stored15, 0},
      {22, 1, Composition, 1},  {22, 2, Composition, 0},
      {23, 3, DevDialog, 3},    {23, 4, DevDialog, 0},    {23, 0xFFFFFFFFu, DevDialog, 0},
  };
  // clang-format on
  for (const CodeCase& c : cases) {
    // Only value c.index is nonzero, so every other value reads as code 0, and each case sees one
    // value alone.
    auto settings = ReadSettingsFile(WriteFile("krcfg.dat", FileWithValue(c.index, c.value)));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(c.get(*settings), c.expected) << "value " << c.index << " = " << c.value;
    // raw keeps the number as stored whatever it decodes to, even 0xFFFFFFFF at index 23.
    EXPECT_EQ(settings->raw[static_cast<size_t>(c.index)], c.value);
  }
}

TEST_F(SettingsFilesTest, UnlistedValuesAreKeptRawButChangeNothing) {
  Bytes file(kSettingsFileSize, 0);
  // 0x55 goes into the low byte of each index the code table never lists.
  for (int index : {11, 16, 17, 18, 19, 20, 21, 24, 31}) file[static_cast<size_t>(index * 4)] = 0x55;
  auto with_unlisted = ReadSettingsFile(WriteFile("a.dat", file));
  auto plain = ReadSettingsFile(WriteFile("b.dat", Bytes(kSettingsFileSize, 0)));
  ASSERT_TRUE(with_unlisted.ok());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(with_unlisted->raw[31], 0x55u);
  // Copying raw across leaves only the decoded fields to compare, so any field an unlisted value
  // changed would fail the equality.
  with_unlisted->raw = plain->raw;
  EXPECT_TRUE(*with_unlisted == *plain);
}

TEST_F(SettingsFilesTest, ShortFileLeavesMissingBytesZeroAndLongFileIsCutAt128) {
  // Values 0 and 1 complete, value 2 cut after its first byte.
  Bytes short_file = {1, 0, 0, 0, 1, 0, 0, 0, 0x02};
  // Nine bytes: values 0 and 1 are code 1, and value 2 is 0x02 from byte 8 alone, its three
  // missing bytes read as zero.
  auto s = ReadSettingsFile(WriteFile("krcfg.dat", short_file));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->raw[0], 1u);
  EXPECT_EQ(s->raw[2], 2u);
  EXPECT_EQ(s->sse, true);  // 2 is not a code of value 2: default
  for (size_t i = 3; i < kSettingsValueCount; ++i) EXPECT_EQ(s->raw[i], 0u) << i;
  // The missing values read as code 0, not as "unlisted".
  EXPECT_EQ(s->worker_limit, 1);
  EXPECT_FALSE(s->sse2);
  EXPECT_EQ(s->scale_mode, 1);

  // An empty file reads successfully, with every value taken as code 0.
  auto empty = ReadSettingsFile(WriteFile("empty.dat", {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->worker_limit, 1);

  Bytes long_file = FileWithValue(23, 2);
  // Bytes past 128 are 0xFF; since only the first 128 are read, value 23 stays 2.
  long_file.resize(400, 0xFF);
  auto l = ReadSettingsFile(WriteFile("long.dat", long_file));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->developer_dialog, 2);
}

TEST_F(SettingsFilesTest, FixedValuesAreSetWhateverTheFileHolds) {
  // Every byte of the pattern is nonzero, so these fields show that they ignore what the file
  // holds.
  auto s = ReadSettingsFile(WriteFile("krcfg.dat", PatternFile()));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->texture_cache_width, 512);
  EXPECT_EQ(s->texture_cache_height, 256);
  EXPECT_TRUE(s->startup_flag_a);
  EXPECT_TRUE(s->startup_flag_b);
  EXPECT_EQ(s->runtime_state, (std::array<int32_t, 3>{0, 0, 0}));
}

TEST_F(SettingsFilesTest, UnreadableSettingsFileFailsWithTheReadMessage) {
  // A missing file, a folder and a device that is not a regular file all fail with the same
  // read-failed number and text.
  for (const std::string& path : {PathOf("missing.dat"), dir_.string(), std::string("/dev/null")}) {
    auto s = ReadSettingsFile(path);
    ASSERT_FALSE(s.ok()) << path;
    EXPECT_EQ(s.error().number, kSettingsReadFailed);
    EXPECT_EQ(SettingsFailureText(s.error()),
              sjis::FromUtf8("設定データファイル [ krcfg.dat ] を読み込めませんでした。"));
  }
  EXPECT_EQ(SettingsWriteFailedText(),
            sjis::FromUtf8("設定データファイルに設定を保存できませんでした。\r\n\r\n[ krcfg.dat ]"
                           "ファイルが読み取り専用になっている可能性があります。"));
  // The text comes back by reference, so the write-failed error maps to the very same string
  // object.
  EXPECT_EQ(&SettingsFailureText(Error(kSettingsWriteFailed)), &SettingsWriteFailedText());
}

// --- krsfs.dat ----------------------------------------------------------------

TEST_F(SettingsFilesTest, SaveLocationIsValue21WhenItIsACode) {
  // Only codes 0 to 3 name a location; any other code, including 0xFFFFFFFF, gives 0.
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {0xFFFFFFFFu, 0}};
  for (auto [value, expected] : cases) {
    EXPECT_EQ(ReadSaveLocation(WriteFile("krsfs.dat", FileWithValue(21, value))), expected) << value;
  }
  // Value 21 sits at bytes 84..87: a neighbour must not be taken for it.
  EXPECT_EQ(ReadSaveLocation(WriteFile("krsfs.dat", FileWithValue(20, 2))), 0);
  EXPECT_EQ(ReadSaveLocation(WriteFile("krsfs.dat", FileWithValue(22, 2))), 0);
}

TEST_F(SettingsFilesTest, SettingsFilesThatAreNotRegularFilesAreNotOpened) {
  // Opening a pipe for reading would wait for a writer forever.
  const std::string fifo = PathOf("krcfg.dat");
  // A named pipe is made through the shell; the test is skipped where that is not possible.
  if (std::system(("mkfifo '" + fifo + "'").c_str()) != 0 || !fs::is_fifo(fifo))
    GTEST_SKIP() << "cannot make a named pipe here";
  auto s = ReadSettingsFile(fifo);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, kSettingsReadFailed);
  EXPECT_EQ(ReadSaveLocation(fifo), 0);
  // The write-back fails on the read and reports read-failed, and the pipe is left in place.
  Status w = WriteDeveloperSetting(fifo, 1);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().number, kSettingsReadFailed);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SettingsFilesTest, MissingOrShortSaveLocationFileMeansLocation0) {
  EXPECT_EQ(ReadSaveLocation(PathOf("krsfs.dat")), 0);
  EXPECT_EQ(ReadSaveLocation(dir_.string()), 0);
  Bytes cut = FileWithValue(21, 2);
  // Cut at 84 bytes, the file ends just before value 21 at bytes 84 to 87, so the location is 0.
  cut.resize(84);
  EXPECT_EQ(ReadSaveLocation(WriteFile("krsfs.dat", cut)), 0);
}

// --- save folder ----------------------------------------------------------------

TEST(SaveFolder, EachLocationGivesItsFolder) {
  // Folders are given in the engine form, with backslash separators.
  const std::string app = "\\home\\u\\.local\\share";
  const std::string docs = "\\home\\u\\Documents";
  const std::pair<int, std::string> cases[] = {
      {0, "save\\"},
      {1, "\\home\\u\\.local\\share\\Maker_SaveData\\Game\\save\\"},
      {2, "\\home\\u\\Documents\\Maker_SaveData\\Game\\save\\"},
      {3, "\\home\\u\\Documents\\My Games\\Maker_SaveData\\Game\\save\\"},
      {4, "save\\"},
      {-1, "save\\"},
  };
  // Location 0 and the out-of-range 4 and -1 all give the relative "save\" folder.
  for (const auto& [location, expected] : cases) {
    EXPECT_EQ(SaveFolder(location, app, docs, "Maker", "Game"), expected) << location;
  }
}

TEST(SaveFolder, NamesAreTakenLiterallyAndSeparatorsAreNotDoubled) {
  // A '%' in a name is text, not a format.
  EXPECT_EQ(SaveFolder(1, "\\data\\", "", "100%s", "G"), "\\data\\100%s_SaveData\\G\\save\\");
  // "ソ" is 0x83 0x5C: its trail byte is not a trailing separator.
  const std::string so = sjis::FromUtf8("\\docs\\ソ");
  // A byte scan would take the trail byte 0x5C for a backslash; the separator must still be added
  // after "ソ".
  EXPECT_EQ(SaveFolder(2, "", so, "M", "G"), so + "\\M_SaveData\\G\\save\\");
  // A folder the host could not name keeps the saves in the game folder.
  EXPECT_EQ(SaveFolder(1, "", "\\docs", "M", "G"), "save\\");
  // Location 3 needs the documents folder, which is empty here, so the saves fall back to the game
  // folder.
  EXPECT_EQ(SaveFolder(3, "\\data", "", "M", "G"), "save\\");
}

TEST(SaveFolder, HostAndEngineFormsConvertBothWays) {
  // The separators swap both ways.
  EXPECT_EQ(EngineFormFromHost("/home/u"), "\\home\\u");
  EXPECT_EQ(HostFromEngineForm("\\home\\u"), "/home/u");
  const std::string host = "/home/u/ドキュメント/ソフト";
  const std::string engine = EngineFormFromHost(host);
  // Non-ASCII text is converted between UTF-8 and Shift JIS along with the separators.
  EXPECT_EQ(engine, sjis::FromUtf8("\\home\\u\\ドキュメント\\ソフト"));
  EXPECT_EQ(HostFromEngineForm(engine), host);
  // Converting a built save folder back keeps its trailing separator as "/".
  EXPECT_EQ(HostFromEngineForm(SaveFolder(2, "", engine, "M", "G")), host + "/M_SaveData/G/save/");
}

// --- writing the developer setting ----------------------------------------------

TEST_F(SettingsFilesTest, WriteBackStoresValue23AndKeepsTheOther31ValuesByteForByte) {
  const Bytes original = PatternFile();
  const std::string path = WriteFile("krcfg.dat", original);
  ASSERT_TRUE(WriteDeveloperSetting(path, 2).ok());
  Bytes expected = original;
  const uint8_t two[4] = {2, 0, 0, 0};
  // Value 23 sits at bytes 92 to 95; only these four bytes should change.
  std::copy(two, two + 4, expected.begin() + 23 * 4);
  EXPECT_EQ(ReadFile(path), expected);
  // No temporary file is left behind after a successful write.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  // Out of range: value 23 stays as it is.
  ASSERT_TRUE(WriteDeveloperSetting(path, 4).ok());
  // 4 and -1 are out of range, so the call succeeds but leaves value 23 as it was.
  ASSERT_TRUE(WriteDeveloperSetting(path, -1).ok());
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(SettingsFilesTest, WriteBackOfAShortFileWritesAll128Bytes) {
  const Bytes original = PatternFile(50);
  const std::string path = WriteFile("krcfg.dat", original);
  ASSERT_TRUE(WriteDeveloperSetting(path, 3).ok());
  Bytes expected = original;
  // A 50-byte file comes back as 128 bytes, zero-padded, with only byte 92 set to 3.
  expected.resize(kSettingsFileSize, 0);
  expected[23 * 4] = 3;
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(SettingsFilesTest, WriteBackWithoutAFileFailsWithTheReadMessageAndCreatesNothing) {
  const std::string path = PathOf("krcfg.dat");
  Status s = WriteDeveloperSetting(path, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, kSettingsReadFailed);
  // Without a file to read, nothing is created at the path.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsFilesTest, FailedWriteLeavesTheOldFileWhole) {
  // Things that are not ours stand at every name the new file could take.
  const Bytes original = PatternFile();
  const std::string path = WriteFile("krcfg.dat", original);
  // A folder stands at each of the kReplacementNames temporary names, so no temporary file can be
  // made.
  for (int i = 0; i < kReplacementNames; ++i) fs::create_directory(path + ".tmp" + std::to_string(i));
  Status s = WriteDeveloperSetting(path, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, kSettingsWriteFailed);
  EXPECT_EQ(&SettingsFailureText(s.error()), &SettingsWriteFailedText());
  EXPECT_EQ(ReadFile(path), original);
  for (int i = 0; i < kReplacementNames; ++i) EXPECT_TRUE(fs::is_directory(path + ".tmp" + std::to_string(i)));
}

TEST_F(SettingsFilesTest, WriteBackNeverWritesThroughWhatStandsAtATemporaryName) {
  // Links to a file elsewhere and a stray file at the names a temporary
  // file would take: none is written through, replaced or removed.
  const Bytes victim_bytes = PatternFile(7);
  const std::string victim = WriteFile("victim.dat", victim_bytes);
  const std::string path = WriteFile("krcfg.dat", PatternFile());
  // Two links point to the victim file, one dangles, and a plain file sits at .tmp2; the write
  // must step past all four.
  fs::create_symlink(victim, path + ".tmp");
  fs::create_symlink(victim, path + ".tmp0");
  fs::create_symlink(PathOf("nowhere"), path + ".tmp1");
  const std::string stray = WriteFile("krcfg.dat.tmp2", {1, 2, 3});

  ASSERT_TRUE(WriteDeveloperSetting(path, 2).ok());
  // The new value is in place even though the first temporary names were taken.
  EXPECT_EQ(ReadFile(path)[23 * 4], 2);
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(ReadFile(victim), victim_bytes);
  EXPECT_TRUE(fs::is_symlink(path + ".tmp"));
  EXPECT_TRUE(fs::is_symlink(path + ".tmp0"));
  EXPECT_TRUE(fs::is_symlink(path + ".tmp1"));
  EXPECT_FALSE(fs::exists(PathOf("nowhere")));
  EXPECT_EQ(ReadFile(stray), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(path + ".tmp3"));  // the temporary file went away by the rename
}

TEST_F(SettingsFilesTest, WriteBackToAReadOnlyFolderFailsWithoutHarmingTheOldFile) {
  const Bytes original = PatternFile();
  const std::string path = WriteFile("krcfg.dat", original);
  // With the folder read-only, no temporary file can be made beside krcfg.dat.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  // When a probe file can still be made, permissions are not enforced, so the test is skipped.
  if (std::ofstream(PathOf("probe")).is_open()) GTEST_SKIP() << "permissions are not enforced for this user";
  Status s = WriteDeveloperSetting(path, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, kSettingsWriteFailed);
  EXPECT_EQ(ReadFile(path), original);
}

TEST_F(SettingsFilesTest, ReadOnlyFileIsNotReplaced) {
  const Bytes original = PatternFile();
  const std::string path = WriteFile("krcfg.dat", original);
  // The file itself is read-only; the write-back must fail rather than replace it.
  fs::permissions(path, fs::perms::owner_read);
  if (std::ofstream(path, std::ios::app).is_open())
    GTEST_SKIP() << "permissions are not enforced for this user";
  Status s = WriteDeveloperSetting(path, 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().number, kSettingsWriteFailed);
  EXPECT_EQ(ReadFile(path), original);
}

TEST_F(SettingsFilesTest, WriteBackThroughALinkUpdatesTheLinkedFile) {
  const std::string target = WriteFile("real.dat", PatternFile());
  const std::string link = PathOf("krcfg.dat");
  // The link stands at krcfg.dat itself: the write follows it to real.dat and leaves the link in
  // place.
  fs::create_symlink(target, link);
  ASSERT_TRUE(WriteDeveloperSetting(link, 1).ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target)[23 * 4], 1);
}

}  // namespace
}  // namespace kr::save
