/*
 * Tests how FileAccess finds a name and loads it into a FileRecord, checking each place it can
 * look: compiler-memory files, a preload cache, pack sources and a loose game folder. The fixture
 * gives each test its own temporary game folder and collects error lines in lines_. Dialogs go to
 * the test platform's recorder, and FakePack is plugged in as the pack source. A test sets search
 * settings or fakes, writes loose files and then calls FileLocate, ResolveResource or FileLoad. It
 * checks the return code, the record's source and kind, the bytes read and anything reported. When
 * FileLoad's last flag is true it locates the name itself; when it is false the record must
 * already hold a located source, or the load gives -2.
 */
#include "resources/file_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "platform/test_platform.h"
#include "tests/support/test_data.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;

using kr::testing::Bytes;
// Copies the bytes one by one into a std::string, so loaded data can be compared with string
// literals; a zero byte is kept as an ordinary character.
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A pack index in memory. Entries are keyed by the exact lower-case,
// backslash form, as the real index hashes it.
class FakePack : public PackSource {
 public:
  // Each name passed in is recorded in finds before anything else, even when the open fails, so
  // tests can check which names the resolver tried and in what order. A hit needs an exact key
  // match, so FileAccess must pass names already lower-cased with backslashes. The entry's
  // position in the sorted map becomes pack_entry, which ReadEntry walks back to later.
  FindResult Find(std::string_view name, FileRecord& record) override {
    finds.emplace_back(name);
    // With fail_open set, every lookup reports a pack that cannot be opened, before any entry is
    // looked at.
    if (fail_open) return FindResult::kOpenFailed;
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return FindResult::kNotFound;
    record.pack_entry = static_cast<int32_t>(std::distance(entries.begin(), it));
    record.pack_number = 7;
    record.entry_position = 1234;
    record.kind = KindFromExtension(name);
    return FindResult::kFound;
  }
  // The name is ignored: the entry is found by its map position alone, so the result is right only
  // if entries does not gain an earlier-sorting key between Find and ReadEntry.
  int32_t ReadEntry(const FileRecord& record, std::string_view, std::vector<uint8_t>* bytes) override {
    // A nonzero read_result comes back unchanged and leaves bytes untouched, so a test can make a
    // pack read fail with a chosen code.
    if (read_result != 0) return read_result;
    auto it = entries.begin();
    std::advance(it, record.pack_entry);
    *bytes = Bytes(it->second);
    return 0;
  }

  // Keys are in the lower-case backslash form that Find compares against; the values are the file
  // contents.
  std::map<std::string, std::string> entries;
  // Every name given to Find, in call order and with duplicates kept.
  std::vector<std::string> finds;
  bool fail_open = false;
  int32_t read_result = 0;
};

// Stands in for the preload cache. FindCached walks the slots in insertion order and returns the
// first whose name equals the query ignoring case, so with a duplicate name the earlier slot wins.
class FakeCache : public PreloadCacheSource {
 public:
  std::optional<Hit> FindCached(std::string_view name) override {
    for (const auto& [cached, hit] : slots)
      if (sjis::EqualsIgnoreCase(cached, name)) return hit;
    return std::nullopt;
  }
  std::vector<std::pair<std::string, Hit>> slots;
};

// Members are built in declaration order: reporter_ needs platform_ and stop_, which come before
// it, and access_ needs reporter_. The pack source is attached in the constructor body; no preload
// cache is set, so tests that need one install their own.
class FileAccessTest : public ::testing::Test {
 protected:
  FileAccessTest() {
    std::random_device random;
    // The folder name joins the test's name and a random number, so repeated or parallel runs do
    // not share a folder.
    root_ = fs::temp_directory_path() /
            ("kr_file_access_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(random()));
    game_ = root_ / "game";
    fs::create_directories(game_);
    // Error lines land in lines_ instead of a real sink, so a test can assert exactly which errors
    // were reported, or that none were.
    reporter_.SetLineSink([this](const std::string& line) { lines_.push_back(line); });
    access_.SetGameFolder(game_);
    access_.SetPackSource(&pack_);
  }
  ~FileAccessTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }

  // Writes a loose file; `utf8_name` uses '/' and UTF-8 as on disk.
  void WriteLoose(const std::string& utf8_name, std::string_view content) {
    fs::path path = game_ / fs::path(utf8_name);
    // Parent folders are created first, so nested names such as krbin/krt00001.kbn can be written
    // in one call.
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next lookup.
    std::ofstream(path, std::ios::binary) << content;
  }

  // Replaces the whole SearchSettings, so an image extension order set earlier goes back to its
  // default.
  void Configure(bool folder_first_loose, bool folder_first_packed, bool config_packed, bool embedded) {
    SearchSettings s;
    s.folder_first_loose = folder_first_loose;
    s.folder_first_packed = folder_first_packed;
    s.config_packed = config_packed;
    s.embedded_pack = embedded;
    access_.SetSearchSettings(s);
  }

  platform::RecordingDialogs& dialogs() { return platform_.recording_dialogs; }

  fs::path root_, game_;
  platform::TestPlatform platform_;
  // The reporter may set this flag; the missing-file test expects it to stay 0.
  std::atomic<uint8_t> stop_{0};
  core::ErrorReporter reporter_{platform_.recording_dialogs, stop_};
  FileAccess access_{reporter_, SearchSettings{}};
  FakePack pack_;
  std::vector<std::string> lines_;
};

// The kind depends on the extension alone, matched ignoring case, and the folder part of the name
// plays no role. a.jpeg, a bare png, a.pngx, mp3, an extensionless config name and the empty name
// all give 0.
TEST(KindFromExtensionTest, Table) {
  const std::pair<const char*, uint8_t> cases[] = {
      {"a.bmp", 1}, {"a.png", 2},    {"a.jpg", 3},  {"a.gif", 4},      {"a.wav", 5},      {"a.ogg", 6},
      {"a.psd", 7}, {"a.kcg", 8},    {"a.psb", 9},  {"a.webp", 10},    {"BG\\A.PNG", 2},  {"x.WebP", 10},
      {"a.jpeg", 0}, {"png", 0},     {"a.pngx", 0}, {"krbin\\krcfg.kbn", 0}, {"", 0}, {"a.mp3", 0},
  };
  // Streaming the name makes a failing row say which case broke.
  for (const auto& [name, kind] : cases) EXPECT_EQ(KindFromExtension(name), kind) << name;
}

// Which of a loose and a packed file of the same name wins.
struct OrderCase {
  bool folder_first_loose, folder_first_packed, config_packed, embedded;
  FileSource expected;
};

TEST_F(FileAccessTest, SearchOrderBetweenPacksAndFolder) {
  // Taken together, the rows follow one rule. With an embedded pack, the pack wins. Otherwise
  // config_packed chooses the deciding flag: folder_first_packed when it is set,
  // folder_first_loose when it is not. A true deciding flag puts the folder first. In row four,
  // config_packed is true, so the false folder_first_packed decides and the pack wins.
  const OrderCase cases[] = {
      {false, false, false, false, FileSource::kPack},
      {true, false, false, false, FileSource::kFolder},
      {false, true, false, false, FileSource::kPack},   // the packed flag alone does not count
      {true, false, true, false, FileSource::kPack},    // configuration packed: the loose flag does not count
      {false, true, true, false, FileSource::kFolder},
      {true, true, true, true, FileSource::kPack},      // the embedded pack always comes first
      {true, false, false, true, FileSource::kPack},
  };
  // The same name exists both as a loose file and as a pack entry, so the content read shows which
  // one won.
  WriteLoose("krbin/krt00001.kbn", "loose");
  pack_.entries["krbin\\krt00001.kbn"] = "packed";
  for (const OrderCase& c : cases) {
    Configure(c.folder_first_loose, c.folder_first_packed, c.config_packed, c.embedded);
    FileRecord record;
    ASSERT_EQ(access_.FileLoad(record, "krbin\\krt00001.kbn", true, true), 0);
    EXPECT_EQ(record.source, c.expected) << c.folder_first_loose << c.folder_first_packed << c.config_packed
                                         << c.embedded;
    EXPECT_EQ(Text(record.data), c.expected == FileSource::kPack ? "packed" : "loose");
    // size must match the bytes actually read, whichever source served them.
    EXPECT_EQ(record.size, static_cast<int32_t>(record.data.size()));
  }
  // Choosing between two existing copies must never count as an error.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileAccessTest, CompilerMemoryComesBeforeFolderAndPacks) {
  Configure(true, true, false, false);
  WriteLoose("krbin/krt00001.kbn", "loose");
  pack_.entries["krbin\\krt00001.kbn"] = "packed";
  // Names match ignoring case. memory_index is the position in this list, so the second entry
  // gives 1. Memory wins even though both folder-first flags are set and the pack also holds the
  // name.
  access_.SetCompilerMemoryFiles({{"KRBIN\\krt00000.kbn", Bytes("zero")}, {"krbin\\KRT00001.KBN", Bytes("fresh")}});

  FileRecord record;
  ASSERT_EQ(access_.FileLoad(record, "krbin\\krt00001.kbn", true, true), 0);
  EXPECT_EQ(record.source, FileSource::kCompilerMemory);
  EXPECT_EQ(record.memory_index, 1);
  EXPECT_EQ(Text(record.data), "fresh");
}

TEST_F(FileAccessTest, CachedNameWinsAndCannotBeLoaded) {
  FakeCache cache;
  cache.slots.push_back({"cg\\other.png", {0, 0, kKindPng}});
  cache.slots.push_back({"cg\\ev01.png", {2, 5, kKindPng}});
  access_.SetPreloadCache(&cache);
  pack_.entries["cg\\ev01.png"] = "packed";
  access_.SetCompilerMemoryFiles({{"cg\\ev01.png", Bytes("memory")}});

  FileRecord record;
  // FileLocate gives 4 for a preload-cache hit, where a loose file gives 1. The cache is consulted
  // before compiler memory and the pack, though both of them hold the same name.
  EXPECT_EQ(access_.FileLocate(record, "cg\\ev01.png", true), 4);
  EXPECT_EQ(record.source, FileSource::kPreloadCache);
  EXPECT_EQ(record.cache_group, 2);
  EXPECT_EQ(record.cache_slot, 5);
  EXPECT_EQ(record.kind, kKindPng);

  FileRecord load;
  // A cache hit has no bytes to load. FileLoad fails with -1 and shows the cache read error as a
  // message box, not as an error line.
  EXPECT_EQ(access_.FileLoad(load, "cg\\ev01.png", true, true), -1);
  EXPECT_TRUE(load.data.empty());
  ASSERT_EQ(dialogs().boxes.size(), 1u);
  EXPECT_EQ(dialogs().boxes[0].text, sjis::FromUtf8("キャッシュ読み込みエラーです。"));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileAccessTest, ResolveImageTriesExtensionsInOrder) {
  SearchSettings s;
  // As the comment names them, 1 is png, 2 bmp and 3 jpg; the zeros are skipped, so png is tried
  // before bmp and jpg comes last.
  const uint8_t order[7] = {1, 2, 0, 3, 0, 0, 0};  // png, bmp, jpg
  std::copy(std::begin(order), std::end(order), s.image_extension_order);
  access_.SetSearchSettings(s);
  // Only a bmp exists, so the png try misses and the bmp is found even though png comes first.
  WriteLoose("bg/bg01.bmp", "bitmap");

  FileRecord record;
  std::string found;
  ASSERT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), 0);
  EXPECT_EQ(found, "bg\\bg01.bmp");
  EXPECT_EQ(record.source, FileSource::kFolder);
  EXPECT_EQ(record.kind, kKindBmp);
  ASSERT_EQ(access_.FileLoad(record, found, true, false), 0);
  EXPECT_EQ(Text(record.data), "bitmap");

  // Once a png exists in the pack it wins over the loose bmp, because png is earlier in the order.
  // The pack-or-folder rule never applies here, since the two names differ.
  pack_.entries["bg\\bg01.png"] = "portable";
  ASSERT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), 0);
  EXPECT_EQ(found, "bg\\bg01.png");
  EXPECT_EQ(record.source, FileSource::kPack);
  EXPECT_EQ(record.kind, kKindPng);
  ASSERT_EQ(access_.FileLoad(record, found, true, false), 0);
  EXPECT_EQ(Text(record.data), "portable");

  // Only the listed extensions are tried; an order of all zeros is the default one.
  const uint8_t jpg_only[7] = {3, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(jpg_only), std::end(jpg_only), s.image_extension_order);
  access_.SetSearchSettings(s);
  // With jpg as the only extension, neither the bmp nor the png counts, so resolve gives 1 (not
  // found).
  EXPECT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), 1);
  std::fill(std::begin(s.image_extension_order), std::end(s.image_extension_order), 0);
  access_.SetSearchSettings(s);
  // An order of all zeros falls back to the default, which finds the png again.
  ASSERT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), 0);
  EXPECT_EQ(found, "bg\\bg01.png");
}

TEST_F(FileAccessTest, ResolveNormalisesCaseSlashesAndDots) {
  pack_.entries["bg\\title.png"] = "title";
  // Case is folded, '/' becomes '\\', "./" and "sub/.." are collapsed, and a leading ':' is
  // dropped. An image name with or without its .png extension reaches the same pack key.
  const char* names[] = {"BG/Title", "Bg/TITLE.PNG", "./bg/sub/../title", ":bg/title"};
  for (const char* name : names) {
    FileRecord record;
    std::string found;
    ASSERT_EQ(access_.ResolveResource(record, &found, name, ResourceClass::kImage), 0) << name;
    EXPECT_EQ(found, "bg\\title.png") << name;
    EXPECT_EQ(record.source, FileSource::kPack);
  }
  FileRecord record;
  std::string found;
  // A trailing slash leaves an empty last component, and the name is not found.
  EXPECT_EQ(access_.ResolveResource(record, &found, "bg/title/", ResourceClass::kImage), 1);
}

TEST_F(FileAccessTest, ResolveSoundCompletesOnlyNamesWithoutSoundExtension) {
  pack_.entries["se\\hit.wav"] = "wave";
  FileRecord record;
  std::string found;
  // A name that already ends in a sound extension is looked up exactly once, as normalised.
  ASSERT_EQ(access_.ResolveResource(record, &found, "SE/HIT.WAV", ResourceClass::kSound), 0);
  EXPECT_EQ(found, "se\\hit.wav");
  EXPECT_EQ(pack_.finds, std::vector<std::string>{"se\\hit.wav"});

  pack_.finds.clear();
  // Otherwise .ogg and then .wav are appended to the whole name, even one with another extension.
  // When both miss, the record's source stays kNone.
  EXPECT_EQ(access_.ResolveResource(record, &found, "se/hit.mp3", ResourceClass::kSound), 1);
  EXPECT_EQ(pack_.finds, (std::vector<std::string>{"se\\hit.mp3.ogg", "se\\hit.mp3.wav"}));
  EXPECT_EQ(record.source, FileSource::kNone);

  // An image extension is not a sound extension, and class 9 takes any name as it stands.
  pack_.finds.clear();
  // A png ending gets the same two sound tries; kAny below takes the name as it stands and gives
  // the kind kKindOther.
  EXPECT_EQ(access_.ResolveResource(record, &found, "se/hit.png", ResourceClass::kSound), 1);
  EXPECT_EQ(pack_.finds.size(), 2u);
  pack_.entries["data\\table.csv"] = "1,2";
  ASSERT_EQ(access_.ResolveResource(record, &found, "Data/Table.csv", ResourceClass::kAny), 0);
  EXPECT_EQ(found, "data\\table.csv");
  EXPECT_EQ(record.kind, kKindOther);
}

TEST_F(FileAccessTest, MissingNameIsReportedOnlyWhenAsked) {
  FileRecord record;
  // With the report flag false, a missing name fails quietly: no line, no box and no dialog.
  EXPECT_EQ(access_.FileLoad(record, "bg\\nothing.png", false, true), -1);
  EXPECT_TRUE(dialogs().boxes.empty());
  EXPECT_TRUE(dialogs().error_dialogs.empty());
  EXPECT_TRUE(lines_.empty());

  // When asked to report, it writes one line that starts with the error number and quotes the name
  // in brackets, and shows one error dialog.
  EXPECT_EQ(access_.FileLoad(record, "bg\\nothing.png", true, true), -1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("error 104060:", 0), 0u) << lines_[0];
  EXPECT_NE(lines_[0].find("[bg\\nothing.png]"), std::string::npos) << lines_[0];
  ASSERT_EQ(dialogs().error_dialogs.size(), 1u);
  EXPECT_EQ(dialogs().error_dialogs[0].text, sjis::FromUtf8("[bg\\nothing.png]ファイルが\n存在しません。"));
  EXPECT_EQ(stop_.load(), 0);  // the engine goes on
  EXPECT_TRUE(record.data.empty());
}

TEST_F(FileAccessTest, PackThatCannotBeOpenedEndsTheSearch) {
  WriteLoose("bg/bg01.png", "loose");  // behind the packs, so never reached
  pack_.fail_open = true;
  FileRecord record;
  // FileLocate gives -2 and stops before the folder, so the loose copy is never found.
  // ResolveResource gives -1; neither of them reports.
  EXPECT_EQ(access_.FileLocate(record, "bg\\bg01.png", false), -2);
  std::string found;
  EXPECT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), -1);
  EXPECT_TRUE(lines_.empty());

  // The load reports a different error number from the one a missing file gets; with reporting off
  // it stays silent.
  EXPECT_EQ(access_.FileLoad(record, "bg\\bg01.png", true, true), -1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("error 901040:", 0), 0u) << lines_[0];
  EXPECT_NE(lines_[0].find("[bg\\bg01.png]"), std::string::npos) << lines_[0];

  lines_.clear();
  EXPECT_EQ(access_.FileLoad(record, "bg\\bg01.png", false, true), -1);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FileAccessTest, PackReadFailureIsPassedOn) {
  pack_.entries["a.dat"] = "x";
  for (int32_t code : {-2, -3}) {
    pack_.read_result = code;
    FileRecord record;
    // ReadEntry's code comes back from FileLoad unchanged, and the record keeps no data and a size
    // of 0.
    EXPECT_EQ(access_.FileLoad(record, "a.dat", true, true), code);
    EXPECT_TRUE(record.data.empty());
    EXPECT_EQ(record.size, 0);
  }
}

TEST_F(FileAccessTest, FolderOfTheSameNameIsNotAHit) {
  // A directory named like the requested file is not a match: locating it gives 0, and resolving
  // the stem moves on to the bmp.
  fs::create_directories(game_ / "bg" / "bg01.png");
  WriteLoose("bg/bg01.bmp", "bitmap");
  FileRecord record;
  EXPECT_EQ(access_.FileLocate(record, "bg\\bg01.png", true), 0);
  std::string found;
  ASSERT_EQ(access_.ResolveResource(record, &found, "bg/bg01", ResourceClass::kImage), 0);
  EXPECT_EQ(found, "bg\\bg01.bmp");
  // A file cannot stand for a folder in the middle of a name either.
  EXPECT_EQ(access_.FileLocate(record, "bg\\bg01.bmp\\x.png", true), 0);
}

TEST_F(FileAccessTest, LooseNamesAreFoundWithoutRegardToCase) {
  // Files on disk have mixed-case UTF-8 names, while the requests are Shift-JIS names in other
  // cases; each one must still be found in the folder.
  WriteLoose("Krbin/KRT00001.Kbn", "script");
  // "ソ" and "表" end in the byte 0x5C in Shift-JIS, which must not split the name.
  WriteLoose("ソース/表Ａ.TXT", "japanese");
  WriteLoose("背景/Title画面.PNG", "picture");
  const std::pair<std::string, std::string> cases[] = {
      {"krbin\\krt00001.kbn", "script"},
      {sjis::FromUtf8("ソース\\表Ａ.txt"), "japanese"},
      {sjis::FromUtf8("背景\\title画面.png"), "picture"},
      {sjis::FromUtf8("背景/TITLE画面.png"), "picture"},
  };
  for (const auto& [name, content] : cases) {
    FileRecord record;
    ASSERT_EQ(access_.FileLoad(record, name, true, true), 0) << sjis::ToUtf8(name);
    EXPECT_EQ(record.source, FileSource::kFolder);
    EXPECT_EQ(Text(record.data), content);
  }
  // Case folding is for ASCII letters only: a full-width letter is a different name.
  FileRecord record;
  EXPECT_EQ(access_.FileLocate(record, sjis::FromUtf8("ソース\\表ａ.txt"), false), 0);
}

TEST_F(FileAccessTest, NamesOutsideTheGameFolderAreNotFound) {
  std::ofstream(root_ / "outside.txt") << "secret";
  WriteLoose("inside.txt", "ok");
  // Refused, one by one: parent steps that leave the folder, an absolute path, a leading
  // backslash, an empty component, a trailing backslash, the empty name, and a 12-byte name that
  // keeps a NUL and an x after it. Each gives 0 on locate and -1 on a quiet load.
  const std::string names[] = {
      "..\\outside.txt", "sub\\..\\..\\outside.txt", (root_ / "outside.txt").string(), "\\outside.txt",
      "a\\\\inside.txt", "inside.txt\\", "", std::string("inside.txt\0x", 12),
  };
  for (const std::string& name : names) {
    FileRecord record;
    EXPECT_EQ(access_.FileLocate(record, name, false), 0) << name;
    EXPECT_EQ(access_.FileLoad(record, name, false, true), -1) << name;
  }
  FileRecord record;
  // A leading ".\\" stays inside the folder and is accepted.
  EXPECT_EQ(access_.FileLocate(record, ".\\inside.txt", false), 1);
}

TEST_F(FileAccessTest, LooseFileGoneBeforeTheReadShowsItsMessage) {
  WriteLoose("voice/v001.ogg", "ogg");
  FileRecord record;
  // Locate sees the file (1) and takes its kind from the extension. Once the file is deleted, a
  // load that trusts this record fails with -1 and a box naming the file.
  ASSERT_EQ(access_.FileLocate(record, "voice\\v001.ogg", true), 1);
  EXPECT_EQ(record.kind, kKindOgg);
  fs::remove(game_ / "voice" / "v001.ogg");
  EXPECT_EQ(access_.FileLoad(record, "voice\\v001.ogg", true, false), -1);
  ASSERT_EQ(dialogs().boxes.size(), 1u);
  EXPECT_EQ(dialogs().boxes[0].text, sjis::FromUtf8("voice\\v001.ogg ファイルを読み込めませんでした。"));
  EXPECT_TRUE(record.data.empty());
}

TEST_F(FileAccessTest, EmptyLooseFileLoads) {
  WriteLoose("empty.txt", "");
  FileRecord record;
  // A zero-byte file is a success, not a read error.
  ASSERT_EQ(access_.FileLoad(record, "empty.txt", true, true), 0);
  EXPECT_EQ(record.size, 0);
  EXPECT_TRUE(dialogs().boxes.empty());
}

TEST_F(FileAccessTest, LoadOfARecordNeverLocatedFails) {
  FileRecord record;
  // A default record has no source, so a load that does not locate first gives -2. A
  // compiler-memory index past the list, which is empty here, also gives -2.
  EXPECT_EQ(access_.FileLoad(record, "a.txt", true, false), -2);
  record.source = FileSource::kCompilerMemory;
  record.memory_index = 3;  // no such file
  EXPECT_EQ(access_.FileLoad(record, "a.txt", true, false), -2);
}

TEST_F(FileAccessTest, LooseFilesAreFoundBelowTheGivenFolderOnly) {
  WriteLoose("only_here.txt", "here");
  FileAccess other(reporter_, SearchSettings{});
  FileRecord record;
  // Without a game folder, no loose file is ever found.
  EXPECT_EQ(other.FileLocate(record, "only_here.txt", false), 0);  // no game folder set
  other.SetGameFolder(game_);
  EXPECT_EQ(other.FileLocate(record, "only_here.txt", false), 1);
  // FindLooseFile returns the path with its on-disk case for a name given in any case.
  EXPECT_EQ(other.FindLooseFile("ONLY_HERE.TXT"), game_ / "only_here.txt");
}

TEST_F(FileAccessTest, FilesAddedOrRenamedWhileRunningAreFound) {
  WriteLoose("bg/Title.png", "title");
  // Folders nobody has touched for an hour, so their listings are kept.
  for (const fs::path& folder : {game_, game_ / "bg"})
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The folders are dated an hour back, so these first lookups list them and keep the listings.
  FileRecord record;
  std::string found;
  ASSERT_EQ(access_.ResolveResource(record, &found, "bg/title", ResourceClass::kImage), 0);
  EXPECT_EQ(access_.ResolveResource(record, &found, "bg/night", ResourceClass::kImage), 1);
  EXPECT_EQ(access_.FileLocate(record, "ev\ev01.png", false), 0);

  // The writes and the rename change the folders' times, so later lookups list them again. They
  // then see the new files, the new folder and the new name.
  WriteLoose("bg/NIGHT.BMP", "night");
  WriteLoose("Ev/EV01.png", "event");  // a new folder as well
  fs::rename(game_ / "bg" / "Title.png", game_ / "bg" / "Title2.jpg");
  const std::pair<const char*, const char*> cases[] = {
      {"bg/night", "night"}, {"EV/ev01", "event"}, {"bg/title2", "title"}};
  for (const auto& [name, content] : cases) {
    ASSERT_EQ(access_.ResolveResource(record, &found, name, ResourceClass::kImage), 0) << name;
    ASSERT_EQ(access_.FileLoad(record, found, true, false), 0) << name;
    EXPECT_EQ(Text(record.data), content);
  }
  // After the rename, the old name no longer resolves.
  EXPECT_EQ(access_.ResolveResource(record, &found, "bg/title", ResourceClass::kImage), 1);
  EXPECT_EQ(access_.FileLocate(record, "bg\title.png", false), 0);
}

}  // namespace
}  // namespace kr::resources
