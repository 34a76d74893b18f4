// Output sizes, display modes, full screen and frame presentation.
#include "display/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "core/error_report.h"
#include "display/presenter.h"
#include "platform/test_platform.h"

namespace kr::display {
namespace {

using platform::DisplayMode;

// The table pins the sizes ComputeOutputSize must give against a 1920 x 1080 desktop. For example,
// 640 x 480 fitted into 1920 x 1080 takes the smaller factor, min(3, 2.25) = 2.25, giving 1440 x
// 1080. Filling takes the larger one, 3, giving 1920 x 1440. 1280 x 720 filled into 1024 x 768
// takes 768 / 720, so the width becomes 1365.33 and the table expects 1365.
TEST(ComputeOutputSize, FollowsTheScaleMode) {
  const Size desktop{1920, 1080};
  struct Case {
    int mode;
    Size game, target, expect;
  } cases[] = {
      // A 4:3 game on a 16:9 display fits the height.
      {kScaleFit, {640, 480}, {1920, 1080}, {1440, 1080}},
      // A 16:9 game on a 4:3 target fits the width.
      {kScaleFit, {1280, 720}, {1024, 768}, {1024, 576}},
      // Filling makes the other choice and may overflow the desktop.
      {kScaleFill, {640, 480}, {1920, 1080}, {1920, 1440}},
      {kScaleFill, {1280, 720}, {1024, 768}, {1365, 768}},
      {kScaleStretch, {640, 480}, {1920, 1080}, {1920, 1080}},
      {kScaleKeep, {640, 480}, {1920, 1080}, {640, 480}},
      // Anything but filling stays within the desktop.
      {kScaleKeep, {2560, 1440}, {1920, 1080}, {1920, 1080}},
      {kScaleStretch, {640, 480}, {2560, 1440}, {1920, 1080}},
  };
  // Several cases share a mode or a game size, so the failure message names both to tell the cases
  // apart.
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeOutputSize(c.mode, c.game, c.target, desktop), c.expect)
        << "mode " << c.mode << " game " << c.game.w << "x" << c.game.h;
  }
}

// The cases expect the smallest listed mode that holds the game, has the desktop's width-to-height
// ratio and has the desktop's depth. When the last argument is false, the desktop's own size is
// expected even though a smaller mode would hold the game.
TEST(ChooseDisplaySize, TakesTheSmallestModeOfTheDesktopsShapeThatHoldsTheGame) {
  const DisplayMode desktop{1920, 1080, 32, 60};
  const std::vector<DisplayMode> modes = {{1920, 1080, 32, 60}, {1600, 900, 32, 60}, {1366, 768, 32, 60},
                                          {1280, 720, 32, 60},  {1280, 720, 16, 60}, {1024, 768, 32, 60},
                                          {800, 450, 32, 60}};
  EXPECT_EQ(ChooseDisplaySize(modes, desktop, {1280, 720}, true), (Size{1280, 720}));
  // 1366 x 768 is not quite 16:9 (1778 against 1777 per thousand).
  EXPECT_EQ(ChooseDisplaySize(modes, desktop, {1300, 740}, true), (Size{1600, 900}));
  // Only a 16-bit 1280 x 720: the depth must match the desktop's.
  const std::vector<DisplayMode> shallow = {{1920, 1080, 32, 60}, {1280, 720, 16, 60}};
  // The only 1280 x 720 mode here is 16-bit and the desktop is 32-bit, so the desktop's own size
  // is all that is left.
  EXPECT_EQ(ChooseDisplaySize(shallow, desktop, {1280, 720}, true), (Size{1920, 1080}));
  EXPECT_EQ(ChooseDisplaySize(modes, desktop, {1280, 720}, false), (Size{1920, 1080}));
}

// The members are initialised in declaration order, and that order matters: `errors` must exist
// before `display` takes it, and `display` before `presenter`. All three work on the same fake
// video, so the tests can read every frame the presenter hands over through `w()`.
struct DisplayFixture {
  platform::TestPlatform platform;
  // This is the stop flag the ErrorReporter is built with. No test here sets it.
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{platform.recording_dialogs, stop};
  std::vector<std::string> lines;
  Display display{platform.fake_video, errors};
  Presenter presenter{platform.fake_video, display};
  platform::WindowHandle window = platform::kNoWindow;

  DisplayFixture() {
    // Reported errors are collected as text lines, so the tests can check the error number at the
    // start of a line.
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    platform::WindowDesc desc;
    desc.client_width = 640;
    desc.client_height = 480;
    // The constructor sets up the ordinary windowed case: a 640 x 480 window whose client and
    // output sizes equal the 640 x 480 test pictures. Tests that need another size change these
    // values after construction.
    window = platform.fake_video.CreateWindow(desc);
    display.FindWindowMonitor(window);
    display.state().client = {640, 480};
    display.SetOutput({640, 480});
  }
  // The `at` call throws rather than adding an entry, so a handle the fake video never created
  // fails loudly.
  platform::FakeVideo::Window& w() { return platform.fake_video.windows.at(window); }
};

// A picture whose pixel (x, y) has the value x + 1000 y.
struct TestPicture {
  int width, height;
  std::vector<uint32_t> pixels;
  TestPicture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(x + 1000 * y);
  }
  // The dirty rectangle is inclusive on all four sides, so a whole 640 x 480 picture is (0, 0,
  // 639, 479).
  Picture Whole() const { return Dirty(0, 0, width - 1, height - 1); }
  Picture Dirty(int l, int t, int r, int b) const {
    Picture p;
    // The Picture only borrows the pixel memory, so the TestPicture must outlive every Picture
    // made from it. Each pixel is 4 bytes, which gives a stride of width * 4.
    p.pixels = reinterpret_cast<const uint8_t*>(pixels.data());
    p.width = width;
    p.height = height;
    p.stride = width * 4;
    p.dirty = {l, t, r, b};
    return p;
  }
};

// The canvas is read as rows of the window's client width. memcpy reads the 4 bytes without any
// alignment assumption about the byte buffer.
uint32_t CanvasAt(const platform::FakeVideo::Window& w, int x, int y) {
  uint32_t v;
  std::memcpy(&v, &w.last_picture[(static_cast<size_t>(y) * w.client.w + x) * 4], 4);
  return v;
}

TEST(Presenter, AWindowAtThePicturesSizeDrawsOnlyTheChangedRectangle) {
  DisplayFixture f;
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Whole());  // the first presentation draws everything
  f.presenter.PresentWindow(0, f.window, pic.Dirty(10, 20, 29, 59));
  const platform::Frame& last = f.w().last_frame;
  // The inclusive dirty rectangle (10, 20, 29, 59) becomes a source rectangle given as x, y,
  // width, height: 29 - 10 + 1 = 20 wide and 59 - 20 + 1 = 40 high.
  EXPECT_EQ(last.source, (platform::Rect{10, 20, 20, 40}));
  EXPECT_EQ(last.dst_x, 10);
  EXPECT_EQ(last.dst_y, 20);
  // The window is exactly the picture's size, so there is no border to clear.
  EXPECT_FALSE(last.clear_outside);
  EXPECT_EQ(CanvasAt(f.w(), 29, 59), 29u + 59000u);
  EXPECT_EQ(f.w().presents, 2);
  // Nothing changed: nothing is drawn.
  f.presenter.PresentWindow(0, f.window, pic.Dirty(0, 0, -1, -1));
  EXPECT_EQ(f.w().presents, 2);
  // Uncovered: everything again.
  f.presenter.RequestRedraw(0);
  f.presenter.PresentWindow(0, f.window, pic.Dirty(0, 0, -1, -1));
  EXPECT_EQ(f.w().last_frame.source, (platform::Rect{0, 0, 640, 480}));
}

TEST(Presenter, ARectangleFromTheLeftEdgeToTheLastRowCoversTheWholeHeight) {
  DisplayFixture f;
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Whole());
  // The rectangle starts at the left edge and reaches the last row (479). The test expects it to
  // be widened upward to row 0, so 480 rows are drawn.
  f.presenter.PresentWindow(0, f.window, pic.Dirty(0, 100, 49, 479));
  EXPECT_EQ(f.w().last_frame.source, (platform::Rect{0, 0, 50, 480}));
  EXPECT_EQ(f.w().last_frame.dst_y, 0);
}

TEST(Presenter, SubWindowsAlwaysDrawTheChangedRectangle) {
  DisplayFixture f;
  // Window index 2 with a 200 x 100 picture: the dirty rectangle is drawn as given, however it
  // lies, and no scaling is counted.
  TestPicture pic(200, 100);  // not the output size of the main window
  platform::WindowHandle sub = f.platform.fake_video.CreateWindow({});
  f.presenter.PresentWindow(2, sub, pic.Whole());
  f.presenter.PresentWindow(2, sub, pic.Dirty(5, 5, 9, 9));
  // The inclusive rectangle (5, 5, 9, 9) is 5 x 5 pixels at (5, 5).
  EXPECT_EQ(f.platform.fake_video.windows.at(sub).last_frame.source, (platform::Rect{5, 5, 5, 5}));
  EXPECT_EQ(f.presenter.stats().scaled, 0);
}

TEST(Presenter, AWindowOfAnotherSizeShowsThePictureScaled) {
  DisplayFixture f;
  // The client is 960 x 720, which is 1.5 times the picture in each direction. Every presentation
  // therefore draws the whole client, whatever the dirty rectangle.
  f.display.state().client = {960, 720};
  f.display.SetOutput({960, 720});
  f.platform.fake_video.SetClientSize(f.window, 960, 720);
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Dirty(3, 3, 4, 4));
  EXPECT_EQ(f.w().last_frame.source, (platform::Rect{0, 0, 960, 720}));
  EXPECT_EQ(f.presenter.stats().bilinear, 1);
  // Pixel (0, 0) maps to picture pixel 0 under either filter, so it checks placement, not
  // filtering.
  EXPECT_EQ(CanvasAt(f.w(), 0, 0), pic.pixels[0]);
  f.display.settings().cpu_bilinear = false;
  f.presenter.PresentWindow(0, f.window, pic.Dirty(3, 3, 4, 4));
  EXPECT_EQ(f.presenter.stats().bilinear, 1);
  // Both presentations count as scaled, but only the first one, made with cpu_bilinear still on,
  // counts as bilinear.
  EXPECT_EQ(f.presenter.stats().scaled, 2);
  // Nearest neighbour: client pixel 959 takes picture pixel 959 * 2 / 3 = 639.
  EXPECT_EQ(CanvasAt(f.w(), 959, 0), pic.pixels[639]);
}

TEST(Presenter, AMaximisedWindowScalesSmoothlyWhateverTheSettings) {
  DisplayFixture f;
  f.display.settings().cpu_bilinear = false;
  // The keep mode and the bilinear setting are both turned off, yet the maximised window is still
  // expected to scale and to use smooth scaling.
  f.display.settings().scale_mode = kScaleKeep;
  DisplayState& s = f.display.state();
  s.maximised = true;
  f.platform.fake_video.SetClientSize(f.window, 1600, 900);
  s.client = {1600, 900};
  f.display.SetOutputFor({640, 480}, s.client);
  // The factor is 900 / 480 = 1.875, so the width is 640 * 1.875 = 1200. The picture is centred in
  // the 1600-pixel client, giving an origin of (1600 - 1200) / 2 = 200.
  EXPECT_EQ(s.output, (Size{1200, 900}));
  EXPECT_EQ(s.origin_x, 200);
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Whole());
  EXPECT_EQ(f.presenter.stats().bilinear, 1);
  // The output is narrower than the client, so the presenter must clear the side bars itself.
  EXPECT_TRUE(f.w().last_frame.clear_outside);
  EXPECT_EQ(f.w().last_frame.dst_x, 200);
  // The letterbox is black, the picture starts at the origin.
  EXPECT_EQ(CanvasAt(f.w(), 199, 450), 0u);
  EXPECT_EQ(CanvasAt(f.w(), 200, 0), pic.pixels[0]);
}

TEST(Presenter, FullScreenWithoutScalingIsCentredOneToOne) {
  DisplayFixture f;
  f.display.settings().scale_mode = kScaleKeep;
  f.display.settings().change_display_mode = false;
  // Without a mode change the monitor keeps its 1920 x 1080, so the unscaled 640 x 480 picture
  // sits in its centre.
  ASSERT_TRUE(f.display.EnterFullScreen(f.window, {640, 480}));
  const DisplayState& s = f.display.state();
  EXPECT_EQ(s.output, (Size{640, 480}));
  EXPECT_EQ(s.origin_x, (1920 - 640) / 2);
  EXPECT_EQ(s.origin_y, (1080 - 480) / 2);
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Whole());
  EXPECT_EQ(f.presenter.stats().scaled, 0);
  EXPECT_EQ(f.w().last_frame.dst_x, 640);
  EXPECT_EQ(f.w().last_frame.dst_y, 300);
  // The last pixel of the picture lands at (640 + 639, 300 + 479). The next check looks at the
  // column just left of the picture, which must stay black.
  EXPECT_EQ(CanvasAt(f.w(), 640 + 639, 300 + 479), pic.pixels.back());
  EXPECT_EQ(CanvasAt(f.w(), 639, 300), 0u);
  // The set's position in the window does not move the picture on the
  // monitor: it stays centred, whole.
  Picture moved = pic.Dirty(10, 20, 29, 59);
  moved.x = 50;
  moved.y = -30;
  f.presenter.PresentWindow(0, f.window, moved);
  EXPECT_EQ(f.w().last_frame.dst_x, 640);
  EXPECT_EQ(f.w().last_frame.dst_y, 300);
  EXPECT_EQ(f.w().last_frame.source, (platform::Rect{0, 0, 640, 480}));
  EXPECT_EQ(CanvasAt(f.w(), 640, 300), pic.pixels.front());
  EXPECT_EQ(CanvasAt(f.w(), 640 + 639, 300 + 479), pic.pixels.back());
}

// Each run builds a fresh fixture, so one position cannot leave state behind for the next.
// RequestRedraw makes every run present the whole picture.
TEST(Presenter, PicturesPlacedAtTheEndsOfTheIntRangeStayOutOfSight) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const int positions[] = {kMax, kMax - 5, kMin, kMin + 5};
  for (bool full_screen : {false, true}) {
    for (int pos : positions) {
      DisplayFixture f;
      if (full_screen) {
        f.display.settings().scale_mode = kScaleKeep;
        f.display.settings().change_display_mode = false;
        ASSERT_TRUE(f.display.EnterFullScreen(f.window, {640, 480}));
      }
      TestPicture pic(640, 480);
      Picture p = pic.Dirty(10, 20, 29, 59);
      p.x = pos;
      p.y = pos;
      f.presenter.RequestRedraw(0);
      f.presenter.PresentWindow(0, f.window, p);
      const platform::Frame& last = f.w().last_frame;
      const std::string where = std::to_string(pos) + (full_screen ? " full screen" : " windowed");
      if (full_screen) {
        // Full screen at the picture's size shows it centred, wherever the
        // set lies in the window.
        EXPECT_EQ(last.dst_x, 640) << where;
        EXPECT_EQ(last.dst_y, 300) << where;
        continue;
      }
      // In a window the destination is expected to be limited to plus or minus 1 << 29
      // (536870912), so the picture lies far outside the client. Every corner of the canvas
      // therefore stays black.
      EXPECT_EQ(last.dst_x, pos > 0 ? 1 << 29 : -(1 << 29)) << where;
      EXPECT_EQ(last.dst_y, pos > 0 ? 1 << 29 : -(1 << 29)) << where;
      for (int y : {0, 479})
        for (int x : {0, 639}) EXPECT_EQ(CanvasAt(f.w(), x, y), 0u) << where;
    }
  }
}

// A default Picture has no pixels. The first presentation paints the window black and the second
// adds no present.
TEST(Presenter, AWindowWithoutPictureIsPaintedBlackOnce) {
  DisplayFixture f;
  Picture none;
  f.presenter.PresentWindow(0, f.window, none);
  f.presenter.PresentWindow(0, f.window, none);
  EXPECT_EQ(f.w().presents, 1);
  EXPECT_EQ(f.w().last_frame.pixels, nullptr);
}

// The flag is set on the display's state before presenting, so no frame reaches the window at all.
TEST(Presenter, NothingIsShownWhileShuttingDown) {
  DisplayFixture f;
  f.display.state().shutting_down = true;
  TestPicture pic(640, 480);
  f.presenter.PresentWindow(0, f.window, pic.Whole());
  EXPECT_EQ(f.w().presents, 0);
}

// With fit scaling and a 1280 x 720 game, the fake's 1280 x 720, 32-bit mode is expected to be
// chosen, and the output fills it.
TEST(FullScreen, SwitchesToTheChosenModeAndBack) {
  DisplayFixture f;
  f.display.settings().scale_mode = kScaleFit;
  ASSERT_TRUE(f.display.EnterFullScreen(f.window, {1280, 720}));
  EXPECT_EQ(f.platform.fake_video.current_mode, (DisplayMode{1280, 720, 32, 60}));
  EXPECT_EQ(f.display.state().output, (Size{1280, 720}));
  EXPECT_TRUE(f.w().state.full_screen);
  // The cursor goes to the monitor's centre.
  ASSERT_FALSE(f.platform.fake_video.warps.empty());
  // 960 is half of the monitor's 1920-pixel width.
  EXPECT_EQ(f.platform.fake_video.warps.back().x, 960);
  f.display.LeaveFullScreen(f.window, false);
  EXPECT_FALSE(f.w().state.full_screen);
  EXPECT_EQ(f.display.state().output, (Size{640, 480}));
  // Leaving full screen brings back the 640 x 480 window output and resets the fake's current mode
  // to an empty DisplayMode.
  EXPECT_EQ(f.platform.fake_video.current_mode, DisplayMode{});
}

TEST(FullScreen, AMissingModeIsToldAndTheWindowStays) {
  DisplayFixture f;
  f.platform.fake_video.displays[0].modes = {{1920, 1080, 32, 60}, {1280, 720, 32, 60}};
  // The fake reports that the mode does not exist, even though 1280 x 720 is in its list. The
  // display must still refuse and show a dialog.
  f.platform.fake_video.full_screen_result = platform::FullScreenResult::kNoSuchMode;
  EXPECT_FALSE(f.display.EnterFullScreen(f.window, {1280, 720}));
  EXPECT_FALSE(f.display.state().full_screen);
  ASSERT_EQ(f.platform.recording_dialogs.boxes.size(), 1u);
  // The dialog text is stored in Shift JIS and converted to UTF-8 for the comparison. The message
  // names the requested 1280 x 720 resolution.
  EXPECT_EQ(sjis::ToUtf8(f.platform.recording_dialogs.boxes[0].text),
            "PC環境が 1280 x 720 解像度でのフルスクリーンに対応していません。");
}

TEST(FullScreen, ARefusedModeChangeIsReported) {
  DisplayFixture f;
  f.platform.fake_video.full_screen_result = platform::FullScreenResult::kRefused;
  EXPECT_FALSE(f.display.EnterFullScreen(f.window, {1280, 720}));
  EXPECT_FALSE(f.display.state().full_screen);
  ASSERT_EQ(f.lines.size(), 1u);
  // The rfind call with position 0 checks that the line starts with the error number.
  EXPECT_EQ(f.lines[0].rfind("error 105210:", 0), 0u);
}

TEST(DisplayBuffer, AnOutputWiderThan8192IsRefused) {
  DisplayFixture f;
  // A 9000-pixel width is over the 8192 limit, so no buffer is made and exactly one numbered error
  // line is written.
  EXPECT_FALSE(f.display.SetOutput({9000, 10}));
  EXPECT_EQ(f.display.buffer(), nullptr);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0].rfind("error 100010:", 0), 0u);
}

}  // namespace
}  // namespace kr::display
