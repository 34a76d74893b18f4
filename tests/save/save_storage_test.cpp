// Crash safety of save files. Every step of a save is made to fail in turn,
// on a disk in memory that forgets what never reached it at a power cut and
// on the real disk; whatever step fails or wherever the power goes, the save
// file is the old one or the new one, whole.
#include "save/save_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/memory_storage.h"
#include "platform/posix_storage.h"
#include "tests/support/game_folder.h"

namespace kr::save {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using platform::FaultyStorage;
using platform::MemoryStorage;

const std::string kFolder = "/game/save";
const std::string kTarget = "/game/save/a.sd";

Bytes OldBytes() { return Bytes(5000, 0x11); }
Bytes NewBytes() {
  Bytes b(7000);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// The operations of a save that goes through.
int StepsOfASave(bool old_file) {
  MemoryStorage disk;
  if (old_file) disk.Put(kTarget, OldBytes());
  FaultyStorage counting(disk);
  EXPECT_EQ(WriteFileSafely(counting, kFolder, "a.sd", NewBytes()), 0);
  return counting.operations();
}

std::vector<std::string> Names(platform::Storage& s, const std::string& folder) {
  std::vector<std::string> names;
  s.ListFolder(folder, &names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveStorage, TheStepsAreWriteFlushRenameFlushTheFolder) {
  MemoryStorage disk;
  disk.Put(kTarget, OldBytes());
  FaultyStorage log(disk);
  ASSERT_EQ(WriteFileSafely(log, kFolder, "a.sd", NewBytes()), 0);
  EXPECT_EQ(log.log(), (std::vector<std::string>{"mkdir", "probe", "create", "write", "sync", "close", "rename",
                                                 "syncdir"}));
  EXPECT_EQ(disk.Contents(kTarget), NewBytes());
  EXPECT_EQ(Names(disk, kFolder), std::vector<std::string>{"a.sd"});
}

TEST(SaveStorage, AFailingStepLeavesTheOldFileAndNoTemporary) {
  const int steps = StepsOfASave(true);
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    MemoryStorage disk;
    disk.Put(kTarget, OldBytes());
    FaultyStorage faulty(disk);
    faulty.FailAt(step, ENOSPC);
    const int e = WriteFileSafely(faulty, kFolder, "a.sd", NewBytes());
    EXPECT_EQ(e, ENOSPC);
    const std::string& failed = faulty.log()[static_cast<size_t>(step)];
    // Only a failed flush of the folder comes after the new file is in place.
    EXPECT_EQ(disk.Contents(kTarget), failed == "syncdir" ? NewBytes() : OldBytes()) << failed;
    EXPECT_EQ(Names(disk, kFolder), std::vector<std::string>{"a.sd"});
  }
}

TEST(SaveStorage, APowerCutAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  for (bool old_file : {true, false}) {
    const int steps = StepsOfASave(old_file);
    for (int step = 0; step <= steps; ++step) {
      SCOPED_TRACE((old_file ? "over an old file, cut at step " : "first save, cut at step ") +
                   std::to_string(step));
      MemoryStorage disk;
      if (old_file) disk.Put(kTarget, OldBytes());
      FaultyStorage faulty(disk);
      faulty.FailAt(step, EIO, /*stop=*/true);  // nothing runs after this step
      WriteFileSafely(faulty, kFolder, "a.sd", NewBytes());
      disk.Crash();
      if (step == steps) {
        EXPECT_EQ(disk.Contents(kTarget), NewBytes());  // a save that returned is on the disk
      } else if (disk.Exists(kTarget)) {
        const Bytes after = disk.Contents(kTarget);
        EXPECT_TRUE(after == OldBytes() || after == NewBytes()) << "a file of " << after.size() << " bytes";
        // Until the folder is flushed the rename may not have happened.
        if (old_file) {
          EXPECT_EQ(after, OldBytes());
        }
      } else {
        EXPECT_FALSE(old_file) << "the old file is gone";
      }
      // After the reboot the next save goes through, over whatever
      // temporary the cut left behind.
      EXPECT_EQ(WriteFileSafely(disk, kFolder, "a.sd", NewBytes()), 0);
      disk.Crash();
      EXPECT_EQ(disk.Contents(kTarget), NewBytes());
    }
  }
}

TEST(SaveStorage, ARenameBeforeTheFlushWouldBeCaught) {
  // The disk model itself: a file renamed into place before its bytes were
  // flushed comes back empty after a power cut. The order of the steps
  // above is what keeps saves whole.
  MemoryStorage disk;
  disk.Put(kTarget, OldBytes());
  std::unique_ptr<platform::WritableFile> f;
  ASSERT_EQ(disk.CreateExclusive(kTarget + ".tmp0", kTarget, &f), 0);
  f->Write(NewBytes());
  f->Close();
  disk.Rename(kTarget + ".tmp0", kTarget);
  disk.SyncFolder(kFolder);
  disk.Crash();
  EXPECT_TRUE(disk.Contents(kTarget).empty());
}

TEST(SaveStorage, TakenTemporaryNamesAreSteppedOver) {
  MemoryStorage disk;
  disk.Put(kTarget, OldBytes());
  for (int i = 0; i < 3; ++i) disk.Put(kTarget + ".tmp" + std::to_string(i), Bytes{9});
  ASSERT_EQ(WriteFileSafely(disk, kFolder, "a.sd", NewBytes()), 0);
  EXPECT_EQ(disk.Contents(kTarget), NewBytes());
  EXPECT_EQ(disk.Contents(kTarget + ".tmp0"), Bytes{9});  // someone else's file stays
  EXPECT_FALSE(disk.Exists(kTarget + ".tmp3"));
}

TEST(SaveStorage, ReadOnlySaveIsNotReplaced) {
  MemoryStorage disk;
  disk.Put(kTarget, OldBytes());
  disk.SetReadOnly(kTarget, true);
  EXPECT_EQ(WriteFileSafely(disk, kFolder, "a.sd", NewBytes()), EACCES);
  EXPECT_EQ(disk.Contents(kTarget), OldBytes());
}

TEST(SaveStorage, NamesAreFoundWithoutRegardToCase) {
  MemoryStorage disk;
  disk.Put("/game/save/Save01.SD", OldBytes());
  disk.Put("/game/save/other.sd", OldBytes());
  EXPECT_EQ(FindFileName(disk, kFolder, "save01.sd"), "Save01.SD");
  EXPECT_EQ(FindFileName(disk, kFolder, "other.sd"), "other.sd");
  EXPECT_EQ(FindFileName(disk, kFolder, "new.sd"), "new.sd");
  EXPECT_EQ(FindFileName(disk, "/nowhere", "new.sd"), "new.sd");
}

// --- The real disk -----------------------------------------------------------------

class RealDisk : public ::testing::Test {
 protected:
  testing::TempFolder tmp_{"kirano-save-storage"};
  platform::PosixStorage posix_;
  std::string folder() const { return (tmp_.path() / "save").string(); }
  std::string target() const { return folder() + "/a.sd"; }
};

TEST_F(RealDisk, EveryFailingStepKeepsTheOldFileByteForByte) {
  ASSERT_EQ(WriteFileSafely(posix_, folder(), "a.sd", OldBytes()), 0);
  FaultyStorage counting(posix_);
  ASSERT_EQ(WriteFileSafely(counting, folder(), "a.sd", OldBytes()), 0);
  for (int step = 0; step < counting.operations(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    FaultyStorage faulty(posix_);
    faulty.FailAt(step, ENOSPC);
    EXPECT_EQ(WriteFileSafely(faulty, folder(), "a.sd", NewBytes()), ENOSPC);
    const Bytes after = testing::ReadFile(target());
    if (faulty.log()[static_cast<size_t>(step)] == "syncdir") {
      EXPECT_EQ(after, NewBytes());
      ASSERT_EQ(WriteFileSafely(posix_, folder(), "a.sd", OldBytes()), 0);
    } else {
      EXPECT_EQ(after, OldBytes());
    }
    std::vector<std::string> names;
    posix_.ListFolder(folder(), &names);
    EXPECT_EQ(names, std::vector<std::string>{"a.sd"});
  }
}

TEST_F(RealDisk, FirstSaveMakesTheFoldersAndKeepsPermissions) {
  const std::string deep = (tmp_.path() / "x" / "y" / "save").string();
  ASSERT_EQ(WriteFileSafely(posix_, deep, "a.sd", NewBytes()), 0);
  EXPECT_EQ(testing::ReadFile(deep + "/a.sd"), NewBytes());
  fs::permissions(deep + "/a.sd", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(WriteFileSafely(posix_, deep, "a.sd", OldBytes()), 0);
  EXPECT_EQ(fs::status(deep + "/a.sd").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RealDisk, WhatCannotBeWrittenSaysWhy) {
  // A file where the save folder should be, and a folder where the save
  // file should be.
  testing::WriteFile(tmp_.path() / "blocked", std::string("x"));
  EXPECT_EQ(WriteFileSafely(posix_, (tmp_.path() / "blocked" / "save").string(), "a.sd", NewBytes()), ENOTDIR);
  fs::create_directories(folder() + "/b.sd");
  EXPECT_EQ(WriteFileSafely(posix_, folder(), "b.sd", NewBytes()), EISDIR);
  std::unique_ptr<platform::ReadableFile> file;
  EXPECT_EQ(posix_.OpenRead(folder() + "/b.sd", &file), EISDIR);
  EXPECT_EQ(posix_.OpenRead(folder() + "/none.sd", &file), ENOENT);
  EXPECT_EQ(posix_.OpenRead("/dev/null", &file), EINVAL);
  ASSERT_EQ(WriteFileSafely(posix_, folder(), "a.sd", NewBytes()), 0);
  ASSERT_EQ(posix_.OpenRead(target(), &file), 0);
  EXPECT_EQ(file->size(), NewBytes().size());
  std::vector<uint8_t> tail(3);
  EXPECT_EQ(file->ReadAt(NewBytes().size() - 3, tail), 0);
  const Bytes written = NewBytes();
  EXPECT_EQ(tail, Bytes(written.end() - 3, written.end()));
  EXPECT_EQ(file->ReadAt(NewBytes().size() - 2, tail), EIO);
}

TEST_F(RealDisk, ALinkedSaveIsReplacedNotWrittenThrough) {
  testing::WriteFile(tmp_.path() / "elsewhere", OldBytes());
  fs::create_directories(folder());
  fs::create_symlink(tmp_.path() / "elsewhere", target());
  ASSERT_EQ(WriteFileSafely(posix_, folder(), "a.sd", NewBytes()), 0);
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_EQ(testing::ReadFile(target()), NewBytes());
  EXPECT_EQ(testing::ReadFile(tmp_.path() / "elsewhere"), OldBytes());
}

}  // namespace
}  // namespace kr::save
