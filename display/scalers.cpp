/*
 * Scales a 32-bit picture into a destination buffer, by bilinear interpolation or by nearest
 * neighbour. Scaler keeps per-axis sample tables and rebuilds them only when a size or the
 * sharpening changes. It puts pointers to those tables, and to per-worker scratch rows, into a job
 * struct, then hands destination row ranges either to the worker pool or to the calling thread. A
 * bilinear band interpolates source rows along x into a two-row cache, then blends pairs of them
 * vertically. A nearest band copies one source pixel per destination pixel and reuses the row
 * above when the source row repeats.
 */
#include "display/scalers.h"

#include <algorithm>
#include <cstring>

#include "core/worker_pool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::display {
namespace {

// Zeroes rows [first, end) but only width * 4 bytes of each, so any padding beyond the width in
// the stride is left as it was.
void Clear(const TargetImage& dst, int first, int end) {
  for (int y = first; y < end; ++y)
    std::memset(dst.pixels + static_cast<size_t>(y) * dst.stride, 0, static_cast<size_t>(dst.width) * 4);
}

// Everything a band of the bilinear scale reads; shared by every band.
struct BilinearJob {
  SourceImage src;
  TargetImage dst;
  // Both point into the Scaler's cached tables; they stay valid only until the next Tables call
  // with other sizes.
  const AxisSample* columns = nullptr;
  const AxisSample* rows = nullptr;
  // Per column: (256 - f) four times, then f four times, as 16-bit lanes.
  const uint16_t* weights = nullptr;
  // Columns before this one have a right neighbour inside the source row;
  // the rest sample the last source column (with fraction 0).
  int paired_columns = 0;
  // Room for two interpolated rows (2 * width * 4 + 16 lanes) per worker,
  // by worker index.
  std::vector<uint16_t>* scratch = nullptr;
};

// Source row `sy` interpolated along x: 4 channels per destination column,
// each (256 - fx) * p0 + fx * p1 with 8 fractional bits (at most 65280).
void HorizontalRow(const BilinearJob& j, int sy, uint16_t* out) {
  const uint8_t* row = j.src.pixels + static_cast<size_t>(sy) * j.src.stride;
  const int last = j.src.width - 1;
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Only columns below paired_columns may take this path, because the 8-byte load reads pixel
  // index and index + 1. The remaining columns go through the scalar loop, which clamps the right
  // neighbour to the last column.
  for (; x + 2 <= j.paired_columns; x += 2) {
    // Two neighbouring source pixels at once: p0 in the low half, p1 in the high.
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(j.columns[x].index) * 4));
    __m128i b =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(j.columns[x + 1].index) * 4));
    // Widening to 16 bits gives lanes p0 B,G,R,A then p1 B,G,R,A. The column's weights line up
    // with them, and each product is at most 256 * 255 = 65280, so it fits an unsigned lane.
    a = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.weights + 8 * x)));
    b = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(j.weights + 8 * (x + 1))));
    // The low halves hold the p0 terms and the high halves the p1 terms. Adding them yields column
    // x's four channels followed by column x + 1's, in output order.
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), sum);
  }
#endif
  for (; x < j.dst.width; ++x) {
    const int i0 = j.columns[x].index;
    const int i1 = std::min(i0 + 1, last);
    const uint32_t f = static_cast<uint32_t>(j.columns[x].fraction);
    const uint8_t* p0 = row + static_cast<size_t>(i0) * 4;
    const uint8_t* p1 = row + static_cast<size_t>(i1) * 4;
    for (int c = 0; c < 4; ++c) out[4 * x + c] = static_cast<uint16_t>((256 - f) * p0[c] + f * p1[c]);
  }
}

// ((256 - fy) * top + fy * bottom) >> 16 for every channel of a row.
void VerticalRow(const uint16_t* top, const uint16_t* bottom, uint32_t fy, int channels, uint8_t* out) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - fy));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(fy));
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  // The two 24-bit products are split into 16-bit halves; the high halves
  // are added with the carry out of the low halves, which is exactly the
  // sum shifted right by 16.
  auto blend = [&](const uint16_t* a_ptr, const uint16_t* b_ptr) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a_ptr));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_ptr));
    const __m128i lo_a = _mm_mullo_epi16(a, wa);
    const __m128i lo = _mm_add_epi16(lo_a, _mm_mullo_epi16(b, wb));
    // Sign-flipping both sides turns the signed compare into an unsigned one. lo < lo_a exactly
    // when the low addition wrapped, and the compare yields -1 in that lane, so subtracting it
    // adds the carry.
    const __m128i carry = _mm_cmplt_epi16(_mm_xor_si128(lo, bias), _mm_xor_si128(lo_a, bias));
    const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(a, wa), _mm_mulhi_epu16(b, wb));
    return _mm_sub_epi16(hi, carry);
  };
  // Sixteen channels are four pixels per pass. The largest blended value is 65280 * 256 >> 16 =
  // 255, so the saturating pack never clips.
  for (; i + 16 <= channels; i += 16) {
    const __m128i r0 = blend(top + i, bottom + i);
    const __m128i r1 = blend(top + i + 8, bottom + i + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r0, r1));
  }
#endif
  // Does the leftover channels, or the whole row when SSE2 is not compiled in.
  for (; i < channels; ++i) out[i] = static_cast<uint8_t>(((256 - fy) * top[i] + fy * bottom[i]) >> 16);
}

// Two cache slots of dest_width * 4 lanes each, which BilinearBand places at offsets 0 and
// channels, plus 16 spare lanes.
size_t ScratchLanes(int dest_width) { return static_cast<size_t>(dest_width) * 4 * 2 + 16; }

void BilinearBand(const BilinearJob& j, int worker, int first, int end) {
  if (first >= end) return;
  const int channels = j.dst.width * 4;
  // Two interpolated source rows, reused while consecutive destination rows
  // sample the same ones.
  uint16_t* cache = j.scratch[worker].data();
  uint16_t* slot[2] = {cache, cache + channels};
  // Tags start at -1 in every band, so a band never trusts rows left in the scratch by an earlier
  // call.
  int tag[2] = {-1, -1};
  const int last_row = j.src.height - 1;
  // On a miss, the slot that does not hold `keep` is overwritten. With rows 3 and 4 cached, a
  // destination row needing 4 and 5 finds 4 and replaces 3 with 5, keeping its partner.
  auto get = [&](int sy, int keep) -> const uint16_t* {
    for (int k = 0; k < 2; ++k)
      if (tag[k] == sy) return slot[k];
    const int k = tag[0] == keep ? 1 : 0;
    HorizontalRow(j, sy, slot[k]);
    tag[k] = sy;
    return slot[k];
  };
  for (int y = first; y < end; ++y) {
    const int r0 = j.rows[y].index;
    const int r1 = std::min(r0 + 1, last_row);
    const uint32_t fy = static_cast<uint32_t>(j.rows[y].fraction);
    const uint16_t* top = get(r0, r1);
    // With fy 0 the bottom row has weight 0, so it is neither interpolated nor read. The result is
    // then top >> 8.
    const uint16_t* bottom = fy != 0 ? get(r1, r0) : top;
    VerticalRow(top, bottom, fy, channels, j.dst.pixels + static_cast<size_t>(y) * j.dst.stride);
  }
}

struct NearestJob {
  SourceImage src;
  TargetImage dst;
  const int32_t* columns = nullptr;
  const int32_t* rows = nullptr;
};

void NearestBand(const NearestJob& j, int first, int end) {
  for (int y = first; y < end; ++y) {
    const uint8_t* in = j.src.pixels + static_cast<size_t>(j.rows[y]) * j.src.stride;
    uint8_t* out = j.dst.pixels + static_cast<size_t>(y) * j.dst.stride;
    // Enlarging repeats source rows: the row above is the same.
    if (y > first && j.rows[y] == j.rows[y - 1]) {
      std::memcpy(out, out - j.dst.stride, static_cast<size_t>(j.dst.width) * 4);
      continue;
    }
    for (int x = 0; x < j.dst.width; ++x)
      std::memcpy(out + static_cast<size_t>(x) * 4, in + static_cast<size_t>(j.columns[x]) * 4, 4);
  }
}

void BilinearWorker(const core::WorkerJob& job) {
  BilinearBand(*static_cast<const BilinearJob*>(job.params), job.worker_index, job.first, job.end);
}

void NearestWorker(const core::WorkerJob& job) {
  NearestBand(*static_cast<const NearestJob*>(job.params), job.first, job.end);
}

bool Empty(const SourceImage& s) { return s.pixels == nullptr || s.width <= 0 || s.height <= 0; }
bool Empty(const TargetImage& t) { return t.pixels == nullptr || t.width <= 0 || t.height <= 0; }

}  // namespace

// The table is built once, on first use. Worked values: f = 0 gives (-128) * 5 / 4 + 128 = -32,
// clamped to 0; f = 100 gives -35 + 128 = 93; f = 200 gives 90 + 128 = 218; f = 255 gives 158 +
// 128 = 286, clamped to 255.
const std::array<uint8_t, 256>& SharpFractionTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int f = 0; f < 256; ++f) {
      // (f - 128) * 1.25 truncated toward zero, in integers: * 5 / 4.
      const int v = (f - 128) * 5 / 4 + 128;
      t[static_cast<size_t>(f)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
  }();
  return table;
}

// Source 320 scaled to destination 640: span is 319 and divisor 639. i = 1 gives pos 81664 / 639 =
// 127, so index 0 with fraction 127; i = 639 gives pos 256 * 319, so index 319 with fraction 0. A
// destination of 1 samples position 0, and a source of 0 or 1 gives index 0 everywhere.
std::vector<AxisSample> BilinearAxis(int source_extent, int destination_extent, bool sharp) {
  std::vector<AxisSample> out(static_cast<size_t>(std::max(destination_extent, 0)));
  const int64_t span = std::max<int64_t>(int64_t{source_extent} - 1, 0);
  const int64_t divisor = destination_extent > 1 ? int64_t{destination_extent} - 1 : 1;
  const auto& table = SharpFractionTable();
  for (size_t i = 0; i < out.size(); ++i) {
    const int64_t pos = 256 * static_cast<int64_t>(i) * span / divisor;
    const int32_t f = static_cast<int32_t>(pos & 255);
    out[i].index = static_cast<int32_t>(pos >> 8);
    out[i].fraction = sharp ? table[static_cast<size_t>(f)] : f;
  }
  return out;
}

// Source 320 to destination 640: step = 20971520 / 640 = 32768, so i = 3 takes (3 * 32768) >> 16 =
// 1. Since step truncates, the last index stays below the source extent, and a negative source
// extent maps every pixel to 0.
std::vector<int32_t> NearestAxis(int source_extent, int destination_extent) {
  std::vector<int32_t> out(static_cast<size_t>(std::max(destination_extent, 0)));
  if (destination_extent <= 0) return out;
  const int64_t step = (int64_t{std::max(source_extent, 0)} << 16) / destination_extent;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>((static_cast<int64_t>(i) * step) >> 16);
  return out;
}

// Uses the same fixed-point arithmetic as the fast path but computes both vertical terms for every
// pixel, with no row cache and no SIMD, even when fy is 0.
void BilinearRowsReference(const SourceImage& src, const TargetImage& dst, const AxisSample* columns,
                           const AxisSample* rows, int first, int end) {
  for (int y = first; y < end; ++y) {
    const int y0 = rows[y].index, y1 = std::min(y0 + 1, src.height - 1);
    const uint32_t fy = static_cast<uint32_t>(rows[y].fraction);
    const uint8_t* r0 = src.pixels + static_cast<size_t>(y0) * src.stride;
    const uint8_t* r1 = src.pixels + static_cast<size_t>(y1) * src.stride;
    uint8_t* out = dst.pixels + static_cast<size_t>(y) * dst.stride;
    for (int x = 0; x < dst.width; ++x) {
      const int x0 = columns[x].index, x1 = std::min(x0 + 1, src.width - 1);
      const uint32_t fx = static_cast<uint32_t>(columns[x].fraction);
      for (int c = 0; c < 4; ++c) {
        const uint32_t top = (256 - fx) * r0[x0 * 4 + c] + fx * r0[x1 * 4 + c];
        const uint32_t bottom = (256 - fx) * r1[x0 * 4 + c] + fx * r1[x1 * 4 + c];
        out[x * 4 + c] = static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
      }
    }
  }
}

Scaler::Scaler(core::WorkerPool* pool) { SetWorkerPool(pool); }

// Both bilinear job ids share one worker function, because the sharpening is already baked into
// the fractions of the tables. A null pool leaves every later scale on the calling thread.
void Scaler::SetWorkerPool(core::WorkerPool* pool) {
  pool_ = pool;
  if (!pool_) return;
  pool_->Register(core::kJobNearestScale, NearestWorker);
  pool_->Register(core::kJobBilinearScale, BilinearWorker);
  pool_->Register(core::kJobBilinearScaleSharp, BilinearWorker);
}

// Because indexes never decrease along an axis, paired_columns is the first column whose right
// neighbour falls outside the source. Every later column falls outside too; for 320 to 640 that
// value is 639.
const Scaler::BilinearTables& Scaler::Tables(const SourceImage& src, const TargetImage& dst, bool sharp) {
  BilinearTables& t = bilinear_;
  if (t.source_w == src.width && t.source_h == src.height && t.dest_w == dst.width && t.dest_h == dst.height &&
      t.sharp == sharp)
    return t;
  t.columns = BilinearAxis(src.width, dst.width, sharp);
  t.rows = BilinearAxis(src.height, dst.height, sharp);
  t.weights.assign(static_cast<size_t>(dst.width) * 8, 0);
  t.paired_columns = dst.width;
  for (int x = 0; x < dst.width; ++x) {
    const uint16_t f = static_cast<uint16_t>(t.columns[static_cast<size_t>(x)].fraction);
    std::fill_n(&t.weights[static_cast<size_t>(x) * 8], 4, static_cast<uint16_t>(256 - f));
    std::fill_n(&t.weights[static_cast<size_t>(x) * 8 + 4], 4, f);
    if (t.columns[static_cast<size_t>(x)].index + 1 >= src.width && t.paired_columns == dst.width)
      t.paired_columns = x;
  }
  t.source_w = src.width;
  t.source_h = src.height;
  t.dest_w = dst.width;
  t.dest_h = dst.height;
  t.sharp = sharp;
  return t;
}

const Scaler::NearestTables& Scaler::Tables(const SourceImage& src, const TargetImage& dst) {
  NearestTables& t = nearest_;
  if (t.source_w == src.width && t.source_h == src.height && t.dest_w == dst.width && t.dest_h == dst.height)
    return t;
  t.columns = NearestAxis(src.width, dst.width);
  t.rows = NearestAxis(src.height, dst.height);
  t.source_w = src.width;
  t.source_h = src.height;
  t.dest_w = dst.width;
  t.dest_h = dst.height;
  return t;
}

// An empty destination is left untouched, while an empty source clears the destination.
void Scaler::Bilinear(const SourceImage& src, const TargetImage& dst, bool sharp, bool threaded) {
  if (Empty(dst)) return;
  if (Empty(src)) return Clear(dst, 0, dst.height);
  const BilinearTables& t = Tables(src, dst, sharp);
  const bool pooled = threaded && pool_;
  // The scratch rows are sized here, on the calling thread, so the workers
  // never allocate.
  const size_t workers = pooled ? static_cast<size_t>(pool_->count()) : 1;
  // scratch_ only grows, so a later frame with a smaller width or fewer workers reuses the larger
  // rows. The job's worker index selects one of these slots.
  if (scratch_.size() < workers) scratch_.resize(workers);
  for (size_t i = 0; i < workers; ++i)
    if (scratch_[i].size() < ScratchLanes(dst.width)) scratch_[i].resize(ScratchLanes(dst.width));
  BilinearJob job;
  job.src = src;
  job.dst = dst;
  job.columns = t.columns.data();
  job.rows = t.rows.data();
  job.weights = t.weights.data();
  job.paired_columns = t.paired_columns;
  job.scratch = scratch_.data();
  if (pooled) {
    pool_->RunJob(sharp ? core::kJobBilinearScaleSharp : core::kJobBilinearScale, 0, dst.height, &job);
  } else {
    // Runs as worker 0, so it uses the first scratch slot.
    BilinearBand(job, 0, 0, dst.height);
  }
}

// Unlike Bilinear there is no threaded flag here: a set pool is always used, and no scratch is
// needed.
void Scaler::Nearest(const SourceImage& src, const TargetImage& dst) {
  if (Empty(dst)) return;
  if (Empty(src)) return Clear(dst, 0, dst.height);
  const NearestTables& t = Tables(src, dst);
  NearestJob job{src, dst, t.columns.data(), t.rows.data()};
  if (pool_) {
    pool_->RunJob(core::kJobNearestScale, 0, dst.height, &job);
  } else {
    NearestBand(job, 0, dst.height);
  }
}

}  // namespace kr::display
