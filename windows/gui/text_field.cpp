/*
 * Keeps an edit field's text as a vector of whole Shift-JIS characters, with each line break one
 * "\r\n" entry, so the caret, Backspace and Delete always move by a complete character or break.
 * SetText and Insert fill the vector, and Insert converts typed UTF-8. Key moves the caret or
 * edits. Draw, CaretRect and Click each call KeepCaretVisible before turning a caret index into
 * pixels, so they share one horizontal scroll and first visible line. All widths come from the
 * TextPainter, so measuring and drawing agree.
 */
#include "windows/gui/text_field.h"

#include <algorithm>

#include "base/sjis.h"

namespace kr::windows::gui {
namespace {

// Matched against the vk values Key receives.
enum : int {
  kVkBack = 8, kVkReturn = 13, kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40,
  kVkDelete = 46,
};

// The bytes of the UTF-8 character that starts with `lead`.
size_t Utf8Length(unsigned char lead) {
  // A continuation byte or other invalid lead counts as one byte, so malformed input advances a
  // byte at a time instead of stalling.
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

void TextField::SetText(std::string_view t) {
  chars_.clear();
  // Reading stops at the first NUL byte even when the view goes on.
  for (size_t i = 0; i < t.size() && t[i] != '\0';) {
    if (t[i] == '\r' || t[i] == '\n') {
      if (!multi_) break;
      chars_.emplace_back(kBreak);
      // "\r\n" is taken as one break; a lone '\r' or '\n' is one break as well.
      i += t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    // A lead byte at the very end, with no trail byte, is kept as a one-byte character.
    const size_t n = sjis::IsLeadByte(t[i]) && i + 1 < t.size() ? 2 : 1;
    chars_.emplace_back(t.substr(i, n));
    i += n;
  }
  // The caret goes after the last character, and both scroll positions restart at the top-left.
  caret_ = chars_.size();
  scroll_x_ = 0;
  first_line_ = 0;
}

std::string TextField::text() const {
  std::string out;
  for (const std::string& c : chars_) out += c;
  return out;
}

// A break counts as two bytes, as it appears in text().
size_t TextField::Bytes() const {
  size_t n = 0;
  for (const std::string& c : chars_) n += c.size();
  return n;
}

bool TextField::InsertChar(std::string c) {
  // With a limit, an insertion that would pass it is refused whole: with limit 10 and 9 bytes
  // held, a two-byte character is refused and a one-byte one is taken.
  if (limit_ > 0 && Bytes() + c.size() > limit_) return false;
  chars_.insert(chars_.begin() + static_cast<ptrdiff_t>(caret_), std::move(c));
  ++caret_;
  return true;
}

void TextField::Insert(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    // A sequence cut short at the end of the input is taken as the bytes that remain.
    const size_t n = std::min(Utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    const std::string_view one = utf8.substr(i, n);
    i += n;
    if (one == "\r" || one == "\n") {
      if (multi_) InsertChar(kBreak);
      continue;
    }
    // Other control characters and DEL are dropped.
    if (static_cast<unsigned char>(one[0]) < 0x20 || one[0] == 0x7F) continue;
    std::string c = sjis::FromUtf8(one);
    // A character Shift-JIS cannot hold comes back as '?': it is not taken.
    if (c == "?" && one != "?") continue;
    InsertChar(std::move(c));
  }
}

// Positions are caret positions, 0..size(); a line starts just after the break before it, or at 0.
size_t TextField::LineStart(size_t i) const {
  while (i > 0 && !IsBreak(i - 1)) --i;
  return i;
}

// Stops on the break itself, so the result is the position before the break, or size() on the last
// line.
size_t TextField::LineEnd(size_t i) const {
  while (i < chars_.size() && !IsBreak(i)) ++i;
  return i;
}

size_t TextField::LineOf(size_t i) const {
  size_t line = 0;
  for (size_t k = 0; k < i && k < chars_.size(); ++k)
    if (IsBreak(k)) ++line;
  return line;
}

// Measures the stretch as one string, which gives the same sum of per-character advances Draw
// uses.
int TextField::XOf(size_t i, TextPainter& painter) const {
  std::string before;
  for (size_t k = LineStart(i); k < i; ++k) before += chars_[k];
  return painter.Width(before);
}

// Moving and editing keys report true even when nothing changes, so the caller treats them as
// used; Up, Down and Return report false in a field of one line.
bool TextField::Key(int vk, int mods) {
  (void)mods;
  switch (vk) {
    case kVkLeft:
      if (caret_ > 0) --caret_;
      return true;
    case kVkRight:
      if (caret_ < chars_.size()) ++caret_;
      return true;
    case kVkHome:
      caret_ = LineStart(caret_);
      return true;
    case kVkEnd:
      caret_ = LineEnd(caret_);
      return true;
    case kVkUp:
    case kVkDown: {
      if (!multi_) return false;
      // The column is counted in characters, not pixels. With "ab", a break and "cde" (positions
      // 0..6), Down from 1 gives min(3 + 1, 6) = 4, after "c". Up from 5 gives min(0 + 2, 2) = 2,
      // the end of "ab".
      const size_t start = LineStart(caret_);
      const size_t column = caret_ - start;
      if (vk == kVkUp) {
        if (start == 0) return true;
        const size_t prev = LineStart(start - 1);
        // The clamp to start - 1 keeps the caret before the previous line's break when that line
        // is shorter.
        caret_ = std::min(prev + column, start - 1);
      } else {
        const size_t end = LineEnd(caret_);
        if (end >= chars_.size()) return true;
        const size_t next = end + 1;
        caret_ = std::min(next + column, LineEnd(next));
      }
      return true;
    }
    case kVkBack:
      if (caret_ > 0) {
        // A break is erased like any character, which joins two lines.
        chars_.erase(chars_.begin() + static_cast<ptrdiff_t>(caret_ - 1));
        --caret_;
      }
      return true;
    case kVkDelete:
      if (caret_ < chars_.size()) chars_.erase(chars_.begin() + static_cast<ptrdiff_t>(caret_));
      return true;
    case kVkReturn:
      if (!multi_) return false;
      InsertChar(kBreak);
      return true;
    default:
      return false;
  }
}

void TextField::KeepCaretVisible(const Rect& r, TextPainter& painter) {
  // Clamped to 1 so a field smaller than its padding still gives positive sizes.
  const int inner_w = std::max(r.w - 2 * kFieldPadding, 1);
  const int inner_h = std::max(r.h - 2 * kFieldPadding, 1);
  if (!multi_) {
    const int x = XOf(caret_, painter) + painter.Width(sjis::FromUtf8(composition_));
    // The caret, placed after any composition, is kept within inner_w - 2 of the left edge. With
    // inner_w 100 and x 150, scroll_x_ becomes 52 and the caret shows at 98.
    if (x - scroll_x_ > inner_w - 2) scroll_x_ = x - inner_w + 2;
    if (x < scroll_x_) scroll_x_ = x;
    return;
  }
  const size_t line = LineOf(caret_);
  const size_t visible = static_cast<size_t>(std::max(inner_h / kFieldLineHeight, 1));
  if (line < first_line_) first_line_ = line;
  if (line >= first_line_ + visible) first_line_ = line + 1 - visible;
  // Long lines are seen from their start; the caret's line scrolls as one line does.
  const int x = XOf(caret_, painter) + painter.Width(sjis::FromUtf8(composition_));
  if (x - scroll_x_ > inner_w - 2) scroll_x_ = x - inner_w + 2;
  if (x < scroll_x_) scroll_x_ = x;
}

void TextField::Draw(Canvas& canvas, TextPainter& painter, const Rect& r, bool focused) {
  canvas.Fill(r, kFieldBackground);
  canvas.Outline(r, focused ? kFieldFocusBorder : kFieldBorder);
  const Rect inner{r.x + kFieldPadding, r.y + kFieldPadding, r.w - 2 * kFieldPadding, r.h - 2 * kFieldPadding};
  if (inner.w <= 0 || inner.h <= 0) return;
  // Settled first so scroll_x_ and first_line_ match the caret being drawn.
  KeepCaretVisible(r, painter);
  // The text is drawn into a canvas of the inner area, which cuts it there.
  Canvas clip;
  if (!clip.Resize(inner.w, inner.h)) return;
  clip.Fill({0, 0, inner.w, inner.h}, kFieldBackground);
  const std::string composing = sjis::FromUtf8(composition_);
  const size_t caret_line = LineOf(caret_);
  size_t line = 0;
  size_t i = 0;
  int caret_x = 0, caret_y = 0;
  // The <= lets the loop reach the empty line after a final break, or the only line of an empty
  // field, so the caret always has a line to be drawn on.
  while (i <= chars_.size()) {
    const size_t end = LineEnd(i);
    const int y = static_cast<int>(line) - static_cast<int>(first_line_);
    // A single line is centred vertically; multiple lines start 1 pixel below the inner top,
    // kFieldLineHeight apart.
    const int top = multi_ ? y * kFieldLineHeight + 1 : (inner.h - kUiFontSize) / 2;
    if (line >= first_line_ && top < inner.h) {
      // Only the caret's line is shifted by scroll_x_; every other line starts at its left edge.
      const int scroll = line == caret_line ? scroll_x_ : 0;
      std::string before, after;
      const bool has_caret = line == caret_line;
      for (size_t k = i; k < end; ++k) (has_caret && k >= caret_ ? after : before) += chars_[k];
      int x = painter.Draw(clip, before, -scroll, top, 0x000000);
      if (has_caret) {
        caret_x = x;
        caret_y = top;
        if (!composing.empty()) {
          const int end_x = painter.Draw(clip, composing, x, top, 0x000000);
          // The composition is underlined one pixel below its cells, and the caret follows its
          // end.
          clip.Fill({x, top + kUiFontSize + 1, end_x - x, 1}, 0x000000);
          caret_x = end_x;
          x = end_x;
        }
        painter.Draw(clip, after, x, top, 0x000000);
      }
    }
    if (!multi_ || end >= chars_.size()) break;
    i = end + 1;
    ++line;
  }
  // The caret bar is 1 pixel wide and two pixels taller than the font, starting a pixel above the
  // line's top.
  if (focused) clip.Fill({caret_x, caret_y - 1, 1, kUiFontSize + 2}, 0x000000);
  canvas.Blit(clip, inner.x, inner.y);
}

Rect TextField::CaretRect(const Rect& r, TextPainter& painter) {
  // Settling the scroll first gives the geometry Draw would use, so the rectangle matches the
  // caret as shown.
  KeepCaretVisible(r, painter);
  const int x = XOf(caret_, painter) + painter.Width(sjis::FromUtf8(composition_)) - scroll_x_;
  const int line = static_cast<int>(LineOf(caret_)) - static_cast<int>(first_line_);
  const int top = multi_ ? line * kFieldLineHeight + 1 : (r.h - 2 * kFieldPadding - kUiFontSize) / 2;
  return {r.x + kFieldPadding + x, r.y + kFieldPadding + top, 1, kUiFontSize + 2};
}

void TextField::Click(int x, int y, const Rect& r, TextPainter& painter) {
  KeepCaretVisible(r, painter);
  size_t line = first_line_;
  if (multi_) {
    // Clicks above the text count as row 0.
    const int row = std::max(y - r.y - kFieldPadding, 0) / kFieldLineHeight;
    line = first_line_ + static_cast<size_t>(row);
  } else {
    line = 0;
  }
  // The line's first character.
  size_t i = 0;
  // The walk stops just past the line-th break, at that line's first character, or at size() when
  // there are fewer lines.
  for (size_t l = 0; l < line && i < chars_.size(); ++i)
    if (IsBreak(i)) ++l;
  // A click below the last line lands on that line's start, unless the text ends with a break,
  // whose empty line starts at size().
  if (line > 0 && i == chars_.size() && (chars_.empty() || !IsBreak(chars_.size() - 1))) i = LineStart(i);
  // The caret's line is drawn shifted by scroll_x_, so the shift is added back before comparing
  // with unshifted widths.
  const int target = x - r.x - kFieldPadding + (LineOf(i) == LineOf(caret_) ? scroll_x_ : 0);
  const size_t end = LineEnd(i);
  size_t best = i;
  int pen = 0;
  for (size_t k = i; k < end; ++k) {
    const int w = painter.Width(chars_[k]);
    // The caret passes a character once the click reaches its middle. With two characters 10
    // pixels wide, a target of 14 puts it after the first (14 >= 5, 14 < 15).
    if (target >= pen + w / 2) best = k + 1;
    pen += w;
  }
  caret_ = best;
}

}  // namespace kr::windows::gui
