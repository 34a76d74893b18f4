#include "engine/run_outputs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "resources/codecs.h"
#include "vm/var_dump.h"

namespace kr::engine {

bool WriteScreenshot(const std::string& path, const uint8_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  std::span<const uint8_t> picture(pixels, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  return resources::codecs::SavePng(path, picture, width, height, /*has_alpha=*/false) == resources::codecs::kPngSaved;
}

bool WriteVariableDump(const std::string& path, const vm::VariableStore* vars,
                       const std::string& game_folder) {
  if (vars) {
    std::ifstream in(std::filesystem::path(game_folder) / vm::kSymbolsFileName, std::ios::binary);
    if (!in) return vm::WriteVariableDumpFile(path, *vars);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const vm::VariableNames names = vm::ParseVariableNames(text);
    return vm::WriteVariableDumpFile(path, *vars, &names);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  return std::fclose(f) == 0;
}

}  // namespace kr::engine
