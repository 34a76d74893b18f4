// A whole frame of the bundled demo through the engine's real frame step:
// the script passes, the composition of the layer tree and the presentation
// into the headless platform's output, with the fixed clock (no pacing
// sleeps) so every measured moment is work.
//
// The scene is the demo's busiest: the first story page, where the
// background, both characters, the message window with its text drawn
// character by character and the ten falling petals of the second task are
// all on the screen. The run is started afresh for every repetition, plays
// up to that page (opening movie and title card, about 8.5 s of game time)
// and then times the next frames one by one. Reported:
//   fps            frames per second one core manages
//   core_at_60fps  the share of one core a 60 fps run of the scene takes
//                  (1.0 = the whole core)
// Run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "platform/headless_platform.h"
#include "platform/memory_video.h"

namespace kr {
namespace {

// The first story page is on the screen from about frame 510; its text is
// still being typed and the petals fall for many seconds after.
constexpr int64_t kSceneFrame = 540;
constexpr int64_t kMeasuredFrames = 240;

void BM_DemoBusiestSceneFrame(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::unique_ptr<platform::Platform> platform = platform::CreateHeadlessPlatform(true);
    auto* video = dynamic_cast<platform::MemoryVideo*>(&platform->video());
    if (video == nullptr) {
      state.SkipWithError("the headless platform has no memory video");
      return;
    }
    engine::CommandLine cl;
    cl.game_dir = KR_DEMO_FOLDER;
    cl.headless = true;
    cl.fixed_clock = true;
    cl.frames = kSceneFrame + kMeasuredFrames + 1;
    engine::Engine engine(*platform, cl);
    std::string first_error;
    engine.errors().SetLineSink([&](const std::string& line) {
      if (first_error.empty()) first_error = line;
    });
    video->pending.push_back({platform::WindowEvent::Type::kActivated, 1});
    // Called once per main-loop turn, before the turn's messages and frame
    // step: the time between the turns that start frames kSceneFrame and
    // kSceneFrame + kMeasuredFrames is the time of kMeasuredFrames frames.
    Clock::time_point start{}, end{};
    video->on_poll = [&] {
      const int64_t frame = engine.frames_run();
      if (frame == kSceneFrame && start == Clock::time_point{}) start = Clock::now();
      if (frame == kSceneFrame + kMeasuredFrames && end == Clock::time_point{}) end = Clock::now();
    };
    if (engine.Run() != engine::kExitNormal || !first_error.empty()) {
      state.SkipWithError(("the demo did not run cleanly: " + first_error).c_str());
      return;
    }
    if (start == Clock::time_point{} || end == Clock::time_point{}) {
      state.SkipWithError("the run ended before the measured frames");
      return;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds / kMeasuredFrames);
    const double fps = kMeasuredFrames / seconds;
    state.counters["fps"] = fps;
    state.counters["core_at_60fps"] = 60.0 / fps;
  }
}
// One run is one iteration; the time shown is that of one frame.
BENCHMARK(BM_DemoBusiestSceneFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kr
