// The window chrome over the test platform: the menu bar strip takes its
// room above the picture as a menu bar does, clicks on it open the bar's
// menus, a popup waits for the user, and what the player sees is compared
// with pictures that were looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/sjis.h"
#include "platform/test_platform.h"
#include "tests/support/picture_compare.h"
#include "windows/window_chrome.h"

namespace kr::windows {
namespace {

using platform::WindowEvent;
using T = platform::WindowEvent::Type;

const std::filesystem::path kGoldens = std::filesystem::path(KR_WINDOWS_GOLDEN_DIR);

// A picture of soft diagonal bands, so that what is drawn over it shows.
std::vector<uint8_t> Backdrop(int w, int h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
      q[0] = static_cast<uint8_t>(120 + ((x + y) / 8 % 2) * 40);
      q[1] = static_cast<uint8_t>(60 + y / 4);
      q[2] = static_cast<uint8_t>(40 + x / 4);
      q[3] = 255;
    }
  return p;
}

MenuTable SampleMenus() {
  MenuTable t;
  Menu root, file, edit, recent;
  root.entries = {{"&File", 0, false, true, false, 1},
                  {"&Edit", 0, false, true, false, 2},
                  {sjis::FromUtf8("表示(&V)"), 70},
                  {"Help", 80, false, false}};
  file.entries = {{"&New", 11}, {"&Open...", 12}, {"", 0, true, false}, {"E&xit", 13}};
  edit.entries = {{"&Undo", 21, false, true, true},
                  {"Cu&t", 22, false, false},
                  {"", 0, true, false},
                  {sjis::FromUtf8("貼り付け(&P)"), 23},
                  {"&Recent", 0, false, true, false, 3}};
  recent.entries = {{"one.txt", 31}, {"two.txt", 32}};
  t.menus = {root, file, edit, recent};
  return t;
}

struct ChromeFixture {
  platform::TestPlatform platform;
  platform::FakeVideo& video = platform.fake_video;
  WindowChrome chrome{video, platform.fixed_clock};
  platform::WindowHandle h = platform::kNoWindow;
  std::vector<uint8_t> picture;
  int width, height;

  explicit ChromeFixture(int w = 320, int ht = 200) : width(w), height(ht) {
    video.interactive = true;
    platform::WindowDesc d;
    d.client_width = w;
    d.client_height = ht;
    d.centre = false;
    d.x = 100;
    d.y = 50;
    h = chrome.CreateWindow(d);
    picture = Backdrop(w, ht);
    chrome.SetRepaint([this](platform::WindowHandle) { Present(); });
  }
  void Present() { chrome.Present(h, picture.data(), width, height, width * 4); }
  platform::FakeVideo::Window& window() { return video.windows.at(h); }
  std::string CompareWindow(const std::string& golden) {
    const auto& w = window();
    return testing::CompareWithGolden(kGoldens / golden, w.last_picture.data(), w.client.w, w.client.h, 2);
  }
  // Plays the user: each poll runs the next step.
  void Play(std::vector<std::function<void()>> steps) {
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto next = std::make_shared<size_t>(0);
    video.on_poll = [shared, next] {
      if (*next < shared->size()) (*shared)[(*next)++]();
    };
  }
};

TEST(WindowChrome, TheMenuBarTakesAStripAboveTheClientArea) {
  ChromeFixture f;
  EXPECT_EQ(f.chrome.ClientRect(f.h), (platform::Rect{100, 50, 320, 200}));
  f.chrome.SetMenuBar(f.h, SampleMenus());
  // The platform window grew by the strip; the client area kept its size
  // and lies below the strip.
  EXPECT_EQ(f.window().client.h, 200 + gui::kMenuBarHeight);
  EXPECT_EQ(f.chrome.ClientRect(f.h), (platform::Rect{100, 50 + gui::kMenuBarHeight, 320, 200}));
  EXPECT_EQ(f.chrome.Borders(f.h).top, f.video.borders.top + gui::kMenuBarHeight);
  f.chrome.SetClientSize(f.h, 400, 250);
  EXPECT_EQ(f.window().client.h, 250 + gui::kMenuBarHeight);
  // Events below the strip reach the engine in client coordinates; the
  // strip's own stay with the bar.
  f.video.pending = {{T::kMouseMove, f.h, 30, 5}, {T::kMouseMove, f.h, 30, 45}, {T::kResized, f.h, 400, 270}};
  std::vector<WindowEvent> out;
  f.chrome.PollEvents(&out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].b, 45 - gui::kMenuBarHeight);
  EXPECT_EQ(out[1].b, 250);
  // Without the bar the window shrinks back.
  f.chrome.SetMenuBar(f.h, {});
  EXPECT_EQ(f.window().client.h, 250);
  EXPECT_EQ(f.chrome.ClientRect(f.h).y, 50);
}

TEST(WindowChrome, MenuBarPicture) {
  ChromeFixture f;
  f.chrome.SetMenuBar(f.h, SampleMenus());
  f.Present();
  const std::string d = f.CompareWindow("menu_bar.png");
  EXPECT_TRUE(d.empty()) << d;
}

TEST(WindowChrome, AClickOnTheBarOpensItsMenuAndTheChoiceArrivesAsAMenuCommand) {
  ChromeFixture f;
  f.chrome.SetMenuBar(f.h, SampleMenus());
  f.Present();
  // "Edit" lies right of "File"; its third row (after a separator) is
  // the paste entry.
  const int edit_x = f.chrome.painter().LabelWidth("&File") + 2 * gui::kBarItemPadding + 4;
  const int paste_y = gui::kMenuBarHeight + 3 + 2 * gui::kPopupItemHeight + gui::kPopupSeparatorHeight + 11;
  std::string picture_difference = "not compared";
  f.Play({
      [&] {},
      [&] {
        // The drop-down of Edit is open: it is what the player sees.
        picture_difference = f.CompareWindow("menu_bar_open.png");
        f.video.pending.push_back({T::kMouseMove, f.h, edit_x + 20, paste_y});
        f.video.pending.push_back({T::kMouseUp, f.h, edit_x + 20, paste_y, 1});
      },
  });
  f.video.pending = {{T::kMouseDown, f.h, edit_x, 10, 1}, {T::kMouseMove, f.h, 60, 40}};
  std::vector<WindowEvent> out;
  f.chrome.PollEvents(&out);
  EXPECT_TRUE(picture_difference.empty()) << picture_difference;
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].type, T::kMenuCommand);
  EXPECT_EQ(out[0].a, 23);
  // The turn's other events follow.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].type, T::kMouseMove);
  // The menu is gone from the window.
  const std::string d = f.CompareWindow("menu_bar.png");
  EXPECT_TRUE(d.empty()) << d;
}

TEST(WindowChrome, AltAndAnAccessKeyOpenTheBarMenuFromTheKeyboard) {
  ChromeFixture f;
  f.chrome.SetMenuBar(f.h, SampleMenus());
  f.Play({[] {}, [&] {
             for (int vk : {40, 39, 13}) f.video.pending.push_back({T::kKeyDown, f.h, vk});
           }});
  // Alt+F opens File with New highlighted; Down moves to Open; Right goes
  // over to Edit with Undo highlighted; Enter chooses Undo.
  f.video.pending = {{T::kKeyDown, f.h, 'F', 0, platform::kModAlt}};
  std::vector<WindowEvent> out;
  f.chrome.PollEvents(&out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, T::kMenuCommand);
  EXPECT_EQ(out[0].a, 21);
}

TEST(WindowChrome, PopupWithCheckedAndGreyedItemsWaitsForTheUser) {
  ChromeFixture f;
  f.Present();
  const MenuTable t = SampleMenus();
  std::string picture_difference = "not compared";
  f.Play({
      [&] {},
      [&] {
        picture_difference = f.CompareWindow("popup.png");
        f.video.pending.push_back({T::kKeyDown, f.h, 27});
      },
  });
  bool chosen = true;
  EXPECT_EQ(f.chrome.TrackPopup(f.h, t, 2, 40, 30, &chosen), 0);
  EXPECT_FALSE(chosen);
  EXPECT_TRUE(picture_difference.empty()) << picture_difference;
}

TEST(WindowChrome, WithoutAnyoneToAnswerAPopupEndsAtOnceWithNothingChosen) {
  ChromeFixture f;
  f.video.interactive = false;
  int polls = 0;
  f.video.on_poll = [&] { ++polls; };
  EXPECT_EQ(f.chrome.TrackPopup(f.h, SampleMenus(), 1, 10, 10), 0);
  EXPECT_EQ(polls, 0);
}

TEST(WindowChrome, ACloseRequestWhileAMenuIsOpenCancelsItAndReachesTheEngine) {
  ChromeFixture f;
  f.Play({[&] { f.video.pending.push_back({T::kCloseRequested, f.h}); }});
  EXPECT_EQ(f.chrome.TrackPopup(f.h, SampleMenus(), 1, 10, 10), 0);
  std::vector<WindowEvent> out;
  f.chrome.PollEvents(&out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, T::kCloseRequested);
}

TEST(WindowChrome, FullScreenDrawsTheStripOverThePictureOnlyWhileShown) {
  ChromeFixture f;
  f.chrome.SetMenuBar(f.h, SampleMenus());
  ASSERT_EQ(f.chrome.EnterFullScreen(f.h, 0, nullptr), platform::FullScreenResult::kDone);
  EXPECT_EQ(f.chrome.StripHeight(f.h), 0);
  EXPECT_EQ(f.chrome.ClientRect(f.h), f.video.ClientRect(f.h));
  f.chrome.SetStripShown(f.h, true);
  f.Present();
  const auto& w = f.window();
  // The strip's background colour at its left end, over the picture.
  auto at = [&](int x, int y) {
    const uint8_t* p = &w.last_picture[(static_cast<size_t>(y) * w.client.w + x) * 4];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  };
  EXPECT_EQ(at(w.client.w - 2, 5), gui::kMenuBackground);
  f.chrome.SetStripShown(f.h, false);
  f.Present();
  EXPECT_NE(at(w.client.w - 2, 5), gui::kMenuBackground);
  f.chrome.LeaveFullScreen(f.h);
  EXPECT_EQ(f.chrome.StripHeight(f.h), gui::kMenuBarHeight);
}

}  // namespace
}  // namespace kr::windows
