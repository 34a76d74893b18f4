// Pictures shared by the benchmarks of the scalers and the image operations:
// a source of one size and a destination of another, as 32-bit pixels, and
// pixman run over them for comparison.
#pragma once

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "graphics/picture_view.h"

namespace kr::graphics::bench {

struct Size {
  int w, h;
};
inline constexpr Size kSmall{1280, 720};
inline constexpr Size kFull{1920, 1080};
inline constexpr Size kHalf{960, 540};

// Smooth gradients in red and green, noise in blue; with `holes` every
// third 64 x 64 square is half transparent, else the picture is opaque.
inline std::vector<uint32_t> GradientPicture(Size s, uint32_t seed, bool holes) {
  std::vector<uint32_t> p(static_cast<size_t>(s.w) * s.h);
  std::mt19937 rng(seed);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const uint32_t r = static_cast<uint32_t>(x * 255 / s.w), g = static_cast<uint32_t>(y * 255 / s.h);
      const uint32_t b = rng() & 0xFF;
      const uint32_t a = holes && (x / 64 + y / 64) % 3 == 0 ? 0x80 : 0xFF;
      p[static_cast<size_t>(y) * s.w + x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  return p;
}

struct PicturePair {
  Size from, to;
  std::vector<uint32_t> source, target;
  PicturePair(Size f, Size t, bool holes)
      : from(f), to(t), source(GradientPicture(f, 1, holes)), target(static_cast<size_t>(t.w) * t.h) {}
  SourceImage src() const {
    return {reinterpret_cast<const uint8_t*>(source.data()), from.w, from.h, from.w * 4};
  }
  TargetImage dst() { return {reinterpret_cast<uint8_t*>(target.data()), to.w, to.h, to.w * 4}; }
};

// Runs pixman's SRC composite of the pair's source, set up by `setup`
// (transform, filter, repeat), into its destination; counts the
// destination's pixels as items.
template <class Setup>
void RunPixman(benchmark::State& state, PicturePair& p, Setup setup) {
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, p.from.w, p.from.h, p.source.data(), p.from.w * 4);
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, p.to.w, p.to.h, p.target.data(), p.to.w * 4);
  setup(src);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, p.to.w, p.to.h);
    benchmark::DoNotOptimize(p.target.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * int64_t{p.to.w} * p.to.h);
}

}  // namespace kr::graphics::bench
