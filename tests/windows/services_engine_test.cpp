// The system services inside a running engine on the test platform: scripts
// compiled by krcom, a player played through the test video.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "base/sjis.h"
#include "engine/engine.h"
#include "platform/subprocess.h"
#include "platform/test_platform.h"
#include "tests/support/game_folder.h"
#include "vm/machine.h"
#include "windows/gui/menus.h"
#include "windows/registry_store.h"
#include "windows/system_services.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// Compiles `source` (UTF-8 script text) into a game folder.
void Compile(const testing::TempFolder& game, const std::string& source) {
  const fs::path script = game.path() / "main.krs";
  std::ofstream(script) << source;
  platform::Subprocess::Options o;
  o.argv = {KRCOM_BINARY, "-q", "-o", game.str(), script.string()};
  std::string out, err;
  ASSERT_EQ(platform::RunProgram(o, 60000, &out, &err), 0) << err;
}

// The script sets sys.menu_command to 7 before opening the popup. got reading 0 afterwards
// therefore shows that the popup wrote the value, not merely that nothing touched it. got is the
// first declared variable and is read back as variable 1000.
constexpr char kPopupScript[] = R"(
int got, round
menu_set(name = "pop/", caption = "Pop", order = 1)
menu_set(name = "pop/a", caption = "&Alpha", order = 1, command = 11)
menu_set(name = "pop/b", caption = "&Beta", order = 2, command = 22)
menu_set(name = "pop/c", caption = "&Gamma", order = 3, command = 33, enabled = 0)
sys.menu_command = 7
menu_popup(name = "pop/", show = 1)
wait(frames = 1)
got = sys.menu_command
loop { wait(frames = 10) }
)";

// Folder, platform and results live in one object so the on_poll lambda can write to them while
// Engine::Run is still inside its loop.
struct PopupRun {
  testing::TempFolder game{"kirano-services"};
  platform::TestPlatform platform;
  int64_t got = -1;
  // Makes act run only once, on the first poll after the popup has become modal on the main
  // window.
  bool saw_popup = false;

  // Runs the game; `act` plays the user while the popup is open.
  void Run(const std::function<void(platform::FakeVideo&, platform::WindowHandle)>& act) {
    Compile(game, kPopupScript);
    platform::FakeVideo& video = platform.fake_video;
    video.interactive = true;
    engine::CommandLine cl;
    cl.game_dir = game.str();
    // Six frames end the run even though the script loops forever; the popup opens and closes
    // within them.
    cl.frames = 6;
    cl.fixed_clock = true;
    engine::Engine engine(platform, cl);
    // The cursor stands 50, 40 into the client area when the popup opens.
    video.on_poll = [&] {
      // The main window does not exist on the earliest polls, before the engine has created it,
      // and the hook then does nothing.
      windows::WindowRecord* r = engine.windows().exists(0) ? engine.windows().record(0) : nullptr;
      if (!r) return;
      // The cursor is set on every poll in screen coordinates, client origin plus (50, 40).
      // Wherever the window lands, the popup opens at that point and RowY's rows line up with its
      // entries.
      const platform::Rect c = video.ClientRect(r->handle);
      video.cursor.x = c.x + 50;
      video.cursor.y = c.y + 40;
      // act pushes its events from inside the poll, so they are delivered while the popup is open.
      if (engine.chrome().ModalOpen(r->handle) && !saw_popup) {
        saw_popup = true;
        act(video, r->handle);
      }
    };
    ASSERT_EQ(engine.Run(), engine::kExitNormal);
    // Variable 1000 is got, the first variable the popup script declares.
    got = engine.vm()->vars().Integer(1000, 0);
  }
};

// The centre of entry k of the popup opened at (50, 40).
int RowY(int k) { return 40 + 3 + windows::gui::kPopupItemHeight * k + windows::gui::kPopupItemHeight / 2; }

TEST(PopupMenu, TheChoiceArrivesAsTheLastMenuCommand) {
  PopupRun run;
  run.Run([](platform::FakeVideo& video, platform::WindowHandle h) {
    using T = platform::WindowEvent::Type;
    // Row 1 is Beta (order 2), and x = 80 lies 30 to the right of the popup's left edge at 50. The
    // move, press and release together choose it, giving 22.
    video.pending.push_back({T::kMouseMove, h, 80, RowY(1)});
    video.pending.push_back({T::kMouseDown, h, 80, RowY(1), 1});
    video.pending.push_back({T::kMouseUp, h, 80, RowY(1), 1});
  });
  EXPECT_TRUE(run.saw_popup);
  EXPECT_EQ(run.got, 22);
}

TEST(PopupMenu, AGreyedItemCannotBeChosenAndEscapeChoosesNothing) {
  PopupRun run;
  run.Run([](platform::FakeVideo& video, platform::WindowHandle h) {
    using T = platform::WindowEvent::Type;
    // Row 2 is Gamma, created with enabled = 0, so releasing over it chooses nothing and the popup
    // stays open until Escape (key 27) closes it. got is then 0, not the 7 set before, so closing
    // without a choice still stores 0.
    video.pending.push_back({T::kMouseMove, h, 80, RowY(2)});
    video.pending.push_back({T::kMouseUp, h, 80, RowY(2), 1});
    video.pending.push_back({T::kKeyDown, h, 27});
  });
  EXPECT_TRUE(run.saw_popup);
  EXPECT_EQ(run.got, 0);
}

TEST(PopupMenu, TheKeyboardChoosesByAccessKey) {
  PopupRun run;
  run.Run([](platform::FakeVideo& video, platform::WindowHandle h) {
    // 'A' matches the & marker in &Alpha, so the key alone chooses command 11 with no mouse event.
    video.pending.push_back({platform::WindowEvent::Type::kKeyDown, h, 'A'});
  });
  EXPECT_EQ(run.got, 11);
}

// Runs a script to its 4th frame on the test platform (no user) and gives
// the engine's variables to `check`.
void RunScript(testing::TempFolder& game, platform::TestPlatform& platform, const std::string& source,
               const std::function<void(const vm::VariableStore&)>& check) {
  Compile(game, source);
  engine::CommandLine cl;
  cl.game_dir = game.str();
  // Four frames are enough for these straight-line scripts to reach their closing loop.
  cl.frames = 4;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  std::vector<std::string> lines;
  // Every error line the engine reports is caught, so a script error fails the test instead of
  // only leaving a variable unset; the first line is shown.
  engine.errors().SetLineSink([&](const std::string& l) { lines.push_back(l); });
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_TRUE(lines.empty()) << lines[0];
  check(engine.vm()->vars());
}

// Variables are read by declaration order from 1000: path 1000, name 1001, missing 1002, unchanged
// 1003, count 1004, numeric 1005.
TEST(RegistryRead, PresentAndMissingValuesFromTheGamesRegistryFile) {
  testing::TempFolder game{"kirano-registry-game"};
  testing::TempFolder config{"kirano-registry-config"};
  platform::TestPlatform platform;
  platform.fake_host.config = config.str();
  // The registry is a text file under the host's config folder, with bracketed keys, quoted string
  // values and a dword value.
  testing::WriteFile(config.path() / "KIRANO" / "registry",
                     "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n\"Path\"=\"C:\\\\Game\"\n"
                     "\"Name\"=\"花子\"\n\"Count\"=dword:00000031\n");
  RunScript(game, platform, R"(
str path, name, missing, unchanged, count
int numeric
missing = "x"
unchanged = "keep"
numeric = 5
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Game", value = "path", out = path)
registry_read(key = "HKEY_CURRENT_USER/Software/Maker/Game", value = "Name", out = name)
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Game", value = "Nothing", out = missing)
registry_read(key = "HKEY_NOWHERE\\Software", value = "Path", out = unchanged)
registry_read(key = "HKEY_CURRENT_USER\\Software\\Other", value = "Path", out = numeric)
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Game", value = "Count", out = count)
loop { wait(frames = 10) }
)",
            [](const vm::VariableStore& vars) {
              // value = "path" finds "Path", so value names match regardless of case.
              EXPECT_EQ(*vars.Text(1000, 0), "C:\\Game");
              // The file holds UTF-8 and the script gets the name in Shift JIS. This read also
              // shows that / works as the key separator.
              EXPECT_EQ(*vars.Text(1001, 0), sjis::FromUtf8("花子"));
              // A missing value under an existing key empties the output, which held "x".
              EXPECT_EQ(*vars.Text(1002, 0), "");
              // An unknown root leaves the output as it was.
              EXPECT_EQ(*vars.Text(1003, 0), "keep");
              EXPECT_EQ(*vars.Text(1004, 0), "1");  // the dword's bytes: '1', then zeros
              // A missing key under a known root sets an integer output to 0; it held 5.
              EXPECT_EQ(vars.Integer(1005, 0), 0);
            });
}


// --- System functions that act on the desktop -------------------------------------------

TEST(SystemFunctions, RegistryDeletesThenReads) {
  testing::TempFolder game{"kirano-sysfn-registry"};
  testing::TempFolder config{"kirano-sysfn-config"};
  platform::TestPlatform platform;
  platform.fake_host.config = config.str();
  testing::WriteFile(config.path() / "KIRANO" / "registry",
                     "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n\"Path\"=\"a\"\n"
                     "[HKEY_CURRENT_USER\\Software\\Maker\\Keep]\n\"Path\"=\"b\"\n\"Other\"=\"c\"\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Maker]\n\"Path\"=\"d\"\n\"Other\"=\"e\"\n");
  // The keys given to system() carry no root. As the reads and the store checks below show,
  // function 33 acts under HKEY_CURRENT_USER and 36 and 37 under HKEY_LOCAL_MACHINE. Variables run
  // from key (1000) to machine_other (1006).
  RunScript(game, platform, R"(
str key, value, gone, kept, other, machine, machine_other
key = "Software/Maker/Game"
value = "path"
system(function = 33, t1 = key, t2 = value)
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Game", value = "Path", out = gone)
key = "Software\\Maker\\Keep"
value = "nothing"
system(function = 33, t1 = key, t2 = value)
value = "path"
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Keep", value = "Path", out = kept)
registry_read(key = "HKEY_CURRENT_USER\\Software\\Maker\\Keep", value = "Other", out = other)
key = "Software\\Maker"
system(function = 36, t1 = key, t2 = value)
registry_read(key = "HKEY_LOCAL_MACHINE\\Software\\Maker", value = "Path", out = machine)
system(function = 37, t1 = key)
registry_read(key = "HKEY_LOCAL_MACHINE\\Software\\Maker", value = "Other", out = machine_other)
loop { wait(frames = 10) }
)",
            [](const vm::VariableStore& vars) {
              // Function 33 deleted Game's only value, Path, even though it was named "path" under
              // a key written with /. The store check below shows that the emptied key is gone
              // too.
              EXPECT_EQ(*vars.Text(1002, 0), "");
              // No value was deleted, so the key stays.
              EXPECT_EQ(*vars.Text(1003, 0), "b");
              EXPECT_EQ(*vars.Text(1004, 0), "c");
              // Function 36 removed Path from HKEY_LOCAL_MACHINE\Software\Maker, and 37 then
              // removed the whole key together with Other.
              EXPECT_EQ(*vars.Text(1005, 0), "");
              EXPECT_EQ(*vars.Text(1006, 0), "");
            });
  // The file is opened again from disk, so these checks see what the engine saved rather than its
  // memory.
  windows::RegistryStore store(config.path() / "KIRANO" / "registry");
  EXPECT_FALSE(store.KeyExists({windows::RegistryRoot::kCurrentUser, "Software\\Maker\\Game"}));
  EXPECT_TRUE(store.KeyExists({windows::RegistryRoot::kCurrentUser, "Software\\Maker\\Keep"}));
  EXPECT_FALSE(store.KeyExists({windows::RegistryRoot::kLocalMachine, "Software\\Maker"}));
}

// Variables by declaration: title 1000, back 1001, address 1002, admin 1003, free 1004,
// hidden_frame 1005.
TEST(SystemFunctions, TitleVisibilityBrowserAndAdministrator) {
  testing::TempFolder game{"kirano-sysfn-window"};
  platform::TestPlatform platform;
  // The fake host reports an administrator, which is why function 38 gives admin = 1.
  platform.fake_host.administrator = true;
  Compile(game, R"(
str title, back, address
int admin, free, hidden_frame
title = "日本語のタイトル"
system(function = 10104, t1 = title)
system(function = 10105, out = back)
system(function = 38, out = admin)
system(function = 34, out = free)
address = "https://example.org/a b?c=1;rm -rf"
system(function = 120, t1 = address)
address = "-help.html"
system(function = 120, t1 = address)
wait(frames = 2)
system(function = 100)
hidden_frame = 1
wait(frames = 2)
system(function = 110)
loop { wait(frames = 10) }
)");
  engine::CommandLine cl;
  cl.game_dir = game.str();
  cl.frames = 10;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  std::vector<bool> shown;
  // Window state is recorded only once hidden_frame is set, which is after function 100 has run.
  // The first entry is therefore the hidden state, and the last one follows function 110.
  platform.fake_video.on_poll = [&] {
    if (!engine.windows().exists(0) || engine.vm() == nullptr) return;
    if (engine.vm()->vars().Integer(1005, 0) == 0) return;
    const platform::MemoryVideo::Window* w = platform.fake_video.Find(engine.windows().record(0)->handle);
    if (w != nullptr) shown.push_back(w->shown);
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  const vm::VariableStore& vars = engine.vm()->vars();
  // The Shift JIS title set with 10104 comes back unchanged through 10105.
  EXPECT_EQ(*vars.Text(1001, 0), sjis::FromUtf8("日本語のタイトル"));
  EXPECT_EQ(vars.Integer(1003, 0), 1);
  EXPECT_EQ(vars.Integer(1004, 0), int64_t{50} << 30);
  ASSERT_EQ(platform.fake_host.browsed.size(), 2u);
  // The address reaches the host's browser exactly as given, spaces and ';' included.
  EXPECT_EQ(platform.fake_host.browsed[0], "https://example.org/a b?c=1;rm -rf");
  // An address beginning with '-' reaches the host with "./" in front of it.
  EXPECT_EQ(platform.fake_host.browsed[1], "./-help.html");
  // Hidden after function 100, shown again after 110.
  ASSERT_FALSE(shown.empty());
  EXPECT_FALSE(shown.front());
  EXPECT_TRUE(shown.back());
}

TEST(SystemFunctions, TheEditBoxTakesTypedTextOnceItHasTheFocus) {
  testing::TempFolder game{"kirano-sysfn-edit"};
  platform::TestPlatform platform;
  Compile(game, R"(
str text
int x, y, w, h
text = "名前"
x = 10
y = 20
w = 200
h = 24
system(function = 10102, t1 = text, i1 = x, i2 = y, i3 = w, i4 = h)
system(function = 20005)
loop { wait(frames = 10) }
)");
  engine::CommandLine cl;
  cl.game_dir = game.str();
  cl.frames = 5;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  platform::FakeVideo& video = platform.fake_video;
  bool typed = false;
  video.on_poll = [&] {
    windows::SystemFunctions& f = engine.services()->system_functions();
    // Text is sent once, on the first poll where 10102 has opened the box and 20005 has given it
    // focus.
    if (typed || !f.edit_box().open() || !f.edit_box().focused()) return;
    typed = true;
    // The event carries UTF-8 and is appended to the box's Shift JIS text, giving 名前 followed by
    // 太郎.
    platform::WindowEvent e{platform::WindowEvent::Type::kTextInput, engine.windows().record(0)->handle};
    e.text = "太郎";
    video.pending.push_back(e);
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_TRUE(typed);
  EXPECT_EQ(engine.services()->system_functions().edit_box().text(), sjis::FromUtf8("名前太郎"));
}


// --- Dialogs of the system functions -----------------------------------------------------

platform::TextAnswer Ok(const std::string& text) { return {platform::TextAnswer::Kind::kOk, text}; }
platform::TextAnswer Cancel() { return {platform::TextAnswer::Kind::kCancel, {}}; }

TEST(SystemFunctions, SaveFileDialogsAskForPicturesAndKeepTheNameOnCancel) {
  testing::TempFolder game{"kirano-sysfn-save"};
  platform::TestPlatform platform;
  platform::RecordingDialogs& dialogs = platform.recording_dialogs;
  // Answers are used in order, one per dialog: the first save dialog gets the path, and the second
  // is cancelled.
  dialogs.text_answers = {Ok("/home/player/絵/保存 1.bmp"), Cancel()};
  RunScript(game, platform, R"(
str name, kept
name = "shots/first.bmp"
kept = "keep"
system(function = 25, t1 = name, out = name)
system(function = 26, t1 = name, out = kept)
loop { wait(frames = 10) }
)",
            [](const vm::VariableStore& vars) {
              // The chosen path comes back in the engine's form.
              EXPECT_EQ(*vars.Text(1000, 0), sjis::FromUtf8("\\home\\player\\絵\\保存 1.bmp"));
              // Cancel leaves the out variable holding "keep".
              EXPECT_EQ(*vars.Text(1001, 0), "keep");
            });
  ASSERT_EQ(dialogs.save_files.size(), 2u);
  const std::string title = sjis::FromUtf8("保存する場所を指定してください。");
  EXPECT_EQ(dialogs.save_files[0].title, title);
  EXPECT_EQ(dialogs.save_files[0].filter_label, "BMP File(*.bmp)");
  EXPECT_EQ(dialogs.save_files[0].pattern, "*.bmp");
  // The initial name reaches the dialog exactly as the script gave it.
  EXPECT_EQ(dialogs.save_files[0].initial, "shots/first.bmp");
  EXPECT_EQ(dialogs.save_files[1].title, title);
  EXPECT_EQ(dialogs.save_files[1].filter_label, "PNG File(*.png)");
  EXPECT_EQ(dialogs.save_files[1].pattern, "*.png");
  // The second call passes name, which by now holds the backslash Shift JIS form. The dialog
  // receives it turned back into the host's / form in UTF-8.
  EXPECT_EQ(dialogs.save_files[1].initial, "/home/player/絵/保存 1.bmp");
}

TEST(SystemFunctions, TheTextInputDialogKeepsTheLastTextEnteredWithOk) {
  testing::TempFolder game{"kirano-sysfn-input"};
  platform::TestPlatform platform;
  platform::RecordingDialogs& dialogs = platform.recording_dialogs;
  // The CR LF between the lines is kept all the way to the script, as the check on first shows.
  const std::string entered = sjis::FromUtf8("一行目\r\n二行目");
  dialogs.text_answers = {Ok(entered), Cancel(), Ok("")};
  // Variables: draft 1000, first 1001, second 1002, third 1003, and ok from 1004 with indexes 0 to
  // 2.
  RunScript(game, platform, R"(
str draft, first, second, third
int ok[3]
draft = "下書き"
system(function = 10201, t1 = draft, out = ok[0])
system(function = 10205, out = first)
system(function = 10201, out = ok[1])
system(function = 10205, out = second)
system(function = 10201, out = ok[2])
system(function = 10205, out = third)
loop { wait(frames = 10) }
)",
            [&](const vm::VariableStore& vars) {
              EXPECT_EQ(*vars.Text(1001, 0), entered);
              EXPECT_EQ(vars.Integer(1004, 0), 1);
              // Cancel leaves the last text as it was; an empty OK empties it.
              EXPECT_EQ(vars.Integer(1004, 1), 0);
              // After the cancel the last text is still entered, so second gets it again.
              EXPECT_EQ(*vars.Text(1002, 0), entered);
              EXPECT_EQ(vars.Integer(1004, 2), 1);
              EXPECT_EQ(*vars.Text(1003, 0), "");
            });
  ASSERT_EQ(dialogs.text_inputs.size(), 3u);
  EXPECT_EQ(dialogs.text_inputs[0].caption, sjis::FromUtf8("編集"));
  EXPECT_EQ(dialogs.text_inputs[0].initial, sjis::FromUtf8("下書き"));
  EXPECT_TRUE(dialogs.text_inputs[0].multi_line);
  EXPECT_TRUE(dialogs.text_inputs[0].cancel_button);
  EXPECT_EQ(dialogs.text_inputs[0].max_bytes, 256u);
  // Calls without t1 open the dialog empty rather than with the last text.
  EXPECT_EQ(dialogs.text_inputs[1].initial, "");
}

TEST(SystemFunctions, TheFolderDialogGivesTheFolderOrAnEmptyText) {
  testing::TempFolder game{"kirano-sysfn-folder"};
  platform::TestPlatform platform;
  platform::RecordingDialogs& dialogs = platform.recording_dialogs;
  dialogs.text_answers = {Ok("/home/player/セーブ"), Cancel()};
  RunScript(game, platform, R"(
str start, prompt, chosen, cancelled
start = "saves/old"
prompt = "保存先を選んでください"
cancelled = "was set"
system(function = 21000, t1 = start, t2 = prompt, out = chosen)
system(function = 21000, t1 = chosen, out = cancelled)
loop { wait(frames = 10) }
)",
            [](const vm::VariableStore& vars) {
              // The chosen folder comes back with backslashes in Shift JIS; the cancel empties
              // cancelled, which held "was set".
              EXPECT_EQ(*vars.Text(1002, 0), sjis::FromUtf8("\\home\\player\\セーブ"));
              EXPECT_EQ(*vars.Text(1003, 0), "");
            });
  ASSERT_EQ(dialogs.folders.size(), 2u);
  EXPECT_EQ(dialogs.folders[0].prompt, sjis::FromUtf8("保存先を選んでください"));
  EXPECT_EQ(dialogs.folders[0].initial, "saves/old");
  // Without t2 the prompt is empty, and the second call starts from the first answer given back in
  // host form.
  EXPECT_EQ(dialogs.folders[1].prompt, "");
  EXPECT_EQ(dialogs.folders[1].initial, "/home/player/セーブ");
}

// --- Engine switches --------------------------------------------------------------------

TEST(SystemFunctions, SuspendWhileMovingFollowsItsTwoFunctions) {
  testing::TempFolder game{"kirano-sysfn-moving"};
  platform::TestPlatform platform;
  Compile(game, R"(
int phase
system(function = 20011)
phase = 1
wait(frames = 2)
system(function = 20012)
phase = 2
loop { wait(frames = 10) }
)");
  engine::CommandLine cl;
  cl.game_dir = game.str();
  cl.frames = 8;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  // Each phase collects every value it saw in a set, so a setting that changed within a phase
  // yields two entries and fails. Phase 0 is recorded but not checked.
  std::map<int64_t, std::set<bool>> seen;  // the setting seen in each phase
  platform.fake_video.on_poll = [&] {
    if (engine.vm() == nullptr) return;
    seen[engine.vm()->vars().Integer(1000, 0)].insert(engine.windows().settings().suspend_while_moving);
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_EQ(seen[1], std::set<bool>{true});
  EXPECT_EQ(seen[2], std::set<bool>{false});
}

TEST(SystemFunctions, ClosingTheMainWindowEndsTheRun) {
  testing::TempFolder game{"kirano-sysfn-close"};
  platform::TestPlatform platform;
  Compile(game, R"(
int counted
wait(frames = 2)
system(function = 10103)
loop {
  counted = counted + 1
  wait(frames = 1)
}
)");
  engine::CommandLine cl;
  cl.game_dir = game.str();
  // Sixty frames is the limit that the close request must cut short.
  cl.frames = 60;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  // The run ends within a frame or two of the request, long before its 60 frames.
  EXPECT_LE(engine.vm()->vars().Integer(1000, 0), 2);
}

// The developer setting as the scripts see it and as krcfg.dat keeps it.
TEST(SystemFunctions, TheDeveloperSettingIsReadAndWrittenBack) {
  testing::TempFolder game{"kirano-sysfn-developer"};
  platform::TestPlatform platform;
  RunScript(game, platform, R"(
int before, stored, unstored, value
system(function = 56, out = before)
value = 0x102
system(function = 57, i1 = value)
system(function = 56, out = stored)
value = 7
system(function = 57, i1 = value)
system(function = 56, out = unstored)
loop { wait(frames = 10) }
)",
            [](const vm::VariableStore& vars) {
              EXPECT_EQ(vars.Integer(1000, 0), 0);
              EXPECT_EQ(vars.Integer(1001, 0), 2);  // the low byte of 0x102
              EXPECT_EQ(vars.Integer(1002, 0), 7);
            });
  // 7 is no value the file takes: it keeps the 2, and the other values
  // keep theirs (the project's defaults: 2, 3 and 4 are 1).
  const std::vector<uint8_t> file = testing::ReadFile(game.path() / "krcfg.dat");
  // 128 bytes are 32 four-byte values, each stored little-endian.
  ASSERT_EQ(file.size(), 128u);
  auto value = [&](int k) {
    // The top byte is widened to uint32_t before the shift by 24, so a byte above 0x7F does not
    // shift into int's sign bit.
    return file[4 * k] | file[4 * k + 1] << 8 | file[4 * k + 2] << 16 | uint32_t{file[4 * k + 3]} << 24;
  };
  // Slot 23 holds the developer setting; every other slot is compared with the defaults below.
  EXPECT_EQ(value(23), 2u);
  for (int k = 0; k < 32; ++k) {
    if (k != 23) {
      EXPECT_EQ(value(k), k >= 2 && k <= 4 ? 1u : 0u) << "value " << k;
    }
  }
}

TEST(SystemFunctions, WritingTheDeveloperSettingWithoutKrcfgShowsTheReadMessage) {
  testing::TempFolder game{"kirano-sysfn-developer-gone"};
  platform::TestPlatform platform;
  Compile(game, R"(
int setting, value
wait(frames = 2)
value = 3
system(function = 57, i1 = value)
system(function = 56, out = setting)
loop { wait(frames = 10) }
)");
  engine::CommandLine cl;
  cl.game_dir = game.str();
  cl.frames = 6;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  bool removed = false;
  // The file is removed on the first poll after the VM exists. The script waits two frames before
  // writing, so the removal comes first.
  platform.fake_video.on_poll = [&] {
    if (removed || engine.vm() == nullptr) return;
    removed = true;
    fs::remove(game.path() / "krcfg.dat");
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  ASSERT_TRUE(removed);
  const auto& boxes = platform.recording_dialogs.boxes;
  // Exactly one message box appears, and it has an empty caption.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "");
  EXPECT_EQ(boxes[0].text, sjis::FromUtf8("設定データファイル [ krcfg.dat ] を読み込めませんでした。"));
  // Nothing is written in its place; the engine keeps the setting.
  EXPECT_FALSE(fs::exists(game.path() / "krcfg.dat"));
  // Variable 1000 is setting, read back with 56 after the failed write.
  EXPECT_EQ(engine.vm()->vars().Integer(1000, 0), 3);
}

}  // namespace
}  // namespace kr
