#include "tests/support/game_folder.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

namespace kr::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          (tag + "-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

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

std::vector<uint8_t> SettingsFile(const std::array<uint32_t, 32>& values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

vm::EngineConfig SmallConfig(int width, int height, const std::string& caption) {
  vm::EngineConfig c;
  c.screen_width = width;
  c.screen_height = height;
  c.window_start_mode = 1;
  c.frame_setting = 1;
  c.caption = caption;
  return c;
}

void WriteMinimalGame(const fs::path& folder, const vm::EngineConfig& config) {
  WriteFile(folder / "krcfg.dat", SettingsFile());
  WriteFile(folder / "krbin" / "krcfg.kbn", vm::WriteEngineConfig(config));
}

}  // namespace kr::testing
