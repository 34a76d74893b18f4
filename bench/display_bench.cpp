// The presentation scalers against pixman's bilinear transform, 1280 x 720
// to 1920 x 1080 and back (argument 0: 0 up, 1 down), in one run so that
// the ratios hold on a noisy machine:
//   Bilinear/<direction>/<sharp>/<workers>  (workers 0 = the calling thread)
//   Nearest/<direction>/<workers>
//   PixmanBilinear/<direction>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <memory>
#include <random>
#include <vector>

#include "core/worker_pool.h"
#include "display/scalers.h"

namespace kr::display {
namespace {

struct Size {
  int w, h;
};
constexpr Size kSmall{1280, 720};
constexpr Size kLarge{1920, 1080};

// An opaque picture with smooth gradients and some noise.
std::vector<uint32_t> Picture(Size s, uint32_t seed) {
  std::vector<uint32_t> p(static_cast<size_t>(s.w) * s.h);
  std::mt19937 rng(seed);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / s.w), g = static_cast<uint32_t>(y * 255 / s.h);
      const uint32_t b = rng() & 0xFF;
      p[static_cast<size_t>(y) * s.w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  return p;
}

struct Pictures {
  Size from, to;
  std::vector<uint32_t> source, target;
  explicit Pictures(int direction)
      : from(direction == 0 ? kSmall : kLarge),
        to(direction == 0 ? kLarge : kSmall),
        source(Picture(from, 1)),
        target(static_cast<size_t>(to.w) * to.h) {}
  SourceImage src() const { return {reinterpret_cast<const uint8_t*>(source.data()), from.w, from.h, from.w * 4}; }
  TargetImage dst() { return {reinterpret_cast<uint8_t*>(target.data()), to.w, to.h, to.w * 4}; }
};

void SetPixels(benchmark::State& state, Size to) {
  state.SetItemsProcessed(state.iterations() * int64_t{to.w} * to.h);
}

void Bilinear(benchmark::State& state) {
  Pictures p(static_cast<int>(state.range(0)));
  const bool sharp = state.range(1) != 0;
  const int workers = static_cast<int>(state.range(2));
  std::unique_ptr<core::WorkerPool> pool;
  if (workers > 0) pool = std::make_unique<core::WorkerPool>(workers);
  Scaler scaler(pool.get());
  for (auto _ : state) {
    scaler.Bilinear(p.src(), p.dst(), sharp, workers > 0);
    benchmark::DoNotOptimize(p.target.data());
  }
  SetPixels(state, p.to);
}
BENCHMARK(Bilinear)
    ->ArgNames({"up0_down1", "sharp", "workers"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{0, 1}, {1}, {2, 4}})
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
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, p.from.w, p.from.h, p.source.data(), p.from.w * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, p.to.w, p.to.h, p.target.data(), p.to.w * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(p.from.w) / p.to.w),
                              pixman_double_to_fixed(static_cast<double>(p.from.h) / p.to.h));
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, p.to.w, p.to.h);
    benchmark::DoNotOptimize(p.target.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  SetPixels(state, p.to);
}
BENCHMARK(PixmanBilinear)->ArgName("up0_down1")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kr::display
