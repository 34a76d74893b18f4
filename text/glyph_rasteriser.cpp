/*
 * Turns characters into ink bits of a GlyphBitmap through FreeType. Render opens the face for the
 * font, or for the fallback font when the first lacks the character, then Draw sizes that face so
 * its cell is the requested height. Draw loads the glyph, renders it monochrome, widens it for
 * synthetic bold, and clears the bitmap bits under its ink so that the cell top lands on row 0.
 * Faces are cached by file and face index for the rasteriser's lifetime and all share one FreeType
 * library.
 */
#include "text/glyph_rasteriser.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>

namespace kr::text {

struct GlyphRasteriser::Library {
  FT_Library ft = nullptr;
  Library() {
    // A failed init leaves ft null; Open then refuses every face, so Render returns false.
    if (FT_Init_FreeType(&ft) != 0) ft = nullptr;
  }
  ~Library() {
    if (ft != nullptr) FT_Done_FreeType(ft);
  }
};

struct GlyphRasteriser::Face {
  FT_Face ft = nullptr;
  // The Windows cell: ascent and ascent + descent in font units.
  int64_t cell_ascent = 0;
  int64_t cell_units = 0;
  // -1 matches no height, so the first Draw always sizes the face.
  int32_t sized_for = -1;  // the cell height the face is set to
  int32_t ascent_px = 0;

  ~Face() {
    if (ft != nullptr) FT_Done_Face(ft);
  }
};

GlyphRasteriser::GlyphRasteriser() : library_(std::make_unique<Library>()) {}

GlyphRasteriser::~GlyphRasteriser() {
  // FT_Done_FreeType releases the faces it created, so each Face must run FT_Done_Face while the
  // library still exists.
  faces_.clear();  // before the library
}

GlyphRasteriser::Face* GlyphRasteriser::Open(const FontEntry& font, bool bold) {
  const bool real_bold = bold && !font.bold_file.empty();
  const std::string& file = real_bold ? font.bold_file : font.file;
  const int32_t index = real_bold ? font.bold_face_index : font.face_index;
  // A bold request without a bold file shares the regular face's entry; Draw emboldens it instead.
  auto key = std::make_pair(file, index);
  auto it = faces_.find(key);
  if (it != faces_.end()) return it->second.get();
  std::unique_ptr<Face> face;
  FT_Face ft = nullptr;
  // A failed open still stores a null entry, so later calls return null from the find without
  // touching the file again.
  if (library_->ft != nullptr && !file.empty() && FT_New_Face(library_->ft, file.c_str(), index, &ft) == 0) {
    face = std::make_unique<Face>();
    face->ft = ft;
    FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
    // Windows sizes a font by its cell (usWinAscent + usWinDescent); fonts
    // without those values fall back to the horizontal header, then the em.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    // Example: usWinAscent 1800 and usWinDescent 400 give cell_ascent 1800 and cell_units 2200.
    if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      face->cell_ascent = os2->usWinAscent;
      face->cell_units = int64_t{os2->usWinAscent} + os2->usWinDescent;
    } else if (ft->ascender - ft->descender > 0) {
      face->cell_ascent = ft->ascender;
      face->cell_units = int64_t{ft->ascender} - ft->descender;
    } else {
      face->cell_ascent = ft->units_per_EM;
      face->cell_units = ft->units_per_EM;
    }
    // A zero cell would divide by zero in Draw, and a scalable face without an em cannot be sized;
    // such faces are cached as null.
    if (face->cell_units <= 0 || (FT_IS_SCALABLE(ft) && ft->units_per_EM == 0)) face.reset();
  }
  Face* result = face.get();
  faces_[key] = std::move(face);
  return result;
}

bool GlyphRasteriser::Prepare(const FontEntry& font, bool bold) { return Open(font, bold) != nullptr; }

bool GlyphRasteriser::Draw(Face& face, bool synthetic_bold, uint32_t glyph_index, int32_t height,
                           GlyphBitmap& bitmap) {
  FT_Face ft = face.ft;
  if (face.sized_for != height) {
    if (FT_IS_SCALABLE(ft)) {
      // The em that makes the cell `height` pixels high, in 26.6.
      const int64_t em = int64_t{height} * ft->units_per_EM * 64 / face.cell_units;
      if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::max<int64_t>(em, 1)), 72, 72) != 0)
        return false;
    } else if (ft->num_fixed_sizes > 0) {
      // A bitmap-only face: its nearest strike.
      int best = 0;
      // The strict comparison keeps the earlier strike on a tie.
      for (int k = 1; k < ft->num_fixed_sizes; ++k)
        if (std::abs(ft->available_sizes[k].height - height) <
            std::abs(ft->available_sizes[best].height - height))
          best = k;
      if (FT_Select_Size(ft, best) != 0) return false;
    } else {
      return false;
    }
    // Rounded to nearest: 1800 * 80 / 2200 = 65.45 gives 65. This row is the baseline, since
    // bitmap_top counts upward from it.
    face.ascent_px =
        static_cast<int32_t>((face.cell_ascent * height + face.cell_units / 2) / face.cell_units);
    face.sized_for = height;
  }
  FT_Int32 flags = FT_LOAD_TARGET_MONO;
  // Scalable faces skip embedded bitmaps, so the outline is scaled to the exact size and can be
  // emboldened.
  if (FT_IS_SCALABLE(ft)) flags |= FT_LOAD_NO_BITMAP;
  // Load and render failures return true with the bitmap untouched: the character is blank, but
  // the font stays usable.
  if (FT_Load_Glyph(ft, glyph_index, flags) != 0) return true;  // a damaged glyph draws nothing
  FT_GlyphSlot slot = ft->glyph;
  if (synthetic_bold && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Strokes widened sideways by a twenty-fourth of the em, as a bold
    // weight without a bold face looks.
    const FT_Pos strength = FT_MulFix(ft->units_per_EM, ft->size->metrics.x_scale) / 24;
    FT_Outline_EmboldenXY(&slot->outline, strength, 0);
  }
  // Strike glyphs already arrive as bitmaps; only outlines need rendering.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return true;
  const FT_Bitmap& src = slot->bitmap;
  if (src.buffer == nullptr || src.rows == 0 || src.width == 0) return true;
  // Grey strike bitmaps count as ink from level 128 up; any other pixel mode draws nothing.
  const bool grey = src.pixel_mode == FT_PIXEL_MODE_GRAY;
  if (!grey && src.pixel_mode != FT_PIXEL_MODE_MONO) return true;
  const int32_t n = bitmap.n;
  const int32_t stride = bitmap.stride();
  const int32_t left = slot->bitmap_left;
  const int32_t top = face.ascent_px - slot->bitmap_top;
  for (int32_t sy = 0; sy < static_cast<int32_t>(src.rows); ++sy) {
    const int32_t dy = top + sy;
    // Ink outside the n x n bitmap is clipped pixel by pixel rather than rejecting the glyph.
    if (dy < 0 || dy >= n) continue;
    const uint8_t* row = src.buffer + static_cast<ptrdiff_t>(sy) * src.pitch;
    uint8_t* out = bitmap.bits.data() + static_cast<size_t>(dy) * static_cast<size_t>(stride);
    for (int32_t sx = 0; sx < static_cast<int32_t>(src.width); ++sx) {
      const bool ink = grey ? row[sx] >= 128 : (row[sx >> 3] & (0x80 >> (sx & 7))) != 0;
      const int32_t dx = left + sx;
      if (!ink || dx < 0 || dx >= n) continue;
      out[dx >> 3] &= static_cast<uint8_t>(~(0x80 >> (dx & 7)));
    }
  }
  return true;
}

bool GlyphRasteriser::Render(const FontEntry& font, const FontEntry* fallback, bool bold, uint32_t code_point,
                             int32_t height, GlyphBitmap& bitmap) {
  Face* face = Open(font, bold);
  if (face == nullptr) return false;
  // Counted for every call that has a usable face, including the blank cases just below.
  ++glyphs_rendered_;
  // Zero height and control characters return true with the bitmap left all paper.
  if (height <= 0 || code_point < 0x20 || code_point == 0x7F) return true;
  FT_UInt index = FT_Get_Char_Index(face->ft, code_point);
  Face* use = face;
  // When the font has a bold file, Open has already chosen it, so widening applies only to fonts
  // without one.
  bool use_bold = bold && font.bold_file.empty();
  // Falls back only for a missing glyph (index 0). If the fallback also lacks the character, index
  // 0 stays and the first font's missing-glyph shape is drawn.
  if (index == 0 && fallback != nullptr && fallback != &font) {
    if (Face* other = Open(*fallback, bold)) {
      if (FT_UInt other_index = FT_Get_Char_Index(other->ft, code_point); other_index != 0) {
        use = other;
        index = other_index;
        use_bold = bold && fallback->bold_file.empty();
      }
    }
  }
  return Draw(*use, use_bold, index, height, bitmap);
}

}  // namespace kr::text
