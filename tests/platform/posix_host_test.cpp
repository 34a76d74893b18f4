// Named locks and bring-forward messages of the POSIX host, in a private
// runtime folder, and the system's memory figures.
#include "platform/posix_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/game_folder.h"

namespace kr::platform {
namespace {

namespace fs = std::filesystem;

class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  testing::TempFolder runtime{"kirano-host"};
  PosixHost host;
  std::string saved_;
  bool had_ = false;
};

TEST_F(PosixHostTest, ALockHeldByOneRunIsReportedAsHeldToTheNext) {
  bool held = true;
  auto first = host.TryLock("game", &held);
  ASSERT_TRUE(first);
  EXPECT_FALSE(held);
  auto second = host.TryLock("game", &held);
  EXPECT_FALSE(second);
  EXPECT_TRUE(held);
  first.reset();
  EXPECT_TRUE(host.TryLock("game", &held));
}

TEST_F(PosixHostTest, BringForwardMessagesAreCountedAndPollingNeverWaits) {
  auto listener = host.ListenForward("game");
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->Poll(), 0);  // nothing sent: returns at once
  EXPECT_TRUE(host.SendForward("game"));
  EXPECT_TRUE(host.SendForward("game"));
  EXPECT_EQ(listener->Poll(), 2);
  EXPECT_EQ(listener->Poll(), 0);
  listener.reset();
  // Nobody listens any more: the sender reports it and does not wait.
  EXPECT_FALSE(host.SendForward("game"));
}

TEST_F(PosixHostTest, WithoutARuntimeFolderLocksLiveInAPrivateFolderOfTheUser) {
  unsetenv("XDG_RUNTIME_DIR");
  const std::string folder = RuntimeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.rfind("/tmp/kirano-", 0), 0u) << folder;
  const fs::perms p = fs::status(folder).permissions();
  EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  bool held = true;
  EXPECT_TRUE(host.TryLock("kirano-host-test", &held));
}

// The memory figures of system variables 5..7 come from /proc/meminfo.
TEST(MemInfo, FiguresComeFromTotalAndAvailableMemory) {
  struct Case {
    const char* text;
    uint64_t total, available;
    int32_t load;
  };
  const Case cases[] = {
      {"MemTotal:       8000000 kB\nMemFree:         100000 kB\nMemAvailable:    2000000 kB\n", 8000000ull * 1024,
       2000000ull * 1024, 75},
      // Kernels without MemAvailable: free memory plus buffers and cache.
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n", 1000ull * 1024, 400ull * 1024, 60},
      // More available than total is read as all of it.
      {"MemTotal: 100 kB\nMemAvailable: 500 kB\n", 100ull * 1024, 100ull * 1024, 0},
      {"MemFree: 100 kB\n", 0, 0, 0},
      {"", 0, 0, 0},
      {"MemTotal: lots\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MemoryStatus m = ParseMemInfo(c.text);
    EXPECT_EQ(m.total_bytes, c.total);
    EXPECT_EQ(m.available_bytes, c.available);
    EXPECT_EQ(m.load_percent, c.load);
  }
}

TEST(MemInfo, ThisMachineHasMemory) {
  const MemoryStatus m = PosixHost().Memory();
  EXPECT_GT(m.total_bytes, 0u);
  EXPECT_LE(m.available_bytes, m.total_bytes);
  EXPECT_GE(m.load_percent, 0);
  EXPECT_LE(m.load_percent, 100);
}

}  // namespace
}  // namespace kr::platform
