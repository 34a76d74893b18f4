// Starts the real `kirano` executable on small game folders.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/build_settings.h"
#include "base/sjis.h"
#include "core/game_identity.h"
#include "platform/subprocess.h"
#include "tests/support/game_folder.h"
#include "vm/compiled_files.h"

namespace kr {
namespace {

using testing::TempFolder;

// The exit code stays -1 until RunProgram fills it in.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs kirano with its own runtime folder, so the single-instance lock of
// one test never meets another test running in parallel.
Outcome RunKirano(const std::vector<std::string>& args, const std::string& runtime_dir, int timeout_ms = 60000) {
  platform::Subprocess::Options o;
  o.argv = {KIRANO_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  // The video driver is set to dummy so a window can be created without a real display.
  o.environment = {{"XDG_RUNTIME_DIR", runtime_dir}, {"SDL_VIDEODRIVER", "dummy"}};
  Outcome r;
  // RunProgram waits at most `timeout_ms` milliseconds and collects both output streams for the
  // checks.
  r.exit_code = platform::RunProgram(o, timeout_ms, &r.out, &r.err);
  return r;
}

// The game folder and the runtime folder are separate temporary folders, so lock files and
// screenshots never land among the game's files.
class EngineStart : public ::testing::Test {
 protected:
  TempFolder game{"kirano-game"};
  TempFolder runtime{"kirano-run"};
  Outcome Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--fixed-clock", "--frames", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The game folder goes last, after any extra options, so tests can pass options such as
    // --screenshot in `extra`.
    args.push_back(game.str());
    return RunKirano(args, runtime.str());
  }
};

TEST_F(EngineStart, MinimalGameRunsSixtyFramesAndWritesAScreenshot) {
  testing::WriteMinimalGame(game.path(), testing::SmallConfig(320, 200));
  std::string shot = (runtime.path() / "shot.png").string();
  Outcome r = Run({"--screenshot", shot});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;
  std::vector<uint8_t> png = testing::ReadFile(shot);
  // 24 bytes is enough to reach the last byte of the IHDR height.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png[1], 'P');
  // IHDR width and height, big-endian at 16 and 20.
  EXPECT_EQ((png[18] << 8) | png[19], 320);
  EXPECT_EQ((png[22] << 8) | png[23], 200);
}

TEST_F(EngineStart, MissingSettingsFileStopsWithItsMessage) {
  testing::WriteMinimalGame(game.path());
  std::filesystem::remove(game.path() / "krcfg.dat");
  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("設定データファイル [ krcfg.dat ] を読み込めませんでした。"), std::string::npos) << r.err;
}

// Each case rewrites the same game folder with a configuration that must be refused, and then
// checks for its error number. In the second case the 129 'c' characters are the caption, one byte
// over the limit.
TEST_F(EngineStart, ConfigurationErrorsAreNumbered) {
  struct Case {
    core::EngineConfig config;
    std::string expected;
  } cases[] = {
      {testing::SmallConfig(100, 200), "error 901020:"},
      {testing::SmallConfig(320, 240, std::string(129, 'c')), "error 901000:"},
  };
  for (const auto& c : cases) {
    testing::WriteMinimalGame(game.path(), c.config);
    Outcome r = Run();
    EXPECT_EQ(r.exit_code, 1) << c.expected;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
  }
  // A 128-byte caption is the longest accepted.
  testing::WriteMinimalGame(game.path(), testing::SmallConfig(320, 240, std::string(128, 'c')));
  EXPECT_EQ(Run().exit_code, 0);
}

TEST_F(EngineStart, MissingEngineConfigurationIsReportedWithItsName) {
  testing::WriteMinimalGame(game.path());
  // Only the compiled configuration is removed. The error must name it in the backslash form
  // `krbin\krcfg.kbn`.
  std::filesystem::remove(game.path() / "krbin" / "krcfg.kbn");
  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error 104060: [krbin\\krcfg.kbn]"), std::string::npos) << r.err;
}

// Files the run left in its runtime folder (locks, sockets).
std::vector<std::string> RuntimeFiles(const std::filesystem::path& folder) {
  // Only names starting with "kirano-" are kept: rfind at position 0 is a prefix test. An empty
  // result therefore means the run removed its own files.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind("kirano-", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

TEST_F(EngineStart, SecondStartOfTheSameGameSaysSoAndReturnsAtOnce) {
  testing::WriteMinimalGame(game.path());
  platform::Subprocess::Options first;
  // The first instance has a window (of the dummy video driver) and runs on
  // the real clock for about ten seconds.
  first.argv = {KIRANO_BINARY, "--frames", "600", game.str()};
  first.environment = {{"XDG_RUNTIME_DIR", runtime.str()}, {"SDL_VIDEODRIVER", "dummy"}};
  first.stderr_path = (runtime.path() / "first.err").string();
  auto p = platform::Subprocess::Start(first);
  ASSERT_TRUE(p);
  // The pause gives the first instance time to start before the second is run.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  auto started = std::chrono::steady_clock::now();
  // The second run gets only a 5-second limit. It must return within 3 seconds rather than play
  // its 600 frames.
  Outcome second = RunKirano({"--frames", "600", game.str()}, runtime.str(), 5000);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("is already running; its window was brought to the front"), std::string::npos)
      << second.err;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(p->Wait(0)) << "the first instance must still be running";
  // The first instance is killed before the unbounded wait. Otherwise the test would wait out all
  // 600 frames.
  p->Kill();
  p->Wait(-1);
}

TEST_F(EngineStart, HeadlessRunsOfOneGameGoSideBySide) {
  testing::WriteMinimalGame(game.path());
  platform::Subprocess::Options first;
  first.argv = {KIRANO_BINARY, "--headless", "--frames", "600", game.str()};
  first.environment = {{"XDG_RUNTIME_DIR", runtime.str()}};
  first.stderr_path = (runtime.path() / "first.err").string();
  auto p = platform::Subprocess::Start(first);
  ASSERT_TRUE(p);
  // Headless runs are expected to skip the single-instance check. The second run must play its
  // frames and write its screenshot while the first is still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string shot = (runtime.path() / "second.png").string();
  Outcome second = Run({"--screenshot", shot});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err.find("already running"), std::string::npos) << second.err;
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_FALSE(p->Wait(0)) << "the first run must still be running";
  p->Kill();
  p->Wait(-1);
}

TEST_F(EngineStart, LockFilesGoAwayAtExitAndStaleOnesAreTakenOver) {
  testing::WriteMinimalGame(game.path());
  // A run that crashed left its lock file behind.
  testing::WriteFile(runtime.path() / ("kirano-" + std::string(build::kGameId) + ".lock"), std::string());
  Outcome r = RunKirano({"--fixed-clock", "--frames", "5", game.str()}, runtime.str());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The stale lock was taken over and then removed at exit, together with anything else the run
  // created.
  EXPECT_EQ(RuntimeFiles(runtime.path()), std::vector<std::string>{});
}

TEST_F(EngineStart, WithoutADisplayAWindowedRunFailsWithTheWindowMessage) {
  testing::WriteMinimalGame(game.path());
  platform::Subprocess::Options o;
  o.argv = {KIRANO_BINARY, "--frames", "5", game.str()};
  o.environment = {
      {"XDG_RUNTIME_DIR", runtime.str()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}};
  Outcome r;
  r.exit_code = platform::RunProgram(o, 30000, &r.out, &r.err);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("ウィンドウが生成できませんでした。"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no window could be created"), std::string::npos) << r.err;
}

TEST_F(EngineStart, OutputFilesAreRelativeToTheStartingFolderAndAFailedWriteExitsOne) {
  testing::WriteMinimalGame(game.path());
  TempFolder start{"kirano-start"};
  std::filesystem::create_directory(start.path() / "out");
  auto run = [&](const std::vector<std::string>& outputs) {
    platform::Subprocess::Options o;
    o.argv = {KIRANO_BINARY, "--headless", "--fixed-clock", "--frames", "3"};
    o.argv.insert(o.argv.end(), outputs.begin(), outputs.end());
    o.argv.push_back(game.str());
    o.environment = {{"XDG_RUNTIME_DIR", runtime.str()}};
    // The process starts in a separate folder, so relative output paths resolve there and not in
    // the game folder.
    o.working_folder = start.str();
    Outcome r;
    r.exit_code = platform::RunProgram(o, 30000, &r.out, &r.err);
    return r;
  };
  // Both option forms are used here: `--screenshot` with a separate value and `--dump-vars=` with
  // an attached one.
  Outcome ok = run({"--screenshot", "out/f.png", "--dump-vars=out/v.txt"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(std::filesystem::exists(start.path() / "out" / "f.png"));
  EXPECT_TRUE(std::filesystem::exists(start.path() / "out" / "v.txt"));
  EXPECT_FALSE(std::filesystem::exists(game.path() / "out"));

  const struct {
    const char* option;
    const char* what;
  } failures[] = {{"--screenshot", "screenshot"}, {"--dump-vars", "variable dump"}};
  for (const auto& f : failures) {
    // The parent folder "missing" does not exist, so each write fails. The message must say which
    // output failed and why.
    Outcome bad = run({f.option, "missing/x"});
    EXPECT_EQ(bad.exit_code, 1) << f.option;
    EXPECT_NE(bad.err.find(std::string("could not write the ") + f.what), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("missing does not exist"), std::string::npos) << bad.err;
  }
}

TEST_F(EngineStart, TheGameIdentifierComesFromTheGameFolderOrTheCommandLine) {
  // The scripts are scrambled with the identifier "LIGHTHOUSE", so a run that uses any other
  // identifier fails to descramble them.
  testing::WriteMinimalGame(game.path(), testing::SmallConfig(), "LIGHTHOUSE");
  // With the default identifier the scripts cannot be descrambled, and the
  // run says which identifier it used and how to set the right one.
  Outcome wrong = Run();
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("error 104010:"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("game identifier \"" + std::string(build::kGameId) + "\" (the default)"),
            std::string::npos)
      << wrong.err;
  EXPECT_NE(wrong.err.find("--game-id"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("krgame.txt"), std::string::npos) << wrong.err;

  Outcome given = Run({"--game-id", "LIGHTHOUSE"});
  EXPECT_EQ(given.exit_code, 0) << given.err;

  // krgame.txt is read as `key = value` lines, where `#` starts a comment line and unknown keys
  // such as `maker` are accepted.
  testing::WriteFile(game.path() / "krgame.txt",
                     std::string("# test\ngame_id = LIGHTHOUSE\nmaker = Harbour\n"));
  Outcome from_folder = Run();
  EXPECT_EQ(from_folder.exit_code, 0) << from_folder.err;
  // The command line wins over the folder's file.
  Outcome overridden = Run({"--game-id=OTHER"});
  EXPECT_EQ(overridden.exit_code, 1);
  EXPECT_NE(overridden.err.find("\"OTHER\" (given with --game-id)"), std::string::npos) << overridden.err;
}

// The 32 values of a krcfg.dat.
std::array<uint32_t, 32> SettingsValues(const std::filesystem::path& file) {
  const std::vector<uint8_t> bytes = testing::ReadFile(file);
  std::array<uint32_t, 32> v{};
  // Values are little-endian. The loop stops at 32 values or at the end of the file, whichever
  // comes first, and values not read stay zero. The top byte is cast before shifting so that a
  // byte of 128 or more is not shifted into the sign bit of an int.
  for (size_t i = 0; i < 32 && i * 4 + 3 < bytes.size(); ++i)
    v[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16 |
           static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
  return v;
}

TEST_F(EngineStart, ConfigShowsAndChangesTheSettingsByName) {
  testing::WriteMinimalGame(game.path());
  std::array<uint32_t, 32> values{};
  values[2] = 1;
  values[7] = 0;        // scale: fit
  // 0xCAFE is printed as 51966 under the name `value30`.
  values[30] = 0xCAFE;  // a value nothing reads is kept as it is
  testing::WriteFile(game.path() / "krcfg.dat", testing::SettingsFile(values));

  Outcome shown = RunKirano({"config", game.str()}, runtime.str());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  for (const char* line :
       {"  scale = fit (0)\n", "  sse = on (1)\n", "  workers = one (0)\n", "  value30 = 51966\n"})
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << " in\n" << shown.out;

  Outcome changed =
      RunKirano({"config", game.str(), "scale=stretch", "workers=all", "drawing=sharp"}, runtime.str());
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_NE(changed.out.find("  scale = stretch (2)\n"), std::string::npos) << changed.out;
  std::array<uint32_t, 32> want = values;
  // The three named changes land in their own slots: scale=stretch sets slot 7 to 2, workers=all
  // sets slot 4 to 1 and drawing=sharp sets slot 8 to 3. Every other slot, including 30, keeps its
  // value.
  want[7] = 2;
  want[4] = 1;
  want[8] = 3;
  EXPECT_EQ(SettingsValues(game.path() / "krcfg.dat"), want);
  // The file size stays 32 values of 4 bytes each.
  EXPECT_EQ(std::filesystem::file_size(game.path() / "krcfg.dat"), 128u);

  // A wrong name or value changes nothing, not even the right ones beside it.
  for (const char* wrong : {"zoom=2", "scale=huge"}) {
    Outcome bad = RunKirano({"config", game.str(), "sse=off", wrong}, runtime.str());
    // Exit code 2 marks a usage error. The unchanged file shows that the valid `sse=off` beside
    // the wrong setting was not written either.
    EXPECT_EQ(bad.exit_code, 2) << wrong;
    EXPECT_EQ(SettingsValues(game.path() / "krcfg.dat"), want) << wrong;
  }
  // The run uses the settings: a game started with the new file still runs.
  EXPECT_EQ(Run().exit_code, 0);

  TempFolder empty{"kirano-empty"};
  Outcome none = RunKirano({"config", empty.str()}, runtime.str());
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no game here"), std::string::npos) << none.err;
}

// A compiled script whose argument record points past its expression data
// is a damaged script file, refused when it is loaded, before any of it runs.
TEST_F(EngineStart, AScriptFileWhoseExpressionLiesOutsideItIsRefusedAtLoad) {
  testing::WriteMinimalGame(game.path());
  testing::WriteFile(runtime.path() / "main.krs", std::string("int a\na = 1 + 2\n"));
  platform::Subprocess::Options o;
  // krcom compiles the script straight into the game folder. The run just after it confirms that
  // the untouched compiled file works before it is damaged.
  o.argv = {KRCOM_BINARY, "-q", "-o", game.str(), (runtime.path() / "main.krs").string()};
  std::string out, err;
  ASSERT_EQ(platform::RunProgram(o, 60000, &out, &err), 0) << err;
  ASSERT_EQ(Run().exit_code, 0);

  const std::filesystem::path file = game.path() / "krbin" / "krt00000.kbn";
  std::vector<uint8_t> image = testing::ReadFile(file);
  const uint32_t key = core::ScriptKey(build::kGameId);
  // DescrambleScriptImage leaves `image` descrambled, which is why the loop below can read
  // selectors from it. It returns the section offsets.
  auto sections = vm::DescrambleScriptImage(image, key, "krt00000.kbn");
  ASSERT_TRUE(sections.ok());
  // The expression offset of the first record that holds an expression
  // (evaluator selector 1..4).
  size_t record = sections->arguments;
  while (record < sections->expressions && (image[record + 2] < 1 || image[record + 2] > 4)) record += 12;
  ASSERT_LT(record, sections->expressions);
  const size_t offset_at = record + 8;
  // 64 bytes past the end of the expression data cannot be a valid offset.
  const uint32_t past = static_cast<uint32_t>(sections->expression_bytes) + 64;
  for (size_t i = 0; i < 4; ++i) image[offset_at + i] = static_cast<uint8_t>(past >> (8 * i));
  // Each section is scrambled again with the same key over its own range, and the lines section
  // runs to the end of the file. Only then does the engine see a properly scrambled file whose
  // single flaw is the offset.
  for (auto [at, size] : {std::pair{sections->instructions, sections->arguments - sections->instructions},
                          std::pair{sections->arguments, sections->expressions - sections->arguments},
                          std::pair{sections->expressions, sections->expression_bytes},
                          std::pair{sections->lines, image.size() - sections->lines}})
    vm::ScrambleSection(std::span<uint8_t>(image).subspan(at, size), key);
  testing::WriteFile(file, image);

  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("error 104010:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("krt00000.kbn"), std::string::npos) << r.err;
  // Only the load error may appear, so the damaged expression must never have been evaluated.
  EXPECT_EQ(r.err.find("error 900030"), std::string::npos) << r.err;
}

TEST(EngineCommandLine, HelpVersionAndWrongOptions) {
  TempFolder runtime{"kirano-run"};
  Outcome help = RunKirano({"--help"}, runtime.str());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  EXPECT_NE(help.out.find("share/kirano/demo"), std::string::npos) << "the help names the installed demo";
  Outcome version = RunKirano({"--version"}, runtime.str());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("kirano ", 0), 0u);
  // Each entry is a usage error: a non-numeric frame count, an unknown option, a bad scale name,
  // an identifier containing a slash, two window modes at once, and `config` without a game
  // folder.
  const std::vector<std::vector<std::string>> wrong = {
      {"--frames", "x"}, {"--bogus"}, {"--scale", "huge"}, {"--game-id", "a/b"}, {"--fullscreen", "--window"},
      {"config"},
  };
  for (const auto& args : wrong) {
    Outcome bad = RunKirano(args, runtime.str());
    // Only the first argument labels the failure, which is enough to tell the cases apart.
    EXPECT_EQ(bad.exit_code, 2) << args[0];
    EXPECT_NE(bad.err.find("Try 'kirano --help'"), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace kr
