// The Edit button's editor choice: the developer's $VISUAL / $EDITOR (a
// terminal editor inside a terminal emulator), else the desktop's program
// for the file, each known editor with its own way of naming the line.
#include <gtest/gtest.h>

#include <map>

#include "devtools/editor_launch.h"
#include "platform/test_platform.h"

namespace kr::devtools {
namespace {

using Args = std::vector<std::string>;
const std::string kPath = "/home/dev/game/scenario/main.krs";

TEST(EditorLaunch, EachEditorGetsTheLineInItsOwnSyntax) {
  struct Case {
    const char* program;
    Args args;
  } cases[] = {
      {"code", {"-g", kPath + ":12"}},
      {"kate", {"-l", "12", kPath}},
      {"gedit", {"+12", kPath}},
      {"gvim", {"+12", kPath}},
      {"emacsclient", {"+12", kPath}},
      {"sakura.exe", {kPath, "-Y=12"}},
      {"SAKURA.EXE", {kPath, "-Y=12"}},  // names compare without regard to case
      {"TeraPad.exe", {"/jl=12", kPath}},
      {"MIW.exe", {kPath + "+12"}},
      {"notepadqq", {kPath}},  // an editor not in the table gets the file only
  };
  for (const Case& c : cases) EXPECT_EQ(EditorArguments(c.program, kPath, 12), c.args) << c.program;
}

TEST(EditorLaunch, ChoosesVisualThenEditorThenTheDesktopsProgram) {
  platform::FakeHost host;
  host.on_path = {{"code", "/usr/bin/code"},         {"vim", "/usr/bin/vim"},
                  {"gnome-terminal", "/usr/bin/gnome-terminal"}, {"xterm", "/usr/bin/xterm"}};
  host.programs[kPath] = "/usr/bin/kate";
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<EditorCommand> want;
  } cases[] = {
      {{{"VISUAL", "code --wait"}, {"EDITOR", "vim"}},
       EditorCommand{"/usr/bin/code", {"--wait", "-g", kPath + ":7"}}},
      // A terminal editor runs in a terminal emulator ($TERMINAL first).
      {{{"EDITOR", "vim"}}, EditorCommand{"/usr/bin/gnome-terminal", {"--", "/usr/bin/vim", "+7", kPath}}},
      {{{"EDITOR", "vim"}, {"TERMINAL", "xterm"}}, EditorCommand{"/usr/bin/xterm", {"-e", "/usr/bin/vim", "+7", kPath}}},
      // A program that is not installed is passed over.
      {{{"VISUAL", "subl"}}, EditorCommand{"/usr/bin/kate", {"-l", "7", kPath}}},
      {{}, EditorCommand{"/usr/bin/kate", {"-l", "7", kPath}}},
  };
  for (const Case& c : cases) {
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    auto got = ChooseEditor(host, env, kPath, 7);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, c.want->program);
    EXPECT_EQ(got->args, c.want->args);
  }
  // Without any editor the Edit button does nothing.
  platform::FakeHost bare;
  EXPECT_FALSE(ChooseEditor(bare, [](const char*) { return std::string(); }, kPath, 7));
  EXPECT_FALSE(LaunchEditor(bare, [](const char*) { return std::string(); }, "/home/dev/game", {"main.krs", 3}));
  EXPECT_TRUE(bare.spawned.empty());
}

}  // namespace
}  // namespace kr::devtools
