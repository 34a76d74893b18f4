/*
 * Builds and delivers error reports. A report's text is looked up in three places: first the
 * built-in table, which holds the licence notice under 100000 and the shared built-in error texts,
 * each converted to Shift-JIS once; then the texts given to SetTexts; then a fallback text. Emit
 * fills in the arguments, may put a header naming the script and line from the location source in
 * front, writes one UTF-8 line ending in the English gloss to the line sink, updates the stop flag
 * and the fatal state under the mutex, and shows a dialog only for the first report. Notice and
 * the warning helpers only write a line.
 */
#include "core/error_report.h"

#include <cstdio>
#include <map>

#include "base/sjis.h"
#include "core/builtin_error_texts.h"
#include "core/error_glosses.h"

namespace kr::core {
namespace {

constexpr char kLicenceNotice[] =
    "Kirano uses the following libraries.\n\n"
    "SDL2 - zlib licence. Copyright (C) 1997-2023 Sam Lantinga.\n"
    "zlib - zlib licence. Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.\n"
    "libpng - PNG Reference Library License version 2. Copyright (c) 1995-2022 The PNG Reference Library Authors.\n"
    "libjpeg-turbo - IJG licence and modified BSD licence. This software is based in part on the work of the "
    "Independent JPEG Group.\n"
    "libwebp - BSD licence. Copyright (c) 2010, Google Inc.\n"
    "Snappy - BSD licence. Copyright 2011, Google Inc.\n"
    "libogg, libvorbis, libtheora - BSD licence. Copyright (c) 2002-2020 Xiph.org Foundation.\n"
    "FreeType - The FreeType Project LICENSE. Portions of this software are copyright (C) The FreeType Project "
    "(www.freetype.org).\n"
    "Fontconfig - MIT licence. Copyright (C) 2000-2007 Keith Packard and others.\n"
    "IPA fonts - IPA Font License Agreement v1.0.";

// The function-local static is built once on first use; the C++ language makes that first
// initialisation thread-safe.
const std::map<int32_t, std::string>& BuiltIns() {
  // The licence notice and the shared built-in texts, kept in Shift-JIS like
  // every engine text.
  static const std::map<int32_t, std::string> table = [] {
    std::map<int32_t, std::string> t;
    // Number 100000 is not an error: it holds the licence notice, looked up like any other text.
    t[100000] = sjis::FromUtf8(kLicenceNotice);
    for (const auto& [n, s] : kBuiltInErrorTexts) t[n] = sjis::FromUtf8(s);
    return t;
  }();
  return table;
}

// Shown when a number has no text in either table.
const std::string& FallbackText() {
  static const std::string text =
      sjis::FromUtf8("[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。");
  return text;
}

// Header arguments are the script name (%s) and the line number (%d).
const std::string& HeaderFormat() {
  static const std::string text = sjis::FromUtf8("[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n");
  return text;
}

// One stderr line: the message with its line breaks folded into blanks.
std::string OneLine(std::string_view sjis_text) {
  std::string utf8 = sjis::ToUtf8(sjis_text);
  std::string out;
  // Whitespace runs fold into one blank, and leading and trailing whitespace is dropped: "a\n\nb "
  // gives "a b". Only ASCII whitespace is folded; bytes of multibyte UTF-8 characters never match
  // it.
  bool blank = false;
  for (char c : utf8) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

// The pointer refers into the static table and stays valid until the program ends; nullptr means
// there is no built-in text.
const std::string* BuiltInErrorText(int32_t number) {
  auto& t = BuiltIns();
  auto it = t.find(number);
  return it == t.end() ? nullptr : &it->second;
}

ErrorReporter::ErrorReporter(platform::Dialogs& dialogs, std::atomic<uint8_t>& stop_flag)
    : dialogs_(dialogs), stop_flag_(stop_flag) {
  // The default sink flushes after each line, so reports show up on stderr in order before a
  // possible exit.
  line_sink_ = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
}

void ErrorReporter::SetTexts(std::vector<std::pair<int32_t, std::string>> texts) {
  // The texts are cut before the lock is taken; entries past kMaxErrorTexts are dropped, keeping
  // the first ones.
  if (texts.size() > kMaxErrorTexts) texts.resize(kMaxErrorTexts);
  std::lock_guard lock(mutex_);
  texts_ = std::move(texts);
}

std::string ErrorReporter::LookupText(int32_t number) const {
  // Built-in texts come before the game's texts, so a game text for the same number is never used.
  // Among duplicate game entries the first one is used. Emit calls this with mutex_ held.
  if (const std::string* builtin = BuiltInErrorText(number)) return *builtin;
  for (const auto& [n, text] : texts_)
    if (n == number) return text;
  return FallbackText();
}

void ErrorReporter::StopGame() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_fatal_ = true;
  stop_flag_.store(1);
}

ErrorLocation ErrorReporter::location() const {
  std::lock_guard lock(mutex_);
  return location_;
}

void ErrorReporter::Emit(int32_t number, bool fatal, bool with_location, std::span<const FormatArg> args,
                         const std::string_view* own_text) {
  std::string message;
  std::string line;
  bool show = false;
  {
    std::lock_guard lock(mutex_);
    ++report_count_;
    // The location is reset on every report, so a report without a location clears the previous
    // one.
    location_ = ErrorLocation{};
    // A caller's own text replaces the lookup entirely, so the number then only labels the line
    // and picks the gloss.
    std::string text = own_text != nullptr ? std::string(*own_text) : LookupText(number);
    // The arguments are put into the error text before the header is added,
    // so a '%' in a script name is shown as it stands.
    if (!args.empty()) text = FormatText(text, args);
    std::string name;
    int32_t src_line = 1;
    if (with_location && location_source_ && location_source_->CurrentLocation(&name, &src_line)) {
      const FormatArg header_args[] = {name, int64_t{src_line}};
      message = FormatText(HeaderFormat(), header_args) + text;
      location_ = {name, src_line};
      line = "error " + std::to_string(number) + ": " + sjis::ToUtf8(name) + ":" + std::to_string(src_line) + ": " +
             OneLine(text);
    } else {
      message = text;
      line = "error " + std::to_string(number) + ": " + OneLine(text);
    }
    // The game's text is kept as it is; the English sentence follows it.
    if (const std::string_view gloss = ErrorGlossOf(number); !gloss.empty()) line += " -- " + std::string(gloss);
    // The stop flag follows the latest report: 1 when it is fatal, 0 otherwise.
    stop_flag_.store(fatal ? 1 : 0);
    last_fatal_ = fatal;
    // dialog_shown_ is never cleared here, so only the first report opens a dialog; later reports
    // only write their line.
    show = !dialog_shown_;
    dialog_shown_ = true;
  }
  // The sink and the dialog run after the lock is released, so a sink or hook that reports again
  // does not block on the non-recursive mutex_.
  if (line_sink_) line_sink_(line);
  if (!show) return;
  if (before_dialog_) before_dialog_();
  platform::ErrorDialogSpec spec;
  spec.title = title_;
  spec.message = std::move(message);
  // The location is read back through location(), which takes the lock again.
  const ErrorLocation where = location();
  spec.script_name = where.script_name;
  spec.line = where.line;
  spec.debug_mode = debug_mode_;
  // Edit opens the editor and the dialog stays until it is closed; after
  // the first use the close button is the default.
  while (dialogs_.ErrorDialog(spec) == platform::ErrorDialogAnswer::kEdit && spec.edit_enabled()) {
    if (edit_) edit_(where);
    spec.edit_default = false;
  }
}

// A notice changes no state: it does not count as a report, does not touch the stop flag and opens
// no dialog.
void ErrorReporter::Notice(std::string_view kind, std::string_view utf8_text, bool with_location) {
  std::string line = std::string(kind) + ": ";
  std::string name;
  int32_t src_line = 1;
  if (with_location && location_source_ && location_source_->CurrentLocation(&name, &src_line))
    line += sjis::ToUtf8(name) + ":" + std::to_string(src_line) + ": ";
  line += utf8_text;
  if (line_sink_) line_sink_(line);
}

// The name is given in Shift-JIS and is converted to UTF-8 for the line.
void ErrorReporter::WarnMissingFile(std::string_view what, std::string_view sjis_name) {
  Warn(std::string("the ") + std::string(what) + " file \"" + sjis::ToUtf8(sjis_name) +
       "\" does not exist (in the game folder or its packs); the game goes on without it");
}

void ErrorReporter::MessageBox(std::string_view caption, std::string_view text) {
  dialogs_.MessageBox(caption, text, platform::Buttons::kOk);
}

}  // namespace kr::core
