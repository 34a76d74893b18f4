// The scalar reference of the row routines, the build selection, the mask
// weights and the colour adjustments. Each blend mode is one per-channel
// function (blend_modes.h); the templates below turn it into the row loops
// of the four blend forms. Modes whose formula divides or takes a square
// root read the table built from the same function instead.
#include "graphics/pixel_ops.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "graphics/blend_modes.h"
#include "graphics/pixel_ops_builds.h"

namespace kr::graphics {
namespace {

// T(s, d) of mode M.
template <int M>
struct Channel {
  // Set only for modes that read the table, and fetched once in the constructor, so each row
  // routine looks it up once per call rather than once per byte; the index s * 256 + d gives one
  // row of 256 results per source value.
  const uint8_t* table = nullptr;
  Channel() {
    if constexpr (BlendModeUsesTable(M)) table = GetBlendTables().mode[M].data();
  }
  // Each branch is resolved at compile time, so each instantiation of a row template contains only
  // the one formula of its mode.
  int operator()(int s, int d) const {
    if constexpr (BlendModeUsesTable(M)) {
      return table[s * 256 + d];
    } else if constexpr (M == kBlendNormal) {
      return blend::Normal(s, d);
    } else if constexpr (M == kBlendAdd) {
      return blend::Add(s, d);
    } else if constexpr (M == kBlendSubtract) {
      return blend::Subtract(s, d);
    } else if constexpr (M == kBlendMultiply) {
      return blend::Multiply(s, d);
    } else if constexpr (M == kBlendScreen) {
      return blend::Screen(s, d);
    } else if constexpr (M == kBlendLighten) {
      return blend::Lighten(s, d);
    } else if constexpr (M == kBlendDarken) {
      return blend::Darken(s, d);
    } else if constexpr (M == kBlendDifference) {
      return blend::Difference(s, d);
    } else if constexpr (M == kBlendExclusion) {
      return blend::Exclusion(s, d);
    } else if constexpr (M == kBlendLinearBurn) {
      return blend::LinearBurn(s, d);
    } else if constexpr (M == kBlendLinearLight) {
      return blend::LinearLight(s, d);
    } else {
      // A mode that neither uses the table nor matches a branch above fails to compile here
      // instead of silently blending as PinLight.
      static_assert(M == kBlendPinLight);
      return blend::PinLight(s, d);
    }
  }
};

// Byte keeps the low 8 bits (wraps), while ClampByte saturates to 0..255; the alpha-over routines
// use ClampByte because their table weights can overshoot.
inline uint8_t Byte(int v) { return static_cast<uint8_t>(v); }
inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Plain, full: d <- T for every byte, alpha included (Normal copies the row).
template <int M>
void PlainFull(uint8_t* d, const uint8_t* s, int, size_t bytes) {
  // memcpy requires that d and s do not overlap, unlike CopyBytes, which uses memmove.
  if constexpr (M == kBlendNormal) {
    std::memcpy(d, s, bytes);
  } else {
    Channel<M> t;
    for (size_t i = 0; i < bytes; ++i) d[i] = Byte(t(s[i], d[i]));
  }
}

// Plain, faded: d <- d + ((T - d)*a >> 8) for every byte.
template <int M>
void PlainFaded(uint8_t* d, const uint8_t* s, int a, size_t bytes) {
  Channel<M> t;
  for (size_t i = 0; i < bytes; ++i) {
    const int dv = d[i];
    // The shift rounds toward minus infinity, so a lower T always pulls d down: with dv 100, T 99
    // and a 1, (-1 * 1) >> 8 is -1 and the byte becomes 99, while a higher T with the same a
    // leaves it at 100. With dv 100, T 200 and a 128, the byte becomes 150.
    d[i] = Byte(dv + (((t(s[i], dv) - dv) * a) >> 8));
  }
}

// SourceAlpha, full: w = sa + 1; d <- d + ((T - d)*w >> 8) for B, G, R.
template <int M>
void SourceAlphaFull(uint8_t* d, const uint8_t* s, int, size_t bytes) {
  Channel<M> t;
  // Only whole pixels are processed; up to three trailing bytes are left untouched, and the loop
  // over c never writes the alpha byte.
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    // w runs from 1 to 256: an opaque source (sa 255) gives 256, so T replaces d, and a
    // transparent one gives 1, which moves d only by the -1 of a negative difference.
    const int w = s[p + 3] + 1;
    for (int c = 0; c < 3; ++c) {
      const int dv = d[p + c];
      d[p + c] = Byte(dv + (((t(s[p + c], dv) - dv) * w) >> 8));
    }
  }
}

// SourceAlpha, faded: w = (a*(sa + 1)) >> 8; d <- d + ((T - d)*w >> 8).
// Normal instead: w = (a*sa) >> 8; d <- ((d*(256 - w)) >> 8) + (((w + 1)*s) >> 8).
template <int M>
void SourceAlphaFaded(uint8_t* d, const uint8_t* s, int a, size_t bytes) {
  Channel<M> t;
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    const int sa = s[p + 3];
    if constexpr (M == kBlendNormal) {
      // With a 256 and sa 255, w is 255 and the byte is (d >> 8) + s, which is s. With a 128, sa
      // 255, d 0 and s 200, w is 127 and the byte is 0 + ((128 * 200) >> 8) = 100.
      const int w = (a * sa) >> 8;
      for (int c = 0; c < 3; ++c) d[p + c] = Byte(((d[p + c] * (256 - w)) >> 8) + (((w + 1) * s[p + c]) >> 8));
    } else {
      // At a 256 this is exactly sa + 1, the weight of SourceAlphaFull.
      const int w = (a * (sa + 1)) >> 8;
      for (int c = 0; c < 3; ++c) {
        const int dv = d[p + c];
        d[p + c] = Byte(dv + (((t(s[p + c], dv) - dv) * w) >> 8));
      }
    }
  }
}

// Masked: w = W[m]; w <= 1 leaves the pixel; else d <- d + ((T - d)*w >> 8).
template <int M>
void Masked(uint8_t* d, const uint8_t* s, const uint8_t* m, const MaskWeights* weights, size_t bytes) {
  Channel<M> t;
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    // The weight is picked by byte 0 of the mask pixel, its blue byte; zero, one and any negative
    // weight from BuildMaskWeights all skip the pixel.
    const int w = weights->w[m[p]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; ++c) {
      const int dv = d[p + c];
      d[p + c] = Byte(dv + (((t(s[p + c], dv) - dv) * w) >> 8));
    }
  }
}

// MaskedSourceAlpha: w = W[m]; w <= 1 leaves the pixel; else
// v = w*(sa + 1) (Normal: v = w*sa); d <- d + ((T - d)*v >> 16).
template <int M>
void MaskedSourceAlpha(uint8_t* d, const uint8_t* s, const uint8_t* m, const MaskWeights* weights, size_t bytes) {
  Channel<M> t;
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    const int w = weights->w[m[p]];
    if (w <= 1) continue;
    // v reaches at most 256 * 256, which is why the shift is 16. Normal with w 256 and sa 255
    // gives 65280, so d 0 and s 255 become 254, not 255.
    const int v = M == kBlendNormal ? w * s[p + 3] : w * (s[p + 3] + 1);
    for (int c = 0; c < 3; ++c) {
      const int dv = d[p + c];
      d[p + c] = Byte(dv + (((t(s[p + c], dv) - dv) * v) >> 16));
    }
  }
}

void ZeroFill(uint8_t* buf, size_t bytes) { std::memset(buf, 0, bytes); }
void FillBytes(uint8_t* buf, size_t bytes, uint8_t value) { std::memset(buf, value, bytes); }
void FillPixels(uint8_t* buf, size_t bytes, uint32_t value) {
  // Writes whole 32-bit words only; a tail of fewer than 4 bytes keeps its old contents.
  for (size_t p = 0; p + 4 <= bytes; p += 4) std::memcpy(buf + p, &value, 4);
}
void CopyBytes(uint8_t* dst, const uint8_t* src, size_t bytes) { std::memmove(dst, src, bytes); }

// MaskBlend: Masked Normal rounded from the other side, d - (((d - s)*w) >> 8).
void MaskBlend(uint8_t* d, const uint8_t* s, const uint8_t* m, const MaskWeights* weights, size_t bytes) {
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    const int w = weights->w[m[p]];
    if (w <= 1) continue;
    // The rounding differs from Masked Normal: with d 10, s 11 and w 128, Masked gives 10 + (128
    // >> 8) = 10, while this gives 10 - (-128 >> 8) = 11.
    for (int c = 0; c < 3; ++c) d[p + c] = Byte(d[p + c] - (((d[p + c] - s[p + c]) * w) >> 8));
  }
}

// CrossFade: out = a + ((b - a)*t >> 8) per byte.
void CrossFade(uint8_t* out, const uint8_t* a, const uint8_t* b, int t, size_t bytes) {
  // t 0 gives a and t 256 gives b exactly; values in between round toward minus infinity.
  for (size_t i = 0; i < bytes; ++i) out[i] = Byte(a[i] + (((b[i] - a[i]) * t) >> 8));
}

// The alpha-over routines. Their weights come from the reciprocal table and
// can overshoot by a few percent when the resulting alpha is small, so the
// colour bytes are clamped instead of wrapping around.

// Over: ao = da + sa - da*sa/255; w = 256*sa/ao; d <- d + (((s - d)*w) >> 8).
void OverPixel(uint8_t* d, const uint8_t* s, int da, const BlendTables& t) {
  const int sa = s[3];
  // da arrives as a parameter so that OverDstScaled can pass a scaled alpha without first writing
  // it to the destination.
  const int ao = da + sa - t.p255[static_cast<size_t>(da * 512 + sa + 255)];
  d[3] = Byte(ao);
  // The reciprocal table is indexed by the resulting alpha and the source alpha, so ao must be
  // computed before the colour weight.
  const int w = t.reciprocal[static_cast<size_t>(ao * 256 + sa)];
  for (int c = 0; c < 3; ++c) d[c] = ClampByte(d[c] + (((s[c] - d[c]) * w) >> 8));
}

void Over(uint8_t* d, const uint8_t* s, size_t bytes) {
  const BlendTables& t = GetBlendTables();
  // Each pixel's own alpha byte is read as da before OverPixel overwrites it with ao.
  for (size_t p = 0; p + 4 <= bytes; p += 4) OverPixel(d + p, s + p, d[p + 3], t);
}

// OverFaded: ao = da - ((a*(da*sa/255 - sa) + 255) >> 8); w = 256*sa/ao;
// d <- d + (((s - d)*a*w) >> 16).
void OverFaded(uint8_t* d, const uint8_t* s, int a, size_t bytes) {
  const BlendTables& t = GetBlendTables();
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    const int da = d[p + 3], sa = s[p + 3];
    const int ao = da - ((a * (t.p255[static_cast<size_t>(da * 512 + sa + 255)] - sa) + 255) >> 8);
    // ao is clamped both for the store and for the reciprocal index below, so the index stays
    // within 256 * 256 entries even when the faded formula leaves 0..255.
    d[p + 3] = ClampByte(ao);
    // f carries both the opacity a and the table weight, which is why the colour step shifts by 16
    // instead of 8.
    const int f = a * t.reciprocal[static_cast<size_t>(ClampByte(ao) * 256 + sa)];
    for (int c = 0; c < 3; ++c) d[p + c] = ClampByte(d[p + c] + (((s[p + c] - d[p + c]) * f) >> 16));
  }
}

// OverDstScaled: da <- (a*da) >> 8, then Over.
void OverDstScaled(uint8_t* d, const uint8_t* s, int a, size_t bytes) {
  const BlendTables& t = GetBlendTables();
  // Only the da passed to OverPixel is scaled: with a 128 and an alpha of 200 it is 100, and with
  // a 256 it is unchanged. The stored alpha becomes the ao from OverPixel.
  for (size_t p = 0; p + 4 <= bytes; p += 4) OverPixel(d + p, s + p, (a * d[p + 3]) >> 8, t);
}

// OverDstScaledFaded: da <- (a*da) >> 8; ao = da + ((b*(sa - ((da*(sa + 1)) >> 8))) >> 8);
// d <- d + ((((s - d)*b) >> 8)*sa) / (ao + 1).
void OverDstScaledFaded(uint8_t* d, const uint8_t* s, int a, int b, size_t bytes) {
  for (size_t p = 0; p + 4 <= bytes; p += 4) {
    const int da = (a * d[p + 3]) >> 8;
    const int sa = s[p + 3];
    const int ao = da + ((b * (sa - ((da * (sa + 1)) >> 8))) >> 8);
    d[p + 3] = ClampByte(ao);
    for (int c = 0; c < 3; ++c)
      d[p + c] = ClampByte(d[p + c] + ((((s[p + c] - d[p + c]) * b) >> 8) * sa) / (ao + 1));
  }
}

// The fold over the comma operator fills, for every mode M, entry 2M with the faded routine and 2M
// + 1 with the full one, matching the alpha >> 8 choice of ChooseBlendRoutine. The masked entries
// get one routine for both because the weights already carry the opacity.
template <int... M>
void FillDispatch(PixelOps& ops, std::integer_sequence<int, M...>) {
  ((ops.plain[M * 2] = &PlainFaded<M>, ops.plain[M * 2 + 1] = &PlainFull<M>,
    ops.source_alpha[M * 2] = &SourceAlphaFaded<M>, ops.source_alpha[M * 2 + 1] = &SourceAlphaFull<M>,
    ops.masked[M * 2] = ops.masked[M * 2 + 1] = &Masked<M>,
    ops.masked_source_alpha[M * 2] = ops.masked_source_alpha[M * 2 + 1] = &MaskedSourceAlpha<M>),
   ...);
}

PixelOps MakeReference() {
  PixelOps ops{};
  ops.name = "reference";
  ops.zero_fill = ZeroFill;
  ops.fill_bytes = FillBytes;
  ops.fill_pixels = FillPixels;
  ops.copy_bytes = CopyBytes;
  ops.mask_blend = MaskBlend;
  ops.cross_fade = CrossFade;
  ops.over = Over;
  ops.over_faded = OverFaded;
  ops.over_dst_scaled = OverDstScaled;
  ops.over_dst_scaled_faded = OverDstScaledFaded;
  FillDispatch(ops, std::make_integer_sequence<int, kBlendModeCount>());
  // Must follow FillDispatch, because the named entries are copied from the dispatch tables.
  LinkPixelOpsEntries(ops);
  return ops;
}

// __builtin_cpu_supports asks the running processor. Without KIRANO_X86_SIMD only the reference
// build counts as supported; the return after the switch covers values outside the enum.
bool CpuHas(PixelBuild build) {
#ifdef KIRANO_X86_SIMD
  switch (build) {
    case PixelBuild::kReference: return true;
    case PixelBuild::kSse2: return __builtin_cpu_supports("sse2");
    case PixelBuild::kAvx2: return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return build == PixelBuild::kReference;
#endif
}

}  // namespace

// The named routines are aliases of dispatch slots: index mode * 2 is faded and mode * 2 + 1 is
// full. Calling this again after an enhanced build replaces slots keeps the names pointing at the
// new routines.
void LinkPixelOpsEntries(PixelOps& ops) {
  ops.lerp = ops.plain[kBlendNormal * 2];
  ops.alpha_blend = ops.source_alpha[kBlendNormal * 2 + 1];
  ops.alpha_blend_faded = ops.source_alpha[kBlendNormal * 2];
  ops.add = ops.plain[kBlendAdd * 2 + 1];
  ops.add_faded = ops.plain[kBlendAdd * 2];
  ops.add_alpha = ops.source_alpha[kBlendAdd * 2 + 1];
  ops.add_alpha_faded = ops.source_alpha[kBlendAdd * 2];
  ops.subtract = ops.plain[kBlendSubtract * 2 + 1];
  ops.multiply = ops.plain[kBlendMultiply * 2 + 1];
  ops.screen = ops.plain[kBlendScreen * 2 + 1];
  ops.screen_faded = ops.plain[kBlendScreen * 2];
  ops.lighten = ops.plain[kBlendLighten * 2 + 1];
  ops.darken = ops.plain[kBlendDarken * 2 + 1];
  ops.linear_burn = ops.plain[kBlendLinearBurn * 2 + 1];
  ops.linear_light = ops.plain[kBlendLinearLight * 2 + 1];
}

const char* PixelBuildName(PixelBuild build) {
  switch (build) {
    case PixelBuild::kReference: return "reference";
    case PixelBuild::kSse2: return "sse2";
    case PixelBuild::kAvx2: return "avx2";
  }
  // Returned for any value outside the enum.
  return "?";
}

bool PixelBuildSupported(PixelBuild build) { return CpuHas(build); }

// Function-local statics are initialized once, on the first call, even with several threads; the
// declaration order builds reference, then sse2 from it, then avx2 from sse2. Any slot an enhanced
// build does not fill keeps the routine of the build below it.
const PixelOps& GetPixelOps(PixelBuild build) {
  static const PixelOps reference = MakeReference();
  static const PixelOps sse2 = [] {
    PixelOps ops = reference;
#ifdef KIRANO_X86_SIMD
    // On a processor without SSE2 this table stays a copy of the reference.
    if (CpuHas(PixelBuild::kSse2)) FillSse2PixelOps(ops);
#endif
    LinkPixelOpsEntries(ops);
    return ops;
  }();
  static const PixelOps avx2 = [] {
    PixelOps ops = sse2;
#ifdef KIRANO_X86_SIMD
    if (CpuHas(PixelBuild::kAvx2)) FillAvx2PixelOps(ops);
#endif
    LinkPixelOpsEntries(ops);
    return ops;
  }();
  // Asking for AVX2 without AVX2 support falls through to SSE2 if the processor has it, and asking
  // for SSE2 without SSE2 support gets the reference.
  if (build == PixelBuild::kAvx2 && CpuHas(PixelBuild::kAvx2)) return avx2;
  if (build != PixelBuild::kReference && CpuHas(PixelBuild::kSse2)) return sse2;
  return reference;
}

PixelBuild ChoosePixelBuild(bool sse_option, bool sse2_option) {
  PixelBuild build = PixelBuild::kReference;
  if ((sse_option || sse2_option) && CpuHas(PixelBuild::kSse2)) {
    build = CpuHas(PixelBuild::kAvx2) ? PixelBuild::kAvx2 : PixelBuild::kSse2;
  }
  // The variable is read after the options, so it overrides them; any other string is ignored and
  // leaves the choice from the options.
  if (const char* forced = std::getenv("KIRANO_PIXEL_BUILD")) {
    const std::string_view f(forced);
    if (f == "reference") build = PixelBuild::kReference;
    if (f == "sse2") build = PixelBuild::kSse2;
    if (f == "avx2") build = PixelBuild::kAvx2;
  }
  // Only a forced build can fail here, and it drops to SSE2 or the reference; the reference itself
  // is always supported.
  if (!CpuHas(build)) build = CpuHas(PixelBuild::kSse2) ? PixelBuild::kSse2 : PixelBuild::kReference;
  return build;
}

BlendRoutine ChooseBlendRoutine(const PixelOps& ops, BlendForm form, int mode, int alpha) {
  if (mode < 0 || mode >= kBlendModeCount) mode = kBlendNormal;
  // Any alpha from 256 up, and any negative alpha, gives a nonzero shift and picks the full entry:
  // 256 maps to 1 and 255 to 0.
  const int entry = mode * 2 + (alpha >> 8 != 0 ? 1 : 0);
  BlendRoutine r;
  // A form outside the four leaves both pointers null.
  switch (form) {
    case BlendForm::kPlain: r.row = ops.plain[entry]; break;
    case BlendForm::kSourceAlpha: r.row = ops.source_alpha[entry]; break;
    case BlendForm::kMasked: r.masked = ops.masked[entry]; break;
    case BlendForm::kMaskedSourceAlpha: r.masked = ops.masked_source_alpha[entry]; break;
  }
  return r;
}

void BlendRow(const PixelOps& ops, BlendForm form, int mode, uint8_t* dst, const uint8_t* src, const uint8_t* mask,
              const MaskWeights* weights, int alpha, size_t bytes) {
  const BlendRoutine r = ChooseBlendRoutine(ops, form, mode, alpha);
  // The masked routines never receive alpha, so the weights must already include it; if neither
  // pointer is set, the row is left unchanged.
  if (r.masked != nullptr) {
    r.masked(dst, src, mask, weights, bytes);
  } else if (r.row != nullptr) {
    r.row(dst, src, alpha, bytes);
  }
}

MaskWeights BuildMaskWeights(int alpha, int mask_level, int mask_softness) {
  MaskWeights m;
  const int a = alpha, l = mask_level, s = mask_softness;
  for (int i = 0; i < 256; ++i) {
    int w;
    if (s == 256) {
      // A hard threshold: with l 64, i below 192 weighs 0 and the rest 256, before scaling by
      // alpha.
      w = i < 256 - l ? 0 : 256;
    } else {
      // 64-bit: mask_softness is a script value and is not range-checked.
      int64_t v = int64_t{l} + int64_t{l} * (s >> 1) - 128 * int64_t{s} + ((int64_t{i} * s) >> 1);
      // The cap makes 256 the largest weight before scaling by alpha.
      if (v > 255) v = 255;
      if (v < -1000000) v = -1000000;  // far below the skip threshold either way
      // Example: with l 128 and s 2, v is 128 + 128 - 256 + i = i, so W[i] = i + 1 and W[255] =
      // 256; alpha 256 then leaves the table unchanged.
      w = static_cast<int>(v) + 1;
    }
    // The product is formed in 64 bits before the shift.
    m.w[i] = static_cast<int32_t>((int64_t{w} * a) >> 8);
  }
  return m;
}

void ApplyTone(uint8_t* dst, const uint8_t* src, int32_t image_width, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t tone) {
  // One table of results per channel, built per call: B, G, R.
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    // c 0 takes the low byte, so the channel order B, G, R reads the tone as 0xRRGGBB.
    const int k = (tone >> (8 * c)) & 0xFF;
    const int up = k > 128 ? k - 128 : 0;
    const int down = k < 128 ? 128 - k : 0;
    // k 128 leaves a channel unchanged. k 0 sends every value to 0. k 64 halves it (200 becomes
    // 100). k 255 lifts 0 to (255 * 127) >> 7 = 253.
    for (int v = 0; v < 256; ++v) table[c][v] = Byte(v + (((255 - v) * up) >> 7) - ((v * down) >> 7));
  }
  // Rows are assumed to be packed with no padding: the stride is the image width times 4, and x
  // and y offset both buffers alike.
  const size_t stride = static_cast<size_t>(image_width) * 4;
  for (int32_t row = 0; row < h; ++row) {
    const size_t start = static_cast<size_t>(y + row) * stride + static_cast<size_t>(x) * 4;
    const uint8_t* s = src + start;
    uint8_t* d = dst + start;
    for (int32_t p = 0; p < w * 4; p += 4) {
      d[p] = table[0][s[p]];
      d[p + 1] = table[1][s[p + 1]];
      d[p + 2] = table[2][s[p + 2]];
      // With dst equal to src, each byte is read before the same byte is written.
      d[p + 3] = s[p + 3];
    }
  }
}

void ApplySaturation(uint8_t* dst, const uint8_t* src, int32_t image_width, int32_t x, int32_t y, int32_t w,
                     int32_t h, int32_t saturation) {
  const size_t stride = static_cast<size_t>(image_width) * 4;
  for (int32_t row = 0; row < h; ++row) {
    const size_t start = static_cast<size_t>(y + row) * stride + static_cast<size_t>(x) * 4;
    const uint8_t* s = src + start;
    uint8_t* d = dst + start;
    for (int32_t p = 0; p < w * 4; p += 4) {
      const int c[3] = {s[p], s[p + 1], s[p + 2]};
      // Integer division truncates: channels 1, 1 and 2 give a grey of 1.
      const int grey = (c[0] + c[1] + c[2]) / 3;
      int out[3] = {c[0], c[1], c[2]};
      if (saturation < 128) {
        const int t = 128 - saturation;
        // Saturation 0 gives t 128, so every channel becomes grey exactly.
        for (int i = 0; i < 3; ++i) out[i] = c[i] + (((grey - c[i]) * t) >> 7);
      } else if (saturation > 128) {
        // The factor is lowered for the whole pixel until no channel
        // leaves 0..255, so the hue stays.
        int k = saturation - 128;
        const int full = k;
        // Each channel is tested at the full factor, and k keeps the smallest limit found. With
        // channels 250, 200 and 150 (grey 200) at saturation 256, the first channel gives a limit
        // of (5 << 7) / 50 = 12, and the pixel becomes 254, 200 and 145.
        for (int i = 0; i < 3; ++i) {
          const int diff = c[i] - grey;
          const int moved = c[i] + ((full * diff) >> 7);
          if (moved > 255) {
            // diff cannot be zero here, because a zero difference leaves the channel where it was,
            // inside 0..255.
            const int limit = ((255 - c[i]) << 7) / diff;
            if (limit < k) k = limit;
          } else if (moved < 0) {
            // diff is negative here, so the limit is positive: c 20 with diff -40 gives 64.
            const int limit = (c[i] * -128) / diff;
            if (limit < k) k = limit;
          }
        }
        for (int i = 0; i < 3; ++i) out[i] = c[i] + ((k * (c[i] - grey)) >> 7);
      }
      // The clamp still bounds results that the truncated limit or the rounding of the shift could
      // push just outside the range.
      d[p] = ClampByte(out[0]);
      d[p + 1] = ClampByte(out[1]);
      d[p + 2] = ClampByte(out[2]);
      d[p + 3] = s[p + 3];
    }
  }
}

}  // namespace kr::graphics
