/*
 * Provides the helpers game tests share: temporary folders that remove themselves, whole-file byte
 * writing and reading, and builders for a game folder that the engine can start. WriteMinimalGame
 * puts a settings file and an engine config beside a krbin folder. WriteMinimalScript fills that
 * folder with the compiled tables and one two-instruction script, which waits a frame and then
 * jumps back to its SYSTEM_START label. The script is written with the key that core::ScriptKey
 * derives from the same game_id, so callers must pass the id the engine will use.
 */
#include "tests/support/game_folder.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include "base/build_settings.h"
#include "base/hash.h"
#include "core/game_identity.h"
#include "vm/compiled_files.h"

namespace kr::testing {
namespace fs = std::filesystem;

// The name joins the tag, a random_device value and a per-process counter. Folders made in one
// process therefore differ, and those from parallel processes very likely do too.
TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          (tag + "-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

// Owner permissions are added first, so a folder a test made read-only can still be removed. The
// error_code overloads keep the destructor from throwing.
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Creates missing parent folders first, so callers can write into paths such as folder / "krbin" /
// name.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const fs::path& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each of the 32 values becomes 4 little-endian bytes, 128 in all; 0x01020304 is written as 04 03
// 02 01.
std::vector<uint8_t> SettingsFile(const std::array<uint32_t, 32>& values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

core::EngineConfig SmallConfig(int width, int height, const std::string& caption) {
  core::EngineConfig c;
  c.screen_width = width;
  c.screen_height = height;
  c.window_start_mode = 1;
  c.frame_setting = 1;
  c.caption = caption;
  return c;
}

void WriteMinimalScript(const fs::path& folder, const std::string& game_id) {
  const fs::path krbin = folder / "krbin";
  WriteFile(krbin / "kre.kbn", vm::WriteErrorTexts({}));
  // The command list declares what the two instructions use: the wait
  // command's frames (104, argument 0) and the jump command's label (42).
  vm::CommandList commands;
  // Sized so that indices 42 and 104 exist; the other entries stay default.
  commands.commands.resize(121);
  commands.commands[42] = {"jump", {{"label", vm::kArgText, 0}}};
  commands.commands[104] = {"wait", {{"frames", vm::kArgNumber, 0}, {"ms", vm::kArgNumber, 0}}};
  WriteFile(krbin / "krc.kbn", vm::WriteCommandList(commands));
  WriteFile(krbin / "krt.kbn", vm::WriteVariableTableInfo({}));
  vm::ScriptList list;
  list.entries.push_back({0, "main.txt", {}, 0});
  WriteFile(krbin / "krt_list.kbn", vm::WriteScriptList(list));
  WriteFile(krbin / "krv.kbn", vm::WriteVariableDefinitions({}));
  WriteFile(krbin / "krl.kbn", vm::WriteLabelFile(vm::BuildLabelFile({{"SYSTEM_START", 0, 0, 0, 0, 0}})));
  // 0: wait 1 frame; 1: jump "SYSTEM_START". Expressions: the byte 1 ('B')
  // and the text literal "SYSTEM_START" ('M' with its quotes).
  vm::ScriptFile script;
  script.expressions = {'B', 1, 0, 1};
  const std::string label = "\"SYSTEM_START\"";
  script.expressions.push_back('M');
  script.expressions.push_back(static_cast<uint8_t>(label.size()));
  script.expressions.push_back(0);
  script.expressions.insert(script.expressions.end(), label.begin(), label.end());
  script.instructions.push_back({104, 0, 1, {{0, 0, 1, 0, 4, 0}}});
  script.instructions.push_back({42, 0, 1, {{0, 0, 3, 0, static_cast<uint32_t>(3 + label.size()), 4}}});
  WriteFile(krbin / "krt00000.kbn", vm::WriteScriptFile(script, core::ScriptKey(game_id)));
}

void WriteMinimalGame(const fs::path& folder, const core::EngineConfig& config, const std::string& game_id) {
  WriteFile(folder / "krcfg.dat", SettingsFile());
  WriteFile(folder / "krbin" / "krcfg.kbn", core::WriteEngineConfig(config));
  WriteMinimalScript(folder, game_id);
}

}  // namespace kr::testing
