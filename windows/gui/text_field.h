// An edit field of the engine's own dialogs and of the edit box scripts put
// on the main window: one line, or several. Typed text comes from the
// platform's text input (so input methods work: their composition is shown
// underlined at the caret until committed); the text is kept in Shift-JIS
// and limited in Shift-JIS bytes, as the engine's edit controls were.
// Characters Shift-JIS cannot hold are not taken.
//
// Keys: Left, Right, Home, End (of the line), Up and Down (several lines),
// Backspace, Delete, Enter (a line break, in a field of several lines).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "windows/gui/canvas.h"
#include "windows/gui/text_painter.h"

namespace kr::windows::gui {

inline constexpr uint32_t kFieldBackground = 0xFFFFFF;
inline constexpr uint32_t kFieldBorder = 0x7A7A7A;
inline constexpr uint32_t kFieldFocusBorder = 0x0078D7;
inline constexpr int kFieldPadding = 3;
inline constexpr int kFieldLineHeight = kUiFontSize + 4;

class TextField {
 public:
  // "\r\n" (and a lone "\n") are line breaks in a field of several lines;
  // a field of one line keeps only the first line.
  void SetText(std::string_view sjis_text);
  std::string text() const;  // Shift-JIS, line breaks as "\r\n"
  // 0 = no limit.
  void SetLimit(size_t bytes) { limit_ = bytes; }
  void SetMultiLine(bool multi) { multi_ = multi; }
  bool multi_line() const { return multi_; }

  // Editing keys; true when the key was used.
  bool Key(int vk, int mods);
  // Typed (committed) text, UTF-8.
  void Insert(std::string_view utf8);
  // What the input method composes (UTF-8; empty when nothing).
  void SetComposition(std::string utf8) { composition_ = std::move(utf8); }
  const std::string& composition() const { return composition_; }
  // Puts the caret at the character nearest to (x, y) of a field drawn in `r`.
  void Click(int x, int y, const Rect& r, TextPainter& painter);

  // Draws the field into `r` of the canvas.
  void Draw(Canvas& canvas, TextPainter& painter, const Rect& r, bool focused);
  // Where the caret is when drawn in `r`.
  Rect CaretRect(const Rect& r, TextPainter& painter);

  size_t caret() const { return caret_; }
  size_t size() const { return chars_.size(); }

 private:
  static constexpr const char* kBreak = "\r\n";
  size_t Bytes() const;
  bool IsBreak(size_t i) const { return chars_[i] == kBreak; }
  size_t LineStart(size_t i) const;
  size_t LineEnd(size_t i) const;
  size_t LineOf(size_t i) const;
  // The x (pixels from the text's left) of character position i on its line.
  int XOf(size_t i, TextPainter& painter) const;
  bool InsertChar(std::string c);
  void KeepCaretVisible(const Rect& r, TextPainter& painter);

  std::vector<std::string> chars_;  // one Shift-JIS character each; "\r\n" for a break
  size_t caret_ = 0;
  size_t limit_ = 0;
  bool multi_ = false;
  std::string composition_;
  int scroll_x_ = 0;      // pixels (one line)
  size_t first_line_ = 0;  // lines (several lines)
};

}  // namespace kr::windows::gui
