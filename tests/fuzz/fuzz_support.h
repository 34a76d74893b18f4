// Small helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <random>

namespace kr::fuzz {

// A file holding the input, for readers that take a path: one per process
// (removed at exit), rewritten for every input.
inline const std::filesystem::path& InputFile(std::span<const uint8_t> bytes) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kirano-fuzz-" + std::to_string(std::random_device{}()) + ".bin");
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } remover;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Takes a little-endian integer off the front of the input (zero past the end).
inline uint32_t TakeU32(std::span<const uint8_t>& in) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && !in.empty(); ++i) {
    v |= uint32_t{in[0]} << (8 * i);
    in = in.subspan(1);
  }
  return v;
}

}  // namespace kr::fuzz
