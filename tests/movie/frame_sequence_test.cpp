// JPEG frame sequences: the file format (mask, tables, refusal of damaged
// tables before anything is sized from them) and the commands over layers.
#include <gtest/gtest.h>

#include "movie/frame_sequences.h"
#include "movie/sequence_file.h"
#include "resources/jpeg_frames.h"
#include "tests/movie/movie_engine_fixture.h"

namespace kr::movie {
namespace {

using testing::FrameColour;
using testing::FrameOfPixel;
using testing::MovieEngine;
using testing::PixelPtr;

// Encodes a flat w x h picture with rows of 4 bytes per pixel at quality 95; value() is taken
// unchecked, so these small pictures are expected to encode.
std::vector<uint8_t> Jpeg(int w, int h, uint32_t rgb,
                          resources::JpegChannels channels = resources::JpegChannels::kColour,
                          uint8_t alpha_left = 255, uint8_t alpha_right = 255) {
  const std::vector<uint8_t> px = testing::FlatPicture(w, h, rgb, alpha_left, alpha_right);
  return resources::EncodeJpeg(px.data(), w, h, static_cast<size_t>(w) * 4, channels, 95).value();
}

// Frames n = 0..count-1 in their counting colours, 32 x 24 (frame 2: 40 x 20).
std::vector<uint8_t> CountingSequence(int count, bool alpha, std::array<int32_t, 3> values = {32, 24, 7}) {
  std::vector<SequenceFrameFiles> frames;
  for (int n = 0; n < count; ++n) {
    // Frame 2 is the only frame of another size, so the tests can see the layer resized frame by
    // frame.
    const int w = n == 2 ? 40 : 32, h = n == 2 ? 20 : 24;
    SequenceFrameFiles f{Jpeg(w, h, FrameColour(n)), {}};
    // FlatPicture splits alpha at half the width, so the alpha JPEG is opaque on the left and 64
    // on the right.
    if (alpha) f.alpha = Jpeg(w, h, 0, resources::JpegChannels::kAlpha, 255, 64);
    frames.push_back(std::move(f));
  }
  // The three values are stored as given, and the tests read them back through the tables and
  // Info.
  return WriteSequenceFile(frames, alpha, values).value();
}

uint32_t U32At(const std::vector<uint8_t>& f, size_t at) {
  // Reads little-endian; the top byte is cast first, because a byte promoted to int and shifted
  // left by 24 overflows int for values of 0x80 and above.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}
// Writes v little-endian, the counterpart of U32At, so the damage cases can patch header and table
// fields in place.
void PutU32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(SequenceFile, TheMaskIsTheFormatsPattern) {
  const std::array<uint8_t, 16>& m = SequenceMask();
  EXPECT_EQ(m[0], 0x9E);
  EXPECT_EQ(m[1], 0xC3);
  EXPECT_EQ(m[2], 0xE8);
  EXPECT_EQ(m[3], 0x0D);
  // The checked bytes rise by 37 per index, modulo 256, from 0x9E: 0x9E + 37 = 0xC3, + 37 = 0xE8,
  // + 37 wraps to 0x0D. The last byte is checked by that same rule.
  EXPECT_EQ(m[15], (0x9E + 37 * 15) & 0xFF);
  std::vector<uint8_t> jpeg(40, 0xFF);
  // Scrambling XORs each byte with the mask byte at its position, so on an all-0xFF buffer each
  // output byte is 0xFF XOR its mask byte.
  ScrambleSequenceJpeg(jpeg);
  EXPECT_EQ(jpeg[0], 0xFF ^ 0x9E);
  EXPECT_EQ(jpeg[17], 0xFF ^ 0xC3);  // the pattern repeats every 16 bytes
}

TEST(SequenceFile, WritesTablesTheReaderTakesBack) {
  // The value -5 checks that a negative value survives the round trip.
  const std::vector<uint8_t> file = CountingSequence(4, true, {32, 24, -5});
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "KRJS");
  std::optional<SequenceTables> t = ReadSequenceTables(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->alpha_flag, 1u);
  EXPECT_EQ(t->values, (std::array<int32_t, 3>{32, 24, -5}));
  ASSERT_EQ(t->frames.size(), 4u);
  // The first frame starts right after the 32-byte header and one 12-byte entry for each of the
  // four frames: 32 + 4 x 12 = 80.
  EXPECT_EQ(t->frames[0].offset, 32u + 48u);
  // Frames are packed back to back, with the alpha JPEG after the colour one and no gap in
  // between.
  for (size_t i = 0; i + 1 < t->frames.size(); ++i)
    EXPECT_EQ(t->frames[i + 1].offset,
              t->frames[i].offset + t->frames[i].colour_size + t->frames[i].alpha_size);
  // Each JPEG is scrambled from its own first byte: the colour JPEG of
  // frame 1 starts with FF D8 under the mask.
  EXPECT_EQ(file[t->frames[1].offset] ^ 0x9E, 0xFF);
  EXPECT_EQ(file[t->frames[1].offset + 1] ^ 0xC3, 0xD8);
  const size_t alpha = t->frames[1].offset + t->frames[1].colour_size;
  // The alpha JPEG starts its own run of the mask, so its first byte also unmasks with 0x9E.
  EXPECT_EQ(file[alpha] ^ 0x9E, 0xFF);
}

TEST(SequenceFile, DamagedTablesAreRefusedBeforeAnythingIsSizedFromThem) {
  const std::vector<uint8_t> good = CountingSequence(3, false);
  const uint32_t first = U32At(good, 32);
  // Each case damages a good three-frame file in one way only.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, uint32_t first);
  };
  const Case cases[] = {
      {"shorter than the header", [](std::vector<uint8_t>& f, uint32_t) { f.resize(31); }},
      {"no frames", [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 8, 0); }},
      {"an absurd count", [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 8, 0xFFFFFFFF); }},
      {"a count just past the tables",
       [](std::vector<uint8_t>& f, uint32_t) {
         // The smallest count whose tables no longer fit in the bytes after the 32-byte header.
         // For example, 968 bytes hold 80 entries of 12 bytes, so 81 is written.
         PutU32(f, 8, static_cast<uint32_t>((f.size() - 32) / 12 + 1));
       }},
      {"an offset past the end",
       [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 36, static_cast<uint32_t>(f.size())); }},
      {"a size past the end", [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 32 + 12 + 8, 0xFFFFFF00); }},
      {"offset plus sizes wrapping",
       [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 32 + 24 + 8, 0xFFFFFFF0); }},
      {"a frame inside the tables", [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 32, 40); }},
      {"an empty colour picture", [](std::vector<uint8_t>& f, uint32_t) { PutU32(f, 32 + 12, 0); }},
      {"the file cut in the last frame", [](std::vector<uint8_t>& f, uint32_t) { f.resize(f.size() - 1); }},
  };
  for (const Case& c : cases) {
    // Each case works on a fresh copy, so one case's damage never carries into the next.
    std::vector<uint8_t> bad = good;
    c.damage(bad, first);
    std::string why;
    EXPECT_FALSE(ReadSequenceTables(bad, &why).has_value()) << c.what;
    // Every refusal must fill in a reason, not only return no tables.
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // The undamaged file still reads, so each refusal above comes from its own damage alone.
  EXPECT_TRUE(ReadSequenceTables(good).has_value());
}

struct SequenceTest : ::testing::Test {
  MovieEngine e;
  FrameSequences sequences{e.env};

  // Builds a Set request. A file loads a sequence into the layer and a frame shows that frame;
  // either can be absent.
  SequenceSetRequest Set(std::string layer, std::optional<std::string> file, std::optional<int64_t> frame) {
    SequenceSetRequest r;
    r.layer = std::move(layer);
    r.file = std::move(file);
    r.frame = frame;
    return r;
  }
  int64_t Info(const std::string& layer, SequenceInfo selector) {
    // The value starts at -1, so a call that never writes it shows up; the EXPECT also requires
    // the call to return 0.
    int64_t v = -1;
    EXPECT_EQ(sequences.Info(layer, std::nullopt, selector, "sequence_info", &v), 0);
    return v;
  }
};

TEST_F(SequenceTest, FramesByNumberResizeTheLayerAndClampTheNumber) {
  e.Write("seq.jsq", CountingSequence(4, false));
  graphics::LayerRecord* layer = e.AddLayer("W0/sq", 1, 1);
  const struct {
    int64_t frame;
    int32_t shown, width, height;
  } steps[] = {{1, 1, 32, 24}, {2, 2, 40, 20}, {3, 3, 32, 24}, {99, 3, 32, 24}, {-4, 0, 32, 24}};
  // Loading without a frame number only attaches the file; the loop then picks the frames.
  ASSERT_EQ(sequences.Set(Set("sq", "seq.jsq", std::nullopt)), 0);
  for (const auto& s : steps) {
    ASSERT_EQ(sequences.Set(Set("sq", std::nullopt, s.frame)), 0);
    EXPECT_EQ(layer->width, s.width) << s.frame;
    EXPECT_EQ(layer->height, s.height) << s.frame;
    // Checking the bottom-right pixel shows that the whole resized layer was filled from the
    // frame.
    EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, s.width - 1, s.height - 1)), s.shown) << s.frame;
    // Without alpha JPEGs every pixel is opaque, and the layer is not marked as having alpha.
    EXPECT_EQ(PixelPtr(*layer, 0, 0)[3], 0xFF);
    EXPECT_EQ(layer->has_alpha, 0);
  }
  EXPECT_EQ(Info("sq", SequenceInfo::kFrameCount), 4);
  // The info values are the three written by CountingSequence, {32, 24, 7}.
  EXPECT_EQ(Info("sq", SequenceInfo::kValue16), 32);
  EXPECT_EQ(Info("sq", SequenceInfo::kValue20), 24);
  EXPECT_EQ(Info("sq", SequenceInfo::kValue24), 7);
  // No step writes an error line, the clamped frame numbers included.
  EXPECT_TRUE(e.lines.empty());
}

TEST_F(SequenceTest, AlphaSequencesFillTheAlphaChannel) {
  e.Write("alpha.jsq", CountingSequence(2, true));
  graphics::LayerRecord* layer = e.AddLayer("W0/sq", 32, 24);
  // A file and a frame in one request load the sequence and show the frame at once.
  ASSERT_EQ(sequences.Set(Set("sq", "alpha.jsq", 1)), 0);
  EXPECT_EQ(layer->has_alpha, 1);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 2, 2)), 1);
  // JPEG loss allows a tolerance of 3. In the 32-wide frame, x = 2 lies in the left half (255) and
  // x = 29 in the right half (64).
  EXPECT_NEAR(PixelPtr(*layer, 2, 2)[3], 255, 3);
  EXPECT_NEAR(PixelPtr(*layer, 29, 2)[3], 64, 3);
}

TEST_F(SequenceTest, ReleaseInfoWithoutASequenceAndMissingLayers) {
  e.Write("seq.jsq", CountingSequence(4, false));
  e.AddLayer("W0/sq", 1, 1);
  ASSERT_EQ(sequences.Set(Set("sq", "seq.jsq", 0)), 0);
  ASSERT_EQ(sequences.Release("sq", std::nullopt, "sequence_release"), 0);
  // After release, the frame count reads 0 instead of failing.
  EXPECT_EQ(Info("sq", SequenceInfo::kFrameCount), 0);
  // Showing a frame without a sequence does nothing.
  EXPECT_EQ(sequences.Set(Set("sq", std::nullopt, 2)), 0);
  EXPECT_TRUE(e.lines.empty());
  // An unknown layer name makes Set, Info and Release return -1; Set also reports 101250.
  EXPECT_EQ(sequences.Set(Set("ghost", "seq.jsq", 0)), -1);
  EXPECT_TRUE(e.HasError(101250));
  int64_t v = 5;
  EXPECT_EQ(sequences.Info("ghost", std::nullopt, SequenceInfo::kFrameCount, "sequence_info", &v), -1);
  EXPECT_EQ(sequences.Release("ghost", std::nullopt, "sequence_release"), -1);
}

TEST_F(SequenceTest, UnreadableAndDamagedFilesAre104010AndKeepTheOldSequence) {
  e.Write("seq.jsq", CountingSequence(4, false));
  std::vector<uint8_t> bad = CountingSequence(4, false);
  PutU32(bad, 8, 0x7FFFFFFF);
  e.Write("bad.jsq", bad);
  graphics::LayerRecord* layer = e.AddLayer("W0/sq", 1, 1);
  ASSERT_EQ(sequences.Set(Set("sq", "seq.jsq", 1)), 0);
  // A missing file and a damaged one both return -1 with report 104010.
  EXPECT_EQ(sequences.Set(Set("sq", "nothing.jsq", 0)), -1);
  EXPECT_TRUE(e.HasError(104010));
  // Clearing the lines makes lines[0] below the damaged file's own report.
  e.lines.clear();
  EXPECT_EQ(sequences.Set(Set("sq", "bad.jsq", 0)), -1);
  EXPECT_TRUE(e.HasError(104010));
  EXPECT_NE(e.lines[0].find("bad.jsq"), std::string::npos);
  // The sequence loaded before both failures is still attached, so frame 3 of seq.jsq shows.
  ASSERT_EQ(sequences.Set(Set("sq", std::nullopt, 3)), 0);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 1, 1)), 3);
}

TEST_F(SequenceTest, DamagedFramesLeaveTheLayerOversizedOnesAreRefused) {
  std::vector<SequenceFrameFiles> frames;
  frames.push_back({Jpeg(16, 8, FrameColour(5)), {}});
  frames.push_back({{0xFF, 0xD8, 0x00, 0x11, 0x22}, {}});  // a JPEG cut off in its header
  // This frame is over 8192 wide and the next one over 8192 tall, each on one side only.
  frames.push_back({Jpeg(8200, 1, 0x808080), {}});
  frames.push_back({Jpeg(1, 8200, 0x808080), {}});
  e.Write("odd.jsq", WriteSequenceFile(frames, false, {0, 0, 0}).value());
  graphics::LayerRecord* layer = e.AddLayer("W0/sq", 1, 1);
  ASSERT_EQ(sequences.Set(Set("sq", "odd.jsq", 0)), 0);
  // A frame whose JPEG can't be read returns 0 with no report, and the layer keeps frame 0's size
  // (16 wide) and pixels.
  EXPECT_EQ(sequences.Set(Set("sq", std::nullopt, 1)), 0);
  EXPECT_EQ(layer->width, 16);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 3, 3)), 5);
  EXPECT_TRUE(e.lines.empty());
  // Wider than 8192: the size message and 100010.
  EXPECT_EQ(sequences.Set(Set("sq", std::nullopt, 2)), -1);
  EXPECT_TRUE(e.HasError(100010));
  ASSERT_FALSE(e.dialogs.boxes.empty());
  // The message gives the decoded width and height.
  EXPECT_EQ(sjis::ToUtf8(e.dialogs.boxes.back().text), "ＣＧサイズが大きすぎます。X=8200, Y=1");
  // Taller than 8192: the decoders' 100091.
  EXPECT_EQ(sequences.Set(Set("sq", std::nullopt, 3)), -1);
  EXPECT_TRUE(e.HasError(100091));
}

TEST_F(SequenceTest, TheSequenceGoesWithItsLayer) {
  e.Write("seq.jsq", CountingSequence(4, false));
  e.AddLayer("W0/sq", 1, 1);
  ASSERT_EQ(sequences.Set(Set("sq", "seq.jsq", 0)), 0);
  // Deleting the layer must take its sequence with it.
  e.space.DeleteLayer(e.space.FindLayer("W0/sq", graphics::LayerFind::kLayer));
  // The sanitizer build sees any file image left behind.
  graphics::LayerRecord* again = e.AddLayer("W0/sq", 1, 1);
  // A new layer at the same path starts with no sequence.
  EXPECT_EQ(again->sequence, nullptr);
}

}  // namespace
}  // namespace kr::movie
