/*
 * Draws and measures Shift-JIS text for the engine's menus and dialogs through a private
 * TextSystem. That TextSystem is built on the first Text call and set to the requested size and
 * colour on every call. Draw and Width step through characters the same way with the same Advance,
 * so a width measured beforehand matches where drawing ends. The caption helpers strip "&" marks
 * with ParseLabel and underline the marked character.
 */
#include "windows/gui/text_painter.h"

#include <algorithm>

#include "base/sjis.h"
#include "text/font_list.h"
#include "text/text_system.h"

namespace kr::windows::gui {

Label ParseLabel(std::string_view caption) {
  Label l;
  for (size_t i = 0; i < caption.size(); ++i) {
    const char c = caption[i];
    // A double-byte character is copied whole, so a trail byte equal to '&' is never taken as a
    // mark.
    if (sjis::IsLeadByte(c) && i + 1 < caption.size()) {
      l.text += caption.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '&' && i + 1 < caption.size()) {
      if (caption[i + 1] == '&') {
        l.text += '&';
        ++i;
        continue;
      }
      // Only the first mark counts; it records the byte offset the next character will have, so
      // "Op&en" gives "Open" with access 2. A later lone "&" is dropped, and an "&" ending the
      // caption is kept as text.
      if (l.access < 0) l.access = static_cast<int>(l.text.size());
      continue;
    }
    l.text += c;
  }
  return l;
}

char AccessKey(std::string_view caption) {
  const Label l = ParseLabel(caption);
  if (l.access < 0 || static_cast<size_t>(l.access) >= l.text.size()) return 0;
  const char c = l.text[static_cast<size_t>(l.access)];
  // Lower-case letters are folded to upper case; any other character, a double-byte one included,
  // gives 0.
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  return 0;
}

TextPainter::TextPainter() = default;
TextPainter::TextPainter(std::unique_ptr<text::FontSource> source) : source_(std::move(source)) {}
TextPainter::~TextPainter() = default;

text::TextSystem* TextPainter::Text(int size, uint32_t rgb) {
  if (!text_) {
    // Reports are discarded, and fontconfig is used only when no source was given.
    errors_.SetLineSink([](const std::string&) {});
    if (!source_) source_ = text::MakeFontconfigSource();
    text_ = std::make_unique<text::TextSystem>(errors_, *source_);
    text::TextStyle& s = text_->style(0);
    // The proportional gothic reads best in menus and dialogs.
    if (auto face = text_->fonts().FindFace(sjis::FromUtf8("ＭＳ Ｐゴシック"))) s.font_index = *face;
    s.gradient = 0;
    s.blend = 1;
    s.anti_alias = 1;
    s.bold = 0;
    s.orientation = 0;
    text_->SelectTextStyle(0);
  }
  // A failed font stops nothing: its reports only set this private flag.
  stop_ = 0;
  // Style 0 is shared by every call, so its size and colour are set each time.
  text::TextStyle& s = text_->style(0);
  s.width = s.height = size;
  s.colour = s.colour2 = static_cast<int32_t>(rgb & 0xFFFFFF);
  return text_.get();
}

// The engine's rule for proportional fonts puts 4 pixels after each
// character's ink, which suits the games' text; the desktop's menus and
// dialogs are set tighter.
int TextPainter::Advance(text::TextSystem& t, std::string_view character, int size) {
  const auto m = t.RenderGlyph(0, character, size, size, false, true);
  if (!m) return 0;
  const text::FontEntry* font = t.fonts().At(t.style(0).font_index);
  if (!font || font->proportional != text::kProportional) return m->advance;
  // Only for proportional fonts: a space takes a third of the size (4 pixels at 12), and other
  // characters take 2 pixels less than the renderer's advance, never below 1. A glyph that cannot
  // be rendered takes no room.
  if (character == " ") return std::max(size / 3, 1);
  return std::max(m->advance - 2, 1);
}

int TextPainter::Draw(Canvas& canvas, std::string_view text, int x, int y, uint32_t rgb, int size) {
  // An empty canvas draws nothing and leaves the pen where it was.
  if (canvas.empty()) return x;
  text::TextSystem& t = *Text(size, rgb);
  int pen = x;
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    const size_t n = sjis::IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
    const std::string_view c = text.substr(i, n);
    // Each character is drawn alone at the pen, so the tightened advance sets where the next one
    // starts.
    t.DrawTextLine(canvas.record(), c, pen, y, 0, nullptr);
    pen += Advance(t, c, size);
    i += n;
  }
  graphics::MarkPixelsChanged(canvas.record());
  return pen;
}

int TextPainter::Width(std::string_view text, int size) {
  text::TextSystem& t = *Text(size, 0);
  int width = 0;
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    const size_t n = sjis::IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
    width += Advance(t, text.substr(i, n), size);
    i += n;
  }
  return width;
}

int TextPainter::DrawLabel(Canvas& canvas, std::string_view caption, int x, int y, uint32_t rgb, int size) {
  const Label l = ParseLabel(caption);
  if (l.access < 0) return Draw(canvas, l.text, x, y, rgb, size);
  const std::string_view all = l.text;
  const size_t at = static_cast<size_t>(l.access);
  const size_t n = at < all.size() && sjis::IsLeadByte(all[at]) && at + 1 < all.size() ? 2 : 1;
  const int start = Draw(canvas, all.substr(0, at), x, y, rgb, size);
  const int end = Draw(canvas, all.substr(at, n), start, y, rgb, size);
  // The underline sits just below the baseline of the cell.
  canvas.Fill({start, y + size, std::max(end - start - 1, 1), 1}, rgb);
  return Draw(canvas, all.substr(at + n), end, y, rgb, size);
}

}  // namespace kr::windows::gui
