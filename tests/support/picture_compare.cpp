/*
 * Decodes PNG files into rows of 4 bytes per pixel and compares pictures on the first three bytes
 * of each pixel, ignoring the fourth. ComparePngFiles reads both files with ReadPngPixels, while
 * CompareWithGolden first saves raw pixels as a PNG in the temporary folder and then compares that
 * file, or rewrites the golden when KR_UPDATE_GOLDEN is set.
 */
#include "tests/support/picture_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "resources/codecs.h"
#include "tests/support/game_folder.h"

namespace kr::testing {

// An empty or missing file fails before decoding; Load fills a buffer of width * 4 bytes per row
// with no padding. The no_alpha result is not used.
bool ReadPngPixels(const std::filesystem::path& path, int32_t* width, int32_t* height, std::vector<uint8_t>* pixels) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  resources::codecs::PngDecoder png;
  bool no_alpha = true;
  if (bytes.empty() || png.Preload(std::span<const uint8_t>(bytes), width, height, &no_alpha) != 0) return false;
  pixels->assign(static_cast<size_t>(*width) * 4 * static_cast<size_t>(*height), 0);
  return png.Load(*pixels, *height, *width * 4) == 0;
}

std::string ComparePngFiles(const std::filesystem::path& expected, const std::filesystem::path& actual, int tolerance) {
  int32_t ew = 0, eh = 0, aw = 0, ah = 0;
  std::vector<uint8_t> want, got;
  // The actual file is read first, so when neither can be read the message names the actual one.
  if (!ReadPngPixels(actual, &aw, &ah, &got)) return "cannot read " + actual.string();
  if (!ReadPngPixels(expected, &ew, &eh, &want)) return "cannot read " + expected.string();
  if (ew != aw || eh != ah)
    return "the picture is " + std::to_string(aw) + "x" + std::to_string(ah) + ", expected " + std::to_string(ew) +
           "x" + std::to_string(eh);
  int64_t differing = 0;
  std::string first;
  for (int32_t y = 0; y < eh; ++y) {
    for (int32_t x = 0; x < ew; ++x) {
      // Rows are ew * 4 bytes: pixel (3, 2) of a 10-wide picture starts at byte (2 * 10 + 3) * 4 =
      // 92.
      const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(ew) + static_cast<size_t>(x)) * 4;
      int worst = 0;
      for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(want[i + c]) - int(got[i + c])));
      if (worst <= tolerance) continue;
      // Only the first differing pixel is described; bytes i + 2, i + 1, i are printed in that
      // order, so B, G, R pixels read as #RRGGBB.
      if (differing++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "first at (%d, %d): got #%02X%02X%02X, expected #%02X%02X%02X", x, y, got[i + 2],
                      got[i + 1], got[i], want[i + 2], want[i + 1], want[i]);
        first = text;
      }
    }
  }
  if (differing == 0) return {};
  return std::to_string(differing) + " pixels differ by more than " + std::to_string(tolerance) + ", " + first;
}

std::string CompareWithGolden(const std::filesystem::path& golden, const uint8_t* pixels, int width, int height,
                              int tolerance) {
  const std::span<const uint8_t> bytes(pixels, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  // Any value of the variable, even an empty one, selects rewriting, and nothing is compared.
  if (std::getenv("KR_UPDATE_GOLDEN") != nullptr) {
    if (resources::codecs::SavePng(golden, bytes, width, height, false, 9) != 0) return "cannot write " + golden.string();
    std::fprintf(stderr, "wrote %s\n", golden.string().c_str());
    return {};
  }
  // The name depends only on the golden's file name, so goldens with the same name in different
  // folders share it; the file is removed on a match and kept otherwise.
  const std::filesystem::path actual = std::filesystem::temp_directory_path() / ("kirano-" + golden.filename().string());
  if (resources::codecs::SavePng(actual, bytes, width, height, false, 1) != 0) return "cannot write " + actual.string();
  std::string difference = ComparePngFiles(golden, actual, tolerance);
  if (difference.empty()) {
    std::filesystem::remove(actual);
    return {};
  }
  return difference + " (the picture is " + actual.string() + "; KR_UPDATE_GOLDEN=1 rewrites " + golden.string() + ")";
}

}  // namespace kr::testing
