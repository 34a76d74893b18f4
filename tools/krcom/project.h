// The project file of a game: which source file is the main script, the
// game identifier and maker name (written to krgame.txt), the engine configuration written to krcfg.kbn and
// the default user settings written to krcfg.dat.
//
//   # comment
//   main = scenario/main.krs
//   screen = 800 600
//   caption = "My game"
//   debug = 1
//
// Keys are listed in docs/script-language.md and by `krcom --help`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "tools/krcom/source.h"

namespace kr::krcom {

struct Project {
  std::string folder;      // the folder the project file lives in (host path)
  std::string main;        // main script, relative to the folder
  std::string game_id;  // the build's game identifier unless the project names one
  std::string maker;    // the build's maker name unless the project names one
  core::EngineConfig config;
  std::array<uint32_t, 32> settings{};  // krcfg.dat

  Project();
};

// Applies one "key = value" setting. `where` positions errors.
bool ApplySetting(Project* project, const std::string& key, const std::string& value, Pos where,
                  Diagnostics& diag);

// Reads a project file's text; file_index positions errors.
bool ParseProject(const std::string& text, int file_index, Project* project, Diagnostics& diag);

}  // namespace kr::krcom
