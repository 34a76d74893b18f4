// Characters drawn by FreeType into the one-bit glyph bitmap, placed as the
// Windows text output of a font of a given cell height would place them:
// the top of the character cell on row 0, the pen at column 0, ink as 0
// bits, monochrome (anti-aliasing comes from rendering four times larger).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "text/font_list.h"
#include "text/glyph_bitmap.h"

namespace kr::text {

class GlyphRasteriser {
 public:
  GlyphRasteriser();
  ~GlyphRasteriser();
  GlyphRasteriser(const GlyphRasteriser&) = delete;
  GlyphRasteriser& operator=(const GlyphRasteriser&) = delete;

  // Opens the face that draws `font` (bold: its bold face when it has one);
  // false when the library or the font file cannot be used. Faces stay open.
  bool Prepare(const FontEntry& font, bool bold);

  // Draws `code_point` of `font` into `bitmap` (n x n, cleared to paper by
  // the caller) with a font whose cell height is `height` pixels (the
  // font's Windows ascent plus descent, as a positive logical font height
  // means). Bold without a bold face is synthesised by widening the
  // strokes. A character the font lacks is drawn with `fallback` when that
  // font has it; control characters draw nothing. False when the font
  // cannot be used.
  bool Render(const FontEntry& font, const FontEntry* fallback, bool bold, uint32_t code_point,
              int32_t height, GlyphBitmap& bitmap);

  // Glyphs drawn by FreeType so far.
  int64_t glyphs_rendered() const { return glyphs_rendered_; }

 private:
  struct Face;
  Face* Open(const FontEntry& font, bool bold);
  bool Draw(Face& face, bool synthetic_bold, uint32_t glyph_index, int32_t height, GlyphBitmap& bitmap);

  struct Library;
  std::unique_ptr<Library> library_;
  std::map<std::pair<std::string, int32_t>, std::unique_ptr<Face>> faces_;  // null: the file failed
  int64_t glyphs_rendered_ = 0;
};

}  // namespace kr::text
