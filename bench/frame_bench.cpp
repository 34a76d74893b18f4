// A whole frame of the bundled demo through the engine's real frame step:
// the script passes, the composition of the layer tree and the presentation,
// with the fixed clock (no pacing sleeps) so every measured moment is work.
// The headless windows keep a canvas here, so every presentation copies its
// changed rectangle out as a real window's picture upload does (the plain
// headless output only records the frame and would make presenting free).
//
// The scene is the demo's busiest: the first story page while its text is
// typed, one character by every few frames into the message window, over the
// background and the first character, with the ten petals of the second task
// falling across the whole screen. The run is started afresh for every
// repetition, plays up to that page (opening movie and title card, about
// 6.3 s of game time) and then times the next frames one by one. Reported:
//   fps                    frames per second one core manages
//   core_at_60fps          the share of one core a 60 fps run of the scene
//                          takes (1.0 = the whole core)
//   blends_per_frame       layer rectangles blended per frame
//   composed_px_per_frame  their pixels
//   presented_px_per_frame pixels handed to the window per frame
//   frames_changed         share of the frames that handed pixels over
//   changed_px             pixels of the window that differ between the
//                          first and the last measured frame (the petals
//                          moved and the text grew)
// Run with --benchmark_repetitions and read the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "platform/headless_platform.h"
#include "platform/memory_video.h"

namespace kr {
namespace {

// The message window of the first story page is open from about frame 375
// and its text is typed until about frame 490; the petals fall throughout.
constexpr int64_t kSceneFrame = 380;
constexpr int64_t kMeasuredFrames = 100;

void RunScene(benchmark::State& state, bool full_redraw) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::unique_ptr<platform::Platform> platform = platform::CreateHeadlessPlatform(true, true);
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
    // The composition and presentation figures are read at the same two
    // moments, so they cover the same frames.
    Clock::time_point start{}, end{};
    graphics::Compositor::Stats composed_before, composed_after;
    display::Presenter::Stats presented_before, presented_after;
    int64_t frames_drawn = 0, last_pixels_drawn = 0;
    int64_t screen_pixels = 0;
    std::vector<uint8_t> first_canvas;
    const std::vector<uint8_t>* canvas = nullptr;
    video->on_poll = [&] {
      const int64_t frame = engine.frames_run();
      if (frame < kSceneFrame || end != Clock::time_point{}) return;
      const graphics::Compositor* compositor = engine.compositor();
      const display::Presenter::Stats& presented = engine.presenter().stats();
      if (start == Clock::time_point{}) {
        for (auto& entry : video->windows)
          if (canvas == nullptr || entry.second.last_picture.size() > canvas->size()) canvas = &entry.second.last_picture;
        if (canvas != nullptr) first_canvas = *canvas;
        if (compositor) composed_before = compositor->stats();
        presented_before = presented;
        last_pixels_drawn = presented.pixels_drawn;
        start = Clock::now();
      } else if (frame == kSceneFrame + kMeasuredFrames) {
        end = Clock::now();
        if (compositor) composed_after = compositor->stats();
        presented_after = presented;
      }
      // A frame that handed pixels to the window changed what it shows.
      if (frame > kSceneFrame && presented.pixels_drawn != last_pixels_drawn) ++frames_drawn;
      last_pixels_drawn = presented.pixels_drawn;
      if (full_redraw && end == Clock::time_point{}) {
        // The worst case: the whole display set is recomposed and presented
        // as if every layer had changed.
        graphics::LayerRecord* set = graphics::RecordOf(engine.layers()->display_set(0));
        if (set == nullptr) return;
        screen_pixels = set->width * set->height;
        graphics::Rect whole{0, 0, set->width - 1, set->height - 1};
        graphics::MergeDamage(*set, whole);
      }
    };
    if (engine.Run() != engine::kExitNormal || !first_error.empty()) {
      state.SkipWithError(("the demo did not run cleanly: " + first_error).c_str());
      return;
    }
    if (start == Clock::time_point{} || end == Clock::time_point{}) {
      state.SkipWithError("the run ended before the measured frames");
      return;
    }
    if (const graphics::LayerRecord* set = graphics::RecordOf(engine.layers()->display_set(0)))
      screen_pixels = set->width * set->height;
    int64_t changed_pixels = 0;
    if (canvas != nullptr && canvas->size() == first_canvas.size())
      for (size_t i = 0; i < first_canvas.size(); i += 4)
        changed_pixels += std::memcmp(&first_canvas[i], &(*canvas)[i], 4) != 0;
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds / kMeasuredFrames);
    const double fps = kMeasuredFrames / seconds;
    const double frames = kMeasuredFrames;
    state.counters["fps"] = fps;
    state.counters["core_at_60fps"] = 60.0 / fps;
    state.counters["blends_per_frame"] = (composed_after.blends - composed_before.blends) / frames;
    state.counters["composed_px_per_frame"] =
        (composed_after.pixels_blended - composed_before.pixels_blended) / frames;
    state.counters["presented_px_per_frame"] =
        (presented_after.pixels_drawn - presented_before.pixels_drawn) / frames;
    state.counters["frames_changed"] = static_cast<double>(frames_drawn) / frames;
    state.counters["changed_px"] = static_cast<double>(changed_pixels);
    state.counters["screen_px"] = static_cast<double>(screen_pixels);
  }
}

// As the engine runs it: only the areas that changed are recomposed and
// presented (the petals, the typed text).
void BM_DemoBusiestSceneFrame(benchmark::State& state) { RunScene(state, false); }
// The worst case of the same scene: the whole screen recomposed and
// presented every frame.
void BM_DemoBusiestSceneFullFrame(benchmark::State& state) { RunScene(state, true); }

// One run is one iteration; the time shown is that of one frame.
BENCHMARK(BM_DemoBusiestSceneFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoBusiestSceneFullFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kr
