// Reading PNG files and comparing two pictures pixel by pixel, for tests
// that check what the engine drew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kr::testing {

// B, G, R, A rows of the PNG file; false when it cannot be read.
bool ReadPngPixels(const std::filesystem::path& path, int32_t* width, int32_t* height, std::vector<uint8_t>* pixels);

// Compares the colour channels of two PNG files. Empty when they have the
// same size and no channel differs by more than `tolerance`; otherwise what
// differs: the size, or the number of pixels and the first of them.
std::string ComparePngFiles(const std::filesystem::path& expected, const std::filesystem::path& actual, int tolerance);

// Compares B, G, R, A rows (4 * width bytes each) with the golden PNG
// `golden`, as ComparePngFiles does. With KR_UPDATE_GOLDEN set the picture
// is written over the golden instead (look at it before committing it); a
// failed comparison keeps the picture in the temporary folder and says where.
std::string CompareWithGolden(const std::filesystem::path& golden, const uint8_t* pixels, int width, int height,
                              int tolerance);

}  // namespace kr::testing
