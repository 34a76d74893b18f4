// The scale filters of the image-operation command beside the engine's
// bilinear and nearest-neighbour scalers (graphics/scalers.h): bicubic,
// bilinear pooled over four samples per pixel, and Lanczos-2. Each scales a
// rectangle of a picture, which may reach outside it, to the whole of a
// destination picture.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/picture_view.h"
#include "graphics/scalers.h"

namespace kr::core {
class WorkerPool;
}

namespace kr::graphics {

// The bicubic kernel k(t) = 1 - 2t^2 + t^3 (0 <= t <= 1), 4 - 8t + 5t^2 - t^3
// (1 < t <= 2), tabulated at t = i / 256 as round(k * 256).
const std::array<int16_t, 513>& BicubicKernel();

// Bicubic scale of the source pixels x0..x1, y0..y1 (`region` in whole
// pixels). Destination pixel i of an axis samples the source at
//   pos(i) = ((i * 65536 / n) * (x1 - x0 + 1)) >> 8   (1/256 pixels from x0)
// with the four taps around it weighted by the kernel (the weights of a
// position are made to sum to 256). Rows and columns whose position falls
// outside the source are cleared; taps beyond its edges repeat the edge.
// Each channel is filtered along x into 14-bit fixed point, then along y,
// rounded and clamped. False when out of memory (dst unchanged).
bool ScaleBicubic(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst);

// Bilinear scale with four samples per pixel (job 41 of the image worker
// pool): positions as for the bilinear scaler (`region_100` in hundredths,
// no sharpening); destination pixel (i, j) is the mean of the samples at
// (i, j), (i + 1/2, j), (i, j + 1/2) and (i + 1/2, j + 1/2): the two of a
// row averaged, then the two rows, each mean rounded up. When the row
// position of j + 1/2 lies past the second-to-last source row, both rows
// use the position of j; a half column past the last source column uses the
// last column. `pool` may be null.
void ScalePooledBilinear(const SourceImage& src, const ScaleRegion& region_100, const TargetImage& dst,
                         core::WorkerPool* pool);
// Registers job 41 with `pool`.
void RegisterPooledBilinearJob(core::WorkerPool& pool);

// The largest source extent (whole pixels along one axis) a Lanczos-2 scale
// reads: its kernel grows with the reduction.
inline constexpr int64_t kMaxLanczosSourceExtent = 65536;

// Lanczos-2 scale of the source pixels x0..x1, y0..y1 (`region` in whole
// pixels; each extent 1..kMaxLanczosSourceExtent), first along x, then along
// y. With s = (out - 1) / (in - 1) (out / in when either is 1) and c = i / s,
// output i takes the source pixels floor(c - R) .. rint(c + R), R = 2 / s
// when reducing (else 2), weighted by L((j - c) * min(s, 1)) with L(x) =
// sinc(x) sinc(x / 2) for |x| < 2, in 16.16 fixed point normalised to sum 1.
// Indices beyond the rectangle mirror (-k -> k, in + k -> in - k - 1);
// pixels of the rectangle outside the source are transparent black.
// Channels are clamped to 0..255 after each pass, and alpha above 252
// becomes 255. False when out of memory or an extent is out of range.
bool ScaleLanczos2(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst);

}  // namespace kr::graphics
