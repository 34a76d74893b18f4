// The row routines: the reference at hand-checked values, the mask weights
// and colour adjustments, and the enhanced builds against the reference on
// many seeded random rows (one CRC over every exact result per build).
#include "graphics/pixel_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "graphics/blend_modes.h"

namespace kr::graphics {
namespace {

using Pixels = std::vector<uint8_t>;

const PixelOps& Ref() { return GetPixelOps(PixelBuild::kReference); }

Pixels Px(std::initializer_list<uint32_t> words) {
  Pixels p;
  for (uint32_t w : words) {
    p.push_back(static_cast<uint8_t>(w));
    p.push_back(static_cast<uint8_t>(w >> 8));
    p.push_back(static_cast<uint8_t>(w >> 16));
    p.push_back(static_cast<uint8_t>(w >> 24));
  }
  return p;
}

TEST(PixelOps, PlainFullNormalReplacesEveryByteWithAlpha) {
  Pixels d = Px({0x11223344, 0x55667788});
  const Pixels s = Px({0x00AABBCC, 0xFF010203});
  BlendRow(Ref(), BlendForm::kPlain, kBlendNormal, d.data(), s.data(), nullptr, nullptr, 256, d.size());
  EXPECT_EQ(d, s);
}

TEST(PixelOps, FormsAtHandCheckedValues) {
  struct Case {
    const char* what;
    BlendForm form;
    int mode, alpha;
    uint32_t d, s, expected;
  } cases[] = {
      // d + ((s - d)*a >> 8) on every byte: 0x40 + ((0xC0 - 0x40)*128 >> 8) = 0x80.
      {"lerp", BlendForm::kPlain, kBlendNormal, 128, 0x40404040, 0xC0C0C0C0, 0x80808080},
      // Negative differences round toward minus infinity: 0x80 + floor(-1*128/256) = 0x7F.
      {"lerp down", BlendForm::kPlain, kBlendNormal, 128, 0x80808080, 0x7F7F7F7F, 0x7F7F7F7F},
      {"add full", BlendForm::kPlain, kBlendAdd, 256, 0x10F01010, 0x20202020, 0x30FF3030},
      // SourceAlpha keeps the destination alpha; w = sa + 1.
      {"source alpha opaque", BlendForm::kSourceAlpha, kBlendNormal, 256, 0x33000000, 0xFF102030, 0x33102030},
      {"source alpha clear", BlendForm::kSourceAlpha, kBlendNormal, 256, 0x33404040, 0x00808080, 0x33404040},
      // sa = 0 still moves d by -1 when s < d: floor((s - d)/256).
      {"source alpha clear below", BlendForm::kSourceAlpha, kBlendNormal, 256, 0x33909090, 0x00808080, 0x338F8F8F},
      {"source alpha half", BlendForm::kSourceAlpha, kBlendNormal, 256, 0x00000000, 0x7FC8C8C8, 0x00646464},
      // Faded Normal: w = (a*sa) >> 8 = 127; ((d*(256 - w)) >> 8) + (((w + 1)*s) >> 8).
      {"source alpha faded", BlendForm::kSourceAlpha, kBlendNormal, 128, 0x00000000, 0xFEC8C8C8, 0x00646464},
      // Multiply through the SourceAlpha form: T = 0x80*0x80/255 = 0x40, w = 256.
      {"multiply source alpha", BlendForm::kSourceAlpha, kBlendMultiply, 256, 0x55808080, 0xFF808080, 0x55404040},
  };
  for (const auto& c : cases) {
    Pixels d = Px({c.d});
    const Pixels s = Px({c.s});
    BlendRow(Ref(), c.form, c.mode, d.data(), s.data(), nullptr, nullptr, c.alpha, 4);
    EXPECT_EQ(d, Px({c.expected})) << c.what;
  }
}

TEST(PixelOps, MaskWeights) {
  // Hard edge at level 0: every weight 0, so nothing is drawn.
  MaskWeights w = BuildMaskWeights(256, 0, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(w.w[i], 0);
  // Hard edge at level 256: every weight 256*alpha >> 8.
  for (int alpha : {256, 200, 1}) {
    w = BuildMaskWeights(alpha, 256, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(w.w[i], (256 * alpha) >> 8);
  }
  // Hard edge at level 100: the mask's brighter values pass.
  w = BuildMaskWeights(256, 100, 256);
  EXPECT_EQ(w.w[155], 0);
  EXPECT_EQ(w.w[156], 256);
  // Soft edge: min(L + L*(S >> 1) - 128*S + ((i*S) >> 1), 255) + 1, no lower bound.
  w = BuildMaskWeights(256, 128, 2);
  EXPECT_EQ(w.w[0], 128 + 128 - 256 + 0 + 1);
  EXPECT_EQ(w.w[255], 255 + 1);
  w = BuildMaskWeights(128, 128, 100);
  EXPECT_LT(w.w[0], 0);
  EXPECT_EQ(w.w[255], (256 * 128) >> 8);
  // Softness 0: min(L, 255) + 1 everywhere; level 0 leaves every pixel alone.
  w = BuildMaskWeights(256, 0, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(w.w[i], 1);
}

TEST(PixelOps, MaskedFormsSkipWeightsOfOneOrLess) {
  const MaskWeights w = BuildMaskWeights(256, 0, 0);  // all 1
  Pixels d = Px({0x12345678});
  const Pixels s = Px({0xFFFFFFFF});
  const Pixels m = Px({0xFFFFFFFF});
  for (BlendForm f : {BlendForm::kMasked, BlendForm::kMaskedSourceAlpha}) {
    BlendRow(Ref(), f, kBlendNormal, d.data(), s.data(), m.data(), &w, 256, 4);
    EXPECT_EQ(d, Px({0x12345678}));
  }
}

TEST(PixelOps, ToneAndSaturation) {
  std::mt19937 rng(7);
  Pixels src(4 * 64);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  Pixels out(src.size());
  ApplyTone(out.data(), src.data(), 8, 0, 0, 8, 8, 0x808080);
  EXPECT_EQ(out, src);
  ApplySaturation(out.data(), src.data(), 8, 0, 0, 8, 8, 128);
  EXPECT_EQ(out, src);

  ApplySaturation(out.data(), src.data(), 8, 0, 0, 8, 8, 0);
  for (size_t p = 0; p < src.size(); p += 4) {
    const int grey = (src[p] + src[p + 1] + src[p + 2]) / 3;
    ASSERT_EQ(out[p], grey);
    ASSERT_EQ(out[p + 1], grey);
    ASSERT_EQ(out[p + 2], grey);
    ASSERT_EQ(out[p + 3], src[p + 3]);
  }
  // Tone: red 0 clears byte 2, blue 0xFF lifts byte 0, green stays.
  ApplyTone(out.data(), src.data(), 8, 0, 0, 8, 8, 0x0080FF);
  for (size_t p = 0; p < src.size(); p += 4) {
    ASSERT_EQ(out[p], src[p] + (((255 - src[p]) * 127) >> 7));
    ASSERT_EQ(out[p + 1], src[p + 1]);
    ASSERT_EQ(out[p + 2], 0);
    ASSERT_EQ(out[p + 3], src[p + 3]);
  }
  // Above 128 the factor is lowered per pixel so the channels stay in range
  // and keep their order.
  Pixels vivid = Px({0x80FF4010});
  Pixels more(4);
  ApplySaturation(more.data(), vivid.data(), 1, 0, 0, 1, 1, 256);
  EXPECT_EQ(more[2], 255);
  EXPECT_GE(more[1], 0x40 - 0x40);
  EXPECT_LE(more[0], 0x10);
  EXPECT_EQ(more[3], 0x80);
}

TEST(PixelOps, AlphaOver) {
  const PixelOps& ops = Ref();
  // Over a transparent destination the source comes through unchanged.
  Pixels d = Px({0x00000000});
  ops.over(d.data(), Px({0x80405060}).data(), 4);
  EXPECT_EQ(d, Px({0x80405060}));
  // Opaque over anything replaces it.
  d = Px({0x7F123456});
  ops.over(d.data(), Px({0xFFABCDEF}).data(), 4);
  EXPECT_EQ(d, Px({0xFFABCDEF}));
  // Half over opaque: alpha stays 255, colour halfway (w = 256*128/255 = 128... of ao = 255).
  d = Px({0xFF000000});
  ops.over(d.data(), Px({0x80C8C8C8}).data(), 4);
  EXPECT_EQ(d[3], 255);
  EXPECT_EQ(d[0], (200 * 128) >> 8);
  // OverDstScaled with a = 0 treats the destination as transparent.
  d = Px({0xFF000000});
  ops.over_dst_scaled(d.data(), Px({0x40102030}).data(), 0, 4);
  EXPECT_EQ(d, Px({0x40102030}));
  // A small faded source over nothing never wraps a colour byte around.
  d = Px({0x00000000});
  ops.over_faded(d.data(), Px({0xC8FFFFFF}).data(), 10, 4);
  EXPECT_EQ(d[0], 255);
  EXPECT_EQ(d[3], 7);
  // CrossFade per byte.
  Pixels out(4);
  ops.cross_fade(out.data(), Px({0x00000000}).data(), Px({0xFFFFFFFF}).data(), 128, 4);
  EXPECT_EQ(out, Px({0x7F7F7F7F}));
}

// --- The enhanced builds against the reference ----------------------------

// Source pixels like real pictures: many fully clear and fully opaque runs,
// with random values in between.
void FillRandom(std::mt19937& rng, Pixels& p) {
  const int style = static_cast<int>(rng() % 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<uint8_t>(rng());
    uint8_t a = static_cast<uint8_t>(rng());
    if (style == 1) a = (rng() % 2) ? 0 : 255;
    if (style == 2) a = (i / 32 % 2) ? 0 : 255;  // runs of 8 pixels
    if (style == 3 && rng() % 3 == 0) a = 0;
    p[i + 3] = a;
  }
}

// Routines whose enhanced version may differ by one unit in a colour byte
// and may write the destination alpha (the Normal SourceAlpha full form).
bool MayDiffer(BlendForm form, int mode, int full) {
  return form == BlendForm::kSourceAlpha && mode == kBlendNormal && full == 1;
}

struct Comparison {
  uint32_t crc_reference = 0, crc_enhanced = 0;
  int runs = 0, loose_runs = 0;
  std::string first_failure;
};

void CompareBuild(const PixelOps& enhanced, uint32_t seed, int iterations, Comparison* out) {
  const PixelOps& ref = Ref();
  std::mt19937 rng(seed);
  for (int it = 0; it < iterations; ++it) {
    // Odd lengths and offsets: blocks, tails and misaligned rows.
    const size_t pixels = rng() % 3 == 0 ? rng() % 9 : rng() % 70;
    const size_t offset = rng() % 4;
    Pixels src((pixels + 8) * 4), dst((pixels + 8) * 4), mask((pixels + 8) * 4);
    FillRandom(rng, src);
    FillRandom(rng, dst);
    FillRandom(rng, mask);
    const int kind = static_cast<int>(rng() % 6);
    const int mode = static_cast<int>(rng() % kBlendModeCount);
    int alpha = static_cast<int>(rng() % 4 == 0 ? 256 : 1 + rng() % 256);
    const int full = alpha >> 8;
    const MaskWeights w = BuildMaskWeights(alpha, static_cast<int>(rng() % 257),
                                           rng() % 3 == 0 ? 256 : static_cast<int>(rng() % 256));
    Pixels a = dst, b = dst;
    uint8_t* da = a.data() + offset * 4;
    uint8_t* db = b.data() + offset * 4;
    const uint8_t* s = src.data() + offset * 4;
    const uint8_t* m = mask.data() + offset * 4;
    const size_t bytes = pixels * 4;
    bool loose = false;
    std::string what;
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3: {
        const auto form = static_cast<BlendForm>(kind);
        BlendRow(ref, form, mode, da, s, m, &w, alpha, bytes);
        BlendRow(enhanced, form, mode, db, s, m, &w, alpha, bytes);
        loose = MayDiffer(form, mode, full);
        what = "form " + std::to_string(kind) + " mode " + std::to_string(mode) + " alpha " + std::to_string(alpha);
        break;
      }
      case 4:
        ref.mask_blend(da, s, m, &w, bytes);
        enhanced.mask_blend(db, s, m, &w, bytes);
        what = "mask blend";
        break;
      case 5: {
        // CrossFade into a third row; any byte count.
        const size_t n = bytes + rng() % 4;
        const int t = static_cast<int>(rng() % 257);
        ref.cross_fade(da, s, m, t, n);
        enhanced.cross_fade(db, s, m, t, n);
        what = "cross fade";
        break;
      }
    }
    ++out->runs;
    if (loose) {
      ++out->loose_runs;
      for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3 && i >= offset * 4 && i < offset * 4 + bytes) continue;  // destination alpha
        if (std::abs(a[i] - b[i]) > 1 && out->first_failure.empty())
          out->first_failure = what + " byte " + std::to_string(i) + " seed " + std::to_string(seed);
      }
      continue;
    }
    if (a != b && out->first_failure.empty()) out->first_failure = what + " iteration " + std::to_string(it);
    out->crc_reference = Crc32Update(out->crc_reference, a.data(), a.size());
    out->crc_enhanced = Crc32Update(out->crc_enhanced, b.data(), b.size());
  }
}

class EnhancedBuild : public ::testing::TestWithParam<PixelBuild> {};

TEST_P(EnhancedBuild, EqualsTheReferenceOnRandomRows) {
  if (!PixelBuildSupported(GetParam())) GTEST_SKIP() << PixelBuildName(GetParam()) << " not available";
  const PixelOps& ops = GetPixelOps(GetParam());
  ASSERT_STREQ(ops.name, PixelBuildName(GetParam()));
  Comparison c;
  CompareBuild(ops, 20240611u, 200000, &c);
  EXPECT_EQ(c.first_failure, "");
  EXPECT_EQ(c.crc_enhanced, c.crc_reference);
  EXPECT_GT(c.loose_runs, 100);
}

TEST_P(EnhancedBuild, NormalSourceAlphaKeepsClearBlocksAndCopiesOpaqueOnes) {
  if (!PixelBuildSupported(GetParam())) GTEST_SKIP();
  const PixelOps& ops = GetPixelOps(GetParam());
  Pixels d(4 * 16, 0x90), s(4 * 16, 0x80);
  for (int p = 0; p < 8; ++p) s[p * 4 + 3] = 0;     // clear
  for (int p = 8; p < 16; ++p) s[p * 4 + 3] = 255;  // opaque
  ops.alpha_blend(d.data(), s.data(), 256, d.size());
  for (int p = 0; p < 8; ++p) EXPECT_EQ(d[p * 4], 0x90);  // the reference gives 0x8F
  for (int p = 8; p < 16; ++p) EXPECT_EQ(d[p * 4], 0x80);
}

// The masked SourceAlpha product w*(sa + 1) reaches 65536 at full weight on
// an opaque pixel, one bit more than a 16-bit lane holds: every weight and
// source alpha at the edges of their ranges, in every mode, against the
// reference, with colours far apart in both directions.
TEST_P(EnhancedBuild, MaskedSourceAlphaAtTheEdgesOfItsRanges) {
  if (!PixelBuildSupported(GetParam())) GTEST_SKIP();
  const PixelOps& ops = GetPixelOps(GetParam());
  const int weights[] = {-5, 0, 1, 2, 3, 127, 128, 129, 255, 256};
  const int source_alphas[] = {0, 1, 2, 127, 128, 254, 255};
  const uint32_t colours[][2] = {{0xFF000000, 0x00FFFFFF}, {0x00FFFFFF, 0xFF000000}, {0x80808080, 0x7F817F81},
                                 {0x12345678, 0x9ABCDEF0}};
  MaskWeights w{};
  for (int i = 0; i < 256; ++i) w.w[i] = weights[i % std::size(weights)];
  // One row holds every weight with every source alpha: pixel p takes mask
  // value p and source alpha source_alphas[p / size(weights) % size(alphas)].
  const size_t pixels = std::size(weights) * std::size(source_alphas);
  for (int mode = 0; mode < kBlendModeCount; ++mode) {
    for (const auto& [dc, sc] : colours) {
      Pixels d(pixels * 4), s(pixels * 4), m(pixels * 4);
      for (size_t p = 0; p < pixels; ++p) {
        std::memcpy(&d[p * 4], &dc, 4);
        std::memcpy(&s[p * 4], &sc, 4);
        s[p * 4 + 3] = static_cast<uint8_t>(source_alphas[p / std::size(weights)]);
        m[p * 4] = static_cast<uint8_t>(p);
      }
      Pixels expected = d, got = d;
      BlendRow(Ref(), BlendForm::kMaskedSourceAlpha, mode, expected.data(), s.data(), m.data(), &w, 256,
               d.size());
      BlendRow(ops, BlendForm::kMaskedSourceAlpha, mode, got.data(), s.data(), m.data(), &w, 256, d.size());
      ASSERT_EQ(got, expected) << "mode " << mode << " colours " << std::hex << dc << " " << sc;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EnhancedBuild, ::testing::Values(PixelBuild::kSse2, PixelBuild::kAvx2),
                         [](const auto& p) { return std::string(PixelBuildName(p.param)); });

TEST(PixelOps, BuildChoiceFollowsTheSettingsAndTheOverride) {
  unsetenv("KIRANO_PIXEL_BUILD");
  EXPECT_EQ(ChoosePixelBuild(false, false), PixelBuild::kReference);
  const PixelBuild best = PixelBuildSupported(PixelBuild::kAvx2) ? PixelBuild::kAvx2 : PixelBuild::kSse2;
  EXPECT_EQ(ChoosePixelBuild(true, false), best);
  EXPECT_EQ(ChoosePixelBuild(false, true), best);
  setenv("KIRANO_PIXEL_BUILD", "reference", 1);
  EXPECT_EQ(ChoosePixelBuild(true, true), PixelBuild::kReference);
  setenv("KIRANO_PIXEL_BUILD", "sse2", 1);
  EXPECT_EQ(ChoosePixelBuild(false, false), PixelBuild::kSse2);
  unsetenv("KIRANO_PIXEL_BUILD");
  // The table entries name the dispatch routines.
  const PixelOps& ops = GetPixelOps(best);
  EXPECT_EQ(ops.lerp, ops.plain[0]);
  EXPECT_EQ(ops.alpha_blend, ops.source_alpha[1]);
  EXPECT_EQ(ops.linear_light, ops.plain[kBlendLinearLight * 2 + 1]);
}

}  // namespace
}  // namespace kr::graphics
