// Geometric operations of the image-operation command: rotation, mirror and
// flip, the three waves, the swirl, canvas resize and the trim box.
// Pictures are 32-bit B, G, R, A with straight alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/picture_view.h"

namespace kr::graphics {

// Rotation (ids 29, 30) of `src` into `dst` of the same size about the
// centre (width div 2, height div 2); positive angles turn the picture
// clockwise on screen. The angle is whole degrees, any value (taken modulo
// 360). Each output pixel takes the inverse-rotated source position in 16.16
// fixed point: the nearest source pixel, or with `smooth` the bilinear mean
// of the four around it (8-bit fractions; neighbours outside the picture
// repeat the edge colour and count as transparent). Pixels with no source
// are zero bytes. Multiples of 90 degrees move pixels exactly.
void Rotate(const SourceImage& src, const TargetImage& dst, int64_t degrees, bool smooth);
// The angle reduced into 0..359.
int NormalisedAngle(int64_t degrees);

// Mirror (op 11): every row reversed. Flip (op 38): the rows in reverse order.
void Mirror(const TargetImage& p);
void Flip(const TargetImage& p);

// Waves (ops 21-23) of `src` into `dst` of the same size; amplitude a,
// phase b, angles in degrees:
//   horizontal: output (x, y) takes source (x + trunc(a sin((y + b)°)), y);
//   vertical:   output (x, y) takes source (x, y + trunc(a cos((x + b)°)));
//   both:       both displacements together.
// Source coordinates are clamped to the picture.
enum class WaveKind { kHorizontal, kVertical, kBoth };
void Wave(const SourceImage& src, const TargetImage& dst, WaveKind kind, int64_t amplitude, int64_t phase);

// Swirl (op 40) of `src` into `dst` of the same size (w x h), angle e in
// tenths of a degree: about the centre (w div 2, h div 2), with n =
// (hypot(w, h) + 1) * 0.5 + 1 rings, ring r turns by e / 10 - r e / (10 n)
// degrees (cosine and sine x 256, truncated). The pixel at integer distance
// d from the centre takes the source pixel at the centre plus its offset
// turned by ring d's angle (>> 8), clamped to the picture. The distance
// table (16 bits per pixel) is kept for the next swirl of the same size.
class SwirlTables {
 public:
  // False when the table cannot be allocated.
  bool Swirl(const SourceImage& src, const TargetImage& dst, int64_t tenths);

 private:
  int width_ = -1, height_ = -1;
  std::unique_ptr<uint16_t[]> distance_;
};

// Canvas resize (id 41): `dst` (the new size) is filled with the
// transparent-pixel colour 0x00808080 and `src` is copied with its top-left
// at (left, top), clipped; negative margins crop.
inline constexpr uint32_t kTransparentPixel = 0x00808080u;
void CanvasResize(const SourceImage& src, const TargetImage& dst, int64_t left, int64_t top);

// Trim (id 40): the bounding box of the pixels whose alpha is above
// `threshold`, trimmed only at the edges whose bit is set in `edges` (8 top,
// 4 bottom, 2 left, 1 right); the other edges stay at the picture's border.
// When no pixel is above the threshold nothing is trimmed (the whole picture).
PixelRect TrimBox(const SourceImage& src, int edges, uint8_t threshold);

}  // namespace kr::graphics
