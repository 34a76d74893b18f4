// The presentation scalers against pixman's bilinear and nearest transforms,
// 1280 x 720 to 1920 x 1080 and back (argument 0: 0 up, 1 down), in one run
// so that the ratios hold on a noisy machine:
//   Bilinear/<direction>/<sharp>/<workers>/<build>  (workers 0 = the calling
//       thread; build 1 SSE2, 2 AVX2)
//   Nearest/<direction>/<workers>
//   PixmanBilinear/<direction>, PixmanNearest/<direction>
// Compare the single-thread rows (workers 0) with pixman's, which runs on
// one thread.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <vector>

#include "bench/bench_pictures.h"
#include "core/worker_pool.h"
#include "graphics/scalers.h"

namespace kr::graphics {
namespace {

using bench::kFull;
using bench::kSmall;
using bench::Size;

struct Pictures : bench::PicturePair {
  explicit Pictures(int direction)
      : PicturePair(direction == 0 ? kSmall : kFull, direction == 0 ? kFull : kSmall, false) {}
};

void SetPixels(benchmark::State& state, Size to) {
  state.SetItemsProcessed(state.iterations() * int64_t{to.w} * to.h);
}

void Bilinear(benchmark::State& state) {
  Pictures p(static_cast<int>(state.range(0)));
  const bool sharp = state.range(1) != 0;
  const int workers = static_cast<int>(state.range(2));
  const auto build = static_cast<PixelBuild>(state.range(3));
  if (!PixelBuildSupported(build)) {
    state.SkipWithError("this processor does not run the build");
    return;
  }
  state.SetLabel(PixelBuildName(build));
  std::unique_ptr<core::WorkerPool> pool;
  if (workers > 0) pool = std::make_unique<core::WorkerPool>(workers);
  Scaler scaler(pool.get());
  scaler.SetBuild(build);
  for (auto _ : state) {
    scaler.Bilinear(p.src(), p.dst(), sharp, workers > 0);
    benchmark::DoNotOptimize(p.target.data());
  }
  SetPixels(state, p.to);
}
BENCHMARK(Bilinear)
    ->ArgNames({"up0_down1", "sharp", "workers", "build"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}, {1, 2}})
    ->ArgsProduct({{0, 1}, {1}, {2, 4}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Nearest(benchmark::State& state) {
  Pictures p(static_cast<int>(state.range(0)));
  const int workers = static_cast<int>(state.range(1));
  std::unique_ptr<core::WorkerPool> pool;
  if (workers > 0) pool = std::make_unique<core::WorkerPool>(workers);
  Scaler scaler(pool.get());
  for (auto _ : state) {
    scaler.Nearest(p.src(), p.dst());
    benchmark::DoNotOptimize(p.target.data());
  }
  SetPixels(state, p.to);
}
BENCHMARK(Nearest)
    ->ArgNames({"up0_down1", "workers"})
    ->ArgsProduct({{0, 1}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// pixman's bilinear filter over a scaling transform, one thread.
void PixmanBilinear(benchmark::State& state) {
  Pictures p(static_cast<int>(state.range(0)));
  bench::RunPixman(state, p, [&](pixman_image_t* src) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(p.from.w) / p.to.w),
                                pixman_double_to_fixed(static_cast<double>(p.from.h) / p.to.h));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  });
}
BENCHMARK(PixmanBilinear)->ArgName("up0_down1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman's nearest filter over the same transform, the peer of Nearest.
void PixmanNearest(benchmark::State& state) {
  Pictures p(static_cast<int>(state.range(0)));
  bench::RunPixman(state, p, [&](pixman_image_t* src) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(p.from.w) / p.to.w),
                                pixman_double_to_fixed(static_cast<double>(p.from.h) / p.to.h));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  });
}
BENCHMARK(PixmanNearest)->ArgName("up0_down1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kr::graphics
