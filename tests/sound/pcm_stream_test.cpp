// Streams in the mixer (a movie's sound track): their samples reach the
// output at their volume and rate, the mixer takes only what was written
// and counts exactly what it took, and a writer on another thread never
// loses or repeats a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "sound/mixer.h"

namespace kr::sound {
namespace {

// The amplitude factor of an attenuation in hundredths of a decibel.
double Amplitude(int32_t hundredths_db) { return std::pow(10.0, hundredths_db / 2000.0); }

int16_t LeftAt(int64_t i) { return static_cast<int16_t>(i * 7 - 3000); }
int16_t RightAt(int64_t i) { return static_cast<int16_t>(-i * 5); }

// `frames` frames of the two sequences (mono: the left one).
std::vector<int16_t> Frames(int channels, int64_t first, int32_t frames) {
  std::vector<int16_t> v;
  for (int64_t i = first; i < first + frames; ++i) {
    v.push_back(LeftAt(i));
    if (channels == 2) v.push_back(RightAt(i));
  }
  return v;
}

TEST(PcmStream, ItsSamplesReachTheOutputAtItsVolumeAndRate) {
  struct Case {
    int rate, channels;
    int32_t volume;
  } cases[] = {
      {44100, 2, 0},      // as it stands
      {44100, 1, -1204},  // a quarter, on both sides
      {22050, 2, -600},   // every source frame twice, the halves between interpolated
      {88200, 1, 0},      // every second source frame
      {11025, 1, -300},   // four output frames per source frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << c.volume);
    Mixer mixer(44100);
    auto stream = PcmStream::Create(c.rate, c.channels);
    ASSERT_TRUE(stream);
    stream->SetVolume(c.volume);
    const std::vector<int16_t> in = Frames(c.channels, 0, 1000);
    ASSERT_EQ(stream->Write(in.data(), 1000), 1000);
    mixer.Attach(stream.get());
    constexpr int kOut = 400;
    std::vector<int16_t> out(2 * kOut);
    mixer.Mix(out.data(), kOut);
    const double gain = Amplitude(c.volume);
    for (int k = 0; k < kOut; ++k) {
      // Output frame k lies at source frame k x rate / 44100.
      const double at = static_cast<double>(k) * c.rate / 44100.0;
      const auto i = static_cast<int64_t>(at);
      const double t = at - static_cast<double>(i);
      const double l = LeftAt(i) + (LeftAt(i + 1) - LeftAt(i)) * t;
      const double r = c.channels == 2 ? RightAt(i) + (RightAt(i + 1) - RightAt(i)) * t : l;
      ASSERT_NEAR(out[2 * k], l * gain, 1.0) << k;
      ASSERT_NEAR(out[2 * k + 1], r * gain, 1.0) << k;
    }
    EXPECT_EQ(stream->Played(), int64_t{kOut} * c.rate / 44100);
    EXPECT_EQ(stream->Queued(), 1000 - stream->Played());
  }
}

TEST(PcmStream, TheMixerTakesOnlyWhatWasWrittenAndGoesOnFromThere) {
  Mixer mixer(44100);
  auto stream = PcmStream::Create(44100, 1);
  mixer.Attach(stream.get());
  std::vector<int16_t> out(2 * 300);
  // Nothing written: silence, and nothing counted.
  mixer.Mix(out.data(), 300);
  EXPECT_EQ(stream->Played(), 0);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  const std::vector<int16_t> a(100, 1000), b(50, 2000);
  stream->Write(a.data(), 100);
  mixer.Mix(out.data(), 300);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(out[2 * k], k < 100 ? 1000 : 0) << k;
  EXPECT_EQ(stream->Played(), 100);
  // What comes later plays next: no frame is skipped for the dry stretch.
  stream->Write(b.data(), 50);
  mixer.Mix(out.data(), 10);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(out[2 * k], 2000) << k;
  EXPECT_EQ(stream->Played(), 110);
  EXPECT_EQ(stream->Queued(), 40);
}

TEST(PcmStream, WritesTakeWhatFitsAndTheRingWrapsWithoutLosingAFrame) {
  Mixer mixer(44100);
  auto stream = PcmStream::Create(44100, 2);
  mixer.Attach(stream.get());
  const int32_t capacity = static_cast<int32_t>(stream->capacity());
  ASSERT_GE(capacity, 44100);
  std::vector<int16_t> in = Frames(2, 0, capacity + 100);
  EXPECT_EQ(stream->Write(in.data(), capacity + 100), capacity);
  EXPECT_EQ(stream->Write(in.data(), 1), 0);
  // Three times round the ring, in slices that do not divide it.
  int64_t written = capacity, played = 0;
  std::vector<int16_t> out(2 * Mixer::kMaxFrames);
  while (played < 3 * int64_t{capacity}) {
    mixer.Mix(out.data(), 3001);
    for (int k = 0; k < 3001; ++k) {
      ASSERT_EQ(out[2 * k], LeftAt(played + k)) << played + k;
      ASSERT_EQ(out[2 * k + 1], RightAt(played + k)) << played + k;
    }
    played += 3001;
    ASSERT_EQ(stream->Played(), played);
    const std::vector<int16_t> more = Frames(2, written, 3001);
    ASSERT_EQ(stream->Write(more.data(), 3001), 3001);
    written += 3001;
  }
}

TEST(PcmStream, AVolumeChangeRampsAndAStreamThatGoesLeavesTheMix) {
  Mixer mixer(44100);
  auto stream = PcmStream::Create(44100, 1);
  mixer.Attach(stream.get());
  const std::vector<int16_t> in(2000, 20000);
  stream->Write(in.data(), 2000);
  std::vector<int16_t> out(2 * 600);
  mixer.Mix(out.data(), 10);
  EXPECT_EQ(out[0], 20000);
  stream->SetVolume(-2000);  // a tenth
  mixer.Mix(out.data(), 600);
  for (int i = 1; i < Mixer::kRampFrames; ++i) ASSERT_LT(out[2 * i], out[2 * (i - 1)]) << i;
  for (int i = Mixer::kRampFrames; i < 600; ++i) ASSERT_EQ(out[2 * i], 2000) << i;
  EXPECT_EQ(stream->Played(), 610);
  // Silence still plays the stream on; a stream that is destroyed is gone.
  stream->SetVolume(-20000);
  EXPECT_EQ(stream->volume(), kSilentHundredthsDb);
  mixer.Mix(out.data(), 600);
  EXPECT_EQ(out[2 * 599], 0);
  EXPECT_EQ(stream->Played(), 1210);
  stream->SetVolume(0);
  stream.reset();
  mixer.Mix(out.data(), 1);
  EXPECT_EQ(out[0], 0);
}

TEST(PcmStream, StreamsRefuseWhatTheMixerCannotPlay) {
  struct {
    int rate, channels;
    bool made;
  } cases[] = {{44100, 0, false}, {44100, 3, false}, {99, 1, false},    {200001, 2, false},
               {0, 1, false},     {100, 1, true},    {200000, 2, true}, {48000, 2, true}};
  for (const auto& c : cases)
    EXPECT_EQ(PcmStream::Create(c.rate, c.channels) != nullptr, c.made) << c.rate << " " << c.channels;
}

// A writer on its own thread (the movie) while the mixer mixes (the sound
// thread): every frame comes out once, in order, with silence only where
// the writer had fallen behind.
TEST(PcmStream, AWriterOnAnotherThreadNeitherLosesNorRepeatsFrames) {
  constexpr int64_t kTotal = 300000;
  Mixer mixer(44100);
  auto stream = PcmStream::Create(44100, 1);
  mixer.Attach(stream.get());
  auto value = [](int64_t i) { return static_cast<int16_t>(1 + i % 20000); };
  std::thread writer([&] {
    std::vector<int16_t> chunk(777);
    int64_t at = 0;
    while (at < kTotal) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(777, kTotal - at));
      for (int32_t i = 0; i < n; ++i) chunk[static_cast<size_t>(i)] = value(at + i);
      at += stream->Write(chunk.data(), n);
      if (at < kTotal) std::this_thread::yield();
    }
  });
  std::vector<int16_t> out(2 * 1024);
  int64_t expect = 0;
  while (expect < kTotal) {
    mixer.Mix(out.data(), 1024);
    for (int k = 0; k < 1024; ++k) {
      if (out[2 * k] == 0) continue;
      ASSERT_EQ(out[2 * k], value(expect)) << expect;
      ++expect;
    }
    ASSERT_EQ(stream->Played(), expect);
  }
  writer.join();
}

}  // namespace
}  // namespace kr::sound
