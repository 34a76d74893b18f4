// The movie decoder module: frames by number, skipping and starting over,
// chroma layouts and cropping, the row order switch, the sound track, and
// damaged or hostile files.
#include "movie/theora_lib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/movie/movie_fixtures.h"

namespace kr::movie {
namespace {

using namespace theoralib;
using testing::FrameOfPixel;
using testing::FrameTarget;

// Every test movie starts from these options; the 64 x 48 default is the size that
// EveryFrameComesOutInItsOwnColour expects in the single frame-size call.
MovieEncodeOptions Small(int w = 64, int h = 48) {
  MovieEncodeOptions o;
  o.width = w;
  o.height = h;
  o.quality = 56;
  return o;
}

// Owns one loaded movie for a test. The decoder reads through ReadVector with `file` as its data
// pointer, so `file` must stay alive as long as `video` does.
struct Loaded {
  Video* video = m_create();
  FrameTarget target;
  std::vector<uint8_t> file;
  int32_t load = 0;
  // The load result is kept, not asserted, so tests of refused files can check it is 0 and still
  // go on to call the decoder.
  explicit Loaded(std::vector<uint8_t> bytes, int reverse = 1) : file(std::move(bytes)) {
    // The row order is set before loading. With 0, ExpectQuadrants finds the picture upside down,
    // so 1 is the upright default.
    m_setvrevers(video, reverse);
    load = m_load(video, &file, testing::ReadVector, testing::SizeOfVector, &target, testing::FrameRow,
                  testing::FrameSize, 0);
  }
  // The destructor body runs before the members are destroyed, so `file` and `target` still exist
  // while m_free runs.
  ~Loaded() { m_free(video); }
  // Copying is deleted: two copies would free the same Video, and the stored data pointer &file
  // would point into the other object.
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

TEST(TheoraLib, EveryFrameComesOutInItsOwnColour) {
  Loaded m(testing::CountingMovie(Small(), 30));
  ASSERT_EQ(m.load, 1);
  EXPECT_EQ(m_totalframe(m.video), 30);
  // Loading reports the frame size exactly once, before any frame is decoded.
  ASSERT_EQ(m.target.size_calls.size(), 1u);
  EXPECT_EQ(m.target.size_calls[0], std::make_pair(64, 48));
  for (int n = 0; n < 30; ++n) {
    ASSERT_EQ(m_decodeframe(m.video, n), 1) << n;
    EXPECT_EQ(m_nowframe(m.video), n);
    // A sparse grid (every 7th row, every 9th column) is enough, since each frame is one flat
    // colour. Alpha must come out opaque as well.
    for (int y = 0; y < 48; y += 7)
      for (int x = 0; x < 64; x += 9) {
        ASSERT_EQ(FrameOfPixel(m.target.PixelPtr(x, y)), n) << x << "," << y << " of frame " << n;
        ASSERT_EQ(m.target.PixelPtr(x, y)[3], 0xFF);
      }
  }
  // Past the end, and before the start, there is nothing.
  EXPECT_EQ(m_decodeframe(m.video, 30), 0);
  EXPECT_EQ(m_decodeframe(m.video, -1), 0);
}

TEST(TheoraLib, SkipsAheadAndStartsOverForAnEarlierFrame) {
  MovieEncodeOptions o = Small();
  o.keyframe_interval = 8;
  Loaded m(testing::CountingMovie(o, 40));
  ASSERT_EQ(m.load, 1);
  // 17 asked twice returns 0 the second time, so 0 also means "already shown". 18 is the next
  // frame, 5 forces a start over from an earlier point, 39 is the last frame and 40 lies past the
  // end.
  const struct {
    int32_t index, result;
  } steps[] = {{17, 1}, {17, 0}, {18, 1}, {5, 1}, {39, 1}, {0, 1}, {40, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(m_decodeframe(m.video, s.index), s.result) << s.index;
    // A result of 0 leaves the previous picture in place, so the pixel is checked only after a
    // frame was decoded.
    if (s.result == 1) {
      EXPECT_EQ(FrameOfPixel(m.target.PixelPtr(10, 10)), s.index);
    }
  }
}

// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
void ExpectQuadrants(const FrameTarget& t, bool flipped, const std::string& what) {
  const int w = t.width, h = t.height;
  // The probes sit 2 pixels in from each corner and 4 pixels either side of the centre. A wrong
  // crop offset moves a quadrant border across one of them. For 70 x 38 the centre probes fall at
  // (31,15), red, and (39,23), white.
  struct Probe {
    int x, y;
    uint32_t rgb;
  } probes[] = {{2, 2, 0xFF0000},
                {w - 3, 2, 0x00FF00},
                {2, h - 3, 0x0000FF},
                {w - 3, h - 3, 0xFFFFFF},
                {w / 2 - 4, h / 2 - 4, 0xFF0000},
                {w / 2 + 4, h / 2 + 4, 0xFFFFFF}};
  for (const auto& p : probes) {
    // When flipped, rows are mirrored: probe row 2 of a 48-row picture is read from row 45.
    const int y = flipped ? h - 1 - p.y : p.y;
    const uint8_t* px = t.PixelPtr(p.x, y);
    const int want[3] = {static_cast<int>(p.rgb >> 16), static_cast<int>((p.rgb >> 8) & 0xFF),
                         static_cast<int>(p.rgb & 0xFF)};
    // Memory order is B, G, R, A, so the red channel sits at px[2].
    const int got[3] = {px[2], px[1], px[0]};
    // A tolerance of 24 per channel absorbs lossy coding and chroma subsampling at the quadrant
    // colours.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], want[c], 24) << what << " at " << p.x << "," << p.y << " channel " << c;
  }
}

TEST(TheoraLib, ChromaLayoutsCroppingAndRowOrder) {
  const struct {
    ChromaLayout layout;
    int w, h, px, py;
  } cases[] = {{ChromaLayout::k420, 64, 48, 0, 0}, {ChromaLayout::k422, 64, 48, 0, 0},
               {ChromaLayout::k444, 64, 48, 0, 0}, {ChromaLayout::k420, 70, 38, 3, 5},
               {ChromaLayout::k422, 70, 38, 5, 2}, {ChromaLayout::k444, 42, 30, 1, 1}};
  for (const auto& c : cases) {
    MovieEncodeOptions o = Small(c.w, c.h);
    o.layout = c.layout;
    o.picture_x = c.px;
    o.picture_y = c.py;
    const std::vector<uint8_t> file = testing::QuadrantMovie(o, 3);
    const std::string what = "layout " + std::to_string(static_cast<int>(c.layout)) + " " +
                             std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.px) +
                             "," + std::to_string(c.py);
    // The same file is loaded once per row order, so both flipped and upright output are checked
    // for every layout.
    for (int reverse : {1, 0}) {
      Loaded m(file, reverse);
      ASSERT_EQ(m.load, 1) << what;
      VideoInfo info;
      ASSERT_TRUE(m_info(m.video, &info));
      EXPECT_EQ(info.layout, c.layout);
      EXPECT_EQ(info.width, c.w);
      EXPECT_EQ(info.height, c.h);
      // Frame 2 is the last of the three frames.
      ASSERT_EQ(m_decodeframe(m.video, 2), 1);
      ExpectQuadrants(m.target, reverse == 0, what + (reverse ? "" : " reversed"));
    }
  }
}

TEST(TheoraLib, FrameRateAndColourSpaceAreReported) {
  MovieEncodeOptions o = Small();
  // 24000/1001 must come back unreduced, exactly as stored.
  o.fps_numerator = 24000;
  o.fps_denominator = 1001;
  o.colour_space = 2;
  Loaded m(testing::CountingMovie(o, 2));
  VideoInfo info;
  ASSERT_TRUE(m_info(m.video, &info));
  EXPECT_EQ(info.fps_numerator, 24000u);
  EXPECT_EQ(info.fps_denominator, 1001u);
  EXPECT_EQ(info.colour_space, 2);
}

TEST(TheoraLib, RefusesEmptyAndHugePicturesBeforeAllocating) {
  const std::vector<uint8_t> good = testing::CountingMovie(Small(), 3);
  const struct {
    uint32_t mbw, mbh, w, h;
  } cases[] = {{0, 0, 0, 0},          {4, 3, 0, 48},         {4, 3, 64, 0},
               {6250, 3, 100000, 48}, {4, 6250, 64, 100000}, {6250, 6250, 100000, 100000},
               {513, 3, 8200, 48},    {512, 512, 8192, 8192}};
  for (const auto& c : cases) {
    Loaded m(testing::WithTheoraSize(good, c.mbw, c.mbh, c.w, c.h));
    EXPECT_EQ(m.load, 0) << c.w << "x" << c.h;
    // No frame-size call means the target was never asked to hold such a picture.
    EXPECT_TRUE(m.target.size_calls.empty()) << c.w << "x" << c.h;
    // After a refused load the object still answers, reporting no frames.
    EXPECT_EQ(m_totalframe(m.video), 0);
    EXPECT_EQ(m_decodeframe(m.video, 0), 0);
  }
}

TEST(TheoraLib, FilesWithoutAVideoStreamLoadNothing) {
  // The cases are seed-7 noise, an empty file, and a bare four-byte Ogg capture pattern with
  // nothing after it.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  MovieEncodeOptions sound_only = Small();
  sound_only.sound_rate = 8000;
  const std::vector<uint8_t> with_sound = testing::CountingMovie(sound_only, 3);
  for (const auto& bytes : {std::vector<uint8_t>{}, noise, std::vector<uint8_t>{'O', 'g', 'g', 'S'}}) {
    Loaded m(bytes);
    EXPECT_EQ(m.load, 0);
    EXPECT_EQ(m_decodeframe(m.video, 0), 0);
  }
  // The sound decoder finds no Vorbis stream in a silent movie either.
  const std::vector<uint8_t> silent = testing::CountingMovie(Small(), 3);
  Audio* a = w_create();
  EXPECT_EQ(w_load(a, &silent, testing::ReadVector, testing::SizeOfVector), 0);
  int16_t pcm[64];
  EXPECT_EQ(w_decodesample(a, pcm, 32), 0);
  w_free(a);
  Audio* b = w_create();
  // The same decoder accepts a movie with sound, so the 0 above comes from the missing stream.
  EXPECT_EQ(w_load(b, &with_sound, testing::ReadVector, testing::SizeOfVector), 1);
  w_free(b);
}

TEST(TheoraLib, SoundTrackDecodesToItsLength) {
  MovieEncodeOptions o = Small();
  o.sound_rate = 22050;
  o.sound_channels = 2;
  const std::vector<uint8_t> file = testing::CountingMovie(o, 60);  // two seconds
  Audio* a = w_create();
  ASSERT_EQ(w_load(a, &file, testing::ReadVector, testing::SizeOfVector), 1);
  AudioInfo info;
  ASSERT_TRUE(w_info(a, &info));
  EXPECT_EQ(info.rate, 22050);
  EXPECT_EQ(info.channels, 2);
  // 22050 Hz over the two seconds gives 44100 samples per channel. Samples are counted per
  // channel, not per interleaved value.
  EXPECT_EQ(w_totalsample(a), 44100);
  std::vector<int16_t> pcm(1000 * 2);
  int64_t total = 0;
  int peak = 0;
  // Samples are decoded in blocks of 1000 until the decoder returns 0. After each call w_nowsample
  // must equal the running total.
  for (int32_t n; (n = w_decodesample(a, pcm.data(), 1000)) > 0;) {
    total += n;
    EXPECT_EQ(w_nowsample(a), total);
    // Stereo output is interleaved, so n samples fill n * 2 values.
    for (int i = 0; i < n * 2; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(pcm[static_cast<size_t>(i)])));
  }
  EXPECT_EQ(total, 44100);
  // Roughly 8192 plus or minus 1638.
  EXPECT_NEAR(peak, 0.25 * 32767, 0.05 * 32767);  // the 440 Hz tone at a quarter of full scale
  w_free(a);
}

// Damaged files: every cut and a few hundred random byte changes decode
// as far as they go, without a crash, a hang or reads outside the file.
TEST(TheoraLib, CutAndDamagedFilesNeverCrash) {
  MovieEncodeOptions o = Small();
  o.sound_rate = 8000;
  // Sound is included so that cuts and byte changes also land in the sound pages.
  o.keyframe_interval = 6;
  const std::vector<uint8_t> good = testing::CountingMovie(o, 20);
  // Each frame the damaged file reports is decoded, then frame 0 again to force a start over. The
  // sound is then drained, with a guard of 1000 calls so that a decoder that never reports the end
  // cannot hang the test.
  auto play = [](const std::vector<uint8_t>& bytes) {
    Loaded m(bytes);
    const int32_t total = m_totalframe(m.video);
    // Damage may lose frames but never invents extra ones.
    EXPECT_LE(total, 20);
    for (int32_t n = 0; n < total; ++n) m_decodeframe(m.video, n);
    m_decodeframe(m.video, 0);
    Audio* a = w_create();
    if (w_load(a, &bytes, testing::ReadVector, testing::SizeOfVector) == 1) {
      int16_t pcm[512 * 2];
      for (int guard = 0; guard < 1000 && w_decodesample(a, pcm, 512) > 0; ++guard) {
      }
    }
    w_free(a);
  };
  // The step of size/41 + 1 gives about 42 cuts, starting with the empty file. For example, an
  // 8200-byte file is cut every 201 bytes. The +1 keeps the step above zero.
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 41 + 1)
    play(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut)));
  std::mt19937 random(20);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = good;
    const int changes = 1 + static_cast<int>(random() % 8);
    // XOR with 1..255 makes each change alter at least one bit of the byte it hits.
    for (int i = 0; i < changes; ++i) bad[random() % bad.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    // Half of them with good checksums, so the changes reach the codecs.
    play(round % 2 == 0 ? bad : testing::WithFreshChecksums(bad));
  }
}

}  // namespace
}  // namespace kr::movie
