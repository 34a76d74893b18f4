#include "resources/folder_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/sjis.h"
#include "resources/file_access.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderIndexTest : public ::testing::Test {
 protected:
  FolderIndexTest() {
    std::random_device random;
    root_ =
        fs::temp_directory_path() /
        ("kr_folder_index_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(random()));
    fs::create_directories(root_);
  }
  ~FolderIndexTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Write(const std::string& utf8_name) {
    fs::path path = root_ / fs::path(utf8_name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "x";
  }
  // Dates a folder back, as a game folder nobody has touched for a while.
  void Settle(const fs::path& folder, std::chrono::seconds age = 3600s) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
  }

  fs::path root_;
  FolderIndex index_;
};

TEST_F(FolderIndexTest, SettledFolderIsListedOnceAndChangesAreSeen) {
  for (int i = 0; i < 50; ++i) Write("bg/File" + std::to_string(i) + ".png");
  Settle(root_);
  Settle(root_ / "bg");
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(index_.Find(root_, "bg\\file" + std::to_string(i) + ".png")) << i;
  EXPECT_FALSE(index_.Find(root_, "bg\\missing.png"));
  EXPECT_EQ(index_.listings_made(), 2u);  // the root and bg, once each

  // Adding, renaming and removing all move the folder's time: the next
  // lookup lists it again and sees the change.
  Write("bg/Added.PNG");
  EXPECT_EQ(index_.Find(root_, "bg\\added.png"), root_ / "bg" / "Added.PNG");
  fs::rename(root_ / "bg" / "File1.png", root_ / "bg" / "Renamed.png");
  EXPECT_FALSE(index_.Find(root_, "bg\\file1.png"));
  EXPECT_EQ(index_.Find(root_, "BG\\RENAMED.PNG"), root_ / "bg" / "Renamed.png");
  fs::remove(root_ / "bg" / "File2.png");
  EXPECT_FALSE(index_.Find(root_, "bg\\file2.png"));
  EXPECT_TRUE(index_.Find(root_, "bg\\file3.png"));
}

TEST_F(FolderIndexTest, ListingOfAFreshlyChangedFolderIsNotKept) {
  // A clock that ticks coarsely would give a change made right after the
  // listing the same folder time: such a change must still be seen.
  Write("a.txt");
  const fs::file_time_type stamp = fs::file_time_type::clock::now() - 500ms;
  fs::last_write_time(root_, stamp);
  EXPECT_FALSE(index_.Find(root_, "b.txt"));
  Write("B.TXT");
  fs::last_write_time(root_, stamp);
  EXPECT_EQ(index_.Find(root_, "b.txt"), root_ / "B.TXT");
  // Once the change is old enough the listing is kept.
  Settle(root_);
  const size_t before = index_.listings_made();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(index_.Find(root_, "a.txt"));
  EXPECT_EQ(index_.listings_made(), before + 1);
}

TEST_F(FolderIndexTest, CaseVariantsAreTriedInByteOrderAfterTheExactName) {
  // Two folders differing only in case, the file only in the second one by
  // byte order: the lookup falls back to it.
  Write("EV/one.png");
  Write("Ev/two.png");
  Write("ev/Three.png");
  Write("ev/three.png");
  Settle(root_);
  const std::pair<const char*, fs::path> cases[] = {
      {"ev\\one.png", root_ / "EV" / "one.png"},
      {"ev\\two.png", root_ / "Ev" / "two.png"},
      {"ev\\three.png", root_ / "ev" / "three.png"},  // the exact name first
      {"EV\\THREE.PNG", root_ / "ev" / "Three.png"},  // then byte order
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(index_.Find(root_, name), path) << name;
}

struct StemCase {
  const char* base;
  std::vector<std::string> names;
};

TEST_F(FolderIndexTest, NamesWithStemListTheExtensionsPresent) {
  for (const char* name : {"BG01.PNG", "bg01.bmp", "bg01.v2.png", "bg011.png", "bg01", "Sub/Bg01.Jpg",
                           "EV/cg.png", "ev/cg.webp", "背景/タイトル.PNG"})
    Write(name);
  Settle(root_);
  const StemCase cases[] = {
      {"bg01", {"bg01.png", "bg01.bmp"}},
      {"bg01.v2", {"bg01.v2.png"}},
      {"sub\\bg01", {"bg01.jpg"}},
      {"ev\\cg", {"cg.png", "cg.webp"}},  // both folders of that name count
      {"nothing", {}},
      {"none\\bg01", {}},
  };
  for (const StemCase& c : cases) {
    auto names = index_.NamesWithStem(root_, c.base);
    ASSERT_TRUE(names) << c.base;
    EXPECT_EQ(*names, std::unordered_set<std::string>(c.names.begin(), c.names.end())) << c.base;
  }
  auto japanese = index_.NamesWithStem(root_, sjis::FromUtf8("背景\\タイトル"));
  ASSERT_TRUE(japanese);
  EXPECT_EQ(*japanese, std::unordered_set<std::string>{sjis::FromUtf8("タイトル.png")});
  // A last component that is not a plain name rules nothing out.
  EXPECT_FALSE(index_.NamesWithStem(root_, "bg\\."));
}

TEST_F(FolderIndexTest, LookupsFromSeveralThreadsWhileFilesAreAdded) {
  Write("bg/Stable.png");
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (!index_.Find(root_, "bg\\stable.png")) ++misses;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    Write("bg/New" + std::to_string(i) + ".png");
    EXPECT_TRUE(index_.Find(root_, "bg\\new" + std::to_string(i) + ".png")) << i;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(misses.load(), 0);
}


// The engine's write path: find the name's case, write, note the write.
class IndexedWriteTest : public FolderIndexTest {
 protected:
  fs::path WriteNoted(const std::string& sjis_name) {
    const fs::path path = FindHostPath(root_, {sjis_name}, &index_);
    EXPECT_TRUE(WriteHostFile(path, "x", &index_));
    return path;
  }
};

TEST_F(IndexedWriteTest, AnswersAsAFreshListingDoes) {
  for (const char* name : {"Save.DAT", "save.dat.bak", "Log.txt", "LOG.TXT", "log.Txt", "メモ.TXT", "Ab?c.txt",
                           "café.txt", "sub/x.txt"})
    Write(name);
  // Each component as a script gives it (Shift-JIS), with the entries both
  // forms must name, best first.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"save.dat", {"Save.DAT"}},
      {"log.txt", {"LOG.TXT", "Log.txt", "log.Txt"}},
      {"Log.txt", {"Log.txt", "LOG.TXT", "log.Txt"}},  // the exact name first
      {sjis::FromUtf8("メモ.txt"), {"メモ.TXT"}},
      {"ab?c.txt", {"Ab?c.txt"}},
      {"caf?.txt", {}},  // a character Shift-JIS lacks is not matched through a '?'
      {"SUB", {"sub"}},
      {".", {"."}},
      {"..", {".."}},
      {"missing.txt", {}},
  };
  for (const auto& [component, expected] : cases) {
    EXPECT_EQ(MatchingEntries(root_, component), expected) << component;
    EXPECT_EQ(index_.MatchingEntries(root_, component), expected) << component;
  }
}

TEST_F(IndexedWriteTest, ManyWritesListTheFolderOnceAndKeepTheirCase) {
  // A folder changed a moment ago, as one a game has just made.
  for (int i = 0; i < 300; ++i) WriteNoted("Note" + std::to_string(i) + ".TXT");
  EXPECT_EQ(index_.listings_made(), 1u);
  // Writing a name again in another case rewrites the file made first.
  EXPECT_EQ(WriteNoted("note7.txt"), root_ / "Note7.TXT");
  EXPECT_EQ(WriteNoted("NOTE299.txt"), root_ / "Note299.TXT");
  EXPECT_EQ(index_.listings_made(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "note7.txt"));
  // Reads do not trust a listing of a folder that just changed: they list
  // it again and find what was written.
  EXPECT_EQ(index_.Find(root_, "note150.txt"), root_ / "Note150.TXT");
}

TEST_F(IndexedWriteTest, FilesOtherProgramsAddOrRenameAreSeen) {
  WriteNoted("Mine.txt");
  Write("Theirs.TXT");  // another program, between two writes of the engine
  EXPECT_EQ(WriteNoted("theirs.txt"), root_ / "Theirs.TXT");
  // A change by another program made between the lookup and the write
  // drops the listing instead of patching it.
  EXPECT_EQ(FindHostPath(root_, {"late.txt"}, &index_), root_ / "late.txt");
  Write("Other.TXT");
  const auto before = FolderIndex::FolderTime(root_);
  std::ofstream(root_ / "late.txt") << "x";
  index_.NoteWritten(root_, "late.txt", before);
  EXPECT_EQ(WriteNoted("other.txt"), root_ / "Other.TXT");
  fs::rename(root_ / "Mine.txt", root_ / "MINE2.txt");
  EXPECT_EQ(WriteNoted("mine2.txt"), root_ / "MINE2.txt");
  EXPECT_EQ(index_.Find(root_, "mine2.txt"), root_ / "MINE2.txt");
  EXPECT_FALSE(index_.Find(root_, "mine.txt"));
}

}  // namespace
}  // namespace kr::resources
