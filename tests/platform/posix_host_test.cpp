// Named locks and bring-forward messages of the POSIX host, in a private
// runtime folder.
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

}  // namespace
}  // namespace kr::platform
