// The enhanced row routines on SSE2 registers: 16 bytes, 4 pixels per step.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/pixel_ops_builds.h"

namespace kr::graphics {
namespace {

struct Sse2 {
  using R = __m128i;
  static constexpr size_t kBytes = 16;
  static constexpr int kPixels = 4;

  static R Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static R Set8(char v) { return _mm_set1_epi8(v); }
  static R Set16(int16_t v) { return _mm_set1_epi16(v); }
  static R Set32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static R Set64(uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
  static R UnpackLo(R v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
  static R UnpackHi(R v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
  // The same with each byte in the high half of its lane (the value << 8).
  static R UnpackLoHigh(R v) { return _mm_unpacklo_epi8(_mm_setzero_si128(), v); }
  static R UnpackHiHigh(R v) { return _mm_unpackhi_epi8(_mm_setzero_si128(), v); }
  static R Pack(R lo, R hi) { return _mm_packus_epi16(lo, hi); }
  static R Add16(R a, R b) { return _mm_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm_sub_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm_mullo_epi16(a, b); }
  static R MulHiU16(R a, R b) { return _mm_mulhi_epu16(a, b); }
  static R MulHi16(R a, R b) { return _mm_mulhi_epi16(a, b); }
  static R Sll16(R a, int n) { return _mm_slli_epi16(a, n); }
  static R Srl16(R a, int n) { return _mm_srli_epi16(a, n); }
  static R AddU8(R a, R b) { return _mm_add_epi8(a, b); }
  static R AddSatU8(R a, R b) { return _mm_adds_epu8(a, b); }
  static R SubSatU8(R a, R b) { return _mm_subs_epu8(a, b); }
  static R MaxU8(R a, R b) { return _mm_max_epu8(a, b); }
  static R MinU8(R a, R b) { return _mm_min_epu8(a, b); }
  static R Max16(R a, R b) { return _mm_max_epi16(a, b); }
  static R Min16(R a, R b) { return _mm_min_epi16(a, b); }
  static R And(R a, R b) { return _mm_and_si128(a, b); }
  static R Or(R a, R b) { return _mm_or_si128(a, b); }
  static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
  static R CmpGt16(R a, R b) { return _mm_cmpgt_epi16(a, b); }
  static R CmpEq16(R a, R b) { return _mm_cmpeq_epi16(a, b); }
  static R CmpEq32(R a, R b) { return _mm_cmpeq_epi32(a, b); }
  // mask ? b : a
  static R Select(R mask, R a, R b) { return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a)); }
  // The alpha of each pixel of UnpackLo / UnpackHi of a packed block, in its
  // B, G, R lanes; the A lane 0.
  static void AlphaLanes(R packed, R* lo, R* hi) {
    // Each pixel's alpha as [a, a] in 16-bit lanes, and as [a, 0]; pairs of
    // them interleaved give [a, a, a, 0] per pixel.
    const R a = _mm_srli_epi32(packed, 24);
    const R aa = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    *lo = _mm_unpacklo_epi32(aa, a);
    *hi = _mm_unpackhi_epi32(aa, a);
  }
  // 2*(alpha + 1) on B, G, R and 0 on A, computed on whole pixels before
  // they are spread into lanes.
  static void DoubledWeightLanes(R packed, R* lo, R* hi) {
    const R a = _mm_srli_epi32(packed, 24);
    const R w2 = _mm_add_epi32(_mm_add_epi32(a, a), _mm_set1_epi32(2));
    const R ww = _mm_or_si128(w2, _mm_slli_epi32(w2, 16));
    *lo = _mm_unpacklo_epi32(ww, w2);
    *hi = _mm_unpackhi_epi32(ww, w2);
  }
  static bool AllZero(R v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }
  static bool AllOnes8(R v) { return _mm_movemask_epi8(v) == 0xFFFF; }
  // Four 64-bit per-pixel lane patterns in the order UnpackLo/UnpackHi use.
  static void LoadPixelLanes(const uint64_t* p, R* lo, R* hi) {
    *lo = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    *hi = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 2));
  }
};

using V = Sse2;
#include "graphics/pixel_ops_simd.inc"

}  // namespace

void FillSse2PixelOps(PixelOps& ops) {
  ops.name = "sse2";
  EnterAll(ops);
}

}  // namespace kr::graphics
