// The image-operation command's operations on layers: where each result
// goes, the alpha flags, the marked areas, and bad values that must end in
// an engine error or a defined result.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "graphics/compose.h"
#include "graphics/image_command.h"
#include "graphics/image_filters.h"
#include "tests/graphics/layer_fixture.h"
#include "tests/graphics/picture_fixture.h"

namespace kr::graphics {
namespace {

namespace ia = image_arg;
using testing::Picture;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Picture Of(const LayerRecord& r) {
  Picture p(r.width, r.height);
  std::memcpy(p.bytes.data(), r.pixels.data(), p.bytes.size());
  return p;
}

// Pixel (x, y) = 0xFF000000 | y << 8 | x: every pixel distinct.
Picture Numbered(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.set(x, y, 0xFF000000u | static_cast<uint32_t>(y << 8 | x));
  return p;
}

struct OpsFixture : testing::LayerFixture {
  Compositor compositor{space, GetPixelOps(PixelBuild::kReference)};
  ImageCommands commands{space, &compositor};

  OpsFixture() : LayerFixture(64, 48) {}

  LayerRecord* Layer(const std::string& name, const Picture& p, bool has_alpha = false,
                     int64_t priority = 1) {
    LayerRecord* r = AddLayer("W0/" + name, priority, p.width, p.height, 0, 0, 0, has_alpha);
    std::memcpy(r->pixels.data(), p.bytes.data(), p.bytes.size());
    return r;
  }

  ImageRequest On(const std::string& name, std::vector<std::pair<int, int64_t>> args, int64_t p = 0,
                  int64_t q = 0) {
    ImageRequest r;
    r.layers[0] = name;
    r.has_p = r.has_q = true;
    r.p_value = p;
    r.q_value = q;
    r.argument_name = [](int id) { return "arg" + std::to_string(id); };
    for (auto [id, v] : args) r.Set(id, v);
    return r;
  }
  int Run(ImageRequest r) {
    lines.clear();
    W0().needs_compose = 0;
    return commands.Image(r);
  }
};

TEST(ImageOperations, ABlurWithoutASecondLayerCropsTheLayerToTheRectangle) {
  OpsFixture f;
  const Picture src = Picture::Random(8, 6, 1);
  LayerRecord* t = f.Layer("t", src);
  ASSERT_EQ(f.Run(f.On("t", {{ia::kBlur, 1}, {ia::kX0, 2}, {ia::kY0, 1}, {ia::kX1, 5}, {ia::kY1, 3}}, 1)), 0);
  EXPECT_EQ(t->width, 4);
  EXPECT_EQ(t->height, 3);
  EXPECT_EQ(t->base_width, 4);
  EXPECT_EQ(t->display_pixels, t->pixels.data());
  // The blur of the rectangle as a picture of its own, B, G, R only.
  Picture expected(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) expected.set(x, y, src.at(x + 2, y + 1));
  BoxBlur(expected.target(), 1, BlurAxes::kBoth, false);
  EXPECT_EQ(Of(*t), expected);
  EXPECT_EQ(f.W0().needs_compose, 1);
}

TEST(ImageOperations, WithASecondLayerTheResultReplacesItsPicture) {
  OpsFixture f;
  const Picture src = Numbered(8, 6);
  LayerRecord* t = f.Layer("t", src, true);
  ImageRequest r = f.On("t", {{ia::kNegative, 1}, {ia::kX0, 1}, {ia::kY0, 1}, {ia::kX1, 2}, {ia::kY1, 4}});
  r.layers[1] = "out";
  ASSERT_EQ(f.Run(r), 0);
  EXPECT_EQ(Of(*t), src);  // T unchanged
  LayerRecord* out = f.Record("W0/out");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->width, 2);
  EXPECT_EQ(out->height, 4);
  EXPECT_EQ(out->has_alpha, 1);  // T's
  EXPECT_EQ(Picture(out->width, out->height).width, 2);
  EXPECT_EQ(Of(*out).at(0, 0), 0xFF000000u | (~src.at(1, 1) & 0xFFFFFFu));
  EXPECT_EQ(f.W0().needs_compose, 1);
}

TEST(ImageOperations, ThresholdFillAndGradientChangeTheRectangleOfAWholePicture) {
  OpsFixture f;
  const Picture src(4, 2, 0xFF102030u);
  LayerRecord* t = f.Layer("t", src);
  // Without a second layer: in place.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kThreshold, 1}, {ia::kX0, 1}, {ia::kX1, 2}, {ia::kY1, 0}}, 0)), 0);
  EXPECT_EQ(t->width, 4);
  EXPECT_EQ(Of(*t), Picture(4, 2,
                            {0xFF102030u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF102030u,  //
                             0xFF102030u, 0xFF102030u, 0xFF102030u, 0xFF102030u}));
  // With one: a copy of the whole picture, changed in the rectangle.
  ImageRequest r = f.On("t", {{ia::kFill, 1}, {ia::kY0, 1}}, 0x123456);
  r.layers[1] = "copy";
  ASSERT_EQ(f.Run(r), 0);
  LayerRecord* copy = f.Record("W0/copy");
  EXPECT_EQ(copy->width, 4);
  EXPECT_EQ(copy->height, 2);
  EXPECT_EQ(Of(*copy).at(1, 0), 0xFFFFFFFFu);  // the threshold above, copied
  EXPECT_EQ(Of(*copy).at(0, 1), 0xFF123456u);
  EXPECT_EQ(Of(*copy).at(3, 1), 0xFF123456u);
  EXPECT_EQ(Of(*t).at(3, 1), 0xFF102030u);
}

TEST(ImageOperations, AlphaFlagOfFillsAndSetAlpha) {
  struct Case {
    int id;
    int64_t value, p;
    bool part, second;
    uint8_t expected;
  };
  const Case cases[] = {
      {ia::kSetAlpha, 1, 255, false, false, 0},  // 255 over the whole picture clears it
      {ia::kSetAlpha, 1, 255, true, false, 1},   // over a part sets it
      {ia::kSetAlpha, 1, 128, false, false, 1},         {ia::kFillAlpha, 1, 0xFF000000, false, false, 0},
      {ia::kFillAlpha, 1, 0xFE000000, false, false, 1}, {ia::kFillAlpha, 1, 0xFF000000, true, false, 1},
      {ia::kFill, 1, 0x123456, false, false, 0},  // a plain fill keeps T's flag
      {ia::kFill, 1, 0x123456, false, true, 0},   // S2 takes T's flag
      {ia::kFill, 2, 0x123456, false, true, 1},   // a value above 1 with S2: see-through
      {ia::kSetAlpha, 2, 255, false, true, 0},    // ... unless the form's own rule decides
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    OpsFixture f;
    LayerRecord* t = f.Layer("t", Picture(4, 4, 0xFF000000u), false);
    std::vector<std::pair<int, int64_t>> args{{c.id, c.value}};
    if (c.part) args.push_back({ia::kX1, 1});
    ImageRequest r = f.On("t", args, c.p);
    if (c.second) r.layers[1] = "s2";
    ASSERT_EQ(f.Run(r), 0) << i;
    const LayerRecord* dest = c.second ? f.Record("W0/s2") : t;
    EXPECT_EQ(dest->has_alpha, c.expected) << "case " << i;
    EXPECT_EQ(
        Of(*dest).at(0, 0) >> 24,
        c.id == ia::kFill ? 0xFFu : (static_cast<uint32_t>(c.p) >> (c.id == ia::kSetAlpha ? 0 : 24)) & 0xFF)
        << "case " << i;
  }
}

TEST(ImageOperations, SaturationGoesBeforeBrightness) {
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Picture(1, 1, {0xFF3C140Au}));
  // Both given, P = 0: only the saturation runs (grey 30), not the
  // brightness (which would give black).
  ASSERT_EQ(f.Run(f.On("t", {{ia::kBrightness, 1}, {ia::kSaturation, 1}}, 0)), 0);
  EXPECT_EQ(Of(*t).at(0, 0), 0xFF1E1E1Eu);
}

TEST(ImageOperations, BrightnessThresholdAndScatterLimits) {
  struct Case {
    int id;
    int64_t p;
    bool ok;
  };
  const Case cases[] = {
      {ia::kBrightness, 0, true},     {ia::kBrightness, 256, true}, {ia::kBrightness, 257, false},
      {ia::kThreshold, -1, false},    {ia::kThreshold, 256, true},  {ia::kMosaic, 257, false},
      {ia::kScatter, 256, true},      {ia::kTrim, 15, true},        {ia::kTrim, 16, false},
      {ia::kNegative, 1, true},       {ia::kNegative, 2, false},    {ia::kSepia, 0xFFFFFF, true},
      {ia::kSepia, 0x1000000, false}, {ia::kSoftBlur, 256, true},   {ia::kBoxShadow, 257, false}};
  for (const Case& c : cases) {
    OpsFixture f;
    LayerRecord* t = f.Layer("t", Picture::Random(5, 4, 2));
    const Picture before = Of(*t);
    EXPECT_EQ(f.Run(f.On("t", {{c.id, 1}}, c.p)), c.ok ? 0 : -1) << c.id << " " << c.p;
    if (!c.ok) {
      EXPECT_TRUE(f.HasError(kErrorOutOfRange)) << c.id;
      EXPECT_EQ(Of(*t), before);  // a refused command changes nothing
    }
  }
}

// Every refusal of the command is reported and the game goes on: none of
// them sets the stop flag, and the target keeps its picture.
TEST(ImageOperations, RefusalsAreReportedAndTheGameGoesOn) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int64_t>> args;
    const char* second;  // the second layer, or null
    int64_t p;
    int32_t error;
  };
  const Case cases[] = {
      {"P out of range", {{ia::kBrightness, 1}}, nullptr, 300, kErrorOutOfRange},
      {"turn with a rectangle", {{ia::kRotate, 1}, {ia::kX0, 1}}, nullptr, 30, kErrorRotateWithRect},
      {"mosaic with a rectangle", {{ia::kMosaic, 1}, {ia::kY1, 2}}, nullptr, 4, kErrorMosaicWithRect},
      {"scatter with a rectangle", {{ia::kScatter, 1}, {ia::kX1, 2}}, nullptr, 4, kErrorScatterWithRect},
      {"swap with a rectangle", {{ia::kSwap, 1}, {ia::kX0, 1}}, "o", 0, kErrorSwapWithRect},
      {"swap alone", {{ia::kSwap, 1}}, nullptr, 0, kErrorNoSwapPartner},
      {"copy without a target", {{ia::kCopy, 1}}, nullptr, 0, kErrorNoCopyTarget},
      {"paste without a target", {{ia::kPaste, 1}}, nullptr, 0, kErrorNoPasteTarget},
      {"scale to nothing", {{ia::kScaleNearest, 1}, {ia::kOutWidth, 0}}, nullptr, 0, kErrorOutOfRange},
      {"set as second layer", {{ia::kCopy, 1}}, "group", 0, kErrorSetAsOperand},
      {"text style 8", {{ia::kTextStyle, 8}}, nullptr, 0, kErrorOutOfRange},
      {"canvas too wide", {{ia::kCanvas, 1}, {ia::kX1, 9000}}, nullptr, 0, core::kErrorImageTooWide},
  };
  for (const Case& c : cases) {
    OpsFixture f;
    LayerRecord* t = f.Layer("t", Picture::Random(5, 4, 7));
    ASSERT_NE(f.space.CreateBlankLayerSet("W0/group", 4, 4, 5), nullptr);
    const Picture before = Of(*t);
    ImageRequest r = f.On("t", c.args, c.p);
    if (c.second != nullptr) r.layers[1] = c.second;
    EXPECT_EQ(f.Run(r), -1) << c.what;
    EXPECT_TRUE(f.HasError(c.error)) << c.what;
    EXPECT_EQ(f.stop.load(), 0) << c.what;
    EXPECT_EQ(Of(*f.Record("W0/t")), before) << c.what;
  }
}

TEST(ImageOperations, RectanglesOutsideThePictureAreClamped) {
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Numbered(6, 4));
  // Corners beyond the picture clamp to it: the whole picture.
  ASSERT_EQ(
      f.Run(f.On("t", {{ia::kMirror, 1}, {ia::kX0, -50}, {ia::kY0, kMin}, {ia::kX1, 500}, {ia::kY1, kMax}})),
      0);
  EXPECT_EQ(t->width, 6);
  EXPECT_EQ(Of(*t).at(0, 0), Numbered(6, 4).at(5, 0));
  // Corners the wrong way round: nothing happens.
  const Picture before = Of(*t);
  ASSERT_EQ(f.Run(f.On("t", {{ia::kNegative, 1}, {ia::kX0, 4}, {ia::kX1, 1}})), 0);
  EXPECT_EQ(Of(*t), before);
  // Rectangle entirely outside: clamped to the last column.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kNegative, 1}, {ia::kX0, 100}, {ia::kX1, 200}})), 0);
  EXPECT_EQ(t->width, 1);
  EXPECT_EQ(t->height, 4);
}

TEST(ImageOperations, NearestHalfTakesEverySecondColumn) {
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Numbered(120, 2));
  ASSERT_EQ(f.Run(f.On("t", {{ia::kScaleNearest, 1},
                             {ia::kX0, 7},
                             {ia::kX1, 106},
                             {ia::kY0, 1},
                             {ia::kY1, 1},
                             {ia::kOutWidth, 50},
                             {ia::kOutHeight, 1}})),
            0);
  ASSERT_EQ(t->width, 50);
  ASSERT_EQ(t->height, 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Of(*t).at(i, 0), Numbered(120, 2).at(7 + 2 * i, 1)) << i;
}

TEST(ImageOperations, ScaleResultIntoTheSecondLayer) {
  OpsFixture f;
  f.Layer("t", Picture(10, 10, 0xFF00FF00u), true);
  LayerRecord* same = f.Layer("same", Picture(5, 5, 0u), false, 2);
  LayerRecord* roomy = f.Layer("roomy", Picture(20, 20, 0u), false, 3);
  LayerRecord* strict = f.Layer("strict", Picture(20, 20, 0u), false, 4);
  roomy->gpu_switch = 1;
  const uint8_t* same_pixels = same->pixels.data();
  const uint8_t* roomy_pixels = roomy->pixels.data();
  const uint8_t* strict_pixels = strict->pixels.data();
  for (const char* name : {"same", "roomy", "strict"}) {
    ImageRequest r = f.On("t", {{ia::kScaleBilinear, 1}, {ia::kOutWidth, 5}, {ia::kOutHeight, 5}});
    r.layers[1] = name;
    ASSERT_EQ(f.Run(r), 0) << name;
  }
  // The base size matches: its own pixels.
  EXPECT_EQ(same->pixels.data(), same_pixels);
  EXPECT_EQ(same->has_alpha, 1);
  // gpu_switch and a smaller output: its own pixels and the new size, the
  // base size kept.
  EXPECT_EQ(roomy->pixels.data(), roomy_pixels);
  EXPECT_EQ(roomy->width, 5);
  EXPECT_EQ(roomy->base_width, 20);
  EXPECT_EQ(Of(*roomy), Picture(5, 5, 0xFF00FF00u));
  // Otherwise a new picture.
  EXPECT_NE(strict->pixels.data(), strict_pixels);
  EXPECT_EQ(strict->width, 5);
  EXPECT_EQ(strict->base_width, 5);
  // A layer whose picture is smaller than its base size is filtered within
  // its picture.
  ImageRequest blur = f.On("roomy", {{ia::kBlur, 1}}, 2);
  ASSERT_EQ(f.Run(blur), 0);
  EXPECT_EQ(roomy->width, 5);
}

TEST(ImageOperations, ScaleSizesOutOfRangeAreRefused) {
  const int ids[] = {ia::kScaleNearest, ia::kScaleBilinear, ia::kScaleBicubic, ia::kScalePooled,
                     ia::kScaleLanczos};
  const std::pair<int64_t, int64_t> sizes[] = {{0, 10},    {10, 0},         {-1, 10},    {8193, 10},
                                               {10, 8193}, {kMax / 100, 1}, {kMax, kMax}};
  for (int id : ids) {
    for (auto [w, h] : sizes) {
      OpsFixture f;
      LayerRecord* t = f.Layer("t", Picture(8, 8, 0xFF112233u));
      EXPECT_EQ(f.Run(f.On("t", {{id, 1}, {ia::kOutWidth, w}, {ia::kOutHeight, h}})), -1) << id << " " << w;
      EXPECT_TRUE(f.HasError(kErrorOutOfRange));
      EXPECT_EQ(t->width, 8);
    }
    // 1 and 8192 are accepted.
    OpsFixture f;
    LayerRecord* t = f.Layer("t", Picture(8, 8, 0xFF112233u));
    ASSERT_EQ(f.Run(f.On("t", {{id, 1}, {ia::kOutWidth, 8192}, {ia::kOutHeight, 1}})), 0) << id;
    EXPECT_EQ(t->width, 8192);
  }
}

TEST(ImageOperations, ScaleRectanglesAnywhere) {
  // Source rectangles partly or wholly outside the picture, corners the
  // wrong way round, absurd values: every filter gives a picture of the
  // output size, never a read outside the source.
  const std::vector<std::pair<int, int64_t>> rects[] = {
      {{ia::kX0, -5}, {ia::kY0, -5}, {ia::kX1, 3}, {ia::kY1, 3}},
      {{ia::kX0, 100}, {ia::kY0, 100}, {ia::kX1, 120}, {ia::kY1, 140}},
      {{ia::kX0, 7}, {ia::kY0, 7}, {ia::kX1, 0}, {ia::kY1, 0}},
      {{ia::kX0x100, kMin}, {ia::kY0x100, kMin}, {ia::kX1x100, kMax}, {ia::kY1x100, kMax}},
      {{ia::kX0, kMax / 2}, {ia::kX1, kMax}, {ia::kY1, 1}},
  };
  for (int id : {ia::kScaleNearest, ia::kScaleBilinear, ia::kScaleBicubic, ia::kScalePooled}) {
    for (const auto& rect : rects) {
      OpsFixture f;
      LayerRecord* t = f.Layer("t", Picture::Random(8, 8, 3));
      auto args = rect;
      args.push_back({id, 1});
      args.push_back({ia::kOutWidth, 13});
      args.push_back({ia::kOutHeight, 5});
      ASSERT_EQ(f.Run(f.On("t", args)), 0) << id;
      EXPECT_EQ(t->width, 13);
      EXPECT_EQ(t->height, 5);
    }
  }
  // The rectangle wholly outside: a transparent picture.
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Picture(8, 8, 0xFFFFFFFFu));
  ASSERT_EQ(
      f.Run(f.On(
          "t",
          {{ia::kScaleBicubic, 1}, {ia::kX0, 50}, {ia::kX1, 60}, {ia::kOutWidth, 3}, {ia::kOutHeight, 3}})),
      0);
  EXPECT_EQ(Of(*t), Picture(3, 3, 0u));
}

TEST(ImageOperations, LanczosSourceRectanglesAreLimited) {
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Picture(8, 8, 0xFF445566u));
  ASSERT_EQ(
      f.Run(f.On(
          "t",
          {{ia::kScaleLanczos, 1}, {ia::kX0, 0}, {ia::kX1, kMax}, {ia::kOutWidth, 4}, {ia::kOutHeight, 4}})),
      -1);
  EXPECT_TRUE(f.HasError(kErrorOutOfRange));
  EXPECT_EQ(t->width, 8);
  ASSERT_EQ(
      f.Run(f.On(
          "t",
          {{ia::kScaleLanczos, 1}, {ia::kY0, 5}, {ia::kY1, 2}, {ia::kOutWidth, 4}, {ia::kOutHeight, 4}})),
      -1);
  EXPECT_TRUE(f.HasError(kErrorOutOfRange));
  // A rectangle reaching outside within the limit: transparent there.
  ASSERT_EQ(
      f.Run(f.On(
          "t",
          {{ia::kScaleLanczos, 1}, {ia::kX0, -8}, {ia::kX1, 7}, {ia::kOutWidth, 16}, {ia::kOutHeight, 8}})),
      0);
  EXPECT_EQ(Of(*t).at(0, 0), 0u);
  EXPECT_EQ(Of(*t).at(15, 0), 0xFF445566u);
}

TEST(ImageOperations, RotateAnglesAndAlphaFlag) {
  OpsFixture f;
  const Picture src = Numbered(6, 4);
  LayerRecord* t = f.Layer("t", src, false);
  ImageRequest a = f.On("t", {{ia::kRotate, 1}}, 450);
  a.layers[1] = "a";
  ImageRequest b = f.On("t", {{ia::kRotate, 1}}, 90);
  b.layers[1] = "b";
  ImageRequest c = f.On("t", {{ia::kRotateSmooth, 1}}, -90);
  c.layers[1] = "c";
  ImageRequest d = f.On("t", {{ia::kRotate, 2}}, 270);
  d.layers[1] = "d";
  for (ImageRequest* r : {&a, &b, &c, &d}) ASSERT_EQ(f.Run(*r), 0);
  EXPECT_EQ(Of(*f.Record("W0/a")), Of(*f.Record("W0/b")));
  EXPECT_EQ(Of(*f.Record("W0/c")), Of(*f.Record("W0/d")));
  EXPECT_EQ(f.Record("W0/a")->width, 6);  // T's size
  EXPECT_EQ(f.Record("W0/a")->has_alpha, 1);
  EXPECT_EQ(Of(*t), src);
  // A multiple of 180 keeps T's flag.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kRotate, 1}}, -180)), 0);
  EXPECT_EQ(t->has_alpha, 0);
  EXPECT_EQ(Of(*t).at(1, 1), src.at(5, 3));
}

TEST(ImageOperations, CanvasResize) {
  OpsFixture f;
  const Picture src = Numbered(4, 3);
  LayerRecord* t = f.Layer("t", src, false);
  // All margins 0: the same picture and flag.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, 0}, {ia::kY0, 0}, {ia::kX1, 0}, {ia::kY1, 0}})), 0);
  EXPECT_EQ(Of(*t), src);
  EXPECT_EQ(t->has_alpha, 0);
  // Left 10: ten transparent-colour columns, and an alpha channel.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, 10}, {ia::kY0, 0}, {ia::kX1, 0}, {ia::kY1, 0}})), 0);
  EXPECT_EQ(t->width, 14);
  EXPECT_EQ(t->height, 3);
  EXPECT_EQ(t->has_alpha, 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(Of(*t).at(x, 2), 0x00808080u);
  EXPECT_EQ(Of(*t).at(10, 0), src.at(0, 0));
  // Margins not given take the rectangle's defaults: x1 = width - 1.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, 0}, {ia::kY1, 0}})), 0);
  EXPECT_EQ(t->width, 14 + 13);
  // Negative margins crop; a size of 0 or less is refused with the message.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, -20}, {ia::kY0, 0}, {ia::kX1, 0}, {ia::kY1, 0}})),
            0);
  EXPECT_EQ(t->width, 7);
  f.dialogs.boxes.clear();
  EXPECT_EQ(f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, -7}, {ia::kY0, 0}, {ia::kX1, 0}, {ia::kY1, 0}})),
            -1);
  ASSERT_EQ(f.dialogs.boxes.size(), 1u);
  EXPECT_NE(f.dialogs.boxes[0].text.find(sjis::FromUtf8(kCanvasSizeMessage)), std::string::npos);
  EXPECT_EQ(t->width, 7);
  // Absurd margins: the size errors of the allocation rule.
  EXPECT_EQ(
      f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, kMax}, {ia::kY0, 0}, {ia::kX1, kMax}, {ia::kY1, 0}})), -1);
  EXPECT_TRUE(f.HasError(core::kErrorImageTooWide));
  EXPECT_EQ(
      f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, 0}, {ia::kY0, kMax}, {ia::kX1, 0}, {ia::kY1, kMax}})), -1);
  EXPECT_TRUE(f.HasError(core::kErrorFileMemory));
  EXPECT_EQ(
      f.Run(f.On("t", {{ia::kCanvas, 1}, {ia::kX0, kMin}, {ia::kY0, kMin}, {ia::kX1, kMin}, {ia::kY1, 0}})),
      -1);
  EXPECT_EQ(t->width, 7);
}

TEST(ImageOperations, Trim) {
  OpsFixture f;
  Picture src(5, 4, 0x00808080u);
  src.set(1, 1, 0xFF0000FFu);
  src.set(3, 2, 0x40FF0000u);
  LayerRecord* t = f.Layer("t", src, true);
  ASSERT_EQ(f.Run(f.On("t", {{ia::kTrim, 1}}, 0, 0)), 0);  // edges 0: unchanged
  EXPECT_EQ(Of(*t), src);
  // Into a second layer that has exactly the box's size: its own pixels.
  LayerRecord* box = f.Layer("box", Picture(3, 2, 0u), false, 2);
  const uint8_t* box_pixels = box->pixels.data();
  ImageRequest r = f.On("t", {{ia::kTrim, 1}}, 15, 0);
  r.layers[1] = "box";
  ASSERT_EQ(f.Run(r), 0);
  EXPECT_EQ(box->pixels.data(), box_pixels);
  EXPECT_EQ(Of(*box),
            Picture(3, 2, {0xFF0000FFu, 0x00808080u, 0x00808080u, 0x00808080u, 0x00808080u, 0x40FF0000u}));
  // 15 and threshold 0x40: only the opaque pixel.
  ASSERT_EQ(f.Run(f.On("t", {{ia::kTrim, 1}}, 15, 0x140)), 0);  // Q's low byte
  EXPECT_EQ(Of(*t), Picture(1, 1, {0xFF0000FFu}));
}

TEST(ImageOperations, PasteAndComparisons) {
  OpsFixture f;
  const Picture src = Numbered(3, 3);
  LayerRecord* t = f.Layer("t", src, false);
  LayerRecord* s2 = f.Layer("s2", Picture(4, 4, 0x00000000u), false, 2);
  // Paste at (1, 2): an opaque T lands as it is; S2 gets an alpha channel.
  ImageRequest paste = f.On("t", {{ia::kPaste, 1}, {ia::kX0, 1}, {ia::kY0, 2}});
  paste.layers[1] = "s2";
  ASSERT_EQ(f.Run(paste), 0);
  EXPECT_EQ(s2->has_alpha, 1);
  EXPECT_EQ(Of(*s2).at(1, 2), src.at(0, 0));
  EXPECT_EQ(Of(*s2).at(3, 3), src.at(2, 1));
  EXPECT_EQ(Of(*s2).at(0, 0), 0u);
  // Keep differing of identical pictures: transparent black.
  LayerRecord* twin = f.Layer("twin", src, false, 3);
  ImageRequest differ = f.On("t", {{ia::kKeepDifferent, 1}});
  differ.layers[1] = "twin";
  ASSERT_EQ(f.Run(differ), 0);
  EXPECT_EQ(Of(*twin), Picture(3, 3, 0u));
  EXPECT_EQ(twin->has_alpha, 1);
  ImageRequest equal = f.On("t", {{ia::kKeepEqual, 1}});
  equal.layers[1] = "twin";
  ASSERT_EQ(f.Run(equal), 0);
  EXPECT_EQ(Of(*twin), Picture(3, 3, 0u));
  // T pasted onto itself, shifted: read from a copy, not from what the
  // paste already wrote.
  ImageRequest self = f.On("t", {{ia::kPaste, 1}, {ia::kX0, 1}, {ia::kY0, 0}});
  self.layers[1] = "t";
  ASSERT_EQ(f.Run(self), 0);
  EXPECT_EQ(Of(*t).at(2, 0), src.at(1, 0));
  EXPECT_EQ(Of(*t).at(0, 0), src.at(0, 0));
  // Opacity 0 draws nothing.
  t->alpha = 0;
  const Picture before = Of(*s2);
  ASSERT_EQ(f.Run(paste), 0);
  EXPECT_EQ(Of(*s2), before);
}

TEST(ImageOperations, CrossFadeIntoTheThirdLayer) {
  struct Case {
    int64_t p;
    uint32_t expected;
  };
  // t = min(P + 1, 256), below 0 counts as 0.
  const Case cases[] = {
      {255, 0xFF0000C8u}, {kMax, 0xFF0000C8u}, {-1, 0xFF000064u}, {kMin, 0xFF000064u}, {127, 0xFF000096u}};
  for (const Case& c : cases) {
    OpsFixture f;
    f.Layer("t", Picture(2, 2, 0xFF000064u));
    f.Layer("s2", Picture(2, 2, 0xFF0000C8u), false, 2);
    LayerRecord* s3 = f.Layer("s3", Picture(3, 3, 0u), false, 3);
    ImageRequest r = f.On("t", {{ia::kCrossFade, 1}, {ia::kX0, 1}, {ia::kY0, 1}}, c.p);
    r.layers[1] = "s2";
    r.layers[2] = "s3";
    ASSERT_EQ(f.Run(r), 0);
    EXPECT_EQ(Of(*s3).at(2, 2), c.expected) << c.p;
    EXPECT_EQ(Of(*s3).at(0, 0), 0u);
    EXPECT_EQ(s3->has_alpha, 1);
  }
  // Without a third layer there is nowhere to write: nothing happens.
  OpsFixture f;
  LayerRecord* t = f.Layer("t", Picture(2, 2, 0xFF000064u));
  ImageRequest r = f.On("t", {{ia::kCrossFade, 1}}, 100);
  r.layers[1] = "s2";
  ASSERT_EQ(f.Run(r), 0);
  EXPECT_EQ(Of(*t), Picture(2, 2, 0xFF000064u));
}

TEST(ImageOperations, CopiesTakePropertiesAndThePlayer) {
  OpsFixture f;
  const Picture src = Numbered(5, 4);
  LayerRecord* t = f.Layer("t", src, true);
  t->x = 7;
  t->blend_mode = 3;
  int player = 0;
  t->texture_mode = 2;
  t->emote_player = &player;
  ImageRequest copy = f.On("t", {{ia::kCopy, 1}, {ia::kX0, 1}, {ia::kX1, 2}});
  copy.layers[1] = "plain";
  ASSERT_EQ(f.Run(copy), 0);
  LayerRecord* plain = f.Record("W0/plain");
  EXPECT_EQ(plain->width, 2);
  EXPECT_EQ(plain->height, 4);
  EXPECT_EQ(Of(*plain).at(0, 0), src.at(1, 0));
  EXPECT_EQ(plain->x, 0);
  EXPECT_EQ(plain->has_alpha, 1);
  EXPECT_EQ(plain->emote_player, &player);  // the player went along
  EXPECT_EQ(plain->texture_mode, 2);
  EXPECT_EQ(t->emote_player, nullptr);
  EXPECT_EQ(t->texture_mode, 1);
  ImageRequest with = f.On("t", {{ia::kCopyWithProperties, 1}});
  with.layers[1] = "props";
  ASSERT_EQ(f.Run(with), 0);
  LayerRecord* props = f.Record("W0/props");
  EXPECT_EQ(props->x, 7);
  EXPECT_EQ(props->blend_mode, 3);
  EXPECT_EQ(Of(*props), src);
  plain->emote_player = nullptr;  // not a real player
}

TEST(ImageOperations, SwapAndTheGpuOperations) {
  OpsFixture f;
  LayerRecord* a = f.Layer("a", Picture(2, 2, 0xFF0000AAu));
  LayerRecord* b = f.Layer("b", Picture(3, 3, 0xFF0000BBu), false, 2);
  a->x = 5;
  ImageRequest swap = f.On("a", {{ia::kSwap, 1}});
  swap.layers[1] = "b";
  ASSERT_EQ(f.Run(swap), 0);
  EXPECT_EQ(f.Record("W0/a"), b);  // each picture has the other's name
  EXPECT_EQ(f.Record("W0/b"), a);
  EXPECT_EQ(b->x, 5);  // mode 1 exchanges positions too
  // GPU sprite paste: only a redraw request here; the capture does nothing.
  ImageRequest sprite = f.On("a", {{ia::kGpuSprite, 1}});
  ASSERT_EQ(f.Run(sprite), 0);
  EXPECT_FALSE(f.commands.TakeGpuRedrawRequest());  // no second layer: nothing
  sprite.layers[1] = "b";
  ASSERT_EQ(f.Run(sprite), 0);
  EXPECT_TRUE(f.commands.TakeGpuRedrawRequest());
  ImageRequest capture = f.On("a", {{ia::kGpuCapture, 1}});
  capture.layers[1] = "b";
  const Picture before = Of(*f.Record("W0/b"));
  ASSERT_EQ(f.Run(capture), 0);
  EXPECT_EQ(Of(*f.Record("W0/b")), before);
  EXPECT_FALSE(f.commands.TakeGpuRedrawRequest());
}

TEST(ImageOperations, ASetIsRecomposedAndFilteredInItsOwnPixels) {
  OpsFixture f;
  ASSERT_NE(f.space.CreateBlankLayerSet("W0/group", 4, 4, 5), nullptr);
  LayerRecord* child = f.AddLayer("W0/group/c", 1, 4, 4, 0xFF102030u);
  ASSERT_NE(child, nullptr);
  ImageRequest r = f.On("group/", {{ia::kNegative, 1}});
  ASSERT_EQ(f.Run(r), 0);
  LayerRecord* set = f.Record("W0/group", LayerFind::kSet);
  EXPECT_EQ(Of(*set).at(2, 2), 0xFFEFDFCFu);
  // As a second layer a set is refused.
  ImageRequest bad = f.On("group/c", {{ia::kCopy, 1}});
  bad.layers[1] = "group";
  EXPECT_EQ(f.Run(bad), -1);
  EXPECT_TRUE(f.HasError(kErrorSetAsOperand));
}

TEST(ImageOperations, ScatterDrawsFromTheEngineGenerator) {
  auto scatter = [](uint32_t seed) {
    OpsFixture f;
    uint32_t state = seed;
    f.commands.SetRandomSource([&state] {
      state = state * 214013u + 2531011u;
      return static_cast<int32_t>((state >> 16) & 0x7FFF);
    });
    LayerRecord* t = f.Layer("t", Numbered(16, 12), true);
    EXPECT_EQ(f.Run(f.On("t", {{ia::kScatter, 1}}, 8)), 0);
    return Of(*t);
  };
  EXPECT_EQ(scatter(7), scatter(7));
  EXPECT_NE(scatter(7), scatter(8));
  EXPECT_NE(scatter(7), Numbered(16, 12));
}

TEST(ImageOperations, AbsurdParametersGiveDefinedPictures) {
  // Waves, swirl and gradients with the largest values; a picture of the
  // same size comes out.
  const std::vector<std::pair<int, int64_t>> ops[] = {
      {{ia::kHWave, 1}},
      {{ia::kVWave, 1}},
      {{ia::kWave, 1}},
      {{ia::kSwirl, 1}},
      {{ia::kAlphaGradient, 1}},
      {{ia::kAlphaGradient, 2}},
      {{ia::kAlphaGradient, kMax}},
  };
  for (const auto& op : ops) {
    for (auto [p, q] : {std::pair{kMax, kMin}, {kMin, kMax}, {int64_t{0}, int64_t{0}}}) {
      OpsFixture f;
      LayerRecord* t = f.Layer("t", Picture::Random(9, 7, 4), true);
      ASSERT_EQ(f.Run(f.On("t", op, p, q)), 0);
      EXPECT_EQ(t->width, 9);
      EXPECT_EQ(t->height, 7);
    }
  }
}

}  // namespace
}  // namespace kr::graphics
