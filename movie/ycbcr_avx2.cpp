// The AVX2 build of the Y'CbCr row: 32 pixels a step, the same fixed-point
// steps as the reference (see ycbcr.h), so the bytes are identical. This
// file alone is compiled with -mavx2 and runs only on processors that
// report AVX2.
#include <immintrin.h>

#include "movie/ycbcr.h"

namespace kr::movie {

void ConvertYCbCrRowAvx2(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr, bool odd_start, uint8_t* out, int width) {
  if (width <= 0) return;
  if (odd_start && layout != ChromaLayout::k444) {
    ConvertYCbCrRowReference(m, layout, y, cb, cr, true, out, 1);
    ++y, ++cb, ++cr, out += 4, --width;
  }
  const __m256i y_offset = _mm256_set1_epi16(m.y_offset), y_mul = _mm256_set1_epi16(m.y_mul);
  const __m256i r_cr = _mm256_set1_epi16(m.r_cr), g_cb = _mm256_set1_epi16(m.g_cb);
  const __m256i g_cr = _mm256_set1_epi16(m.g_cr), b_cb = _mm256_set1_epi16(m.b_cb);
  const __m256i round = _mm256_set1_epi16(2), bias = _mm256_set1_epi16(128);
  const __m256i alpha = _mm256_set1_epi8(static_cast<char>(0xFF));
  auto luma = [&](const uint8_t* p) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_add_epi16(_mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(v, y_offset), 6), y_mul),
                            round);
  };
  auto chroma = [&](__m128i bytes) {
    return _mm256_slli_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), bias), 6);
  };
  // Lanes: packus leaves pixels 0-7 and 16-23 in the low half, 8-15 and
  // 24-31 in the high half; the interleave below puts them in order.
  auto channel = [](__m256i ylo, __m256i yhi, __m256i clo, __m256i chi) {
    return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(ylo, clo), 2),
                               _mm256_srai_epi16(_mm256_add_epi16(yhi, chi), 2));
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i ylo = luma(y + x), yhi = luma(y + x + 16);
    __m256i cb_lo, cb_hi, cr_lo, cr_hi;
    if (layout == ChromaLayout::k444) {
      cb_lo = chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x)));
      cb_hi = chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x + 16)));
      cr_lo = chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x)));
      cr_hi = chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x + 16)));
    } else {
      // Sixteen chroma samples, each doubled: samples 0-7 for pixels 0-15,
      // 8-15 for pixels 16-31.
      const __m256i cbw = _mm256_permute4x64_epi64(
          chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2))), 0xD8);
      const __m256i crw = _mm256_permute4x64_epi64(
          chroma(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2))), 0xD8);
      cb_lo = _mm256_unpacklo_epi16(cbw, cbw), cb_hi = _mm256_unpackhi_epi16(cbw, cbw);
      cr_lo = _mm256_unpacklo_epi16(crw, crw), cr_hi = _mm256_unpackhi_epi16(crw, crw);
    }
    const __m256i r = channel(ylo, yhi, _mm256_mulhi_epi16(cr_lo, r_cr), _mm256_mulhi_epi16(cr_hi, r_cr));
    const __m256i g =
        channel(ylo, yhi, _mm256_add_epi16(_mm256_mulhi_epi16(cb_lo, g_cb), _mm256_mulhi_epi16(cr_lo, g_cr)),
                _mm256_add_epi16(_mm256_mulhi_epi16(cb_hi, g_cb), _mm256_mulhi_epi16(cr_hi, g_cr)));
    const __m256i b = channel(ylo, yhi, _mm256_mulhi_epi16(cb_lo, b_cb), _mm256_mulhi_epi16(cb_hi, b_cb));
    const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
    const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
    __m256i* o = reinterpret_cast<__m256i*>(out + x * 4);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  if (x < width) {
    // The rest, starting on a chroma pair.
    const int shift = layout == ChromaLayout::k444 ? 0 : 1;
    ConvertYCbCrRowReference(m, layout, y + x, cb + (x >> shift), cr + (x >> shift), false, out + x * 4,
                             width - x);
  }
}

}  // namespace kr::movie
