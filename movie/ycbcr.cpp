/*
 * Converts one row of 8-bit Y'CbCr samples into 32-bit pixels in B, G, R, A byte order, with alpha
 * always 255, using fixed-point coefficients. MakeYCbCrMatrix turns luma weights and the range
 * into coefficients scaled by 4096. Pixel and the SSE2 path multiply as ((v << 6) * c) >> 16,
 * which leaves results four times too large, so two fractional bits are rounded off at the end.
 * The SSE2 path does sixteen pixels per step with the same arithmetic lane by lane and leaves the
 * tail to the per-pixel code. BestYCbCrRow chooses which converter callers get.
 */
#include "movie/ycbcr.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kr::movie {

#if defined(KIRANO_X86_SIMD)
// Takes the same arguments as the other converters, so BestYCbCrRow can return it as a
// YCbCrRowFunc.
void ConvertYCbCrRowAvx2(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr, bool odd_start, uint8_t* out, int width);
#endif

namespace {

constexpr double kCoefficientScale = 4096.0;

// Rounds to the nearest 1/4096 step; with video-range luma, 255/219 becomes 4769.
int16_t Coefficient(double v) { return static_cast<int16_t>(std::lround(v * kCoefficientScale)); }

// ((v << 6) * c) >> 16, the product every build forms (arithmetic shift).
inline int Product(int v, int c) { return (v * 64 * c) >> 16; }

// Saturates the way _mm_packus_epi16 does in the SSE2 path.
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Example in video range: y 235 with neutral chroma gives (219 * 64 * 4769) >> 16 = 1019; adding 2
// gives 1021, and >> 2 gives 255. y 16 gives 2 >> 2 = 0.
inline void Pixel(const YCbCrMatrix& m, int y, int cb, int cr, uint8_t* out) {
  const int yc = Product(y - m.y_offset, m.y_mul) + 2;  // +2: rounds the two fractional bits
  cb -= 128;
  cr -= 128;
  out[0] = Clamp((yc + Product(cb, m.b_cb)) >> 2);
  out[1] = Clamp((yc + Product(cb, m.g_cb) + Product(cr, m.g_cr)) >> 2);
  out[2] = Clamp((yc + Product(cr, m.r_cr)) >> 2);
  out[3] = 0xFF;
}

// Pixels [from, width) of a row whose chroma pairs start at luma column 0.
inline void ReferenceSpan(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                          const uint8_t* cr, uint8_t* out, int from, int width) {
  // For any layout other than k444, each chroma sample covers two luma columns, so x >> 1 picks
  // it.
  const int shift = layout == ChromaLayout::k444 ? 0 : 1;
  for (int x = from; x < width; ++x) Pixel(m, y[x], cb[x >> shift], cr[x >> shift], out + x * 4);
}

#if defined(__SSE2__)

// Broadcasts each matrix term into eight 16-bit lanes once per row.
struct Sse2Constants {
  __m128i y_offset, y_mul, r_cr, g_cb, g_cr, b_cb, round, chroma_bias, alpha, zero;
  explicit Sse2Constants(const YCbCrMatrix& m)
      : y_offset(_mm_set1_epi16(m.y_offset)),
        y_mul(_mm_set1_epi16(m.y_mul)),
        r_cr(_mm_set1_epi16(m.r_cr)),
        g_cb(_mm_set1_epi16(m.g_cb)),
        g_cr(_mm_set1_epi16(m.g_cr)),
        b_cb(_mm_set1_epi16(m.b_cb)),
        round(_mm_set1_epi16(2)),
        chroma_bias(_mm_set1_epi16(128)),
        alpha(_mm_set1_epi8(static_cast<char>(0xFF))),
        zero(_mm_setzero_si128()) {}
};

// Eight 16-bit luma values -> Y'c with the rounding term.
inline __m128i LumaTerm(const Sse2Constants& k, __m128i y16) {
  // _mm_mulhi_epi16 keeps the high 16 bits of the signed product, which is the same ((v << 6) * c)
  // >> 16 as Product. A byte shifted left by 6 stays below 2^15, so it fits a lane.
  return _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y16, k.y_offset), 6), k.y_mul), k.round);
}
// Eight chroma bytes (low half of v) -> (v - 128) << 6 as 16-bit values.
inline __m128i ChromaWords(const Sse2Constants& k, __m128i bytes) {
  // Chroma minus 128, times 64, spans -8192 to 8128, which fits a signed lane.
  return _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(bytes, k.zero), k.chroma_bias), 6);
}

// Channel value bytes from Y'c and the chroma terms of sixteen pixels.
inline __m128i Channel(__m128i ylo, __m128i yhi, __m128i clo, __m128i chi) {
  // The arithmetic shift followed by unsigned saturation gives the same result as Clamp(... >> 2).
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(ylo, clo), 2);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(yhi, chi), 2);
  return _mm_packus_epi16(lo, hi);
}

// Interleaves B with G and R with alpha, then interleaves those pairs, to write sixteen pixels as
// 64 bytes.
inline void Store(const Sse2Constants& k, __m128i b, __m128i g, __m128i r, uint8_t* out) {
  const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
  const __m128i ra_lo = _mm_unpacklo_epi8(r, k.alpha), ra_hi = _mm_unpackhi_epi8(r, k.alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg_lo, ra_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg_lo, ra_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(bg_hi, ra_hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

void ConvertRowSse2(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                    const uint8_t* cr, bool odd_start, uint8_t* out, int width) {
  if (width <= 0) return;
  // An odd start means the first luma column shares its chroma with the column before it. It is
  // converted alone, and all pointers advance so the remaining pairs start at column 0.
  if (odd_start && layout != ChromaLayout::k444) {
    Pixel(m, y[0], cb[0], cr[0], out);
    ++y, ++cb, ++cr, out += 4, --width;
  }
  const Sse2Constants k(m);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i ylo = LumaTerm(k, _mm_unpacklo_epi8(yv, k.zero));
    const __m128i yhi = LumaTerm(k, _mm_unpackhi_epi8(yv, k.zero));
    __m128i rlo, rhi, glo, ghi, blo, bhi;
    if (layout == ChromaLayout::k444) {
      const __m128i cbv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
      const __m128i crv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
      const __m128i cb_lo = ChromaWords(k, cbv), cb_hi = ChromaWords(k, _mm_srli_si128(cbv, 8));
      const __m128i cr_lo = ChromaWords(k, crv), cr_hi = ChromaWords(k, _mm_srli_si128(crv, 8));
      rlo = _mm_mulhi_epi16(cr_lo, k.r_cr);
      rhi = _mm_mulhi_epi16(cr_hi, k.r_cr);
      glo = _mm_add_epi16(_mm_mulhi_epi16(cb_lo, k.g_cb), _mm_mulhi_epi16(cr_lo, k.g_cr));
      ghi = _mm_add_epi16(_mm_mulhi_epi16(cb_hi, k.g_cb), _mm_mulhi_epi16(cr_hi, k.g_cr));
      blo = _mm_mulhi_epi16(cb_lo, k.b_cb);
      bhi = _mm_mulhi_epi16(cb_hi, k.b_cb);
    } else {
      // Eight chroma samples cover the sixteen pixels, each one twice.
      const __m128i cbw = ChromaWords(k, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)));
      const __m128i crw = ChromaWords(k, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
      const __m128i r = _mm_mulhi_epi16(crw, k.r_cr);
      const __m128i g = _mm_add_epi16(_mm_mulhi_epi16(cbw, k.g_cb), _mm_mulhi_epi16(crw, k.g_cr));
      const __m128i b = _mm_mulhi_epi16(cbw, k.b_cb);
      // Unpacking a vector with itself doubles each chroma term into two adjacent pixel lanes.
      rlo = _mm_unpacklo_epi16(r, r), rhi = _mm_unpackhi_epi16(r, r);
      glo = _mm_unpacklo_epi16(g, g), ghi = _mm_unpackhi_epi16(g, g);
      blo = _mm_unpacklo_epi16(b, b), bhi = _mm_unpackhi_epi16(b, b);
    }
    Store(k, Channel(ylo, yhi, blo, bhi), Channel(ylo, yhi, glo, ghi), Channel(ylo, yhi, rlo, rhi),
          out + x * 4);
  }
  // The fewer than sixteen pixels left over are converted one at a time.
  ReferenceSpan(m, layout, y, cb, cr, out, x, width);
}

#endif

}  // namespace

// Uses R = Y + 2(1 - kr)Cr, B = Y + 2(1 - kb)Cb and G = (Y - kr R - kb B) / kg, with each chroma
// term scaled by c_scale. Example with kr 0.299 in full range: r_cr is lround(1.402 * 4096) =
// 5743.
YCbCrMatrix MakeYCbCrMatrix(LumaWeights w, bool full_range) {
  // Video range spreads 219 luma and 224 chroma steps over the full scale.
  const double y_scale = full_range ? 1.0 : 255.0 / 219.0;
  const double c_scale = full_range ? 1.0 : 255.0 / 224.0;
  const double kg = 1.0 - w.kr - w.kb;
  YCbCrMatrix m;
  m.y_offset = full_range ? 0 : 16;
  m.y_mul = Coefficient(y_scale);
  m.r_cr = Coefficient(2.0 * (1.0 - w.kr) * c_scale);
  m.b_cb = Coefficient(2.0 * (1.0 - w.kb) * c_scale);
  m.g_cb = Coefficient(-2.0 * (1.0 - w.kb) * w.kb / kg * c_scale);
  m.g_cr = Coefficient(-2.0 * (1.0 - w.kr) * w.kr / kg * c_scale);
  return m;
}

// Handles an odd start the same way as the SSE2 path, then converts every pixel one at a time.
void ConvertYCbCrRowReference(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                              const uint8_t* cr, bool odd_start, uint8_t* out, int width) {
  if (width <= 0) return;
  if (odd_start && layout != ChromaLayout::k444) {
    Pixel(m, y[0], cb[0], cr[0], out);
    ++y, ++cb, ++cr, out += 4, --width;
  }
  ReferenceSpan(m, layout, y, cb, cr, out, 0, width);
}

// Checks the CPU for AVX2 at run time only when KIRANO_X86_SIMD is defined; otherwise the choice
// is fixed at compile time.
YCbCrRowFunc BestYCbCrRow() {
#if defined(KIRANO_X86_SIMD)
  if (__builtin_cpu_supports("avx2")) return ConvertYCbCrRowAvx2;
#endif
#if defined(__SSE2__)
  return ConvertRowSse2;
#else
  return ConvertYCbCrRowReference;
#endif
}

}  // namespace kr::movie
