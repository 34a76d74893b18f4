/*
 * Puts a one-line TextField on a window as a gui::Attachment: the field draws into the panel
 * canvas, and WindowChrome routes window events to Handle and reads the panel, TakeChanged and
 * TextCaret. Each change calls Redraw, which marks the panel as changed for the chrome to collect.
 * Open replaces any open box and attaches it; Close detaches it.
 */
#include "windows/edit_box.h"

namespace kr::windows {

EditBox::EditBox(WindowChrome& chrome) : chrome_(chrome) {}

EditBox::~EditBox() { Close(); }

void EditBox::Open(platform::WindowHandle window, const platform::Rect& rect, std::string_view text, size_t limit) {
  Close();
  window_ = window;
  // Each side is at least 8 pixels; a 100 x 4 rectangle becomes 100 x 8.
  panel_.rect = {rect.x, rect.y, std::max(rect.w, 8), std::max(rect.h, 8)};
  field_.SetMultiLine(false);
  field_.SetLimit(limit);
  field_.SetText(text);
  focused_ = false;
  Redraw();
  chrome_.Attach(window_, this);
}

void EditBox::Close() {
  // Closing a closed box does nothing, so the destructor and Open can call Close unconditionally.
  if (window_ == platform::kNoWindow) return;
  const platform::WindowHandle w = window_;
  // window_ is cleared before Detach, so open() is already false while the chrome detaches the
  // box.
  window_ = platform::kNoWindow;
  focused_ = false;
  chrome_.Detach(w, this);
}

void EditBox::SetFocus(bool focused) {
  if (!open() || focused_ == focused) return;
  focused_ = focused;
  Redraw();
  chrome_.Refresh(window_, this);
}

void EditBox::SetText(std::string_view text) {
  field_.SetText(text);
  Redraw();
  if (open()) chrome_.Refresh(window_, this);
}

void EditBox::Redraw() {
  // When the canvas cannot be resized, changed_ stays unset and the old picture remains.
  if (!panel_.canvas.Resize(panel_.rect.w, panel_.rect.h)) return;
  field_.Draw(panel_.canvas, chrome_.painter(), {0, 0, panel_.rect.w, panel_.rect.h}, focused_);
  changed_ = true;
}

bool EditBox::Handle(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  if (!open() || e.window != window_) return false;
  switch (e.type) {
    case T::kMouseDown: {
      const bool inside = gui::Contains(panel_.rect, e.a, e.b);
      if (inside) field_.Click(e.a - panel_.rect.x, e.b - panel_.rect.y, {0, 0, panel_.rect.w, panel_.rect.h},
                               chrome_.painter());
      // A click inside always redraws, because the caret may have moved; a click outside redraws
      // only when it removes the focus. An outside click returns false, so the game still receives
      // it.
      if (inside != focused_ || inside) {
        focused_ = inside;
        Redraw();
      }
      return inside;
    }
    case T::kMouseUp:
    case T::kMouseMove:
      return gui::Contains(panel_.rect, e.a, e.b) && focused_;
    case T::kKeyDown:
      if (!focused_) return false;
      // While focused, every key-down is claimed; only a key the field acted on triggers a redraw.
      if (field_.Key(e.a, e.c)) Redraw();
      return true;
    case T::kTextInput:
      if (!focused_) return false;
      // Committed text ends any composition in progress before it is inserted.
      field_.SetComposition({});
      field_.Insert(e.text);
      Redraw();
      return true;
    case T::kTextEditing:
      if (!focused_) return false;
      field_.SetComposition(e.text);
      Redraw();
      return true;
    default:
      return false;
  }
}

bool EditBox::TakeChanged() { return std::exchange(changed_, false); }

std::optional<gui::Rect> EditBox::TextCaret() const {
  if (!open() || !focused_) return std::nullopt;
  // The caret is in panel coordinates and is moved into the window's: caret (5, 2) in a panel at
  // (100, 40) gives (105, 42).
  gui::Rect r = field_.CaretRect({0, 0, panel_.rect.w, panel_.rect.h}, chrome_.painter());
  r.x += panel_.rect.x;
  r.y += panel_.rect.y;
  return r;
}

}  // namespace kr::windows
