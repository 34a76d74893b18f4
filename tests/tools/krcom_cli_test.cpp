// The krcom command line: what it writes where, its exit statuses and
// messages, and --dump.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/subprocess.h"
#include "tests/support/game_folder.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteFile;

// status stays -1 unless RunProgram sets it. out and err hold krcom's standard output and error.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// The binary path is placed before the given arguments. 60000 is the time limit passed to
// RunProgram.
Outcome Krcom(const std::vector<std::string>& args) {
  platform::Subprocess::Options o;
  o.argv = {KRCOM_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  Outcome r;
  r.status = platform::RunProgram(o, 60000, &r.out, &r.err);
  return r;
}

// Misuse of the command line exits with 2: an unknown option, no input, an input file that cannot
// be read, or -o without its value. Compile errors exit with 1 instead, as the tests below show.
TEST(KrcomCli, HelpVersionAndWrongCommandLines) {
  Outcome help = Krcom({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: krcom"), std::string::npos);
  EXPECT_NE(help.out.find("--dump"), std::string::npos);
  Outcome version = Krcom({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind at position 0 returning 0 means the version output starts with "krcom ".
  EXPECT_EQ(version.out.rfind("krcom ", 0), 0u);
  EXPECT_EQ(Krcom({"--frobnicate"}).status, 2);
  EXPECT_EQ(Krcom({}).status, 2);
  EXPECT_EQ(Krcom({"/nonexistent/game.krp"}).status, 2);
  EXPECT_EQ(Krcom({"-o"}).status, 2);
}

TEST(KrcomCli, CompilesAProjectIntoItsGameFolder) {
  TempFolder dir("krcom-cli");
  // The Japanese caption checks the conversion both ways: --dump prints it back as UTF-8 further
  // down.
  WriteFile(dir.path() / "game.krp", std::string("main = scenario/main.krs\nscreen = 320 240\ncaption = \"テスト\"\n"));
  WriteFile(dir.path() / "scenario" / "main.krs", std::string("int x\n*SYSTEM_START\nx = 1\ninclude \"sub.krs\"\n"));
  WriteFile(dir.path() / "scenario" / "sub.krs", std::string("sub s() { }\n"));
  Outcome r = Krcom({(dir.path() / "game.krp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // One compile writes all nine files into krbin beside the project. The two numbered script files
  // follow the script list, and the dump below shows that main.krs is krt00000.
  for (const char* name : {"krc.kbn", "krt.kbn", "krt_list.kbn", "krv.kbn", "krl.kbn", "kre.kbn", "krt00000.kbn",
                           "krt00001.kbn", "krcfg.kbn"})
    EXPECT_TRUE(fs::exists(dir.path() / "krbin" / name)) << name;
  // krcfg.dat is written next to the project, not into krbin. It is 128 bytes, the size
  // SettingsFileImage gives in the compile tests.
  EXPECT_EQ(fs::file_size(dir.path() / "krcfg.dat"), 128u);

  // An existing krcfg.dat belongs to the user; --settings rewrites it.
  WriteFile(dir.path() / "krcfg.dat", std::string("mine"));
  // Without --settings a recompile leaves the four-byte user file untouched. With --settings it is
  // back to 128 bytes.
  ASSERT_EQ(Krcom({"-q", (dir.path() / "game.krp").string()}).status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "krcfg.dat"), 4u);
  ASSERT_EQ(Krcom({"-q", "--settings", (dir.path() / "game.krp").string()}).status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "krcfg.dat"), 128u);

  Outcome list = Krcom({"--dump", (dir.path() / "krbin" / "krt_list.kbn").string()});
  EXPECT_EQ(list.status, 0);
  // The script list stores the path with a backslash, and --dump escapes it. The dump therefore
  // reads scenario\\main.krs inside quotes.
  EXPECT_NE(list.out.find("\"scenario\\\\main.krs\""), std::string::npos) << list.out;
  Outcome code = Krcom({"--dump", (dir.path() / "krbin" / "krt00000.kbn").string()});
  EXPECT_EQ(code.status, 0);
  // x is the first declared variable, so it is v1000.
  EXPECT_NE(code.out.find("assign  v1000 = 1"), std::string::npos) << code.out;
  Outcome config = Krcom({"--dump", (dir.path() / "krbin" / "krcfg.kbn").string()});
  EXPECT_NE(config.out.find("screen 320 x 240"), std::string::npos);
  EXPECT_NE(config.out.find("caption \"テスト\""), std::string::npos);

  // A damaged file is reported, not shown.
  WriteFile(dir.path() / "krbin" / "krl.kbn", std::string("KRL\0\0\0\0\0\xFF\xFF\xFF\x7F", 12));
  // A file that fails to read back gives exit status 1 and a "damaged file" message on standard
  // error, with no dump.
  Outcome damaged = Krcom({"--dump", (dir.path() / "krbin" / "krl.kbn").string()});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("damaged file"), std::string::npos);
}

// Both errors come from one run. So an unknown variable does not stop the later check for unknown
// labels. Column 5 is where y starts in "x = y".
TEST(KrcomCli, ErrorsNameTheirPlaceAndWriteNothing) {
  TempFolder dir("krcom-cli");
  WriteFile(dir.path() / "main.krs", std::string("int x\nx = y\njump nowhere\n"));
  Outcome r = Krcom({(dir.path() / "main.krs").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("main.krs:2:5: error: unknown variable or constant 'y'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("main.krs:3:1: error: unknown label 'nowhere'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "krbin"));

  WriteFile(dir.path() / "main.krs", std::string("int x\n"));
  // With --check and "--symbols -", the symbol list goes to standard output and no krbin folder is
  // created.
  Outcome check = Krcom({"--check", "--symbols", "-", (dir.path() / "main.krs").string()});
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("var x v1000 int 1"), std::string::npos) << check.out;
  EXPECT_FALSE(fs::exists(dir.path() / "krbin"));

  // --set overrides a setting for a single source file too. The project rules apply, and a width
  // of 1 is below the 128 minimum.
  Outcome bad_setting = Krcom({"--set", "screen=1 1", (dir.path() / "main.krs").string()});
  EXPECT_EQ(bad_setting.status, 1);
  EXPECT_NE(bad_setting.err.find("screen needs"), std::string::npos);
}

// Commands that do nothing on this platform compile, with one warning per
// command or argument naming it; the working ones stay quiet.
TEST(KrcomCli, WarnsOnceAboutCommandsWithoutEffectHere) {
  TempFolder dir("krcom-cli");
  WriteFile(dir.path() / "main.krs",
            std::string("layer(name = \"a\", image = \"\", priority = 1, scale_x = 200, x = 4)\n"
                        "layer(name = \"a\", scale_x = 100, angle1 = 30)\n"
                        "image(layer = \"a\", gpu_sprite)\n"
                        "image(layer = \"a\", blur, p = 2)\n"
                        "flash_play(file = \"x.swf\", start = 1)\n"
                        "emote(name = \"a\", stop)\n"));
  // Warnings leave the exit status at 0 and the script is still written.
  Outcome r = Krcom({(dir.path() / "main.krs").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "krbin" / "krt00000.kbn"));
  const struct {
    const char* where;
    const char* what;
  } expected[] = {{"main.krs:1:45: warning: ", "argument 'scale_x' of layer has no effect"},
                  {"main.krs:2:34: warning: ", "argument 'angle1' of layer has no effect"},
                  {"main.krs:3:20: warning: ", "argument 'gpu_sprite' of image has no effect"},
                  {"main.krs:5:1: warning: ", "command 'flash_play' has no effect"},
                  {"main.krs:6:1: warning: ", "command 'emote' has no effect"}};
  for (const auto& e : expected)
    EXPECT_NE(r.err.find(std::string(e.where) + e.what), std::string::npos) << e.what << "\n" << r.err;
  size_t warnings = 0;
  // Counting every "warning:" catches extra warnings that the find checks above would miss.
  for (size_t at = r.err.find("warning:"); at != std::string::npos; at = r.err.find("warning:", at + 1)) ++warnings;
  EXPECT_EQ(warnings, std::size(expected)) << r.err;  // scale_x once; x, blur and the rest quiet
}

// The documentation carries the tables krcom prints, so a command, system
// variable or error text added to the compiler shows up as a stale page.
TEST(KrcomCli, DocumentationHoldsTheCurrentReferenceTables) {
  // Each option's whole output must appear verbatim somewhere in its page.
  struct Case {
    const char* option;
    const char* page;
  } cases[] = {{"--reference", "script-language.md"}, {"--errors", "errors.md"}};
  for (const Case& c : cases) {
    Outcome r = Krcom({c.option});
    ASSERT_EQ(r.status, 0) << c.option;
    // The size floor keeps an empty output from passing, since find on an empty string always
    // succeeds.
    ASSERT_GT(r.out.size(), 100u) << c.option;
    const std::vector<uint8_t> page = testing::ReadFile(fs::path(KR_DOCS_DIR) / c.page);
    const std::string text(page.begin(), page.end());
    EXPECT_NE(text.find(r.out), std::string::npos)
        << "docs/" << c.page << " does not hold the output of krcom " << c.option << "; paste it in again";
  }
}

}  // namespace
}  // namespace kr
