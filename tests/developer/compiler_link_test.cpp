// The compiler link end to end: the real engine on game folders holding a
// krcom project, with the real krcom and with a compiler stand-in that
// misbehaves. Every run is bounded by the engine's compiler time limit and
// by the test's own timeout, so none can hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "tests/support/game_folder.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteFile;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

class CompilerLink : public ::testing::Test {
 protected:
  TempFolder work{"kirano-link"};
  fs::path game = work.path() / "game";

  void SetUp() override { fs::create_directories(game); }

  // Puts `program` where the engine looks for the compiler, with the
  // letter case of the names changed (the lookup ignores case).
  void InstallCompiler(const std::string& program) {
    fs::create_directories(game / "System" / "krcom");
    fs::create_symlink(program, game / "System" / "krcom" / "KRCOM");
  }

  Outcome Run(std::vector<std::pair<std::string, std::string>> env = {}) {
    platform::Subprocess::Options o;
    o.argv = {KIRANO_BINARY, "--headless", "--fixed-clock", "--frames", "3", "--dump-vars",
              (work.path() / "vars.txt").string(), game.string()};
    o.environment = {{"XDG_RUNTIME_DIR", work.str()},
                     {"SDL_VIDEODRIVER", "dummy"},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"XDG_DATA_HOME", (work.path() / "data").string()},
                     {"XDG_CONFIG_HOME", (work.path() / "config").string()},
                     {"KIRANO_COMPILER_TIME_LIMIT", "3"}};
    o.environment.insert(o.environment.end(), env.begin(), env.end());
    Outcome r;
    r.exit_code = platform::RunProgram(o, 60000, &r.out, &r.err);
    return r;
  }

  std::string Vars() {
    std::vector<uint8_t> b = testing::ReadFile(work.path() / "vars.txt");
    return std::string(b.begin(), b.end());
  }

  void ExpectNoSharedBlockLeft() {
    EXPECT_FALSE(fs::exists("/dev/shm/KIRANOCompilerFileMapObject"));
    EXPECT_FALSE(fs::exists("/dev/shm/KIRANOCompilerFileMapObject2"));
  }
};

TEST_F(CompilerLink, SourcesWithoutKrbinRunFreshlyCompiledScripts) {
  InstallCompiler(KRCOM_BINARY);
  // A game identifier of its own: the engine must descramble with what the
  // compiler used, though no krgame.txt existed before the run.
  WriteFile(game / "game.krp", std::string("main = main.krs\nscreen = 320 240\ndebug = 1\ngame_id = LINKTEST\n"));
  WriteFile(game / "main.krs", std::string("int total = 2 + 3\nstr word = \"linked\"\n"));
  Outcome r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Vars(), "v1000 i 1 : 5\nv1001 s 1 : \"linked\"\n");
  // The compiled files came through memory, not through a krbin folder.
  EXPECT_FALSE(fs::exists(game / "krbin"));
  EXPECT_TRUE(fs::exists(game / "krcfg.dat"));

  // An edit is run at the next start without a compile step in between.
  WriteFile(game / "main.krs", std::string("int total = 7 * 6\nstr word = \"edited\"\n"));
  r = Run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Vars(), "v1000 i 1 : 42\nv1001 s 1 : \"edited\"\n");
  ExpectNoSharedBlockLeft();
}

TEST_F(CompilerLink, CompileErrorShowsTheCompilerMessageAndStartUpFails) {
  InstallCompiler(KRCOM_BINARY);
  WriteFile(game / "game.krp", std::string("main = main.krs\ndebug = 1\n"));
  WriteFile(game / "main.krs", std::string("int total = 1\ntotal = nosuch + 1\n"));
  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1);
  // The dialog (printed without a screen) carries krcom's file:line:col.
  const size_t box = r.err.find("kirano: KIRANO Debug Info.: ");
  ASSERT_NE(box, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("main.krs:2:", box), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kirano: the scripts did not compile"), std::string::npos) << r.err;
  ExpectNoSharedBlockLeft();
}

TEST_F(CompilerLink, ProjectWithoutAnyCompilerShowsTheLicenceNotice) {
  // The engine in the build tree has no krcom beside it.
  WriteFile(game / "game.krp", std::string("main = main.krs\n"));
  WriteFile(game / "main.krs", std::string("int a = 1\n"));
  Outcome r = Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error 100000:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no script compiler was found"), std::string::npos) << r.err;
}

TEST_F(CompilerLink, KrcomOnThePathIsFoundWhenNoneIsInTheGameOrBesideTheEngine) {
  // The maker runs krcom by name from a folder on the PATH; relative and
  // empty entries before it are not searched.
  fs::create_directories(work.path() / "tools");
  fs::create_symlink(KRCOM_BINARY, work.path() / "tools" / "krcom");
  WriteFile(game / "game.krp", std::string("main = main.krs\n"));
  WriteFile(game / "main.krs", std::string("int a = 40 + 2\n"));
  Outcome r = Run({{"PATH", "tools::" + (work.path() / "tools").string() + ":/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Vars(), "v1000 i 1 : 42\n");
  ExpectNoSharedBlockLeft();
}

TEST_F(CompilerLink, MisbehavingCompilersAreRefusedWithoutHangOrCrash) {
  const std::string no_channel = "KIRANOコンパイラとデータ通信が出来ませんでした。";
  struct Case {
    const char* mode;
    int exit_code;
    std::string expected;
  } cases[] = {
      // No records and a 0-byte block: an empty hand-over, so the krbin
      // folder on disk is run.
      {"empty", 0, ""},
      {"lying-count", 1, no_channel},
      {"huge-block", 1, no_channel},
      {"name-past-end", 1, no_channel},
      {"no-terminator", 1, no_channel},
      {"ends-early", 1, "ended without handing over the compiled scripts"},
      {"never-finishes", 1, "did not finish within 3 s and was stopped"},
      {"never-ends", 1, "did not finish within 3 s and was stopped"},
  };
  testing::WriteMinimalGame(game);
  WriteFile(game / "game.krp", std::string("main = main.krs\n"));
  InstallCompiler(FAKE_COMPILER_BINARY);
  for (const Case& c : cases) {
    Outcome r = Run({{"FAKE_COMPILER_MODE", c.mode}});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.mode << "\n" << r.err;
    if (!c.expected.empty()) {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.mode << "\n" << r.err;
    }
    ExpectNoSharedBlockLeft();
  }
}

}  // namespace
}  // namespace kr
