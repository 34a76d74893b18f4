// The key table: the key rule, mouse buttons and the margin, joysticks,
// logical mouse coordinates, cursor auto-hide and window drags.
#include "windows/input_state.h"

#include <gtest/gtest.h>

#include "tests/windows/window_fixture.h"

namespace kr::windows {
namespace {

using T = platform::WindowEvent::Type;
using testing::WindowFixture;

constexpr int kKeyA = 'A';

// The main window active, the mouse over its middle.
struct ActiveFixture : WindowFixture {
  ActiveFixture() : WindowFixture(800, 600) {
    Send({T::kActivated});
    const platform::Rect c = w(0).client;
    video.cursor = {c.x + 400, c.y + 300, 0};
  }
  // An event of window 0 as the main loop hands it to the input state.
  void Latch(platform::WindowEvent e) {
    e.window = handle(0);
    input.Latch(e);
  }
  void MouseAt(int cx, int cy) {
    const platform::Rect c = w(0).client;
    video.cursor.x = c.x + cx;
    video.cursor.y = c.y + cy;
  }
};

TEST(KeyRule, AKeyHeldForThreeFramesCountsUpThenDown) {
  ActiveFixture f;
  std::vector<int64_t> seen;
  f.video.keys[kKeyA] = 0x80;
  for (int i = 0; i < 3; ++i) {
    f.Frame();
    seen.push_back(f.input.counter(kKeyA));
  }
  f.video.keys[kKeyA] = 0;
  for (int i = 0; i < 3; ++i) {
    f.Frame();
    seen.push_back(f.input.counter(kKeyA));
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, -1, -2, -3}));
  EXPECT_EQ(f.input.press_count(kKeyA), 1);
  // Slot 0 follows any scanned key.
  EXPECT_EQ(f.input.counter(0), -3);
  f.video.keys[kKeyA] = 0x80;
  f.Frame();
  EXPECT_EQ(f.input.counter(0), 1);
  EXPECT_EQ(f.input.press_count(kKeyA), 2);
}

TEST(KeyRule, SwitchingToAnotherApplicationReleasesHeldKeys) {
  ActiveFixture f;
  f.video.keys[kKeyA] = 0x80;
  f.Frame();
  f.Frame();
  EXPECT_EQ(f.input.counter(kKeyA), 2);
  f.Send({T::kDeactivated});
  f.Frame();  // the key is still down on the keyboard, but not for the engine
  EXPECT_EQ(f.input.active_window(), -1);
  EXPECT_EQ(f.input.counter(kKeyA), -1);
  EXPECT_FALSE(f.input.down(kKeyA));
}

TEST(KeyRule, KeysNotScannedAndOptionsOffKeepTheirCounters) {
  ActiveFixture f;
  f.video.keys[10] = 0x80;  // not among the scanned keys
  f.video.keys[kKeyA] = 0x80;
  f.input.SetOptions({false, false, true});
  f.Frame();
  EXPECT_EQ(f.input.counter(10), 0);
  EXPECT_EQ(f.input.counter(kKeyA), 0);
}

TEST(KeyRule, ScriptsMayOnlyKeepTheSignOfACounter) {
  ActiveFixture f;
  f.video.keys[kKeyA] = 0x80;
  f.Frame();
  f.input.SetCounter(kKeyA, 50);
  EXPECT_EQ(f.input.counter(kKeyA), 50);
  f.input.SetCounter(kKeyA, -5);
  EXPECT_EQ(f.input.counter(kKeyA), 0);
  f.input.SetCounter('B', 7);  // up: only negative values
  EXPECT_EQ(f.input.counter('B'), 0);
  f.input.SetCounter('B', -7);
  EXPECT_EQ(f.input.counter('B'), -7);
  f.input.SetPressCount(kKeyA, 99);
  EXPECT_EQ(f.input.press_count(kKeyA), 99);
}

// Taps and instant key presses go down and up between two samples; the
// event that went down still counts as one press. Auto-repeats are not
// presses.
TEST(KeyRule, APressAndReleaseBetweenTwoSamplesCountsOnce) {
  const struct {
    const char* what;
    platform::WindowEvent down;
    int slot;
    int presses;
  } cases[] = {
      {"key", {T::kKeyDown, 0, kKeyA, 0, 0}, kKeyA, 1},
      {"left click", {T::kMouseDown, 0, 400, 300, 1}, 1, 1},
      {"right click", {T::kMouseDown, 0, 400, 300, 2}, 2, 1},
      {"auto-repeat", {T::kKeyDown, 0, kKeyA, 1, 0}, kKeyA, 0},
  };
  for (const auto& c : cases) {
    ActiveFixture f;
    f.Frame();
    f.Latch(c.down);  // the key is up again when the sample is taken
    f.Frame();
    EXPECT_EQ(f.input.press_count(c.slot), c.presses) << c.what;
    EXPECT_EQ(f.input.counter(c.slot), c.presses ? 1 : -2) << c.what;
    f.Frame();
    EXPECT_EQ(f.input.counter(c.slot), c.presses ? -1 : -3) << c.what;
    EXPECT_EQ(f.input.press_count(c.slot), c.presses) << c.what;
  }
}

TEST(KeyRule, LatchingLeavesHeldKeysAsTheyWere) {
  ActiveFixture f;
  f.video.keys[kKeyA] = 0x80;
  f.Latch({T::kKeyDown, 0, kKeyA});
  std::vector<int64_t> seen;
  for (int i = 0; i < 3; ++i) {
    f.Frame();
    seen.push_back(f.input.counter(kKeyA));
    f.Latch({T::kKeyDown, 0, kKeyA, 1, 0});  // auto-repeat while held
  }
  f.video.keys[kKeyA] = 0;
  f.Frame();
  seen.push_back(f.input.counter(kKeyA));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, -1}));
  EXPECT_EQ(f.input.press_count(kKeyA), 1);
  // Two samples (main-loop turns) before one frame step keep the press.
  f.Latch({T::kKeyDown, 0, kKeyA});
  f.input.Poll();
  f.input.Poll();
  f.input.Step(0);
  EXPECT_EQ(f.input.counter(kKeyA), 1);
  // A press while another application has the keyboard is not the game's.
  f.Send({T::kDeactivated});
  f.Latch({T::kKeyDown, 0, 'B'});
  f.Frame();
  EXPECT_EQ(f.input.press_count('B'), 0);
}

TEST(Mouse, APressStartingOutsideTheWindowNeverCounts) {
  ActiveFixture f;
  f.MouseAt(-20, 300);
  f.video.keys[1] = 0x80;
  f.Frame();
  f.Frame();
  EXPECT_LE(f.input.counter(1), 0);
  EXPECT_EQ(f.input.press_count(1), 0);
  // Coming into the window with the button still down is a press.
  f.MouseAt(10, 300);
  f.Frame();
  EXPECT_EQ(f.input.counter(1), 1);
}

TEST(Mouse, APressHeldWhileTheMouseLeavesKeepsCounting) {
  ActiveFixture f;
  f.video.keys[1] = 0x80;
  f.Frame();
  f.MouseAt(900, 300);
  f.Frame();
  f.Frame();
  EXPECT_EQ(f.input.counter(1), 3);
  f.video.keys[1] = 0;
  f.Frame();
  EXPECT_EQ(f.input.counter(1), -1);
}

TEST(Mouse, TheWheelPressesSlotFourOrFiveForOneFrame) {
  ActiveFixture f;
  f.Send({T::kWheel, 0, 120});
  f.Frame();
  EXPECT_EQ(f.input.counter(4), 1);
  f.Frame();
  EXPECT_EQ(f.input.counter(4), -1);
  f.Send({T::kWheel, 0, -240});
  f.Frame();
  EXPECT_EQ(f.input.counter(5), 1);
  EXPECT_FALSE(f.windows.events().wheel_reported);
}

TEST(Mouse, AnEmulatedClickPressesTheLeftButtonOnce) {
  ActiveFixture f;
  f.windows.events().click_countdown = 2;
  f.Frame();
  EXPECT_LE(f.input.counter(1), 0);
  f.Frame();
  EXPECT_EQ(f.input.counter(1), 1);
  f.Frame();
  EXPECT_EQ(f.input.counter(1), -1);
}

TEST(Mouse, PositionsAreLogicalWithTheLetterboxRemoved) {
  // A 640 x 480 game shown in full screen on 1920 x 1080: output 1440 x
  // 1080 at x 240.
  WindowFixture f(640, 480);
  f.Send({T::kActivated});
  f.display.settings().change_display_mode = false;
  ASSERT_TRUE(f.display.EnterFullScreen(f.handle(0), {640, 480}));
  ASSERT_EQ(f.display.state().origin_x, 240);
  struct Case {
    int cx, cy, x, y;
    bool outside_screen, outside_margin;
  } cases[] = {
      {240, 0, 0, 0, false, false},
      {240 + 1439, 1079, 639, 479, false, false},
      {100, 540, -62, 240, true, false},  // over the left bar (the margin is 106 picture pixels)
      {1900, 540, 737, 240, true, false}, // over the right bar
  };
  for (const Case& c : cases) {
    f.video.cursor = {c.cx, c.cy, 0};
    f.Frame();
    const MouseState& m = f.input.mouse(0);
    EXPECT_EQ(m.x, c.x) << c.cx;
    EXPECT_EQ(m.y, c.y) << c.cy;
    EXPECT_EQ(m.outside_screen, c.outside_screen) << c.cx;
    EXPECT_EQ(m.outside_margin, c.outside_margin) << c.cx;
    EXPECT_EQ(f.windows.record(0)->mouse_x, c.x);
  }
  // Windows that do not exist sit at (0, 0), outside.
  EXPECT_EQ(f.input.mouse(2).x, 0);
  EXPECT_TRUE(f.input.mouse(2).outside_margin);
}

TEST(Mouse, AWindowedPictureScalesWithTheClientArea) {
  WindowFixture f(640, 480, 320, 240);
  f.Send({T::kActivated});
  const platform::Rect c = f.w(0).client;
  f.video.cursor = {c.x + 160, c.y + 120, 0};
  f.Frame();
  EXPECT_EQ(f.input.mouse(0).x, 320);
  EXPECT_EQ(f.input.mouse(0).y, 240);
  f.video.cursor = {c.x - 1, c.y, 0};
  f.Frame();
  EXPECT_TRUE(f.input.mouse(0).outside_margin);  // no letterbox in a window
}

TEST(Joystick, CentredAtExactly7FFFAndDirectionsFromOneStepAway) {
  ActiveFixture f;
  f.video.joysticks = {{0x7FFF, 0x7FFF, 0}, {0x8000, 0x8000, 0b101}, {0x7FFE, 0x7FFE, 0}};
  ASSERT_EQ(f.input.OpenJoysticks(), 3);
  f.input.SetOptions({true, true, true});
  f.Frame();
  auto slot = [](int j, int k) { return kJoystickFirstSlot + kJoystickSlotCount * j + k; };
  for (int k = 0; k < 4; ++k) EXPECT_LE(f.input.counter(slot(0, k)), 0) << k;
  EXPECT_LE(f.input.counter(slot(1, 0)), 0);  // up
  EXPECT_EQ(f.input.counter(slot(1, 1)), 1);  // down
  EXPECT_LE(f.input.counter(slot(1, 2)), 0);  // left
  EXPECT_EQ(f.input.counter(slot(1, 3)), 1);  // right
  EXPECT_EQ(f.input.counter(slot(1, 4)), 1);  // button 1
  EXPECT_LE(f.input.counter(slot(1, 5)), 0);
  EXPECT_EQ(f.input.counter(slot(1, 6)), 1);  // button 3
  EXPECT_EQ(f.input.counter(slot(2, 0)), 1);  // up
  EXPECT_EQ(f.input.counter(slot(2, 2)), 1);  // left
}

TEST(Joystick, AJoystickThatCannotBeReadKeepsItsCountersForTheFrame) {
  ActiveFixture f;
  f.video.joysticks = {{0x7FFF, 0xFFFF, 0}};
  f.input.OpenJoysticks();
  f.input.SetOptions({true, true, true});
  f.Frame();
  EXPECT_EQ(f.input.counter(kJoystickFirstSlot + 1), 1);
  f.video.joystick_unplugged = {true};
  f.Frame();
  EXPECT_EQ(f.input.counter(kJoystickFirstSlot + 1), 1);
  // And with the option off nothing is read.
  f.video.joystick_unplugged = {false};
  f.input.SetOptions({true, false, true});
  f.Frame();
  EXPECT_EQ(f.input.counter(kJoystickFirstSlot + 1), 1);
}

TEST(CursorAutoHide, HidesAfterTheDelayAndComesBackWithMovement) {
  ActiveFixture f;
  f.input.SetCursorAutoHide(true, 2500);
  f.Frame(1000);
  f.Frame(3000);
  f.input.Poll();  // carries out what the frame asked for
  EXPECT_TRUE(f.video.cursor_shown);
  f.Frame(3500);
  EXPECT_EQ(f.windows.record(0)->cursor_hidden, 1);
  f.input.Poll();
  EXPECT_FALSE(f.video.cursor_shown);
  f.video.cursor.x += 5;
  f.Frame(3600);
  f.input.Poll();
  EXPECT_TRUE(f.video.cursor_shown);
  // Keys bring it back only when the window allows it.
  f.windows.record(0)->reveal_switches[2] = 0;
  f.Frame(7000);
  f.input.Poll();
  EXPECT_FALSE(f.video.cursor_shown);
  f.video.keys[kKeyA] = 0x80;
  f.Frame(7100);
  f.input.Poll();
  EXPECT_FALSE(f.video.cursor_shown);
}

TEST(WindowDrag, TheWindowFollowsTheMouseWhileTheButtonIsHeld) {
  ActiveFixture f;
  const platform::Rect start = f.w(0).client;
  f.video.cursor.buttons = platform::kMouseLeft;
  f.input.RequestWindowDrag(0, 400, 300);
  f.Frame();
  EXPECT_TRUE(f.input.dragging());
  f.video.cursor.x += 30;
  f.video.cursor.y -= 10;
  f.Frame();
  EXPECT_EQ(f.w(0).client.x, start.x + 30);
  EXPECT_EQ(f.w(0).client.y, start.y - 10);
  f.video.cursor.buttons = 0;
  f.video.cursor.x += 50;
  f.Frame();
  EXPECT_FALSE(f.input.dragging());
  EXPECT_EQ(f.w(0).client.x, start.x + 30);
}

}  // namespace
}  // namespace kr::windows
