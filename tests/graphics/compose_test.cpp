// Composition of a window's display set: start child, clearing, masks,
// tints, nested and zero-size sets, worker counts, end of frame.
#include "graphics/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string_view>

#include "core/worker_pool.h"
#include "graphics/blend_modes.h"
#include "graphics/image_command.h"
#include "tests/graphics/layer_fixture.h"

namespace kr::graphics {
namespace {

using testing::PixelAt;

struct ComposeFixture : testing::LayerFixture {
  Compositor comp;
  int64_t stamp = 0;
  explicit ComposeFixture(const PixelOps& ops = GetPixelOps(PixelBuild::kReference),
                          core::WorkerPool* pool = nullptr, int width = 64, int height = 48)
      : LayerFixture(width, height), comp(space, ops, pool) {}

  int Compose() {
    comp.SetFrameStamp(++stamp);
    comp.ResetStats();
    return comp.ComposeWindow(0);
  }
  int Frame() {
    int r = Compose();
    comp.EndFrame();
    return r;
  }
};

TEST(Compose, ACoveredAreaIsRecomposedFromTheCoveringChildOnly) {
  ComposeFixture f;
  f.AddLayer("W0/under", 1, 64, 48, 0xFFFF0000);
  f.AddLayer("W0/cover", 2, 20, 20, 0xFF0000FF, 10, 10);
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(f.comp.stats().blends, 2);  // "under" covers the whole set: no clearing
  EXPECT_EQ(f.comp.stats().pixels_cleared, 0);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(f.W0(), 15, 15), 0xFF0000FFu);

  // Spoil the picture, then damage only the covering layer's area.
  std::memset(f.W0().pixels.data(), 0x55, f.W0().pixels.bytes());
  MarkLayerArea(f.Node("W0/cover"));
  ASSERT_EQ(f.Compose(), 0);
  EXPECT_EQ(f.comp.stats().blends, 1);
  EXPECT_EQ(f.comp.stats().pixels_blended, 400);
  EXPECT_EQ(PixelAt(f.W0(), 10, 10), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(f.W0(), 29, 29), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(f.W0(), 9, 10), 0x55555555u);  // outside the damage
  EXPECT_EQ(f.W0().upload_rect, (Rect{10, 10, 29, 29}));
  f.comp.EndFrame();
  EXPECT_EQ(f.W0().upload_rect, kNoUpload);
  EXPECT_EQ(f.W0().needs_compose, 0);
  EXPECT_EQ(f.W0().previous_damage_count, 1);

  // An unchanged frame costs nothing.
  ASSERT_EQ(f.Compose(), 0);
  EXPECT_EQ(f.comp.stats().blends, 0);
  EXPECT_EQ(f.comp.stats().windows_drawn, 1);
}

TEST(Compose, WithoutACoveringChildTheAreaStartsTransparentBlack) {
  ComposeFixture f;
  LayerRecord* set = f.space.CreateBlankLayerSet("W0/s", 8, 8, 1);
  std::memset(set->pixels.data(), 0x55, set->pixels.bytes());
  f.AddLayer("W0/s/dot", 1, 4, 4, 0xFF00FF00, 2, 2);
  ASSERT_EQ(f.comp.ComposeWholeSet(f.Node("W0/s", LayerFind::kSet)), 0);
  EXPECT_EQ(PixelAt(*set, 0, 0), 0u);
  EXPECT_EQ(PixelAt(*set, 7, 7), 0u);
  EXPECT_EQ(PixelAt(*set, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(set->has_alpha, 0);  // composed on demand: nested
  EXPECT_EQ(set->upload_rect, (Rect{0, 0, 7, 7}));
  // The window's set too.
  std::memset(f.W0().pixels.data(), 0x55, f.W0().pixels.bytes());
  ASSERT_EQ(f.Compose(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 40, 40), 0u);
  EXPECT_EQ(PixelAt(f.W0(), 3, 3), 0xFF00FF00u);
  EXPECT_EQ(f.W0().has_alpha, 1);
}

TEST(Compose, MasksWeighTheLayerAndLevelZeroHidesIt) {
  ComposeFixture f;
  f.AddLayer("W0/bg", 1, 64, 48, 0xFF000000);
  LayerRecord* mask = f.AddLayer("W0/m", 2, 4, 1, 0);
  mask->visible = 0;
  const uint32_t mask_pixels[4] = {0x00, 0x7F, 0x80, 0xFF};  // blue bytes
  std::memcpy(mask->pixels.data(), mask_pixels, 16);
  LayerRecord* top = f.AddLayer("W0/top", 3, 4, 1, 0xFFFFFFFF, 5, 5);
  top->mask_name = "m";
  top->mask_level = 128;
  top->mask_softness = 256;
  ASSERT_EQ(f.Frame(), 0);
  // Hard edge at 128: mask values from 128 up draw the layer fully.
  EXPECT_EQ(PixelAt(f.W0(), 5, 5), 0xFF000000u);
  EXPECT_EQ(PixelAt(f.W0(), 6, 5), 0xFF000000u);
  EXPECT_EQ(PixelAt(f.W0(), 7, 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(PixelAt(f.W0(), 8, 5) & 0xFFFFFF, 0xFFFFFFu);

  top->mask_level = 0;
  MarkLayerArea(f.Node("W0/top"));
  ASSERT_EQ(f.Compose(), 0);
  EXPECT_EQ(f.comp.stats().blends, 1);  // the background only
  EXPECT_EQ(PixelAt(f.W0(), 8, 5), 0xFF000000u);
}

TEST(Compose, AMaskOfAnotherSizeFails) {
  ComposeFixture f;
  f.AddLayer("W0/m", 1, 5, 1, 0)->visible = 0;
  LayerRecord* top = f.AddLayer("W0/top", 2, 4, 1, 0xFFFFFFFF);
  top->mask_name = "m";
  top->mask_level = 100;
  EXPECT_EQ(f.Compose(), -1);
  EXPECT_TRUE(f.HasError(kErrorMaskSize));
  // A mask name that finds nothing means no mask.
  top->mask_name = "nothing";
  EXPECT_EQ(f.Compose(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFFFFFFFFu);
}

TEST(Compose, ASetWithoutSizeOffsetsItsChildrenWithoutClippingThem) {
  ComposeFixture f;
  auto g = f.space.CreateLayerNode("W0/g", true, 1);
  LayerRecord* gr = f.space.CreateLayerRecord(*g);
  gr->width = gr->height = 0;
  ASSERT_TRUE(core::AllocPixels(f.errors, gr->pixels, 0, 0));
  gr->display_pixels = gr->pixels.data();
  gr->x = 10;
  gr->y = 5;
  f.AddLayer("W0/g/x", 1, 4, 4, 0xFF123456, -8, 0);
  // A sized set clips its children to its rectangle.
  LayerRecord* c = f.space.CreateBlankLayerSet("W0/c", 4, 4, 2);
  c->x = 30;
  c->y = 30;
  f.AddLayer("W0/c/big", 1, 8, 8, 0xFF654321);
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 2, 5), 0xFF123456u);
  EXPECT_EQ(PixelAt(f.W0(), 5, 8), 0xFF123456u);
  EXPECT_EQ(PixelAt(f.W0(), 33, 33), 0xFF654321u);
  EXPECT_EQ(PixelAt(f.W0(), 34, 34), 0u);
}

// In a window's picture a nested set only places and clips its children: its
// own visibility, opacity and blend mode are not applied to them. Composed
// into its parent's own pixels, the set is a picture like any layer and those
// settings apply.
TEST(Compose, ANestedSetsOwnSettingsAreNotAppliedInTheWindowsPicture) {
  ComposeFixture f;
  LayerRecord* c = f.space.CreateBlankLayerSet("W0/c", 4, 4, 2);
  c->x = 30;
  c->y = 30;
  f.AddLayer("W0/c/big", 1, 8, 8, 0xFF654321);
  ASSERT_EQ(f.Frame(), 0);
  c->visible = 0;
  c->alpha = 64;
  c->blend_mode = 1;
  MarkLayerArea(f.Node("W0/c", LayerFind::kSet));
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 33, 33), 0xFF654321u);
  EXPECT_EQ(PixelAt(f.W0(), 34, 34), 0u);  // still clipped to the set
  // A child of the hidden set that moves is drawn at its new place.
  LayerRecord* big = f.Record("W0/c/big");
  MarkLayerArea(f.Node("W0/c/big"));
  big->x = 2;
  MarkLayerArea(f.Node("W0/c/big"));
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 31, 31), 0u);
  EXPECT_EQ(PixelAt(f.W0(), 32, 31), 0xFF654321u);
  // Inside another set composed into its own pixels, the hidden set is not drawn.
  LayerRecord* outer = f.space.CreateBlankLayerSet("W0/outer", 8, 8, 3);
  ASSERT_NE(outer, nullptr);
  LayerRecord* inner = f.space.CreateBlankLayerSet("W0/outer/inner", 8, 8, 1);
  f.AddLayer("W0/outer/inner/p", 1, 8, 8, 0xFF00FF00);
  inner->visible = 0;
  ASSERT_EQ(f.comp.ComposeWholeSet(f.Node("W0/outer", LayerFind::kSet)), 0);
  EXPECT_EQ(PixelAt(*outer, 4, 4), 0u);
}

TEST(Compose, TintedCopiesAreMadeOnlyWhenATintApplies) {
  ComposeFixture f;
  LayerRecord* plain = f.AddLayer("W0/plain", 1, 4, 4, 0xFF808080);
  LayerRecord* toned = f.AddLayer("W0/toned", 2, 4, 4, 0xFF808080, 10, 0);
  toned->tone = 0x00FF80;  // red 0, green up, blue as is
  toned->saturation = 0;
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(plain->display_pixels, plain->pixels.data());
  EXPECT_FALSE(plain->tinted_pixels);
  EXPECT_EQ(toned->display_pixels, toned->tinted_pixels.data());
  EXPECT_EQ(toned->tint_stamp, f.stamp);
  // Tone first (0, 0xFF, 0x80 -> 0, 0xFF, 0x80), then grey = (0x80 + 0xFF + 0) / 3.
  const uint32_t grey = (0x80 + 0xFF + 0) / 3;
  EXPECT_EQ(PixelAt(f.W0(), 10, 0), 0xFF000000u | grey << 16 | grey << 8 | grey);
  // Composed again in the same frame: the copy is used as it is.
  MarkLayerArea(f.Node("W0/toned"));
  ASSERT_EQ(f.comp.ComposeWindow(0), 0);
  EXPECT_EQ(PixelAt(f.W0(), 10, 0), 0xFF000000u | grey << 16 | grey << 8 | grey);
  // Back to neutral: the picture itself is read again.
  toned->tone = kToneNeutral;
  toned->saturation = kSaturationNeutral;
  MarkLayerArea(f.Node("W0/toned"));
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(toned->display_pixels, toned->pixels.data());
  EXPECT_EQ(PixelAt(f.W0(), 10, 0), 0xFF808080u);
}

// Text drawing that paints one pixel of `colour` at the pen position.
struct OnePixelText : TextOperations {
  uint32_t colour = 0;
  void SelectTextStyle(int) override {}
  bool DrawTextLine(LayerRecord& target, std::string_view, int64_t x, int64_t y, int64_t, int64_t* pen_x) override {
    std::memcpy(target.pixels.data() + (static_cast<size_t>(y) * target.width + static_cast<size_t>(x)) * 4, &colour,
                4);
    *pen_x = x + 1;
    return true;
  }
};

TEST(Compose, ATintedCopyIsKeptUntilThePixelsOrTheTintChange) {
  ComposeFixture f;
  LayerRecord* toned = f.AddLayer("W0/toned", 1, 4, 4, 0xFF808080);
  toned->tone = 0x008080;  // red goes to 0
  LayerRecord* sprite = f.AddLayer("W0/sprite", 2, 2, 2, 0xFF0000FF, 20, 20);
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 1, 1), 0xFF008080u);
  const int64_t made_at = toned->tint_stamp;
  const uint8_t* copy = toned->tinted_pixels.data();

  // Another layer moves across it: the toned layer is blended again from
  // the same copy, which is not made again.
  MarkLayerArea(f.Node("W0/sprite"));
  sprite->x = 0;
  sprite->y = 0;
  MarkLayerArea(f.Node("W0/sprite"));
  ASSERT_EQ(f.Frame(), 0);
  MarkLayerArea(f.Node("W0/sprite"));
  sprite->x = 30;
  MarkLayerArea(f.Node("W0/sprite"));
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(toned->tint_stamp, made_at);
  EXPECT_EQ(toned->tinted_pixels.data(), copy);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFF008080u);

  // Text drawn into the layer by the image command: the tinted picture
  // follows the new pixels.
  OnePixelText text;
  text.colour = 0xFF40C0E0;
  ImageCommands image(f.space, &f.comp);
  image.SetTextOperations(&text);
  ImageRequest draw;
  draw.layers[0] = "toned";
  draw.text = "x";
  draw.Set(image_arg::kDrawText, 1).Set(image_arg::kX0, 1).Set(image_arg::kY0, 2);
  ASSERT_EQ(image.Image(draw), 0);
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 1, 2), 0xFF00C0E0u);
  EXPECT_EQ(PixelAt(f.W0(), 2, 2), 0xFF008080u);

  // A new tone, even set straight in the record, makes the copy again.
  toned->tone = 0x808000;  // blue goes to 0
  MarkLayerArea(f.Node("W0/toned"));
  ASSERT_EQ(f.Frame(), 0);
  EXPECT_EQ(PixelAt(f.W0(), 1, 2), 0xFF40C000u);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFF808000u);
}

TEST(Compose, ATonedSetFollowsItsChildrenInOwnBufferComposition) {
  ComposeFixture f;
  LayerRecord* s = f.space.CreateBlankLayerSet("W0/s", 4, 4, 1);
  ASSERT_NE(s, nullptr);
  LayerRecord* child = f.AddLayer("W0/s/x", 1, 4, 4, 0xFF808080);
  s->tone = 0x008080;
  LayerNode* w0 = f.Node("W0", LayerFind::kSet);
  ASSERT_EQ(f.comp.ComposeWholeSet(w0), 0);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFF008080u);
  // The child's picture changes; the set is composed again and its tinted
  // copy is made from the new picture.
  const uint32_t white = 0xFFFFFFFF;
  for (int i = 0; i < 16; ++i) std::memcpy(child->pixels.data() + i * 4, &white, 4);
  MarkPixelsChanged(*child);
  MarkLayerArea(f.Node("W0/s/x"));
  ASSERT_EQ(f.comp.ComposeWholeSet(w0), 0);
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFF00FFFFu);
}

// Positions far outside any picture, up to the ends of the 64-bit range,
// in a set with a size (clipping its children) and in one without (only
// offsetting them): marked, composed flattened and into own pixels, they
// draw nothing and never overflow.
TEST(Compose, ExtremePositionsComposeWithoutOverflow) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t positions[] = {kMin, kMin + 1, -1'000'000'000'000, 1'000'000'000'000, kMax - 1, kMax};
  for (int set_size : {8, 0}) {
    for (int64_t set_pos : positions) {
      for (int64_t layer_pos : positions) {
        ComposeFixture f;
        ASSERT_EQ(f.Frame(), 0);
        LayerRecord* s = f.space.CreateBlankLayerSet("W0/s", 8, 8, 1);
        ASSERT_NE(s, nullptr);
        LayerRecord* inner = f.space.CreateBlankLayerSet("W0/s/t", 8, 8, 1);
        ASSERT_NE(inner, nullptr);
        s->width = s->height = set_size;
        s->x = s->y = set_pos;
        inner->x = inner->y = set_pos;
        f.AddLayer("W0/s/t/a", 1, 4, 4, 0xFFFFFFFF, layer_pos, layer_pos);
        f.AddLayer("W0/s/b", 2, 4, 4, 0xFFFFFFFF, layer_pos, ~layer_pos);  // ~p is -p - 1
        MarkParents(f.Node("W0/s", LayerFind::kSet));
        MarkLayerArea(f.Node("W0/s/t/a"));
        const std::string where = std::to_string(set_size) + " " + std::to_string(set_pos) + " " +
                                  std::to_string(layer_pos);
        ASSERT_EQ(f.Frame(), 0) << where;
        ASSERT_EQ(f.comp.ComposeWholeSet(f.Node("W0", LayerFind::kSet)), 0) << where;
        bool drawn = false;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64; ++x) drawn = drawn || PixelAt(f.W0(), x, y) != 0;
        if (set_size != 0) {
          EXPECT_FALSE(drawn) << where;
        }
        EXPECT_TRUE(f.lines.empty()) << where;
      }
    }
  }
}

TEST(Compose, OwnBufferSetsAreBlendedLikeLayers) {
  ComposeFixture f;
  f.AddLayer("W0/bg", 1, 64, 48, 0xFF000000);
  LayerRecord* s = f.space.CreateBlankLayerSet("W0/s", 4, 4, 2);
  f.AddLayer("W0/s/x", 1, 4, 4, 0xFFC8C8C8);
  s->alpha = 128;
  s->x = 1;
  // Own-buffer mode for the whole window: the set is composed into its own
  // pixels and blended at half opacity.
  f.comp.SetFrameStamp(1);
  ASSERT_EQ(f.comp.ComposeSet(f.Node("W0", LayerFind::kSet), -1, 0, 0, 0, 0, 0, 0, 63, 47, true), 0);
  EXPECT_EQ(PixelAt(*s, 0, 0), 0xFFC8C8C8u);
  EXPECT_EQ(PixelAt(f.W0(), 1, 0), 0xFF646464u);  // 0xC8 * 128 >> 8, alpha byte included
  EXPECT_EQ(PixelAt(f.W0(), 0, 0), 0xFF000000u);
}

// A scene with every form: random-alpha sprite, mask, tone, Add, nested
// set; large enough for the worker pool to take the blends.
void BuildScene(testing::LayerFixture& f) {
  std::mt19937 rng(99);
  auto random_fill = [&](LayerRecord* r, bool alpha_runs) {
    for (int i = 0; i < r->width * r->height; ++i) {
      uint8_t* p = r->pixels.data() + i * 4;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(rng());
      p[3] = alpha_runs ? ((i / 16) % 3 == 0 ? 0 : ((i / 16) % 3 == 1 ? 255 : static_cast<uint8_t>(rng())))
                        : static_cast<uint8_t>(rng());
    }
  };
  random_fill(f.AddLayer("W0/bg", 1, 320, 200, 0), false);
  random_fill(f.AddLayer("W0/sprite", 2, 200, 190, 0, 25, 7, true), true);
  LayerRecord* mask = f.AddLayer("W0/mask", 3, 150, 120, 0);
  random_fill(mask, false);
  mask->visible = 0;
  LayerRecord* masked = f.AddLayer("W0/masked", 4, 150, 120, 0, 100, 60, true);
  random_fill(masked, false);
  masked->mask_name = "mask";
  masked->mask_level = 180;
  masked->mask_softness = 40;
  LayerRecord* add = f.AddLayer("W0/add", 5, 165, 85, 0, -13, 130);
  random_fill(add, false);
  add->blend_mode = kBlendAdd;
  add->alpha = 200;
  add->tone = 0x20C0FF;
  add->saturation = 200;
  LayerRecord* set = f.space.CreateBlankLayerSet("W0/ui", 150, 150, 6);
  set->x = 125;
  set->y = 30;
  LayerRecord* soft = f.AddLayer("W0/ui/soft", 1, 250, 250, 0, -25, -25, true);
  random_fill(soft, false);
  soft->blend_mode = kBlendSoftLight;
  soft->alpha = 99;
}

std::vector<uint8_t> ComposeScene(const PixelOps& ops, int workers) {
  core::WorkerPool pool(workers);
  ComposeFixture f(ops, &pool, 320, 200);
  BuildScene(f);
  EXPECT_EQ(f.Frame(), 0);
  if (workers > 1) {
    EXPECT_GE(f.comp.stats().pooled_blends, 4);
  }
  const LayerRecord& w0 = f.W0();
  return std::vector<uint8_t>(w0.pixels.data(), w0.pixels.data() + w0.width * w0.height * 4);
}

TEST(Compose, BandsGiveThePictureOfBlendingChildAfterChild) {
  // Composition runs every blend on a few rows at a time; the picture must
  // be the one of blending each whole child in turn.
  ComposeFixture f(GetPixelOps(PixelBuild::kReference), nullptr, 320, 200);
  std::mt19937 rng(5);
  struct Placement {
    int w, h, x, y, mode, alpha;
    bool has_alpha;
  } placements[] = {
      {300, 150, 10, 20, kBlendNormal, 256, true},   {200, 220, -30, -10, kBlendMultiply, 256, false},
      {120, 90, 250, 150, kBlendScreen, 77, false},  {320, 3, 0, 99, kBlendAdd, 256, true},
      {50, 199, 140, 1, kBlendOverlay, 200, true},   {333, 211, -5, -5, kBlendNormal, 128, false},
  };
  std::vector<const LayerRecord*> layers;
  int n = 0;
  for (const Placement& s : placements) {
    ++n;
    LayerRecord* r = f.AddLayer("W0/l" + std::to_string(n), n, s.w, s.h, 0, s.x, s.y, s.has_alpha);
    for (int i = 0; i < s.w * s.h * 4; ++i) r->pixels.data()[i] = static_cast<uint8_t>(rng());
    r->blend_mode = static_cast<uint8_t>(s.mode);
    r->alpha = static_cast<int16_t>(s.alpha);
    layers.push_back(r);
  }
  ASSERT_EQ(f.Frame(), 0);

  std::vector<uint8_t> expected(320 * 200 * 4, 0);
  for (const LayerRecord* r : layers) {
    for (int y = 0; y < r->height; ++y) {
      const int ty = static_cast<int>(r->y) + y;
      if (ty < 0 || ty >= 200) continue;
      const int x0 = std::max(0, static_cast<int>(r->x)), x1 = std::min(320, static_cast<int>(r->x) + r->width);
      if (x1 <= x0) continue;
      BlendRow(GetPixelOps(PixelBuild::kReference), r->has_alpha ? BlendForm::kSourceAlpha : BlendForm::kPlain,
               r->blend_mode, expected.data() + (static_cast<size_t>(ty) * 320 + x0) * 4,
               r->pixels.data() + (static_cast<size_t>(y) * r->width + (x0 - r->x)) * 4, nullptr, nullptr, r->alpha,
               static_cast<size_t>(x1 - x0) * 4);
    }
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.W0().pixels.data()));
}

TEST(Compose, OneWorkerGivesTheSamePictureAsFour) {
  for (PixelBuild b : {PixelBuild::kReference, PixelBuild::kSse2, PixelBuild::kAvx2}) {
    if (!PixelBuildSupported(b)) continue;
    const PixelOps& ops = GetPixelOps(b);
    EXPECT_EQ(ComposeScene(ops, 1), ComposeScene(ops, 4)) << PixelBuildName(b);
  }
  // The enhanced builds stay close to the reference: the one unit a
  // transparent pixel of the Normal SourceAlpha blend may differ by can grow
  // by a unit in the layers above it.
  const std::vector<uint8_t> ref = ComposeScene(GetPixelOps(PixelBuild::kReference), 2);
  const std::vector<uint8_t> best = ComposeScene(GetPixelOps(ChoosePixelBuild(true, true)), 2);
  ASSERT_EQ(ref.size(), best.size());
  size_t differing = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    if (i % 4 == 3) continue;
    ASSERT_LE(std::abs(ref[i] - best[i]), 2) << i;
    differing += ref[i] != best[i];
  }
  EXPECT_LT(differing, ref.size() / 10);
}

}  // namespace
}  // namespace kr::graphics
