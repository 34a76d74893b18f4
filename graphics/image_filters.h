// The per-pixel filters of the image-operation command: colour changes,
// blurs and shadows, mosaic, pixel scatter, fills and the alpha gradient.
// Pictures are 32-bit B, G, R, A with straight alpha; unless a rule says
// otherwise a filter leaves alpha as it is.
//
// Most filters work on a whole picture in place: the command first copies
// the rectangle of the layer it works on into a picture of its own. The
// threshold, the fills and the alpha gradient change a rectangle of a
// picture in place. Filters that need a temporary picture return false when
// it cannot be allocated; the picture is then unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "graphics/picture_view.h"

namespace kr::graphics {

// Brightness (op 1): each of B, G, R becomes clamp(c + v - 128); 128 keeps
// the picture.
void Brightness(const TargetImage& p, int v);
// Negative (op 28): B, G, R become 255 - c.
void Negative(const TargetImage& p);
// Sepia (op 39): Y = (117 B + 601 G + 306 R) * 1024;
//   B = (Y - 46347025) / 2^20, G = (Y - 287585) / 2^20, R = (Y + 18748416) / 2^20,
// each truncated toward zero and clamped to 0..255.
void Sepia(const TargetImage& p);
// Tone (op 12) and saturation (op 30): the colour adjustments composition
// uses (ApplyTone, ApplySaturation) on the whole picture.
void Tone(const TargetImage& p, int32_t tone);
void Saturation(const TargetImage& p, int32_t saturation);
// Threshold (op 19) inside `r`: e = 255 when B + G + R >= 3 v, else 0; B, G
// and R become e. 0 turns every pixel white.
void Threshold(const TargetImage& p, const PixelRect& r, int v);

// Box blurs (ops 3, 4, 5): each pixel becomes the truncated mean of the
// 2 r + 1 pixels of its row (kRows), its column (kColumns) or first its row
// and then its column (kBoth) centred on it; the window shrinks at the
// picture's edges. Alpha takes part only with `alpha_too`. The cost does not
// depend on the radius (running sums).
enum class BlurAxes { kRows, kColumns, kBoth };
bool BoxBlur(const TargetImage& p, int radius, BlurAxes axes, bool alpha_too);

// The weights w(k), k = 0..2 r, of the soft blur: 512 within r div 4 of the
// centre, halved once per step beyond that band (0 from the tenth step).
std::vector<int32_t> SoftBlurWeights(int radius);
// Soft blur (op 2), radius max(v, 1) (at most 256). With `alpha_too` (the layer has an
// alpha channel) all four channels are the weighted average Σ w c div Σ w,
// first along rows and then along columns; the window of position p runs
// from max(p - r, first) to min(p + r, last) and its pixels take w(0),
// w(1), ... from its start. A window whose weights are all 0 (a line
// shorter than the band beyond the centre) keeps the pixel. Without an
// alpha channel it is the box blur of op 5 on B, G, R.
bool SoftBlur(const TargetImage& p, int v, bool alpha_too);
// Shadows (ops 6, 7): the weighted blur (its four-channel form) or the box
// blur of op 5 applied to alpha only; B, G, R become 0.
bool SoftShadow(const TargetImage& p, int v);
bool BoxShadow(const TargetImage& p, int v);

// Mosaic (op 20) on the whole picture: cells of f x f pixels, f = max(v, 1),
// with a cell corner at (width div 2, height div 2), so the first column of
// cells is (width div 2) mod f wide (none when 0) and the last ones are cut
// by the picture's edges. A cell's B, G, R become the truncated means of its
// pixels; alpha stays per pixel.
void Mosaic(const TargetImage& p, int v);

// The 24 orderings of four, in lexicographic order: entry t of an ordering
// names the block pixel whose colour pixel t takes.
const std::array<std::array<uint8_t, 4>, 24>& ScatterOrderings();
// Picks one of the 24 orderings (0..23), uniformly.
using OrderingPicker = std::function<int()>;
// Pixel scatter (op 10) inside `r`: v div 2 passes, k = 0, 1, ...; each
// pass sweeps the 2 x 2 blocks with top-left pixels (x0 + k + 2i, y0 + k + 2j)
// from the top left, row after row downward while the block lies in `r`,
// and then the blocks (x1 - 1 - k - 2i, y1 - 1 - 2j) from the bottom right,
// right to left and upward while the row is not above y0 + k, as many per
// row as the first sweep. In each block the B, G, R triples of the four
// pixels are reordered by the ordering `pick` chooses; alpha stays.
void Scatter(const TargetImage& p, const PixelRect& r, int v, const OrderingPicker& pick);

// Fill (op 24, forms 1 and 3) inside `r`: every pixel becomes `value`
// (0xAARRGGBB).
void FillRect(const TargetImage& p, const PixelRect& r, uint32_t value);
// Set alpha (op 24, form 2) inside `r`.
void SetAlphaRect(const TargetImage& p, const PixelRect& r, uint8_t alpha);

// Alpha gradient (op 27): alpha becomes alpha * t div 255.
//  Direction 1, on rows y0..y1 across the whole width, with P < Q: x < P
//  unchanged, P <= x <= Q: t = 255 - (x - P) * 255 div (Q - P), x > Q: 0;
//  with P > Q: x < Q: 0, Q <= x <= P: t = (x - Q) * 255 div (P - Q), x > P
//  unchanged; with P = Q: x > P 0, the rest unchanged.
//  Direction 2, on the rows from min(P, Q) to max(P, Q) that lie in the
//  picture, columns x0..x1: P < Q: t = (y - P) * 255 div (Q - P), and the
//  columns right of x1 get alpha 0; P > Q: t = 255 - (y - Q) * 255 div
//  (P - Q), and the columns left of x0 get alpha 0; P = Q: in row P the
//  columns right of x1 get alpha 0. Rows beyond the ramp are never changed.
// False (nothing changed) for any other direction.
bool AlphaGradient(const TargetImage& p, const PixelRect& r, int64_t direction, int64_t pp, int64_t q);

}  // namespace kr::graphics
