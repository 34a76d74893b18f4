/*
 * Geometric transforms of four-byte-per-pixel pictures addressed through row() and stride:
 * rotation, mirror, flip, sine waves, swirl, canvas resize and the trim box. Rotate maps each
 * output pixel back to a 16.16 source position that is linear in x along a row. LinearSpan and
 * Overlap find the run of x whose source lies inside the picture, so the pixel loops need no
 * per-pixel bounds tests. In the smooth case that run splits into edge pixels, which go through
 * SmoothEdgePixel, and interior pixels, which go through SmoothInteriorPixel. SwirlTables keeps
 * its per-pixel distance table in distance_ across calls and rebuilds it only when the output size
 * changes.
 */
#include "graphics/image_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::graphics {
namespace {

// Ceiling from floor by negation, since ceil(a / b) = -floor(-a / b); for a = 7, b = 2 this gives
// -floor(-3.5) = 4.
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The x in [0, n) with lo <= base + x * step <= hi, as [first, end).
std::pair<int, int> LinearSpan(int64_t base, int64_t step, int64_t lo, int64_t hi, int n) {
  int64_t first, last;
  // With a zero step the position never changes, so either every x qualifies or none does.
  if (step == 0) {
    if (base < lo || base > hi) return {0, 0};
    first = 0;
    last = n - 1;
  } else if (step > 0) {
    // The position grows with x, so the first x is the smallest with base + x * step >= lo. For
    // base = 0, step = 65536, lo = -32768, hi = 9 * 65536 + 32767 and n = 20 this gives first = 0
    // and last = 9, returned as [0, 10).
    first = CeilDiv(lo - base, step);
    last = FloorDiv(hi - base, step);
  } else {
    // Dividing by a negative step reverses the inequalities, so hi bounds the first x and lo
    // bounds the last.
    first = CeilDiv(hi - base, step);
    last = FloorDiv(lo - base, step);
  }
  // The solution is clamped to [0, n); an empty result is always returned as {0, 0}.
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, n - 1);
  if (last < first) return {0, 0};
  return {static_cast<int>(first), static_cast<int>(last + 1)};
}

std::pair<int, int> Overlap(std::pair<int, int> a, std::pair<int, int> b) {
  const int first = std::max(a.first, b.first), end = std::min(a.second, b.second);
  // Disjoint or empty spans come back as {0, 0}, never as a reversed pair.
  return end > first ? std::pair{first, end} : std::pair{0, 0};
}

// Sine and cosine of whole degrees in 16.16 fixed point, exact at the
// multiples of 90.
void FixedSinCos(int angle, int64_t* sin_f, int64_t* cos_f) {
  // The quarter turns use exact values (65536 is 1.0) rather than rounded sines, so a 90-degree
  // rotation lands each pixel exactly on a source pixel.
  switch (angle) {
    case 0:
      *sin_f = 0, *cos_f = 65536;
      return;
    case 90:
      *sin_f = 65536, *cos_f = 0;
      return;
    case 180:
      *sin_f = 0, *cos_f = -65536;
      return;
    case 270:
      *sin_f = -65536, *cos_f = 0;
      return;
    default:
      break;
  }
  const double radians = angle * std::numbers::pi / 180.0;
  *sin_f = std::lround(std::sin(radians) * 65536.0);
  *cos_f = std::lround(std::cos(radians) * 65536.0);
}

// One rotated pixel sampled bilinearly at (sx, sy) (16.16), for positions
// whose four neighbours may reach outside the picture: colours repeat the
// edge, alpha is 0 outside.
uint32_t SmoothEdgePixel(const SourceImage& src, int64_t sx, int64_t sy) {
  const int64_t ix = sx >> 16, iy = sy >> 16;
  // Only the top 8 bits of each 16-bit fraction are used, giving weights from 0 to 255 out of 256.
  const int fx = static_cast<int>((sx >> 8) & 255), fy = static_cast<int>((sy >> 8) & 255);
  uint8_t n[4][4];
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k selects the right neighbour and bit 1 the lower row, so n[0..3] are top-left,
    // top-right, bottom-left and bottom-right.
    const int64_t x = ix + (k & 1), y = iy + (k >> 1);
    const bool inside = x >= 0 && y >= 0 && x < src.width && y < src.height;
    const int cx = static_cast<int>(std::clamp<int64_t>(x, 0, src.width - 1));
    const int cy = static_cast<int>(std::clamp<int64_t>(y, 0, src.height - 1));
    std::memcpy(n[k], src.row(cy) + static_cast<size_t>(cx) * 4, 4);
    if (!inside) n[k][3] = 0;
  }
  uint8_t out[4];
  for (int c = 0; c < 4; ++c) {
    // Rounded horizontal blend. For example, fx = 64 with channels 0 and 255 gives (64 * 255 +
    // 128) >> 8 = 64.
    const int top = ((256 - fx) * n[0][c] + fx * n[1][c] + 128) >> 8;
    const int bottom = ((256 - fx) * n[2][c] + fx * n[3][c] + 128) >> 8;
    out[c] = static_cast<uint8_t>(((256 - fy) * top + fy * bottom + 128) >> 8);
  }
  uint32_t v;
  std::memcpy(&v, out, 4);
  return v;
}

// The same for positions whose four neighbours all lie inside.
inline void SmoothInteriorPixel(const SourceImage& src, int64_t sx, int64_t sy, uint8_t* out) {
  const int ix = static_cast<int>(sx >> 16), iy = static_cast<int>(sy >> 16);
  const int fx = static_cast<int>((sx >> 8) & 255), fy = static_cast<int>((sy >> 8) & 255);
  // Reads pixels ix and ix + 1 of rows iy and iy + 1, so the caller must keep ix + 1 and iy + 1
  // inside the picture.
  const uint8_t* r0 = src.row(iy) + static_cast<size_t>(ix) * 4;
  const uint8_t* r1 = r0 + src.stride;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Each load takes two adjacent pixels (8 bytes) widened to 16-bit lanes: lanes 0-3 hold the left
  // pixel and lanes 4-7 the right one.
  const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), zero);
  const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), zero);
  const __m128i wx = _mm_set1_epi16(static_cast<int16_t>(fx));
  // Weight 256 - fx goes on the left pixel's lanes and fx on the right pixel's. A weighted sum is
  // at most 256 * 255 + 128 = 65408, which fits an unsigned 16-bit lane, so the logical shift is
  // exact.
  const __m128i wx_pair = _mm_unpacklo_epi64(_mm_sub_epi16(_mm_set1_epi16(256), wx), wx);
  const __m128i pa = _mm_mullo_epi16(a, wx_pair), pb = _mm_mullo_epi16(b, wx_pair);
  const __m128i half = _mm_set1_epi16(128);
  // Low half: the top row along x, high half: the bottom row.
  __m128i t = _mm_add_epi16(_mm_unpacklo_epi64(pa, pb), _mm_unpackhi_epi64(pa, pb));
  t = _mm_srli_epi16(_mm_add_epi16(t, half), 8);
  const __m128i wy = _mm_set1_epi16(static_cast<int16_t>(fy));
  t = _mm_mullo_epi16(t, _mm_unpacklo_epi64(_mm_sub_epi16(_mm_set1_epi16(256), wy), wy));
  // Shifting by 8 bytes brings the bottom-row lanes under the top-row lanes; after adding,
  // rounding and shifting, the four results sit in lanes 0-3.
  t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_si128(t, 8)), half), 8);
  // Packing saturates to bytes, and the low 32 bits are the four output channels.
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(t, t));
  std::memcpy(out, &v, 4);
#else
  // Scalar path with the same rounding as SmoothEdgePixel.
  for (int c = 0; c < 4; ++c) {
    const int top = ((256 - fx) * r0[c] + fx * r0[4 + c] + 128) >> 8;
    const int bottom = ((256 - fx) * r1[c] + fx * r1[4 + c] + 128) >> 8;
    out[c] = static_cast<uint8_t>(((256 - fy) * top + fy * bottom + 128) >> 8);
  }
#endif
}

double DegreesSin(int64_t degrees) {
  // The reduction stays in 0..359 for negative input: -30 gives -30 + 360 = 330.
  const int64_t d = ((degrees % 360) + 360) % 360;
  return std::sin(static_cast<double>(d) * std::numbers::pi / 180.0);
}

int64_t Displacement(int64_t amplitude, double factor) {
  // The product is truncated toward zero and clamped to ±1e15 before conversion, so the cast
  // always fits in int64_t.
  const double v = std::trunc(static_cast<double>(amplitude) * factor);
  return static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
}

}  // namespace

// The C++ remainder keeps the sign of the dividend, hence the second + 360: for -450, -450 % 360 =
// -90, and -90 + 360 = 270.
int NormalisedAngle(int64_t degrees) { return static_cast<int>(((degrees % 360) + 360) % 360); }

void Rotate(const SourceImage& src, const TargetImage& dst, int64_t degrees, bool smooth) {
  const int w = dst.width, h = dst.height;
  // Empty output: nothing is written.
  if (w <= 0 || h <= 0) return;
  int64_t s, c;
  FixedSinCos(NormalisedAngle(degrees), &s, &c);
  const int64_t cx = w / 2, cy = h / 2;
  const int64_t sw = src.width, sh = src.height;
  // Moving one pixel right in the output moves the source by (cos, -sin).
  const int64_t step_x = c, step_y = -s;
  for (int y = 0; y < h; ++y) {
    uint8_t* out = dst.row(y);
    // Source position of output (x, y): base + x * step on each axis.
    const int64_t dy = y - cy;
    // The source position is the centre plus the inverse-rotated offset: sx = cx + dx cos + dy sin
    // and sy = cy - dx sin + dy cos, with dx = x - cx. For 90 degrees, output (x, y) reads source
    // column cx + (y - cy) and row cy - (x - cx).
    const int64_t base_x = cx * 65536 - cx * c + dy * s;
    const int64_t base_y = cy * 65536 + cx * s + dy * c;
    std::pair<int, int> any;
    if (!smooth) {
      // (pos + 32768) >> 16 inside 0..n - 1.
      any = Overlap(LinearSpan(base_x, step_x, -32768, (sw - 1) * 65536 + 32767, w),
                    LinearSpan(base_y, step_y, -32768, (sh - 1) * 65536 + 32767, w));
      // Adding 32768 makes >> 16 round to nearest; the span bounds above are exactly the positions
      // whose rounded value lies in 0..n - 1.
      int64_t fx = base_x + any.first * step_x + 32768, fy = base_y + any.first * step_y + 32768;
      uint8_t* o = out + static_cast<size_t>(any.first) * 4;
      for (int x = any.first; x < any.second; ++x, o += 4, fx += step_x, fy += step_y)
        std::memcpy(o, src.pixels + (fy >> 16) * src.stride + (fx >> 16) * 4, 4);
    } else {
      // Some neighbour of non-zero weight inside: pos >> 16 in 0..n - 1, or
      // -1 with a fraction; all four inside: pos >> 16 in 0..n - 2.
      any = Overlap(LinearSpan(base_x, step_x, -65536 + 256, sw * 65536 - 1, w),
                    LinearSpan(base_y, step_y, -65536 + 256, sh * 65536 - 1, w));
      // A position in [0, (n - 1) * 65536 - 1] has its integer part in 0..n - 2, so all four
      // neighbours are inside.
      auto inner = Overlap(Overlap(LinearSpan(base_x, step_x, 0, (sw - 1) * 65536 - 1, w),
                                   LinearSpan(base_y, step_y, 0, (sh - 1) * 65536 - 1, w)),
                           any);
      // With no interior run, the first edge loop covers the whole run and the other two loops do
      // nothing.
      if (inner.first >= inner.second) inner = {any.second, any.second};
      for (int x = any.first; x < inner.first; ++x) {
        const uint32_t v = SmoothEdgePixel(src, base_x + x * step_x, base_y + x * step_y);
        std::memcpy(out + static_cast<size_t>(x) * 4, &v, 4);
      }
      // The interior loop advances the position by the step instead of recomputing it for each x.
      int64_t fx = base_x + inner.first * step_x, fy = base_y + inner.first * step_y;
      uint8_t* o = out + static_cast<size_t>(inner.first) * 4;
      for (int x = inner.first; x < inner.second; ++x, o += 4, fx += step_x, fy += step_y)
        SmoothInteriorPixel(src, fx, fy, o);
      for (int x = std::max(inner.second, any.first); x < any.second; ++x) {
        const uint32_t v = SmoothEdgePixel(src, base_x + x * step_x, base_y + x * step_y);
        std::memcpy(out + static_cast<size_t>(x) * 4, &v, 4);
      }
    }
    // No source left and right of the covered run.
    if (any.first >= any.second) any = {0, 0};
    // An empty run is {0, 0} here, so the first memset clears nothing and the second clears the
    // whole row.
    std::memset(out, 0, static_cast<size_t>(any.first) * 4);
    std::memset(out + static_cast<size_t>(any.second) * 4, 0, static_cast<size_t>(w - any.second) * 4);
  }
}

void Mirror(const TargetImage& p) {
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = p.row(y);
    // Columns swap in pairs from both ends inward; the middle column of an odd width stays in
    // place.
    for (int left = 0, right = p.width - 1; left < right; ++left, --right)
      std::swap_ranges(row + static_cast<size_t>(left) * 4, row + static_cast<size_t>(left) * 4 + 4,
                       row + static_cast<size_t>(right) * 4);
  }
}

void Flip(const TargetImage& p) {
  const size_t bytes = static_cast<size_t>(p.width) * 4;
  // Rows swap from top and bottom inward, each a full row of width * 4 bytes.
  for (int top = 0, bottom = p.height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(p.row(top), p.row(top) + bytes, p.row(bottom));
}

void Wave(const SourceImage& src, const TargetImage& dst, WaveKind kind, int64_t amplitude, int64_t phase) {
  const int w = dst.width, h = dst.height;
  if (w <= 0 || h <= 0) return;
  // The phase keeps its sign here; DegreesSin reduces the angle into 0..359 again.
  const int64_t b = phase % 360;
  // across holds one horizontal shift per row and down one vertical shift per column; the kind not
  // asked for stays all zero.
  std::vector<int64_t> across(static_cast<size_t>(h), 0), down(static_cast<size_t>(w), 0);
  if (kind != WaveKind::kVertical)
    for (int y = 0; y < h; ++y) across[static_cast<size_t>(y)] = Displacement(amplitude, DegreesSin(y + b));
  if (kind != WaveKind::kHorizontal)
    for (int x = 0; x < w; ++x)
      down[static_cast<size_t>(x)] = Displacement(amplitude, DegreesSin(x + b + 90));
  for (int y = 0; y < h; ++y) {
    uint8_t* out = dst.row(y);
    for (int x = 0; x < w; ++x) {
      // Source coordinates are clamped, so displaced pixels repeat the edge; the bounds are the
      // destination size, so src must be at least that large.
      const int64_t sx = std::clamp<int64_t>(x + across[static_cast<size_t>(y)], 0, w - 1);
      const int64_t sy = std::clamp<int64_t>(y + down[static_cast<size_t>(x)], 0, h - 1);
      std::memcpy(out + static_cast<size_t>(x) * 4, src.row(static_cast<int>(sy)) + sx * 4, 4);
    }
  }
}

bool SwirlTables::Swirl(const SourceImage& src, const TargetImage& dst, int64_t tenths) {
  const int w = dst.width, h = dst.height;
  // Empty output succeeds without touching the cached table.
  if (w <= 0 || h <= 0) return true;
  const int cx = w / 2, cy = h / 2;
  if (w != width_ || h != height_) {
    // The table is released and the size marked invalid before allocating, so after a failed
    // allocation the next call rebuilds the table instead of using a stale one.
    distance_.reset();
    width_ = height_ = -1;
    distance_.reset(new (std::nothrow) uint16_t[static_cast<size_t>(w) * static_cast<size_t>(h)]);
    if (!distance_) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The cast below truncates the distance to a whole ring number, capped at 65535.
        const double d = std::hypot(static_cast<double>(x - cx), static_cast<double>(y - cy));
        distance_[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
            static_cast<uint16_t>(std::min(d, 65535.0));
      }
    width_ = w;
    height_ = h;
  }
  const int rings =
      static_cast<int>((std::hypot(static_cast<double>(w), static_cast<double>(h)) + 1) * 0.5 + 1);
  std::vector<int32_t> cosine(static_cast<size_t>(rings) + 1), sine(static_cast<size_t>(rings) + 1);
  const double e = static_cast<double>(tenths);
  for (int r = 0; r <= rings; ++r) {
    // Ring 0 turns by the full e / 10 degrees and the last ring by 0. For e = 900 and 401 rings,
    // ring 200 turns by about 45.1 degrees.
    const double degrees = e / 10 - r * e / (10.0 * rings);
    const double radians = std::fmod(degrees, 360.0) * std::numbers::pi / 180.0;
    cosine[static_cast<size_t>(r)] = static_cast<int32_t>(std::cos(radians) * 256);
    sine[static_cast<size_t>(r)] = static_cast<int32_t>(std::sin(radians) * 256);
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* out = dst.row(y);
    const int64_t oy = y - cy;
    for (int x = 0; x < w; ++x) {
      // Distances beyond the last ring use the last ring's angle.
      const size_t ring = std::min<size_t>(
          distance_[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)],
          static_cast<size_t>(rings));
      const int64_t ox = x - cx;
      const int64_t c = cosine[ring], s = sine[ring];
      // The offset is rotated in x256 fixed point and >> 8 scales it back; the source position is
      // clamped to the picture.
      const int64_t sx = std::clamp<int64_t>(cx + ((ox * c + oy * s) >> 8), 0, w - 1);
      const int64_t sy = std::clamp<int64_t>(cy + ((oy * c - ox * s) >> 8), 0, h - 1);
      std::memcpy(out + static_cast<size_t>(x) * 4, src.row(static_cast<int>(sy)) + sx * 4, 4);
    }
  }
  return true;
}

void CanvasResize(const SourceImage& src, const TargetImage& dst, int64_t left, int64_t top) {
  // Every destination pixel starts as kTransparentPixel; uncovered areas keep it.
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) dst.set(x, y, kTransparentPixel);
  // The source columns and rows that land inside dst (128 bits: the
  // margins are script values of any size).
  const __int128 l = left, t = top;
  // Source column sx lands at sx + left. With src width 100, dst width 80 and left = -30, columns
  // 30..99 are copied to destination x 0..69.
  const __int128 sx0 = std::max<__int128>(0, -l), sy0 = std::max<__int128>(0, -t);
  const __int128 sx1 = std::min<__int128>(src.width, dst.width - l);
  const __int128 sy1 = std::min<__int128>(src.height, dst.height - t);
  // Source and destination do not overlap: only the fill remains.
  if (sx1 <= sx0 || sy1 <= sy0) return;
  for (__int128 y = sy0; y < sy1; ++y)
    std::memcpy(dst.row(static_cast<int>(y + t)) + static_cast<size_t>(sx0 + l) * 4,
                src.row(static_cast<int>(y)) + static_cast<size_t>(sx0) * 4,
                static_cast<size_t>(sx1 - sx0) * 4);
}

PixelRect TrimBox(const SourceImage& src, int edges, uint8_t threshold) {
  const PixelRect whole = WholePicture(src.width, src.height);
  if ((edges & 15) == 0) return whole;
  PixelRect box{src.width, src.height, -1, -1};
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* row = src.row(y);
    for (int x = 0; x < src.width; ++x) {
      // Pixels with alpha at or below the threshold do not widen the box.
      if (row[static_cast<size_t>(x) * 4 + 3] <= threshold) continue;
      box.x0 = std::min(box.x0, x);
      box.x1 = std::max(box.x1, x);
      box.y0 = std::min(box.y0, y);
      box.y1 = std::max(box.y1, y);
    }
  }
  if (box.empty()) return whole;
  // Each edge bit picks the found boundary or the picture border for one side: 2 left, 8 top, 1
  // right, 4 bottom.
  return PixelRect{edges & 2 ? box.x0 : 0, edges & 8 ? box.y0 : 0, edges & 1 ? box.x1 : whole.x1,
                   edges & 4 ? box.y1 : whole.y1};
}

}  // namespace kr::graphics
