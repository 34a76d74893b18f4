// The image-operation command's pixel work at 1920 x 1080 beside pixman's
// transforms and convolution filters and a straightforward box blur, all
// on one thread and in one run so that the ratios hold on a noisy machine:
//   ImageScale/<filter>/<direction>   vs PixmanScale/<filter>/<direction>
//       filter 0 nearest, 1 bilinear: 1280 x 720 -> 1920 x 1080
//       filter 2 bicubic, 3 Lanczos-2: 1920 x 1080 -> 960 x 540
//   ImageRotate/<smooth>              vs PixmanRotate/<smooth>   (30 degrees)
//   ImageBoxBlur/<radius>             vs PlainBoxBlur/<radius>   (op 5, all four channels)
//   ImageFilter/<op>: the per-pixel filters alone, for reference.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "bench/bench_pictures.h"
#include "graphics/image_filters.h"
#include "graphics/image_geometry.h"
#include "graphics/image_scale.h"
#include "graphics/scalers.h"

namespace kr::graphics {
namespace {

using bench::kFull;
using bench::kHalf;
using bench::kSmall;
using bench::Size;
using Pictures = bench::PicturePair;

// Reports items as destination pixels times iterations; the width is widened to int64_t before
// multiplying, so a 1920 x 1080 target adds 2,073,600 items per iteration without int overflow.
void Items(benchmark::State& state, Size s) {
  state.SetItemsProcessed(state.iterations() * int64_t{s.w} * s.h);
}

// The values are the benchmark argument itself (DenseRange 0 to 3), and their order matters
// because FromOf and ToOf split the filters with a single `<= kBilinear` test.
enum ScaleFilter { kNearest = 0, kBilinear = 1, kBicubic = 2, kLanczos = 3 };

// Filters 0 and 1 enlarge kSmall to kFull and filters 2 and 3 reduce kFull to kHalf, so FromOf and
// ToOf must keep the same split.
Size FromOf(int filter) { return filter <= kBilinear ? kSmall : kFull; }
Size ToOf(int filter) { return filter <= kBilinear ? kFull : kHalf; }

void ImageScale(benchmark::State& state) {
  const int filter = static_cast<int>(state.range(0));
  // The pictures are built before the timed loop, so allocation and filling are not measured.
  Pictures p(FromOf(filter), ToOf(filter), true);
  Scaler scaler;
  // Both regions span from pixel 0 to the last pixel index on each axis; the second holds the same
  // corners times 100 and goes only to the bilinear call, e.g. a 1280-wide source gives 1279 and
  // 127900.
  const ScaleRegion whole{0, 0, p.from.w - 1, p.from.h - 1};
  const ScaleRegion hundredths{0, 0, (p.from.w - 1) * 100, (p.from.h - 1) * 100};
  for (auto _ : state) {
    switch (filter) {
      case kNearest:
        scaler.Nearest(p.src(), whole, p.dst());
        break;
      case kBilinear:
        scaler.Bilinear(p.src(), hundredths, p.dst(), true, false);
        break;
      case kBicubic:
        ScaleBicubic(p.src(), whole, p.dst());
        break;
      default:
        ScaleLanczos2(p.src(), whole, p.dst());
        break;
    }
    // Keeps the compiler from discarding the writes into the target.
    benchmark::DoNotOptimize(p.target.data());
  }
  // Counted on the destination size, so an enlargement and a reduction are both measured per pixel
  // produced.
  Items(state, p.to);
}
BENCHMARK(ImageScale)->ArgName("filter")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman with the same filter: nearest and bilinear transforms, and its
// separable convolution with the cubic kernel (4 taps) or the Lanczos-2
// kernel stretched over the reduction (the same 8-pixel reach as ours).
void PixmanScale(benchmark::State& state) {
  const int filter = static_cast<int>(state.range(0));
  Pictures p(FromOf(filter), ToOf(filter), true);
  // pixman transforms map destination coordinates to source coordinates, so the scale is source
  // over destination: 1280 / 1920 = 0.667 when enlarging and 1920 / 960 = 2.0 when reducing.
  const double sx = static_cast<double>(p.from.w) / p.to.w, sy = static_cast<double>(p.from.h) / p.to.h;
  bench::RunPixman(state, p, [&](pixman_image_t* src) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src, &t);
    // PAD repeats the edge pixels, so taps that reach past the border read the nearest edge pixel
    // instead of zero.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    if (filter == kNearest) {
      pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    } else if (filter == kBilinear) {
      pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    } else {
      // Bicubic convolves a cubic reconstruction with an impulse sample; Lanczos-2 uses an impulse
      // reconstruction with a Lanczos-2 sample kernel scaled by sx and sy.
      const pixman_kernel_t reconstruct = filter == kBicubic ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_IMPULSE;
      const pixman_kernel_t sample = filter == kBicubic ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS2;
      int n = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &n, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), reconstruct, reconstruct, sample,
          sample, 4, 4);
      // n is the number of fixed-point values the call returned; the array is freed right after it
      // is handed to the image.
      pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
      std::free(params);
    }
  });
}
BENCHMARK(PixmanScale)->ArgName("filter")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void ImageRotate(benchmark::State& state) {
  Pictures p(kFull, kFull, true);
  // Any nonzero argument selects the smooth path.
  const bool smooth = state.range(0) != 0;
  for (auto _ : state) {
    Rotate(p.src(), p.dst(), 30, smooth);
    benchmark::DoNotOptimize(p.target.data());
  }
  Items(state, p.to);
}
BENCHMARK(ImageRotate)->ArgName("smooth")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman's affine transform: the same turn about (w div 2, h div 2), zero
// outside the picture.
void PixmanRotate(benchmark::State& state) {
  Pictures p(kFull, kFull, true);
  const bool smooth = state.range(0) != 0;
  bench::RunPixman(state, p, [&](pixman_image_t* src) {
    pixman_transform_t t, turn;
    // The halves are taken in integer arithmetic before widening to double, so 1920 and 1080 give
    // 960 and 540, and an odd size would round down.
    const double cx = p.from.w / 2, cy = p.from.h / 2;
    pixman_transform_init_translate(&t, pixman_double_to_fixed(cx), pixman_double_to_fixed(cy));
    // 30 degrees in radians, about 0.5236.
    const double a = 30 * std::numbers::pi / 180;
    pixman_transform_init_rotate(&turn, pixman_double_to_fixed(std::cos(a)),
                                 pixman_double_to_fixed(-std::sin(a)));
    pixman_transform_multiply(&t, &t, &turn);
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-cx), pixman_double_to_fixed(-cy));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, smooth ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST, nullptr, 0);
    // With no repeat, samples that fall outside the source read as transparent zero.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  });
}
BENCHMARK(PixmanRotate)->ArgName("smooth")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ImageBoxBlur(benchmark::State& state) {
  Pictures p(kFull, kFull, true);
  const int radius = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // BoxBlur works in place, so the untouched source is copied back with the timer paused;
    // otherwise each iteration would blur the previous result.
    state.PauseTiming();
    p.target = p.source;
    state.ResumeTiming();
    BoxBlur(p.dst(), radius, BlurAxes::kBoth, true);
    benchmark::DoNotOptimize(p.target.data());
  }
  Items(state, p.to);
}
// This runs one radius more than PlainBoxBlur, 256, which has no plain counterpart.
BENCHMARK(ImageBoxBlur)
    ->ArgName("radius")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The straightforward separable box blur: running sums along each row into
// a temporary picture, then along each column, a division per channel.
void PlainBoxBlurOnce(uint8_t* pixels, uint8_t* temp, int w, int h, int r) {
  // Horizontal pass: for each row and channel, a running sum over the window [max(x-r,0),
  // min(x+r,w-1)] is written into temp; the sum is at most 255 * (2r + 1), e.g. 32895 for r = 64,
  // well inside int.
  for (int y = 0; y < h; ++y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * w * 4;
    uint8_t* out = temp + static_cast<size_t>(y) * w * 4;
    for (int c = 0; c < 4; ++c) {
      int sum = 0;
      // Seeds the sum with the window for x = 0, clipped to the row when r >= w.
      for (int x = 0; x <= std::min(r, w - 1); ++x) sum += in[x * 4 + c];
      for (int x = 0; x < w; ++x) {
        // The divisor is the clipped window width, so edge pixels average fewer samples: with r =
        // 8, x = 0 gives 9 and x = 100 gives 17.
        const int count = std::min(x + r, w - 1) - std::max(x - r, 0) + 1;
        out[x * 4 + c] = static_cast<uint8_t>(sum / count);
        // After writing x, the pixel entering at x+r+1 is added and the one leaving at x-r is
        // dropped, leaving the window for x+1 in the sum.
        if (x + r + 1 < w) sum += in[(x + r + 1) * 4 + c];
        if (x - r >= 0) sum -= in[(x - r) * 4 + c];
      }
    }
  }
  // Vertical pass: it reads temp and writes back into pixels, so the result ends in the caller's
  // buffer and the source row data is no longer needed.
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 4; ++c) {
      // Addresses channel c of pixel (x, y) in either buffer, so one sliding-window loop serves
      // both reads from temp and writes to pixels.
      auto at = [&](uint8_t* p, int y) -> uint8_t& { return p[(static_cast<size_t>(y) * w + x) * 4 + c]; };
      int sum = 0;
      for (int y = 0; y <= std::min(r, h - 1); ++y) sum += at(temp, y);
      for (int y = 0; y < h; ++y) {
        const int count = std::min(y + r, h - 1) - std::max(y - r, 0) + 1;
        // Integer division truncates, so an average of 12.9 becomes 12.
        at(pixels, y) = static_cast<uint8_t>(sum / count);
        if (y + r + 1 < h) sum += at(temp, y + r + 1);
        if (y - r >= 0) sum -= at(temp, y - r);
      }
    }
  }
}

void PlainBoxBlur(benchmark::State& state) {
  Pictures p(kFull, kFull, true);
  // One uint32_t per pixel gives the w * h * 4 bytes the horizontal pass needs.
  std::vector<uint32_t> temp(p.source.size());
  const int radius = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    p.target = p.source;
    state.ResumeTiming();
    // Both pictures are kFull, so passing kFull's sizes matches the target buffer.
    PlainBoxBlurOnce(reinterpret_cast<uint8_t*>(p.target.data()), reinterpret_cast<uint8_t*>(temp.data()),
                     kFull.w, kFull.h, radius);
    benchmark::DoNotOptimize(p.target.data());
  }
  Items(state, p.to);
}
BENCHMARK(PlainBoxBlur)
    ->ArgName("radius")
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The per-pixel filters: 0 brightness, 1 sepia, 2 negative, 3 soft blur
// (radius 8), 4 mosaic (16), 5 swirl, 6 wave.
void ImageFilter(benchmark::State& state) {
  Pictures p(kFull, kFull, true);
  const int op = static_cast<int>(state.range(0));
  SwirlTables swirl;
  // Ops 5 and 6 read from the source and write into this separate buffer; ops 0 to 4 modify the
  // target in place.
  std::vector<uint32_t> out(p.source.size());
  // A row stride of kFull.w * 4 bytes, 7680 for 1920 pixels, with no padding between rows.
  const TargetImage o{reinterpret_cast<uint8_t*>(out.data()), kFull.w, kFull.h, kFull.w * 4};
  for (auto _ : state) {
    state.PauseTiming();
    // Restoring the target before every iteration keeps the in-place filters working on the same
    // input each time.
    p.target = p.source;
    state.ResumeTiming();
    switch (op) {
      case 0:
        Brightness(p.dst(), 160);
        break;
      case 1:
        Sepia(p.dst());
        break;
      case 2:
        Negative(p.dst());
        break;
      case 3:
        SoftBlur(p.dst(), 8, true);
        break;
      case 4:
        Mosaic(p.dst(), 16);
        break;
      case 5:
        swirl.Swirl(p.src(), o, 900);
        break;
      default:
        Wave(p.src(), o, WaveKind::kBoth, 12, 0);
        break;
    }
    benchmark::DoNotOptimize(p.target.data());
  }
  Items(state, p.to);
}
// DenseRange(0, 6) runs every op once, and op 6 is the one that reaches the default case.
BENCHMARK(ImageFilter)->ArgName("op")->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kr::graphics
