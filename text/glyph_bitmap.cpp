#include "text/glyph_bitmap.h"

#include <algorithm>
#include <cstring>

namespace kr::text {
namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// Rows outside the stored part of a glyph read as paper. The widest bitmap
// (cell width 256) has rows of 136 bytes.
constexpr int32_t kMaxStride = 512;
constexpr std::array<uint8_t, kMaxStride> kPaper = [] {
  std::array<uint8_t, kMaxStride> row{};
  row.fill(0xFF);
  return row;
}();
const uint8_t* const kPaperRow = kPaper.data();

CoverageTables MakeCoverage() {
  CoverageTables t{};
  for (int b = 0; b < 256; ++b) {
    const int high = 4 - __builtin_popcount(static_cast<unsigned>(b >> 4));
    const int low = 4 - __builtin_popcount(static_cast<unsigned>(b & 15));
    t.zeros[static_cast<size_t>(b)] = static_cast<uint16_t>(high * 256 + low);
  }
  for (int n = 0; n < 32; ++n) t.ramp[static_cast<size_t>(n)] = static_cast<uint8_t>(std::min(18 * n, 255));
  return t;
}

// A colour as three signed channels, for interpolation.
struct Rgb {
  int32_t r = 0, g = 0, b = 0;

  static Rgb Of(int32_t c) { return {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }
  uint32_t Packed() const {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
  }
  bool operator==(const Rgb&) const = default;
};

// Exact division of 0 <= n < 2^16 by 1..256 through a multiply: with
// M = ceil(2^32 / d) the error of n * M / 2^32 stays below 2^-16 < 1/d.
struct Reciprocals {
  std::array<uint64_t, 257> m{};
  Reciprocals() {
    for (uint64_t d = 1; d <= 256; ++d) m[d] = ((uint64_t{1} << 32) + d - 1) / d;
  }
};
const Reciprocals kReciprocals;

// (a * w) / d with C's truncation toward zero, |a| <= 255, w <= 256.
int32_t ScaledDelta(int32_t a, int32_t w, int32_t d) {
  const uint64_t magnitude = static_cast<uint64_t>(a < 0 ? -a : a) * static_cast<uint64_t>(w);
  const auto q = static_cast<int32_t>((magnitude * kReciprocals.m[static_cast<size_t>(d)]) >> 32);
  return a < 0 ? -q : q;
}

// a + (b - a) * k / d per channel, with C's truncating division (0 <= k <= d
// <= 255); d = 0 gives a (a cell one pixel high or wide has no ramp).
Rgb Lerp(const Rgb& a, const Rgb& b, int32_t k, int32_t d) {
  if (d <= 0) return a;
  return {a.r + ScaledDelta(b.r - a.r, k, d), a.g + ScaledDelta(b.g - a.g, k, d),
          a.b + ScaledDelta(b.b - a.b, k, d)};
}

enum Corner { kA, kB, kM };
// Top-left, top-right, bottom-left, bottom-right of each gradient pattern.
constexpr Corner kPatterns[kGradientCount][4] = {
    {kA, kA, kA, kA}, {kA, kA, kB, kB}, {kB, kB, kA, kA}, {kA, kB, kA, kB}, {kB, kA, kB, kA},
    {kA, kM, kM, kB}, {kM, kA, kB, kM}, {kB, kM, kM, kA}, {kM, kB, kA, kM},
};
// Which corner of the layer each corner of the unturned glyph lands on,
// for each orientation (indices into top-left, top-right, bottom-left,
// bottom-right).
constexpr int kTurnedCorners[4][4] = {
    {0, 1, 2, 3},  // upright
    {1, 3, 0, 2},  // a quarter turn clockwise: the glyph's top-left lands top right
    {3, 2, 1, 0},  // half turn
    {2, 0, 3, 1},  // three quarters
};

// Cell sides are at most 256 pixels.
constexpr int32_t kMaxCell = 256;

// The coverage of one output row of the four-times rendering: each byte of
// the four source rows holds two output pixels (high nibble first).
void AntiAliasedCover(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3, int32_t w,
                      uint8_t* cover) {
  if (r0 == kPaperRow && r1 == kPaperRow && r2 == kPaperRow && r3 == kPaperRow) {
    std::memset(cover, 0, static_cast<size_t>(w));
    return;
  }
  const CoverageTables& cov = Coverage();
  for (int32_t b = 0; 2 * b < w; ++b) {
    const uint32_t sum = cov.zeros[r0[b]] + cov.zeros[r1[b]] + cov.zeros[r2[b]] + cov.zeros[r3[b]];
    cover[2 * b] = cov.ramp[sum >> 8];
    cover[2 * b + 1] = cov.ramp[sum & 0xFF];  // cover has room for one more than w
  }
}

// One source row at the cell's size: 255 for ink, 0 for paper.
void HardCover(const uint8_t* row, int32_t w, uint8_t* cover) {
  for (int32_t j = 0; j < w; ++j) cover[j] = (row[j >> 3] & (0x80 >> (j & 7))) == 0 ? 255 : 0;
}

// Where an output row goes: the first pixel, the step between pixels (1,
// -1 or a row of the layer, by orientation), the coverage, and the colour
// of every pixel (null: `colour` for all).
struct RowTarget {
  uint32_t* out;
  ptrdiff_t step;
  int32_t w;
  const uint8_t* cover;
  const uint32_t* colours;
  uint32_t colour;

  uint32_t ColourAt(int32_t j) const { return colours != nullptr ? colours[j] : colour; }
};

// Hard pixels, blend 0: ink takes the colour, paper becomes opaque black.
void HardReplace(const RowTarget& r) {
  uint32_t* out = r.out;
  for (int32_t j = 0; j < r.w; ++j, out += r.step)
    *out = r.cover[j] != 0 ? kOpaqueBlack | r.ColourAt(j) : kOpaqueBlack;
}

// Hard pixels, blend 1: only ink is written.
void HardOver(const RowTarget& r) {
  uint32_t* out = r.out;
  for (int32_t j = 0; j < r.w; ++j, out += r.step)
    if (r.cover[j] != 0) *out = kOpaqueBlack | r.ColourAt(j);
}

// Anti-aliased, blend 0: the colour with the coverage as alpha.
void AntiAliasedReplace(const RowTarget& r) {
  uint32_t* out = r.out;
  for (int32_t j = 0; j < r.w; ++j, out += r.step) *out = (uint32_t{r.cover[j]} << 24) | r.ColourAt(j);
}

// Anti-aliased, blend 1: the glyph over the pixel with straight alpha. With
// the glyph's weight w = c + 1 and the pixel's alpha da, the new alpha is
// w + da - (w * da >> 8) - 1 and each channel moves toward the colour by
// (colour - d) * w / (alpha + 1).
void AntiAliasedOver(const RowTarget& r) {
  uint32_t* out = r.out;
  for (int32_t j = 0; j < r.w; ++j, out += r.step) {
    const uint32_t c = r.cover[j];
    const uint32_t d = *out;
    const uint32_t colour = r.ColourAt(j);
    if (c == 255) {  // w = 256: the colour, opaque
      *out = kOpaqueBlack | colour;
      continue;
    }
    const int32_t wt = static_cast<int32_t>(c) + 1;
    const int32_t da = static_cast<int32_t>(d >> 24);
    if (c == 0) {
      if (da == 255) continue;  // each channel moves by less than one
      if (da == 0) {            // stays transparent and takes the colour
        *out = colour;
        continue;
      }
    }
    const int32_t ao = wt + da - ((wt * da) >> 8) - 1;
    // w / (ao + 1) as a 32.32 factor: the same exact quotient for every channel.
    const uint64_t factor = static_cast<uint64_t>(wt) * kReciprocals.m[static_cast<size_t>(ao + 1)];
    uint32_t result = static_cast<uint32_t>(ao) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int32_t dc = static_cast<int32_t>((d >> shift) & 0xFF);
      const int32_t sc = static_cast<int32_t>((colour >> shift) & 0xFF);
      const int32_t step =
          static_cast<int32_t>((static_cast<uint64_t>(sc > dc ? sc - dc : dc - sc) * factor) >> 32);
      result |= static_cast<uint32_t>(sc > dc ? dc + step : dc - step) << shift;
    }
    *out = result;
  }
}

}  // namespace

const CoverageTables& Coverage() {
  static const CoverageTables tables = MakeCoverage();
  return tables;
}

InkExtent ScanInk(const GlyphBitmap& bitmap) {
  InkExtent e;
  const int32_t stride = bitmap.stride();
  for (int32_t y = 0; y < bitmap.n; ++y) {
    const uint8_t* row = bitmap.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
    int32_t last = stride - 1;
    while (last >= 0 && row[last] == 0xFF) --last;
    if (last < 0) continue;
    if (e.top < 0) e.top = y;
    e.bottom = y;
    // The rightmost 0 bit of the last inked byte.
    const unsigned ink = static_cast<uint8_t>(~row[last]);
    const int32_t column = last * 8 + 7 - __builtin_ctz(ink);
    e.right = std::max(e.right, column);
  }
  return e;
}

void PrepareGlyphCell(const GlyphView& glyph, const GlyphPaint& paint, GlyphCell* cell) {
  cell->paint = paint;
  const int32_t w = paint.width, h = paint.height;
  cell->valid = w > 0 && h > 0 && w <= kMaxCell && h <= kMaxCell && glyph.stride > 0 && glyph.stride <= kMaxStride;
  if (!cell->valid) return;
  const size_t rows = static_cast<size_t>(h), row_bytes = static_cast<size_t>(w) + 1;
  cell->row_kind.assign(rows, 0);
  cell->row_colour.assign(rows, 0);
  cell->cover.resize(rows * row_bytes);
  cell->colours.resize(rows * static_cast<size_t>(w));

  // Corner colours of the layer's pattern, then of the unturned glyph.
  const Rgb a = Rgb::Of(paint.colour);
  const Rgb b = paint.colour2 == kNoColour2 ? a : Rgb::Of(paint.colour2);
  const Rgb m{a.r + (b.r - a.r) / 2, a.g + (b.g - a.g) / 2, a.b + (b.b - a.b) / 2};
  const Corner* pattern = kPatterns[paint.gradient < kGradientCount ? paint.gradient : 0];
  Rgb layer_corner[4];
  for (int k = 0; k < 4; ++k) layer_corner[k] = pattern[k] == kA ? a : pattern[k] == kB ? b : m;
  const int* turn = kTurnedCorners[paint.orientation & 3];
  const Rgb top_left = layer_corner[turn[0]], top_right = layer_corner[turn[1]];
  const Rgb bottom_left = layer_corner[turn[2]], bottom_right = layer_corner[turn[3]];

  const bool aa = paint.anti_alias != 0;
  const int32_t q = std::max<int32_t>((100 * h) / w, 1);
  const int32_t n = glyph.n;
  // Columns beyond the bitmap read as paper.
  const int32_t readable = aa ? std::min<int32_t>(w, glyph.stride * 2) : std::min<int32_t>(w, n);
  auto source_row = [&](int64_t r) -> const uint8_t* {
    if (r < glyph.first_row || r >= int64_t{glyph.first_row} + glyph.rows || r >= n) return kPaperRow;
    return glyph.data + (r - glyph.first_row) * glyph.stride;
  };

  // Each output row: the coverage of its pixels (0..255) and its colours.
  for (int32_t i = 0; i < h; ++i) {
    const int32_t first = (aa ? 400 * i : 100 * i) / q;  // i < 256: no overflow
    if (first >= n) continue;                            // past the bitmap
    uint8_t* cover = cell->cover.data() + static_cast<size_t>(i) * row_bytes;
    if (aa)
      AntiAliasedCover(source_row(first), source_row(first + 1), source_row(first + 2), source_row(first + 3),
                       readable, cover);
    else
      HardCover(source_row(first), readable, cover);
    std::fill(cover + readable, cover + w, uint8_t{0});
    const Rgb left = Lerp(top_left, bottom_left, i, h - 1);
    const Rgb right = Lerp(top_right, bottom_right, i, h - 1);
    const bool flat = left == right;
    cell->row_kind[static_cast<size_t>(i)] = flat ? 1 : 2;
    cell->row_colour[static_cast<size_t>(i)] = left.Packed();
    uint32_t* colours = cell->colours.data() + static_cast<size_t>(i) * static_cast<size_t>(w);
    if (!flat)
      for (int32_t j = 0; j < w; ++j) colours[j] = Lerp(left, right, j, w - 1).Packed();
  }
}

bool WriteGlyphCell(graphics::LayerRecord& target, int64_t x, int64_t y, const GlyphCell& cell) {
  target.has_alpha = 1;
  if (!cell.valid) return false;
  const GlyphPaint& paint = cell.paint;
  const int32_t w = paint.width, h = paint.height;
  const int orientation = paint.orientation & 3;
  const bool turned = (orientation & 1) != 0;
  const int64_t cell_w = turned ? h : w, cell_h = turned ? w : h;
  const int64_t tw = target.width, th = target.height;
  if (!target.pixels || tw <= 0 || th <= 0 ||
      target.pixels.bytes() < static_cast<size_t>(tw) * 4 * static_cast<size_t>(th))
    return false;
  if (x < 0 || y < 0 || x > tw - cell_w || y > th - cell_h) return false;

  // Where glyph pixel (column j, row i) lands: origin + j * dj + i * di.
  uint32_t* pixels = reinterpret_cast<uint32_t*>(target.pixels.data());
  const ptrdiff_t stride = static_cast<ptrdiff_t>(tw);
  ptrdiff_t origin = 0, dj = 0, di = 0;
  switch (orientation) {
    case 0:
      origin = y * stride + x, dj = 1, di = stride;
      break;
    case 1:
      origin = y * stride + (x + h - 1), dj = stride, di = -1;
      break;
    case 2:
      origin = (y + h - 1) * stride + (x + w - 1), dj = -1, di = -stride;
      break;
    default:
      origin = (y + w - 1) * stride + x, dj = -stride, di = 1;
      break;
  }

  const bool aa = paint.anti_alias != 0;
  const bool over = paint.blend != 0;
  const size_t row_bytes = static_cast<size_t>(w) + 1;
  for (int32_t i = 0; i < h; ++i) {
    const uint8_t kind = cell.row_kind[static_cast<size_t>(i)];
    if (kind == 0) continue;
    const uint32_t* colours = cell.colours.data() + static_cast<size_t>(i) * static_cast<size_t>(w);
    RowTarget row{pixels + origin + i * di, dj, w, cell.cover.data() + static_cast<size_t>(i) * row_bytes,
                  kind == 2 ? colours : nullptr, cell.row_colour[static_cast<size_t>(i)]};
    if (!aa)
      over ? HardOver(row) : HardReplace(row);
    else
      over ? AntiAliasedOver(row) : AntiAliasedReplace(row);
  }
  return true;
}

bool PutGlyph(graphics::LayerRecord& target, int64_t x, int64_t y, const GlyphView& glyph,
              const GlyphPaint& paint) {
  GlyphCell cell;
  PrepareGlyphCell(glyph, paint, &cell);
  return WriteGlyphCell(target, x, y, cell);
}

}  // namespace kr::text
