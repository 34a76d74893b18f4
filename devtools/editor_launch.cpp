/*
 * Builds and starts the command that opens a script file in a text editor at a given line.
 * LaunchEditor turns the script's recorded name into a host path. ChooseEditor picks the program
 * from $VISUAL, $EDITOR or the desktop association, and EditorArguments looks up that program's
 * file name in the Syntaxes table to place the file and line. Terminal editors are wrapped in an
 * emulator found by Terminal. All environment reads go through the EnvironmentLookup passed in.
 */
#include "devtools/editor_launch.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/sjis.h"
#include "resources/folder_index.h"

namespace kr::devtools {
namespace {

namespace fs = std::filesystem;

// How an editor is told the line: {program names}, and the arguments with
// F standing for the file and N for the line. The Windows editors keep the
// syntax they have there (for editors run through a compatibility layer).
struct EditorSyntax {
  std::vector<std::string_view> names;
  std::vector<std::string_view> args;
};

const std::vector<EditorSyntax>& Syntaxes() {
  static const std::vector<EditorSyntax> table = {
      {{"code", "code-oss", "codium", "vscodium"}, {"-g", "F:N"}},
      {{"kate", "kwrite"}, {"-l", "N", "F"}},
      {{"gedit", "pluma", "xed", "gvim", "vim", "vi", "nvim", "nano", "emacs", "emacsclient", "micro", "joe", "ne"},
       {"+N", "F"}},
      {{"apsaly.exe", "oseditor2.exe", "tepa.exe", "hidemaru.exe"}, {"/jN", "F"}},
      {{"EmEditor.exe"}, {"F", "/l", "N"}},
      {{"Ginnie.exe", "GinnieFE.exe", "Jcref.exe", "otbedit.exe"}, {"F", "/rN"}},
      {{"JmEdit2.exe", "whinny.exe"}, {"F/N"}},
      {{"K2Editor.exe", "WZEDITOR.exe"}, {"F", "/jN"}},
      {{"MIW.exe"}, {"F+N"}},
      {{"QXW32.exe"}, {"-JN", "F"}},
      {{"TeraPad.exe"}, {"/jl=N", "F"}},
      {{"sakura.exe"}, {"F", "-Y=N"}},
  };
  return table;
}

// Compares both names after sjis::ToLowerAscii, so "EmEditor.exe" and "emeditor.exe" match.
bool SameName(std::string_view a, std::string_view b) { return sjis::ToLowerAscii(std::string(a)) == sjis::ToLowerAscii(std::string(b)); }

// Splits only at whitespace, and quotes are ordinary characters, so "a b" in quotes still gives
// two words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A terminal emulator to run a terminal editor in, with the words that
// put a command after it.
std::optional<EditorCommand> Terminal(platform::Host& host, const EnvironmentLookup& env) {
  std::vector<std::string> candidates;
  // $TERMINAL, when set, is tried before the fixed list.
  if (std::string t = env("TERMINAL"); !t.empty()) candidates.push_back(t);
  for (const char* t : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"})
    candidates.push_back(t);
  for (const std::string& t : candidates) {
    // The first candidate found on the search path is used, and later ones are never looked at.
    const std::string found = host.FindProgram(t);
    if (found.empty()) continue;
    const std::string name = fs::path(found).filename().string();
    // The option that precedes the command depends on the exact file name: "--" for
    // gnome-terminal, "-x" for xfce4-terminal, "-e" for every other emulator, including a
    // $TERMINAL program.
    if (name == "gnome-terminal") return EditorCommand{found, {"--"}};
    if (name == "xfce4-terminal") return EditorCommand{found, {"-x"}};
    return EditorCommand{found, {"-e"}};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> EditorArguments(std::string_view program, const std::string& path, int32_t line) {
  const std::string n = std::to_string(line);
  for (const EditorSyntax& s : Syntaxes()) {
    bool match = false;
    // A row matches if any of its names does, and the first matching row in table order is used.
    for (std::string_view name : s.names) match = match || SameName(name, program);
    if (!match) continue;
    std::vector<std::string> out;
    for (std::string_view a : s.args) {
      std::string arg;
      for (char c : a) {
        if (c == 'F') arg += path;
        else if (c == 'N') arg += n;
        else arg += c;
      }
      out.push_back(arg);
    }
    return out;
  }
  // A program that is not in the table gets only the file, with no line.
  return {path};
}

// Case is ignored, and only these names are wrapped in a terminal emulator by ChooseEditor.
bool IsTerminalEditor(std::string_view program) {
  for (std::string_view t : {"vi", "vim", "nvim", "nano", "micro", "joe", "ne", "mcedit", "hx", "helix", "kak"})
    if (SameName(t, program)) return true;
  return false;
}

// The live process environment is read on every call, and an unset variable reads the same as one
// set to empty.
EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
}

std::optional<EditorCommand> ChooseEditor(platform::Host& host, const EnvironmentLookup& env,
                                          const std::string& path, int32_t line) {
  // The developer's own choice first: $VISUAL, then $EDITOR, each a program
  // with its own arguments (split at blanks; no shell is involved).
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    std::vector<std::string> words = Words(env(variable));
    // An unset or blank variable falls through to the next one, and so does a program that
    // FindProgram cannot locate.
    if (words.empty()) continue;
    const std::string program = host.FindProgram(words[0]);
    if (program.empty()) continue;
    const std::string name = fs::path(program).filename().string();
    std::vector<std::string> args(words.begin() + 1, words.end());
    const std::vector<std::string> file_args = EditorArguments(name, path, line);
    args.insert(args.end(), file_args.begin(), file_args.end());
    if (!IsTerminalEditor(name)) return EditorCommand{program, args};
    std::optional<EditorCommand> terminal = Terminal(host, env);
    // When no terminal emulator is found, the terminal editor is skipped and $EDITOR, then the
    // desktop association, is tried.
    if (!terminal) continue;
    // The terminal runs the editor by its full path with the editor's arguments, for example xterm
    // -e /usr/bin/vim -R +5 path.
    terminal->args.push_back(program);
    terminal->args.insert(terminal->args.end(), args.begin(), args.end());
    return terminal;
  }
  // Else the desktop's program for the file.
  const std::string associated = host.AssociatedProgram(path);
  if (associated.empty()) return std::nullopt;
  // The associated program's file name selects its syntax in the same way as any other editor's.
  return EditorCommand{associated, EditorArguments(fs::path(associated).filename().string(), path, line)};
}

bool LaunchEditor(platform::Host& host, const EnvironmentLookup& env, const std::string& game_folder,
                  const core::ErrorLocation& where) {
  // A location with no script name opens nothing.
  if (where.script_name.empty()) return false;
  // The name krcom recorded: relative to the game folder, '\'-separated.
  std::string path;
  // The index finds the file whatever the case of its name on disk. When it finds nothing, the
  // Shift-JIS name is converted to UTF-8 and joined to the folder as it stands.
  if (auto found = resources::FolderIndex().Find(game_folder, where.script_name)) {
    path = found->string();
  } else {
    std::string relative = sjis::ToUtf8(where.script_name);
    for (char& c : relative)
      if (c == '\\') c = '/';
    path = (fs::path(game_folder) / relative).string();
  }
  std::optional<EditorCommand> editor = ChooseEditor(host, env, path, where.line);
  // True only when an editor was chosen and Spawn reported success.
  return editor && host.Spawn(editor->program, editor->args);
}

}  // namespace kr::devtools
