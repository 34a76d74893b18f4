// The operations of the image-operation command that combine two pictures
// or copy between them: paste over (alpha-over), cross-fade, keep differing
// and keep equal pixels, and copying a rectangle. Pictures are 32-bit
// B, G, R, A with straight alpha.
#pragma once

#include <cstdint>

#include "graphics/picture_view.h"
#include "graphics/pixel_ops.h"

namespace kr::graphics {

// Where a picture of src_w x src_h placed with its top-left at (x, y) meets
// a picture of dst_w x dst_h: `width` x `height` pixels from (sx, sy) of the
// source land at (dx, dy). Empty when they do not meet.
struct Overlap {
  int sx = 0, sy = 0, dx = 0, dy = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};
Overlap PlaceOnto(int src_w, int src_h, int dst_w, int dst_h, int64_t x, int64_t y);
// `o` cut down so that its source pixels also lie in a second picture of
// w x h read at the same positions as the source.
Overlap AlsoInside(const Overlap& o, int w, int h);

// Paste over (ids 34, 35): the overlap of src is drawn over dst with the
// alpha-over routines. kOver uses Over at opacity 256, else OverFaded;
// kOverDstScaled scales the destination alpha by `dst_scale` first
// (OverDstScaled, or OverDstScaledFaded at opacity < 256).
enum class PasteForm { kOver, kOverDstScaled };
void PasteOver(const TargetImage& dst, const SourceImage& src, const Overlap& o, PasteForm form, int opacity,
               int dst_scale, const PixelOps& ops);

// Cross-fade (id 36): over the overlap, out = a + ((b - a) * t >> 8) per
// byte, with a and b both read at the overlap's source position; t in
// 0..256.
void CrossFadeInto(const TargetImage& out, const SourceImage& a, const SourceImage& b, const Overlap& o,
                   int t, const PixelOps& ops);

// Keep differing (id 38): over the overlap, a dst pixel equal to the src
// pixel (all 32 bits) becomes 0, any other becomes the src pixel. Keep equal
// (id 39): an equal pixel stays, any other becomes 0.
void KeepDiffering(const TargetImage& dst, const SourceImage& src, const Overlap& o);
void KeepEqual(const TargetImage& dst, const SourceImage& src, const Overlap& o);

// Copies the rectangle `r` of src (inside it) to the top-left of dst.
void CopyRect(const SourceImage& src, const PixelRect& r, const TargetImage& dst);

}  // namespace kr::graphics
