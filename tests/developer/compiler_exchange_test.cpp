// The record layout of the data block the script compiler fills, and the
// folder field of the control block: what the engine accepts and refuses.
#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "resources/compiler_exchange.h"

namespace kr::resources {
namespace {

TEST(CompilerExchange, RecordsRoundTripAndTrailingBytesAreIgnored) {
  const std::vector<MemoryFile> files = {{"krbin\\krc.kbn", {1, 2, 3}}, {"krbin\\krt00000.kbn", {}}};
  std::vector<uint8_t> block = WriteCompiledFiles(files);
  ASSERT_EQ(block.size(), (4u + 13 + 4 + 3) + (4u + 18 + 4));
  block.resize(block.size() + 16, 0);  // the rest of a larger block
  auto parsed = ParseCompiledFiles(block, 2);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].name, "krbin\\krc.kbn");
  EXPECT_EQ((*parsed)[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ((*parsed)[1].name, "krbin\\krt00000.kbn");
  EXPECT_TRUE((*parsed)[1].bytes.empty());
  // A count of zero takes nothing, whatever the block holds.
  EXPECT_TRUE(ParseCompiledFiles(block, 0)->empty());
}

TEST(CompilerExchange, RecordsThatLieAreRefused) {
  auto record = [](uint32_t name_length, const std::string& name, uint32_t data_length, size_t data_bytes) {
    ByteWriter w;
    w.U32(name_length);
    w.Text(name);
    w.U32(data_length);
    w.Zeros(data_bytes);
    return w.Take();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t count;
  } cases[] = {
      {"more records than written", record(3, "a.b", 2, 2), 2},
      {"a count no block could hold", std::vector<uint8_t>(64, 0), 0xFFFFFFFFu},
      {"name length past the end", record(200, "a.b", 0, 0), 1},
      {"data length past the end", record(3, "a.b", 0x7FFFFFFF, 4), 1},
      {"empty name", record(0, "", 0, 0), 1},
      {"name longer than any engine name", record(300, std::string(300, 'a'), 0, 0), 1},
      {"name holding a zero byte", record(3, std::string("a\0b", 3), 0, 0), 1},
      {"block ends inside the data length", record(3, "a.b", 0, 0), 1},
  };
  cases[7].block.resize(cases[7].block.size() - 2);
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseCompiledFiles(c.block, c.count, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(CompilerExchange, FolderFieldNeedsItsTerminatorAndFits) {
  std::vector<uint8_t> control(kControlBlockSize, 0);
  ASSERT_TRUE(WriteExchangeFolder(control, "/home/dev/game"));
  EXPECT_EQ(ReadExchangeFolder(control), "/home/dev/game");
  // The longest folder that still leaves room for the terminator.
  const std::string longest(kMaxExchangeFolder, 'x');
  ASSERT_TRUE(WriteExchangeFolder(control, longest));
  EXPECT_EQ(ReadExchangeFolder(control), longest);
  EXPECT_FALSE(WriteExchangeFolder(control, longest + "x"));
  EXPECT_EQ(ReadExchangeFolder(control), longest);  // unchanged
  // Filled to the end without a zero byte: refused, never read past.
  std::fill(control.begin() + kFolderOffset, control.end(), 'a');
  EXPECT_FALSE(ReadExchangeFolder(control));
}

}  // namespace
}  // namespace kr::resources
