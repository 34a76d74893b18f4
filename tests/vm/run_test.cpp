// The real `kirano` on compiled games written by the tests: the variable
// dump at exit and the exit status of a run ended by a script error.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sjis.h"
#include "platform/subprocess.h"
#include "tests/support/game_folder.h"
#include "tests/vm/vm_harness.h"

namespace kr::vm::test {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

class Run : public ::testing::Test {
 protected:
  // Writes the game's krbin files over a minimal game and runs it headless.
  // The run starts in the runtime folder; with `stdout_path` its standard
  // output goes there instead of into Outcome::out.
  Outcome Start(const TestGame& game, int frames, const std::string& dump, const std::string& stdout_path = "") {
    kr::testing::WriteMinimalGame(folder.path());
    for (const auto& [name, bytes] : game.Files()) {
      std::string file = name.substr(name.find('\\') + 1);
      kr::testing::WriteFile(folder.path() / "krbin" / file, bytes);
    }
    platform::Subprocess::Options o;
    o.argv = {KIRANO_BINARY, "--headless", "--fixed-clock", "--frames", std::to_string(frames), "--dump-vars", dump,
              folder.str()};
    o.environment = {{"XDG_RUNTIME_DIR", runtime.str()}, {"SDL_VIDEODRIVER", "dummy"}};
    o.working_folder = runtime.str();
    Outcome r;
    if (stdout_path.empty()) {
      r.exit_code = platform::RunProgram(o, 60000, &r.out, &r.err);
      return r;
    }
    o.stdout_path = stdout_path;
    o.stderr_path = (runtime.path() / "stderr.txt").string();
    auto run = platform::Subprocess::Start(o);
    if (!run) return r;
    if (!run->Wait(60000)) run->Kill();
    r.exit_code = run->exit_code();
    const std::vector<uint8_t> err = kr::testing::ReadFile(o.stderr_path);
    r.err.assign(err.begin(), err.end());
    return r;
  }
  std::string Dump() const {
    const std::vector<uint8_t> bytes = kr::testing::ReadFile(runtime.path() / "vars.txt");
    return std::string(bytes.begin(), bytes.end());
  }

  kr::testing::TempFolder folder{"kirano-vm-game"};
  kr::testing::TempFolder runtime{"kirano-vm-run"};
};

TEST_F(Run, DumpsEveryDefinedScriptVariable) {
  TestGame g;
  g.definitions = {IntVar(1000, {3}), FloatVar(1001, {1}, 0.1), TextVar(1002, {2}), IntVar(1003, {2, 2}, 7)};
  // A system variable's definition is not dumped.
  VariableDefinition system = IntVar(49);
  system.scope = kScopeGlobalKept;
  g.definitions.push_back(system);
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Elem(1000, {Int(1)}), Int(-5));
  s.Label("FRAME");
  s.Assign(Elem(1000, {Int(0)}), Elem(1000, {Int(0)}) + Int(1) + Op('+'));
  // A quote inside a text needs the other quote character around it.
  s.Assign(Elem(1002, {Int(1)}), Str("a\\\\b\"", '\'') + Str(sjis::FromUtf8("あ")) + Op('+'), 0, 3);
  s.WaitFrames(1);
  s.Jump("FRAME");
  const std::string dump = (runtime.path() / "vars.txt").string();
  Outcome r = Start(g, 10, dump);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;
  EXPECT_EQ(Dump(),
            "v1000 i 3 : 10 -5 0\n"
            "v1001 f 1 : 0.10000000000000001\n"
            "v1002 s 2 : \"\" \"a\\\\b\\\"\\x82\\xA0\"\n"
            "v1003 i 2,2 : 7 7 7 7\n");

  // "-" is standard output: exactly the file's text, and no file named "-".
  Outcome piped = Start(g, 10, "-");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, Dump());
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "-"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "-"));
  // Standard output that takes nothing is a failed write like any other.
  Outcome full = Start(g, 10, "-", "/dev/full");
  EXPECT_EQ(full.exit_code, 1) << full.err;
  EXPECT_NE(full.err.find("could not write the variable dump to standard output"), std::string::npos) << full.err;
}

TEST_F(Run, AFatalScriptErrorEndsTheRunWithStatus2) {
  TestGame g;
  g.definitions = {IntVar(1000)};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Var(1000), Int(1));
  s.Assign(Var(1000), Int(7) + Str("x") + Op('+'));  // a text added to a number
  s.Assign(Var(1000), Int(2));
  s.Stop();
  Outcome r = Start(g, 30, (runtime.path() / "vars.txt").string());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("error 160010: main.txt:2:"), std::string::npos) << r.err;
  EXPECT_EQ(Dump(), "v1000 i 1 : 1\n");
}

}  // namespace
}  // namespace kr::vm::test
