// Text for the engine's own menus and dialogs, drawn with the engine's text
// renderer in the desktop font stand-in ("ＭＳ Ｐゴシック", else the default
// font). It has a renderer of its own, so drawing a menu never touches the
// text styles or glyph cache the scripts use, and its reports go nowhere:
// a font that cannot be used draws nothing.
//
// Captions may mark an access key with "&" ("&File" shows "File" with the F
// underlined; "&&" is a plain "&").
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dialogs.h"
#include "core/error_report.h"
#include "windows/gui/canvas.h"

namespace kr::text {
class FontSource;
class TextSystem;
}  // namespace kr::text

namespace kr::windows::gui {

inline constexpr int kUiFontSize = 12;

// A caption without its "&" marks, and the byte position (in the result) of
// the access key, -1 when none.
struct Label {
  std::string text;
  int access = -1;
};
Label ParseLabel(std::string_view caption);
// The access key of a caption as an upper-case ASCII letter or digit; 0
// when it has none.
char AccessKey(std::string_view caption);

class TextPainter {
 public:
  // Fonts from fontconfig, read on the first use.
  TextPainter();
  // Fonts from `source` (tests).
  explicit TextPainter(std::unique_ptr<text::FontSource> source);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Draws Shift-JIS `text` with the top of its cells at y; returns the x
  // after it.
  int Draw(Canvas& canvas, std::string_view text, int x, int y, uint32_t rgb, int size = kUiFontSize);
  int Width(std::string_view text, int size = kUiFontSize);
  // A caption with its access key underlined.
  int DrawLabel(Canvas& canvas, std::string_view caption, int x, int y, uint32_t rgb, int size = kUiFontSize);
  int LabelWidth(std::string_view caption, int size = kUiFontSize) { return Width(ParseLabel(caption).text, size); }

 private:
  class Silent final : public platform::Dialogs {
   public:
    platform::Answer ShowMessageBox(const platform::MessageBoxSpec&) override { return platform::Answer::kOk; }
    platform::ErrorDialogAnswer ErrorDialog(const platform::ErrorDialogSpec&) override { return {}; }
  };
  text::TextSystem* Text(int size, uint32_t rgb);
  static int Advance(text::TextSystem& t, std::string_view character, int size);

  std::unique_ptr<text::FontSource> source_;
  Silent silent_;
  std::atomic<uint8_t> stop_{0};
  core::ErrorReporter errors_{silent_, stop_};
  std::unique_ptr<text::TextSystem> text_;
};

}  // namespace kr::windows::gui
