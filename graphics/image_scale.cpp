/*
 * Scales a rectangle of a picture with four bytes per pixel onto a whole destination picture,
 * using one of three fixed-point filters. The bicubic scale builds a table of taps and weights for
 * each axis. It filters each needed source row along x into a four-slot cache of 16-bit rows, then
 * combines four cached rows for each destination row. The pooled bilinear scale precomputes two
 * samples per destination row and column, then averages four bilinear samples per pixel, either on
 * the calling thread or as row bands of a worker-pool job. The Lanczos-2 scale filters every kept
 * source row along x into a byte buffer, then filters that buffer along y.
 */
#include "graphics/image_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "core/worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::graphics {
namespace {

// Allocates without throwing, so a failed allocation comes back as a null pointer, which the
// scalers turn into a false return instead of an exception.
template <class T>
std::unique_ptr<T[]> Temporary(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Zeroes whole destination rows first..end-1, four bytes per pixel; used for rows whose position
// lies outside the source.
void ClearRows(const TargetImage& dst, int first, int end) {
  for (int y = first; y < end; ++y) std::memset(dst.row(y), 0, static_cast<size_t>(dst.width) * 4);
}

// Zeroes the pixels of row y before first_column and from end_column to the row's end, leaving the
// span the filter writes; with width 10 and columns 2..6 covered (end 7), pixels 0-1 and 7-9 are
// cleared.
void ClearOutside(const TargetImage& dst, int y, int first_column, int end_column) {
  std::memset(dst.row(y), 0, static_cast<size_t>(first_column) * 4);
  std::memset(dst.row(y) + static_cast<size_t>(end_column) * 4, 0,
              static_cast<size_t>(dst.width - end_column) * 4);
}

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// --- Bicubic ----------------------------------------------------------------------

// One axis of a bicubic scale: for each destination position inside the
// source, four clamped source indices and their weights (summing to 256).
struct CubicAxis {
  int first = 0, end = 0;  // the destination positions inside the source
  // One entry per covered position, indexed by position minus first: the source indices of the
  // taps at centre-1 .. centre+2, clamped to 0..extent-1 so that taps past an edge repeat the edge
  // pixel.
  std::vector<std::array<int32_t, 4>> taps;
  std::vector<std::array<int16_t, 4>> weights;
  std::vector<uint8_t> interior;  // the four taps are consecutive and inside
};

CubicAxis MakeCubicAxis(int64_t first, int64_t last, int source_extent, int n) {
  CubicAxis axis;
  const auto& k = BicubicKernel();
  // The rectangle's width is taken in 128 bits, since first and last are arbitrary 64-bit values
  // and the products below would overflow 64 bits.
  const __int128 width = static_cast<__int128>(last) - first + 1;
  std::vector<__int128> index(static_cast<size_t>(n));
  std::vector<int> fraction(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Position of destination i in 1/256 source pixels from first: i * 65536 / n is truncated
    // first, then scaled by the width and divided by 256. With n = 4 over a two-pixel rectangle, i
    // = 1 gives 16384 * 2 / 256 = 128, so whole 0 and fraction 128; i = 2 gives 256, so pixel 1
    // with fraction 0.
    const __int128 pos = FloorDiv((static_cast<__int128>(i) * 65536 / n) * width, 256);
    const __int128 whole = FloorDiv(pos, 256);
    index[static_cast<size_t>(i)] = first + whole;
    fraction[static_cast<size_t>(i)] = static_cast<int>(pos - whole * 256);
  }
  // A position counts only when its whole pixel lies in 0..source_extent-1; first is the earliest
  // such position, and end stops at the first position after it that falls outside, so filtering
  // covers one unbroken run.
  auto inside = [&](int i) {
    return index[static_cast<size_t>(i)] >= 0 && index[static_cast<size_t>(i)] < source_extent;
  };
  while (axis.first < n && !inside(axis.first)) ++axis.first;
  axis.end = axis.first;
  while (axis.end < n && inside(axis.end)) ++axis.end;
  for (int i = axis.first; i < axis.end; ++i) {
    const int centre = static_cast<int>(index[static_cast<size_t>(i)]);
    const int f = fraction[static_cast<size_t>(i)];
    // Weights of the taps at centre-1, centre, centre+1 and centre+2, whose distances from the
    // position are 1 + f/256, f/256, 1 - f/256 and 2 - f/256, which are table entries 256 + f, f,
    // 256 - f and 512 - f. For f = 128 this gives {-32, 160, 160, -32}, already summing to 256;
    // for f = 0 it gives {0, 256, 0, 0}.
    std::array<int16_t, 4> w = {k[static_cast<size_t>(256 + f)], k[static_cast<size_t>(f)],
                                k[static_cast<size_t>(256 - f)], k[static_cast<size_t>(512 - f)]};
    // The table's rounding can leave the sum a unit off 256: the nearer
    // centre tap takes the difference, so flat areas stay flat.
    const int sum = w[0] + w[1] + w[2] + w[3];
    w[f < 128 ? 1 : 2] = static_cast<int16_t>(w[f < 128 ? 1 : 2] + 256 - sum);
    std::array<int32_t, 4> t{};
    for (int j = 0; j < 4; ++j) t[static_cast<size_t>(j)] = std::clamp(centre - 1 + j, 0, source_extent - 1);
    axis.taps.push_back(t);
    axis.weights.push_back(w);
    // Interior means none of the four taps was clamped, so they are consecutive pixels and the
    // SSE2 path of CubicRow can read all four with one 16-byte load starting at taps[0].
    axis.interior.push_back(centre >= 1 && centre + 2 <= source_extent - 1 ? 1 : 0);
  }
  return axis;
}

// Source row `sy` filtered along x for the covered columns: 4 channels per
// column, (Σ w p + 2) >> 2 (14 fractional bits less 8: fits 16 bits).
void CubicRow(const uint8_t* row, const CubicAxis& columns, int16_t* out) {
  // Writes end - first columns, four int16 per column; out[4x + c] holds channel c of covered
  // column x times 64 (the weights' 8 fractional bits less the shift of 2). A flat area of 200
  // gives (256 * 200 + 2) >> 2 = 12800.
  const int count = columns.end - columns.first;
  for (int x = 0; x < count; ++x) {
    const auto& t = columns.taps[static_cast<size_t>(x)];
    const auto& w = columns.weights[static_cast<size_t>(x)];
#if defined(__SSE2__)
    if (columns.interior[static_cast<size_t>(x)]) {
      const __m128i zero = _mm_setzero_si128();
      // Reads pixels t[0] .. t[0] + 3 as 16 bytes; this path is only taken for interior positions,
      // where those pixels are exactly the four taps.
      const __m128i px =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(t[0]) * 4));
      __m128i lo = _mm_unpacklo_epi8(px, zero);  // taps 0, 1
      __m128i hi = _mm_unpackhi_epi8(px, zero);  // taps 2, 3
      // Channel by channel: (p0, p1) and (p2, p3) pairs for madd.
      lo = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
      hi = _mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8));
      // The two weights of a pair are packed into each 32-bit lane, so _mm_madd_epi16 yields w0 p0
      // + w1 p1 (and w2 p2 + w3 p3) per channel as 32-bit sums.
      const __m128i w01 = _mm_set1_epi32(
          static_cast<int32_t>(static_cast<uint16_t>(w[0]) | (uint32_t{static_cast<uint16_t>(w[1])} << 16)));
      const __m128i w23 = _mm_set1_epi32(
          static_cast<int32_t>(static_cast<uint16_t>(w[2]) | (uint32_t{static_cast<uint16_t>(w[3])} << 16)));
      __m128i s = _mm_add_epi32(_mm_madd_epi16(lo, w01), _mm_madd_epi16(hi, w23));
      // The arithmetic shift keeps the sign of negative sums; _mm_packs_epi32 then narrows to 16
      // bits with saturation, and the low 8 bytes (four channels) are stored.
      s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(2)), 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(s, s));
      continue;
    }
#endif
    // Scalar path for clamped taps at the edges and for builds without SSE2; taps may repeat, for
    // example {0, 0, 1, 2} at the left edge, so each tap is read through its own index.
    for (int c = 0; c < 4; ++c) {
      int32_t s = 0;
      for (int j = 0; j < 4; ++j)
        s += w[static_cast<size_t>(j)] * row[static_cast<size_t>(t[static_cast<size_t>(j)]) * 4 + c];
      out[4 * x + c] = static_cast<int16_t>((s + 2) >> 2);
    }
  }
}

// clamp((Σ wy h + 8192) >> 14) over `lanes` values of four filtered rows.
void CubicColumn(const int16_t* const* rows, const std::array<int16_t, 4>& w, int lanes, uint8_t* out) {
  // Each lane's sum carries 6 + 8 = 14 fractional bits, so adding 8192 and shifting by 14 rounds
  // to a byte. Continuing the flat example, 12800 * 256 = 3276800, and (3276800 + 8192) >> 14 =
  // 200.
  int i = 0;
#if defined(__SSE2__)
  const __m128i w01 = _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(w[0]) | (uint32_t{static_cast<uint16_t>(w[1])} << 16)));
  const __m128i w23 = _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint16_t>(w[2]) | (uint32_t{static_cast<uint16_t>(w[3])} << 16)));
  const __m128i round = _mm_set1_epi32(8192);
  // Handles eight int16 lanes. Rows a and b (and c and d) are interleaved, so each madd pairs the
  // two rows' values of one lane with w0, w1 (or w2, w3). The two halves are then rounded, shifted
  // and packed back to eight int16.
  auto eight = [&](int at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + at));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + at));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + at));
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w01),
                               _mm_madd_epi16(_mm_unpacklo_epi16(c, d), w23));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), w01),
                               _mm_madd_epi16(_mm_unpackhi_epi16(c, d), w23));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 14);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 14);
    return _mm_packs_epi32(lo, hi);
  };
  // Sixteen lanes per step; _mm_packus_epi16 saturates to 0..255, matching ClampByte in the scalar
  // loop, which finishes the remaining lanes (all of them without SSE2).
  for (; i + 16 <= lanes; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(eight(i), eight(i + 8)));
#endif
  for (; i < lanes; ++i) {
    int32_t s = 8192;
    for (int j = 0; j < 4; ++j) s += w[static_cast<size_t>(j)] * rows[j][i];
    out[i] = ClampByte(s >> 14);
  }
}

// --- Pooled bilinear -------------------------------------------------------------------

struct PooledSample {
  int32_t index = 0, fraction = 0;  // whole position and 1/256 fraction
};

// Everything a band of destination rows needs. columns and rows hold two samples per position, at
// 2 i and 2 i + 1, and the inside arrays mark positions whose first sample lies in the source; the
// pointers refer to vectors owned by ScalePooledBilinear.
struct PooledJob {
  SourceImage src;
  TargetImage dst;
  const PooledSample* columns = nullptr;  // per destination column: (i), then (i + 1/2)
  const PooledSample* rows = nullptr;     // per destination row: (j), then (j + 1/2)
  const uint8_t* column_inside = nullptr;
  const uint8_t* row_inside = nullptr;
};

// One bilinear sample, 8-bit fractions, the fractional bits kept to the end.
inline void Sample(const SourceImage& s, const PooledSample& x, const PooledSample& y, int out[4]) {
  // The far neighbour is clamped to the last column and row, so a sample on the edge blends the
  // edge pixel with itself. Each row blend fits 16 bits (256 * 255 at most), the vertical blend
  // adds 8 more, and the final shift by 16 truncates: fraction 128 between 0 and 255 gives 32640,
  // and (256 * 32640) >> 16 = 127.
  const int x1 = std::min(x.index + 1, s.width - 1), y1 = std::min(y.index + 1, s.height - 1);
  const uint8_t* r0 = s.row(y.index);
  const uint8_t* r1 = s.row(y1);
  const uint32_t fx = static_cast<uint32_t>(x.fraction), fy = static_cast<uint32_t>(y.fraction);
  for (int c = 0; c < 4; ++c) {
    const uint32_t top = (256 - fx) * r0[x.index * 4 + c] + fx * r0[x1 * 4 + c];
    const uint32_t bottom = (256 - fx) * r1[x.index * 4 + c] + fx * r1[x1 * 4 + c];
    out[c] = static_cast<int>(((256 - fy) * top + fy * bottom) >> 16);
  }
}

// Rows and columns whose sample (i) lies outside the source become zero pixels; every other pixel
// averages its four samples, each mean rounded up, so samples 10 and 11 give (10 + 11 + 1) >> 1 =
// 11.
void PooledBand(const PooledJob& j, int first, int end) {
  for (int y = first; y < end; ++y) {
    uint8_t* out = j.dst.row(y);
    if (!j.row_inside[y]) {
      std::memset(out, 0, static_cast<size_t>(j.dst.width) * 4);
      continue;
    }
    const PooledSample& ya = j.rows[2 * y];
    const PooledSample& yb = j.rows[2 * y + 1];
    for (int x = 0; x < j.dst.width; ++x) {
      if (!j.column_inside[x]) {
        std::memset(out + static_cast<size_t>(x) * 4, 0, 4);
        continue;
      }
      const PooledSample& xa = j.columns[2 * x];
      const PooledSample& xb = j.columns[2 * x + 1];
      int s00[4], s10[4], s01[4], s11[4];
      Sample(j.src, xa, ya, s00);
      Sample(j.src, xb, ya, s10);
      Sample(j.src, xa, yb, s01);
      Sample(j.src, xb, yb, s11);
      for (int c = 0; c < 4; ++c) {
        const int top = (s00[c] + s10[c] + 1) >> 1;
        const int bottom = (s01[c] + s11[c] + 1) >> 1;
        out[static_cast<size_t>(x) * 4 + c] = static_cast<uint8_t>((top + bottom + 1) >> 1);
      }
    }
  }
}

// Adapter for the worker pool: job.params is the PooledJob passed to RunJob, and job.first..end is
// the band of destination rows given to this call.
void PooledWorker(const core::WorkerJob& job) {
  PooledBand(*static_cast<const PooledJob*>(job.params), job.first, job.end);
}

// Position of the destination coordinate (2 i + half) / 2 on an axis from
// first_100 to last_100 (hundredths), in 1/256 pixels.
__int128 PooledPosition(int64_t first_100, int64_t last_100, int n, int64_t twice_i) {
  // A single destination position divides by 1 instead of 0 and samples first_100; otherwise
  // destination 0 maps to first_100 and n - 1 maps to last_100. With 0..300 (pixels 0 to 3) and n
  // = 4, twice_i = 2 gives 256 * 600 / 600 = 256 (pixel 1), and twice_i = 3 gives 256 * 900 / 600
  // = 384 (pixel 1, fraction 128).
  const __int128 divisor = n > 1 ? n - 1 : 1;
  const __int128 span = static_cast<__int128>(last_100) - first_100;
  return FloorDiv(256 * (2 * static_cast<__int128>(first_100) * divisor + twice_i * span), 200 * divisor);
}

// Samples (i) and (i + 1/2) of every destination position; `inside` marks
// the positions whose sample (i) lies in the source. A half sample beyond
// the last pixel (or before the first) takes the edge pixel; for rows, one
// past the second-to-last row takes the position of j instead.
void PooledAxis(int64_t first_100, int64_t last_100, int extent, int n, bool is_rows,
                std::vector<PooledSample>* samples, std::vector<uint8_t>* inside) {
  // Positions whose sample (i) lies outside keep zeroed samples and inside 0; PooledBand never
  // reads their samples.
  samples->assign(static_cast<size_t>(n) * 2, PooledSample{});
  inside->assign(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const __int128 a = PooledPosition(first_100, last_100, n, 2 * int64_t{i});
    const __int128 whole = FloorDiv(a, 256);
    if (whole < 0 || whole >= extent) continue;
    (*inside)[static_cast<size_t>(i)] = 1;
    PooledSample& s = (*samples)[static_cast<size_t>(2 * i)];
    s.index = static_cast<int32_t>(whole);
    s.fraction = static_cast<int32_t>(a - whole * 256);
    __int128 b = PooledPosition(first_100, last_100, n, 2 * int64_t{i} + 1);
    PooledSample& h = (*samples)[static_cast<size_t>(2 * i + 1)];
    // For rows, a half sample whose whole pixel is past extent - 2 reuses sample (i); with a
    // one-row source, any half sample at pixel 0 or beyond does so.
    if (is_rows && FloorDiv(b, 256) > extent - 2) {
      h = s;
      continue;
    }
    // Columns, and rows before that limit, are clamped to 0 .. (extent - 1) * 256, so a half
    // sample past the last column becomes the last pixel with fraction 0; after clamping b is not
    // negative, so / and % split it exactly.
    b = std::clamp<__int128>(b, 0, static_cast<__int128>(extent - 1) * 256);
    h.index = static_cast<int32_t>(b / 256);
    h.fraction = static_cast<int32_t>(b % 256);
  }
}

// --- Lanczos-2 ---------------------------------------------------------------------------

double Sinc(double x) {
  // sinc(0) takes its limit, 1, where the division would be 0 / 0.
  if (x == 0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double Lanczos2(double x) { return std::fabs(x) < 2 ? Sinc(x) * Sinc(x / 2) : 0.0; }

// One axis of a Lanczos-2 scale: for output i, taps [offset[i], offset[i + 1])
// of `index` (source positions relative to the rectangle, mirrored and
// clamped into it) and `weight` (16.16, summing to 65536).
struct LanczosAxis {
  // Prefix offsets into index and weight: output i owns entries offset[i] .. offset[i + 1] - 1, so
  // offset ends with n + 1 entries, starting with 0.
  std::vector<size_t> offset;
  std::vector<int32_t> index;
  std::vector<int32_t> weight;
};

bool MakeLanczosAxis(int64_t in, int n, LanczosAxis* axis) {
  // Counting from the centres of the end pixels, (n - 1) / (in - 1) maps output 0 to input 0 and
  // output n - 1 to input in - 1. Reducing (s < 1) widens the window to radius 2 / s and stretches
  // the kernel by s. For in = 9 and n = 5, s = 0.5, so output 1 centres at c = 2 and takes inputs
  // -2 .. 6, weighted by L((j - 2) / 2).
  const double s = in > 1 && n > 1 ? static_cast<double>(n - 1) / static_cast<double>(in - 1)
                                   : static_cast<double>(n) / static_cast<double>(in);
  const double scale = std::min(s, 1.0);
  const double radius = s < 1 ? 2 / s : 2;
  axis->offset.assign(1, 0);
  axis->index.clear();
  axis->weight.clear();
  std::vector<double> raw;
  for (int i = 0; i < n; ++i) {
    const double c = i / s;
    const int64_t lo = static_cast<int64_t>(std::floor(c - radius));
    const int64_t hi = static_cast<int64_t>(std::rint(c + radius));
    raw.clear();
    const size_t start = axis->index.size();
    for (int64_t j = lo; j <= hi; ++j) {
      // Mirroring maps -1 to 1 and -2 to 2, while in maps to in - 1 and in + 1 to in - 2; a window
      // wider than the rectangle can reflect past the far side, and the clamp then pins the index
      // to 0 .. in - 1.
      int64_t m = j < 0 ? -j : j >= in ? 2 * in - j - 1 : j;
      m = std::clamp<int64_t>(m, 0, in - 1);
      axis->index.push_back(static_cast<int32_t>(m));
      // The kernel is evaluated on the unmirrored distance, so a mirrored tap keeps the weight of
      // its place in the window.
      raw.push_back(Lanczos2((static_cast<double>(j) - c) * scale));
    }
    double total = 0;
    for (double w : raw) total += w;
    int64_t sum = 0;
    size_t largest = start;
    for (size_t k = 0; k < raw.size(); ++k) {
      // Weights are normalised by the window's total and rounded to 16.16; a window whose total is
      // not positive gets all-zero weights here.
      const int32_t w = total > 0 ? static_cast<int32_t>(std::lround(raw[k] / total * 65536)) : 0;
      axis->weight.push_back(w);
      sum += w;
      if (w > axis->weight[largest]) largest = start + k;
    }
    // Rounding leaves the sum a few units off 65536 (or, for a window of
    // zero weights, all of it): the largest tap takes the difference.
    axis->weight[largest] += static_cast<int32_t>(65536 - sum);
    axis->offset.push_back(axis->index.size());
    // Stops once the tables pass 2^28 taps, and the caller then fails the scale.
    if (axis->index.size() > (size_t{1} << 28)) return false;
  }
  return true;
}

// Sums of weights times bytes stay within 32 bits: the weights of one
// output are normalised to 65536 and their magnitudes sum to little more.
inline uint8_t LanczosChannel(int32_t acc, int c) {
  // acc holds 16.16 fixed point, and adding 32768 before the shift rounds to nearest: 200.5 *
  // 65536 = 13139968 gives 201. Channel 3 above 252 is forced to 255.
  const int v = std::clamp((acc + 32768) >> 16, 0, 255);
  return static_cast<uint8_t>(c == 3 && v > 252 ? 255 : v);
}

}  // namespace

// Built once, on the first call, as a function-local static shared by every bicubic scale: entries
// 0, 128, 256, 384 and 512 are 256, 160, 0, -32 and 0.
const std::array<int16_t, 513>& BicubicKernel() {
  static const std::array<int16_t, 513> table = [] {
    std::array<int16_t, 513> t{};
    for (int i = 0; i <= 512; ++i) {
      const double x = i / 256.0;
      const double k = x <= 1 ? 1 - 2 * x * x + x * x * x : 4 - 8 * x + 5 * x * x - x * x * x;
      t[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(k * 256));
    }
    return t;
  }();
  return table;
}

bool ScaleBicubic(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst) {
  // An empty destination needs no work; a missing or empty source clears the whole destination.
  // Both count as success.
  if (dst.width <= 0 || dst.height <= 0) return true;
  if (src.pixels == nullptr || src.width <= 0 || src.height <= 0) {
    ClearRows(dst, 0, dst.height);
    return true;
  }
  const CubicAxis columns = MakeCubicAxis(region.x0, region.x1, src.width, dst.width);
  const CubicAxis rows = MakeCubicAxis(region.y0, region.y1, src.height, dst.height);
  // Four int16 lanes per covered column; zero when no column position lies inside the source, and
  // every row is then cleared.
  const int lanes = (columns.end - columns.first) * 4;
  // Four filtered source rows, slot = row index mod 4 (the rows one
  // destination row reads are consecutive, so never two in one slot).
  auto cache = Temporary<int16_t>(static_cast<size_t>(lanes) * 4 + 8);
  // An allocation failure returns before anything is written to dst.
  if (!cache) return false;
  // tag[k] is the source row currently filtered into slot k, or -1 for none; a slot is filtered
  // again only when a different row maps to it, so rows shared by consecutive destination rows are
  // reused.
  int tag[4] = {-1, -1, -1, -1};
  // Filters row sy into slot sy & 3 on a miss. The distinct taps of one destination row are
  // consecutive integers, since clamping only repeats a value, so they land in distinct slots and
  // fetching the fourth cannot overwrite the first.
  auto filtered = [&](int sy) -> const int16_t* {
    int16_t* slot = cache.get() + static_cast<size_t>(sy & 3) * static_cast<size_t>(lanes);
    if (tag[sy & 3] != sy) {
      CubicRow(src.row(sy), columns, slot);
      tag[sy & 3] = sy;
    }
    return slot;
  };
  for (int y = 0; y < dst.height; ++y) {
    if (y < rows.first || y >= rows.end || lanes == 0) {
      ClearRows(dst, y, y + 1);
      continue;
    }
    // Clears only the pixels left and right of the covered columns; CubicColumn writes the rest,
    // starting at column first.
    ClearOutside(dst, y, columns.first, columns.end);
    const auto& t = rows.taps[static_cast<size_t>(y - rows.first)];
    const int16_t* four[4];
    for (int k = 0; k < 4; ++k) four[k] = filtered(t[static_cast<size_t>(k)]);
    CubicColumn(four, rows.weights[static_cast<size_t>(y - rows.first)], lanes,
                dst.row(y) + static_cast<size_t>(columns.first) * 4);
  }
  return true;
}

void RegisterPooledBilinearJob(core::WorkerPool& pool) {
  pool.Register(core::kJobPooledBilinear, PooledWorker);
}

void ScalePooledBilinear(const SourceImage& src, const ScaleRegion& region_100, const TargetImage& dst,
                         core::WorkerPool* pool) {
  if (dst.width <= 0 || dst.height <= 0) return;
  if (src.pixels == nullptr || src.width <= 0 || src.height <= 0) return ClearRows(dst, 0, dst.height);
  std::vector<PooledSample> columns, rows;
  std::vector<uint8_t> column_inside, row_inside;
  PooledAxis(region_100.x0, region_100.x1, src.width, dst.width, false, &columns, &column_inside);
  PooledAxis(region_100.y0, region_100.y1, src.height, dst.height, true, &rows, &row_inside);
  PooledJob job{src, dst, columns.data(), rows.data(), column_inside.data(), row_inside.data()};
  // Without a pool every row is scaled on the calling thread; with one, rows 0..height-1 go to job
  // kJobPooledBilinear, the job RegisterPooledBilinearJob registers.
  if (pool != nullptr) {
    pool->RunJob(core::kJobPooledBilinear, 0, dst.height, &job);
  } else {
    PooledBand(job, 0, dst.height);
  }
}

bool ScaleLanczos2(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst) {
  if (dst.width <= 0 || dst.height <= 0) return true;
  // Extents count pixels inclusively, so x0 = x1 is one pixel; an inverted rectangle or an extent
  // above kMaxLanczosSourceExtent fails before anything is allocated.
  const int64_t in_w = region.x1 - region.x0 + 1, in_h = region.y1 - region.y0 + 1;
  if (region.x1 < region.x0 || region.y1 < region.y0 || in_w > kMaxLanczosSourceExtent ||
      in_h > kMaxLanczosSourceExtent)
    return false;
  LanczosAxis ax, ay;
  if (!MakeLanczosAxis(in_w, dst.width, &ax) || !MakeLanczosAxis(in_h, dst.height, &ay)) return false;
  // The rows of the rectangle that lie in the source, filtered along x; the
  // others are transparent black.
  const int64_t row_first = std::max<int64_t>(region.y0, 0);
  // The existing source rows among y0..y1, as a half-open range. With no source pixels the range
  // is empty, every output row accumulates nothing, and dst becomes zero.
  const int64_t row_end = std::min<int64_t>(region.y1 + 1, src.pixels != nullptr ? src.height : 0);
  const int64_t kept = std::max<int64_t>(row_end - row_first, 0);
  const size_t lanes = static_cast<size_t>(dst.width) * 4;
  // One byte row per kept source row, dst.width * 4 bytes each; at least one row is allocated even
  // when none is kept.
  auto temp = Temporary<uint8_t>(lanes * static_cast<size_t>(std::max<int64_t>(kept, 1)));
  auto acc = Temporary<int32_t>(lanes);
  if (!temp || !acc) return false;
  // First pass: a horizontal filter over each kept row. Taps that map outside the source columns
  // are skipped, which counts them as transparent black, and each channel is rounded and clamped
  // to a byte.
  for (int64_t r = 0; r < kept; ++r) {
    const uint8_t* row = src.row(static_cast<int>(row_first + r));
    uint8_t* out = temp.get() + static_cast<size_t>(r) * lanes;
    for (int i = 0; i < dst.width; ++i) {
      int32_t sum[4] = {0, 0, 0, 0};
      for (size_t t = ax.offset[static_cast<size_t>(i)]; t < ax.offset[static_cast<size_t>(i) + 1]; ++t) {
        const int64_t x = region.x0 + ax.index[t];
        if (x < 0 || x >= src.width) continue;
        const uint8_t* px = row + static_cast<size_t>(x) * 4;
        const int32_t w = ax.weight[t];
        for (int c = 0; c < 4; ++c) sum[c] += w * px[c];
      }
      for (int c = 0; c < 4; ++c) out[static_cast<size_t>(i) * 4 + c] = LanczosChannel(sum[c], c);
    }
  }
  // Second pass: each output row sums the weighted byte rows of its taps into 32-bit lanes, and a
  // tap row outside the kept range adds zero. Lane i & 3 is the pixel's channel, so channel 3 gets
  // the 252 rule again.
  for (int j = 0; j < dst.height; ++j) {
    std::fill_n(acc.get(), lanes, 0);
    for (size_t t = ay.offset[static_cast<size_t>(j)]; t < ay.offset[static_cast<size_t>(j) + 1]; ++t) {
      // ay.index is relative to y0; subtracting row_first turns it into a row of temp.
      const int64_t r = region.y0 + ay.index[t] - row_first;
      if (r < 0 || r >= kept) continue;
      const uint8_t* row = temp.get() + static_cast<size_t>(r) * lanes;
      const int32_t w = ay.weight[t];
      for (size_t i = 0; i < lanes; ++i) acc[i] += w * row[i];
    }
    uint8_t* out = dst.row(j);
    for (size_t i = 0; i < lanes; ++i) out[i] = LanczosChannel(acc[i], static_cast<int>(i & 3));
  }
  return true;
}

}  // namespace kr::graphics
