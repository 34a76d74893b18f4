// The engine's own dialogs and edit field, the dialog service that chooses
// between the desktop's dialogs and them, and the outside dialog programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/sjis.h"
#include "platform/dialog_programs.h"
#include "platform/test_platform.h"
#include "tests/support/game_folder.h"
#include "tests/support/picture_compare.h"
#include "windows/dialog_service.h"
#include "windows/edit_box.h"
#include "windows/gui/dialogs.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;
using platform::WindowEvent;
using T = platform::WindowEvent::Type;

// S turns UTF-8 literals into Shift-JIS, so expectations compare in the encoding that the edit
// field and the dialogs keep their text in.
std::string S(const char* utf8) { return sjis::FromUtf8(utf8); }
WindowEvent Key(int vk, int mods = 0) { return {T::kKeyDown, 1, vk, 0, mods}; }
// Key and Typed build events for window 1, the handle used to feed the dialogs that run on their
// own. Typed carries UTF-8 text, as an input method delivers it.
WindowEvent Typed(const char* utf8) {
  WindowEvent e{T::kTextInput, 1};
  e.text = utf8;
  return e;
}

// --- The edit field ------------------------------------------------------------------

TEST(TextField, TypedTextIsKeptInShiftJisWithinItsByteLimit) {
  gui::TextField f;
  // The limit counts Shift-JIS bytes, not characters. "ab" is 2 bytes and each kanji is 2, so "日本"
  // brings the total to 6 and only a single-byte "c" still fits under 7.
  f.SetLimit(7);
  f.Insert("ab");
  f.Insert("日本");       // 4 bytes: 6 in all
  f.Insert("語");         // 2 more would make 8: refused whole
  f.Insert("c");
  EXPECT_EQ(f.text(), S("ab日本c"));
  // Characters Shift-JIS cannot hold, and control characters, are not taken.
  gui::TextField g;
  g.Insert("a😀\tb?");
  EXPECT_EQ(g.text(), "ab?");
}

TEST(TextField, EditingKeysAndLinesOfAFieldOfSeveralLines) {
  gui::TextField f;
  f.SetMultiLine(true);
  // SetText turns a bare "\n" into "\r\n", so each line break in the stored text is two bytes, as
  // the expectation shows.
  f.SetText(S("一行目\r\n二\n三行目"));
  EXPECT_EQ(f.text(), S("一行目\r\n二\r\n三行目"));
  // The caret is at the end; Up goes to the second line's end (it is short).
  f.Key(38, 0);
  f.Key(8, 0);  // Backspace removes "二"
  f.Insert("X");
  f.Key(36, 0);  // Home
  f.Key(46, 0);  // Delete removes "X"
  f.Key(13, 0);  // a line break
  // Trace: Backspace leaves the second line empty, X is typed and deleted again, and Enter at the
  // start of that empty line adds one more break. That leaves three breaks between the first and
  // last lines.
  EXPECT_EQ(f.text(), S("一行目\r\n\r\n\r\n三行目"));
  // A field left single-line keeps only the first line of what SetText gives it, and Key reports
  // false for Enter instead of inserting a break.
  gui::TextField one;
  one.SetText(S("一行\r\n二行"));
  EXPECT_EQ(one.text(), S("一行"));
  EXPECT_FALSE(one.Key(13, 0));
}

TEST(WrapText, BreaksAtLineBreaksBlanksAndBetweenCharacters) {
  gui::TextPainter painter;
  // Both "\r\n" and a bare "\n" end a line. The width of 1000 is wide enough that no other break
  // happens.
  EXPECT_EQ(gui::WrapText(painter, "a\r\nb\nc", 1000), (std::vector<std::string>{"a", "b", "c"}));
  const int w = painter.Width("hello ");
  // The width allows "hello " plus 2 pixels but not "hello world", so the break falls at the
  // blank, and the blank appears in neither line.
  const auto words = gui::WrapText(painter, "hello world", w + 2);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], "hello");
  EXPECT_EQ(words[1], "world");
  // The kana have no blanks, so wrapping to the width of three kana has to break between
  // characters. Ten kana give at least three lines, and each stays within the limit.
  const auto kana = gui::WrapText(painter, S("あいうえおかきくけこ"), painter.Width(S("あいう")));
  EXPECT_GE(kana.size(), 3u);
  for (const auto& l : kana) EXPECT_LE(painter.Width(l), painter.Width(S("あいう")));
}

// --- Dialog keyboard and mouse ---------------------------------------------------------

platform::MessageBoxSpec Box(platform::Buttons b, int default_button = 1) {
  // default_button is 1-based: in the cases below, 2 on Yes/No selects No, and 2 on Yes/No/Cancel
  // is likewise the second button.
  platform::MessageBoxSpec s;
  s.caption = "Test";
  s.text = S("続けますか？");
  s.buttons = b;
  s.default_button = default_button;
  return s;
}

TEST(MessageBoxDialog, EnterPressesTheDefaultButtonAndEscapeOnlyCancels) {
  gui::TextPainter painter;
  struct Case {
    platform::Buttons buttons;
    int default_button;
    int vk;
    bool done;
    platform::Answer answer;
  };
  // Each case builds a fresh dialog and sends one key. Enter presses the default button. Escape
  // answers only where a Cancel or lone OK button exists. A letter presses the button it is the
  // access key of. A default number past the last button falls back to the first.
  const Case cases[] = {
      {platform::Buttons::kYesNo, 2, 13, true, platform::Answer::kNo},
      {platform::Buttons::kYesNo, 1, 27, false, platform::Answer::kYes},  // Escape cannot answer Yes/No
      {platform::Buttons::kOkCancel, 1, 27, true, platform::Answer::kCancel},
      {platform::Buttons::kOk, 1, 27, true, platform::Answer::kOk},
      {platform::Buttons::kYesNoCancel, 3, 13, true, platform::Answer::kCancel},
      {platform::Buttons::kYesNoCancel, 1, 'N', true, platform::Answer::kNo},  // the access key
      {platform::Buttons::kYesNo, 9, 13, true, platform::Answer::kYes},  // no third button: the first
  };
  for (const Case& c : cases) {
    gui::MessageBoxDialog d(Box(c.buttons, c.default_button), painter);
    d.Layout(640, 480);
    d.Handle(Key(c.vk));
    // The streamed button set and key code identify which case of the loop failed.
    EXPECT_EQ(d.done(), c.done) << int(c.buttons) << " " << c.vk;
    EXPECT_EQ(d.answer(), c.answer) << int(c.buttons) << " " << c.vk;
  }
}

TEST(MessageBoxDialog, TabMovesTheFocusAndAClickPressesAButton) {
  gui::TextPainter painter;
  gui::MessageBoxDialog d(Box(platform::Buttons::kYesNoCancel), painter);
  d.Layout(640, 480);
  // Tab moves the focus from the first button, Yes, on to No.
  d.Handle(Key(9));
  d.Handle(Key(32));  // Space presses the focused button: No
  EXPECT_EQ(d.answer(), platform::Answer::kNo);

  gui::MessageBoxDialog m(Box(platform::Buttons::kOkCancel), painter);
  m.Layout(640, 480);
  // panels()[0] is the dialog's frame. The click point is the horizontal centre of the last
  // button, one margin in from the right edge, and 22 pixels above the bottom edge.
  const platform::Rect r = m.panels()[0].rect;
  // The buttons sit at the bottom right: Cancel is the last.
  const int x = r.x + r.w - gui::kDialogMargin - gui::kDialogButtonWidth / 2;
  const int y = r.y + r.h - 22;
  m.Handle({T::kMouseDown, 1, x, y, 1});
  // A button acts on release, not on press: after the mouse-down alone the dialog is still open.
  EXPECT_FALSE(m.done());
  m.Handle({T::kMouseUp, 1, x, y, 1});
  EXPECT_TRUE(m.done());
  EXPECT_EQ(m.answer(), platform::Answer::kCancel);
}

TEST(TextInputDialog, TypedTextAndEnterGiveOkAndEscapeOnlyCancelsWithACancelButton) {
  gui::TextPainter painter;
  platform::TextInputSpec spec;
  spec.caption = "Name";
  spec.prompt = S("名前を入力してください。");
  spec.initial = "ab";
  spec.cancel_button = false;
  gui::TextInputDialog d(spec, painter);
  d.Layout(640, 480);
  // The field has a caret from the start, holding the initial "ab", and typed text goes in after
  // it.
  ASSERT_TRUE(d.TextCaret().has_value());
  // With cancel_button false, Escape is ignored and the dialog stays open.
  d.Handle(Key(27));
  EXPECT_FALSE(d.done());
  d.Handle(Typed("花子"));
  d.Handle(Key(13));
  ASSERT_TRUE(d.done());
  EXPECT_EQ(d.answer().kind, platform::TextAnswer::Kind::kOk);
  EXPECT_EQ(d.answer().text, S("ab花子"));

  spec.multi_line = true;
  spec.cancel_button = true;
  gui::TextInputDialog m(spec, painter);
  m.Layout(640, 480);
  m.Handle(Key(13));  // a line break in a field of several lines
  EXPECT_FALSE(m.done());
  m.Handle(Key(13, platform::kModControl));  // Ctrl+Enter is OK
  // Only the line break that Enter inserted follows "ab" in the answer, stored as "\r\n".
  EXPECT_EQ(m.answer().text, "ab\r\n");
  // A fresh dialog, this time with a Cancel button, is used so that Escape meets an empty history.
  gui::TextInputDialog c(spec, painter);
  c.Layout(640, 480);
  c.Handle(Key(27));
  EXPECT_EQ(c.answer().kind, platform::TextAnswer::Kind::kCancel);
}

TEST(PathDialog, ListsTheFolderAndAnswersWithAPath) {
  testing::TempFolder folder{"kirano-path-dialog"};
  fs::create_directories(folder.path() / "sub");
  testing::WriteFile(folder.path() / "b.png", "x");
  testing::WriteFile(folder.path() / "A.PNG", "x");
  testing::WriteFile(folder.path() / "c.bmp", "x");
  gui::TextPainter painter;
  gui::PathDialog save(gui::PathDialog::Mode::kSaveFile, S("保存する場所を指定してください。"), "PNG File(*.png)",
                       "*.png", (folder.path() / "shot.png").string(), painter);
  save.Layout(640, 480);
  // The listing puts ".." first, then folders with a trailing slash, then files matching "*.png"
  // ordered without regard to case. So "A.PNG" comes before "b.png", and "c.bmp" is left out.
  EXPECT_EQ(save.entries(), (std::vector<std::string>{"..", "sub/", "A.PNG", "b.png"}));
  // Down twice selects "sub/"... Enter goes into it.
  save.Handle(Key(9));  // the list
  save.Handle(Key(40));
  save.Handle(Key(40));
  save.Handle(Key(13));
  // Entering a folder changes folder() but does not finish the dialog; the name from the initial
  // path is kept.
  EXPECT_EQ(save.folder(), folder.path() / "sub");
  EXPECT_FALSE(save.done());
  save.Handle(Key(9));  // the Save button
  save.Handle(Key(13));
  ASSERT_TRUE(save.done());
  EXPECT_EQ(save.answer().kind, platform::TextAnswer::Kind::kOk);
  // The answer joins the folder now shown with the initial file name "shot.png".
  EXPECT_EQ(save.answer().text, (folder.path() / "sub" / "shot.png").string());

  // In folder mode only folders are listed, and Enter at once answers with the current folder,
  // normalised.
  gui::PathDialog pick(gui::PathDialog::Mode::kFolder, S("フォルダを選んでください"), {}, {}, folder.str(), painter);
  pick.Layout(640, 480);
  EXPECT_EQ(pick.entries(), (std::vector<std::string>{"..", "sub/"}));
  pick.Handle(Key(13));
  EXPECT_EQ(pick.answer().text, folder.path().lexically_normal().string());
}

// --- The dialog service ----------------------------------------------------------------

struct ServiceFixture {
  platform::TestPlatform platform;
  platform::FakeVideo& video = platform.fake_video;
  // The chrome draws onto the fake video with the fixed clock. The service asks the recording
  // desktop dialogs first.
  WindowChrome chrome{video, platform.fixed_clock};
  DialogService service{platform.recording_dialogs};
  platform::WindowHandle h = platform::kNoWindow;
  std::vector<uint8_t> picture;
  int modal_calls = 0;

  ServiceFixture() {
    platform::WindowDesc d;
    d.client_width = 480;
    d.client_height = 300;
    h = chrome.CreateWindow(d);
    // The window picture is filled with one constant colour, four bytes per pixel, so the golden
    // comparison sees the dialog over a known background.
    picture.assign(480 * 300 * 4, 0);
    for (size_t i = 0; i < picture.size(); i += 4) {
      picture[i] = 0x70;
      picture[i + 1] = 0x50;
      picture[i + 2] = 0x30;
    }
    // The repaint hook presents this same picture again whenever the chrome asks, so the engine's
    // dialog is drawn over the game's last frame.
    chrome.SetRepaint([this](platform::WindowHandle) { chrome.Present(h, picture.data(), 480, 300, 480 * 4); });
    service.Attach(&chrome, [this] { return h; });
    // The hook counts each call; the first service test expects one call when a dialog opens and
    // one when it closes.
    service.SetModalHook([this](bool) { ++modal_calls; });
  }
  std::string CompareWindow(const std::string& golden) {
    const auto& w = video.windows.at(h);
    // The result is an empty string when the window matches the golden picture within the
    // tolerance of 2, otherwise a description that the tests print.
    return testing::CompareWithGolden(fs::path(KR_WINDOWS_GOLDEN_DIR) / golden, w.last_picture.data(), w.client.w,
                                      w.client.h, 2);
  }
};

TEST(DialogService, TheDesktopsAnswerIsUsedWhenItHasOne) {
  ServiceFixture f;
  // Queued answers are taken in order. One other than kUnavailable is returned as the service's
  // answer, and the engine's dialog is not shown.
  f.platform.recording_dialogs.answers.push_back(platform::Answer::kNo);
  EXPECT_EQ(f.service.ShowMessageBox(Box(platform::Buttons::kYesNo)), platform::Answer::kNo);
  f.platform.recording_dialogs.text_answers.push_back({platform::TextAnswer::Kind::kOk, "typed"});
  EXPECT_EQ(f.service.InputText({}).text, "typed");
  EXPECT_EQ(f.modal_calls, 4);  // opened and closed, twice
}

TEST(DialogService, TheEnginesOwnMessageBoxStandsInWhenTheDesktopCannotShowOne) {
  ServiceFixture f;
  // The video is marked as having a user, so on kUnavailable from the desktop the service runs its
  // own dialog rather than taking the default answer.
  f.video.interactive = true;
  // Presenting once gives the window a last picture before the dialog opens.
  f.chrome.Present(f.h, f.picture.data(), 480, 300, 480 * 4);
  f.platform.recording_dialogs.answers.push_back(platform::Answer::kUnavailable);
  std::string difference = "not compared";
  int polls = 0;
  // By the first poll the dialog has been drawn, so the window is compared then. Then 'Y', the
  // access key of Yes, answers it, although No is the default.
  f.video.on_poll = [&] {
    if (++polls != 1) return;
    difference = f.CompareWindow("message_box.png");
    f.video.pending.push_back({T::kKeyDown, f.h, 'Y'});
  };
  platform::MessageBoxSpec spec = Box(platform::Buttons::kYesNoCancel, 2);
  spec.icon = platform::Icon::kQuestion;
  spec.text = S("セーブデータを上書きします。\nよろしいですか？");
  EXPECT_EQ(f.service.ShowMessageBox(spec), platform::Answer::kYes);
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST(DialogService, TheEnginesOwnInputDialogTakesTextFromTheInputMethod) {
  ServiceFixture f;
  f.video.interactive = true;
  f.chrome.Present(f.h, f.picture.data(), 480, 300, 480 * 4);
  std::string difference = "not compared";
  int polls = 0;
  // The first poll queues committed text and a composition still in progress. By the second poll
  // both have been drawn, so the golden picture shows "山田" with the composing "たろう".
  f.video.on_poll = [&] {
    ++polls;
    if (polls == 1) {
      EXPECT_TRUE(f.video.text_input);  // the input method is on while the field takes text
      WindowEvent typed{T::kTextInput, f.h};
      typed.text = "山田";
      WindowEvent composing{T::kTextEditing, f.h, 1};
      composing.text = "たろう";
      f.video.pending.push_back(typed);
      f.video.pending.push_back(composing);
    } else if (polls == 2) {
      difference = f.CompareWindow("input_dialog.png");
      WindowEvent committed{T::kTextInput, f.h};
      committed.text = "太郎";
      f.video.pending.push_back(committed);
      // Committing "太郎" replaces the composition, so the answer is "山田太郎" without "たろう".
      f.video.pending.push_back({T::kKeyDown, f.h, 13});
    }
  };
  platform::TextInputSpec spec;
  spec.caption = S("名前入力");
  spec.prompt = S("主人公の名前を入力してください。");
  spec.cancel_button = false;
  const platform::TextAnswer a = f.service.InputText(spec);
  EXPECT_EQ(a.kind, platform::TextAnswer::Kind::kOk);
  EXPECT_EQ(a.text, S("山田太郎"));
  EXPECT_TRUE(difference.empty()) << difference;
  // The input method is turned off again once the dialog closes.
  EXPECT_FALSE(f.video.text_input);
}

TEST(DialogService, WithoutAWindowAMessageBoxIsUnavailableAndWithoutAUserItTakesItsDefault) {
  platform::TestPlatform platform;
  // A service never attached to a chrome has no window. When the desktop is unavailable, both the
  // message box and text input answer kUnavailable.
  DialogService lone(platform.recording_dialogs);
  platform.recording_dialogs.answers.push_back(platform::Answer::kUnavailable);
  EXPECT_EQ(lone.ShowMessageBox(Box(platform::Buttons::kYesNo)), platform::Answer::kUnavailable);
  EXPECT_EQ(lone.InputText({}).kind, platform::TextAnswer::Kind::kUnavailable);

  ServiceFixture f;  // the test video has no user by default
  f.platform.recording_dialogs.answers.push_back(platform::Answer::kUnavailable);
  // With a window but no user, the message box answers with its default button, here No. The text
  // dialog answers with its initial text, and the file and folder dialogs cancel.
  EXPECT_EQ(f.service.ShowMessageBox(Box(platform::Buttons::kYesNo, 2)), platform::Answer::kNo);
  platform::TextInputSpec spec;
  spec.initial = "abc";
  spec.cancel_button = false;
  EXPECT_EQ(f.service.InputText(spec).text, "abc");
  EXPECT_EQ(f.service.SaveFile({}).kind, platform::TextAnswer::Kind::kCancel);
  EXPECT_EQ(f.service.BrowseFolder({}).kind, platform::TextAnswer::Kind::kCancel);
}

TEST(DialogService, SavingOverAnExistingFileAsksFirst) {
  testing::TempFolder folder{"kirano-save-ask"};
  testing::WriteFile(folder.path() / "old.png", "x");
  ServiceFixture f;
  f.video.interactive = true;
  int polls = 0;
  f.video.on_poll = [&] {
    ++polls;
    // Save (Enter) over old.png; No; back in the dialog: Escape.
    if (polls == 1) f.video.pending.push_back({T::kKeyDown, f.h, 13});
    if (polls == 2) f.video.pending.push_back({T::kKeyDown, f.h, 'N'});
    if (polls == 3) f.video.pending.push_back({T::kKeyDown, f.h, 27});
  };
  platform::SaveFileSpec spec;
  spec.title = "Save";
  spec.pattern = "*.png";
  spec.initial = (folder.path() / "old.png").string();
  // Enter over old.png raises the overwrite question, 'N' declines it, and Escape then cancels the
  // save dialog. The three polls show that the question box came between the two.
  EXPECT_EQ(f.service.SaveFile(spec).kind, platform::TextAnswer::Kind::kCancel);
  EXPECT_EQ(polls, 3);
}

// --- The edit box ------------------------------------------------------------------------

TEST(EditBox, TakesKeysAndTextOnlyWhileItHasTheFocus) {
  ServiceFixture f;
  EditBox box(f.chrome);
  box.Open(f.h, {10, 10, 200, 22}, "abc");
  std::vector<WindowEvent> out;
  // The key comes before the click, so the box is not focused when the key arrives and the key
  // passes through. The click at (50,20) falls inside the box; it is consumed and gives the box
  // the focus.
  f.video.pending = {{T::kKeyDown, f.h, 8}, {T::kMouseDown, f.h, 50, 20, 1}};
  f.chrome.PollEvents(&out);
  // Without the focus the key goes to the game; the click gives the focus.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, T::kKeyDown);
  EXPECT_TRUE(box.focused());
  EXPECT_TRUE(f.video.text_input);
  out.clear();
  WindowEvent typed{T::kTextInput, f.h};
  typed.text = "漢字";
  // While focused, the box takes the key and the typed text itself. Only the click at (400,200),
  // outside the box, comes out, and it removes the focus.
  f.video.pending = {{T::kKeyDown, f.h, 35}, typed, {T::kMouseDown, f.h, 400, 200, 1}};
  f.chrome.PollEvents(&out);
  EXPECT_EQ(box.text(), S("abc漢字"));
  // A click elsewhere takes the focus away and reaches the game.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, T::kMouseDown);
  EXPECT_FALSE(box.focused());
  EXPECT_FALSE(f.video.text_input);
  box.Close();
}

// --- Outside dialog programs -------------------------------------------------------------

// A stand-in for zenity or kdialog: prints what it was asked into a file
// and answers with a fixed text and status.
void FakeProgram(const fs::path& folder, const char* name, const std::string& answer, int status) {
  const fs::path p = folder / name;
  // The script writes each argument on its own line to argv.txt beside it, prints the answer, and
  // exits with the status.
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (folder / "argv.txt").string() << "\"\n"
                   << "printf '%s\\n' '" << answer << "'\nexit " << status << "\n";
  // Mode 0755 makes the script executable, so the lookup in that folder can run it.
  chmod(p.c_str(), 0755);
}

TEST(DialogPrograms, ZenityIsPreferredAndItsAnswerComesBackInShiftJis) {
  testing::TempFolder bin{"kirano-zenity"};
  // Both programs exist in the folder, yet program() picks zenity, and "wrong" from kdialog never
  // appears.
  FakeProgram(bin.path(), "zenity", "花子", 0);
  FakeProgram(bin.path(), "kdialog", "wrong", 0);
  platform::DialogPrograms programs(bin.str());
  EXPECT_EQ(programs.program(), platform::DialogProgram::kZenity);
  platform::TextInputSpec spec;
  spec.caption = S("名前");
  spec.initial = "x";
  // max_bytes counts Shift-JIS bytes. "花子" is 4, and a cut at 3 would fall inside "子", so only "花"
  // is kept.
  spec.max_bytes = 3;
  const platform::TextAnswer a = programs.InputText(spec);
  EXPECT_EQ(a.kind, platform::TextAnswer::Kind::kOk);
  EXPECT_EQ(a.text, S("花"));  // cut to 3 bytes without splitting a character
  std::ifstream in(bin.path() / "argv.txt");
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The entry mode comes first. The caption reaches the program in UTF-8, as --title, not in
  // Shift-JIS.
  EXPECT_EQ(first, "--entry");
  EXPECT_EQ(second, "--title=名前");
}

TEST(DialogPrograms, KdialogCancelAndFailure) {
  testing::TempFolder bin{"kirano-kdialog"};
  // Exit status 1 counts as a cancel. Status 254 counts as a failure and answers kUnavailable, as
  // does a folder holding neither program.
  FakeProgram(bin.path(), "kdialog", "", 1);
  platform::DialogPrograms cancelled(bin.str());
  EXPECT_EQ(cancelled.program(), platform::DialogProgram::kKdialog);
  EXPECT_EQ(cancelled.SaveFile({}).kind, platform::TextAnswer::Kind::kCancel);
  FakeProgram(bin.path(), "kdialog", "", 254);
  platform::DialogPrograms broken(bin.str());
  EXPECT_EQ(broken.BrowseFolder({}).kind, platform::TextAnswer::Kind::kUnavailable);
  testing::TempFolder empty{"kirano-no-dialogs"};
  platform::DialogPrograms none(empty.str());
  EXPECT_EQ(none.InputText({}).kind, platform::TextAnswer::Kind::kUnavailable);
}

TEST(DialogPrograms, CommandLines) {
  platform::SaveFileSpec save;
  save.title = "T";
  save.filter_label = "PNG File(*.png)";
  save.pattern = "*.png";
  save.initial = "/home/p/a.png";
  // For zenity the filter is one argument joining label and pattern with " | ". For kdialog the
  // title is two arguments and the filter reads pattern|label.
  EXPECT_EQ(platform::DialogPrograms::SaveCommand(platform::DialogProgram::kZenity, "z", save),
            (std::vector<std::string>{"z", "--file-selection", "--save", "--confirm-overwrite", "--title=T",
                                      "--filename=/home/p/a.png", "--file-filter=PNG File(*.png) | *.png"}));
  EXPECT_EQ(platform::DialogPrograms::SaveCommand(platform::DialogProgram::kKdialog, "k", save),
            (std::vector<std::string>{"k", "--title", "T", "--getsavefilename", "/home/p/a.png", "*.png|PNG File(*.png)"}));
  platform::FolderSpec folder;
  folder.prompt = "P";
  folder.initial = "/home/p";
  EXPECT_EQ(platform::DialogPrograms::FolderCommand(platform::DialogProgram::kZenity, "z", folder),
            (std::vector<std::string>{"z", "--file-selection", "--directory", "--title=P", "--filename=/home/p/"}));
  platform::TextInputSpec multi;
  multi.multi_line = true;
  multi.caption = "C";
  multi.prompt = "P";
  multi.initial = "I";
  // A multi-line input uses kdialog's --textinputbox, with the prompt and the initial text as
  // separate arguments.
  EXPECT_EQ(platform::DialogPrograms::InputCommand(platform::DialogProgram::kKdialog, "k", multi, ""),
            (std::vector<std::string>{"k", "--title", "C", "--textinputbox", "P", "I"}));
}

}  // namespace
}  // namespace kr::windows
