/*
 * Checks MurmurHash2 against fixed expected values, including the empty text and tail bytes above
 * 0x7F. Checks Crc32 against known values, and that feeding a text to Crc32Update in two pieces
 * gives the same result as one call.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(MurmurHash2, MatchesReferenceValues) {
  struct Case {
    std::string_view text;
    uint32_t hash;
  } cases[] = {
      {"", 0x0u},
      {"a", 0x92685f5eu},
      {"W0", 0xae73b7b7u},
      {"SYSTEM_START", 0x674e0092u},
      // Tail bytes above 0x7F are taken unsigned.
      {"\x82\xa0\xff", 0xb7469310u},
  };
  for (const auto& c : cases) EXPECT_EQ(MurmurHash2(c.text), c.hash) << c.text;
}

TEST(Crc32, MatchesCheckValueAndRunsInPieces) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("KIRANO"), 0x197b7f60u);
  // The running value from the first piece is passed on as the start of the second.
  uint32_t part = Crc32Update(0, "1234", 4);
  EXPECT_EQ(Crc32Update(part, "56789", 5), 0xCBF43926u);
}

}  // namespace
}  // namespace kr
