// The window commands: window set, hide and info, and system settings.
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "base/sjis.h"
#include "graphics/layer_tree.h"
#include "tests/windows/window_fixture.h"

namespace kr::windows {
namespace {

using testing::WindowFixture;

// The command name and a namer for parameter ids, turning id 7 into "p7"; every WindowSet and
// WindowHide call in this file passes it.
const CommandNames kNames{"window", [](int id) { return "p" + std::to_string(id); }};

// Members start in declaration order, so the tree exists before the layer space built over it, and
// the layer space before WindowCommands takes its address; the layer space reports through the
// fixture's error reporter, so its failures land in lines too.
struct CommandFixture : WindowFixture {
  graphics::LayerTree tree;
  graphics::LayerSpace layers{tree, errors};
  WindowCommands commands{windows, errors, &layers};

  // Window 0 gets an 800 x 600 picture, and the layer space a screen of the same size, before any
  // test runs a command.
  CommandFixture() : WindowFixture(800, 600) { layers.CreateScreen(800, 600); }

  // Runs one window set command with kNames and returns whether it succeeded.
  bool Set(WindowSetRequest r) { return commands.WindowSet(r, kNames); }
  // Only the window number is set; every other field keeps its default, so a test's request
  // changes just the entries it writes.
  static WindowSetRequest On(int64_t window) {
    WindowSetRequest r;
    r.window = window;
    return r;
  }
  // A layer with a picture whose pixels come from `colour(x, y)`.
  graphics::LayerRecord* AddLayer(const std::string& path, int w, int h, int64_t x, int64_t y,
                                  uint32_t (*colour)(int, int)) {
    // Returns null at the first failure, node creation or pixel allocation, leaving any record
    // already made in place.
    auto node = layers.CreateLayerNode(path, false, 10);
    if (!node.ok()) return nullptr;
    graphics::LayerRecord* r = layers.CreateLayerRecord(*node);
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    r->x = x;
    r->y = y;
    if (!core::AllocPixels(errors, r->pixels, w, h)) return nullptr;
    // Pixels are four bytes each, row by row: for w = 10, pixel (3, 2) starts at byte (2 * 10 + 3)
    // * 4 = 92; memcpy writes the 32-bit colour in the host's byte order.
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const uint32_t c = colour(xx, yy);
        std::memcpy(r->pixels.data() + (static_cast<size_t>(yy) * w + xx) * 4, &c, 4);
      }
    return r;
  }
};

TEST(WindowSet, ANewSubWindowWithAnEmptyTitleIsABlankTitled128Square) {
  CommandFixture f;
  WindowSetRequest r = f.On(2);
  r.title = "";
  ASSERT_TRUE(f.Set(r));
  ASSERT_TRUE(f.windows.exists(2));
  const WindowRecord& rec = *f.windows.record(2);
  // An empty title is stored as a single space, and with no size given the new window's screen and
  // client area are 128 x 128 at 0, 0.
  EXPECT_EQ(rec.title, " ");
  EXPECT_EQ(rec.screen_width, 128);
  EXPECT_EQ(rec.screen_height, 128);
  EXPECT_EQ(f.w(2).client, (platform::Rect{0, 0, 128, 128}));
  EXPECT_TRUE(f.w(2).shown);
  // The sub-window's class name carries its number, and maximising starts disallowed.
  EXPECT_EQ(f.commands.class_name(2), "KIRANO_sub_2");
  EXPECT_EQ(rec.maximise_allowed, 0);
}

// A new window given a place goes there instead of staying at 0, 0; screen
// sizes beyond the largest picture are kept to it on both sides.
TEST(WindowSet, ANewWindowIsPlacedWhereTheScriptSays) {
  CommandFixture f;
  WindowSetRequest r = f.On(3);
  r.title = "tools";
  // Entries 4 and 5 place the window, 7 and 8 set its screen size; 9000 on each side is held to
  // 8192.
  r.value[4] = 120;
  r.value[5] = 45;
  r.value[7] = 9000;
  r.value[8] = 9000;
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.w(3).client.x, 120);
  EXPECT_EQ(f.w(3).client.y, 45);
  EXPECT_EQ(f.windows.record(3)->screen_width, 8192);
  EXPECT_EQ(f.windows.record(3)->screen_height, 8192);
  // Only one side given: the other stays where the window is.
  r = f.On(2);
  r.title = "side";
  r.value[5] = 30;
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.w(2).client.x, 0);
  EXPECT_EQ(f.w(2).client.y, 30);
}

TEST(WindowSet, ANewWindowNeedsATitle) {
  CommandFixture f;
  WindowSetRequest r = f.On(1);
  // A size but no title: the new window is refused and nothing is created.
  r.value[7] = 300;
  EXPECT_FALSE(f.Set(r));
  EXPECT_TRUE(f.HasError(kErrorNewWindowWithoutTitle));
  EXPECT_FALSE(f.windows.exists(1));
}

TEST(WindowSet, BadZOrderAndCloseModesOfTheMainWindowFail) {
  // Entry 6 on the main window takes 1 but not 3, entry 18 takes 2 but not 3 or -1, while
  // sub-window 1 takes 3 for both; each case says whether the set should succeed.
  struct Case {
    int64_t window;
    int id;
    int64_t value;
    bool ok;
  } cases[] = {
      {0, 6, 3, false}, {0, 6, 1, true}, {0, 18, 3, false}, {0, 18, -1, false}, {0, 18, 2, true},
      {1, 6, 3, true},  {1, 18, 3, true},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case, so an error line from an earlier case cannot satisfy HasError
    // here.
    CommandFixture f;
    WindowSetRequest sub = f.On(1);
    sub.title = "sub";
    // Sub-window 1 is created first so the cases on window 1 change an existing window.
    ASSERT_TRUE(f.Set(sub));
    WindowSetRequest r = f.On(c.window);
    r.value[static_cast<size_t>(c.id)] = c.value;
    EXPECT_EQ(f.Set(r), c.ok) << c.window << " id " << c.id << " = " << c.value;
    EXPECT_EQ(f.HasError(kErrorBadWindowParameter), !c.ok);
  }
  CommandFixture f;
  WindowSetRequest r = f.On(0);
  r.value[6] = 1;
  f.Set(r);
  EXPECT_TRUE(f.w(0).topmost);
  // Entry 6 = 1 keeps the main window on top; 0 takes that away and raises it once.
  r.value[6] = 0;
  f.Set(r);
  EXPECT_FALSE(f.w(0).topmost);
  EXPECT_EQ(f.w(0).raised, 1);
}

TEST(WindowSet, FittingToAWidthBeyondTheMonitorUsesTheMonitorWidth) {
  CommandFixture f;
  WindowSetRequest r = f.On(0);
  // Fitting the width to 5000 is held to the monitor's 1920, and the height follows the 4:3
  // picture: 1920 * 3 / 4 = 1440.
  r.value[9] = 5000;
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.w(0).client.w, 1920);
  EXPECT_EQ(f.w(0).client.h, 1440);
  r = f.On(0);
  // Fitting the height to 300 gives 300 * 4 / 3 = 400 wide, and the display output follows the new
  // client size.
  r.value[10] = 300;
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.w(0).client.w, 400);
  EXPECT_EQ(f.w(0).client.h, 300);
  EXPECT_EQ(f.display.state().output, (display::Size{400, 300}));
}

TEST(WindowSet, FitSizesFromScriptsStayWithinOneAndTheMonitor) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int id;  // 9 fit width, 10 fit height
    int64_t value;
    bool monitor_known;
    int w, h;
  } cases[] = {
      {9, kMin, true, 1, 1},          {9, -2'000'000'000'000'000, true, 1, 1}, {9, 0, true, 1, 1},
      {9, kMax, true, 1920, 1440},    {9, kMax, false, 8192, 6144},           {10, kMin, true, 1, 1},
      {10, -2'000'000'000'000'000, false, 1, 1}, {10, kMax, true, 1440, 1080}, {10, kMax, false, 10922, 8192},
  };
  // Sizes follow the sub-window's 4:3: at most 1920 x 1440 or 1440 x 1080 against the monitor, at
  // least 1 x 1 from zero, negative or the lowest value; with no monitor the longer side stops at
  // 8192, giving 8192 x 6144 or 8192 * 4 / 3 = 10922 x 8192.
  for (const Case& c : cases) {
    CommandFixture f;
    // A sub-window of 800 x 600: its client size never becomes the main
    // window's output size.
    WindowSetRequest sub = f.On(1);
    sub.title = "sub";
    sub.value[7] = 800;
    sub.value[8] = 600;
    ASSERT_TRUE(f.Set(sub));
    // A monitor of 0 x 0 counts as unknown here, so only the 8192 limit applies.
    if (!c.monitor_known) f.display.state().monitor = {0, 0};
    WindowSetRequest r = f.On(1);
    r.value[static_cast<size_t>(c.id)] = c.value;
    ASSERT_TRUE(f.Set(r)) << c.id << " = " << c.value;
    EXPECT_EQ(f.w(1).client.w, c.w) << c.id << " = " << c.value << " monitor " << c.monitor_known;
    EXPECT_EQ(f.w(1).client.h, c.h) << c.id << " = " << c.value << " monitor " << c.monitor_known;
  }
}

TEST(WindowSet, PropertiesOfAnExistingWindow) {
  CommandFixture f;
  WindowSetRequest r = f.On(0);
  r.title = "";
  // Entry 3 = 0 hides, 4 moves to x 50, 16 and 18 disallow maximising and set close mode 0, and 7
  // and 8 give 1024 x 768, which the record keeps as screen width and saved height and the client
  // area takes on.
  r.value[3] = 0;
  r.value[4] = 50;
  r.value[16] = 0;
  r.value[18] = 0;
  r.value[7] = 1024;
  r.value[8] = 768;
  ASSERT_TRUE(f.Set(r));
  const WindowRecord& rec = *f.windows.record(0);
  EXPECT_EQ(f.w(0).desc.title, " ");
  EXPECT_EQ(rec.visible, 0);
  EXPECT_EQ(f.w(0).client.x, 50);
  EXPECT_EQ(rec.maximise_allowed, 0);
  EXPECT_EQ(rec.close_mode, 0);
  EXPECT_EQ(rec.screen_width, 1024);
  EXPECT_EQ(rec.saved_height, 768);
  EXPECT_EQ(f.w(0).client.w, 1024);
}

TEST(WindowSet, ToggleMaximisedGoesThroughTheWindowProcedure) {
  CommandFixture f;
  WindowSetRequest r = f.On(0);
  r.value[15] = 1;
  ASSERT_TRUE(f.Set(r));
  // The toggle reaches the platform through the message queue, so the state shows only after
  // Drain; the same request again toggles back.
  f.Drain();
  EXPECT_TRUE(f.display.state().maximised);
  EXPECT_TRUE(f.w(0).state.maximised);
  ASSERT_TRUE(f.Set(r));
  f.Drain();
  EXPECT_FALSE(f.display.state().maximised);
}

TEST(WindowSet, FullScreenOnAndOff) {
  CommandFixture f;
  f.display.settings().change_display_mode = false;
  WindowSetRequest r = f.On(0);
  // Entry 13 = 1 goes full screen, where the 4:3 output fills the 1080-high monitor at 1440 x
  // 1080; 0 returns to the 800 x 600 window.
  r.value[13] = 1;
  ASSERT_TRUE(f.Set(r));
  EXPECT_TRUE(f.display.state().full_screen);
  EXPECT_EQ(f.display.state().output, (display::Size{1440, 1080}));
  r.value[13] = 0;
  ASSERT_TRUE(f.Set(r));
  EXPECT_FALSE(f.display.state().full_screen);
  EXPECT_EQ(f.display.state().output, (display::Size{800, 600}));
}

// --fullscreen and --window fix the screen for the run; the game's requests
// leave it as it is.
TEST(WindowSet, FullScreenRequestsAreLeftAloneWhenThePlayerChose) {
  CommandFixture f;
  // With the screen fixed, entry 13 changes nothing either way, while WindowSystem::SetFullScreen
  // still switches it.
  f.windows.settings().full_screen_fixed = true;
  WindowSetRequest r = f.On(0);
  r.value[13] = 1;
  ASSERT_TRUE(f.Set(r));
  EXPECT_FALSE(f.display.state().full_screen);
  f.windows.SetFullScreen(true);
  r.value[13] = 0;
  ASSERT_TRUE(f.Set(r));
  EXPECT_TRUE(f.display.state().full_screen);
}

TEST(WindowSet, TheLayerSetToDisplay) {
  CommandFixture f;
  WindowSetRequest r = f.On(0);
  // A set name that resolves to nothing fails with kErrorNameNotFound.
  r.layer_set = "missing/";
  EXPECT_FALSE(f.Set(r));
  EXPECT_TRUE(f.HasError(kErrorNameNotFound));

  graphics::LayerRecord* menu = f.layers.CreateBlankLayerSet("W0/menu", 200, 100, 5);
  ASSERT_NE(menu, nullptr);
  // "menu/" resolves to W0/menu for window 0, which is marked as a display target that needs
  // composing and was resized, while the set it replaces stops being a target.
  r.layer_set = "menu/";
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.layers.display_set(0), f.layers.FindLayer("W0/menu", graphics::LayerFind::kSet));
  EXPECT_EQ(menu->display_target, 1);
  EXPECT_EQ(menu->needs_compose, 1);
  EXPECT_EQ(menu->resized, 1);
  EXPECT_EQ(f.layers.root()->first_child()->payload->display_target, 0);  // W0 no longer shown
}

TEST(WindowSet, ASetAnotherWindowStillShowsKeepsItsDisplayFlag) {
  CommandFixture f;
  graphics::LayerRecord* menu = f.layers.CreateBlankLayerSet("W0/menu", 200, 100, 5);
  graphics::LayerRecord* other = f.layers.CreateBlankLayerSet("W0/other", 200, 100, 6);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(other, nullptr);
  WindowSetRequest sub = f.On(1);
  sub.title = "sub";
  ASSERT_TRUE(f.Set(sub));
  // Both windows show the menu set before either switches away.
  for (int64_t window : {0, 1}) {
    WindowSetRequest r = f.On(window);
    r.layer_set = "menu/";
    ASSERT_TRUE(f.Set(r));
  }
  WindowSetRequest r = f.On(1);
  r.layer_set = "other/";
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(menu->display_target, 1);  // window 0 still shows it
  EXPECT_EQ(other->display_target, 1);
  r = f.On(0);
  r.layer_set = "other/";
  ASSERT_TRUE(f.Set(r));
  // The flag drops only when no window shows the set any more.
  EXPECT_EQ(menu->display_target, 0);
}

TEST(WindowSet, AnEmptyLayerSetEndsTheEngine) {
  CommandFixture f;
  auto node = f.layers.CreateLayerNode("W0/empty", true, 5);
  ASSERT_TRUE(node.ok());
  graphics::LayerRecord* rec = f.layers.CreateLayerRecord(*node);
  // A set of 0 x 0 cannot be displayed: the command fails, nothing becomes the display set, one
  // message box is shown, and the end arrives as a queued quit that Drain turns into quit.
  rec->width = rec->height = 0;
  WindowSetRequest r = f.On(0);
  r.layer_set = "empty/";
  EXPECT_FALSE(f.Set(r));
  EXPECT_EQ(f.layers.display_set(0), nullptr);
  ASSERT_EQ(f.platform.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(f.platform.recording_dialogs.boxes[0].text),
            "サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。");
  f.Drain();
  EXPECT_TRUE(f.quit);
}

TEST(WindowSet, TheMenuBarNeedsAnExistingMenu) {
  CommandFixture f;
  std::vector<std::pair<int, std::string>> shown;
  WindowCommands::Hooks hooks;
  // Only "M0/main" exists as a menu, so "other/" fails with kErrorNameNotFound and "main/"
  // resolves to it.
  hooks.menu_exists = [](const std::string& path) { return path == "M0/main"; };
  hooks.show_menu_bar = [&](int w, const std::string& p) { shown.emplace_back(w, p); };
  f.commands.SetHooks(hooks);
  WindowSetRequest r = f.On(0);
  r.menu = "other/";
  EXPECT_FALSE(f.Set(r));
  EXPECT_TRUE(f.HasError(kErrorNameNotFound));
  r.menu = "main/";
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(f.commands.menu(0), "M0/main");
  // An empty name takes the bar away; show_menu_bar hears only the two successful sets, with ""
  // for the second.
  r.menu = "";
  ASSERT_TRUE(f.Set(r));
  EXPECT_EQ(shown, (std::vector<std::pair<int, std::string>>{{0, "M0/main"}, {0, ""}}));
}

// Even columns coloured, odd ones black, so every coloured run is one pixel wide.
uint32_t Stripes(int x, int) { return x % 2 == 0 ? 0xFF00FF00u : 0xFF000000u; }
// A 10 x 10 square with a two-pixel white border around a black 6 x 6 centre.
uint32_t Ring(int x, int y) { return (x < 2 || y < 2 || x >= 8 || y >= 8) ? 0xFFFFFFFFu : 0xFF000000u; }

TEST(WindowShape, RunsOfColouredPixelsBecomeRectangles) {
  CommandFixture f;
  graphics::LayerRecord* ring = f.AddLayer("W0/ring", 10, 10, 0, 0, Ring);
  // Black pixels are left out, so each row gives one rectangle per run of other colours, one pixel
  // high, in row order and left to right: row 2's runs are x 0..1 and 8..9.
  auto rects = ShapeRects(ring->pixels.data(), 10, 10, 40);
  ASSERT_TRUE(rects);
  // Rows 0, 1, 8, 9 are one run each; rows 2..7 two runs each.
  EXPECT_EQ(rects->size(), 4u + 12u);
  EXPECT_EQ((*rects)[0], (platform::Rect{0, 0, 10, 1}));
  EXPECT_EQ((*rects)[2], (platform::Rect{0, 2, 2, 1}));
  EXPECT_EQ((*rects)[3], (platform::Rect{8, 2, 2, 1}));
  WindowSetRequest r = f.On(1);  // the shape is always the main window's
  r.title = "sub";
  r.shape_layer = "ring";
  ASSERT_TRUE(f.Set(r));
  // The window takes all 16 rectangles.
  EXPECT_EQ(f.w(0).shape.size(), 16u);
}

TEST(WindowShape, AShapeOfMoreThan1999RunsLeavesTheWindowAsItWas) {
  CommandFixture f;
  // 200 x 20 stripes: 100 runs per row, 2000 in all.
  graphics::LayerRecord* stripes = f.AddLayer("W0/stripes", 200, 20, 0, 0, Stripes);
  EXPECT_FALSE(ShapeRects(stripes->pixels.data(), 200, 20, 800));
  // 19 rows give 1900 runs, within the limit.
  EXPECT_TRUE(ShapeRects(stripes->pixels.data(), 200, 19, 800));
  WindowSetRequest r = f.On(0);
  r.shape_layer = "stripes";
  r.value[11] = 1;  // foreground: a later step, not reached
  r.value[25] = 1;  // the resizable frame: not reached either
  const platform::Rect frame_before = f.w(0).client;
  const bool resizable_before = f.windows.record(0)->resizable;
  EXPECT_FALSE(f.Set(r));  // the command ends here, without a report
  EXPECT_TRUE(f.w(0).shape.empty());
  // No error line, no stop request, and the frame and resizable setting as before show the command
  // stopped before its later steps.
  EXPECT_TRUE(f.lines.empty());
  EXPECT_EQ(f.stop.load(), 0);
  EXPECT_EQ(f.w(0).client, frame_before);
  EXPECT_EQ(f.windows.record(0)->resizable, resizable_before);
}

// Every way the shape can fail ends the command the same way: a layer that
// does not exist, one without a picture, and a window system that cannot
// shape windows.
TEST(WindowShape, AFailedShapeEndsTheCommandQuietly) {
  struct Case {
    const char* what;
    const char* layer;
    bool shapes;
  };
  // One layer name that does not exist, and one real picture on a platform that refuses shapes.
  const Case cases[] = {{"no such layer", "nothing", true}, {"shapes refused", "ring", false}};
  for (const Case& c : cases) {
    CommandFixture f;
    f.AddLayer("W0/ring", 10, 10, 0, 0, Ring);
    f.video.shape_supported = c.shapes;
    WindowSetRequest r = f.On(0);
    r.shape_layer = c.layer;
    // Entry 25 comes after the shape; a resizable setting left as it was shows the command stopped
    // at the shape.
    r.value[25] = 1;
    const bool resizable_before = f.windows.record(0)->resizable;
    EXPECT_FALSE(f.Set(r)) << c.what;
    EXPECT_TRUE(f.w(0).shape.empty()) << c.what;
    EXPECT_TRUE(f.lines.empty()) << c.what;
    EXPECT_EQ(f.windows.record(0)->resizable, resizable_before) << c.what;
  }
}

TEST(DragLayer, AClickOnAColouredPixelOfTheDragLayerStartsADrag) {
  CommandFixture f;
  f.AddLayer("W0/bar", 10, 10, 100, 50, Ring);
  WindowSetRequest r = f.On(0);
  // An unknown drag layer fails with kErrorNameNotFound.
  r.drag_layer = "nothing";
  EXPECT_FALSE(f.Set(r));
  EXPECT_TRUE(f.HasError(kErrorNameNotFound));
  r.drag_layer = "bar";
  ASSERT_TRUE(f.Set(r));
  using T = platform::WindowEvent::Type;
  // The layer lies at 100, 50, so a window point minus that gives the layer pixel: 105, 55 is
  // pixel 5, 5 in the black centre.
  f.Send({T::kMouseDown, 0, 105, 55, 1});  // inside the ring's hole: black
  EXPECT_EQ(f.windows.events().drag_window, 0);
  f.Send({T::kMouseDown, 0, 90, 55, 1});  // outside the layer
  EXPECT_EQ(f.windows.events().drag_window, 0);
  f.Send({T::kMouseDown, 0, 101, 51, 2});  // the right button
  EXPECT_EQ(f.windows.events().drag_window, 0);
  // 101, 51 is pixel 1, 1 in the white border, clicked with the left button: a drag starts and
  // keeps the click's x.
  f.Send({T::kMouseDown, 0, 101, 51, 1});
  EXPECT_EQ(f.windows.events().drag_window, 1);
  EXPECT_EQ(f.windows.events().drag_x, 101);
}

TEST(WindowHide, TheMainWindowCannotBeHidden) {
  CommandFixture f;
  // Hiding window 0 fails with kErrorHideMainWindow; a sub-window hides.
  EXPECT_FALSE(f.commands.WindowHide(0, kNames));
  EXPECT_TRUE(f.HasError(kErrorHideMainWindow));
  WindowSetRequest r = f.On(3);
  r.title = "x";
  ASSERT_TRUE(f.Set(r));
  EXPECT_TRUE(f.commands.WindowHide(3, kNames));
  EXPECT_FALSE(f.w(3).shown);
}

TEST(WindowInfo, ReadsOneProperty) {
  CommandFixture f;
  // A window that does not exist reads as absent with number 0.
  EXPECT_FALSE(f.commands.WindowInfo(2, 2).exists);
  EXPECT_EQ(f.commands.WindowInfo(2, 2).number, 0);
  EXPECT_EQ(f.commands.WindowInfo(0, 2).number, 1);
  EXPECT_EQ(f.commands.WindowInfo(0, 3).number, 256);
  InfoValue title = f.commands.WindowInfo(0, 6);
  EXPECT_TRUE(title.is_text);
  // The title set by the fixture.
  EXPECT_EQ(title.text, "game");
  const platform::Rect c = f.w(0).client;
  // Entries 7 and 8 give the frame's corner: the client position less the platform's left and top
  // borders.
  EXPECT_EQ(f.commands.WindowInfo(0, 7).number, c.x - f.video.borders.left);
  EXPECT_EQ(f.commands.WindowInfo(0, 8).number, c.y - f.video.borders.top);
  // Entry 10 is the screen width, 800; entry 12 the current client width.
  EXPECT_EQ(f.commands.WindowInfo(0, 10).number, 800);
  EXPECT_EQ(f.commands.WindowInfo(0, 12).number, c.w);
  EXPECT_EQ(f.commands.WindowInfo(0, 15).number, 0);
  f.video.Minimise(f.handle(0));
  // Entry 17 reads 1 once the platform window is minimised.
  EXPECT_EQ(f.commands.WindowInfo(0, 17).number, 1);
}

TEST(SystemSettings, TimersStopAndGoOnFromTheirValue) {
  CommandFixture f;
  std::array<vm::ScriptTimer, 5> timers{};
  // Timer 2 running since 1000, not stopped.
  timers[2] = {true, 1000, 0};
  SystemSettingsRequest stop;
  stop.value[5] = 0;
  // Entry 5 = 0 stops the running timers at the given time, 5000, so timer 2 reads 5000 - 1000 =
  // 4000.
  f.commands.SystemSettings(stop, timers, 5000);
  EXPECT_FALSE(timers[2].running);
  EXPECT_EQ(timers[2].stopped_at, 5000u);  // the timer shows 4000
  SystemSettingsRequest go;
  go.value[5] = 1;
  f.commands.SystemSettings(go, timers, 9000);
  EXPECT_TRUE(timers[2].running);
  EXPECT_EQ(timers[2].stopped_at, 0u);
  // Going on at 9000 moves the start to 9000 - 4000 = 5000 and clears the stop time.
  EXPECT_EQ(9000u - timers[2].start, 4000u);  // goes on from 4000
  // The same state again, or another value, does nothing.
  f.commands.SystemSettings(go, timers, 12000);
  go.value[5] = 7;
  f.commands.SystemSettings(go, timers, 12000);
  // A second go at 12000, and the value 7, leave the start at 5000.
  EXPECT_EQ(timers[2].start, 5000u);
}

TEST(SystemSettings, ScreenSaverBlockAndScreenSize) {
  CommandFixture f;
  std::array<vm::ScriptTimer, 5> timers{};
  SystemSettingsRequest r;
  r.value[0] = 0;
  r.value[2] = 640;
  r.value[3] = 360;
  // Entry 0 = 0 lets the screen saver run and clears the block setting; entries 2 and 3 make the
  // main window's screen 640 x 360, and the client area and display output follow.
  f.commands.SystemSettings(r, timers, 0);
  EXPECT_TRUE(f.video.screen_saver_allowed);
  EXPECT_FALSE(f.windows.settings().screen_saver_block);
  EXPECT_EQ(f.windows.record(0)->screen_width, 640);
  EXPECT_EQ(f.w(0).client.h, 360);
  EXPECT_EQ(f.display.state().output, (display::Size{640, 360}));
  // The background-sound mode only from the active main window.
  r = {};
  r.value[1] = 2;
  f.commands.SystemSettings(r, timers, 0);
  // Entry 1 = 2 is ignored while the main window is not active.
  EXPECT_EQ(f.commands.background_sound_mode(), 0);
  f.Send({platform::WindowEvent::Type::kActivated});
  // After activation the same request sets the mode to 2.
  f.commands.SystemSettings(r, timers, 0);
  EXPECT_EQ(f.commands.background_sound_mode(), 2);
}

}  // namespace
}  // namespace kr::windows
