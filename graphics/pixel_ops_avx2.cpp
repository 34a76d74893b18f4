// The enhanced row routines on AVX2 registers: 32 bytes, 8 pixels per step.
// This file alone is compiled with -mavx2, and it is entered only when the
// processor reports AVX2. It includes nothing that defines inline functions
// shared with other files, so no AVX2 code can leak into them.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/pixel_ops_builds.h"

namespace kr::graphics {
namespace {

struct Avx2 {
  using R = __m256i;
  static constexpr size_t kBytes = 32;
  static constexpr int kPixels = 8;

  static R Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(uint8_t* p, R v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static R Set8(char v) { return _mm256_set1_epi8(v); }
  static R Set16(int16_t v) { return _mm256_set1_epi16(v); }
  static R Set32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static R Set64(uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  // Widening and narrowing work within each 128-bit half: UnpackLo holds
  // pixels 0, 1, 4, 5 and UnpackHi pixels 2, 3, 6, 7; Pack puts them back.
  static R UnpackLo(R v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
  static R UnpackHi(R v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
  // The same with each byte in the high half of its lane (the value << 8).
  static R UnpackLoHigh(R v) { return _mm256_unpacklo_epi8(_mm256_setzero_si256(), v); }
  static R UnpackHiHigh(R v) { return _mm256_unpackhi_epi8(_mm256_setzero_si256(), v); }
  static R Pack(R lo, R hi) { return _mm256_packus_epi16(lo, hi); }
  static R Add16(R a, R b) { return _mm256_add_epi16(a, b); }
  static R Sub16(R a, R b) { return _mm256_sub_epi16(a, b); }
  static R Mul16(R a, R b) { return _mm256_mullo_epi16(a, b); }
  static R MulHiU16(R a, R b) { return _mm256_mulhi_epu16(a, b); }
  static R MulHi16(R a, R b) { return _mm256_mulhi_epi16(a, b); }
  static R Sll16(R a, int n) { return _mm256_slli_epi16(a, n); }
  static R Srl16(R a, int n) { return _mm256_srli_epi16(a, n); }
  static R AddU8(R a, R b) { return _mm256_add_epi8(a, b); }
  static R AddSatU8(R a, R b) { return _mm256_adds_epu8(a, b); }
  static R SubSatU8(R a, R b) { return _mm256_subs_epu8(a, b); }
  static R MaxU8(R a, R b) { return _mm256_max_epu8(a, b); }
  static R MinU8(R a, R b) { return _mm256_min_epu8(a, b); }
  static R Max16(R a, R b) { return _mm256_max_epi16(a, b); }
  static R Min16(R a, R b) { return _mm256_min_epi16(a, b); }
  static R And(R a, R b) { return _mm256_and_si256(a, b); }
  static R Or(R a, R b) { return _mm256_or_si256(a, b); }
  static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
  static R CmpGt16(R a, R b) { return _mm256_cmpgt_epi16(a, b); }
  static R CmpEq16(R a, R b) { return _mm256_cmpeq_epi16(a, b); }
  static R CmpEq32(R a, R b) { return _mm256_cmpeq_epi32(a, b); }
  // mask ? b : a
  static R Select(R mask, R a, R b) { return _mm256_blendv_epi8(a, b, mask); }
  // The alpha of each pixel of UnpackLo / UnpackHi of a packed block, in its
  // B, G, R lanes; the A lane 0. One byte shuffle straight from the block.
  static R AlphaLanesLo(R packed) {
    const R pick = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1,  //
                                    3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1);
    return _mm256_shuffle_epi8(packed, pick);
  }
  static R AlphaLanesHi(R packed) {
    const R pick = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1,  //
                                    11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1);
    return _mm256_shuffle_epi8(packed, pick);
  }
  // 2*(alpha + 1) on B, G, R and 0 on A.
  static void DoubledWeightLanes(R packed, R* lo, R* hi) {
    const R two = _mm256_set1_epi64x(0x0000000200020002ll);
    const R a = AlphaLanesLo(packed), b = AlphaLanesHi(packed);
    *lo = _mm256_add_epi16(_mm256_add_epi16(a, a), two);
    *hi = _mm256_add_epi16(_mm256_add_epi16(b, b), two);
  }
  static void AlphaLanes(R packed, R* lo, R* hi) {
    *lo = AlphaLanesLo(packed);
    *hi = AlphaLanesHi(packed);
  }
  static bool AllZero(R v) { return _mm256_testz_si256(v, v) != 0; }
  static bool AllOnes8(R v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)) == 0xFFFFFFFFu; }
  static void LoadPixelLanes(const uint64_t* p, R* lo, R* hi) {
    const R a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    const R b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 4));
    *lo = _mm256_permute2x128_si256(a, b, 0x20);
    *hi = _mm256_permute2x128_si256(a, b, 0x31);
  }
};

using V = Avx2;
#include "graphics/pixel_ops_simd.inc"

}  // namespace

void FillAvx2PixelOps(PixelOps& ops) {
  ops.name = "avx2";
  EnterAll(ops);
}

}  // namespace kr::graphics
