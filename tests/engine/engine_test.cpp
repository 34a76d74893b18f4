// The engine context run in-process on the test platform.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "platform/test_platform.h"
#include "tests/support/game_folder.h"

namespace kr::engine {
namespace {

using platform::WindowEvent;

struct Fixture {
  testing::TempFolder game{"kirano-engine"};
  platform::TestPlatform platform;
  std::vector<std::string> lines;

  int Run(int64_t frames, bool headless = false) {
    CommandLine cl;
    cl.game_dir = game.str();
    cl.frames = frames;
    cl.fixed_clock = true;
    cl.headless = headless;
    Engine engine(platform, cl);
    engine.errors().SetLineSink([this](const std::string& l) { lines.push_back(l); });
    return engine.Run();
  }
};

TEST(Engine, MissingSettingsFileStopsBeforeAnyWindow) {
  Fixture f;
  EXPECT_EQ(f.Run(5), kExitStartupFailed);
  ASSERT_EQ(f.platform.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(f.platform.recording_dialogs.boxes[0].text),
            "設定データファイル [ krcfg.dat ] を読み込めませんでした。");
  EXPECT_TRUE(f.platform.fake_video.windows.empty());
}

TEST(Engine, RunsTheFrameLimitPacedByTheFixedClockAndShowsTheWindowAfterTheFirstFrame) {
  Fixture f;
  testing::WriteMinimalGame(f.game.path(), testing::SmallConfig(640, 480, sjis::FromUtf8("テスト")));
  uint32_t start = f.platform.fixed_clock.NowMs();
  EXPECT_EQ(f.Run(60), kExitNormal);
  EXPECT_TRUE(f.lines.empty());
  // 60 frames at 60 frames per second.
  EXPECT_EQ(f.platform.fixed_clock.NowMs() - start, 1000u);
  ASSERT_EQ(f.platform.fake_video.windows.size(), 1u);
  const auto& w = f.platform.fake_video.windows.begin()->second;
  EXPECT_EQ(sjis::ToUtf8(w.desc.title), "テスト");
  EXPECT_EQ(w.desc.client_width, 640);
  EXPECT_TRUE(w.shown);
  EXPECT_EQ(w.presents, 1);  // an unchanged picture reaches the screen once
  EXPECT_FALSE(w.alive);  // closed at the end of the run
}

TEST(Engine, ClosingTheMainWindowEndsTheRun) {
  Fixture f;
  testing::WriteMinimalGame(f.game.path());
  f.platform.fake_video.pending.push_back({WindowEvent::Type::kCloseRequested, 1});
  EXPECT_EQ(f.Run(-1), kExitNormal);
  EXPECT_EQ(f.platform.fake_video.windows.at(1).presents, 0);
}

TEST(Engine, DesktopSmallerThanThePictureStartsWithHalfTheDesktop) {
  Fixture f;
  testing::WriteMinimalGame(f.game.path(), testing::SmallConfig(1920, 1080));
  f.platform.fake_video.work_area = {0, 0, 1280, 720};
  EXPECT_EQ(f.Run(1), kExitNormal);
  const auto& w = f.platform.fake_video.windows.begin()->second;
  EXPECT_EQ(w.desc.client_width, 640);
  EXPECT_EQ(w.desc.client_height, 360);
}

TEST(Engine, FrameThreadModeRunsTheSameFramesOnItsOwnThread) {
  Fixture f;
  vm::EngineConfig config = testing::SmallConfig();
  config.frame_thread = 1;
  testing::WriteMinimalGame(f.game.path(), config);
  uint32_t start = f.platform.fixed_clock.NowMs();
  f.platform.fake_video.pending.push_back({WindowEvent::Type::kActivated, 1});
  EXPECT_EQ(f.Run(30), kExitNormal);
  EXPECT_EQ(f.platform.fixed_clock.NowMs() - start, 500u);
  // The first frame is shown; the activation may ask for one redraw more.
  EXPECT_GE(f.platform.fake_video.windows.at(1).presents, 1);
}

}  // namespace
}  // namespace kr::engine
