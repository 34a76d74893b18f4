// The input and window system variables as a running script sees them,
// with keys, mouse and window events coming from the test platform.
#include "windows/input_variables.h"

#include <gtest/gtest.h>

#include "tests/vm/vm_harness.h"
#include "tests/windows/window_fixture.h"

namespace kr::windows {
namespace {

using T = platform::WindowEvent::Type;
using namespace vm::test;

constexpr int kKeyA = 'A';
// The compiler's key-name table in these tests maps key name k to slot k,
// so the named-key variables of 'A' are these.
constexpr uint16_t kCounterA = 147 + kKeyA;
constexpr uint16_t kPressesA = 281 + kKeyA;
constexpr uint16_t kSlotA = 415 + kKeyA;
constexpr uint16_t kCounterMouseLeft = 147 + 1;

// A 640 x 480 game in a 1280 x 960 window (mouse positions are halved),
// and a script that copies system variables into v1000[i] every frame.
struct ScriptFixture {
  testing::WindowFixture w{640, 480, 1280, 960};
  Harness h;
  InputVariables variables{w.input, w.windows, *h.vm};
  TestGame game;

  explicit ScriptFixture(const std::vector<Bytes>& sources, bool assign_key_a = false) {
    game.definitions = {IntVar(1000, {static_cast<uint32_t>(sources.size() + 3)}), TextVar(1001)};
    ScriptBuilder& s = game.Script(0);
    s.Label("SYSTEM_START");
    for (size_t i = 0; i < sources.size(); ++i) s.Assign(Elem(1000, {Int(static_cast<int64_t>(i))}), sources[i]);
    if (assign_key_a) {
      // A held key takes only counters above 0, a released one only below.
      const int64_t n = static_cast<int64_t>(sources.size());
      s.Assign(Var(kCounterA), Int(50));
      s.Assign(Elem(1000, {Int(n)}), Var(kCounterA));
      s.Assign(Var(kCounterA), Int(-5));
      s.Assign(Elem(1000, {Int(n + 1)}), Var(kCounterA));
      s.Assign(Var(kPressesA), Int(77));
      s.Assign(Elem(1000, {Int(n + 2)}), Var(kPressesA));
    }
    s.WaitFrames(1);
    s.Jump("SYSTEM_START");
    variables.Register();
    EXPECT_TRUE(h.Load(game));
    w.Send({T::kActivated});
  }
  // The cursor over the client point (x, y).
  void MouseAt(int x, int y) {
    const platform::Rect c = w.w(0).client;
    w.video.cursor.x = c.x + x;
    w.video.cursor.y = c.y + y;
  }
  // One main-loop turn: input, then the script.
  void Frame() {
    w.Frame();
    h.Frame();
  }
  int64_t Value(int i) const { return h.Int(1000, i); }
};

TEST(InputVariables, HeldKeysAndTheMouseReachTheScript) {
  ScriptFixture f({Var(kCounterA), Var(kPressesA), Elem(144, {Int(kKeyA)}), Var(kSlotA), Var(133), Var(138),
                   Var(134), Var(139), Var(135), Var(kCounterMouseLeft)});
  f.MouseAt(200, 100);
  f.w.video.keys[kKeyA] = 0x80;
  std::vector<int64_t> counters, by_slot;
  for (int i = 0; i < 4; ++i) {
    if (i == 3) f.w.video.keys[kKeyA] = 0;
    f.Frame();
    counters.push_back(f.Value(0));
    by_slot.push_back(f.Value(2));
  }
  EXPECT_TRUE(f.h.lines.empty());
  EXPECT_EQ(counters, (std::vector<int64_t>{1, 2, 3, -1}));
  EXPECT_EQ(by_slot, counters);
  EXPECT_EQ(f.Value(1), 1);   // one press
  EXPECT_EQ(f.Value(3), kKeyA);  // the slot of the key name
  // Logical coordinates: the client area is twice the picture.
  EXPECT_EQ(f.Value(4), 100);
  EXPECT_EQ(f.Value(5), 50);
  EXPECT_EQ(f.Value(6), 100);
  EXPECT_EQ(f.Value(7), 50);
  EXPECT_EQ(f.Value(8), 0);  // window 1 does not exist

  // The left button pressed over the window.
  f.w.video.keys[1] = 0x80;
  f.Frame();
  f.Frame();
  EXPECT_EQ(f.Value(9), 2);
  f.MouseAt(-50, 100);  // held while the mouse leaves: still held
  f.Frame();
  EXPECT_EQ(f.Value(9), 3);
  EXPECT_EQ(f.Value(4), -25);
}

// A game that reads the Alt key handles Alt+Enter itself; one that never
// does leaves it to the player's full-screen switch.
TEST(InputVariables, ReadingTheAltKeyClaimsAltEnter) {
  ScriptFixture plain({Var(kCounterA)});
  plain.Frame();
  EXPECT_TRUE(plain.w.windows.settings().alt_enter_full_screen);
  ScriptFixture alt({Elem(144, {Int(18)})});
  alt.Frame();
  EXPECT_FALSE(alt.w.windows.settings().alt_enter_full_screen);
}

TEST(InputVariables, AssignedKeyCountersKeepTheSignOfTheKeysState) {
  ScriptFixture f({Var(kCounterA)}, /*assign_key_a=*/true);
  f.w.video.keys[kKeyA] = 0x80;
  f.Frame();
  // Read 1, then 50 is kept (held) and -5 becomes 0; the press count takes 77.
  EXPECT_EQ(f.Value(0), 1);
  EXPECT_EQ(f.Value(1), 50);
  EXPECT_EQ(f.Value(2), 0);
  EXPECT_EQ(f.Value(3), 77);
  f.Frame();
  EXPECT_EQ(f.Value(0), 1);  // the held key counts on from 0
  EXPECT_EQ(f.w.input.press_count(kKeyA), 77);
  f.w.video.keys[kKeyA] = 0;
  f.Frame();
  EXPECT_EQ(f.Value(0), -1);
  EXPECT_EQ(f.Value(1), 0);   // released: 50 becomes 0
  EXPECT_EQ(f.Value(2), -5);  // and -5 is kept
  f.Frame();
  EXPECT_EQ(f.Value(0), -6);
}

TEST(InputVariables, WindowEventsAndDroppedFilesReachTheScript) {
  ScriptFixture f({Var(145), Var(146), Var(119), Var(120), Var(117), Var(118), Var(15), Var(132)});
  f.w.windows.record(0)->close_mode = 0;  // the script decides about closing
  f.w.windows.settings().caption_double_click = 1;
  f.Frame();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.Value(i), 0) << i;

  f.w.Send({T::kKeyDown, 0, 0x41});
  f.w.Send({T::kMouseDown, 0, 10, 10, 2});
  f.w.Send({T::kCloseRequested});
  f.w.Send({T::kCaptionDoubleClick});
  f.w.Send({T::kMinimised});
  f.w.Send({T::kRestored});
  f.w.Post(Message{Message::Kind::kMenuCommand, 0, 123});
  platform::WindowEvent drop{T::kDropFiles};
  drop.paths = {"/tmp/kirano-input/one.png", "/tmp/kirano-input/two.png"};
  f.w.Send(drop);
  f.w.Send({T::kActivated});
  f.Frame();
  EXPECT_EQ(f.Value(0), 0x41);
  EXPECT_EQ(f.Value(1), 2);
  EXPECT_EQ(f.Value(2), 1);
  EXPECT_EQ(f.Value(3), 1);  // window 0 + 1
  EXPECT_EQ(f.Value(4), 0);
  EXPECT_EQ(f.Value(5), 1);
  EXPECT_EQ(f.Value(6), 2);
  EXPECT_EQ(f.Value(7), 123);
  EXPECT_FALSE(f.w.quit);  // close mode 0 leaves it to the script
}

TEST(InputVariables, DroppedNamesAndCuttingTheList) {
  TestGame game;
  game.definitions = {TextVar(1001, {2}), IntVar(1000, {2})};
  ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Elem(1001, {Int(0)}), Elem(14, {Int(1)}));
  s.Assign(Var(15), Int(1));  // keeps the first name only
  s.Assign(Elem(1000, {Int(0)}), Var(15));
  s.Assign(Var(15), Int(5));  // cannot make the list longer
  s.Assign(Elem(1000, {Int(1)}), Var(15));
  s.Assign(Elem(1001, {Int(1)}), Elem(14, {Int(1)}));  // now beyond the list
  s.Stop();
  testing::WindowFixture w;
  Harness h;
  InputVariables variables(w.input, w.windows, *h.vm);
  variables.Register();
  platform::WindowEvent drop{T::kDropFiles};
  drop.paths = {"/tmp/kirano-input/one.png", "/tmp/kirano-input/two.png"};
  w.Send(drop);
  const std::vector<std::string> names = w.windows.DroppedFiles();
  ASSERT_EQ(names.size(), 2u);
  ASSERT_TRUE(h.Load(game));
  h.Frame();
  EXPECT_EQ(h.Text(1001, 0), names[1]);
  EXPECT_EQ(h.Int(1000, 0), 1);
  EXPECT_EQ(h.Int(1000, 1), 1);
  EXPECT_EQ(h.ErrorNumbers(), std::vector<int32_t>{kErrorDroppedIndex});
  EXPECT_TRUE(h.stopped());
}

TEST(InputVariables, JoysticksThroughTheirSlots) {
  ScriptFixture f({Elem(277, {Int(1)}), Elem(280, {Int(36)}), Elem(411, {Int(1)}), Elem(414, {Int(36)}),
                   Elem(544, {Int(1)}), Elem(547, {Int(36)}), Elem(280, {Int(512)})});
  // Joystick 1 pushed down with its button 5 (bit 4) held.
  f.w.video.joysticks = {{0x7FFF, 0x7FFF, 0}, {0x7FFF, 0xFFFF, 1u << 4}};
  ASSERT_EQ(f.w.input.OpenJoysticks(), 2);
  f.w.input.SetOptions({true, true, true});
  f.Frame();
  f.Frame();
  EXPECT_EQ(f.Value(0), 2);  // down of joystick 1
  EXPECT_EQ(f.Value(1), 2);  // button n = 36: joystick 1, button 5
  EXPECT_EQ(f.Value(2), 1);
  EXPECT_EQ(f.Value(3), 1);
  EXPECT_EQ(f.Value(4), kJoystickFirstSlot + kJoystickSlotCount + 1);
  EXPECT_EQ(f.Value(5), kJoystickFirstSlot + kJoystickSlotCount + 4 + 4);
  EXPECT_EQ(f.Value(6), 0);  // beyond the 16 joysticks
}

}  // namespace
}  // namespace kr::windows
