/*
 * Holds the font list, the eight text styles with their per-style render objects, and a glyph
 * cache, and draws text lines into layers. PrepareObjects sizes a style's scratch bitmap and opens
 * its face, and must succeed before Glyph. Glyph renders a character into that bitmap and caches
 * only its inked rows, keyed by font, rendered height, bitmap size, bold and character code.
 * Metrics turns a cached glyph into an advance and an ink height. DrawTextLine walks a Shift-JIS
 * line, writes each glyph once or several times at offsets, and moves the pen by each advance.
 */
#include "text/text_system.h"

#include <algorithm>
#include <cstring>

#include "base/sjis.h"
#include "core/error_report.h"

namespace kr::text {
namespace {

// The cache is emptied when its glyphs pass this size (a few thousand
// glyphs of ordinary sizes).
constexpr size_t kCacheLimitBytes = size_t{32} << 20;

using graphics::AddSat;

// The next character of a text: its Shift-JIS code (one byte, or lead and
// trail byte), its Unicode code point and its length.
struct Char {
  uint16_t code = 0;
  uint32_t code_point = 0;
  int length = 1;
};

// Requires pos < text.size(). A two-byte character's code has its lead byte in the high byte.
Char NextChar(std::string_view text, size_t pos) {
  Char c;
  c.code_point = sjis::DecodeChar(text, pos, &c.length);
  const auto b0 = static_cast<uint8_t>(text[pos]);
  c.code = c.length == 2 ? static_cast<uint16_t>((b0 << 8) | static_cast<uint8_t>(text[pos + 1])) : b0;
  return c;
}

}  // namespace

TextSystem::TextSystem(core::ErrorReporter& errors, const FontSource& source)
    : errors_(errors), fonts_(source.ListFonts()) {
  default_font_ = fonts_.DefaultFontIndex();
  // Every style starts on the font list's default font.
  for (TextStyle& s : styles_) s.font_index = default_font_;
}

TextSystem::~TextSystem() = default;

void TextSystem::ClearGlyphCache() {
  cache_.clear();
  cache_bytes_ = 0;
}

bool TextSystem::PrepareObjects(int style_number, int32_t font_index, int32_t width, int32_t height,
                                bool bold, bool anti_alias) {
  RenderObjects& o = objects_[Index(style_number)];
  // The font is sized by the cell width; height only stretches the drawn glyph. Example: width 20
  // with anti-aliasing renders at 80, into a GlyphBitmapSize(20) = 64 + 64 = 128 bitmap.
  const int32_t font_height = anti_alias ? 4 * width : width;
  // Unchanged objects are reused; any change re-creates the bitmap.
  if (o.valid && o.width == width && o.height == height && o.bold == static_cast<int32_t>(bold) &&
      o.font_index == font_index && o.font_height == font_height)
    return true;
  o.valid = false;
  o.bitmap.Reset(GlyphBitmapSize(std::clamp(width, 0, kMaxGlyphSize)));
  const FontEntry* font = fonts_.At(font_index);
  // On failure valid stays false, so the next call retries, and reports again if it fails again.
  if (font == nullptr || !rasteriser_.Prepare(*font, bold)) {
    errors_.Report(kErrorFontCreation, true);
    return false;
  }
  o.valid = true;
  o.width = width;
  o.height = height;
  o.bold = bold ? 1 : 0;
  o.font_index = font_index;
  o.font_height = font_height;
  return true;
}

const TextSystem::CachedGlyph* TextSystem::Glyph(int style_number, int32_t font_index, bool bold,
                                                 uint16_t code, uint32_t code_point) {
  RenderObjects& o = objects_[Index(style_number)];
  const int32_t n = o.bitmap.n;
  // Font (16 bits), rendered height (11), bitmap size (11), bold, code.
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint16_t>(font_index)) << 48) |
                       (static_cast<uint64_t>(o.font_height & 0x7FF) << 37) |
                       (static_cast<uint64_t>(n & 0x7FF) << 26) |
                       (static_cast<uint64_t>(bold ? 1 : 0) << 25) | code;
  if (auto it = cache_.find(key); it != cache_.end()) return &it->second;

  const FontEntry* font = fonts_.At(font_index);
  if (font == nullptr) return nullptr;
  GlyphBitmap& bitmap = o.bitmap;
  // Render only clears ink bits, so the shared bitmap must be all paper before each glyph.
  std::fill(bitmap.bits.begin(), bitmap.bits.end(), uint8_t{0xFF});
  if (!rasteriser_.Render(*font, fonts_.At(default_font_), bold, code_point, o.font_height, bitmap))
    return nullptr;
  CachedGlyph g;
  g.n = n;
  g.ink = ScanInk(bitmap);
  // A glyph without ink stores no bytes and keeps rows at its default.
  if (g.ink.top >= 0) {
    g.first_row = g.ink.top;
    g.rows = g.ink.bottom - g.ink.top + 1;
    const size_t stride = static_cast<size_t>(bitmap.stride());
    g.bits.assign(
        bitmap.bits.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(g.first_row) * stride),
        bitmap.bits.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(g.first_row + g.rows) * stride));
  }
  // The whole cache is emptied before an insert that would pass the limit; a pointer from an
  // earlier Glyph call is valid only until such a clear.
  const size_t bytes = g.bits.size() + sizeof(CachedGlyph) + 32;
  if (cache_bytes_ + bytes > kCacheLimitBytes) ClearGlyphCache();
  cache_bytes_ += bytes;
  return &cache_.emplace(key, std::move(g)).first->second;
}

GlyphMetrics TextSystem::Metrics(const FontEntry* font, const CachedGlyph& glyph, bool two_byte,
                                 int32_t width, int32_t height, bool anti_alias) const {
  GlyphMetrics m;
  if (font != nullptr && font->proportional == kProportional) {
    // The ink's extent, in output pixels, plus a gap of a few pixels.
    const int32_t scale = anti_alias ? 4 : 1;
    // Example: anti-aliased, ink.right 52 gives an advance of min(width, 52 / 4 + 4) = 17; with n
    // 128 and ink.top 30, ink height is min(height, 98 / 4 + 4) = 28.
    const int32_t x = std::max(glyph.ink.right, 0);
    const int32_t y = glyph.ink.top >= 0 ? glyph.n - glyph.ink.top : 0;
    m.advance = std::min(width, x / scale + 4);
    m.ink_height = std::min(height, y / scale + 4);
  } else {
    // Fixed-pitch fonts: two-byte characters take the full cell width, and one-byte characters
    // take half.
    m.advance = two_byte ? width : width / 2;
    m.ink_height = height;
  }
  return m;
}

std::optional<GlyphMetrics> TextSystem::RenderGlyph(int style_number, std::string_view character,
                                                    int32_t width, int32_t height, bool bold,
                                                    bool anti_alias) {
  const int32_t font_index = style(style_number).font_index;
  if (!PrepareObjects(style_number, font_index, width, height, bold, anti_alias)) return std::nullopt;
  Char c;
  // An empty character keeps code and code point 0, which the rasteriser treats as a control
  // character and draws blank.
  if (!character.empty() && character.front() != '\0') c = NextChar(character, 0);
  const CachedGlyph* glyph = Glyph(style_number, font_index, bold, c.code, c.code_point);
  if (glyph == nullptr) {
    errors_.Report(kErrorFontCreation, true);
    return std::nullopt;
  }
  return Metrics(fonts_.At(font_index), *glyph, c.length == 2, width, height, anti_alias);
}

bool TextSystem::DrawTextLine(graphics::LayerRecord& target, std::string_view text, int64_t x, int64_t y,
                              int64_t p, int64_t* pen_x) {
  const TextStyle& s = styles_[current_];
  const int32_t width = std::clamp(s.width, 0, kMaxGlyphSize);
  const int32_t height = std::clamp(s.height, 0, kMaxGlyphSize);
  const bool bold = s.bold != 0;
  const bool aa = s.anti_alias != 0;
  GlyphPaint paint;
  paint.colour = s.colour;
  paint.colour2 = s.colour2;
  paint.gradient = s.gradient;
  paint.orientation = s.orientation;
  paint.blend = s.blend;
  paint.anti_alias = s.anti_alias;
  paint.width = width;
  paint.height = height;
  const FontEntry* font = fonts_.At(s.font_index);

  bool ok = PrepareObjects(current_, s.font_index, width, height, bold, aa);
  // A failure is reported once per line; every later character is skipped without an advance.
  bool reported = !ok;
  int64_t pen = x;
  GlyphCell cell;  // its buffers serve every glyph of the line
  for (size_t pos = 0; pos < text.size() && text[pos] != '\0';) {
    const Char c = NextChar(text, pos);
    pos += static_cast<size_t>(c.length);
    const CachedGlyph* glyph = ok ? Glyph(current_, s.font_index, bold, c.code, c.code_point) : nullptr;
    if (glyph == nullptr) {
      // The character gets no glyph and no advance.
      if (!reported) errors_.Report(kErrorFontCreation, true);
      reported = true;
      ok = false;
      continue;
    }
    PrepareGlyphCell(glyph->view(), paint, &cell);
    // p 1..10 writes five copies in a plus shape p pixels apart. p above 10 writes three copies p
    // - 10 to the right, below and diagonally, without the copy at the pen. Otherwise one copy is
    // written.
    if (p >= 1 && p <= 10) {
      WriteGlyphCell(target, AddSat(pen, p), y, cell);
      WriteGlyphCell(target, pen, AddSat(y, -p), cell);
      WriteGlyphCell(target, pen, y, cell);
      WriteGlyphCell(target, pen, AddSat(y, p), cell);
      WriteGlyphCell(target, AddSat(pen, -p), y, cell);
    } else if (p > 10) {
      const int64_t d = p - 10;
      WriteGlyphCell(target, AddSat(pen, d), y, cell);
      WriteGlyphCell(target, pen, AddSat(y, d), cell);
      WriteGlyphCell(target, AddSat(pen, d), AddSat(y, d), cell);
    } else {
      WriteGlyphCell(target, pen, y, cell);
    }
    // Uses the same Metrics as the text-information command, so the pen moves by the advance that
    // command reports.
    pen = AddSat(pen, Metrics(font, *glyph, c.length == 2, width, height, aa).advance);
  }
  if (pen_x != nullptr) *pen_x = pen;
  // True only when every character of the line got a glyph.
  return !reported;
}

}  // namespace kr::text
