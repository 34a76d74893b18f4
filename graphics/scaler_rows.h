// Internal: the two row routines of the bilinear scaler, in the form of one
// processor build. The SSE2 form lives in scalers.cpp, the AVX2 form in
// scalers_avx2.cpp (the only file built with -mavx2; it runs only on
// processors that report AVX2). Every form gives the same bytes.
#pragma once

#include <cstdint>

#include "graphics/pixel_ops.h"
#include "graphics/scalers.h"

namespace kr::graphics {

struct BilinearRowRoutines {
  // One source row interpolated along x for `count` destination columns:
  // 4 channels per column, each (256 - fx) * p0 + fx * p1 (at most 65280).
  // The first `paired` columns have their right neighbour inside the row
  // (p1 at index + 1); the rest read the last pixel, `last`, for p1.
  // `weights`: per column (256 - f) four times, then f four times.
  void (*horizontal)(const uint8_t* row, int last, const AxisSample* columns, int count, int paired,
                     const uint16_t* weights, uint16_t* out);
  // ((256 - fy) * top + fy * bottom) >> 16 for `channels` values.
  void (*vertical)(const uint16_t* top, const uint16_t* bottom, uint32_t fy, int channels, uint8_t* out);
};

// The routines of `build` (an unsupported or unknown build gives the best
// supported one below it).
const BilinearRowRoutines& GetBilinearRowRoutines(PixelBuild build);

#if defined(KIRANO_X86_SIMD)
const BilinearRowRoutines& Avx2BilinearRowRoutines();
#endif

// The scalar tail shared by every form: columns [from, count). Static, so
// that each form keeps its own copy built for its own processor.
static inline void HorizontalTail(const uint8_t* row, int last, const AxisSample* columns, int from, int count,
                           uint16_t* out) {
  for (int x = from; x < count; ++x) {
    const int i0 = columns[x].index;
    const int i1 = i0 + 1 < last ? i0 + 1 : last;
    const uint32_t f = static_cast<uint32_t>(columns[x].fraction);
    const uint8_t* p0 = row + static_cast<size_t>(i0) * 4;
    const uint8_t* p1 = row + static_cast<size_t>(i1) * 4;
    for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<uint16_t>((256 - f) * p0[c] + f * p1[c]);
  }
}

static inline void VerticalTail(const uint16_t* top, const uint16_t* bottom, uint32_t fy, int from, int channels,
                         uint8_t* out) {
  for (int i = from; i < channels; ++i) out[i] = static_cast<uint8_t>(((256 - fy) * top[i] + fy * bottom[i]) >> 16);
}

}  // namespace kr::graphics
