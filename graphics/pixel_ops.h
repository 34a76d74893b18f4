// Row routines of the pixel arithmetic: the blend of one row of a layer into
// one row of a set in each of the four blend forms and 19 modes, the mask
// weights, the colour adjustments, and the general routines of PixelOps
// (fill, copy, cross-fade, alpha-over).
//
// Every routine exists as a plain scalar reference that follows the
// formulas exactly, and in enhanced builds written with SSE2 and AVX2. One
// build is chosen for the run at start-up; the enhanced builds give the same
// results, except that the routines composition uses for its common forms
// (Lerp, AlphaBlend, AlphaBlendFaded and the Add ... LinearLight entries)
// may differ by one unit in a colour byte and may write the destination
// alpha of the SourceAlpha forms, which composition never reads back.
//
// Pixels are 32-bit B, G, R, A with straight alpha. `bytes` is the row
// length in bytes (pixel count x 4 for the pixel routines).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::graphics {

// The four blend forms.
enum class BlendForm : int {
  kPlain = 0,              // has_alpha 0, no mask
  kMasked = 1,             // has_alpha 0, mask layer
  kSourceAlpha = 2,        // has_alpha 1, no mask
  kMaskedSourceAlpha = 3,  // has_alpha 1, mask layer
};

// The mask weight table W: blue byte m of a mask pixel weighs the blend by
// W[m] (0..256); W[m] <= 1 leaves the pixel alone.
struct MaskWeights {
  int32_t w[256];
};

// W from a layer's alpha (A), mask_level (L) and mask_softness (S):
//   S = 256: W[i] = 0 for i < 256 - L, else 256;
//   otherwise W[i] = min(L + L*(S >> 1) - 128*S + ((i*S) >> 1), 255) + 1;
//   then W[i] = (W[i]*A) >> 8.
MaskWeights BuildMaskWeights(int alpha, int mask_level, int mask_softness);

// Plain and SourceAlpha forms: (dst, src, alpha, bytes).
using BlendRowFn = void (*)(uint8_t* dst, const uint8_t* src, int alpha, size_t bytes);
// Masked forms: (dst, src, mask_row, weights, bytes).
using MaskedRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, const MaskWeights* weights,
                             size_t bytes);

inline constexpr int kBlendTableSize = 38;  // entry = mode * 2 + full, full = alpha >> 8

struct PixelOps {
  const char* name;
  // 0 ZeroFill: every byte 0.
  void (*zero_fill)(uint8_t* buf, size_t bytes);
  // 1 FillBytes: every byte = value.
  void (*fill_bytes)(uint8_t* buf, size_t bytes, uint8_t value);
  // 2 FillPixels: every 32-bit word = value.
  void (*fill_pixels)(uint8_t* buf, size_t bytes, uint32_t value);
  // 3 CopyBytes.
  void (*copy_bytes)(uint8_t* dst, const uint8_t* src, size_t bytes);
  // 4 Lerp: Plain faded, Normal.
  BlendRowFn lerp;
  // 5 AlphaBlend: SourceAlpha full, Normal (alpha ignored).
  BlendRowFn alpha_blend;
  // 6 AlphaBlendFaded: SourceAlpha faded, Normal.
  BlendRowFn alpha_blend_faded;
  // 7 MaskBlend: Masked, Normal, rounded as d - (((d - s)*w) >> 8).
  MaskedRowFn mask_blend;
  // 8 CrossFade: out = a + ((b - a)*t >> 8) per byte, 0 <= t <= 256.
  void (*cross_fade)(uint8_t* out, const uint8_t* a, const uint8_t* b, int t, size_t bytes);
  // 9..12 Add: Plain full, Plain faded, SourceAlpha full, SourceAlpha faded.
  BlendRowFn add, add_faded, add_alpha, add_alpha_faded;
  // 13 Subtract, 14 Multiply: Plain full.
  BlendRowFn subtract, multiply;
  // 15, 16 Screen: Plain full, Plain faded.
  BlendRowFn screen, screen_faded;
  // 17 Lighten, 18 Darken, 19 LinearBurn, 20 LinearLight: Plain full.
  BlendRowFn lighten, darken, linear_burn, linear_light;
  // 21 Over: straight-alpha paste of src over dst.
  void (*over)(uint8_t* dst, const uint8_t* src, size_t bytes);
  // 22 OverFaded: Over with source opacity a.
  void (*over_faded)(uint8_t* dst, const uint8_t* src, int a, size_t bytes);
  // 23 OverDstScaled: destination alpha scaled by a first, then Over.
  void (*over_dst_scaled)(uint8_t* dst, const uint8_t* src, int a, size_t bytes);
  // 24 OverDstScaledFaded: destination alpha scaled by a, then Over with source opacity b.
  void (*over_dst_scaled_faded)(uint8_t* dst, const uint8_t* src, int a, int b, size_t bytes);

  // The blend dispatch of composition, entry = mode * 2 + full. The masked
  // forms ignore full (the weights hold the opacity); MaskedSourceAlpha
  // fills both entries with the same routine.
  BlendRowFn plain[kBlendTableSize];
  BlendRowFn source_alpha[kBlendTableSize];
  MaskedRowFn masked[kBlendTableSize];
  MaskedRowFn masked_source_alpha[kBlendTableSize];
};

enum class PixelBuild : int { kReference = 0, kSse2 = 1, kAvx2 = 2 };

const char* PixelBuildName(PixelBuild build);
// True when this processor can run `build`.
bool PixelBuildSupported(PixelBuild build);
// The routines of `build`; an unsupported build gives the best supported
// one below it. The tables are filled once and never change.
const PixelOps& GetPixelOps(PixelBuild build);

// The build for a run: the reference when both SSE options of krcfg.dat
// (values 2 and 3) are off, otherwise the best enhanced build the processor
// runs (AVX2, else SSE2). The environment variable KIRANO_PIXEL_BUILD
// ("reference", "sse2" or "avx2") overrides the choice, for tests,
// benchmarks and bug reports; an unsupported build falls back as above.
PixelBuild ChoosePixelBuild(bool sse_option, bool sse2_option);

// The routine of one blend in `form` and `mode` (0..18; any other is Normal)
// at opacity `alpha` (0..256): the table entry mode * 2 + full. `row` is set
// for the Plain and SourceAlpha forms, `masked` for the masked ones.
struct BlendRoutine {
  BlendRowFn row = nullptr;
  MaskedRowFn masked = nullptr;
};
BlendRoutine ChooseBlendRoutine(const PixelOps& ops, BlendForm form, int mode, int alpha);

// One row in `form` and `mode` (0..18) with opacity `alpha` (1..256).
// `mask` and `weights` are used by the masked forms only.
void BlendRow(const PixelOps& ops, BlendForm form, int mode, uint8_t* dst, const uint8_t* src, const uint8_t* mask,
              const MaskWeights* weights, int alpha, size_t bytes);

// Colour adjustments of the rectangle (x, y, w, h) of an image `image_width`
// pixels wide, from src into dst (same layout; dst may equal src); alpha is
// copied. Tone 0xRRGGBB: for component k and channel c,
//   c += (((255 - c)*max(k - 128, 0)) >> 7) - ((c*max(128 - k, 0)) >> 7).
void ApplyTone(uint8_t* dst, const uint8_t* src, int32_t image_width, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t tone);
// Saturation g (0..256, 128 = unchanged): toward grey = (B + G + R) / 3 below
// 128, away from it above, limited per pixel so no channel leaves 0..255.
void ApplySaturation(uint8_t* dst, const uint8_t* src, int32_t image_width, int32_t x, int32_t y, int32_t w,
                     int32_t h, int32_t saturation);

}  // namespace kr::graphics
