// The rings and the mixer: levels as DirectSound takes them, exact copies at
// unity, one clip per output sample, resampling that moves the cursor by the
// frames it took, and gain changes without a jump.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sound/sound_source.h"

namespace kr::sound {
namespace {

// Two channels of 16 bits make a four-byte frame, which is the last field; the rings reject a
// format whose last field disagrees with the others.
constexpr PcmFormat kStereo16{2, 16, 44100, 4};
constexpr PcmFormat kMono8{1, 8, 44100, 1};

// A ring of `frames` stereo frames whose left and right samples come from
// the functions.
template <class L, class R>
std::unique_ptr<SoundRing> StereoRing(uint32_t frames, L left, R right, int rate = 44100) {
  PcmFormat f = kStereo16;
  f.rate = rate;
  // The ring holds exactly `frames` frames, so playback wraps to frame 0 right after the last one
  // written.
  auto ring = SoundRing::Create(f, frames * 4);
  std::vector<uint8_t> bytes(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    // Going through int16_t keeps the two's-complement bits of negative values; the low byte is
    // stored first, as little-endian PCM expects.
    const auto l = static_cast<uint16_t>(static_cast<int16_t>(left(i)));
    const auto r = static_cast<uint16_t>(static_cast<int16_t>(right(i)));
    bytes[4 * i] = static_cast<uint8_t>(l);
    bytes[4 * i + 1] = static_cast<uint8_t>(l >> 8);
    bytes[4 * i + 2] = static_cast<uint8_t>(r);
    bytes[4 * i + 3] = static_cast<uint8_t>(r >> 8);
  }
  ring->Write(0, bytes.data(), frames * 4);
  return ring;
}

std::unique_ptr<SoundRing> Constant(int value) {
  return StereoRing(1000, [=](uint32_t) { return value; }, [=](uint32_t) { return value; });
}

TEST(Levels, VolumesPansAndFrequenciesAsTheRingTakesThem) {
  // 4000 x log10(u / 256), truncated toward zero.
  struct {
    int32_t volume, hundredths;
  } volumes[] = {{256, 0},     {128, -1204},  {64, -2408},   {2, -8428},
                 {1, -9632},   {0, -10000},   {-5, -10000},  {300, 0}};
  // For example, 128 is 4000 x log10(0.5) = -1204.12, which truncates to -1204. Values at or below
  // 0 give -10000, and values above 256 give 0.
  for (const auto& v : volumes) EXPECT_EQ(VolumeToHundredthsDb(v.volume), v.hundredths) << v.volume;
  // The far side is attenuated: negative while the left is loud.
  struct {
    int32_t pan, ring;
  } pans[] = {{256, 0}, {0, -10000}, {512, 10000}, {128, -1204}, {384, 1204}, {-1, 0}, {513, 0}};
  for (const auto& p : pans) EXPECT_EQ(PanToRingPan(p.pan), p.ring) << p.pan;
  // rate + (f - 256) x (rate / 2) / 256.
  struct {
    int32_t f;
    int rate, hz;
  } frequencies[] = {{256, 44100, 44100}, {0, 44100, 22050}, {512, 44100, 66150}, {600, 44100, 44100},
                     {-1, 44100, 44100},  {0, 11025, 5513},  {384, 22050, 27562}};
  // Out-of-range values such as 600 and -1 give the ring's own rate. For 512 at 44100: 44100 + 256
  // x 22050 / 256 = 66150.
  for (const auto& f : frequencies) EXPECT_EQ(FrequencyToHz(f.f, f.rate), f.hz) << f.f << " at " << f.rate;
  EXPECT_EQ(GainOf(0), 1.0f);
  EXPECT_EQ(GainOf(kSilentHundredthsDb), 0.0f);
  // The gain is 10^(hundredths / 2000), so -2000 is one tenth, and the silent level gives exactly
  // 0.
  EXPECT_NEAR(GainOf(-2000), 0.1f, 1e-6);
  EXPECT_NEAR(GainOf(-1204), 0.25f, 0.001);
}

TEST(Mixer, AtUnityTheOutputIsTheRingAndTheCursorFollowsIt) {
  Mixer mixer(44100);
  // Each output sample identifies its source frame: the left side rises by 30 per frame from
  // -15000, and the right side counts down.
  auto ring = StereoRing(1000, [](uint32_t i) { return int(i) * 30 - 15000; }, [](uint32_t i) { return -int(i); });
  mixer.Attach(ring.get());
  ring->Play();
  std::vector<int16_t> out(2 * 600);
  mixer.Mix(out.data(), 600);
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(out[2 * i], i * 30 - 15000) << i;
    ASSERT_EQ(out[2 * i + 1], -i) << i;
  }
  // 600 frames of 4 bytes each put both cursors at byte 2400.
  EXPECT_EQ(ring->PlayCursor(), 600u * 4);
  EXPECT_EQ(ring->WriteCursor(), 600u * 4);
  // Past the end it plays on from the start.
  mixer.Mix(out.data(), 600);
  // The second mix plays frames 600 to 999 into outputs 0 to 399, then wraps, so output 400 is
  // frame 0 and the cursor stops at frame 200.
  EXPECT_EQ(out[2 * 399], 999 * 30 - 15000);
  EXPECT_EQ(out[2 * 400], -15000);
  EXPECT_EQ(ring->PlayCursor(), 200u * 4);
}

TEST(Mixer, EightBitMonoFeedsBothSides) {
  Mixer mixer(44100);
  auto ring = SoundRing::Create(kMono8, 100);
  const uint8_t samples[3] = {128, 255, 0};
  ring->Write(0, samples, 3);
  mixer.Attach(ring.get());
  ring->Play();
  int16_t out[6];
  mixer.Mix(out, 3);
  // Unsigned 8-bit samples centre on 128 and scale by 256: 255 becomes 127 x 256 and 0 becomes
  // -128 x 256. Each one lands on both sides.
  const int16_t want[6] = {0, 0, 127 * 256, 127 * 256, -128 * 256, -128 * 256};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(Mixer, APanFullyToOneSideSilencesTheOther) {
  Mixer mixer(44100);
  auto ring = Constant(10000);
  // Only the far side is attenuated, so the left side keeps its full 10000.
  ring->SetPan(PanToRingPan(0));
  mixer.Attach(ring.get());
  ring->Play();
  int16_t out[20];
  mixer.Mix(out, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(out[2 * i], 10000);
    EXPECT_EQ(out[2 * i + 1], 0);
  }
}

TEST(Mixer, TheSumIsClippedOnceAtTheEnd) {
  Mixer mixer(44100);
  auto a = Constant(30000), b = Constant(30000), c = Constant(-30000);
  for (SoundRing* r : {a.get(), b.get(), c.get()}) {
    mixer.Attach(r);
    r->Play();
  }
  int16_t out[4];
  // 30000 + 30000 - 30000: clipping after every addition would give 2767.
  mixer.Mix(out, 2);
  EXPECT_EQ(out[0], 30000);
  c->Stop();
  mixer.Mix(out, 2);
  // With c stopped, 60000 exceeds the 16-bit range and clips to 32767.
  EXPECT_EQ(out[0], 32767);
  // SetVolume and SetPan take the ring's units, so 0 means full level and centre. The right side
  // is then a's 30000 plus d's -30000.
  a->SetVolume(0);
  b->Stop();
  a->SetPan(0);
  auto d = Constant(-30000);
  mixer.Attach(d.get());
  d->Play();
  mixer.Mix(out, 2);
  EXPECT_EQ(out[1], 0);  // 30000 - 30000
}

TEST(Mixer, ResamplingTakesTheFramesItPlaysAndInterpolates) {
  Mixer mixer(44100);
  auto ring = StereoRing(4000, [](uint32_t i) { return int(i) * 8; }, [](uint32_t) { return 0; });
  // 66150 Hz against a 44100 Hz output takes 1.5 source frames per output frame. 100 outputs
  // therefore consume 150 frames, which is 600 bytes.
  ring->SetFrequency(66150);  // 1.5 x
  mixer.Attach(ring.get());
  ring->Play();
  std::vector<int16_t> out(2 * 100);
  mixer.Mix(out.data(), 100);
  // Output i lies at source frame 1.5i, whose interpolated value is 8 x 1.5i = 12i.
  for (int i = 0; i < 100; ++i) ASSERT_NEAR(out[2 * i], i * 12, 1) << i;  // 1.5 frames x 8 per frame
  EXPECT_EQ(ring->PlayCursor(), 150u * 4);
  // Half speed: every other output frame lies halfway between two.
  ring->SetFrequency(22050);
  mixer.Mix(out.data(), 4);
  EXPECT_NEAR(out[0], 150 * 8, 1);
  EXPECT_NEAR(out[2], 150 * 8 + 4, 1);
  EXPECT_NEAR(out[4], 151 * 8, 1);
  EXPECT_EQ(ring->PlayCursor(), 152u * 4);
}

TEST(Mixer, AVolumeChangeRampsInsteadOfJumping) {
  Mixer mixer(44100);
  auto ring = Constant(20000);
  mixer.Attach(ring.get());
  ring->Play();
  std::vector<int16_t> out(2 * 600);
  mixer.Mix(out.data(), 10);
  EXPECT_EQ(out[0], 20000);
  ring->SetVolume(kSilentHundredthsDb);
  mixer.Mix(out.data(), 600);
  // The ramp must fall on every frame and never step by more than an even share of the 20000, plus
  // one for rounding.
  for (int i = 1; i < Mixer::kRampFrames; ++i) {
    ASSERT_LT(out[2 * i], out[2 * (i - 1)]) << i;
    ASSERT_LE(out[2 * (i - 1)] - out[2 * i], 20000 / Mixer::kRampFrames + 1) << i;
  }
  // Past the ramp the output is silent, yet the ring still advances: 10 + 600 = 610 frames, still
  // inside the 1000-frame ring.
  for (int i = Mixer::kRampFrames; i < 600; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  // A silent ring moves on all the same.
  EXPECT_EQ(ring->PlayCursor(), 610u % 1000 * 4);
}

TEST(Mixer, ARingThatGoesLeavesTheMix) {
  Mixer mixer(44100);
  auto ring = Constant(1000);
  mixer.Attach(ring.get());
  ring->Play();
  // The ring is destroyed while it is still attached, and the next mix holds only silence.
  ring.reset();
  int16_t out[2];
  mixer.Mix(out, 1);
  EXPECT_EQ(out[0], 0);
}

TEST(Mixer, RingsRefuseWhatTheyCannotPlay) {
  // The refusals are, in order: zero channels, three channels, 12-bit samples, a block align of 2
  // for 16-bit stereo, a zero rate, a rate above 200000, and 6 bytes, which is not a whole number
  // of four-byte frames.
  EXPECT_FALSE(SoundRing::Create({0, 16, 44100, 0}, 100));
  EXPECT_FALSE(SoundRing::Create({3, 16, 44100, 6}, 600));
  EXPECT_FALSE(SoundRing::Create({2, 12, 44100, 3}, 300));
  EXPECT_FALSE(SoundRing::Create({2, 16, 44100, 2}, 200));  // block align does not match
  EXPECT_FALSE(SoundRing::Create({1, 16, 0, 2}, 200));
  EXPECT_FALSE(SoundRing::Create({1, 16, 200001, 2}, 200));
  EXPECT_FALSE(SoundRing::Create(kStereo16, 6));  // not whole frames
  // 24-bit stereo with a 6-byte block align, at 96000 Hz, is accepted.
  EXPECT_TRUE(SoundRing::Create({2, 24, 96000, 6}, 600));
}

}  // namespace
}  // namespace kr::sound
