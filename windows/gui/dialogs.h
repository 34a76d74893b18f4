// The engine's own dialogs, drawn over the main window when the desktop
// cannot show one (no zenity or kdialog for text, file and folder dialogs;
// a message box SDL could not show): a message box with its buttons,
// default button and icon; a text input of one line (OK, optionally
// Cancel) or several lines (OK and Cancel); a save-file dialog and a folder
// dialog that list the folder they are in.
//
// Each is an Overlay the window chrome runs modally. Keys: Tab and
// Shift+Tab move the focus, Enter presses the focused (or default) button,
// Escape cancels where there is a Cancel button, the access keys of "はい(Y)"
// and "いいえ(N)" press them; a field of several lines takes Enter as a line
// break and Ctrl+Enter as OK.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "windows/gui/overlay.h"
#include "windows/gui/text_field.h"
#include "windows/gui/text_painter.h"

namespace kr::windows::gui {

inline constexpr int kDialogTitleHeight = 26;
inline constexpr int kDialogButtonWidth = 84;
inline constexpr int kDialogButtonHeight = 24;
inline constexpr int kDialogMargin = 14;
inline constexpr uint32_t kDialogFace = 0xF0F0F0;
inline constexpr uint32_t kDialogBody = 0xFFFFFF;
inline constexpr uint32_t kDialogBorder = 0x888888;
inline constexpr uint32_t kDialogAccent = 0x0078D7;

// Splits a text into lines no wider than `width`: at line breaks, else
// after a blank, else between any two characters.
std::vector<std::string> WrapText(TextPainter& painter, std::string_view text, int width);

// The frame all dialogs share: caption, body, buttons along the bottom.
class Dialog : public Overlay {
 public:
  explicit Dialog(TextPainter& painter) : painter_(painter) {}

  void Layout(int window_width, int window_height) override;
  bool Handle(const platform::WindowEvent& e) override;
  void Cancel() override;
  bool done() const override { return done_; }
  const std::vector<Panel>& panels() const override { return panels_; }
  bool TakeChanged() override;
  std::optional<Rect> TextCaret() const override;

 protected:
  struct Button {
    std::string label;  // Shift-JIS, "&" before the access key
    int id = 0;
    Rect rect;  // panel coordinates
  };
  // Focus stops: the fields (0..fields-1), the list, then the buttons.
  virtual int FieldCount() const { return 0; }
  virtual TextField* Field(int) { return nullptr; }
  virtual Rect FieldRect(int) const { return {}; }
  virtual bool HasList() const { return false; }
  // The body's size for a dialog `max_width` wide at most.
  virtual void MeasureBody(int max_width, int* width, int* height) = 0;
  // Draws the body into `r` of the panel.
  virtual void DrawBody(Canvas& canvas, const Rect& r) = 0;
  // A button was pressed; the dialog ends unless this returns false.
  virtual bool Press(int id) = 0;
  // The answer when nothing was pressed (Escape, the window closed).
  virtual void Dismiss() = 0;
  // Escape presses this button (-1: Escape does nothing).
  virtual int EscapeButton() const = 0;
  // List handling (dialogs with a list).
  virtual bool ListKey(int) { return false; }
  virtual void ListClick(int, int) {}
  virtual void ListWheel(int) {}
  virtual Rect ListRect() const { return {}; }

  void SetCaption(std::string caption) { caption_ = std::move(caption); }
  void AddButton(std::string label, int id) { buttons_.push_back({std::move(label), id, {}}); }
  void Finish() { done_ = true; }
  void Redraw();
  const Rect& body() const { return body_; }
  TextPainter& painter() { return painter_; }
  int focus() const { return focus_; }
  void SetFocus(int stop) { focus_ = stop; }
  int default_button_ = 0;  // index into buttons_

 private:
  int Stops() const { return FieldCount() + (HasList() ? 1 : 0) + static_cast<int>(buttons_.size()); }
  int ButtonStop(int index) const { return FieldCount() + (HasList() ? 1 : 0) + index; }
  int FocusedButton() const;
  void PressButton(int index);
  bool KeyDown(int vk, int mods);

  TextPainter& painter_;
  std::string caption_;
  std::vector<Button> buttons_;
  std::vector<Panel> panels_;
  Rect body_;
  int window_w_ = 0, window_h_ = 0;
  int focus_ = 0;
  int pressed_ = -1;  // button under a mouse press
  bool done_ = false;
  bool changed_ = true;
};

class MessageBoxDialog final : public Dialog {
 public:
  MessageBoxDialog(const platform::MessageBoxSpec& spec, TextPainter& painter);
  platform::Answer answer() const { return answer_; }

 private:
  void MeasureBody(int max_width, int* width, int* height) override;
  void DrawBody(Canvas& canvas, const Rect& r) override;
  bool Press(int id) override;
  void Dismiss() override;
  int EscapeButton() const override;

  platform::MessageBoxSpec spec_;
  std::vector<std::string> lines_;
  platform::Answer answer_ = platform::Answer::kCancel;
};

class TextInputDialog final : public Dialog {
 public:
  TextInputDialog(const platform::TextInputSpec& spec, TextPainter& painter);
  platform::TextAnswer answer() const { return answer_; }
  TextField& field() { return field_; }

 private:
  int FieldCount() const override { return 1; }
  TextField* Field(int) override { return &field_; }
  Rect FieldRect(int) const override { return field_rect_; }
  void MeasureBody(int max_width, int* width, int* height) override;
  void DrawBody(Canvas& canvas, const Rect& r) override;
  bool Press(int id) override;
  void Dismiss() override;
  int EscapeButton() const override { return spec_.cancel_button ? 2 : -1; }

  platform::TextInputSpec spec_;
  TextField field_;
  std::vector<std::string> lines_;
  Rect field_rect_;
  platform::TextAnswer answer_;
};

// The save-file and folder dialogs: a path field and the folder's contents
// (".." first, then its folders, then, when saving, its files that match
// the pattern).
class PathDialog final : public Dialog {
 public:
  enum class Mode { kSaveFile, kFolder };
  PathDialog(Mode mode, const std::string& title, const std::string& filter_label, const std::string& pattern,
             const std::string& initial_host_path, TextPainter& painter);
  // kOk with a host path, or kCancel.
  platform::TextAnswer answer() const { return answer_; }
  TextField& field() { return field_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::vector<std::string> entries() const;  // shown names (UTF-8), folders ending in "/"

 private:
  struct Entry {
    std::string name;  // UTF-8; ".." for the parent
    bool folder = false;
  };
  int FieldCount() const override { return 1; }
  TextField* Field(int) override { return &field_; }
  Rect FieldRect(int) const override { return field_rect_; }
  bool HasList() const override { return true; }
  void MeasureBody(int max_width, int* width, int* height) override;
  void DrawBody(Canvas& canvas, const Rect& r) override;
  bool Press(int id) override;
  void Dismiss() override;
  int EscapeButton() const override { return 2; }
  bool ListKey(int vk) override;
  void ListClick(int x, int y) override;
  void ListWheel(int delta) override;
  Rect ListRect() const override { return list_rect_; }

  void Enter(const std::filesystem::path& folder);
  void Pick(size_t index);
  std::filesystem::path FieldPath() const;

  Mode mode_;
  std::string prompt_, filter_label_, pattern_;
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  TextField field_;
  Rect field_rect_, list_rect_;
  int selected_ = -1, first_row_ = 0;
  platform::TextAnswer answer_{platform::TextAnswer::Kind::kCancel, {}};
};

}  // namespace kr::windows::gui
