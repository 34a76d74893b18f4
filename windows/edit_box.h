// The edit box a script puts on the main window (the system function that
// creates an edit control): a one-line text field drawn over the picture,
// taking the keyboard while it has the focus, typed text through the
// platform's text input so input methods work, and up to 256 characters.
//
//   EditBox box(chrome);
//   box.Open(main_window, {x, y, width, height}, sjis_text, 256);
//   box.SetFocus(true);            // it takes the keys and typed text
//   std::string t = box.text();    // Shift-JIS
//   box.Close();
//
// A click on it gives it the focus, a click elsewhere takes the focus away
// (that click still reaches the game). Keys it uses do not reach the
// window's key events; the key table the input step samples still sees
// them, as it saw every key with the original edit control.
#pragma once

#include <optional>
#include <string>

#include "windows/gui/overlay.h"
#include "windows/gui/text_field.h"
#include "windows/window_chrome.h"

namespace kr::windows {

inline constexpr size_t kEditBoxLimit = 256;

class EditBox final : public gui::Attachment {
 public:
  explicit EditBox(WindowChrome& chrome);
  ~EditBox() override;
  EditBox(const EditBox&) = delete;
  EditBox& operator=(const EditBox&) = delete;

  // Shows the box at `rect` (the window's client coordinates) with `text`
  // (Shift-JIS), limited to `limit` bytes; replaces a box already open.
  void Open(platform::WindowHandle window, const platform::Rect& rect, std::string_view text,
            size_t limit = kEditBoxLimit);
  void Close();
  bool open() const { return window_ != platform::kNoWindow; }
  void SetFocus(bool focused);
  bool focused() const { return focused_; }
  std::string text() const { return field_.text(); }
  void SetText(std::string_view text);

  // gui::Attachment
  const gui::Panel& panel() const override { return panel_; }
  bool Handle(const platform::WindowEvent& e) override;
  bool TakeChanged() override;
  std::optional<gui::Rect> TextCaret() const override;

 private:
  void Redraw();

  WindowChrome& chrome_;
  platform::WindowHandle window_ = platform::kNoWindow;
  gui::Panel panel_;
  mutable gui::TextField field_;
  bool focused_ = false;
  bool changed_ = false;
};

}  // namespace kr::windows
