/*
 * Builds the engine's own modal dialogs: a message box, a text prompt, and a save-file or folder
 * picker, each painted into one panel Canvas. Layout asks the subclass for its body size through
 * MeasureBody, centres the panel in the window, places the buttons, and then calls Redraw. Redraw
 * paints the frame and buttons, and the subclass paints its body through DrawBody. Input goes from
 * Handle to KeyDown or the mouse cases. Buttons call the subclass's Press, which decides whether
 * done_ is set, and Dismiss sets the answer used when nobody presses a button. The focus index
 * counts the text fields first, then the list (if any), then the buttons.
 */
#include "windows/gui/dialogs.h"

#include <algorithm>
#include <system_error>

#include "base/sjis.h"

namespace kr::windows::gui {
namespace {

namespace fs = std::filesystem;

// Key codes that are compared with the vk value of key-down events.
enum : int {
  kVkTab = 9, kVkReturn = 13, kVkEscape = 27, kVkSpace = 32, kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38,
  kVkRight = 39, kVkDown = 40, kVkPageUp = 33, kVkPageDown = 34,
};

constexpr int kLineHeight = 18;
constexpr int kFooterHeight = 44;
constexpr int kIconSize = 32;
constexpr int kListRows = 8;
constexpr uint32_t kButtonFace = 0xE1E1E1;
constexpr uint32_t kButtonBorder = 0xADADAD;
constexpr uint32_t kButtonPressed = 0xCCE4F7;
constexpr uint32_t kSelection = 0xCCE8FF;

std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

void DrawDisc(Canvas& c, int x, int y, int size, uint32_t rgb) {
  // Works in doubled offsets from the centre, so even sizes stay symmetric. With size 32, r2 is
  // 256; the corner pixel (0,0) gives 31² + 31² = 1922, which is above 1024 and so stays outside.
  const int r2 = (size / 2) * (size / 2);
  for (int dy = 0; dy < size; ++dy)
    for (int dx = 0; dx < size; ++dx) {
      const int ox = 2 * dx - size + 1, oy = 2 * dy - size + 1;
      if (ox * ox + oy * oy <= 4 * r2) c.Pixel(x + dx, y + dy, rgb);
    }
}

void DrawIcon(Canvas& c, TextPainter& painter, platform::Icon icon, int x, int y) {
  const char* symbol = nullptr;
  uint32_t ink = 0xFFFFFF;
  switch (icon) {
    case platform::Icon::kInformation:
      DrawDisc(c, x, y, kIconSize, 0x1E6FD9);
      symbol = "i";
      break;
    case platform::Icon::kQuestion:
      DrawDisc(c, x, y, kIconSize, 0x1E6FD9);
      symbol = "?";
      break;
    case platform::Icon::kError:
      DrawDisc(c, x, y, kIconSize, 0xD83B01);
      symbol = "x";
      break;
    case platform::Icon::kWarning:
      // A triangle standing on its base.
      for (int dy = 2; dy < kIconSize; ++dy) {
        const int half = dy / 2;
        c.Fill({x + kIconSize / 2 - half, y + dy, 2 * half + 1, 1}, 0xF2C811);
      }
      symbol = "!";
      ink = 0x000000;
      break;
    case platform::Icon::kNone:
      return;
  }
  constexpr int kSymbolSize = 20;
  // The symbol is centred across the icon and placed 2 pixels below the vertical centre.
  const int w = painter.Width(symbol, kSymbolSize);
  painter.Draw(c, symbol, x + (kIconSize - w) / 2, y + (kIconSize - kSymbolSize) / 2 + 2, ink, kSymbolSize);
}

std::string ButtonLabel(platform::Answer a) {
  switch (a) {
    // The "(&Y)" and "(&N)" parts of these labels are what AccessKey reads when a letter key is
    // pressed.
    case platform::Answer::kYes: return Sjis("はい(&Y)");
    case platform::Answer::kNo: return Sjis("いいえ(&N)");
    case platform::Answer::kCancel: return Sjis("キャンセル");
    default: return "OK";
  }
}

// Case-blind comparison of a file name's ending with a pattern "*.ext".
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
  // A pattern that does not start with '*' must equal the whole name exactly; "*.txt" is reduced
  // to the ending ".txt".
  if (pattern.size() < 2 || pattern[0] != '*') return name == pattern;
  const std::string ending = pattern.substr(1);
  return sjis::EndsWithIgnoreCase(name, ending);
}

}  // namespace

// Returns at least one line: empty text gives one empty string. The text ends at a NUL byte. CR,
// LF and CRLF each start a new line. Characters are measured one at a time, and a Shift-JIS
// double-byte character is never split.
std::vector<std::string> WrapText(TextPainter& painter, std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  int line_w = 0;
  size_t last_blank = std::string::npos;  // in `line`
  auto flush = [&] {
    lines.push_back(line);
    line.clear();
    line_w = 0;
    last_blank = std::string::npos;
  };
  for (size_t i = 0; i < text.size() && text[i] != '\0';) {
    if (text[i] == '\r' || text[i] == '\n') {
      // CRLF is consumed as a single break, so it does not leave an empty line between the two
      // parts.
      i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      flush();
      continue;
    }
    // A lead byte that is the last byte of the text is taken on its own.
    const size_t n = sjis::IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
    const std::string c(text.substr(i, n));
    i += n;
    const int w = painter.Width(c);
    // An overflowing character on an empty line stays on that line, so a single character wider
    // than the width still moves forward.
    if (line_w + w > width && !line.empty()) {
      // A blank at position 0 is not used as a break point. The blank itself is dropped: for "ab
      // cd" overflowing at 'd', "ab" is flushed and "c" carries over.
      if (last_blank != std::string::npos && last_blank > 0) {
        // Break after the last blank; the word moves to the next line.
        std::string rest = line.substr(last_blank + 1);
        line.resize(last_blank);
        flush();
        line = rest;
        // The carried-over word is measured again, because its width was part of the old line's
        // width.
        line_w = painter.Width(line);
      } else {
        flush();
      }
    }
    if (c == " ") last_blank = line.size();
    line += c;
    line_w += w;
  }
  // A trailing newline does not add an empty last line: "a\n" gives just "a".
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// --- The frame ---------------------------------------------------------------------

void Dialog::Layout(int window_width, int window_height) {
  window_w_ = std::max(window_width, 1);
  window_h_ = std::max(window_height, 1);
  // The body is at most 520 pixels wide and at least 120, minus the margins. For example, a
  // 300-pixel window gives max_w = 284.
  const int max_w = std::max(std::min(window_w_ - 16, 520), 120);
  int bw = 0, bh = 0;
  MeasureBody(max_w - 2 * kDialogMargin, &bw, &bh);
  const int n = static_cast<int>(buttons_.size());
  const int buttons_w = n * (kDialogButtonWidth + 8) - 8 + 2 * kDialogMargin;
  // The panel is at least 260 wide and wide enough for every button, and is then cut to the
  // window.
  int w = std::max({bw + 2 * kDialogMargin, buttons_w, 260});
  int h = kDialogTitleHeight + bh + 2 * kDialogMargin + kFooterHeight;
  w = std::min(w, window_w_);
  h = std::min(h, window_h_);
  panels_.resize(1);
  panels_[0].rect = {(window_w_ - w) / 2, (window_h_ - h) / 2, w, h};
  body_ = {kDialogMargin, kDialogTitleHeight + kDialogMargin, w - 2 * kDialogMargin, bh};
  // Buttons are right-aligned and placed from the last to the first, with 8 pixels between them.
  int x = w - kDialogMargin - kDialogButtonWidth;
  for (int i = n - 1; i >= 0; --i) {
    buttons_[static_cast<size_t>(i)].rect = {x, h - kFooterHeight + (kFooterHeight - kDialogButtonHeight) / 2,
                                             kDialogButtonWidth, kDialogButtonHeight};
    x -= kDialogButtonWidth + 8;
  }
  Redraw();
}

int Dialog::FocusedButton() const {
  // Turns the focus index into a button index by skipping the fields and the list stop. With one
  // field and no list, focus 1 is button 0.
  const int b = focus_ - FieldCount() - (HasList() ? 1 : 0);
  return b >= 0 && b < static_cast<int>(buttons_.size()) ? b : -1;
}

void Dialog::Redraw() {
  if (panels_.empty()) return;
  Panel& p = panels_[0];
  Canvas& c = p.canvas;
  // Resize also clears an unchanged panel, so every redraw starts from a blank canvas; if
  // allocation fails, nothing is drawn.
  if (!c.Resize(p.rect.w, p.rect.h)) return;
  const int w = p.rect.w, h = p.rect.h;
  c.Fill({0, 0, w, h}, kDialogFace);
  c.Fill({0, 0, w, h - kFooterHeight}, kDialogBody);
  c.Fill({0, kDialogTitleHeight - 1, w, 1}, 0xDADADA);
  c.Outline({0, 0, w, h}, kDialogBorder);
  painter_.Draw(c, caption_, 10, (kDialogTitleHeight - kUiFontSize) / 2, 0x000000);
  DrawBody(c, body_);
  const int focused = FocusedButton();
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const Button& b = buttons_[i];
    // The focused button is highlighted; when focus is not on a button, the default button is
    // highlighted instead.
    const bool hot = static_cast<int>(i) == focused || (focused < 0 && static_cast<int>(i) == default_button_);
    c.Fill(b.rect, static_cast<int>(i) == pressed_ ? kButtonPressed : kButtonFace);
    c.Outline(b.rect, hot ? kDialogAccent : kButtonBorder);
    if (hot) c.Outline({b.rect.x + 1, b.rect.y + 1, b.rect.w - 2, b.rect.h - 2}, kDialogAccent);
    const int lw = painter_.LabelWidth(b.label);
    painter_.DrawLabel(c, b.label, b.rect.x + (b.rect.w - lw) / 2, b.rect.y + (b.rect.h - kUiFontSize) / 2 - 1,
                       0x000000);
  }
  // The window side reads this flag through TakeChanged, which returns it and clears it.
  changed_ = true;
}

bool Dialog::TakeChanged() {
  const bool c = changed_;
  changed_ = false;
  return c;
}

std::optional<Rect> Dialog::TextCaret() const {
  if (focus_ < 0 || focus_ >= FieldCount() || panels_.empty()) return std::nullopt;
  // Field and the painter are not const, so the const object is cast; the caret rectangle is then
  // moved into window coordinates.
  auto* self = const_cast<Dialog*>(this);
  TextField* f = self->Field(focus_);
  if (!f) return std::nullopt;
  Rect r = f->CaretRect(FieldRect(focus_), self->painter_);
  r.x += panels_[0].rect.x;
  r.y += panels_[0].rect.y;
  return r;
}

void Dialog::Cancel() {
  // Dismiss runs only once, even if Cancel is called again.
  if (done_) return;
  Dismiss();
  done_ = true;
}

void Dialog::PressButton(int index) {
  if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
  // Press decides whether the dialog closes; PathDialog can refuse and stay open.
  if (Press(buttons_[static_cast<size_t>(index)].id)) done_ = true;
  Redraw();
}

bool Dialog::KeyDown(int vk, int mods) {
  const int stops = Stops();
  TextField* field = focus_ < FieldCount() ? Field(focus_) : nullptr;
  const bool list = HasList() && focus_ == FieldCount();
  if (vk == kVkTab && stops > 0) {
    // Shift+Tab adds stops - 1 instead of subtracting 1, which avoids a negative modulo: with 3
    // stops, focus 0 goes to 2.
    focus_ = (focus_ + ((mods & platform::kModShift) ? stops - 1 : 1)) % stops;
    Redraw();
    return done_;
  }
  if (vk == kVkEscape) {
    // Presses the button whose id equals EscapeButton(); an id that no button has, such as -1,
    // makes Escape do nothing.
    for (size_t i = 0; i < buttons_.size(); ++i)
      if (buttons_[i].id == EscapeButton()) PressButton(static_cast<int>(i));
    return done_;
  }
  if (vk == kVkReturn) {
    // Return in a multi-line field inserts a line break; Ctrl+Return presses a button instead.
    if (field && field->multi_line() && !(mods & platform::kModControl)) {
      field->Key(vk, mods);
    } else if (list && ListKey(vk)) {
      // The list used it (a folder was entered).
    } else {
      const int b = FocusedButton();
      // With no button focused, Return presses the default button.
      PressButton(b >= 0 ? b : default_button_);
    }
    Redraw();
    return done_;
  }
  if (field) {
    field->Key(vk, mods);
    Redraw();
    return done_;
  }
  if (list) {
    ListKey(vk);
    Redraw();
    return done_;
  }
  const int b = FocusedButton();
  if (b >= 0) {
    if (vk == kVkSpace) {
      PressButton(b);
      return done_;
    }
    if (vk == kVkLeft || vk == kVkRight) {
      const int n = static_cast<int>(buttons_.size());
      // Left and Right wrap around the buttons; n - 1 is added instead of subtracting 1.
      focus_ = ButtonStop((b + (vk == kVkLeft ? n - 1 : 1)) % n);
      Redraw();
      return done_;
    }
  }
  // The access keys of the buttons.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    // Letters and digits are compared with each button's AccessKey, and only the first match is
    // pressed.
    for (size_t i = 0; i < buttons_.size(); ++i)
      if (AccessKey(buttons_[i].label) == static_cast<char>(vk)) {
        PressButton(static_cast<int>(i));
        break;
      }
  }
  return done_;
}

bool Dialog::Handle(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  // Once the dialog is done, every later event is ignored; mouse positions are made relative to
  // the panel.
  if (done_ || panels_.empty()) return done_;
  const Rect& at = panels_[0].rect;
  const int x = e.a - at.x, y = e.b - at.y;
  switch (e.type) {
    case T::kKeyDown:
      return KeyDown(e.a, e.c);
    case T::kTextInput:
    case T::kTextEditing:
      if (focus_ < FieldCount()) {
        TextField* f = Field(focus_);
        if (e.type == T::kTextInput) {
          // Committed text clears the pending composition before it is inserted.
          f->SetComposition({});
          f->Insert(e.text);
        } else {
          f->SetComposition(e.text);
        }
        Redraw();
      }
      break;
    case T::kMouseDown:
      // Mouse-down only arms a button; the button is pressed on mouse-up, and only if the pointer
      // is still inside that same button.
      for (size_t i = 0; i < buttons_.size(); ++i)
        if (Contains(buttons_[i].rect, x, y)) {
          pressed_ = static_cast<int>(i);
          focus_ = ButtonStop(pressed_);
        }
      for (int f = 0; f < FieldCount(); ++f)
        if (Contains(FieldRect(f), x, y)) {
          focus_ = f;
          Field(f)->Click(x, y, FieldRect(f), painter_);
        }
      if (HasList() && Contains(ListRect(), x, y)) {
        focus_ = FieldCount();
        ListClick(x, y);
      }
      Redraw();
      break;
    case T::kMouseUp: {
      const int was = pressed_;
      pressed_ = -1;
      // Releasing outside the armed button disarms it without pressing it.
      if (was >= 0 && Contains(buttons_[static_cast<size_t>(was)].rect, x, y))
        PressButton(was);
      else
        Redraw();
      break;
    }
    case T::kWheel:
      if (HasList()) {
        ListWheel(e.a);
        Redraw();
      }
      break;
    default:
      break;
  }
  return done_;
}

// --- Message box ----------------------------------------------------------------------

MessageBoxDialog::MessageBoxDialog(const platform::MessageBoxSpec& spec, TextPainter& painter)
    : Dialog(painter), spec_(spec) {
  SetCaption(spec.caption);
  // Button ids run from 1 to n. The spec's 1-based default button becomes a 0-based index, and a
  // value out of range falls back to the first button.
  const int n = platform::ButtonCount(spec.buttons);
  for (int i = 1; i <= n; ++i) AddButton(ButtonLabel(platform::ButtonAnswer(spec.buttons, i)), i);
  default_button_ = spec.default_button >= 1 && spec.default_button <= n ? spec.default_button - 1 : 0;
  SetFocus(default_button_);
  answer_ = platform::DefaultAnswer(spec);
}

void MessageBoxDialog::MeasureBody(int max_width, int* width, int* height) {
  // The icon takes 32 + 12 pixels, and the text wraps in the remaining width, which is never below
  // 40.
  const int icon = spec_.icon == platform::Icon::kNone ? 0 : kIconSize + 12;
  lines_ = WrapText(painter(), spec_.text, std::max(max_width - icon, 40));
  int text_w = 0;
  for (const std::string& l : lines_) text_w = std::max(text_w, painter().Width(l));
  *width = icon + text_w;
  *height = std::max(icon ? kIconSize : 0, static_cast<int>(lines_.size()) * kLineHeight);
}

void MessageBoxDialog::DrawBody(Canvas& canvas, const Rect& r) {
  int x = r.x;
  if (spec_.icon != platform::Icon::kNone) {
    DrawIcon(canvas, painter(), spec_.icon, r.x, r.y);
    x += kIconSize + 12;
  }
  const int text_h = static_cast<int>(lines_.size()) * kLineHeight;
  // When the icon is taller than the text, the text is centred beside it; for example, one
  // 18-pixel line in a 32-pixel body starts 7 pixels down.
  int y = r.y + std::max((r.h - text_h) / 2, 0);
  for (const std::string& l : lines_) {
    painter().Draw(canvas, l, x, y + 2, 0x000000);
    y += kLineHeight;
  }
}

bool MessageBoxDialog::Press(int id) {
  // Every press closes the box, and the answer is looked up from the button id.
  answer_ = platform::ButtonAnswer(spec_.buttons, id);
  return true;
}

// Nobody answered (or the window went): the default button.
void MessageBoxDialog::Dismiss() { answer_ = platform::DefaultAnswer(spec_); }

int MessageBoxDialog::EscapeButton() const {
  // Escape presses Cancel when the box has one, and OK in an OK-only box; a Yes/No box returns -1,
  // so Escape does nothing there.
  switch (spec_.buttons) {
    case platform::Buttons::kOk: return 1;
    case platform::Buttons::kOkCancel: return 2;
    case platform::Buttons::kYesNoCancel: return 3;
    case platform::Buttons::kYesNo: return -1;
  }
  return -1;
}

// --- Text input -------------------------------------------------------------------------

TextInputDialog::TextInputDialog(const platform::TextInputSpec& spec, TextPainter& painter)
    : Dialog(painter), spec_(spec) {
  SetCaption(spec.caption);
  field_.SetMultiLine(spec.multi_line);
  field_.SetLimit(spec.max_bytes);
  field_.SetText(spec.initial);
  AddButton("OK", 1);
  // Cancel (id 2) exists only when the spec asks for it; OK is always id 1.
  if (spec.cancel_button) AddButton(Sjis("キャンセル"), 2);
  default_button_ = 0;
  SetFocus(0);
}

void TextInputDialog::MeasureBody(int max_width, int* width, int* height) {
  lines_ = spec_.prompt.empty() ? std::vector<std::string>() : WrapText(painter(), spec_.prompt, max_width);
  const int prompt_h = static_cast<int>(lines_.size()) * kLineHeight;
  // A multi-line field is six lines tall, including padding and border; a single-line field is 24
  // pixels.
  const int field_h = spec_.multi_line ? 6 * kFieldLineHeight + 2 * kFieldPadding + 2 : 24;
  *width = std::min(max_width, spec_.multi_line ? 460 : 360);
  *height = prompt_h + (prompt_h ? 6 : 0) + field_h;
}

void TextInputDialog::DrawBody(Canvas& canvas, const Rect& r) {
  int y = r.y;
  for (const std::string& l : lines_) {
    painter().Draw(canvas, l, r.x, y + 2, 0x000000);
    y += kLineHeight;
  }
  if (!lines_.empty()) y += 6;
  // The field rectangle is recorded here at draw time, and the field takes whatever height is left
  // in the body.
  field_rect_ = {r.x, y, r.w, r.y + r.h - y};
  field_.Draw(canvas, painter(), field_rect_, focus() == 0);
}

bool TextInputDialog::Press(int id) {
  // Any id other than 1 counts as Cancel and drops the text.
  if (id == 1)
    answer_ = {platform::TextAnswer::Kind::kOk, field_.text()};
  else
    answer_ = {platform::TextAnswer::Kind::kCancel, {}};
  return true;
}

void TextInputDialog::Dismiss() {
  // A dialog without Cancel can only be answered with OK.
  if (spec_.cancel_button)
    answer_ = {platform::TextAnswer::Kind::kCancel, {}};
  else
    answer_ = {platform::TextAnswer::Kind::kOk, field_.text()};
}

// --- Save file and folder ------------------------------------------------------------------

PathDialog::PathDialog(Mode mode, const std::string& title, const std::string& filter_label,
                       const std::string& pattern, const std::string& initial, TextPainter& painter)
    : Dialog(painter), mode_(mode), prompt_(title), filter_label_(filter_label), pattern_(pattern) {
  SetCaption(mode == Mode::kSaveFile ? title : Sjis("フォルダーの参照"));
  std::error_code ec;
  // An empty start path means the current folder, and a relative one is resolved against it.
  fs::path start = initial.empty() ? fs::current_path(ec) : fs::path(initial);
  if (start.is_relative()) start = fs::current_path(ec) / start;
  std::string name;
  // In save mode, a start path that is not a folder is split into its folder and a file name kept
  // for the field.
  if (mode == Mode::kSaveFile && !fs::is_directory(start, ec)) {
    name = start.filename().string();
    start = start.parent_path();
  }
  // A folder that does not exist falls back to the current folder.
  if (!fs::is_directory(start, ec)) start = fs::current_path(ec);
  Enter(start);
  // Enter filled the field while it was still empty, so the file name is put back here.
  if (mode == Mode::kSaveFile) field_.SetText(sjis::FromUtf8((folder_ / name).string()));
  AddButton(mode == Mode::kSaveFile ? Sjis("保存(&S)") : std::string("OK"), 1);
  AddButton(Sjis("キャンセル"), 2);
  default_button_ = 0;
  SetFocus(0);
}

std::vector<std::string> PathDialog::entries() const {
  std::vector<std::string> out;
  // Folder names are shown with a trailing "/", except "..".
  for (const Entry& e : entries_) out.push_back(e.folder && e.name != ".." ? e.name + "/" : e.name);
  return out;
}

fs::path PathDialog::FieldPath() const {
  // The field holds Shift-JIS text, so it is converted to UTF-8 before it becomes a path; a
  // relative entry is taken from the shown folder, and ".." parts are removed.
  fs::path p(sjis::ToUtf8(field_.text()));
  if (p.is_relative()) p = folder_ / p;
  return p.lexically_normal();
}

void PathDialog::Enter(const fs::path& folder) {
  std::error_code ec;
  // In save mode, the typed file name is kept so that changing folder does not lose it.
  const std::string name = mode_ == Mode::kSaveFile ? FieldPath().filename().string() : std::string();
  folder_ = fs::absolute(folder, ec).lexically_normal();
  // Drops the trailing separator left by normalising, so that parent_path and filename behave; a
  // root has no relative path and therefore gets no "..".
  if (folder_.has_relative_path() && folder_.filename().empty()) folder_ = folder_.parent_path();
  entries_.clear();
  if (folder_.has_relative_path()) entries_.push_back({"..", true});
  std::vector<Entry> folders, files;
  constexpr size_t kMostEntries = 10000;  // a huge folder shows its first names
  // Listing stops at the first error or after 10000 names. Names starting with '.' are skipped,
  // and files are listed only in save mode and only when they match the pattern.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end && folders.size() + files.size() < kMostEntries;
       it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.empty() || n[0] == '.') continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec))
      folders.push_back({n, true});
    else if (mode_ == Mode::kSaveFile && MatchesPattern(n, pattern_))
      files.push_back({n, false});
  }
  auto by_name = [](const Entry& a, const Entry& b) {
    return sjis::ToLowerAscii(a.name) < sjis::ToLowerAscii(b.name);
  };
  // Folders come first and then files, each group sorted by ASCII-lowercased name.
  std::sort(folders.begin(), folders.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  entries_.insert(entries_.end(), folders.begin(), folders.end());
  entries_.insert(entries_.end(), files.begin(), files.end());
  // Entering a folder clears the selection and scrolls the list back to the top.
  selected_ = -1;
  first_row_ = 0;
  field_.SetText(sjis::FromUtf8((mode_ == Mode::kSaveFile ? folder_ / name : folder_).string()));
}

void PathDialog::Pick(size_t index) {
  if (index >= entries_.size()) return;
  const Entry& e = entries_[index];
  // Picking a folder enters it at once, and ".." goes to the parent; picking a file only fills the
  // field.
  if (e.folder) {
    Enter(e.name == ".." ? folder_.parent_path() : folder_ / e.name);
  } else {
    field_.SetText(sjis::FromUtf8((folder_ / e.name).string()));
  }
}

void PathDialog::MeasureBody(int max_width, int* width, int* height) {
  *width = std::min(max_width, 480);
  *height = kLineHeight + 6 + 24 + 8 + kListRows * kLineHeight + 2;
}

void PathDialog::DrawBody(Canvas& canvas, const Rect& r) {
  std::string prompt = mode_ == Mode::kSaveFile ? filter_label_ : prompt_;
  painter().Draw(canvas, prompt, r.x, r.y + 2, 0x000000);
  field_rect_ = {r.x, r.y + kLineHeight + 6, r.w, 24};
  field_.Draw(canvas, painter(), field_rect_, focus() == 0);
  list_rect_ = {r.x, field_rect_.y + 24 + 8, r.w, kListRows * kLineHeight + 2};
  canvas.Fill(list_rect_, kFieldBackground);
  canvas.Outline(list_rect_, focus() == 1 ? kFieldFocusBorder : kFieldBorder);
  // Rows are drawn on their own canvas, so long names are cut at the list's inner edge before
  // being copied in.
  Canvas rows;
  if (!rows.Resize(list_rect_.w - 2, list_rect_.h - 2)) return;
  rows.Fill({0, 0, rows.width(), rows.height()}, kFieldBackground);
  for (int row = 0; row < kListRows; ++row) {
    const size_t i = static_cast<size_t>(first_row_ + row);
    if (i >= entries_.size()) break;
    const int y = row * kLineHeight;
    if (static_cast<int>(i) == selected_) rows.Fill({0, y, rows.width(), kLineHeight}, kSelection);
    const Entry& e = entries_[i];
    const std::string shown = e.folder && e.name != ".." ? e.name + "/" : e.name;
    painter().Draw(rows, sjis::FromUtf8(shown), 4, y + 3, e.folder ? 0x1F4E79 : 0x000000);
  }
  // Where the shown rows lie among all entries.
  if (static_cast<int>(entries_.size()) > kListRows) {
    const int track = rows.height();
    const int total = static_cast<int>(entries_.size());
    // With a 144-pixel track, 40 entries and first_row_ 10, the thumb starts at 36 and is 28 long;
    // it is never shorter than 6.
    const int top = track * first_row_ / total;
    const int len = std::max(track * kListRows / total, 6);
    rows.Fill({rows.width() - 4, top, 3, len}, 0xA0A0A0);
  }
  canvas.Blit(rows, list_rect_.x + 1, list_rect_.y + 1);
}

bool PathDialog::ListKey(int vk) {
  const int n = static_cast<int>(entries_.size());
  if (n == 0) return false;
  switch (vk) {
    // With nothing selected (-1), both Up and Down select the first entry.
    case kVkUp: selected_ = std::max(selected_ - 1, 0); break;
    case kVkDown: selected_ = std::min(selected_ + 1, n - 1); break;
    case kVkPageUp: selected_ = std::max(selected_ - kListRows, 0); break;
    case kVkPageDown: selected_ = std::min(selected_ + kListRows, n - 1); break;
    case kVkHome: selected_ = 0; break;
    case kVkEnd: selected_ = n - 1; break;
    case kVkReturn:
      if (selected_ >= 0 && entries_[static_cast<size_t>(selected_)].folder) {
        Pick(static_cast<size_t>(selected_));
        return true;
      }
      return false;
    default:
      return false;
  }
  // Scrolls just enough to keep the selection among the eight visible rows.
  if (selected_ < first_row_) first_row_ = selected_;
  if (selected_ >= first_row_ + kListRows) first_row_ = selected_ - kListRows + 1;
  // Moving onto a file puts its path in the field; moving onto a folder does not enter it, and
  // only Return enters it.
  if (!entries_[static_cast<size_t>(selected_)].folder) Pick(static_cast<size_t>(selected_));
  return true;
}

void PathDialog::ListClick(int, int y) {
  // The 1-pixel border is subtracted before dividing by the 18-pixel row height.
  const int row = (y - list_rect_.y - 1) / kLineHeight;
  const int i = first_row_ + row;
  if (row < 0 || i >= static_cast<int>(entries_.size())) return;
  selected_ = i;
  Pick(static_cast<size_t>(i));
}

void PathDialog::ListWheel(int delta) {
  const int most = std::max(static_cast<int>(entries_.size()) - kListRows, 0);
  // Each 40 units of wheel delta scroll one row, so a delta of 120 moves the list up 3 rows; the
  // scroll is kept between 0 and the last full page.
  first_row_ = std::clamp(first_row_ - delta / 40, 0, most);
}

bool PathDialog::Press(int id) {
  if (id != 1) {
    answer_ = {platform::TextAnswer::Kind::kCancel, {}};
    return true;
  }
  std::error_code ec;
  const fs::path p = FieldPath();
  // In folder mode, an existing folder is the answer. In save mode, an existing folder is entered
  // and the dialog stays open.
  if (fs::is_directory(p, ec)) {
    if (mode_ == Mode::kFolder) {
      answer_ = {platform::TextAnswer::Kind::kOk, p.string()};
      return true;
    }
    // Saving into a folder: the dialog goes there.
    Enter(p);
    return false;
  }
  // A file to save needs an existing folder; a folder must exist.
  if (mode_ == Mode::kFolder || !fs::is_directory(p.parent_path(), ec) || p.filename().empty()) return false;
  answer_ = {platform::TextAnswer::Kind::kOk, p.string()};
  return true;
}

// Closing the dialog without pressing a button always cancels.
void PathDialog::Dismiss() { answer_ = {platform::TextAnswer::Kind::kCancel, {}}; }

}  // namespace kr::windows::gui
