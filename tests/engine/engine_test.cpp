// The engine context run in-process on the test platform.
#include "engine/engine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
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

// Background mode 0 (system settings, id 1) holds the scripts while the main
// window is inactive: the window's messages are still handled, the frame
// count does not move, the script timers leave the time out, and the
// instruction the pause held runs once when the window comes back. Mode 1
// keeps them running.
TEST(Engine, BackgroundModeZeroPausesTheScriptsWhileTheWindowIsInactive) {
  using namespace vm::test;
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Fixture f;
    testing::WriteMinimalGame(f.game.path());
    vm::test::TestGame game;
    game.definitions = {vm::test::IntVar(1000), vm::test::IntVar(1001)};
    game.commands.commands[93].arguments.resize(8, {"a", vm::kArgNumber, 0});
    vm::test::ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.Emit(93, {vm::test::A(1, vm::test::Int(mode))});
    s.Label("AGAIN");
    s.Assign(Var(1000), Var(1000) + Int(1) + Op('+'));
    s.Assign(vm::test::Var(1001), vm::test::Elem(1, {vm::test::Int(1)}));
    s.WaitFrames(1);
    s.Jump("AGAIN");
    f.WriteScript(game);

    CommandLine cl;
    cl.game_dir = f.game.str();
    cl.frames = 20;
    cl.fixed_clock = true;
    Engine engine(f.platform, cl);
    engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
    platform::FakeVideo& video = f.platform.fake_video;
    video.pending.push_back({WindowEvent::Type::kActivated, 1});
    // The counter as each message round sees it; the window loses the focus
    // at the 5th round and gets it back at the 15th.
    std::vector<int64_t> seen;
    video.on_poll = [&] {
      seen.push_back(engine.vm() ? engine.vm()->vars().Integer(1000, 0) : -1);
      if (seen.size() == 5) video.pending.push_back({WindowEvent::Type::kDeactivated, 1});
      if (seen.size() == 15) video.pending.push_back({WindowEvent::Type::kActivated, 1});
    };
    const uint32_t start = f.platform.fixed_clock.NowMs();
    ASSERT_EQ(engine.Run(), kExitNormal);
    EXPECT_TRUE(f.lines.empty());
    // The longest stretch of message rounds in which no instruction ran.
    size_t longest = 0, run = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
      run = seen[i] == seen[i - 1] && seen[i] > 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const vm::VariableStore& v = engine.vm()->vars();
    EXPECT_EQ(v.Integer(1000, 0), 20);  // once per frame, never twice
    const int64_t elapsed = f.platform.fixed_clock.NowMs() - start;
    if (mode == 0) {
      EXPECT_GE(longest, 8u);
      EXPECT_GE(elapsed - v.Integer(1001, 0), 80);  // the pause is not counted
    } else {
      EXPECT_LE(longest, 1u);
      EXPECT_LE(elapsed - v.Integer(1001, 0), 20);
    }
  }
}

// In debug mode a script that never yields can be ended by touching the four
// corners of the desktop with the mouse, in frame-thread mode too (the main
// thread reads the mouse and shows the box). The desktop here is 16 x 16, so
// one mouse position is in all four corners at once.
TEST(Engine, DebugModeFourCornersEndALoopThatNeverYields) {
  using namespace vm::test;
  for (auto [in_corner, frame_thread] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    SCOPED_TRACE(::testing::Message() << "in corner " << in_corner << ", frame thread " << frame_thread);
    Fixture f;
    core::EngineConfig config = testing::SmallConfig();
    config.debug_mode = 1;
    config.frame_thread = frame_thread ? 1 : 0;
    testing::WriteMinimalGame(f.game.path(), config);
    TestGame game;
    game.definitions = {IntVar(1000)};
    ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    // An endless loop that never yields, given up after 20000 rounds.
    s.Label("AGAIN");
    s.Assign(Var(1000), Var(1000) + Int(1) + Op('+'));
    const int stop_at = s.Emit(44, {A(0, Var(1000) + Int(20000) + Op('>')), Target(1, 0), Target(2, 0)});
    s.Stop();
    s.Patch(stop_at, 2, static_cast<uint32_t>(s.Emit(48)));
    s.Jump("AGAIN");
    f.WriteScript(game);
    platform::FakeVideo& video = f.platform.fake_video;
    video.work_area = {0, 0, 16, 16};
    video.cursor = in_corner ? platform::Cursor{8, 8, 0} : platform::Cursor{12, 3, 0};

    CommandLine cl;
    cl.game_dir = f.game.str();
    cl.frames = 3;
    cl.fixed_clock = true;
    Engine engine(f.platform, cl);
    engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
    EXPECT_EQ(engine.Run(), kExitNormal);
    const auto& boxes = f.platform.recording_dialogs.boxes;
    const int64_t rounds = engine.vm()->vars().Integer(1000, 0);
    if (in_corner) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(sjis::ToUtf8(boxes[0].caption), "[デバッグ機能]");
      EXPECT_LT(rounds, 20000);
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_GT(rounds, 20000);
    }
  }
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

namespace kr::engine {
namespace {

// The error dialog is handed the failing script and line and the debug-mode
// flag; it brings back a cursor the game hid and ends the auto-hide; in
// debug mode its Edit button opens the script in the editor at that line
// and leaves the dialog open until it is closed.
TEST(EngineErrorDialog, ReceivesTheLocationAndDebugFlagShowsTheCursorAndEdits) {
  using namespace vm::test;
  for (int debug : {1, 0}) {
    SCOPED_TRACE(debug);
    Fixture f;
    core::EngineConfig config = testing::SmallConfig();
    config.debug_mode = debug;
    testing::WriteMinimalGame(f.game.path(), config);
    TestGame game;
    ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    s.WaitFrames(1);       // line 1
    s.Jump("NO_SUCH");     // line 2: an unknown label
    s.Stop();
    f.WriteScript(game);
    ::setenv("VISUAL", "code --new-window", 1);
    ::unsetenv("EDITOR");
    f.platform.fake_host.on_path["code"] = "/usr/bin/code";
    f.platform.recording_dialogs.error_answers = {platform::ErrorDialogAnswer::kEdit,
                                                  platform::ErrorDialogAnswer::kClose};
    bool cursor_shown_in_dialog = false;

    CommandLine cl;
    cl.game_dir = f.game.str();
    cl.frames = 5;
    cl.fixed_clock = true;
    Engine engine(f.platform, cl);
    engine.errors().SetLineSink([&](const std::string& l) { f.lines.push_back(l); });
    // The game hides the cursor and lets it hide itself after a while.
    engine.input().SetCursorAutoHide(true, 100);
    f.platform.fake_video.ShowCursor(false);
    f.platform.recording_dialogs.on_error_dialog = [&] {
      cursor_shown_in_dialog = f.platform.fake_video.cursor_shown;
    };
    engine.Run();
    ::unsetenv("VISUAL");

    const auto& specs = f.platform.recording_dialogs.error_specs;
    ASSERT_FALSE(specs.empty());
    EXPECT_EQ(specs[0].script_name, "main.txt");
    EXPECT_EQ(specs[0].line, 2);
    EXPECT_EQ(specs[0].debug_mode, debug != 0);
    EXPECT_TRUE(cursor_shown_in_dialog);
    const std::string path = (f.game.path() / "main.txt").string();
    if (debug) {
      // Edit, then the dialog again with Close as its default, then Close.
      ASSERT_EQ(specs.size(), 2u);
      EXPECT_FALSE(specs[1].edit_default);
      ASSERT_EQ(f.platform.fake_host.spawned.size(), 1u);
      EXPECT_EQ(f.platform.fake_host.spawned[0],
                (std::vector<std::string>{"/usr/bin/code", "--new-window", "-g", path + ":2"}));
    } else {
      // Without debug mode there is no Edit button: the answer does nothing.
      EXPECT_EQ(specs.size(), 1u);
      EXPECT_TRUE(f.platform.fake_host.spawned.empty());
    }
  }
}

}  // namespace
}  // namespace kr::engine
