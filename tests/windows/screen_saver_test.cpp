// How an executable carrying a screen saver starts, by its command line;
// and the preview drawn into a window of another program.
#include <gtest/gtest.h>

#include "platform/test_platform.h"
#include "resources/image_writers.h"
#include "windows/screen_saver.h"

namespace kr::windows {
namespace {

using S = ScreenSaverStart;

TEST(ScreenSaverStart, TheDecisionByTheWordsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> words;  // after the program name
    S start;
    uint64_t window;
  };
  const Case cases[] = {
      {{}, S::kConfigure, 0},
      {{"/c"}, S::kConfigure, 0},
      {{"-C"}, S::kConfigure, 0},
      {{"/c:1234"}, S::kConfigure, 0},
      {{"/c", "x"}, S::kRun, 0},  // configure takes two words only
      {{"/p", "4242"}, S::kPreview, 4242},
      {{"-P", "4242"}, S::kPreview, 4242},
      {{"/p", "0x2a00005"}, S::kPreview, 0x2a00005},
      {{"/p"}, S::kRun, 0},             // without a handle it is no preview
      {{"/p", "12", "x"}, S::kRun, 0},  // the preview takes three words
      {{"/p", "zz"}, S::kRun, 0},
      {{"/a"}, S::kPasswordChange, 0},
      {{"-A", "5"}, S::kPasswordChange, 0},
      {{"/s"}, S::kRun, 0},
      {{"/S", "x"}, S::kRun, 0},
      {{"-window-id", "0x400001"}, S::kPreview, 0x400001},
      {{"-window-id"}, S::kRun, 0},
      {{"-root"}, S::kRun, 0},
      {{"/pp", "12"}, S::kRun, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"saver"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ScreenSaverDecision d = DecideScreenSaverStart(words);
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(d.start, c.start) << shown;
    EXPECT_EQ(d.window, c.window) << shown;
  }
  EXPECT_TRUE(IsScreenSaverWord("/p"));
  EXPECT_TRUE(IsScreenSaverWord("-root"));
  EXPECT_FALSE(IsScreenSaverWord("game"));
  EXPECT_FALSE(IsScreenSaverWord("--headless"));
}

TEST(ScreenSaverPreview, DrawnAtTheCornerOfTheGivenWindowUntilItIsAskedToQuit) {
  platform::TestPlatform p;
  platform::FakeVideo& video = p.fake_video;
  video.foreign_windows[77] = {0, 0, 100, 80};
  std::vector<uint8_t> pixels(8 * 4 * 4, 0xAA);
  const std::vector<uint8_t> bmp = resources::EncodeBmp(pixels, 8, 4);
  std::vector<uint8_t> seen;
  int polls = 0;
  video.on_poll = [&] {
    if (++polls == 2) {
      seen = video.windows.begin()->second.last_picture;
      video.pending.push_back({platform::WindowEvent::Type::kQuitRequested});
    }
  };
  EXPECT_EQ(RunScreenSaverPreview(video, p.fixed_clock, 77, bmp), 0);
  ASSERT_EQ(seen.size(), 100u * 80 * 4);
  EXPECT_EQ(seen[0], 0xAA);                  // the picture
  EXPECT_EQ(seen[(3 * 100 + 7) * 4], 0xAA);
  EXPECT_EQ(seen[(4 * 100 + 7) * 4], 0);     // black beyond it
  // A window that cannot be used, or a picture that cannot be read.
  EXPECT_EQ(RunScreenSaverPreview(video, p.fixed_clock, 78, bmp), 1);
  EXPECT_EQ(RunScreenSaverPreview(video, p.fixed_clock, 77, std::vector<uint8_t>(20, 1)), 1);
}

}  // namespace
}  // namespace kr::windows
