// The system services inside a running engine on the test platform: scripts
// compiled by krcom, a player played through the test video.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/sjis.h"
#include "engine/engine.h"
#include "platform/subprocess.h"
#include "platform/test_platform.h"
#include "tests/support/game_folder.h"
#include "vm/machine.h"
#include "windows/gui/menus.h"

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

struct PopupRun {
  testing::TempFolder game{"kirano-services"};
  platform::TestPlatform platform;
  int64_t got = -1;
  bool saw_popup = false;

  // Runs the game; `act` plays the user while the popup is open.
  void Run(const std::function<void(platform::FakeVideo&, platform::WindowHandle)>& act) {
    Compile(game, kPopupScript);
    platform::FakeVideo& video = platform.fake_video;
    video.interactive = true;
    engine::CommandLine cl;
    cl.game_dir = game.str();
    cl.frames = 6;
    cl.fixed_clock = true;
    engine::Engine engine(platform, cl);
    // The cursor stands 50, 40 into the client area when the popup opens.
    video.on_poll = [&] {
      windows::WindowRecord* r = engine.windows().exists(0) ? engine.windows().record(0) : nullptr;
      if (!r) return;
      const platform::Rect c = video.ClientRect(r->handle);
      video.cursor.x = c.x + 50;
      video.cursor.y = c.y + 40;
      if (engine.chrome().ModalOpen(r->handle) && !saw_popup) {
        saw_popup = true;
        act(video, r->handle);
      }
    };
    ASSERT_EQ(engine.Run(), engine::kExitNormal);
    got = engine.vm()->vars().Integer(1000, 0);
  }
};

// The centre of entry k of the popup opened at (50, 40).
int RowY(int k) { return 40 + 3 + windows::gui::kPopupItemHeight * k + windows::gui::kPopupItemHeight / 2; }

TEST(PopupMenu, TheChoiceArrivesAsTheLastMenuCommand) {
  PopupRun run;
  run.Run([](platform::FakeVideo& video, platform::WindowHandle h) {
    using T = platform::WindowEvent::Type;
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
  cl.frames = 4;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  std::vector<std::string> lines;
  engine.errors().SetLineSink([&](const std::string& l) { lines.push_back(l); });
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_TRUE(lines.empty()) << lines[0];
  check(engine.vm()->vars());
}

TEST(RegistryRead, PresentAndMissingValuesFromTheGamesRegistryFile) {
  testing::TempFolder game{"kirano-registry-game"};
  testing::TempFolder config{"kirano-registry-config"};
  platform::TestPlatform platform;
  platform.fake_host.config = config.str();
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
              EXPECT_EQ(*vars.Text(1000, 0), "C:\\Game");
              EXPECT_EQ(*vars.Text(1001, 0), sjis::FromUtf8("花子"));
              EXPECT_EQ(*vars.Text(1002, 0), "");
              EXPECT_EQ(*vars.Text(1003, 0), "keep");
              EXPECT_EQ(*vars.Text(1004, 0), "1");  // the dword's bytes: '1', then zeros
              EXPECT_EQ(vars.Integer(1005, 0), 0);
            });
}

}  // namespace
}  // namespace kr
