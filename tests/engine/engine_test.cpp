// The engine context run in-process on the test platform.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_replace.h"
#include "base/sjis.h"
#include "platform/test_platform.h"
#include "tests/support/game_folder.h"
#include "tests/vm/vm_harness.h"
#include "vm/machine.h"

namespace kr::engine {
namespace {

using platform::WindowEvent;

struct Fixture {
  testing::TempFolder game{"kirano-engine"};
  platform::TestPlatform platform;
  std::vector<std::string> lines;

  // Writes the compiled files of `script` over those of the minimal game.
  void WriteScript(const vm::test::TestGame& script) {
    for (const auto& [name, bytes] : script.Files()) {
      std::string path = name;
      std::replace(path.begin(), path.end(), '\\', '/');
      testing::WriteFile(game.path() / path, bytes);
    }
  }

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
  core::EngineConfig config = testing::SmallConfig();
  config.frame_thread = 1;
  testing::WriteMinimalGame(f.game.path(), config);
  uint32_t start = f.platform.fixed_clock.NowMs();
  f.platform.fake_video.pending.push_back({WindowEvent::Type::kActivated, 1});
  EXPECT_EQ(f.Run(30), kExitNormal);
  EXPECT_EQ(f.platform.fixed_clock.NowMs() - start, 500u);
  // The first frame is shown; the activation may ask for one redraw more.
  EXPECT_GE(f.platform.fake_video.windows.at(1).presents, 1);
}

// The save folder and the window classes follow the game's identity.
TEST(Engine, TheSaveFolderIsNamedAfterTheGamesIdentity) {
  Fixture f;
  testing::WriteMinimalGame(f.game.path(), testing::SmallConfig(), "LIGHTHOUSE");
  testing::WriteFile(f.game.path() / "krgame.txt",
                     std::string("game_id = LIGHTHOUSE\nmaker = \"Harbour Lights\"\n"));
  std::array<uint32_t, 32> location{};
  location[21] = 1;  // the user's application-data folder
  testing::WriteFile(f.game.path() / "krsfs.dat", testing::SettingsFile(location));
  CommandLine cl;
  cl.game_dir = f.game.str();
  cl.frames = 2;
  cl.fixed_clock = true;
  Engine engine(f.platform, cl);
  engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
  ASSERT_EQ(engine.Run(), kExitNormal);
  EXPECT_TRUE(f.lines.empty());
  EXPECT_EQ(engine.game_identity().game_id, "LIGHTHOUSE");
  EXPECT_EQ(engine.game_identity().maker, "Harbour Lights");
  EXPECT_EQ(engine.save_folder(),
            "\\home\\player\\.local\\share\\Harbour Lights_SaveData\\LIGHTHOUSE\\save\\");
  // A file that is not a game file is reported and left out.
  testing::WriteFile(f.game.path() / "krgame.txt", std::string("game_id = a/b\n"));
  Fixture g;
  testing::WriteMinimalGame(g.game.path());
  testing::WriteFile(g.game.path() / "krgame.txt", std::string("game_id LIGHTHOUSE\n"));
  EXPECT_EQ(g.Run(2), kExitNormal);
  ASSERT_FALSE(g.lines.empty());
  EXPECT_NE(g.lines[0].find("krgame.txt: line 1: expected 'key = value'; the file is not used"),
            std::string::npos)
      << g.lines[0];
}

// --fullscreen and --window hold for the run: the game's own requests for
// full screen are not carried out. --scale replaces krcfg.dat's scale mode.
TEST(Engine, ThePlayersScreenChoiceHoldsAgainstTheGame) {
  for (ScreenChoice choice : {ScreenChoice::kFullScreen, ScreenChoice::kWindow}) {
    Fixture f;
    testing::WriteMinimalGame(f.game.path());
    CommandLine cl;
    cl.game_dir = f.game.str();
    cl.frames = 1;
    cl.fixed_clock = true;
    cl.screen = choice;
    cl.scale_mode = 3;
    Engine engine(f.platform, cl);
    ASSERT_EQ(engine.Run(), kExitNormal);
    EXPECT_EQ(engine.display().settings().scale_mode, 3);
    EXPECT_EQ(f.platform.fake_video.windows.at(1).full_screen_entries,
              choice == ScreenChoice::kFullScreen ? 1 : 0);
    EXPECT_TRUE(engine.windows().settings().full_screen_fixed);
  }
}

TEST(Engine, ScriptsReadTheKeysAndTheMouseOfTheRun) {
  Fixture f;
  testing::WriteMinimalGame(f.game.path());
  // The script copies the counter and the press count of 'A' (key name 65
  // maps to slot 65 in these tests' key-name table), the mouse position and
  // the last key into v1000 every frame.
  vm::test::TestGame game;
  game.definitions = {vm::test::IntVar(1000, {5})};
  vm::test::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  const uint16_t sources[] = {147 + 'A', 281 + 'A', 133, 138, 145};
  for (int i = 0; i < 5; ++i) s.Assign(vm::test::Elem(1000, {vm::test::Int(i)}), vm::test::Var(sources[i]));
  s.WaitFrames(1);
  s.Jump("SYSTEM_START");
  for (const auto& [name, bytes] : game.Files()) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    testing::WriteFile(f.game.path() / path, bytes);
  }
  platform::FakeVideo& video = f.platform.fake_video;
  video.keys['A'] = 0x80;
  video.pending.push_back({WindowEvent::Type::kActivated, 1});
  video.pending.push_back({WindowEvent::Type::kKeyDown, 1, 'A'});
  // The 320 x 240 window is centred in the 1920 x 1040 work area.
  video.cursor = {800 + 30, 400 + 20, 0};

  CommandLine cl;
  cl.game_dir = f.game.str();
  cl.frames = 5;
  cl.fixed_clock = true;
  Engine engine(f.platform, cl);
  engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
  ASSERT_EQ(engine.Run(), kExitNormal);
  EXPECT_TRUE(f.lines.empty());
  ASSERT_NE(engine.vm(), nullptr);
  const vm::VariableStore& vars = engine.vm()->vars();
  EXPECT_EQ(vars.Integer(1000, 0), 5);  // held since the first frame
  EXPECT_EQ(vars.Integer(1000, 1), 1);
  EXPECT_EQ(vars.Integer(1000, 2), engine.input().mouse(0).x);
  EXPECT_EQ(vars.Integer(1000, 2), 30);
  EXPECT_EQ(vars.Integer(1000, 3), 20);
  EXPECT_EQ(vars.Integer(1000, 4), 'A');
}

// What the engine tells scripts about itself and the system: the DirectX
// level that games check for, the memory figures, whether the game folder
// takes files, and the four script timers, which count from start-up.
TEST(EngineVariables, SystemFiguresAndTimersFromStartUp) {
  for (bool folder_full : {false, true}) {
    SCOPED_TRACE(folder_full);
    Fixture f;
    testing::WriteMinimalGame(f.game.path());
    // Every name the write test may use is taken: no file can be made.
    if (folder_full)
      for (int i = 0; i < kReplacementNames; ++i)
        testing::WriteFile(f.game.path() / ("kirano-write-test.tmp" + std::to_string(i)), std::string("k"));
    vm::test::TestGame game;
    game.definitions = {vm::test::IntVar(1000, {10})};
    vm::test::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.WaitFrames(5);
    const std::vector<std::pair<uint16_t, int64_t>> sources = {{3, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0},
                                                               {1, 1}, {1, 4}, {111, 0}, {1, 5}};
    for (size_t i = 0; i < sources.size(); ++i)
      s.Assign(vm::test::Elem(1000, {vm::test::Int(static_cast<int64_t>(i))}),
               vm::test::Elem(sources[i].first, {vm::test::Int(sources[i].second)}));
    s.Stop();
    f.WriteScript(game);
    f.platform.fake_host.memory = {uint64_t{16} << 30, uint64_t{4} << 30, 75};

    CommandLine cl;
    cl.game_dir = f.game.str();
    cl.frames = 8;
    cl.fixed_clock = true;
    Engine engine(f.platform, cl);
    engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
    ASSERT_EQ(engine.Run(), kExitNormal);
    EXPECT_TRUE(f.lines.empty());
    const vm::VariableStore& v = engine.vm()->vars();
    EXPECT_EQ(v.Integer(1000, 0), 9);
    EXPECT_EQ(v.Integer(1000, 1), int64_t{16} << 30);
    EXPECT_EQ(v.Integer(1000, 2), 75);
    EXPECT_EQ(v.Integer(1000, 3), int64_t{4} << 30);
    EXPECT_EQ(v.Integer(1000, 4), folder_full ? 1 : 0);
    // Read in the sixth frame: five paced frames of 16, 17, 17, 16 and 17 ms.
    EXPECT_EQ(v.Integer(1000, 5), 83);
    EXPECT_EQ(v.Integer(1000, 6), 83);
    EXPECT_EQ(v.Integer(1000, 7), 83);
    EXPECT_EQ(v.Integer(1000, 8), 0);  // there is no timer 5
    // The write test leaves the game folder as it found it.
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.game.path()))
      left += entry.path().filename().string().rfind("kirano-write-test", 0) == 0;
    EXPECT_EQ(left, folder_full ? kReplacementNames : 0);
  }
}

}  // namespace
}  // namespace kr::engine
