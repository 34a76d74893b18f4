// Rotation, mirror and flip, waves, swirl, canvas resize, trim, and the
// operations that combine two pictures, on hand-made pictures.
#include "graphics/image_geometry.h"

#include <gtest/gtest.h>

#include "graphics/image_copy_ops.h"
#include "graphics/pixel_ops.h"
#include "tests/graphics/picture_fixture.h"

namespace kr::graphics {
namespace {

using testing::Picture;

// Pixel (x, y) = 0xFF000000 | (y + 1) << 4 | (x + 1): every pixel distinct.
Picture Numbered(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.set(x, y, 0xFF000000u | static_cast<uint32_t>((y + 1) << 4 | (x + 1)));
  return p;
}

Picture Rotated(const Picture& src, int64_t degrees, bool smooth) {
  Picture out(src.width, src.height, 0xDEADBEEFu);
  Rotate(src.source(), out.target(), degrees, smooth);
  return out;
}

TEST(Rotate, NinetyDegreesTurnsClockwiseAboutTheCentre) {
  // 3 x 3 about (1, 1): the top-left pixel goes to the top right.
  const Picture src = Numbered(3, 3);
  const Picture out = Rotated(src, 90, false);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(out.at(x, y), src.at(y, 2 - x)) << x << "," << y;
  EXPECT_EQ(out.at(2, 0), src.at(0, 0));
  // Bilinear sampling lands exactly on pixels at multiples of 90 degrees.
  EXPECT_EQ(Rotated(src, 90, true), out);
  EXPECT_EQ(Rotated(src, 0, true), src);
  EXPECT_EQ(Rotated(src, 0, false), src);
}

TEST(Rotate, AnglesAreTakenModulo360) {
  const Picture src = Numbered(5, 4);
  for (bool smooth : {false, true}) {
    EXPECT_EQ(Rotated(src, 450, smooth), Rotated(src, 90, smooth));
    EXPECT_EQ(Rotated(src, -90, smooth), Rotated(src, 270, smooth));
    EXPECT_EQ(Rotated(src, 720 + 33, smooth), Rotated(src, 33, smooth));
    EXPECT_EQ(Rotated(src, INT64_MIN, smooth), Rotated(src, NormalisedAngle(INT64_MIN), smooth));
  }
  EXPECT_EQ(NormalisedAngle(-90), 270);
  EXPECT_EQ(NormalisedAngle(450), 90);
}

TEST(Rotate, PixelsWithoutSourceAreZero) {
  // 4 x 2 turned by 90 about (2, 1): output (x, y) takes source
  // (2 + (y - 1), 1 - (x - 2)); only x in 2..3 find a row.
  const Picture src = Numbered(4, 2);
  const Picture out = Rotated(src, 90, false);
  EXPECT_EQ(out.at(0, 0), 0u);
  EXPECT_EQ(out.at(1, 1), 0u);
  EXPECT_EQ(out.at(2, 0), src.at(1, 1));
  EXPECT_EQ(out.at(3, 1), src.at(2, 0));
  // 180 degrees about (w div 2, h div 2) of an even size: column 0 and row
  // 0 have no source.
  const Picture half = Rotated(Numbered(4, 4), 180, false);
  EXPECT_EQ(half.at(0, 2), 0u);
  EXPECT_EQ(half.at(2, 0), 0u);
  EXPECT_EQ(half.at(1, 1), Numbered(4, 4).at(3, 3));
}

TEST(Rotate, SmoothEdgesFadeWithoutDarkening) {
  // An opaque picture of one colour turned by 30 degrees: the inside keeps
  // the colour, corners have no source, and the edges get partial alpha
  // but the same colour.
  const Picture src(21, 15, 0xFF4080C0u);
  const Picture out = Rotated(src, 30, true);
  EXPECT_EQ(out.at(10, 7), 0xFF4080C0u);
  EXPECT_EQ(out.at(0, 0), 0u);
  int partial = 0;
  for (uint32_t v : out.pixels()) {
    if (v == 0) continue;
    EXPECT_EQ(v & 0xFFFFFFu, 0x4080C0u);
    if ((v >> 24) != 0xFF) ++partial;
  }
  EXPECT_GT(partial, 10);
  // Nearest sampling keeps every pixel a source pixel.
  const Picture n = Rotated(Numbered(9, 7), 33, false);
  for (uint32_t v : n.pixels()) EXPECT_TRUE(v == 0 || (v >> 24) == 0xFF);
}

TEST(MirrorFlip, ReverseRowsOrColumns) {
  Picture p = Numbered(3, 2);
  Mirror(p.target());
  EXPECT_EQ(p.at(0, 0), Numbered(3, 2).at(2, 0));
  EXPECT_EQ(p.at(1, 1), Numbered(3, 2).at(1, 1));
  Mirror(p.target());
  EXPECT_EQ(p, Numbered(3, 2));
  Flip(p.target());
  EXPECT_EQ(p.at(2, 0), Numbered(3, 2).at(2, 1));
  Picture odd = Numbered(2, 3);
  Flip(odd.target());
  EXPECT_EQ(odd.at(0, 1), Numbered(2, 3).at(0, 1));
  EXPECT_EQ(odd.at(1, 0), Numbered(2, 3).at(1, 2));
}

Picture Waved(const Picture& src, WaveKind kind, int64_t a, int64_t b) {
  Picture out(src.width, src.height);
  Wave(src.source(), out.target(), kind, a, b);
  return out;
}

TEST(Wave, DisplacesBySineAndCosineClampedToThePicture) {
  const Picture src = Numbered(5, 5);
  // Horizontal, a = 2, phase 90: row 0 moves by trunc(2 sin 90) = 2, row 1
  // by trunc(2 sin 91) = 1, row 2 by trunc(2 sin 92) = 1.
  Picture h = Waved(src, WaveKind::kHorizontal, 2, 90);
  EXPECT_EQ(h.at(0, 0), src.at(2, 0));
  EXPECT_EQ(h.at(3, 0), src.at(4, 0));  // 5 clamps to 4
  EXPECT_EQ(h.at(0, 1), src.at(1, 1));
  // Vertical, a = 2, phase 0: column 0 by trunc(2 cos 0) = 2, column 1 by 1.
  Picture v = Waved(src, WaveKind::kVertical, 2, 0);
  EXPECT_EQ(v.at(0, 0), src.at(0, 2));
  EXPECT_EQ(v.at(1, 0), src.at(1, 1));
  EXPECT_EQ(v.at(0, 4), src.at(0, 4));
  // Both: the displacements add.
  Picture both = Waved(src, WaveKind::kBoth, 2, 90);
  // Row 0: x + 2; column 0: trunc(2 cos 90) = 0, column 2: trunc(2 cos 92) = 0.
  EXPECT_EQ(both.at(0, 0), src.at(2, 0));
  // A negative amplitude moves the other way; a huge one clamps.
  EXPECT_EQ(Waved(src, WaveKind::kHorizontal, -2, 90).at(4, 0), src.at(2, 0));
  Picture huge = Waved(src, WaveKind::kBoth, INT64_MAX, INT64_MIN);
  for (uint32_t px : huge.pixels()) EXPECT_EQ(px >> 24, 0xFFu);
  // Amplitude 0 keeps the picture.
  EXPECT_EQ(Waved(src, WaveKind::kBoth, 0, 17), src);
}

TEST(Swirl, TurnsRingsByADecreasingAngle) {
  const Picture src = Numbered(3, 3);
  SwirlTables swirl;
  Picture out(3, 3);
  ASSERT_TRUE(swirl.Swirl(src.source(), out.target(), 0));
  EXPECT_EQ(out, src);
  // 180 degrees at the centre; n = int((hypot(3, 3) + 1) / 2 + 1) = 3 rings;
  // ring 1 turns by 120 degrees (cos -127, sin 221 after truncation).
  // (0, 0), offset (-1, -1): (-1*-127 + -1*221) >> 8 = -1, (-1*-127 + 221) >> 8 = 1.
  ASSERT_TRUE(swirl.Swirl(src.source(), out.target(), 1800));
  EXPECT_EQ(out.at(1, 1), src.at(1, 1));
  EXPECT_EQ(out.at(0, 0), src.at(0, 2));
  EXPECT_EQ(out.at(0, 1), src.at(1, 1));
  // The distance table follows a change of size.
  const Picture wide = Numbered(6, 2);
  Picture wide_out(6, 2);
  ASSERT_TRUE(swirl.Swirl(wide.source(), wide_out.target(), 0));
  EXPECT_EQ(wide_out, wide);
  ASSERT_TRUE(swirl.Swirl(wide.source(), wide_out.target(), INT64_MIN));
}

TEST(CanvasResize, FillsMarginsWithTheTransparentColour) {
  const Picture src(2, 1, {0xFF000001u, 0xFF000002u});
  Picture out(3, 2);
  CanvasResize(src.source(), out.target(), 1, 0);
  EXPECT_EQ(out, Picture(3, 2,
                         {kTransparentPixel, 0xFF000001u, 0xFF000002u,  //
                          kTransparentPixel, kTransparentPixel, kTransparentPixel}));
  // Negative margins crop.
  Picture cropped(1, 1);
  CanvasResize(src.source(), cropped.target(), -1, 0);
  EXPECT_EQ(cropped.at(0, 0), 0xFF000002u);
  Picture far(2, 2);
  CanvasResize(src.source(), far.target(), INT64_MIN, INT64_MAX);
  EXPECT_EQ(far, Picture(2, 2, kTransparentPixel));
}

TEST(TrimBox, CutsTheEdgesWhoseBitIsSet) {
  Picture p(4, 4, 0x00FFFFFFu);
  p.set(1, 2, 0xFF000000u);
  p.set(3, 1, 0x64000000u);  // alpha 100: only above thresholds below 100
  EXPECT_EQ(TrimBox(p.source(), 0, 0), (PixelRect{0, 0, 3, 3}));
  EXPECT_EQ(TrimBox(p.source(), 15, 0), (PixelRect{1, 1, 3, 2}));
  EXPECT_EQ(TrimBox(p.source(), 15, 100), (PixelRect{1, 2, 1, 2}));
  EXPECT_EQ(TrimBox(p.source(), 8, 100), (PixelRect{0, 2, 3, 3}));      // top only
  EXPECT_EQ(TrimBox(p.source(), 4 | 1, 100), (PixelRect{0, 0, 1, 2}));  // bottom and right
  // Nothing above the threshold: nothing is trimmed.
  EXPECT_EQ(TrimBox(p.source(), 15, 255), (PixelRect{0, 0, 3, 3}));
}

TEST(PlaceOnto, ClipsToBothPictures) {
  const Overlap o = PlaceOnto(4, 3, 10, 10, -1, 8);
  EXPECT_EQ(o.sx, 1);
  EXPECT_EQ(o.sy, 0);
  EXPECT_EQ(o.dx, 0);
  EXPECT_EQ(o.dy, 8);
  EXPECT_EQ(o.width, 3);
  EXPECT_EQ(o.height, 2);
  EXPECT_TRUE(PlaceOnto(4, 3, 10, 10, 10, 0).empty());
  EXPECT_TRUE(PlaceOnto(4, 3, 10, 10, INT64_MAX, INT64_MIN).empty());
  EXPECT_TRUE(PlaceOnto(4, 3, 10, 10, INT64_MIN, 0).empty());
  const Overlap cut = AlsoInside(PlaceOnto(4, 3, 10, 10, 0, 0), 2, 9);
  EXPECT_EQ(cut.width, 2);
  EXPECT_EQ(cut.height, 3);
  EXPECT_TRUE(AlsoInside(PlaceOnto(4, 3, 10, 10, -3, 0), 2, 9).empty());
}

TEST(PasteOver, StraightAlphaOver) {
  const PixelOps& ops = GetPixelOps(PixelBuild::kReference);
  // Onto transparent pixels the source comes out as it is; onto opaque
  // ones an opaque source replaces them.
  Picture dst(3, 1, {0x00000000u, 0xFF101010u, 0x00000000u});
  const Picture src(2, 1, {0x80402010u, 0xFF0000FFu});
  PasteOver(dst.target(), src.source(), PlaceOnto(2, 1, 3, 1, 0, 0), PasteForm::kOver, 256, 256, ops);
  EXPECT_EQ(dst, Picture(3, 1, {0x80402010u, 0xFF0000FFu, 0u}));
  // Opacity 0 draws nothing.
  Picture untouched(3, 1, 0x12345678u);
  PasteOver(untouched.target(), src.source(), PlaceOnto(2, 1, 3, 1, 1, 0), PasteForm::kOver, 0, 256, ops);
  EXPECT_EQ(untouched, Picture(3, 1, 0x12345678u));
  // Destination alpha scaled to 0 first: the source replaces the pixel.
  Picture scaled(1, 1, {0xFF00FF00u});
  PasteOver(scaled.target(), Picture(1, 1, {0x800000FFu}).source(), PlaceOnto(1, 1, 1, 1, 0, 0),
            PasteForm::kOverDstScaled, 256, 0, ops);
  EXPECT_EQ(scaled.at(0, 0), 0x800000FFu);
}

TEST(CrossFade, MixesTwoPicturesReadAtTheSameOffsets) {
  const PixelOps& ops = GetPixelOps(PixelBuild::kReference);
  const Picture a(2, 1, {0x00000000u, 0x00000010u});
  const Picture b(2, 1, {0xFFFFFFFFu, 0x00000030u});
  Picture out(3, 1, 0x77777777u);
  const Overlap o = PlaceOnto(2, 1, 3, 1, 1, 0);
  CrossFadeInto(out.target(), a.source(), b.source(), o, 256, ops);
  EXPECT_EQ(out, Picture(3, 1, {0x77777777u, 0xFFFFFFFFu, 0x00000030u}));
  CrossFadeInto(out.target(), a.source(), b.source(), o, 0, ops);
  EXPECT_EQ(out, Picture(3, 1, {0x77777777u, 0u, 0x00000010u}));
  CrossFadeInto(out.target(), a.source(), b.source(), o, 128, ops);
  EXPECT_EQ(out.at(1, 0), 0x7F7F7F7Fu);  // 0 + (255 * 128 >> 8)
  EXPECT_EQ(out.at(2, 0), 0x00000020u);
}

TEST(KeepDifferingEqual, CompareWholePixels) {
  const Picture t(3, 1, {0x11111111u, 0x22222222u, 0x33333333u});
  Picture differing = t, equal = t;
  KeepDiffering(differing.target(), t.source(), PlaceOnto(3, 1, 3, 1, 0, 0));
  EXPECT_EQ(differing, Picture(3, 1, 0u));  // identical pictures: transparent black
  KeepEqual(equal.target(), t.source(), PlaceOnto(3, 1, 3, 1, 0, 0));
  EXPECT_EQ(equal, t);
  Picture s2(3, 1, {0x11111111u, 0x22222223u, 0x99999999u});
  Picture s2_equal = s2;
  KeepDiffering(s2.target(), t.source(), PlaceOnto(3, 1, 3, 1, 0, 0));
  EXPECT_EQ(s2, Picture(3, 1, {0u, 0x22222222u, 0x33333333u}));
  KeepEqual(s2_equal.target(), t.source(), PlaceOnto(3, 1, 3, 1, 1, 0));  // T shifted one right
  EXPECT_EQ(s2_equal, Picture(3, 1, {0x11111111u, 0u, 0u}));
}

}  // namespace
}  // namespace kr::graphics
