// WAV files as bytes: the chunk walk believes a size only as far as the file
// reaches, and the files the engine writes read back.
#include "sound/wav_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "base/bytes.h"

namespace kr::sound {
namespace {

// A WAV file built chunk by chunk.
struct WavBuilder {
  // Holds the whole file; Take patches the RIFF size at offset 4 once every chunk has been
  // appended.
  ByteWriter w;
  // Writes the 12-byte RIFF header with a zero size that Take fills in later.
  WavBuilder() {
    w.Text("RIFF");
    w.U32(0);
    w.Text("WAVE");
  }
  // Writes the id, then a size field, then the body. The size is the body length unless claimed is
  // given, which lets a test make a chunk lie about its size. Returns *this so calls chain.
  WavBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, int64_t claimed = -1) {
    w.Text(id);
    w.U32(claimed >= 0 ? static_cast<uint32_t>(claimed) : static_cast<uint32_t>(body.size()));
    w.Bytes(body.data(), body.size());
    // RIFF chunks start at even offsets, so an odd body gets an uncounted pad byte; a 3-byte LIST
    // body takes 8 + 3 + 1 = 12 bytes.
    if (body.size() & 1) w.U8(0);
    return *this;
  }
  // Derives bytes per second and block align from the other fields; 2 channels at 22050 Hz with 16
  // bits gives 88200 and 4.
  WavBuilder& Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16) {
    ByteWriter f;
    f.U16(tag);
    f.U16(channels);
    f.U32(rate);
    f.U32(rate * channels * bits / 8);
    f.U16(static_cast<uint16_t>(channels * bits / 8));
    f.U16(bits);
    std::vector<uint8_t> body = f.Take();
    // Resizing cuts as well as pads: 14 keeps everything up to block align and drops bits, and 12
    // ends after bytes per second.
    body.resize(size, 0);
    return Chunk("fmt ", body);
  }
  // By default the RIFF size is the file length minus the 8-byte RIFF id and size; a given value
  // lets a test claim more or less than the file holds.
  std::vector<uint8_t> Take(int64_t riff_size = -1) {
    w.PatchU32(4, riff_size >= 0 ? static_cast<uint32_t>(riff_size) : static_cast<uint32_t>(w.size() - 8));
    return w.Take();
  }
};

// A fixed pattern (i * 7, wrapping at 256), so tests can compare the samples that come back.
std::vector<uint8_t> Samples(size_t n) {
  std::vector<uint8_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i * 7);
  return s;
}

// The LIST chunk before the format chunk must be stepped over, pad byte included.
TEST(WavFormat, FindsTheFormatAndTheSamplesPastOtherChunks) {
  const std::vector<uint8_t> file =
      WavBuilder().Chunk("LIST", {1, 2, 3}).Fmt(1, 2, 22050, 16).Chunk("data", Samples(400)).Take();
  const auto layout = ParseWav(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->format.tag, 1);
  EXPECT_EQ(layout->format.channels, 2);
  EXPECT_EQ(layout->format.rate, 22050u);
  EXPECT_EQ(layout->format.block_align, 4);
  EXPECT_EQ(layout->format.bits, 16);
  // "LIST" (8 + 3 + a pad byte) and "fmt " (8 + 16) come first.
  EXPECT_EQ(layout->data_offset, 12u + 12 + 24 + 8);
  EXPECT_EQ(layout->data_size, 400u);
}

// Each case has an expected data_size that the parse must cut to. For "RIFF ends inside the data",
// the size 4 + 24 + 8 + 50 covers "WAVE", the format chunk, the data header and 50 samples. The
// RIFF therefore ends 50 bytes into a 100-byte data chunk, and 50 is expected. For "RIFF ends
// before the chunks", the size 4 covers only "WAVE".
TEST(WavFormat, SizesBeyondTheFileAreCutToIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool parses;
    uint32_t data_size;
  } cases[] = {
      {"data claims 2 GB", WavBuilder().Fmt(1, 1, 8000, 8).Chunk("data", Samples(100), 0x7FFFFFFF).Take(), true, 100},
      {"RIFF claims 4 GB", WavBuilder().Fmt(1, 1, 8000, 8).Chunk("data", Samples(100)).Take(0xFFFFFFFF), true, 100},
      {"RIFF ends before the chunks", WavBuilder().Fmt(1, 1, 8000, 8).Chunk("data", Samples(100)).Take(4), false, 0},
      {"RIFF ends inside the data", WavBuilder().Fmt(1, 1, 8000, 8).Chunk("data", Samples(100)).Take(4 + 24 + 8 + 50),
       true, 50},
      {"format chunk beyond the file", WavBuilder().Chunk("fmt ", Samples(16), 0x7FFFFFFF).Take(), false, 0},
      {"format chunk of 12 bytes", WavBuilder().Fmt(1, 1, 8000, 8, 12).Chunk("data", Samples(10)).Take(), false, 0},
      {"no data chunk", WavBuilder().Fmt(1, 1, 8000, 8).Take(), false, 0},
      {"no format chunk", WavBuilder().Chunk("data", Samples(10)).Take(), false, 0},
  };
  for (const Case& c : cases) {
    // An exact-size copy: a read past the end is a read outside the allocation.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.file.size()]);
    std::memcpy(exact.get(), c.file.data(), c.file.size());
    const auto layout = ParseWav(std::span<const uint8_t>(exact.get(), c.file.size()));
    ASSERT_EQ(layout.has_value(), c.parses) << c.what;
    if (layout) {
      EXPECT_EQ(layout->data_size, c.data_size) << c.what;
      // Whatever sizes the header claims, the reported data range must end inside the bytes.
      EXPECT_LE(layout->data_offset + layout->data_size, c.file.size()) << c.what;
    }
  }
}

// The chunk still holds block align (1 for mono 8-bit), but bits reads as 0 because its field is
// cut off.
TEST(WavFormat, AFourteenByteFormatHasNoBits) {
  const auto layout = ParseWav(WavBuilder().Fmt(1, 1, 8000, 8, 14).Chunk("data", Samples(10)).Take());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->format.block_align, 1);
  EXPECT_EQ(layout->format.bits, 0);
}

// Empty input, a lone RIFF id, a RIFF of another form type, and 100 zero bytes must all fail.
TEST(WavFormat, ForeignFilesAreNotWav) {
  const std::vector<std::vector<uint8_t>> files = {
      {},
      {'R', 'I', 'F', 'F'},
      {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
      std::vector<uint8_t>(100, 0),
  };
  for (const auto& f : files) EXPECT_FALSE(ParseWav(f));
}

// The data claims 100000 bytes and the RIFF claims 0xFFFFFFF0. The clean copy must rewrite both to
// match its real bytes, keep the 20-byte format chunk, and keep the fact chunk.
TEST(WavFormat, ACleanCopyHasSizesThatMatchItsBytes) {
  // A compressed file whose data chunk claims more than the file holds.
  const std::vector<uint8_t> file = WavBuilder()
                                        .Fmt(2, 1, 22050, 4, 20)
                                        .Chunk("fact", {0x10, 0x27, 0, 0})
                                        .Chunk("data", Samples(300), 100000)
                                        .Take(0xFFFFFFF0);
  const auto layout = ParseWav(file);
  ASSERT_TRUE(layout);
  const std::vector<uint8_t> clean = CleanWavImage(file, *layout);
  ByteReader r(clean);
  r.Seek(4);
  // The RIFF size of the copy is its length minus 8.
  EXPECT_EQ(r.U32(), clean.size() - 8);
  const auto again = ParseWav(clean);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data_size, 300u);
  EXPECT_EQ(again->format.tag, 2);
  EXPECT_EQ(again->fmt_size, 20u);
  EXPECT_EQ(std::vector<uint8_t>(clean.begin() + static_cast<std::ptrdiff_t>(again->data_offset), clean.end()),
            Samples(300));
  // The fact chunk came along.
  EXPECT_NE(std::search(clean.begin(), clean.end(), std::begin("fact"), std::begin("fact") + 4), clean.end());
}

// The header for 2 channels, 44100 Hz and 16 bits reads back with 2 * 44100 * 16 / 8 = 176400
// bytes per second. The data starts at 12 + 24 + 8 = 44. Appending 8 bytes supplies the data that
// the header claims.
TEST(WavFormat, TheHeaderOfWrittenFilesReadsBack) {
  std::vector<uint8_t> file;
  const auto header = PcmWavHeader(2, 44100, 16, 8);
  file.assign(header.begin(), header.end());
  file.resize(file.size() + 8, 0);
  const auto layout = ParseWav(file);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->format.bytes_per_second, 176400u);
  EXPECT_EQ(layout->format.block_align, 4);
  EXPECT_EQ(layout->data_offset, 44u);
  EXPECT_EQ(layout->data_size, 8u);
}

// 4044 bytes are a 44-byte header plus 4000 samples, and the RIFF size is 4044 - 8 = 4036. 4000
// mono 8-bit samples at 8000 Hz last half a second, and 128 is the midpoint of unsigned 8-bit PCM.
TEST(WavFormat, TheSilentClipIsHalfASecondOf8BitSilence) {
  const std::vector<uint8_t> clip = SilentClip();
  ASSERT_EQ(clip.size(), 4044u);
  ByteReader r(clip);
  EXPECT_EQ(r.Text(4), "RIFF");
  EXPECT_EQ(r.U32(), 4036u);
  const auto layout = ParseWav(clip);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->format.channels, 1);
  EXPECT_EQ(layout->format.rate, 8000u);
  EXPECT_EQ(layout->format.bytes_per_second, 8000u);
  EXPECT_EQ(layout->format.bits, 8);
  EXPECT_EQ(layout->data_size, 4000u);
  for (size_t i = layout->data_offset; i < clip.size(); ++i) ASSERT_EQ(clip[i], 128);
}

// Cut at every length and with bytes changed at random: the walk never
// leaves the file and never hands out samples beyond it.
TEST(WavFormat, DamagedCopiesStayInsideTheFile) {
  const std::vector<uint8_t> good =
      WavBuilder().Chunk("LIST", Samples(9)).Fmt(1, 2, 44100, 16).Chunk("data", Samples(64)).Take();
  auto check = [](const std::vector<uint8_t>& bytes) {
    // The span passed on covers only bytes.size(), so any read past the file falls outside the
    // bytes given.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    const auto layout = ParseWav(std::span<const uint8_t>(exact.get(), bytes.size()));
    if (layout) {
      ASSERT_LE(layout->data_offset + layout->data_size, bytes.size());
      ASSERT_LE(layout->fmt_offset + layout->fmt_size, bytes.size());
      const std::vector<uint8_t> clean = CleanWavImage(std::span<const uint8_t>(exact.get(), bytes.size()), *layout);
      // Besides staying in bounds, the rewritten image may exceed its input by at most 8 bytes.
      ASSERT_LE(clean.size(), bytes.size() + 8);
    }
  };
  // Every prefix is tried, from 0 bytes to the whole file.
  for (size_t n = 0; n <= good.size(); ++n) check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
  // A fixed seed makes the 2000 rounds damage the same bytes on every run.
  std::mt19937 random(2024);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    // Three bytes are overwritten each round; two may land on the same index.
    for (int f = 0; f < 3; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
    check(bytes);
  }
}

}  // namespace
}  // namespace kr::sound
