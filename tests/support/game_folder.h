// Builds small game folders on disk for tests that start the engine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "core/engine_config.h"

namespace kr::testing {

// A fresh folder under the system's temporary folder, removed on destruction.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "kirano-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// krcfg.dat with the given 32 values.
std::vector<uint8_t> SettingsFile(const std::array<uint32_t, 32>& values = {});

// A configuration of the given screen size and caption (Shift-JIS).
core::EngineConfig SmallConfig(int width = 320, int height = 240, const std::string& caption = "test");

// Writes the compiled script of a game that does nothing: krbin/kre.kbn,
// krc.kbn, krt.kbn, krt_list.kbn, krv.kbn, krl.kbn and krt00000.kbn, whose
// label "SYSTEM_START" waits one frame and jumps back to itself. The script
// file is scrambled with the key of `game_id`.
void WriteMinimalScript(const std::filesystem::path& folder, const std::string& game_id = build::kGameId);

// Writes krcfg.dat, krbin/krcfg.kbn and the minimal script into `folder`.
void WriteMinimalGame(const std::filesystem::path& folder, const core::EngineConfig& config = SmallConfig(),
                      const std::string& game_id = build::kGameId);

}  // namespace kr::testing
