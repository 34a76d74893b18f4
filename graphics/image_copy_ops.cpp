/*
 * Finds where a source picture placed at a script-given position meets a destination picture, then
 * runs row-by-row pixel routines over that meeting area, 4 bytes per pixel. PlaceOnto produces the
 * Overlap, and AlsoInside narrows it for a second picture read at the same source positions.
 * PasteOver, CrossFadeInto and the compare pair then walk the Overlap's rows. CopyRect works from
 * a rectangle rather than an Overlap. An Overlap is only meaningful for the pictures it was
 * computed from.
 */
#include "graphics/image_copy_ops.h"

#include <algorithm>
#include <cstring>

namespace kr::graphics {

Overlap PlaceOnto(int src_w, int src_h, int dst_w, int dst_h, int64_t x, int64_t y) {
  // In 64 bits: x and y are script values, the sizes at most 2^31.
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  // Saturating at INT64_MAX keeps x + src_w from overflowing for huge script values. Example: x =
  // -3, src_w = 10, dst_w = 5 gives x0 = 0 and x1 = 5, so width is 5 and sx is 3.
  const int64_t x1 = std::min<int64_t>(x > INT64_MAX - src_w ? INT64_MAX : x + src_w, dst_w);
  const int64_t y1 = std::min<int64_t>(y > INT64_MAX - src_h ? INT64_MAX : y + src_h, dst_h);
  Overlap o;
  // A miss, or a source with no pixels, yields a default Overlap, which is empty.
  if (x1 <= x0 || y1 <= y0 || src_w <= 0 || src_h <= 0) return o;
  o.dx = static_cast<int>(x0);
  o.dy = static_cast<int>(y0);
  o.sx = static_cast<int>(x0 - x);
  o.sy = static_cast<int>(y0 - y);
  o.width = static_cast<int>(x1 - x0);
  o.height = static_cast<int>(y1 - y0);
  return o;
}

Overlap AlsoInside(const Overlap& o, int w, int h) {
  Overlap r = o;
  // w - o.sx can go to zero or below; the empty check then returns a zero Overlap.
  r.width = std::min(o.width, w - o.sx);
  r.height = std::min(o.height, h - o.sy);
  if (r.empty()) return Overlap{};
  return r;
}

void PasteOver(const TargetImage& dst, const SourceImage& src, const Overlap& o, PasteForm form, int opacity,
               int dst_scale, const PixelOps& ops) {
  if (o.empty() || opacity <= 0) return;
  const size_t bytes = static_cast<size_t>(o.width) * 4;
  for (int row = 0; row < o.height; ++row) {
    uint8_t* d = dst.row(o.dy + row) + static_cast<size_t>(o.dx) * 4;
    const uint8_t* s = src.row(o.sy + row) + static_cast<size_t>(o.sx) * 4;
    if (form == PasteForm::kOver) {
      // Opacity of 256 or more uses the unfaded routine; zero or less already returned.
      if (opacity >= 256)
        ops.over(d, s, bytes);
      else
        ops.over_faded(d, s, opacity, bytes);
    } else {
      if (opacity >= 256)
        ops.over_dst_scaled(d, s, dst_scale, bytes);
      else
        ops.over_dst_scaled_faded(d, s, dst_scale, opacity, bytes);
    }
  }
}

void CrossFadeInto(const TargetImage& out, const SourceImage& a, const SourceImage& b, const Overlap& o,
                   int t, const PixelOps& ops) {
  if (o.empty()) return;
  const size_t bytes = static_cast<size_t>(o.width) * 4;
  // Weights of 0 and 256 give the a and b bytes unchanged.
  const int weight = std::clamp(t, 0, 256);
  for (int row = 0; row < o.height; ++row)
    ops.cross_fade(out.row(o.dy + row) + static_cast<size_t>(o.dx) * 4,
                   a.row(o.sy + row) + static_cast<size_t>(o.sx) * 4,
                   b.row(o.sy + row) + static_cast<size_t>(o.sx) * 4, weight, bytes);
}

namespace {

template <bool kKeepEqual>
void Compare(const TargetImage& dst, const SourceImage& src, const Overlap& o) {
  for (int row = 0; row < o.height; ++row) {
    uint8_t* d = dst.row(o.dy + row) + static_cast<size_t>(o.dx) * 4;
    const uint8_t* s = src.row(o.sy + row) + static_cast<size_t>(o.sx) * 4;
    for (int x = 0; x < o.width; ++x) {
      uint32_t dv, sv;
      std::memcpy(&dv, d + static_cast<size_t>(x) * 4, 4);
      std::memcpy(&sv, s + static_cast<size_t>(x) * 4, 4);
      // Whole 32-bit words are compared, so a difference in alpha alone counts.
      const uint32_t v = kKeepEqual ? (dv == sv ? dv : 0u) : (dv == sv ? 0u : sv);
      std::memcpy(d + static_cast<size_t>(x) * 4, &v, 4);
    }
  }
}

}  // namespace

void KeepDiffering(const TargetImage& dst, const SourceImage& src, const Overlap& o) {
  Compare<false>(dst, src, o);
}

void KeepEqual(const TargetImage& dst, const SourceImage& src, const Overlap& o) {
  Compare<true>(dst, src, o);
}

void CopyRect(const SourceImage& src, const PixelRect& r, const TargetImage& dst) {
  const size_t bytes = static_cast<size_t>(r.width()) * 4;
  for (int y = 0; y < r.height(); ++y)
    std::memcpy(dst.row(y), src.row(r.y0 + y) + static_cast<size_t>(r.x0) * 4, bytes);
}

}  // namespace kr::graphics
