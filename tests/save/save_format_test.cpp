// The save file format byte by byte: images are checked against layouts
// written out here by hand, payloads are inflated with the codec libraries
// directly, and damaged images of every kind end in the documented error.
#include "save/save_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "resources/codecs.h"
#include "tests/save/save_test_helpers.h"

namespace kr::save {
namespace {

namespace codecs = resources::codecs;
using namespace testing;  // NOLINT: the byte helpers

// The payload of an integer element, as the format documents it.
Bytes IntElementPayload(int64_t value) {
  // This is type 1, no dimensions, 8 data bytes, then the 64-bit value: 20 bytes.
  ByteWriter w;
  w.U32(1);
  w.U32(0);
  w.U32(8);
  w.I64(value);
  return w.Take();
}

// Merging through a source over the old bytes.
Bytes Merged(const Bytes& old, const SaveIndex& index, const PendingBlocks& p) {
  SpanSource source(old);
  Result<std::vector<uint8_t>> merged = MergedSaveImage(source, index, p);
  EXPECT_TRUE(merged.ok());
  return merged.ok() ? *merged : Bytes();
}

// A save image with these bodies, written by hand in ascending number.
Bytes HandImage(const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
  ByteWriter w;
  w.Text("KRSD");
  w.U32(480);
  w.U32(static_cast<uint32_t>(blocks.size()));
  w.U32(1024);
  w.Zeros(4096);
  for (const auto& [n, body] : blocks) {
    w.PatchU32(12 + 4 * n, static_cast<uint32_t>(w.size()));
    w.U32(n);
    w.Bytes(body.data(), body.size());
  }
  return w.Take();
}

// These are variables 1001 to 1004 holding 11, 22, 33 and 44, in blocks 1 to 4.
PendingBlocks FourBlocks() {
  PendingBlocks p;
  for (uint32_t n = 1; n <= 4; ++n) p[n] = HandBody(static_cast<uint16_t>(1000 + n), IntElementPayload(n * 11));
  return p;
}

TEST(SaveFormat, ANewImageHasTheDocumentedLayout) {
  BlockEncoder enc;
  const int64_t element = 42;
  const uint32_t dims[] = {2};
  const std::string texts[] = {"ab", ""};
  Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 1
  PendingBlocks p;
  // Block 7 is added first but lands last in the image.
  p[7] = enc.LayerBlock(2, 1, pixels);
  p[1] = enc.VariableBlock(1000, {kTypeInteger, {}, std::span(&element, 1), {}, {}});
  p[3] = enc.VariableBlock(1001, {kTypeText, dims, {}, {}, texts});
  const Bytes image = NewSaveImage(p);

  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "KRSD");
  EXPECT_EQ(U32At(image, 4), 480u);
  EXPECT_EQ(U32At(image, 8), 3u);
  EXPECT_EQ(U32At(image, 12), 1024u);
  // Blocks in ascending number from offset 4112; every other entry 0.
  const uint32_t b1 = 4112, b3 = b1 + 4 + static_cast<uint32_t>(p[1].size()),
                 b7 = b3 + 4 + static_cast<uint32_t>(p[3].size());
  for (uint32_t n = 1; n <= 1024; ++n) {
    const uint32_t want = n == 1 ? b1 : n == 3 ? b3 : n == 7 ? b7 : 0;
    ASSERT_EQ(U32At(image, 12 + 4 * n), want) << "table entry " << n;
  }
  ASSERT_EQ(image.size(), b7 + 4 + p[7].size());

  // Block 1: one integer element.
  EXPECT_EQ(U32At(image, b1), 1u);
  EXPECT_EQ(image[b1 + 4], kKindVariable);
  EXPECT_EQ(image[b1 + 5], 1);
  EXPECT_EQ(image[b1 + 6] | image[b1 + 7] << 8, 1000);
  uint32_t s = U32At(image, b1 + 8);
  EXPECT_EQ(U32At(image, b1 + 12), 20u);
  // Block 1's stored bytes start at 16 past the block, after the number and the 12-byte header.
  EXPECT_EQ(Unsnappy(std::span(image).subspan(b1 + 16, s)), IntElementPayload(42));

  // Block 3: a whole text array of dimension 2.
  EXPECT_EQ(U32At(image, b3), 3u);
  EXPECT_EQ(image[b3 + 6] | image[b3 + 7] << 8, 1001);
  s = U32At(image, b3 + 8);
  const Bytes text_payload = {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0,  // type, D, size, N
                              2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0};
  EXPECT_EQ(U32At(image, b3 + 12), text_payload.size());
  EXPECT_EQ(Unsnappy(std::span(image).subspan(b3 + 16, s)), text_payload);

  // Block 7: the picture, deflated; 1680-byte record with the size at
  // 136 and 140, zero elsewhere.
  EXPECT_EQ(U32At(image, b7), 7u);
  EXPECT_EQ(image[b7 + 4], kKindLayer);
  EXPECT_EQ(image[b7 + 5], 1);
  // A layer block carries 0 in its variable field.
  EXPECT_EQ(image[b7 + 6] | image[b7 + 7] << 8, 0);
  s = U32At(image, b7 + 8);
  const uint32_t u = U32At(image, b7 + 12);
  // The 1696 uncompressed bytes are the record size and pixel byte count (8), the 1680-byte
  // record, and 8 pixel bytes.
  ASSERT_EQ(u, 8u + 1680 + 8);
  const Bytes raw = Inflate(std::span(image).subspan(b7 + 16, s), u);
  ASSERT_EQ(raw.size(), u);
  EXPECT_EQ(U32At(raw, 0), 1680u);
  EXPECT_EQ(U32At(raw, 4), 8u);
  for (size_t i = 0; i < 1680; ++i) {
    // Width 2 is written at 136 and height 1 at 140 as little-endian 32-bit values.
    const uint8_t want = i == 136 ? 2 : i == 140 ? 1 : 0;
    ASSERT_EQ(raw[8 + i], want) << "record byte " << i;
  }
  // The pixels follow at 8 + 1680 = 1688.
  EXPECT_EQ(Bytes(raw.begin() + 1688, raw.end()), pixels);
}

TEST(SaveFormat, WholeNumbersAndOneFloatElement) {
  BlockEncoder enc;
  const uint32_t dims[] = {2, 3};
  const int64_t ints[] = {1, -2, 3, 4, 5, INT64_MIN};
  ByteWriter want;
  want.U32(1);
  want.U32(2);
  want.U32(2);
  want.U32(3);
  // N is 6 values of 8 bytes each; INT64_MIN checks that the sign bit is kept.
  want.U32(48);
  for (int64_t v : ints) want.I64(v);
  Bytes body = enc.VariableBlock(1234, {kTypeInteger, dims, ints, {}, {}});
  // VariableBlock returns a body without a block number, so the stored bytes begin after its
  // 12-byte header.
  EXPECT_EQ(Unsnappy(std::span(body).subspan(12)), want.data());

  const double f = 2.5;
  ByteWriter fw;
  fw.U32(2);
  fw.U32(0);
  fw.U32(8);
  fw.F64(2.5);
  // One float element has type 2 and no dimensions.
  body = enc.VariableBlock(1, {kTypeFloat, {}, {}, std::span(&f, 1), {}});
  EXPECT_EQ(Unsnappy(std::span(body).subspan(12)), fw.data());
}

TEST(SaveFormat, AppendingLeavesTheOldBlocksWhereTheyWere) {
  const Bytes old = HandImage({{1, FourBlocks()[1]}, {2, FourBlocks()[2]}, {3, FourBlocks()[3]}, {4, FourBlocks()[4]}});
  Result<SaveIndex> index = ReadSaveIndex(old);
  ASSERT_TRUE(index.ok());
  PendingBlocks p;
  p[5] = HandBody(1005, IntElementPayload(55));
  const Bytes merged = Merged(old, *index, p);
  // The image grows by the 4-byte block number plus the new body.
  ASSERT_EQ(merged.size(), old.size() + 4 + p[5].size());
  // Everything but the count and the new table entry stays byte for byte.
  for (size_t i = 0; i < old.size(); ++i) {
    // Skip the count at bytes 8 to 11 and block 5's table entry at 32 to 35.
    if (i >= 8 && i < 12) continue;
    if (i >= 12 + 4 * 5 && i < 16 + 4 * 5) continue;
    ASSERT_EQ(merged[i], old[i]) << "byte " << i;
  }
  EXPECT_EQ(U32At(merged, 8), 5u);
  EXPECT_EQ(U32At(merged, 12 + 4 * 5), old.size());
  EXPECT_EQ(U32At(merged, old.size()), 5u);
}

TEST(SaveFormat, ReplacingABlockRewritesTheImageInFileOrder) {
  // Blocks stored in the order 4, 2, 3 (as appends would leave them); block
  // 2 is replaced and block 9 is new.
  const PendingBlocks four = FourBlocks();
  ByteWriter w;
  w.Text("KRSD");
  w.U32(480);
  w.U32(3);
  w.U32(1024);
  w.Zeros(4096);
  // The table entries point at blocks stored out of number order.
  for (uint32_t n : {4u, 2u, 3u}) {
    w.PatchU32(12 + 4 * n, static_cast<uint32_t>(w.size()));
    w.U32(n);
    w.Bytes(four.at(n).data(), four.at(n).size());
  }
  const Bytes old = w.Take();
  Result<SaveIndex> index = ReadSaveIndex(old);
  ASSERT_TRUE(index.ok());
  PendingBlocks p;
  p[9] = HandBody(1009, IntElementPayload(99));
  p[2] = HandBody(1002, IntElementPayload(-2000000000000));  // longer than the old block 2
  const Bytes merged = Merged(old, *index, p);

  EXPECT_EQ(U32At(merged, 8), 4u);
  // The blocks keep their file order, block 2 is rewritten in place even though it grew, and the
  // new block 9 goes at the end.
  const Bytes expected = [&] {
    ByteWriter e;
    e.Text("KRSD");
    e.U32(480);
    e.U32(4);
    e.U32(1024);
    e.Zeros(4096);
    auto put = [&](uint32_t n, const Bytes& body) {
      e.PatchU32(12 + 4 * n, static_cast<uint32_t>(e.size()));
      e.U32(n);
      e.Bytes(body.data(), body.size());
    };
    put(4, four.at(4));
    put(2, p[2]);
    put(3, four.at(3));
    put(9, p[9]);
    return e.Take();
  }();
  EXPECT_EQ(merged, expected);

  // The same count when only a present block is replaced.
  PendingBlocks again;
  again[3] = HandBody(1003, IntElementPayload(3));
  // Replacing a present block leaves the count at 3.
  EXPECT_EQ(U32At(Merged(old, *index, again), 8), 3u);
}

TEST(SaveFormat, DamagedImagesEndInTheirErrors) {
  const Bytes good = HandImage({{1, FourBlocks()[1]}, {2, FourBlocks()[2]}});
  // b2 is read from block 2's table entry at 20. Block 3 is absent, so entry 3 at bytes 24 to 27
  // is 0, ready for the cases to damage. A block's stored size sits at 8 to 11 past its number.
  const uint32_t b1 = 4112, b2 = U32At(good, 12 + 8);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int32_t error;
  } cases[] = {
      {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, kErrorBadMagic},
      {"three bytes", [](Bytes& b) { b.resize(3); }, kErrorBadMagic},
      {"wrong version", [](Bytes& b) { b[4] = 0xDF; }, kErrorBadVersion},
      {"no table", [](Bytes& b) { b.resize(100); }, kErrorBadMagic},
      {"entry past the end", [](Bytes& b) { b[12 + 4 * 3 + 3] = 0x7F; }, kErrorBadMagic},
      {"entry 0xFFFFFFFF", [](Bytes& b) { std::memset(&b[12 + 4 * 3], 0xFF, 4); }, kErrorBadMagic},
      {"entry into the table", [](Bytes& b) { b[12 + 4 * 3] = 100; }, kErrorBadMagic},
      {"entry naming another block", [&](Bytes& b) { std::memcpy(&b[12 + 4 * 3], &b1, 4); }, kErrorBadMagic},
      {"block number above 1024", [&](Bytes& b) { b[b2 + 1] = 0x10; }, kBoxBlockNumber},
      {"stored size past the end", [&](Bytes& b) { b[b2 + 4 + 4 + 3] = 0x40; }, kErrorBadMagic},
      {"stored size one too long", [&](Bytes& b) { ++b[b2 + 4 + 4]; }, kErrorBadMagic},
      {"truncated last block", [](Bytes& b) { b.pop_back(); }, kErrorBadMagic},
      {"overlapping blocks", [&](Bytes& b) { ++b[b1 + 4 + 4]; }, kErrorBadMagic},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    Result<SaveIndex> r = ReadSaveIndex(b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().number, c.error) << c.what;
  }
  Bytes b = good;
  b[b2 + 1] = 0x10;
  // Setting byte 1 of block 2's number to 0x10 gives 2 + 0x1000 = 4098.
  EXPECT_EQ(BoxText(ReadSaveIndex(b).error(), "").rfind("( DNO = 4098 ) ", 0), 0u);
}

TEST(SaveFormat, SizesThatLieAreCaughtBeforeMemoryIsTaken) {
  const Bytes raw = IntElementPayload(7);
  Bytes body = HandBody(1000, raw);
  // The header is read from the body's first 12 bytes.
  BlockHeader h = ReadBlockHeader(body);
  std::span<const uint8_t> stored = std::span(body).subspan(12);
  ASSERT_TRUE(UncompressPayload(h, stored).ok());

  // The snappy stream itself says 20.
  h.uncompressed = 21;  // the stream says 20
  EXPECT_EQ(UncompressPayload(h, stored).error().number, kBoxSnappy);
  // A stream claiming 4 GiB - 1 from a few bytes.
  const Bytes liar = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00};
  h.uncompressed = 0xFFFFFFFF;
  EXPECT_EQ(UncompressPayload(h, liar).error().number, kErrorDataTooLarge);
  const Bytes liar2 = {0x80, 0x80, 0x80, 0x08, 0x00};  // 16 MiB from 5 bytes
  h.uncompressed = 16u << 20;
  // 16,777,216 is below the 40,000,000 that draws kErrorDataTooLarge, so this liar ends as a
  // broken stream instead.
  EXPECT_EQ(UncompressPayload(h, liar2).error().number, kBoxSnappy);
  h = ReadBlockHeader(body);
  // An unknown format, and below an unknown kind, are both refused before any decoding.
  h.format = 2;
  EXPECT_EQ(UncompressPayload(h, stored).error().number, kErrorDamaged);
  h.format = 1;
  h.kind = 5;
  EXPECT_EQ(UncompressPayload(h, stored).error().number, kErrorDamaged);

  // Pictures: the deflated size must inflate to exactly the size given.
  BlockEncoder enc;
  const Bytes pixels(4 * 3 * 2, 0x80);
  Bytes pic = enc.LayerBlock(3, 2, pixels);
  BlockHeader ph = ReadBlockHeader(pic);
  std::span<const uint8_t> pstored = std::span(pic).subspan(12);
  ASSERT_TRUE(UncompressPayload(ph, pstored).ok());
  // Claiming one byte more than the data inflates to is refused.
  ph.uncompressed += 1;
  EXPECT_EQ(UncompressPayload(ph, pstored).error().number, kBoxZlib);
  ph.uncompressed = 0xFFFFFFFF;
  EXPECT_EQ(UncompressPayload(ph, pstored).error().number, kBoxZlib);
  Bytes broken = pic;
  // The stored bytes start at 12, so byte 20 is the ninth byte of the deflated stream.
  broken[20] ^= 0xFF;
  ph = ReadBlockHeader(broken);
  EXPECT_EQ(UncompressPayload(ph, std::span(broken).subspan(12)).error().number, kBoxZlib);
}

// A payload written by hand: type, D, sizes, N and the data bytes.
Bytes Payload(uint32_t type, std::vector<uint32_t> dims, const Bytes& data, int64_t n = -1) {
  ByteWriter w;
  w.U32(type);
  w.U32(static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) w.U32(d);
  w.U32(n < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(n));
  w.Bytes(data.data(), data.size());
  return w.Take();
}

// claimed lets a text's length disagree with its bytes.
Bytes Text(const std::string& s, int64_t claimed = -1) {
  ByteWriter w;
  w.U32(claimed < 0 ? static_cast<uint32_t>(s.size()) : static_cast<uint32_t>(claimed));
  w.Text(s);
  return w.Take();
}

TEST(SaveFormat, VariablePayloadChecksInTheirOrder) {
  const uint32_t ten[] = {10};
  const uint32_t twenty[] = {20};
  const uint32_t two[] = {2};
  const uint32_t two_three[] = {2, 3};
  const Bytes eighty(80, 1);
  const Bytes forty_eight(48, 2);
  const std::string t4096(4096, 'x'), t4097(4097, 'x');
  // A target is the variable's type, whether the whole array is loaded, and its dimensions.
  struct Case {
    const char* what;
    Bytes payload;
    VariableTarget target;
    int32_t error;  // 0: accepted
  } cases[] = {
      {"whole integers", Payload(1, {10}, eighty), {1, true, ten}, 0},
      {"type 0", Payload(0, {10}, eighty), {1, true, ten}, kErrorDamaged},
      {"type 4", Payload(4, {10}, eighty), {4, true, ten}, kErrorDamaged},
      {"integer into text", Payload(1, {10}, eighty), {3, true, ten}, kErrorTypeMismatch},
      {"nine dimensions", Payload(1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, Bytes(8)), {1, true, ten}, kErrorDamaged},
      {"data above 40,000,000", Payload(1, {10}, eighty, 40000001), {1, true, ten}, kErrorDataTooLarge},
      {"dimension count", Payload(1, {2, 5}, eighty), {1, true, ten}, kErrorDimensionCount},
      {"10 into 20", Payload(1, {10}, eighty), {1, true, twenty}, kErrorDimensionSize},
      {"2 x 3 into 2 x 3", Payload(1, {2, 3}, forty_eight), {1, true, two_three}, 0},
      {"3 x 2 into 2 x 3", Payload(1, {3, 2}, forty_eight), {1, true, two_three}, kErrorDimensionSize},
      {"whole into one element", Payload(1, {10}, eighty), {1, false, ten}, kErrorDimensionCount},
      {"one element into whole", Payload(1, {}, Bytes(8)), {1, true, ten}, kErrorDimensionCount},
      {"one element", Payload(2, {}, Bytes(8)), {2, false, ten}, 0},
      {"one element, 16 bytes", Payload(2, {}, Bytes(16)), {2, false, ten}, kErrorDamaged},
      {"data shorter than N", Payload(1, {10}, Bytes(72), 80), {1, true, ten}, kErrorDamaged},
      {"bytes after the data", Payload(1, {10}, Bytes(88), 80), {1, true, ten}, kErrorDamaged},
      {"text of 4096 bytes", Payload(3, {}, Text(t4096)), {3, false, ten}, 0},
      {"text of 4097 bytes", Payload(3, {}, Text(t4097)), {3, false, ten}, kBoxTextTooLong},
      {"text longer than its data", Payload(3, {}, Text("abc", 9)), {3, false, ten}, kErrorDamaged},
      {"text length of 4 GiB", Payload(3, {}, Text("abc", 0xFFFFFFFF)), {3, false, ten}, kBoxTextTooLong},
      {"texts short of their count", Payload(3, {2}, Text("a")), {3, true, two}, kErrorDamaged},
      {"truncated header", Bytes{1, 0, 0, 0, 1, 0}, {1, true, ten}, kErrorDamaged},
  };
  // The cases fix the order of checks. Type 4 is damaged even when the target is 4. Nine
  // dimensions are damaged, not a count mismatch. N above 40,000,000 is refused even though only
  // 80 bytes follow. A length of 4 GiB draws text-too-long, not damaged.
  for (const Case& c : cases) {
    Result<VariablePayload> r = CheckVariablePayload(c.payload, c.target);
    if (c.error == 0) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? 0 : r.error().number);
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().number, c.error) << c.what;
    }
  }
}

TEST(SaveFormat, PayloadValuesRoundTrip) {
  BlockEncoder enc;
  const uint32_t dims[] = {3};
  // These include an extreme value, so the doubles must come back bit for bit.
  const double floats[] = {0.5, -1e300, 3.0};
  // These include an embedded zero byte and an empty text.
  const std::string texts[] = {"\x93\xfa\x96\x7b", std::string("a\0b", 3), ""};
  Bytes body = enc.VariableBlock(1, {kTypeFloat, dims, {}, floats, {}});
  Result<std::vector<uint8_t>> raw = UncompressPayload(ReadBlockHeader(body), std::span(body).subspan(12));
  ASSERT_TRUE(raw.ok());
  Result<VariablePayload> p = CheckVariablePayload(*raw, {kTypeFloat, true, dims});
  ASSERT_TRUE(p.ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PayloadFloat(*p, i), floats[i]);

  body = enc.VariableBlock(1, {kTypeText, dims, {}, {}, texts});
  raw = UncompressPayload(ReadBlockHeader(body), std::span(body).subspan(12));
  ASSERT_TRUE(raw.ok());
  p = CheckVariablePayload(*raw, {kTypeText, true, dims});
  ASSERT_TRUE(p.ok());
  std::vector<std::string> got;
  // The element index is not needed to compare the order.
  ForEachPayloadText(*p, [&](int64_t, std::string_view t) { got.emplace_back(t); });
  EXPECT_EQ(got, std::vector<std::string>(std::begin(texts), std::end(texts)));
}

Bytes PicturePayload(uint32_t record_size, int32_t w, int32_t h, uint32_t pixel_bytes, size_t actual_pixels) {
  ByteWriter b;
  b.U32(record_size);
  b.U32(pixel_bytes);
  Bytes record(record_size, 0);
  std::memcpy(&record[136], &w, 4);
  std::memcpy(&record[140], &h, 4);
  b.Bytes(record.data(), record.size());
  b.Zeros(actual_pixels);
  return b.Take();
}

TEST(SaveFormat, LayerPayloads) {
  // A 3 x 2 picture needs 3 * 2 * 4 = 24 pixel bytes.
  Result<LayerPicture> ok = ReadLayerPayload(PicturePayload(1680, 3, 2, 24, 24));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->width, 3);
  EXPECT_EQ(ok->height, 2);
  EXPECT_EQ(ok->pixels.size(), 24u);
  struct Case {
    const char* what;
    Bytes payload;
  } bad[] = {
      {"record of 1679 bytes", PicturePayload(1679, 3, 2, 24, 24)},
      {"record of 1681 bytes", PicturePayload(1681, 3, 2, 24, 24)},
      {"width 0", PicturePayload(1680, 0, 2, 0, 0)},
      {"negative height", PicturePayload(1680, 3, -2, 24, 24)},
      {"pixel count beside the size", PicturePayload(1680, 3, 2, 28, 28)},
      {"pixels missing", PicturePayload(1680, 3, 2, 24, 20)},
      {"absurd size", PicturePayload(1680, 8192, 0x7FFFFFFF, 0, 0)},
      {"size that wraps in 32 bits", PicturePayload(1680, 0x10000, 0x10000, 0, 0)},
      {"no record", Bytes{0x90, 0x06, 0, 0, 0, 0, 0, 0}},
  };
  // In "size that wraps", 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. In "no record", the
  // eight bytes end where the record would begin.
  for (const Case& c : bad) {
    Result<LayerPicture> r = ReadLayerPayload(c.payload);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().number, kErrorLayerRecord) << c.what;
  }
}

TEST(SaveFormat, ArchiveOfTheMemorySlots) {
  std::vector<Bytes> slots(kMemorySlots);
  slots[0] = NewSaveImage(FourBlocks());
  // A slot holds arbitrary bytes, not only save images.
  slots[499] = Bytes(5000, 0x5A);
  BlockEncoder enc;
  const Bytes body = enc.ArchiveBlock(slots);
  const BlockHeader h = ReadBlockHeader(body);
  EXPECT_EQ(h.kind, 0);
  EXPECT_EQ(h.format, 1);
  EXPECT_EQ(h.variable, 0);
  // Stored size 0, so an archive block's extent comes from walking its entries.
  EXPECT_EQ(h.stored, 0u);
  // This is the used lengths plus an 8-byte entry for each of 500 slots.
  EXPECT_EQ(h.uncompressed, slots[0].size() + 5000 + 8 * 500);
  EXPECT_TRUE(IsArchiveHeader(h));
  // Slot entries: used length, stored length, deflated bytes.
  EXPECT_EQ(U32At(body, 12), slots[0].size());
  const uint32_t stored0 = U32At(body, 16);
  EXPECT_EQ(Inflate(std::span(body).subspan(20, stored0), slots[0].size()), slots[0]);
  // Empty slot 1 has both lengths 0 and no data bytes.
  EXPECT_EQ(U32At(body, 20 + stored0), 0u);
  EXPECT_EQ(U32At(body, 24 + stored0), 0u);

  Result<std::vector<Bytes>> back = ReadArchive(body);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, slots);

  // In an image, block 1024's extent is found by walking its entries.
  PendingBlocks p = FourBlocks();
  p[1024] = body;
  const Bytes image = NewSaveImage(p);
  Result<SaveIndex> index = ReadSaveIndex(image);
  ASSERT_TRUE(index.ok());
  SpanSource source(image);
  Result<Block> block = ReadBlock(source, *index, 1024);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->body, body);
  EXPECT_EQ(ReadBlock(source, *index, 5).error().number, kErrorBlockMissing);
  Bytes cut = image;
  cut.resize(image.size() - 1);
  // Losing the last byte makes the walk through block 1024's entries overrun the image.
  EXPECT_EQ(ReadSaveIndex(cut).error().number, kErrorBadMagic);

  Bytes truncated = body;
  truncated.resize(body.size() - 1);
  EXPECT_EQ(ReadArchive(truncated).error().number, kBoxArchive);
  Bytes wrong_length = body;
  wrong_length[12] += 1;  // slot 0 says one byte more than it inflates to
  EXPECT_EQ(ReadArchive(wrong_length).error().number, kBoxArchiveInflate);
  Bytes garbage = body;
  // Slot 0's deflated bytes start at 20, so 22 is inside them.
  garbage[22] ^= 0xFF;
  EXPECT_EQ(ReadArchive(garbage).error().number, kBoxArchiveInflate);
}

TEST(SaveFormat, VariableSets) {
  const PendingBlocks four = FourBlocks();
  std::vector<Bytes> bodies = {four.at(1), four.at(2)};
  const Bytes set = BlockEncoder::VariableSetBlock(bodies);
  const BlockHeader h = ReadBlockHeader(set);
  EXPECT_EQ(h.kind, kKindVariableSet);
  // A set's stored size is the sum of its member bodies.
  EXPECT_EQ(h.stored, four.at(1).size() + four.at(2).size());
  EXPECT_EQ(Bytes(set.begin() + 12, set.end()), [&] {
    Bytes b = four.at(1);
    b.insert(b.end(), four.at(2).begin(), four.at(2).end());
    return b;
  }());
  Result<std::vector<BlockView>> parts = SplitVariableSet(std::span(set).subspan(12));
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[1].header.variable, 1002);
  // Empty input splits into no members.
  EXPECT_TRUE(SplitVariableSet({}).ok());  // an empty set

  Bytes overrun(set.begin() + 12, set.end());
  // Byte 4 of a member body is the low byte of its stored size.
  overrun[4] += 100;  // the first member claims more than the set holds
  EXPECT_EQ(SplitVariableSet(overrun).error().number, kErrorDamaged);
  Bytes not_variable(set.begin() + 12, set.end());
  // Byte 0 of a member body is its kind.
  not_variable[0] = kKindLayer;
  EXPECT_EQ(SplitVariableSet(not_variable).error().number, kErrorDamaged);
}

// Thousands of damaged copies of a good image, each read the way a load
// reads it: every one ends in a result or an error, never in a read or an
// allocation outside what the image holds (the sanitizer build checks).
TEST(SaveFormat, RandomDamageNeverCrashes) {
  BlockEncoder enc;
  const uint32_t dims[] = {4};
  const int64_t ints[] = {1, 2, 3, 4};
  const std::string texts[] = {"a", "bb", "ccc", ""};
  std::vector<Bytes> slots(kMemorySlots);
  slots[2] = Bytes(300, 7);
  PendingBlocks p;
  p[1] = enc.VariableBlock(1000, {kTypeInteger, dims, ints, {}, {}});
  p[2] = enc.VariableBlock(1001, {kTypeText, dims, {}, {}, texts});
  std::vector<Bytes> members = {p[1], p[2]};
  p[3] = BlockEncoder::VariableSetBlock(members);
  p[4] = enc.LayerBlock(3, 2, Bytes(24, 0x33));
  p[1024] = enc.ArchiveBlock(slots);
  const Bytes good = NewSaveImage(p);
  // A fixed seed makes every run damage the same bytes.
  std::mt19937 rng(1234);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    // Each round makes 1 to 8 changes.
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int c = 0; c < changes; ++c) {
      const size_t at = rng() % b.size();
      switch (rng() % 4) {
        // XOR with 1 to 255 always changes the byte.
        case 0: b[at] ^= static_cast<uint8_t>(1 + rng() % 255); break;
        case 1: b[at] = 0xFF; break;
        // This keeps at + 1 bytes.
        case 2: b.resize(at + 1); break;
        default: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
      }
    }
    SpanSource source(b);
    Result<SaveIndex> index = ReadSaveIndex(source);
    // An image whose index fails has nothing more to read.
    if (!index.ok()) continue;
    for (uint32_t n : {1u, 2u, 3u, 4u, 1024u}) {
      Result<Block> block = ReadBlock(source, *index, n);
      if (!block.ok()) continue;
      const BlockView v = block->view();
      if (n == 1024) {
        loaded += ReadArchive(v.body).ok();
        continue;
      }
      if (v.header.kind == kKindVariableSet) {
        Result<std::vector<BlockView>> parts = SplitVariableSet(v.stored);
        if (!parts.ok()) continue;
        for (const BlockView& part : *parts) {
          Result<std::vector<uint8_t>> raw = UncompressPayload(part);
          if (raw.ok()) loaded += CheckVariablePayload(*raw, {kTypeInteger, true, dims}).ok();
        }
        continue;
      }
      Result<std::vector<uint8_t>> raw = UncompressPayload(v);
      if (!raw.ok()) continue;
      if (v.header.kind == kKindLayer) {
        loaded += ReadLayerPayload(*raw).ok();
      } else {
        // Block 1 is the integer array; anything else reaching here is checked as text.
        Result<VariablePayload> checked = CheckVariablePayload(*raw, {n == 1 ? kTypeInteger : kTypeText, true, dims});
        if (!checked.ok()) continue;
        ++loaded;
        // Walking the texts exercises reads inside the payload.
        if (checked->type == kTypeText) ForEachPayloadText(*checked, [](int64_t, std::string_view) {});
      }
    }
  }
  EXPECT_GT(loaded, 0);  // some damage leaves blocks readable
}

}  // namespace
}  // namespace kr::save
