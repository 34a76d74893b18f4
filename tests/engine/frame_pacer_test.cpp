#include "engine/frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kr::engine {
namespace {

// A clock whose "work" between frames is set by the test.
struct PacedRun {
  platform::FixedClock clock{1000};
  FramePacer pacer{clock};
  PacedRun() { pacer.Start(); }
  // One frame: `work` ms of script and drawing, then pacing.
  bool Frame(uint32_t work) {
    clock.Advance(work);
    return pacer.Pace();
  }
};

TEST(FramePacer, SixtyFramesTakeOneSecondWithFractionsCarried) {
  PacedRun r;
  std::vector<uint32_t> lengths;
  uint32_t last = r.clock.NowMs();
  for (int i = 0; i < 60; ++i) {
    EXPECT_FALSE(r.Frame(2));
    lengths.push_back(r.clock.NowMs() - last);
    last = r.clock.NowMs();
  }
  EXPECT_EQ(r.clock.NowMs(), 2000u);
  // 1000/60 = 16.67 ms: frames of 16 and 17 ms only.
  for (uint32_t l : lengths) EXPECT_TRUE(l == 16 || l == 17) << l;
}

TEST(FramePacer, LongOverrunIsDroppedInsteadOfCaughtUp) {
  PacedRun r;
  for (int i = 0; i < 10; ++i) r.Frame(1);
  // A frame that takes 270 ms overruns by about 254 ms: the overrun is
  // dropped, so the frames after it are paced normally again.
  r.Frame(270);
  uint32_t before = r.clock.NowMs();
  for (int i = 0; i < 6; ++i) r.Frame(1);
  uint32_t took = r.clock.NowMs() - before;
  EXPECT_GE(took, 6u * 16u);
  EXPECT_LE(took, 6u * 17u);
}

TEST(FramePacer, OverrunOfThreeFramesAsksToSkipOnlyWhenAllowed) {
  PacedRun r;
  r.Frame(1);
  EXPECT_TRUE(r.Frame(16 + 3 * 17 + 1));
  PacedRun no_skip;
  no_skip.pacer.SetFrameSkip(false);
  no_skip.Frame(1);
  EXPECT_FALSE(no_skip.Frame(16 + 3 * 17 + 1));
}

TEST(FramePacer, CountsFramesPerSecondAndRestartsOnNewRate) {
  PacedRun r;
  for (int i = 0; i < 70; ++i) r.Frame(1);
  EXPECT_NEAR(r.pacer.frames_last_second(), 60, 1);
  r.pacer.SetFrameRate(30);
  EXPECT_EQ(r.pacer.frame_rate(), 30);
  uint32_t before = r.clock.NowMs();
  for (int i = 0; i < 30; ++i) r.Frame(1);
  // 30 frames of 33 or 34 ms; the carried fraction keeps the sum within 1 ms of a second.
  EXPECT_NEAR(static_cast<int>(r.clock.NowMs() - before), 1000, 1);
}

TEST(FramePacer, ZeroFrameRateDoesNotDivideByZero) {
  PacedRun r;
  r.pacer.SetFrameRate(0);
  uint32_t before = r.clock.NowMs();
  r.Frame(0);
  EXPECT_EQ(r.clock.NowMs() - before, 1000u);
}

}  // namespace
}  // namespace kr::engine
