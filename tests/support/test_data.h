// Bytes for tests: texts as bytes, seeded random bytes, and the committed
// test pictures of tests/resources/pictures (made by make_fixtures.sh; a
// test target that reads them defines KIRANO_TEST_PICTURES).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kr::testing {

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// n bytes from a Mersenne Twister seeded with `seed`: the same bytes on
// every run.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(seed);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

#ifdef KIRANO_TEST_PICTURES
// A committed test picture's bytes; a missing file fails the test.
inline std::vector<uint8_t> TestPicture(const std::string& name) {
  std::ifstream in(std::filesystem::path(KIRANO_TEST_PICTURES) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace kr::testing
