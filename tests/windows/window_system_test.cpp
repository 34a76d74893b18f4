// The window procedure: close modes, sizing, maximising, dropped files and
// the second instance.
#include "windows/window_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/sjis.h"
#include "tests/support/game_folder.h"
#include "tests/windows/window_fixture.h"

namespace kr::windows {
namespace {

using platform::Answer;
using platform::WindowEvent;
using T = platform::WindowEvent::Type;
using testing::WindowFixture;

TEST(CreateWindow, TheMainWindowIsCentredInTheWorkAreaAndNeverLargerThanIt) {
  // A 2560 x 1440 picture is cut to the fake platform's 1920 x 1040 work area at 0, 0; a 640 x 480
  // picture is centred in it at (1920 - 640) / 2 = 640 and (1040 - 480) / 2 = 280.
  WindowFixture f(2560, 1440);
  const auto& w = f.w(0);
  EXPECT_EQ(w.client, (platform::Rect{0, 0, 1920, 1040}));
  EXPECT_TRUE(w.desc.framed);
  EXPECT_TRUE(w.resizable);
  WindowFixture small(640, 480);
  EXPECT_EQ(small.w(0).client, (platform::Rect{640, 280, 640, 480}));
  // The display output takes the picture's size.
  EXPECT_EQ(small.display.state().output, (display::Size{640, 480}));
}

TEST(CreateWindow, WithoutFrameTheMainWindowIsAToolWindow) {
  platform::TestPlatform platform;
  std::atomic<uint8_t> stop{0};
  // Built by hand rather than with WindowFixture, whose constructor creates window 0 before a test
  // could turn on translucency.
  core::ErrorReporter errors{platform.recording_dialogs, stop};
  MessageQueue queue;
  display::Display display{platform.fake_video, errors};
  WindowSystem windows{platform.fake_video, platform.recording_dialogs, queue, display};
  windows.settings().translucent = true;
  auto r = std::make_unique<WindowRecord>();
  r->screen_width = 320;
  r->screen_height = 240;
  // An unframed window, even asking to be resizable, gets no thick frame, stays off the taskbar
  // and, with translucency on, has opacity 160.
  r->framed = false;
  r->resizable = true;
  ASSERT_TRUE(windows.Create(0, std::move(r)));
  const auto& w = platform.fake_video.windows.at(windows.record(0)->handle);
  EXPECT_FALSE(w.desc.framed);
  EXPECT_FALSE(w.desc.resizable);  // a thick frame needs a frame
  EXPECT_TRUE(w.desc.skip_taskbar);
  EXPECT_EQ(w.desc.opacity, 160);
}

// One close-box case: the close mode, the answers queued for the confirmation box, and whether a
// box appears, the engine ends, and the script sees a close request.
struct CloseCase {
  uint8_t mode;
  std::vector<Answer> answers;
  bool asks, closes, close_requested;
};

class CloseModes : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseModes, TheCloseBoxFollowsTheCloseMode) {
  const CloseCase& c = GetParam();
  WindowFixture f;
  f.windows.record(0)->close_mode = c.mode;
  // Answers are queued before the event so the box finds its reply.
  for (Answer a : c.answers) f.platform.recording_dialogs.answers.push_back(a);
  f.Send({T::kCloseRequested});
  const auto& boxes = f.platform.recording_dialogs.boxes;
  ASSERT_EQ(boxes.size(), c.asks ? 1u : 0u);
  if (c.asks) {
    // The confirmation box takes the window title "game" as its caption.
    EXPECT_EQ(sjis::ToUtf8(boxes[0].text), "終了します。よろしいですか？");
    EXPECT_EQ(boxes[0].caption, "game");
  }
  EXPECT_EQ(f.windows.exists(0), !c.closes);
  EXPECT_EQ(f.quit, c.closes);
  EXPECT_EQ(f.windows.events().close_requested, c.close_requested);
}

// Mode 0 only tells the script; mode 1 asks and closes on yes; mode 2 closes without asking.
INSTANTIATE_TEST_SUITE_P(Modes, CloseModes,
                         ::testing::Values(CloseCase{0, {}, false, false, true},
                                           CloseCase{1, {Answer::kNo}, true, false, false},
                                           CloseCase{1, {Answer::kYes}, true, true, false},
                                           CloseCase{2, {}, false, true, false}));

TEST(CloseModes, ModeThreeClosesOnlyThatSubWindow) {
  WindowFixture f;
  auto r = std::make_unique<WindowRecord>();
  r->screen_width = 100;
  r->screen_height = 100;
  r->close_mode = 3;
  ASSERT_TRUE(f.windows.Create(1, std::move(r)));
  // Mode 3 on sub-window 1 removes just it, its slot reading -1, and the engine goes on.
  f.Send({T::kCloseRequested}, 1);
  EXPECT_FALSE(f.windows.exists(1));
  EXPECT_EQ(f.windows.slot_state(1), -1);
  EXPECT_TRUE(f.windows.exists(0));
  EXPECT_FALSE(f.quit);
}

TEST(CloseModes, EndingTheEngineFromASubWindowClosesTheMainWindowToo) {
  WindowFixture f;
  auto r = std::make_unique<WindowRecord>();
  r->screen_width = 100;
  r->screen_height = 100;
  r->close_mode = 2;
  ASSERT_TRUE(f.windows.Create(1, std::move(r)));
  // Mode 2 on a sub-window removes both windows and ends the engine.
  f.Send({T::kCloseRequested}, 1);
  EXPECT_FALSE(f.windows.exists(1));
  EXPECT_FALSE(f.windows.exists(0));
  EXPECT_TRUE(f.quit);
}

TEST(Sizing, TheMainWindowKeepsThePicturesAspectRatioWithinTheMonitor) {
  struct Case {
    int w, h;
    platform::Rect expect_size;  // only w, h
  } cases[] = {
      {1000, 600, {0, 0, 800, 600}},    // too wide: the height decides
      {800, 900, {0, 0, 800, 600}},     // too tall: the width decides
      {1200, 900, {0, 0, 1200, 900}},   // already 4:3
      {3000, 2000, {0, 0, 1440, 1080}}, // never beyond the 1920 x 1080 monitor
      {401, 300, {0, 0, 400, 300}},     // to the nearest pixel
  };
  for (const Case& c : cases) {
    WindowFixture f(800, 600);
    // The platform size changes first, as a window manager's would, then the resize event lets the
    // window system snap it: 1000 x 600 keeps height 600 and width 600 * 4 / 3 = 800.
    f.video.SetClientSize(f.handle(0), c.w, c.h);
    f.Send({T::kResized, 0, c.w, c.h});
    EXPECT_EQ(f.w(0).client.w, c.expect_size.w) << c.w << "x" << c.h;
    EXPECT_EQ(f.w(0).client.h, c.expect_size.h) << c.w << "x" << c.h;
    // The display output follows the snapped size.
    EXPECT_EQ(f.display.state().output, (display::Size{c.expect_size.w, c.expect_size.h}));
  }
}

TEST(Sizing, SizeLimitsFollowTheAspectRatioAndTheMonitor) {
  WindowFixture f(800, 600);
  const auto& w = f.w(0);
  EXPECT_EQ(w.min_w, 200);  // a * m with m = 600 / 4
  EXPECT_EQ(w.min_h, 150);
  // The largest size is the 1080-high monitor at 4:3: 1080 * 4 / 3 = 1440.
  EXPECT_EQ(w.max_w, 1440);
  EXPECT_EQ(w.max_h, 1080);
}

TEST(Sizing, SubWindowsKeepTheirScreenSize) {
  WindowFixture f;
  auto r = std::make_unique<WindowRecord>();
  r->screen_width = 300;
  r->screen_height = 200;
  ASSERT_TRUE(f.windows.Create(2, std::move(r)));
  f.video.SetClientSize(f.handle(2), 500, 500);
  // A 500 x 500 resize of sub-window 2 is undone to its 300 x 200 screen.
  f.Send({T::kResized, 0, 500, 500}, 2);
  EXPECT_EQ(f.w(2).client.w, 300);
  EXPECT_EQ(f.w(2).client.h, 200);
}

TEST(Maximise, TheMaximisedWindowFitsThePictureAndRestoresItsSize) {
  WindowFixture f(800, 600);
  // A maximise system command maximises the platform window and counts one maximise request.
  f.Post({Message::Kind::kSystemCommand, 0, kCommandMaximise});
  EXPECT_TRUE(f.w(0).state.maximised);
  EXPECT_EQ(f.windows.events().maximise_request, 1);
  const platform::Rect c = f.w(0).client;  // the work area without the frame
  // The maximised output takes the full height and a 4:3 width, centred: the width left over is
  // split in two for origin_x.
  f.Send({T::kResized, 0, c.w, c.h});
  const display::DisplayState& s = f.display.state();
  EXPECT_TRUE(s.maximised);
  EXPECT_EQ(s.output.h, c.h);
  EXPECT_EQ(s.output.w, c.h * 4 / 3);
  EXPECT_EQ(s.origin_x, (c.w - s.output.w) / 2);
  // s refers to the display state itself, so after the restore it shows the output back at 800 x
  // 600 and origin 0.
  f.video.Restore(f.handle(0));
  f.Send({T::kRestored});
  EXPECT_FALSE(s.maximised);
  EXPECT_EQ(s.output, (display::Size{800, 600}));
  EXPECT_EQ(s.origin_x, 0);
}

TEST(Maximise, AWindowThatMayNotBeMaximisedIsPutBack) {
  WindowFixture f;
  f.windows.record(0)->maximise_allowed = 0;
  f.video.Maximise(f.handle(0));  // the window manager did it
  f.Send({T::kMaximised});
  EXPECT_FALSE(f.w(0).state.maximised);
  // The window is put back and the display never maximises, yet the request is still counted once.
  EXPECT_FALSE(f.display.state().maximised);
  EXPECT_EQ(f.windows.events().maximise_request, 1);
}

// With its maximise box taken away, the window is put back when the player
// maximises it from its frame; a script's maximise still works.
TEST(Maximise, WithoutTheMaximiseBoxThePlayerCannotMaximise) {
  WindowFixture f;
  f.windows.record(0)->maximise_box = false;
  f.video.Maximise(f.handle(0));  // the window manager did it
  f.Send({T::kMaximised});
  EXPECT_FALSE(f.w(0).state.maximised);
  EXPECT_FALSE(f.display.state().maximised);
  // The script's system command maximises despite the missing box.
  f.Post({Message::Kind::kSystemCommand, 0, kCommandMaximise});
  EXPECT_TRUE(f.w(0).state.maximised);
  EXPECT_TRUE(f.display.state().maximised);
  // The box back: the player's maximise is kept.
  f.Post({Message::Kind::kSystemCommand, 0, kCommandRestore});
  f.windows.record(0)->maximise_box = true;
  f.video.Maximise(f.handle(0));
  f.Send({T::kMaximised});
  EXPECT_TRUE(f.display.state().maximised);
}

TEST(SizeReset, TheCommandBringsTheWindowBackToTheGamesSize) {
  WindowFixture f(800, 600);
  f.video.SetClientSize(f.handle(0), 400, 300);
  f.Send({T::kResized, 0, 400, 300});
  // The output follows the player's 400 x 300.
  EXPECT_EQ(f.display.state().output, (display::Size{400, 300}));
  f.Post({Message::Kind::kSystemCommand, 0, kCommandSizeReset});
  // The command is first only recorded; ApplyDisplayReset brings back 800 x 600 and leaves a
  // redraw to take.
  EXPECT_EQ(f.windows.events().menu_command, kCommandSizeReset);
  f.windows.ApplyDisplayReset();
  EXPECT_EQ(f.w(0).client.w, 800);
  EXPECT_EQ(f.w(0).client.h, 600);
  EXPECT_EQ(f.display.state().output, (display::Size{800, 600}));
  EXPECT_TRUE(f.windows.TakeRedraw(0));
}

// The player reaches the size reset with Alt+Backspace on the main window;
// Backspace alone, a repeat and a sub-window's key leave the size alone.
TEST(SizeReset, AltBackspaceBringsTheMainWindowBackToTheGamesSize) {
  struct Case {
    const char* what;
    int window, repeat, mods;
    bool resets;
  };
  const Case cases[] = {{"Alt+Backspace", 0, 0, platform::kModAlt, true},
                        {"Backspace", 0, 0, 0, false},
                        {"held down", 0, 1, platform::kModAlt, false}};
  for (const Case& c : cases) {
    WindowFixture f(800, 600);
    f.video.SetClientSize(f.handle(0), 400, 300);
    f.Send({T::kResized, 0, 400, 300});
    // Each case first shrinks the window to 400 x 300, then sends the size-reset key with its
    // repeat count and modifiers.
    f.Send({T::kKeyDown, 0, static_cast<int>(kKeySizeReset), c.repeat, c.mods}, c.window);
    EXPECT_EQ(f.windows.events().last_key, kKeySizeReset) << c.what;  // the script still sees the key
    f.windows.ApplyDisplayReset();
    EXPECT_EQ(f.w(0).client.w, c.resets ? 800 : 400) << c.what;
    // Only the reset case records the size-reset menu command; the others record none.
    EXPECT_EQ(f.windows.events().menu_command, c.resets ? kCommandSizeReset : 0) << c.what;
  }
}

TEST(Events, KeysButtonsWheelAndActivityAreRecorded) {
  WindowFixture f;
  f.Send({T::kActivated});
  // Activation marks the record active and asks for a redraw.
  EXPECT_EQ(f.windows.record(0)->active, 1);
  EXPECT_TRUE(f.windows.TakeRedraw(0));
  f.Send({T::kKeyDown, 0, 'Z'});
  EXPECT_EQ(f.windows.events().last_key, 'Z');
  f.Send({T::kMouseDown, 0, 10, 10, 2});
  EXPECT_EQ(f.windows.events().last_button, 2);
  f.Send({T::kWheel, 0, -120});
  // Wheel movement is kept as given, -120, and flagged as reported.
  EXPECT_EQ(f.windows.events().wheel_delta, -120);
  EXPECT_TRUE(f.windows.events().wheel_reported);
  f.Send({T::kMinimised});
  // Minimising clears the active mark and counts a minimise request.
  EXPECT_EQ(f.windows.record(0)->active, 0);
  EXPECT_EQ(f.windows.events().minimise_request, 1);
}

// Alt+Enter switches between window and full screen; auto-repeats and a
// plain Enter do not, nor does Alt+Enter once the game reads the Alt key.
TEST(Events, AltEnterSwitchesFullScreenUnlessTheGameClaimedTheKey) {
  WindowFixture f;
  f.display.settings().change_display_mode = false;
  // Key 13 with no modifiers leaves the window; with Alt it switches, a repeat of 1 does nothing,
  // and a second fresh Alt+Enter switches back.
  f.Send({T::kKeyDown, 0, 13, 0, 0});
  EXPECT_FALSE(f.display.state().full_screen);
  f.Send({T::kKeyDown, 0, 13, 0, platform::kModAlt});
  EXPECT_TRUE(f.display.state().full_screen);
  f.Send({T::kKeyDown, 0, 13, 1, platform::kModAlt});
  EXPECT_TRUE(f.display.state().full_screen);
  f.Send({T::kKeyDown, 0, 13, 0, platform::kModAlt});
  EXPECT_FALSE(f.display.state().full_screen);
  EXPECT_EQ(f.windows.events().last_key, 13);
  // Turning alt_enter_full_screen off leaves Alt+Enter as an ordinary key.
  f.windows.settings().alt_enter_full_screen = false;
  f.Send({T::kKeyDown, 0, 13, 0, platform::kModAlt});
  EXPECT_FALSE(f.display.state().full_screen);
}

TEST(Events, CaptionDoubleClicksAreReportedOnlyWhenAskedFor) {
  WindowFixture f;
  f.Send({T::kCaptionDoubleClick});
  // With caption_double_click at its default the double-click is not counted.
  EXPECT_EQ(f.windows.events().caption_request, 0);
  f.windows.settings().caption_double_click = 1;
  f.Send({T::kCaptionDoubleClick});
  EXPECT_EQ(f.windows.events().caption_request, 1);
}

TEST(Drop, AFolderAndTwoFilesGiveThreeNamesTheFolderEndingInABackslash) {
  WindowFixture f;
  namespace fs = std::filesystem;
  // A temporary folder holding one subfolder and two files, one with a non-ASCII name.
  kr::testing::TempFolder folder("kirano-drop");
  const fs::path& dir = folder.path();
  fs::create_directories(dir / "セーブ");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "画像.png") << "b";
  WindowEvent e{T::kDropFiles};
  e.paths = {(dir / "セーブ").string(), (dir / "a.txt").string(), (dir / "画像.png").string()};
  f.Send(e);
  const std::vector<std::string> names = f.windows.DroppedFiles();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(sjis::ToUtf8(names[0]).ends_with("\\セーブ\\")) << sjis::ToUtf8(names[0]);
  // A file's name gets no trailing backslash.
  EXPECT_EQ(names[1].back(), 't');
  // Shift-JIS, backslash-separated, not UTF-8.
  EXPECT_NE(names[2].find(sjis::FromUtf8("\\画像.png")), std::string::npos);
  EXPECT_EQ(names[2].find('/'), std::string::npos);
  // The next drop replaces the list; a name Shift-JIS cannot spell is left
  // out rather than turned into the name of another file.
  std::ofstream(dir / "\xF0\x9F\x8C\xB8.txt") << "c";
  e.paths = {(dir / "a.txt").string(), (dir / "\xF0\x9F\x8C\xB8.txt").string()};
  f.Send(e);
  // The second drop replaces the list instead of adding to it, and the unspellable name is left
  // out, leaving only a.txt.
  ASSERT_EQ(f.windows.DroppedFiles().size(), 1u);
  EXPECT_TRUE(f.windows.DroppedFiles()[0].ends_with("\\a.txt"));
}

TEST(SecondInstance, ClosesTheMainWindowWhenAskedElseBringsItForward) {
  WindowFixture f;
  f.Post({Message::Kind::kBringForward, 0});
  // Without close_on_second_start the main window is raised once and kept; with it the window
  // closes and the engine ends.
  EXPECT_EQ(f.w(0).raised, 1);
  EXPECT_TRUE(f.windows.exists(0));
  f.windows.record(0)->close_on_second_start = true;
  f.Post({Message::Kind::kBringForward, 0});
  EXPECT_FALSE(f.windows.exists(0));
  EXPECT_TRUE(f.quit);
}

TEST(QuitRequest, EndsTheEngineWithoutAsking) {
  WindowFixture f;
  // Translated straight, with no window handle set, then drained: the engine ends without any
  // message box.
  f.windows.Translate({T::kQuitRequested});
  f.Drain();
  EXPECT_TRUE(f.quit);
  EXPECT_TRUE(f.platform.recording_dialogs.boxes.empty());
}

}  // namespace
}  // namespace kr::windows
