#include "engine/run_outputs.h"

#include <cstdio>
#include <span>

#include "resources/codecs.h"
#include "vm/var_dump.h"

namespace kr::engine {

bool WriteScreenshot(const std::string& path, const uint8_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  std::span<const uint8_t> picture(pixels, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  return resources::codecs::SavePng(path, picture, width, height, /*has_alpha=*/false) == resources::codecs::kPngSaved;
}

bool WriteVariableDump(const std::string& path, const vm::VariableStore* vars) {
  if (vars) return vm::WriteVariableDumpFile(path, *vars);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  return std::fclose(f) == 0;
}

}  // namespace kr::engine
