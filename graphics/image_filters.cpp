#include "graphics/image_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "graphics/pixel_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::graphics {
namespace {

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Runs `fn(pixel)` on the 4-byte pixels of every row of `p`.
template <class Fn>
void EachPixel(const TargetImage& p, Fn fn) {
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = p.row(y);
    for (int x = 0; x < p.width; ++x) fn(row + static_cast<size_t>(x) * 4);
  }
}

// A picture-sized temporary; empty when out of memory.
template <class T>
std::unique_ptr<T[]> Temporary(size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// --- Box blur -----------------------------------------------------------------

// The mean of a window is (sum + 0.5) / count in single precision, truncated:
// exact for every window of up to 513 bytes (sums below 2^17), since the
// rounding error of the product stays far below 0.5 / count.
struct Reciprocals {
  std::vector<float> of;  // of[count] = 1 / count
  explicit Reciprocals(int radius) : of(static_cast<size_t>(2 * radius + 2)) {
    for (size_t c = 1; c < of.size(); ++c) of[c] = 1.0f / static_cast<float>(c);
  }
};

int WindowCount(int p, int r, int n) { return std::min(p + r, n - 1) - std::max(p - r, 0) + 1; }

// One row of n pixels: out[x] = the mean of in[max(x - r, 0) .. min(x + r, n - 1)]
// per channel. With keep_alpha the alpha byte is copied from in.
void BoxRow(const uint8_t* in, uint8_t* out, int n, int r, const float* rcp, bool keep_alpha) {
  const int first_end = std::min(r, n - 1);
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](int x) {
    int32_t word;
    std::memcpy(&word, in + static_cast<size_t>(x) * 4, 4);
    const __m128i px = _mm_cvtsi32_si128(word);
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(px, zero), zero);
  };
  __m128i sum = zero;
  for (int x = 0; x <= first_end; ++x) sum = _mm_add_epi32(sum, load(x));
  const __m128 half = _mm_set1_ps(0.5f);
  for (int x = 0; x < n; ++x) {
    const __m128 mean =
        _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sum), half), _mm_set1_ps(rcp[WindowCount(x, r, n)]));
    __m128i v = _mm_cvttps_epi32(mean);
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if (keep_alpha) word = (word & 0x00FFFFFFu) | (uint32_t{in[static_cast<size_t>(x) * 4 + 3]} << 24);
    std::memcpy(out + static_cast<size_t>(x) * 4, &word, 4);
    if (x + r + 1 < n) sum = _mm_add_epi32(sum, load(x + r + 1));
    if (x - r >= 0) sum = _mm_sub_epi32(sum, load(x - r));
  }
#else
  int32_t sum[4] = {0, 0, 0, 0};
  for (int x = 0; x <= first_end; ++x)
    for (int c = 0; c < 4; ++c) sum[c] += in[x * 4 + c];
  for (int x = 0; x < n; ++x) {
    const float f = rcp[WindowCount(x, r, n)];
    for (int c = 0; c < 4; ++c)
      out[x * 4 + c] = static_cast<uint8_t>(static_cast<int32_t>((static_cast<float>(sum[c]) + 0.5f) * f));
    if (keep_alpha) out[x * 4 + 3] = in[x * 4 + 3];
    for (int c = 0; c < 4; ++c) {
      if (x + r + 1 < n) sum[c] += in[(x + r + 1) * 4 + c];
      if (x - r >= 0) sum[c] -= in[(x - r) * 4 + c];
    }
  }
#endif
}

// The column pass over whole rows: a running sum per channel of every
// column, one row of sums moved down the picture. `in` and `out` are
// distinct pictures of the same size.
void BoxColumns(const SourceImage& in, const TargetImage& out, int r, const float* rcp, bool keep_alpha,
                int32_t* sums) {
  const int n = in.height;
  const size_t bytes = static_cast<size_t>(in.width) * 4;
  std::fill_n(sums, bytes, 0);
  for (int y = 0; y <= std::min(r, n - 1); ++y) {
    const uint8_t* row = in.row(y);
    for (size_t i = 0; i < bytes; ++i) sums[i] += row[i];
  }
  for (int y = 0; y < n; ++y) {
    const float f = rcp[WindowCount(y, r, n)];
    uint8_t* o = out.row(y);
    for (size_t i = 0; i < bytes; ++i)
      o[i] = static_cast<uint8_t>(static_cast<int32_t>((static_cast<float>(sums[i]) + 0.5f) * f));
    if (keep_alpha) {
      const uint8_t* src = in.row(y);
      for (size_t i = 3; i < bytes; i += 4) o[i] = src[i];
    }
    const uint8_t* add = y + r + 1 < n ? in.row(y + r + 1) : nullptr;
    const uint8_t* sub = y - r >= 0 ? in.row(y - r) : nullptr;
    if (add && sub) {
      for (size_t i = 0; i < bytes; ++i)
        sums[i] += static_cast<int32_t>(add[i]) - static_cast<int32_t>(sub[i]);
    } else if (add) {
      for (size_t i = 0; i < bytes; ++i) sums[i] += add[i];
    } else if (sub) {
      for (size_t i = 0; i < bytes; ++i) sums[i] -= sub[i];
    }
  }
}

// --- Soft blur ------------------------------------------------------------------

// The weights of the soft blur: w(0..2r), `prefix` their running sums
// (prefix[k] = w(0) + ... + w(k - 1)); weights outside [band_lo, band_hi]
// are 0. With r <= 256 a weighted sum of bytes stays below 2^25.
struct SoftKernel {
  int r = 1;
  std::vector<int32_t> w;
  std::vector<int32_t> prefix;
  int band_lo = 0, band_hi = 0;

  explicit SoftKernel(int radius) : r(radius), w(SoftBlurWeights(radius)), prefix(w.size() + 1, 0) {
    for (size_t k = 0; k < w.size(); ++k) prefix[k + 1] = prefix[k] + w[k];
    band_lo = 0;
    while (band_lo < 2 * r && w[static_cast<size_t>(band_lo)] == 0) ++band_lo;
    band_hi = 2 * r;
    while (band_hi > 0 && w[static_cast<size_t>(band_hi)] == 0) --band_hi;
  }

  // The taps of position p on a line of n: pixels start + j for j in
  // [lo, hi], with weight w(j); sum = Σ w. Returns false when sum is 0.
  bool Taps(int p, int n, int* start, int* lo, int* hi, int32_t* sum) const {
    *start = std::max(p - r, 0);
    const int length = std::min(p + r, n - 1) - *start;
    *lo = band_lo;
    *hi = std::min(band_hi, length);
    if (*lo > *hi) return false;
    *sum = prefix[static_cast<size_t>(*hi) + 1] - prefix[static_cast<size_t>(*lo)];
    return *sum > 0;
  }
};

// out[i] = acc[i] div sum for `count` values, as (acc + 0.5) / sum in double
// precision: exact, since the rounding error stays far below 0.5 / sum.
void DivideInto(const int32_t* acc, int32_t sum, size_t count, uint8_t* out) {
  const double reciprocal = 1.0 / sum;
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<uint8_t>(static_cast<int32_t>((acc[i] + 0.5) * reciprocal));
}

// Adds w * line[i] to acc[i] for `count` values.
void AddWeighted(int32_t* acc, const uint8_t* line, int32_t w, size_t count) {
  for (size_t i = 0; i < count; ++i) acc[i] += w * line[i];
}

// One pixel of a row whose window is cut by the row's ends.
void SoftEdgePixel(const uint8_t* in, uint8_t* out, int p, int n, const SoftKernel& k) {
  int start, lo, hi;
  int32_t sum;
  if (!k.Taps(p, n, &start, &lo, &hi, &sum)) {
    std::memcpy(out + static_cast<size_t>(p) * 4, in + static_cast<size_t>(p) * 4, 4);
    return;
  }
  int32_t acc[4] = {0, 0, 0, 0};
  for (int j = lo; j <= hi; ++j)
    for (int c = 0; c < 4; ++c)
      acc[c] += k.w[static_cast<size_t>(j)] * in[static_cast<size_t>(start + j) * 4 + c];
  DivideInto(acc, sum, 4, out + static_cast<size_t>(p) * 4);
}

// A row of n pixels. Pixels r .. n - 1 - r have whole windows with the same
// taps, so their bytes are summed as whole runs (the loops vectorise).
void SoftRow(const uint8_t* in, uint8_t* out, int n, const SoftKernel& k, int32_t* acc) {
  const int first = std::min(k.r, n), end = std::max(n - k.r, first);
  for (int p = 0; p < first; ++p) SoftEdgePixel(in, out, p, n, k);
  if (end > first) {
    const size_t count = static_cast<size_t>(end - first) * 4;
    std::fill_n(acc, count, 0);
    for (int j = k.band_lo; j <= k.band_hi; ++j)
      AddWeighted(acc, in + static_cast<size_t>(first - k.r + j) * 4, k.w[static_cast<size_t>(j)], count);
    const int32_t sum =
        k.prefix[static_cast<size_t>(k.band_hi) + 1] - k.prefix[static_cast<size_t>(k.band_lo)];
    DivideInto(acc, sum, count, out + static_cast<size_t>(first) * 4);
  }
  for (int p = end; p < n; ++p) SoftEdgePixel(in, out, p, n, k);
}

void SoftColumns(const SourceImage& in, const TargetImage& out, const SoftKernel& k, int32_t* acc) {
  const int n = in.height;
  const size_t bytes = static_cast<size_t>(in.width) * 4;
  for (int y = 0; y < n; ++y) {
    int start, lo, hi;
    int32_t sum;
    uint8_t* o = out.row(y);
    if (!k.Taps(y, n, &start, &lo, &hi, &sum)) {
      std::memcpy(o, in.row(y), bytes);
      continue;
    }
    std::fill_n(acc, bytes, 0);
    for (int j = lo; j <= hi; ++j) AddWeighted(acc, in.row(start + j), k.w[static_cast<size_t>(j)], bytes);
    DivideInto(acc, sum, bytes, o);
  }
}

// The four-channel soft blur of the whole picture.
bool SoftBlurAll(const TargetImage& p, int radius) {
  const size_t bytes = static_cast<size_t>(p.width) * 4;
  auto temp = Temporary<uint8_t>(bytes * static_cast<size_t>(p.height));
  auto acc = Temporary<int32_t>(bytes);
  if (!temp || !acc) return false;
  const SoftKernel k(std::clamp(radius, 1, 256));
  const TargetImage tmp{temp.get(), p.width, p.height, static_cast<int>(bytes)};
  for (int y = 0; y < p.height; ++y) SoftRow(p.row(y), tmp.row(y), p.width, k, acc.get());
  SoftColumns(tmp.source(), p, k, acc.get());
  return true;
}

void ClearColours(const TargetImage& p) {
  EachPixel(p, [](uint8_t* px) { px[0] = px[1] = px[2] = 0; });
}

}  // namespace

void Brightness(const TargetImage& p, int v) {
  const int d = v - 128;
  if (d == 0) return;
  uint8_t table[256];
  for (int c = 0; c < 256; ++c) table[c] = ClampByte(c + d);
  // c + d clamped to 0..255 is a saturating add of d or subtraction of -d:
  // sixteen bytes at a time with 0 in the alpha lanes.
#if defined(__SSE2__)
  const uint8_t step = static_cast<uint8_t>(std::min(std::abs(d), 255));
  const __m128i amount = _mm_set1_epi32(static_cast<int>(step * 0x010101u));
#endif
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = p.row(y);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= p.width; x += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(row + static_cast<size_t>(x) * 4);
      const __m128i px = _mm_loadu_si128(at);
      _mm_storeu_si128(at, d > 0 ? _mm_adds_epu8(px, amount) : _mm_subs_epu8(px, amount));
    }
#endif
    for (; x < p.width; ++x) {
      uint8_t* px = row + static_cast<size_t>(x) * 4;
      px[0] = table[px[0]];
      px[1] = table[px[1]];
      px[2] = table[px[2]];
    }
  }
}

void Negative(const TargetImage& p) {
  // 255 - c is c with every bit flipped: one exclusive or per pixel, which
  // the compiler does sixteen bytes at a time.
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = p.row(y);
    for (int x = 0; x < p.width; ++x) {
      uint32_t v;
      std::memcpy(&v, row + static_cast<size_t>(x) * 4, 4);
      v ^= 0x00FFFFFFu;
      std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
    }
  }
}

void Sepia(const TargetImage& p) {
  // Negative values truncate toward zero and then clamp to 0, the same as
  // clamping first.
  auto channel = [](int32_t y, int32_t offset) {
    const int32_t v = y + offset;
    return static_cast<uint8_t>(v <= 0 ? 0 : std::min(v >> 20, 255));
  };
  EachPixel(p, [&](uint8_t* px) {
    const int32_t y = (117 * px[0] + 601 * px[1] + 306 * px[2]) * 1024;
    px[0] = channel(y, -46347025);
    px[1] = channel(y, -287585);
    px[2] = channel(y, 18748416);
  });
}

void Tone(const TargetImage& p, int32_t tone) {
  for (int y = 0; y < p.height; ++y) ApplyTone(p.row(y), p.row(y), p.width, 0, 0, p.width, 1, tone);
}

void Saturation(const TargetImage& p, int32_t saturation) {
  if (saturation == 128) return;
  for (int y = 0; y < p.height; ++y)
    ApplySaturation(p.row(y), p.row(y), p.width, 0, 0, p.width, 1, saturation);
}

void Threshold(const TargetImage& p, const PixelRect& r, int v) {
  const int limit = 3 * v;
  for (int y = r.y0; y <= r.y1; ++y) {
    uint8_t* row = p.row(y);
    for (int x = r.x0; x <= r.x1; ++x) {
      uint8_t* px = row + static_cast<size_t>(x) * 4;
      const uint8_t e = px[0] + px[1] + px[2] >= limit ? 255 : 0;
      px[0] = px[1] = px[2] = e;
    }
  }
}

bool BoxBlur(const TargetImage& p, int radius, BlurAxes axes, bool alpha_too) {
  if (p.width <= 0 || p.height <= 0 || radius <= 0) return true;
  const Reciprocals rcp(radius);
  const size_t bytes = static_cast<size_t>(p.width) * 4;
  const bool keep_alpha = !alpha_too;
  if (axes == BlurAxes::kRows) {
    auto line = Temporary<uint8_t>(bytes);
    if (!line) return false;
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(line.get(), p.row(y), bytes);
      BoxRow(line.get(), p.row(y), p.width, radius, rcp.of.data(), keep_alpha);
    }
    return true;
  }
  auto temp = Temporary<uint8_t>(bytes * static_cast<size_t>(p.height));
  auto sums = Temporary<int32_t>(bytes);
  if (!temp || !sums) return false;
  const TargetImage tmp{temp.get(), p.width, p.height, static_cast<int>(bytes)};
  if (axes == BlurAxes::kBoth) {
    for (int y = 0; y < p.height; ++y)
      BoxRow(p.row(y), tmp.row(y), p.width, radius, rcp.of.data(), keep_alpha);
  } else {
    for (int y = 0; y < p.height; ++y) std::memcpy(tmp.row(y), p.row(y), bytes);
  }
  BoxColumns(tmp.source(), p, radius, rcp.of.data(), keep_alpha, sums.get());
  return true;
}

std::vector<int32_t> SoftBlurWeights(int radius) {
  const int r = std::max(radius, 1);
  const int band = r / 4;
  std::vector<int32_t> w(static_cast<size_t>(2 * r + 1));
  for (int k = 0; k <= 2 * r; ++k) {
    const int steps = std::abs(k - r) - band;
    w[static_cast<size_t>(k)] = steps <= 0 ? 512 : steps < 10 ? 512 >> steps : 0;
  }
  return w;
}

bool SoftBlur(const TargetImage& p, int v, bool alpha_too) {
  if (p.width <= 0 || p.height <= 0) return true;
  const int r = std::max(v, 1);
  if (!alpha_too) return BoxBlur(p, r, BlurAxes::kBoth, false);
  return SoftBlurAll(p, r);
}

bool SoftShadow(const TargetImage& p, int v) {
  if (p.width <= 0 || p.height <= 0) return true;
  if (!SoftBlurAll(p, std::max(v, 1))) return false;
  ClearColours(p);
  return true;
}

bool BoxShadow(const TargetImage& p, int v) {
  if (!BoxBlur(p, v, BlurAxes::kBoth, true)) return false;
  ClearColours(p);
  return true;
}

void Mosaic(const TargetImage& p, int v) {
  if (p.width <= 0 || p.height <= 0) return;
  const int f = std::max(v, 1);
  // Cell edges along one axis: the first cell ends at (n div 2) mod f (when
  // that is not 0), then every f pixels, the last cut at n.
  auto edges = [f](int n) {
    std::vector<int> e{0};
    int next = (n / 2) % f;
    if (next == 0) next = f;
    for (; next < n; next += f) e.push_back(next);
    e.push_back(n);
    return e;
  };
  const std::vector<int> xs = edges(p.width), ys = edges(p.height);
  for (size_t cy = 0; cy + 1 < ys.size(); ++cy) {
    for (size_t cx = 0; cx + 1 < xs.size(); ++cx) {
      uint32_t sum[3] = {0, 0, 0};
      for (int y = ys[cy]; y < ys[cy + 1]; ++y)
        for (int x = xs[cx]; x < xs[cx + 1]; ++x) {
          const uint8_t* px = p.row(y) + static_cast<size_t>(x) * 4;
          sum[0] += px[0];
          sum[1] += px[1];
          sum[2] += px[2];
        }
      const uint32_t count = static_cast<uint32_t>((xs[cx + 1] - xs[cx]) * (ys[cy + 1] - ys[cy]));
      for (int y = ys[cy]; y < ys[cy + 1]; ++y)
        for (int x = xs[cx]; x < xs[cx + 1]; ++x) {
          uint8_t* px = p.row(y) + static_cast<size_t>(x) * 4;
          for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(sum[c] / count);
        }
    }
  }
}

const std::array<std::array<uint8_t, 4>, 24>& ScatterOrderings() {
  static const std::array<std::array<uint8_t, 4>, 24> table = [] {
    std::array<std::array<uint8_t, 4>, 24> t{};
    std::array<uint8_t, 4> order = {0, 1, 2, 3};
    for (auto& entry : t) {
      entry = order;
      std::next_permutation(order.begin(), order.end());
    }
    return t;
  }();
  return table;
}

void Scatter(const TargetImage& p, const PixelRect& r, int v, const OrderingPicker& pick) {
  const auto& orderings = ScatterOrderings();
  auto shuffle = [&](int x, int y) {
    uint8_t* px[4] = {p.row(y) + static_cast<size_t>(x) * 4, p.row(y) + static_cast<size_t>(x + 1) * 4,
                      p.row(y + 1) + static_cast<size_t>(x) * 4,
                      p.row(y + 1) + static_cast<size_t>(x + 1) * 4};
    uint8_t colour[4][3];
    for (int t = 0; t < 4; ++t) std::memcpy(colour[t], px[t], 3);
    const int choice = pick();
    const auto& order = orderings[static_cast<size_t>(choice < 0 || choice > 23 ? 0 : choice)];
    for (int t = 0; t < 4; ++t) std::memcpy(px[t], colour[order[static_cast<size_t>(t)]], 3);
  };
  for (int k = 0; k < v / 2; ++k) {
    const int span = r.x1 - r.x0 - k - 1;
    const int per_row = span >= 0 ? span / 2 + 1 : 0;
    if (per_row == 0) continue;
    for (int y = r.y0 + k; y + 1 <= r.y1; y += 2)
      for (int i = 0; i < per_row; ++i) shuffle(r.x0 + k + 2 * i, y);
    for (int y = r.y1 - 1; y >= r.y0 + k; y -= 2)
      for (int i = 0; i < per_row; ++i) shuffle(r.x1 - 1 - k - 2 * i, y);
  }
}

void FillRect(const TargetImage& p, const PixelRect& r, uint32_t value) {
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) p.set(x, y, value);
}

void SetAlphaRect(const TargetImage& p, const PixelRect& r, uint8_t alpha) {
  for (int y = r.y0; y <= r.y1; ++y) {
    uint8_t* row = p.row(y);
    for (int x = r.x0; x <= r.x1; ++x) row[static_cast<size_t>(x) * 4 + 3] = alpha;
  }
}

bool AlphaGradient(const TargetImage& p, const PixelRect& r, int64_t direction, int64_t pp, int64_t q) {
  if (direction != 1 && direction != 2) return false;
  // (v - lo) * 255 div (hi - lo) for lo <= v <= hi, lo < hi; 128 bits since
  // P and Q are any script values.
  auto ramp = [](int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int>((static_cast<__int128>(v) - lo) * 255 / (static_cast<__int128>(hi) - lo));
  };
  auto scale = [&](int x, int y, int t) {
    uint8_t* a = p.row(y) + static_cast<size_t>(x) * 4 + 3;
    *a = static_cast<uint8_t>(*a * t / 255);
  };
  if (direction == 1) {
    // One factor per column (-1: unchanged), the same on every row.
    std::vector<int> t(static_cast<size_t>(std::max(p.width, 0)), -1);
    for (int x = 0; x < p.width; ++x) {
      int& f = t[static_cast<size_t>(x)];
      if (pp < q) {
        f = x < pp ? -1 : x <= q ? 255 - ramp(x, pp, q) : 0;
      } else if (pp > q) {
        f = x < q ? 0 : x <= pp ? ramp(x, q, pp) : -1;
      } else {
        f = x > pp ? 0 : -1;
      }
    }
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = 0; x < p.width; ++x)
        if (t[static_cast<size_t>(x)] >= 0) scale(x, y, t[static_cast<size_t>(x)]);
    return true;
  }
  const int64_t top = std::max<int64_t>(std::min(pp, q), 0);
  const int64_t bottom = std::min<int64_t>(std::max(pp, q), int64_t{p.height} - 1);
  for (int64_t yy = top; yy <= bottom; ++yy) {
    const int y = static_cast<int>(yy);
    if (pp < q) {
      const int t = ramp(y, pp, q);
      for (int x = r.x0; x <= r.x1; ++x) scale(x, y, t);
      for (int x = r.x1 + 1; x < p.width; ++x) scale(x, y, 0);
    } else if (pp > q) {
      const int t = 255 - ramp(y, q, pp);
      for (int x = r.x0; x <= r.x1; ++x) scale(x, y, t);
      for (int x = 0; x < r.x0; ++x) scale(x, y, 0);
    } else {
      for (int x = r.x1 + 1; x < p.width; ++x) scale(x, y, 0);
    }
  }
  return true;
}

}  // namespace kr::graphics
