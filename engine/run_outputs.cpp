/*
 * Turns the end of a run into files: a PNG of a BGRA picture and a text dump of the script
 * variables, named through the game's symbols file when the file layer can locate and load it.
 * Each writer returns false on a failed write, flush or close, so the caller can report it.
 */
#include "engine/run_outputs.h"

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "engine/command_line.h"
#include "resources/codecs.h"
#include "resources/file_access.h"
#include "vm/var_dump.h"

namespace kr::engine {

bool WriteScreenshot(const std::string& path, const uint8_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  // The byte count is computed in size_t, so 640x480 gives 1,228,800 bytes without int overflow.
  std::span<const uint8_t> picture(pixels, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  return resources::codecs::SavePng(path, picture, width, height, /*has_alpha=*/false) == resources::codecs::kPngSaved;
}

bool WriteVariableDump(const std::string& path, const vm::VariableStore* vars, resources::FileAccess* files) {
  std::string text;
  if (vars) {
    std::optional<vm::VariableNames> names;
    resources::FileRecord symbols;
    // Names are used only when Locate finds the file (>0) and Load returns 0; otherwise the dump
    // is unnamed.
    if (files && files->FileLocate(symbols, vm::kSymbolsFileName, false) > 0 &&
        files->FileLoad(symbols, vm::kSymbolsFileName, false, false) == 0)
      names = vm::ParseVariableNames(
          std::string_view(reinterpret_cast<const char*>(symbols.data.data()), symbols.data.size()));
    text = vm::DumpVariables(*vars, names ? &*names : nullptr);
  }
  if (path == kStandardOutput) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, so the handle is always released.
  return std::fclose(f) == 0 && written;
}

}  // namespace kr::engine
