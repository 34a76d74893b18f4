// krcom: the script compiler of Kirano. Compiles the UTF-8 scripts of a game
// into the files of its krbin folder, and dumps compiled files as text.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "base/file_replace.h"
#include "base/sjis.h"
#include "core/error_glosses.h"
#include "core/game_identity.h"
#include "tools/krcom/catalogue.h"
#include "tools/krcom/compiler.h"
#include "tools/krcom/dump.h"
#include "tools/krcom/engine_link.h"
#include "vm/argument_checks.h"

namespace fs = std::filesystem;
using namespace kr::krcom;

namespace {

// Printed by -h and --help. The exit statuses it describes are the values Build returns.
const char kUsage[] =
    "Usage: krcom [OPTION]... PROJECT.krp\n"
    "       krcom [OPTION]... SCRIPT.krs...\n"
    "       krcom [--game-id ID] --dump FILE\n"
    "\n"
    "Compile the scripts of a Kirano game into the files of its krbin folder:\n"
    "krc.kbn, krt.kbn, krt_list.kbn, krv.kbn, krl.kbn, kre.kbn, krt00000.kbn...\n"
    "and krcfg.kbn; the game's identity krgame.txt in the game folder; and a\n"
    "default krcfg.dat there when it has none.\n"
    "\n"
    "  -o, --output DIR     game folder to write (krbin/ is made inside it);\n"
    "                       default: the folder of the project file or first script\n"
    "      --set KEY=VALUE  override a project setting (may be repeated)\n"
    "      --game-id ID     game identifier whose CRC-32 scrambles the script files\n"
    "                       (default: the project's game_id, else KIRANO); with\n"
    "                       --dump the default is the game folder's krgame.txt\n"
    "      --settings       write krcfg.dat even when the game folder has one\n"
    "      --symbols FILE   list variable numbers and labels in FILE ('-' = stdout)\n"
    "      --check          check the scripts; write nothing\n"
    "      --dump FILE      print a compiled file (any krbin file, krcfg.dat) as text\n"
    "      --reference      print the commands, system variables and key names\n"
    "                       as Markdown tables\n"
    "      --errors         print the numbered engine errors and their texts\n"
    "                       as a Markdown table\n"
    "  -q, --quiet          print errors only\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Project file keys (KEY = VALUE, '#' starts a comment):\n"
    "  main                 the main script (script 0); includes add the others\n"
    "  game_id, maker       game identifier and maker name (krgame.txt)\n"
    "  screen               width height (0 0 = the desktop size)\n"
    "  caption              window caption (at most 128 bytes in Shift-JIS)\n"
    "  start_mode, debug, sound (0..2), frame_thread, resizable, frame, value60,\n"
    "  folder_first_loose, folder_first_packed      engine configuration values\n"
    "  image_order          e.g. png bmp jpg gif webp psb\n"
    "  sound_order          e.g. ogg wav\n"
    "  option35, option38, option39   the remaining option bytes\n"
    "  setting.N            value N (0..31) of the default krcfg.dat\n"
    "\n"
    "Exit status: 0 when everything was compiled and written, 1 on errors in\n"
    "the scripts or project, 2 on a wrong command line or a file that cannot be\n"
    "read or written.\n"
    "The language is described in docs/script-language.md.\n";

// Reads a whole file in binary mode. Returns false when the file cannot be opened or a read fails;
// an empty file gives an empty vector and true.
bool ReadAll(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a fresh temporary file renamed over the target, so an
// interrupted run never leaves a half-written file behind.
bool WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  // A failure to create folders is not reported on its own. The result comes from the open, write,
  // close and commit steps below.
  fs::create_directories(path.parent_path(), ec);
  kr::FileReplacement out(path);
  std::FILE* f = out.Open();
  if (f == nullptr) return false;
  // fwrite is skipped for empty content, so an empty file is still created and committed.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
  // Commit runs only when Close has succeeded, because && stops at the first false.
  return out.Close() && out.Commit();
}

// The identifier a compiled file was made with: the game folder's
// krgame.txt (the file lies in its krbin folder), else the default.
std::string GameIdBeside(const fs::path& file) {
  std::vector<uint8_t> text;
  // A file in krbin/ has its game folder two levels up: game/krbin/krc.kbn looks for the game file
  // directly in game/.
  const fs::path game_file = file.parent_path().parent_path() / kr::core::kGameFileName;
  std::error_code ec;
  // A missing, oversized or unreadable game file falls back to the build's default identifier. On
  // error file_size returns (uintmax_t)-1, which also exceeds the limit.
  if (fs::file_size(game_file, ec) > kr::core::kMaxGameFileSize || ec || !ReadAll(game_file.string(), &text))
    return kr::build::kGameId;
  auto identity =
      kr::core::ParseGameFile(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
                              kr::core::DefaultGameIdentity());
  return identity ? identity->game_id : std::string(kr::build::kGameId);
}

int Dump(const std::string& path, const std::string& game_id) {
  std::vector<uint8_t> data;
  if (!ReadAll(path, &data)) {
    std::fprintf(stderr, "krcom: cannot read %s\n", path.c_str());
    return 2;
  }
  DumpOptions options;
  // An explicit --game-id wins. Otherwise the identifier comes from beside the dumped file,
  // because the script key is derived from that identifier.
  options.script_key = kr::core::ScriptKey(game_id.empty() ? GameIdBeside(path) : game_id);
  // Names from the command list beside the file when there is one.
  std::vector<uint8_t> list_data;
  // Starts as an error, so options.commands stays unset when krc.kbn is missing or does not parse.
  kr::Result<kr::vm::CommandList> list = kr::Error(0);
  if (ReadAll((fs::path(path).parent_path() / "krc.kbn").string(), &list_data)) {
    list = kr::vm::ParseCommandList(list_data);
    // The pointer refers into list, which lives until Dump returns, so it stays valid through
    // DumpFile.
    if (list) options.commands = &*list;
  }
  auto text = DumpFile(path, data, options);
  if (!text) {
    const kr::Error& e = text.error();
    std::string detail;
    // Only the string arguments of the error are shown, converted from Shift-JIS to UTF-8 for the
    // terminal.
    for (const auto& a : e.args)
      if (auto* s = std::get_if<std::string>(&a)) detail += " " + kr::sjis::ToUtf8(*s);
    // Error number 0 carries a plain message in its arguments. Any other number is reported as a
    // damaged file along with the number.
    if (e.number == 0) {
      std::fprintf(stderr, "krcom: %s:%s\n", path.c_str(), detail.c_str());
    } else {
      std::fprintf(stderr, "krcom: %s: damaged file (error %d%s)\n", path.c_str(), e.number, detail.c_str());
    }
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}

// Builds three Markdown tables from the compiler catalogues: commands with their arguments, system
// variables, and key names.
std::string Reference() {
  std::string out = "### Commands\n\n| code | command | arguments (id) |\n|---|---|---|\n";
  for (const CommandDef& c : Commands()) {
    std::string args;
    for (const ArgumentDef& a : c.args) {
      if (a.role == ArgRole::kUnused) continue;
      if (!args.empty()) args += ", ";
      std::string kind = a.role == ArgRole::kText       ? " text"
                         : a.role == ArgRole::kVariable ? " variable"
                         : a.role == ArgRole::kLabel    ? " label"
                         : a.role == ArgRole::kAny      ? " any"
                         : a.role == ArgRole::kInternal ? " (statement)"
                                                        : "";
      args += "`" + a.name + "` " + std::to_string(a.id) + kind;
      // Check index 0 means no check. An index outside kArgumentChecks is not printed.
      if (a.check && a.check < std::size(kr::vm::kArgumentChecks))
        args += std::string(" [") + kr::vm::kArgumentChecks[a.check].text + "]";
    }
    // Command code 14 gets a fixed description in place of its argument list.
    if (c.code == 14) args = "one number argument per command, named after it: `layer` 3 ... (id = code + 2)";
    out += "| " + std::to_string(c.code) + " | `" + c.name + "`" + (c.callable ? "" : " (statement)") + " — " +
           c.summary + " | " + args + " |\n";
  }
  out += "\n### System variables\n\n| number | name | type | elements | writable | value |\n|---|---|---|---|---|---|\n";
  for (const SystemVariable& v : SystemVariables()) {
    // Per-key variables starting with key_, press_ and slot_ are left out, apart from key_slot,
    // key_any, press_any and slot_any, so the table does not grow one row per key.
    if (v.name.rfind("key_", 0) == 0 && v.name != "key_slot" && v.name != "key_any") continue;
    if (v.name.rfind("press_", 0) == 0 && v.name != "press_any") continue;
    if (v.name.rfind("slot_", 0) == 0 && v.name != "slot_any") continue;
    const ValueType t = TypeOf(v);
    const char* type = t == ValueType::kInt ? "int" : t == ValueType::kFloat ? "float" : "str";
    // writable 0 means read-only, 1 writable through operators, and any other value writable with
    // =.
    const char* w = v.writable == 0 ? "" : v.writable == 1 ? "yes (operators)" : "yes (=)";
    out += "| " + std::to_string(v.number) + " | `sys." + v.name + "` | " + type + " | " + std::to_string(v.elements) +
           " | " + w + " | " + v.summary + " |\n";
  }
  out += "\n### Key names\n\n| k | name | key slot |\n|---|---|---|\n";
  const auto& keys = KeyNames();
  for (size_t k = 0; k < keys.size(); ++k)
    out += "| " + std::to_string(k) + " | `" + keys[k].name + "` | " + std::to_string(keys[k].slot) + " |\n";
  return out;
}

// The engine error texts as the compiler writes them into kre.kbn; %s and
// %d stand for the names and values each report fills in.
std::string ErrorReference() {
  std::string out = "| number | text | in English |\n|---|---|---|\n";
  for (const EngineErrorText& e : EngineErrorTexts()) {
    std::string text;
    // Error texts are stored in Shift-JIS. After conversion, | is escaped and line breaks are
    // flattened so each text stays in a single table row.
    for (char c : kr::sjis::ToUtf8(e.text)) {
      if (c == '|') text += "\\|";
      else if (c == '\r') continue;
      else if (c == '\n') text += " ";
      else text += c;
    }
    out += "| " + std::to_string(e.number) + " | " + text + " | " + std::string(kr::core::ErrorGlossOf(e.number)) + " |\n";
  }
  return out;
}

}  // namespace

// One build: the command line `args`. With `link`, the compiled files of
// the krbin folder are handed back there instead of being written.
int kr::krcom::Build(const std::vector<std::string>& args, LinkOutput* link) {
  std::vector<std::string> inputs, sets;
  std::string output, game_id, symbols, dump;
  bool check_only = false, quiet = false, force_settings = false;
  // Options are read in order. --help, --version, --reference and --errors return at once and
  // ignore everything after them; an unknown option returns 2.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A missing value ends the whole process with status 2 through std::exit, rather than
    // returning from Build.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "krcom: %s needs a value\nTry 'krcom --help'.\n", name);
        std::exit(2);
      }
      return args[++i];
    };
    // Accepts the --name=value form. The prefix must be followed by '=', so --settings is not
    // taken for --set.
    auto joined = [&](const std::string& prefix, std::string* out) {
      if (a.rfind(prefix + "=", 0) != 0) return false;
      *out = a.substr(prefix.size() + 1);
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("krcom %s\n", kr::build::kVersion);
      return 0;
    } else if (a == "-o" || a == "--output") {
      output = value("--output");
    } else if (joined("--output", &v)) {
      output = v;
    } else if (a == "--set") {
      sets.push_back(value("--set"));
    } else if (joined("--set", &v)) {
      sets.push_back(v);
    } else if (a == "--game-id") {
      game_id = value("--game-id");
    } else if (joined("--game-id", &v)) {
      game_id = v;
    } else if (a == "--symbols") {
      symbols = value("--symbols");
    } else if (joined("--symbols", &v)) {
      symbols = v;
    } else if (a == "--dump") {
      dump = value("--dump");
    } else if (joined("--dump", &v)) {
      dump = v;
    } else if (a == "--reference") {
      std::fputs(Reference().c_str(), stdout);
      return 0;
    } else if (a == "--errors") {
      std::fputs(ErrorReference().c_str(), stdout);
      return 0;
    } else if (a == "--check") {
      check_only = true;
    } else if (a == "--settings") {
      force_settings = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "--") {
      // Everything after -- is an input, even when it starts with '-'.
      inputs.insert(inputs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      std::fprintf(stderr, "krcom: unknown option '%s'\nTry 'krcom --help'.\n", a.c_str());
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  // An explicit identifier is checked before any mode uses it, --dump included.
  if (!game_id.empty()) {
    std::string why;
    if (!kr::core::ValidGameName(game_id, &why)) {
      std::fprintf(stderr, "krcom: --game-id '%s' is not usable: %s\n", game_id.c_str(), why.c_str());
      return 2;
    }
  }
  // --dump ignores the inputs and all build options.
  if (!dump.empty()) return Dump(dump, game_id);
  if (inputs.empty()) {
    std::fprintf(stderr, "krcom: no project or script given\nTry 'krcom --help'.\n");
    return 2;
  }

  CompileInput input;
  std::vector<SourceFile> files;
  Diagnostics diag;
  FileSystemReader reader;
  // Project mode needs exactly one argument ending in .krp. Any other input list is compiled as
  // scripts, and the first script's folder becomes the base.
  const bool project_mode = inputs.size() == 1 && fs::path(inputs[0]).extension() == ".krp";
  if (project_mode) {
    std::string text;
    if (!reader.Read(inputs[0], &text)) {
      Say("krcom: cannot read " + inputs[0] + "\n");
      return 2;
    }
    // The project file takes index 0 in files, so its diagnostics point into it.
    files.push_back({inputs[0], inputs[0], ""});  // for error positions in the project file
    input.project.folder = fs::path(inputs[0]).parent_path().string();
    ParseProject(text, 0, &input.project, diag);
    // The missing-main error is added only when parsing gave no other errors.
    if (input.project.main.empty() && !diag.has_errors()) diag.Error({0, 1, 1}, "the project names no 'main' script");
  } else {
    input.project.folder = fs::path(inputs[0]).parent_path().string();
  }
  for (const std::string& s : sets) {
    size_t eq = s.find('=');
    if (eq == std::string::npos) {
      Say("krcom: --set needs KEY=VALUE, not '" + s + "'\n");
      return 2;
    }
    // Settings from --set are applied after the project file, so they override it. Their position
    // uses file index -1, which matches no entry of files.
    ApplySetting(&input.project, s.substr(0, eq), s.substr(eq + 1), {-1, 0, 0}, diag);
  }
  // --game-id overrides both the project file and --set.
  if (!game_id.empty()) input.project.game_id = game_id;
  // Project and command-line errors stop the build here, before any script is read.
  if (diag.has_errors()) {
    Say(diag.Format(files));
    return 1;
  }
  // A project or script given without a folder resolves against the current directory.
  const std::string folder = input.project.folder.empty() ? "." : input.project.folder;
  input.base_folder = folder;
  if (project_mode) {
    // The main script is relative to the project's folder; lexically_normal folds . and .. parts.
    input.sources.push_back((fs::path(folder) / input.project.main).lexically_normal().string());
  } else {
    input.sources = inputs;
  }
  // Diagnostics of the project file keep index 0; scripts follow it.
  std::vector<SourceFile> script_files;
  Diagnostics script_diag;
  // Compile records its sources in script_files and reports into script_diag. Those messages are
  // printed whether or not compilation succeeds.
  auto game = Compile(input, reader, &script_files, script_diag);
  Say(script_diag.Format(script_files));
  if (!game) return 1;

  if (!symbols.empty()) {
    // The symbol list is written before the --check return, so --check together with --symbols
    // still produces it.
    std::string text = FormatSymbols(*game);
    if (symbols == "-") {
      std::fputs(text.c_str(), stdout);
    } else if (!WriteAll(symbols, std::vector<uint8_t>(text.begin(), text.end()))) {
      std::fprintf(stderr, "krcom: cannot write %s\n", symbols.c_str());
      return 2;
    }
  }
  if (check_only) return 0;

  const fs::path out_folder = output.empty() ? fs::path(folder) : fs::path(output);
  if (link != nullptr) {
    // With a link, the krbin files are moved into link->files under a backslash-separated krbin
    // path instead of being written. The game file and krcfg.dat below are still written to disk.
    for (auto& [name, bytes] : GameFiles(*game)) link->files.push_back({"krbin\\" + name, std::move(bytes)});
    link->game_folder = fs::absolute(out_folder).lexically_normal().string();
    while (link->game_folder.size() > 1 && link->game_folder.back() == '/') link->game_folder.pop_back();
  }

  const fs::path krbin = out_folder / "krbin";
  // With a link the loop runs over an empty list, so nothing is written to krbin/ here.
  for (const auto& [name, bytes] : link != nullptr ? decltype(GameFiles(*game)){} : GameFiles(*game)) {
    if (!WriteAll(krbin / name, bytes)) {
      Say("krcom: cannot write " + (krbin / name).string() + "\n");
      return 2;
    }
  }
  // Stale script files of a larger earlier build would never be loaded, but
  // they confuse anyone who looks; remove them.
  for (auto k = static_cast<uint32_t>(game->scripts.size()); link == nullptr; ++k) {
    std::error_code ec;
    if (!fs::remove(krbin / KrbinName(kr::vm::ScriptFileName(k)), ec)) break;
  }
  // The game's identity goes beside krcfg.dat, so the engine descrambles the
  // scripts with the identifier they were compiled with.
  {
    const std::string text = kr::core::FormatGameFile({input.project.game_id, input.project.maker});
    const fs::path game_file = out_folder / kr::core::kGameFileName;
    std::vector<uint8_t> old;
    // The game file is rewritten only when its content differs. A read failure counts as
    // different.
    if ((!ReadAll(game_file.string(), &old) || std::string(old.begin(), old.end()) != text) &&
        !WriteAll(game_file, std::vector<uint8_t>(text.begin(), text.end()))) {
      Say("krcom: cannot write " + game_file.string() + "\n");
      return 2;
    }
  }
  const fs::path settings = out_folder / "krcfg.dat";
  std::error_code ec;
  // An existing krcfg.dat is kept unless --settings is given. An error from exists counts as
  // absent, so the file is written.
  if (force_settings || !fs::exists(settings, ec)) {
    if (!WriteAll(settings, SettingsFileImage(game->settings))) {
      Say("krcom: cannot write " + settings.string() + "\n");
      return 2;
    }
  }
  // The summary goes to stderr and is skipped with --quiet or a link.
  if (!quiet && link == nullptr) {
    size_t instructions = 0;
    for (const auto& s : game->scripts) instructions += s.instructions.size();
    std::fprintf(stderr, "krcom: %zu script file(s), %zu instructions, %zu labels -> %s\n", game->scripts.size(),
                 instructions, game->labels.labels.size(), krbin.string().c_str());
  }
  return 0;
}

int main(int argc, char** argv) {
  // Drops the program name, so args holds only the options and inputs.
  std::vector<std::string> args(argv + 1, argv + argc);
  // The engine starts the compiler with the one word "kr" and waits for
  // the compiled files in shared memory.
  if (args.size() == 1 && args[0] == "kr") return RunEngineLink();
  // A null link makes Build write every compiled file to disk.
  return Build(args, nullptr);
}
