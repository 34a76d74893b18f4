/*
 * Scales pictures in memory by bilinear interpolation and by nearest neighbour. Scaler builds
 * per-axis sample tables and caches them in bilinear_ / nearest_ until a size, the region or the
 * sharpening changes. It then fills a job struct with raw pointers into those tables and either
 * hands it to the worker pool as a row range or runs the band function on the calling thread, so
 * the tables must be built before any band runs. Bilinear bands interpolate each needed source row
 * along x into per-worker scratch, reuse up to two such rows across consecutive destination rows,
 * then blend along y through the selected row routines. Nearest bands copy source pixels through
 * the column table or a 16.16 accumulator, and repeat the previous output row when the source row
 * repeats.
 */
#include "graphics/scalers.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "core/worker_pool.h"
#include "graphics/scaler_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::graphics {
namespace {

// Zeros only the dst.width * 4 visible bytes of each row in [first, end); any padding up to the
// stride is left as it was.
void Clear(const TargetImage& dst, int first, int end) {
  for (int y = first; y < end; ++y)
    std::memset(dst.pixels + static_cast<size_t>(y) * dst.stride, 0, static_cast<size_t>(dst.width) * 4);
}

// Everything a band of the bilinear scale reads; shared by every band.
struct BilinearJob {
  SourceImage src;
  TargetImage dst;
  const AxisSample* columns = nullptr;  // every destination column
  const AxisSample* rows = nullptr;     // every destination row
  // Destination columns [first_column, end_column) lie inside the source.
  int first_column = 0, end_column = 0;
  // Per covered column: (256 - f) four times, then f four times, as 16-bit lanes.
  const uint16_t* weights = nullptr;
  // The first paired_columns covered columns have a right neighbour inside
  // the source row; the rest sample the last source column (with fraction 0).
  int paired_columns = 0;
  // Room for two interpolated rows (2 * width * 4 + 16 lanes) per worker,
  // by worker index.
  std::vector<uint16_t>* scratch = nullptr;
  // The same pair of function pointers for every band, chosen through Scaler::SetBuild.
  const BilinearRowRoutines* routines = nullptr;
};

// Catches both forms an outside index takes in the axis tables (-1, or the extent itself as stored
// by Index).
bool Inside(const AxisSample& s, int extent) { return s.index >= 0 && s.index < extent; }

// The SSE2 form of the row routines (see graphics/scaler_rows.h).
void Sse2Horizontal(const uint8_t* row, int last, const AxisSample* columns, int count, int paired,
                    const uint16_t* weights, uint16_t* out) {
  // Columns the vector loop finishes; every column from here on, including all columns from
  // `paired` onwards, goes through HorizontalTail, which clamps p1 to `last`.
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Runs only over paired columns, two per step, because the 8-byte load at columns[x].index reads
  // p0 and p1 together, and p1 must exist in the row.
  for (; x + 2 <= paired; x += 2) {
    // Two neighbouring source pixels at once: p0 in the low half, p1 in the high.
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(columns[x].index) * 4));
    __m128i b =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(columns[x + 1].index) * 4));
    // Widened to eight 16-bit lanes and multiplied by that column's eight weights: lanes 0-3
    // become (256 - f) * p0 and lanes 4-7 become f * p1. Each product is at most 256 * 255 =
    // 65280, so the low 16 bits are exact.
    a = _mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * x)));
    b = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * (x + 1))));
    // The low halves hold the p0 terms of columns x and x + 1, the high halves their p1 terms;
    // their sum is column x's four channels followed by column x + 1's. Example: f = 64, p0 = 100,
    // p1 = 200 gives 192 * 100 + 64 * 200 = 32000.
    const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), sum);
  }
#endif
  HorizontalTail(row, last, columns, x, count, out);
}

void Sse2Vertical(const uint16_t* top, const uint16_t* bottom, uint32_t fy, int channels, uint8_t* out) {
  int i = 0;
#if defined(__SSE2__)
  // fy is 0..255, so 256 - fy is 1..256 and both weights fit in 16-bit lanes.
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
    // The xor with 0x8000 turns the signed compare into an unsigned one: the low sum is below lo_a
    // only when the addition wrapped. The compare then gives -1, so subtracting it adds the carry.
    const __m128i carry = _mm_cmplt_epi16(_mm_xor_si128(lo, bias), _mm_xor_si128(lo_a, bias));
    const __m128i hi = _mm_add_epi16(_mm_mulhi_epu16(a, wa), _mm_mulhi_epu16(b, wb));
    // Example: top = bottom = 32000, fy = 128. Each product is 0x3E8000, so the low halves 0x8000
    // + 0x8000 wrap to 0 with a carry, and the high halves give 0x3E + 0x3E + 1 = 125, which is
    // 8192000 >> 16.
    return _mm_sub_epi16(hi, carry);
  };
  // Sixteen channels per step as two blends of eight lanes; each result is at most 255, so the
  // saturating pack keeps it unchanged.
  for (; i + 16 <= channels; i += 16) {
    const __m128i r0 = blend(top + i, bottom + i);
    const __m128i r1 = blend(top + i + 8, bottom + i + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(r0, r1));
  }
#endif
  VerticalTail(top, bottom, fy, i, channels, out);
}

// The routines used for every build except a requested AVX2 build that the processor supports.
constexpr BilinearRowRoutines kSse2Rows{Sse2Horizontal, Sse2Vertical};

// Room for two rows of width * 4 lanes plus 16 spare lanes. A band uses two rows of
// covered-columns * 4 lanes, which never exceeds width * 4.
size_t ScratchLanes(int dest_width) { return static_cast<size_t>(dest_width) * 4 * 2 + 16; }

// Clears the destination columns of row `y` that lie outside the source.
void ClearOutsideColumns(const TargetImage& dst, int y, int first_column, int end_column) {
  uint8_t* out = dst.pixels + static_cast<size_t>(y) * dst.stride;
  // When every column is covered (first_column 0, end_column width), both memsets clear zero
  // bytes.
  std::memset(out, 0, static_cast<size_t>(first_column) * 4);
  std::memset(out + static_cast<size_t>(end_column) * 4, 0, static_cast<size_t>(dst.width - end_column) * 4);
}

void BilinearBand(const BilinearJob& j, int worker, int first, int end) {
  // Empty bands return before any scratch is touched.
  if (first >= end) return;
  const int channels = (j.end_column - j.first_column) * 4;
  // Two interpolated source rows, reused while consecutive destination rows
  // sample the same ones.
  uint16_t* cache = j.scratch[worker].data();
  uint16_t* slot[2] = {cache, cache + channels};
  // -1 marks a slot as empty; source rows are never negative, so it never matches a lookup.
  int tag[2] = {-1, -1};
  const int last_row = j.src.height - 1;
  // Returns source row `sy` interpolated along x, from a slot if it is cached. Otherwise it fills
  // the slot that does not hold `keep`, so the other row of the same destination row is not
  // overwritten. Example: slots hold rows 5 and 6 and the next destination row needs 6 and 7;
  // get(6, 7) hits, and get(7, 6) overwrites row 5.
  auto get = [&](int sy, int keep) -> const uint16_t* {
    for (int k = 0; k < 2; ++k)
      if (tag[k] == sy) return slot[k];
    const int k = tag[0] == keep ? 1 : 0;
    // The column pointer starts at first_column, so output lane 0 is the first covered column; the
    // weights table also starts there.
    j.routines->horizontal(j.src.pixels + static_cast<size_t>(sy) * j.src.stride, j.src.width - 1,
                           j.columns + j.first_column, j.end_column - j.first_column, j.paired_columns, j.weights,
                           slot[k]);
    tag[k] = sy;
    return slot[k];
  };
  for (int y = first; y < end; ++y) {
    // A row outside the source, or one with no covered columns, is cleared whole.
    if (!Inside(j.rows[y], j.src.height) || channels == 0) {
      Clear(j.dst, y, y + 1);
      continue;
    }
    ClearOutsideColumns(j.dst, y, j.first_column, j.end_column);
    const int r0 = j.rows[y].index;
    // At the last source row, the bottom row is the same row.
    const int r1 = std::min(r0 + 1, last_row);
    const uint32_t fy = static_cast<uint32_t>(j.rows[y].fraction);
    const uint16_t* top = get(r0, r1);
    // With fy 0 the bottom row has zero weight, so it is neither interpolated nor allowed to evict
    // a cached row; vertical then gives (256 * top) >> 16.
    const uint16_t* bottom = fy != 0 ? get(r1, r0) : top;
    j.routines->vertical(top, bottom, fy, channels,
                j.dst.pixels + static_cast<size_t>(y) * j.dst.stride + static_cast<size_t>(j.first_column) * 4);
  }
}

struct NearestJob {
  SourceImage src;
  TargetImage dst;
  const int32_t* columns = nullptr;  // -1: outside the source
  const int32_t* rows = nullptr;
  int first_column = 0, end_column = 0;  // the columns inside the source
  // With `stepped`, the covered columns are the table's first one plus
  // (acc >> 16) with acc from `start` growing by `step` per column (16.16),
  // read without the table.
  bool stepped = false;
  int64_t start = 0, step = 0;
};

void NearestBand(const NearestJob& j, int first, int end) {
  for (int y = first; y < end; ++y) {
    uint8_t* out = j.dst.pixels + static_cast<size_t>(y) * j.dst.stride;
    // A row outside the source (-1) is cleared whole.
    if (j.rows[y] < 0) {
      std::memset(out, 0, static_cast<size_t>(j.dst.width) * 4);
      continue;
    }
    // Enlarging repeats source rows: the row above is the same.
    if (y > first && j.rows[y] == j.rows[y - 1]) {
      std::memcpy(out, out - j.dst.stride, static_cast<size_t>(j.dst.width) * 4);
      continue;
    }
    ClearOutsideColumns(j.dst, y, j.first_column, j.end_column);
    const uint8_t* in = j.src.pixels + static_cast<size_t>(j.rows[y]) * j.src.stride;
    uint8_t* o = out + static_cast<size_t>(j.first_column) * 4;
    if (j.stepped) {
      // Source column first + (acc >> 16), acc advancing by the step: the
      // same columns as the table, without reading it.
      const uint8_t* base = in + static_cast<size_t>(j.columns[j.first_column]) * 4;
      // Example: step 0x18000 (1.5 per column), first_column 1: start 0x8000. Column 2 has acc
      // 0x20000, so it reads base + 2, which is x0 + 1 + 2 = x0 + floor(2 * 1.5), the same pixel
      // as the table.
      int64_t acc = j.start;
      int x = j.first_column;
      // Four pixels per step, gathered by their own offsets from base and written as two 8-byte
      // copies.
      for (; x + 4 <= j.end_column; x += 4, o += 16) {
        uint32_t p0, p1, p2, p3;
        std::memcpy(&p0, base + ((acc >> 16) << 2), 4);
        std::memcpy(&p1, base + (((acc + j.step) >> 16) << 2), 4);
        std::memcpy(&p2, base + (((acc + 2 * j.step) >> 16) << 2), 4);
        std::memcpy(&p3, base + (((acc + 3 * j.step) >> 16) << 2), 4);
        acc += 4 * j.step;
        const uint64_t a = p0 | (uint64_t{p1} << 32), b = p2 | (uint64_t{p3} << 32);
        std::memcpy(o, &a, 8);
        std::memcpy(o + 8, &b, 8);
      }
      // The last one to three columns are read from the table.
      for (; x < j.end_column; ++x, o += 4)
        std::memcpy(o, in + static_cast<size_t>(j.columns[x]) * 4, 4);
      continue;
    }
    for (int x = j.first_column; x < j.end_column; ++x, o += 4)
      std::memcpy(o, in + static_cast<size_t>(j.columns[x]) * 4, 4);
  }
}

void BilinearWorker(const core::WorkerJob& job) {
  // worker_index picks this worker's scratch rows.
  BilinearBand(*static_cast<const BilinearJob*>(job.params), job.worker_index, job.first, job.end);
}

void NearestWorker(const core::WorkerJob& job) {
  NearestBand(*static_cast<const NearestJob*>(job.params), job.first, job.end);
}

bool Empty(const SourceImage& s) { return s.pixels == nullptr || s.width <= 0 || s.height <= 0; }
bool Empty(const TargetImage& t) { return t.pixels == nullptr || t.width <= 0 || t.height <= 0; }

}  // namespace

const std::array<uint8_t, 256>& SharpFractionTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int f = 0; f < 256; ++f) {
      // (f - 128) * 1.25 truncated toward zero, in integers: * 5 / 4.
      const int v = (f - 128) * 5 / 4 + 128;
      // Examples: f = 200 gives 72 * 5 / 4 + 128 = 218; f = 0 gives -32, clamped to 0; f = 128
      // stays 128.
      t[static_cast<size_t>(f)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
  }();
  return table;
}

namespace {

// An index outside 0..extent - 1 is stored as -1 or extent.
int32_t Index(__int128 index, int extent) {
  // Any position before the source, however far, becomes -1, and any at or past the end becomes
  // extent, so each fits in int32.
  if (index < 0) return -1;
  if (index >= extent) return extent;
  return static_cast<int32_t>(index);
}

// The columns [first, end) of an axis that lie inside the source; the
// positions of an axis are monotonic, so they are one run.
template <class Inside>
std::pair<int, int> CoveredRun(int count, Inside inside) {
  // When nothing is inside, both ends reach `count` and the run is empty.
  int first = 0;
  while (first < count && !inside(first)) ++first;
  int end = first;
  while (end < count && inside(end)) ++end;
  return {first, end};
}

}  // namespace

std::vector<AxisSample> BilinearAxis(int source_extent, int destination_extent, bool sharp) {
  // The last source pixel in hundredths; an extent of 0 or less gives 0.
  const int64_t last = std::max<int64_t>(int64_t{source_extent} - 1, 0) * 100;
  return BilinearAxis(0, last, source_extent, destination_extent, sharp);
}

std::vector<AxisSample> BilinearAxis(int64_t first_100, int64_t last_100, int source_extent,
                                     int destination_extent, bool sharp) {
  // A negative destination extent gives an empty table.
  std::vector<AxisSample> out(static_cast<size_t>(std::max(destination_extent, 0)));
  // With one destination pixel the divisor is 1 and i is 0, so that pixel samples first_100.
  const __int128 divisor = destination_extent > 1 ? destination_extent - 1 : 1;
  const __int128 span = static_cast<__int128>(last_100) - first_100;
  const auto& table = SharpFractionTable();
  for (size_t i = 0; i < out.size(); ++i) {
    // 128 bits: the corners are script values of any size.
    const __int128 pos =
        FloorDiv(256 * (static_cast<__int128>(first_100) * divisor + static_cast<__int128>(i) * span), 100 * divisor);
    const __int128 index = FloorDiv(pos, 256);
    out[i].index = Index(index, source_extent);
    const int32_t f = static_cast<int32_t>(pos - index * 256);
    // A clamped index differs from the computed one, so every outside sample gets fraction 0.
    out[i].fraction = out[i].index != index ? 0 : sharp ? table[static_cast<size_t>(f)] : f;
  }
  return out;
}

std::vector<int32_t> NearestAxis(int source_extent, int destination_extent) {
  // For an empty source, last is -1 and the step is 0.
  return NearestAxis(0, int64_t{source_extent} - 1, source_extent, destination_extent);
}

std::vector<int32_t> NearestAxis(int64_t first, int64_t last, int source_extent, int destination_extent) {
  std::vector<int32_t> out(static_cast<size_t>(std::max(destination_extent, 0)));
  if (destination_extent <= 0) return out;
  // Source pixels per destination pixel in 16.16. Example: source 4 onto destination 6 gives
  // 262144 / 6 = 43690; pixel 5 takes 218450 >> 16 = 3.
  const __int128 step = ((static_cast<__int128>(last) - first + 1) * 65536) / destination_extent;
  for (size_t i = 0; i < out.size(); ++i) {
    const __int128 index = first + FloorDiv(static_cast<__int128>(i) * step, 65536);
    // Unlike the bilinear table, every outside position is stored as -1.
    out[i] = index < 0 || index >= source_extent ? -1 : static_cast<int32_t>(index);
  }
  return out;
}

void BilinearRowsReference(const SourceImage& src, const TargetImage& dst, const AxisSample* columns,
                           const AxisSample* rows, int first, int end) {
  for (int y = first; y < end; ++y) {
    uint8_t* out = dst.pixels + static_cast<size_t>(y) * dst.stride;
    for (int x = 0; x < dst.width; ++x) {
      // Each pixel is tested on both axes, so it clears exactly the pixels that the fast path
      // clears by row and by column run.
      if (!Inside(rows[y], src.height) || !Inside(columns[x], src.width)) {
        std::memset(out + x * 4, 0, 4);
        continue;
      }
      const int y0 = rows[y].index, y1 = std::min(y0 + 1, src.height - 1);
      const uint32_t fy = static_cast<uint32_t>(rows[y].fraction);
      const uint8_t* r0 = src.pixels + static_cast<size_t>(y0) * src.stride;
      const uint8_t* r1 = src.pixels + static_cast<size_t>(y1) * src.stride;
      const int x0 = columns[x].index, x1 = std::min(x0 + 1, src.width - 1);
      const uint32_t fx = static_cast<uint32_t>(columns[x].fraction);
      for (int c = 0; c < 4; ++c) {
        // top and bottom are each at most 65280, and the final shift brings the result back to
        // 0..255.
        const uint32_t top = (256 - fx) * r0[x0 * 4 + c] + fx * r0[x1 * 4 + c];
        const uint32_t bottom = (256 - fx) * r1[x0 * 4 + c] + fx * r1[x1 * 4 + c];
        out[x * 4 + c] = static_cast<uint8_t>(((256 - fy) * top + fy * bottom) >> 16);
      }
    }
  }
}

const BilinearRowRoutines& GetBilinearRowRoutines(PixelBuild build) {
#if defined(KIRANO_X86_SIMD)
  // AVX2 only when it is both asked for and reported by the processor; any other build falls
  // through to SSE2.
  if (build == PixelBuild::kAvx2 && PixelBuildSupported(PixelBuild::kAvx2)) return Avx2BilinearRowRoutines();
#endif
  (void)build;
  return kSse2Rows;
}

// Asks for AVX2, which GetBilinearRowRoutines lowers to SSE2 when the processor lacks it.
Scaler::Scaler(core::WorkerPool* pool) : rows_(&GetBilinearRowRoutines(PixelBuild::kAvx2)) { SetWorkerPool(pool); }

void Scaler::SetBuild(PixelBuild build) { rows_ = &GetBilinearRowRoutines(build); }

void Scaler::SetWorkerPool(core::WorkerPool* pool) {
  pool_ = pool;
  // A null pool only clears pool_; nothing is registered.
  if (!pool_) return;
  pool_->Register(core::kJobNearestScale, NearestWorker);
  pool_->Register(core::kJobBilinearScale, BilinearWorker);
  // Both bilinear job ids run the same worker, because the sharpening is already baked into the
  // tables' fractions.
  pool_->Register(core::kJobBilinearScaleSharp, BilinearWorker);
}

namespace {

bool SameRegion(const ScaleRegion& a, const ScaleRegion& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The whole picture as a region: corners in hundredths or whole pixels.
ScaleRegion WholeRegion(const SourceImage& src, int64_t unit) {
  // Corners (0, 0) to (width - 1, height - 1) times `unit`: 100 gives hundredths for bilinear, 1
  // whole pixels for nearest.
  return {0, 0, std::max<int64_t>(int64_t{src.width} - 1, 0) * unit,
          std::max<int64_t>(int64_t{src.height} - 1, 0) * unit};
}

}  // namespace

const Scaler::BilinearTables& Scaler::Tables(const SourceImage& src, const ScaleRegion& region,
                                             const TargetImage& dst, bool sharp) {
  BilinearTables& t = bilinear_;
  // The -1 sizes a fresh Scaler starts with never match, so the first call always builds. The
  // pixel pointers are not part of the key, because the tables depend only on sizes, region and
  // sharpening.
  if (t.source_w == src.width && t.source_h == src.height && t.dest_w == dst.width && t.dest_h == dst.height &&
      t.sharp == sharp && SameRegion(t.region, region))
    return t;
  t.columns = BilinearAxis(region.x0, region.x1, src.width, dst.width, sharp);
  t.rows = BilinearAxis(region.y0, region.y1, src.height, dst.height, sharp);
  std::tie(t.first_column, t.end_column) =
      CoveredRun(dst.width, [&](int x) { return Inside(t.columns[static_cast<size_t>(x)], src.width); });
  const int count = t.end_column - t.first_column;
  t.weights.assign(static_cast<size_t>(count) * 8, 0);
  // paired_columns starts at `count` (all paired) and drops to the first covered column whose
  // right neighbour lies beyond the row; the `== count` test keeps that first one. Column indexes
  // are monotonic, so every later column is unpaired as well.
  t.paired_columns = count;
  for (int x = 0; x < count; ++x) {
    const AxisSample& c = t.columns[static_cast<size_t>(t.first_column + x)];
    const uint16_t f = static_cast<uint16_t>(c.fraction);
    std::fill_n(&t.weights[static_cast<size_t>(x) * 8], 4, static_cast<uint16_t>(256 - f));
    std::fill_n(&t.weights[static_cast<size_t>(x) * 8 + 4], 4, f);
    if (c.index + 1 >= src.width && t.paired_columns == count) t.paired_columns = x;
  }
  // The key is stored only after the tables are rebuilt.
  t.source_w = src.width;
  t.source_h = src.height;
  t.dest_w = dst.width;
  t.dest_h = dst.height;
  t.region = region;
  t.sharp = sharp;
  return t;
}

const Scaler::NearestTables& Scaler::Tables(const SourceImage& src, const ScaleRegion& region,
                                            const TargetImage& dst) {
  NearestTables& t = nearest_;
  if (t.source_w == src.width && t.source_h == src.height && t.dest_w == dst.width && t.dest_h == dst.height &&
      SameRegion(t.region, region))
    return t;
  t.columns = NearestAxis(region.x0, region.x1, src.width, dst.width);
  t.rows = NearestAxis(region.y0, region.y1, src.height, dst.height);
  std::tie(t.first_column, t.end_column) =
      CoveredRun(dst.width, [&](int x) { return t.columns[static_cast<size_t>(x)] >= 0; });
  // The stepped form of the covered columns: column(x) = x0 + ((x * step)
  // >> 16) = column(first) + ((acc(x)) >> 16) with acc(first) the fraction
  // of the first column. Only for steps of a sane size (no overflow).
  const __int128 step = (static_cast<__int128>(region.x1) - region.x0 + 1) * 65536 / std::max(dst.width, 1);
  t.stepped = t.end_column > t.first_column && step > 0 && step < (int64_t{1} << 40);
  if (t.stepped) {
    t.step = static_cast<int64_t>(step);
    // The fractional 16 bits of first_column * step; the whole part is already in
    // columns[first_column].
    t.start = (t.first_column * t.step) & 0xFFFF;
  }
  t.source_w = src.width;
  t.source_h = src.height;
  t.dest_w = dst.width;
  t.dest_h = dst.height;
  t.region = region;
  return t;
}

void Scaler::Bilinear(const SourceImage& src, const TargetImage& dst, bool sharp, bool threaded) {
  Bilinear(src, WholeRegion(src, 100), dst, sharp, threaded);
}

void Scaler::Nearest(const SourceImage& src, const TargetImage& dst) { Nearest(src, WholeRegion(src, 1), dst); }

void Scaler::Bilinear(const SourceImage& src, const ScaleRegion& region_100, const TargetImage& dst, bool sharp,
                      bool threaded) {
  if (Empty(dst)) return;
  // An empty source clears the destination; an empty destination returns before this.
  if (Empty(src)) return Clear(dst, 0, dst.height);
  const BilinearTables& t = Tables(src, region_100, dst, sharp);
  const bool pooled = threaded && pool_;
  // The scratch rows are sized here, on the calling thread, so the workers
  // never allocate.
  const size_t workers = pooled ? static_cast<size_t>(pool_->count()) : 1;
  if (scratch_.size() < workers) scratch_.resize(workers);
  for (size_t i = 0; i < workers; ++i)
    if (scratch_[i].size() < ScratchLanes(dst.width)) scratch_[i].resize(ScratchLanes(dst.width));
  BilinearJob job;
  job.src = src;
  job.dst = dst;
  job.columns = t.columns.data();
  job.rows = t.rows.data();
  job.first_column = t.first_column;
  job.end_column = t.end_column;
  job.weights = t.weights.data();
  job.paired_columns = t.paired_columns;
  job.scratch = scratch_.data();
  job.routines = rows_;
  if (pooled) {
    // The whole height goes to the pool as one row range; sharpening only picks job 29 instead of
    // 21.
    pool_->RunJob(sharp ? core::kJobBilinearScaleSharp : core::kJobBilinearScale, 0, dst.height, &job);
  } else {
    // Without a pool, the calling thread does all rows with worker 0's scratch.
    BilinearBand(job, 0, 0, dst.height);
  }
}

void Scaler::Nearest(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst) {
  if (Empty(dst)) return;
  if (Empty(src)) return Clear(dst, 0, dst.height);
  const NearestTables& t = Tables(src, region, dst);
  // The six leading fields in declaration order; the stepped fields are filled after.
  NearestJob job{src, dst, t.columns.data(), t.rows.data(), t.first_column, t.end_column};
  job.stepped = t.stepped;
  job.start = t.start;
  job.step = t.step;
  // Unlike Bilinear there is no `threaded` flag: any set pool is used.
  if (pool_) {
    pool_->RunJob(core::kJobNearestScale, 0, dst.height, &job);
  } else {
    NearestBand(job, 0, dst.height);
  }
}

}  // namespace kr::graphics
