// Starts the real `kirano` executable on small game folders.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/sjis.h"
#include "platform/subprocess.h"
#include "tests/support/game_folder.h"

namespace kr {
namespace {

using testing::TempFolder;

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
  o.environment = {{"XDG_RUNTIME_DIR", runtime_dir}, {"SDL_VIDEODRIVER", "dummy"}};
  Outcome r;
  r.exit_code = platform::RunProgram(o, timeout_ms, &r.out, &r.err);
  return r;
}

class EngineStart : public ::testing::Test {
 protected:
  TempFolder game{"kirano-game"};
  TempFolder runtime{"kirano-run"};
  Outcome Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--headless", "--fixed-clock", "--frames", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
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
  std::filesystem::remove(game.path() / "krbin" / "krcfg.kbn");
  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error 104060: [krbin\\krcfg.kbn]"), std::string::npos) << r.err;
}

TEST_F(EngineStart, SecondInstanceOfTheSameGameReturnsAtOnce) {
  testing::WriteMinimalGame(game.path());
  platform::Subprocess::Options first;
  // The first instance runs on the real clock for about ten seconds.
  first.argv = {KIRANO_BINARY, "--headless", "--frames", "600", game.str()};
  first.environment = {{"XDG_RUNTIME_DIR", runtime.str()}};
  first.stderr_path = (runtime.path() / "first.err").string();
  auto p = platform::Subprocess::Start(first);
  ASSERT_TRUE(p);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  auto started = std::chrono::steady_clock::now();
  Outcome second = RunKirano({"--headless", "--frames", "600", game.str()}, runtime.str(), 5000);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(p->Wait(0)) << "the first instance must still be running";
  p->Kill();
  p->Wait(-1);
}

TEST(EngineCommandLine, HelpVersionAndWrongOptions) {
  TempFolder runtime{"kirano-run"};
  Outcome help = RunKirano({"--help"}, runtime.str());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--headless"), std::string::npos);
  Outcome version = RunKirano({"--version"}, runtime.str());
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("kirano ", 0), 0u);
  Outcome bad = RunKirano({"--frames", "x"}, runtime.str());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("--frames"), std::string::npos);
}

}  // namespace
}  // namespace kr
