// The one-bit picture a glyph is rendered into, and how it is copied into a
// layer's 32-bit picture.
//
// The bitmap is N x N pixels, rows top to bottom of N / 8 bytes, the first
// pixel of a byte in its highest bit; a 1 bit is paper, a 0 bit is ink. N
// depends on the cell width s (0..256): ((4 * s) rounded down to a multiple
// of 32) + 64, so a rendering at four times the cell size fits with room to
// spare. Anti-aliased text is rendered at four times the size and every
// output pixel counts the ink in a 4 x 4 block of bits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/layer_record.h"
#include "text/text_style.h"

namespace kr::text {

// N for a cell width s.
inline int32_t GlyphBitmapSize(int32_t s) { return ((4 * s) & ~31) + 64; }

struct GlyphBitmap {
  int32_t n = 0;
  std::vector<uint8_t> bits;  // n rows of n / 8 bytes

  int32_t stride() const { return n / 8; }
  // n x n pixels, all paper.
  void Reset(int32_t size) {
    n = size;
    bits.assign(static_cast<size_t>(size) * static_cast<size_t>(size / 8), 0xFF);
  }
  bool Ink(int32_t x, int32_t y) const {
    return (bits[static_cast<size_t>(y) * static_cast<size_t>(stride()) + static_cast<size_t>(x >> 3)] &
            (0x80 >> (x & 7))) == 0;
  }
};

// A glyph bitmap as PutGlyph reads it: only the rows first_row ..
// first_row + rows - 1 are stored; the other rows of the n x n bitmap are
// paper. A cached glyph keeps only its inked rows.
struct GlyphView {
  const uint8_t* data = nullptr;  // row first_row
  int32_t n = 0;
  int32_t stride = 0;
  int32_t first_row = 0;
  int32_t rows = 0;

  static GlyphView Of(const GlyphBitmap& b) { return {b.bits.data(), b.n, b.stride(), 0, b.n}; }
};

// Where the ink of a bitmap lies: the largest ink column and the first ink
// row, -1 without ink.
struct InkExtent {
  int32_t right = -1;
  int32_t top = -1;
  int32_t bottom = -1;  // the last ink row
};
InkExtent ScanInk(const GlyphBitmap& bitmap);

// The coverage tables: zeros[b] counts the 0 bits of byte b, those of the
// high nibble times 256 plus those of the low nibble; ramp[n] =
// min(18 * n, 255) is the alpha of a pixel with n of its 16 sub-pixels inked.
struct CoverageTables {
  std::array<uint16_t, 256> zeros;
  std::array<uint8_t, 32> ramp;
};
const CoverageTables& Coverage();

// How a glyph is painted: the style's fields that PutGlyph uses.
struct GlyphPaint {
  int32_t colour = 0xFFFFFF;
  int32_t colour2 = 0xFFFFFF;  // -1: the text colour
  uint8_t gradient = 1;        // 0..8; other values draw as 0
  uint8_t orientation = 0;     // taken modulo 4
  uint8_t blend = 0;           // 0 replace, 1 composite over
  uint8_t anti_alias = 1;
  int32_t width = 20;  // the cell, before it is turned
  int32_t height = 20;
};

// Copies the glyph into `target` with its cell's top-left corner at (x, y).
// The layer's has_alpha becomes 1. A cell that does not lie entirely inside
// the picture is not drawn (false). Output row i of the unturned cell reads
// bitmap row (100 * i) div q, q = (100 * height) div width (at least 1), or
// the four rows from (400 * i) div q when anti-aliased; an output row whose
// source lies past the bitmap is left out.
bool PutGlyph(graphics::LayerRecord& target, int64_t x, int64_t y, const GlyphView& glyph,
              const GlyphPaint& paint);

// PutGlyph in two steps, for a glyph written several times (outlines and
// shadows): the coverage and colours of the cell's rows are worked out once,
// then written at each place. The buffers are reused from glyph to glyph.
struct GlyphCell {
  GlyphPaint paint;
  bool valid = false;             // false: the cell or bitmap has a size PutGlyph refuses
  std::vector<uint8_t> row_kind;  // per output row: 0 left out, 1 one colour, 2 a colour per pixel
  std::vector<uint32_t> row_colour;
  std::vector<uint8_t> cover;     // rows of width + 1 bytes
  std::vector<uint32_t> colours;  // rows of width colours (used by kind 2)
};
void PrepareGlyphCell(const GlyphView& glyph, const GlyphPaint& paint, GlyphCell* cell);
// Writes a prepared cell as PutGlyph writes the glyph.
bool WriteGlyphCell(graphics::LayerRecord& target, int64_t x, int64_t y, const GlyphCell& cell);

}  // namespace kr::text
