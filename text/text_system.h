// The text subsystem of a run: the font list, the eight text styles with
// the current style number, the default text settings, the glyph renderer
// and its cache, and the drawing of text lines into layers.
//
//   TextSystem text(errors, *MakeFontconfigSource());   // at start-up
//   text.SelectTextStyle(2);
//   text.DrawTextLine(record, sjis_text, x, y, p, &pen_x);
//
// Glyphs are cached by font, rendered size, bold and character, so a line
// drawn again does no FreeType work. Script thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/image_command.h"
#include "text/font_list.h"
#include "text/glyph_bitmap.h"
#include "text/glyph_rasteriser.h"
#include "text/text_style.h"

namespace kr::core {
class ErrorReporter;
}

namespace kr::text {

// Engine errors of glyph rendering (both fatal).
inline constexpr int32_t kErrorGlyphBitmap = 100010;
inline constexpr int32_t kErrorFontCreation = 102040;

// What RenderGlyph reports of a character: how far the pen moves and how
// high the ink reaches.
struct GlyphMetrics {
  int32_t advance = 0;
  int32_t ink_height = 0;
};

class TextSystem final : public graphics::TextOperations {
 public:
  // Reads the font list from `source` and sets every style to the
  // defaults, with the default font.
  TextSystem(core::ErrorReporter& errors, const FontSource& source);
  ~TextSystem() override;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  core::ErrorReporter& errors() { return errors_; }
  const FontList& fonts() const { return fonts_; }
  int32_t default_font() const { return default_font_; }

  // Styles 0..7 (other numbers give style 0).
  TextStyle& style(int n) { return styles_[Index(n)]; }
  const TextStyle& style(int n) const { return styles_[Index(n)]; }
  int current_style() const { return current_; }
  // The current style; a number outside 0..7 selects 0.
  void SelectTextStyle(int n) override { current_ = Index(n); }
  DefaultTextSettings& defaults() { return defaults_; }
  const DefaultTextSettings& defaults() const { return defaults_; }

  // Renders the first character of `character` (one byte, or two after a
  // lead byte) with style `style_number`'s font and the given size, bold
  // and anti-aliasing, and tells its advance and ink height:
  //  - proportional font: with X the largest ink column and Y the rows from
  //    the first ink row to the bitmap's bottom, in rendered pixels,
  //    advance = min(width, X / k + 4) and ink height = min(height, Y / k + 4),
  //    k = 4 for the four-times rendering and 1 without anti-aliasing;
  //  - otherwise: advance = width (two-byte) or width / 2 (one-byte), ink
  //    height = height.
  // Nullopt after a reported failure.
  std::optional<GlyphMetrics> RenderGlyph(int style_number, std::string_view character, int32_t width,
                                          int32_t height, bool bold, bool anti_alias);

  // Draws each character of the Shift-JIS `text` (up to a 0 byte) with the
  // current style at (pen x, y), the pen starting at x and moving by each
  // character's advance; no line breaking. p = 0 draws each glyph once;
  // 1..10 five times at (x + p, y), (x, y - p), (x, y), (x, y + p),
  // (x - p, y) (an outline when the text is drawn again on top); above 10,
  // with d = p - 10, at (x + d, y), (x, y + d), (x + d, y + d) (a shadow).
  // A character whose cell does not fit the picture is left out and the pen
  // still moves. A font that cannot be used is reported (fatal) once per
  // line; its characters get no glyph and no advance, and the result is
  // false.
  bool DrawTextLine(graphics::LayerRecord& target, std::string_view text, int64_t x, int64_t y, int64_t p,
                    int64_t* pen_x) override;

  // FreeType glyph renderings so far (cache misses), and the cache.
  int64_t glyphs_rendered() const { return rasteriser_.glyphs_rendered(); }
  size_t cached_glyphs() const { return cache_.size(); }
  void ClearGlyphCache();

 private:
  // A glyph as rendered: only the inked rows of its bitmap are kept.
  struct CachedGlyph {
    int32_t n = 0;
    int32_t first_row = 0;
    int32_t rows = 0;
    InkExtent ink;
    std::vector<uint8_t> bits;
    GlyphView view() const { return {bits.data(), n, n / 8, first_row, rows}; }
  };
  // The render objects of a style: its bitmap and the key they were made for.
  struct RenderObjects {
    bool valid = false;
    int32_t width = 0, height = 0, bold = 0, font_index = 0, font_height = 0;
    GlyphBitmap bitmap;
  };

  static int Index(int n) { return n >= 0 && n < kStyleCount ? n : 0; }
  // Makes the style's render objects fit the request; reports and returns
  // false when the font cannot be used.
  bool PrepareObjects(int style_number, int32_t font_index, int32_t width, int32_t height, bool bold,
                      bool anti_alias);
  // The cached glyph of a character, rendered on a miss. Null when the
  // font failed (not reported here).
  const CachedGlyph* Glyph(int style_number, int32_t font_index, bool bold, uint16_t code,
                           uint32_t code_point);
  GlyphMetrics Metrics(const FontEntry* font, const CachedGlyph& glyph, bool two_byte, int32_t width,
                       int32_t height, bool anti_alias) const;

  core::ErrorReporter& errors_;
  FontList fonts_;
  int32_t default_font_ = 0;
  std::array<TextStyle, kStyleCount> styles_;
  int current_ = 0;
  DefaultTextSettings defaults_;
  // [0..7] the styles' objects.
  std::array<RenderObjects, kStyleCount> objects_;
  GlyphRasteriser rasteriser_;
  std::unordered_map<uint64_t, CachedGlyph> cache_;
  size_t cache_bytes_ = 0;
};

}  // namespace kr::text
