// Ogg Vorbis over a memory image: the stream facts the sounds rely on, and
// damaged files that end in a refusal or a decoding error, never outside
// the image.
#include "sound/ogg_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "tools/tones/tone_writer.h"

namespace kr::sound {
namespace {

std::vector<uint8_t> Tone(double hz, int ms, int channels, uint32_t serial = 1) {
  return tones::OggFile(tones::Sine(hz, ms, 44100, channels), 0.4f, serial);
}

// Every sample of the stream, decoded.
std::vector<int16_t> DecodeAll(OggStream& s) {
  std::vector<int16_t> out;
  uint8_t buffer[4096];
  for (;;) {
    const long n = s.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(out.data() + at, buffer, static_cast<size_t>(n));
  }
  return out;
}

TEST(OggStream, ATwoSecondStereoToneDecodesToItsSamples) {
  const std::vector<uint8_t> file = Tone(441, 2000, 2);
  OggStream s;
  ASSERT_TRUE(s.Open(file));
  EXPECT_TRUE(s.Seekable());
  EXPECT_EQ(s.Streams(), 1);
  int channels = 0;
  long rate = 0;
  ASSERT_TRUE(s.Info(&channels, &rate));
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100);
  EXPECT_DOUBLE_EQ(s.TimeTotal(), 2.0);
  const std::vector<int16_t> samples = DecodeAll(s);
  EXPECT_EQ(samples.size(), 2u * 88200);
  // Lossy, but the sine is still there: half of full scale.
  double sum = 0;
  for (size_t i = 0; i < samples.size(); i += 2) sum += double(samples[i]) * samples[i];
  EXPECT_NEAR(std::sqrt(sum / 88200) / 32768 * std::sqrt(2.0), 0.5, 0.01);
}

TEST(OggStream, SeekingLandsOnTheSample) {
  const std::vector<uint8_t> file = Tone(441, 1000, 1);
  OggStream a, b;
  ASSERT_TRUE(a.Open(file));
  ASSERT_TRUE(b.Open(file));
  // The stream read from the start and one sought to sample 20000 agree
  // from there on.
  std::vector<int16_t> whole = DecodeAll(a);
  ASSERT_TRUE(b.PcmSeek(20000));
  EXPECT_EQ(b.PcmTell(), 20000);
  std::vector<int16_t> rest = DecodeAll(b);
  ASSERT_EQ(rest.size(), whole.size() - 20000);
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + 20000));
  ASSERT_TRUE(b.TimeSeek(0.5));
  EXPECT_EQ(b.PcmTell(), 22050);
}

TEST(OggStream, TwoStreamsOneAfterTheOtherAreTwoLinks) {
  std::vector<uint8_t> file = Tone(441, 300, 1, 1);
  const std::vector<uint8_t> second = Tone(882, 300, 1, 2);
  file.insert(file.end(), second.begin(), second.end());
  OggStream s;
  ASSERT_TRUE(s.Open(file));
  EXPECT_EQ(s.Streams(), 2);
}

// Cut short and with bytes changed at random: opening and decoding end in
// a refusal, an error or a short stream.
TEST(OggStream, DamagedFilesFailCleanly) {
  const std::vector<uint8_t> good = Tone(441, 400, 2);
  auto run = [](const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    OggStream s;
    if (!s.Open(std::span<const uint8_t>(exact.get(), bytes.size()))) return;
    int channels = 0;
    long rate = 0;
    (void)s.Info(&channels, &rate);
    (void)s.TimeTotal();
    uint8_t buffer[4096];
    for (int i = 0; i < 1000; ++i)
      if (s.Read(buffer, sizeof buffer) <= 0) break;
    (void)s.PcmSeek(1000);
  };
  for (size_t n = 0; n < good.size(); n += 97) run(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
  std::mt19937 random(99);
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int f = 0; f < 4; ++f) bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    run(bytes);
  }
}

}  // namespace
}  // namespace kr::sound
