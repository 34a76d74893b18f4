// The AVX2 form of the bilinear scaler's rows: four destination columns per
// step along x, sixteen channels per half step along y. Same bytes as the
// SSE2 form (see graphics/scaler_rows.h).
#include <immintrin.h>

#include "graphics/scaler_rows.h"

namespace kr::graphics {
namespace {

void Avx2Horizontal(const uint8_t* row, int last, const AxisSample* columns, int count, int paired,
                    const uint16_t* weights, uint16_t* out) {
  int x = 0;
  auto pair = [&](int column) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(columns[column].index) * 4));
  };
  for (; x + 4 <= paired; x += 4) {
    // Each column's p0 and p1 as eight 16-bit lanes, two columns per vector,
    // times their weights.
    const __m256i a = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(x), pair(x + 1))),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * x)));
    const __m256i b = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(x + 2), pair(x + 3))),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * x + 16)));
    // a = [c0 p0, c0 p1 | c1 p0, c1 p1], b the same for c2, c3: the sums
    // come out as [c0, c2 | c1, c3] and are put in order.
    const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_permute4x64_epi64(sum, 0xD8));
  }
  HorizontalTail(row, last, columns, x, count, out);
}

void Avx2Vertical(const uint16_t* top, const uint16_t* bottom, uint32_t fy, int channels, uint8_t* out) {
  int i = 0;
  const __m256i wa = _mm256_set1_epi16(static_cast<int16_t>(256 - fy));
  const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(fy));
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  // As the SSE2 form: the high halves of the two products plus the carry
  // out of their low halves are the sum shifted right by 16.
  auto blend = [&](const uint16_t* a_ptr, const uint16_t* b_ptr) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a_ptr));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_ptr));
    const __m256i lo_a = _mm256_mullo_epi16(a, wa);
    const __m256i lo = _mm256_add_epi16(lo_a, _mm256_mullo_epi16(b, wb));
    const __m256i carry = _mm256_cmpgt_epi16(_mm256_xor_si256(lo_a, bias), _mm256_xor_si256(lo, bias));
    const __m256i hi = _mm256_add_epi16(_mm256_mulhi_epu16(a, wa), _mm256_mulhi_epu16(b, wb));
    return _mm256_sub_epi16(hi, carry);
  };
  for (; i + 32 <= channels; i += 32) {
    const __m256i r0 = blend(top + i, bottom + i);
    const __m256i r1 = blend(top + i + 16, bottom + i + 16);
    // packus works within each 128-bit half: put the quarters back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8));
  }
  VerticalTail(top, bottom, fy, i, channels, out);
}

constexpr BilinearRowRoutines kAvx2Rows{Avx2Horizontal, Avx2Vertical};

}  // namespace

const BilinearRowRoutines& Avx2BilinearRowRoutines() { return kAvx2Rows; }

}  // namespace kr::graphics
