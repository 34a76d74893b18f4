// Movies into layers: the frame-buffer messages, the frame of the elapsed
// time, the copy into the layer, the end, stop, quiet and reported
// failures, and the sound track through a mixer stream.
#include "movie/layer_movie.h"

#include <gtest/gtest.h>

#include "movie/sound_output.h"
#include "tests/movie/movie_engine_fixture.h"

namespace kr::movie {
namespace {

using testing::FrameOfPixel;
using testing::MovieEngine;
using testing::PixelPtr;

// The movie writes the size it plays at into size, so the tests can read it back after Start.
struct LayerMovieTest : ::testing::Test {
  MovieEngine e;
  MovieSize size;
  LayerMovie movie{e.env, size};

  // The request sets only the layer and the file; width, height, number and command name keep
  // their defaults.
  LayerMovieRequest Request(std::string layer, std::string file) {
    LayerMovieRequest r;
    r.layer = std::move(layer);
    r.file = std::move(file);
    return r;
  }
};

TEST_F(LayerMovieTest, StartingShowsBothFrameBufferMessagesAndFrameZero) {
  e.Write("count.ogv", testing::CountingMovie(testing::SmallMovie(), 30));
  graphics::LayerRecord* layer = e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(movie.Start(Request("mv", "count.ogv")), 0);
  // Start announces the frame buffer twice: first at 1 x 1, then at the movie's 64 x 48.
  EXPECT_EQ(e.BoxTexts(), (std::vector<std::string>{"メモリ確保します. OGV_SX = 1, OGV_SY = 1",
                                                    "メモリ確保します. OGV_SX = 64, OGV_SY = 48"}));
  EXPECT_TRUE(e.dialogs.boxes[0].caption.empty());
  EXPECT_TRUE(movie.playing());
  EXPECT_EQ(movie.frame_count(), 30);
  // Frame 0 is copied into the layer before any FrameStep, corners included.
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 0, 0)), 0);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 63, 47)), 0);
  // The layer's area is marked for composition.
  EXPECT_EQ(e.space.display_set(0)->payload->needs_compose, 1);
  // Without width and height the movie size is the screen's.
  EXPECT_EQ(size.width, 160);
  EXPECT_EQ(size.height, 120);
}

TEST_F(LayerMovieTest, TheFrameFollowsElapsedTimeAtThirtyPerSecond) {
  MovieEncodeOptions o = testing::SmallMovie();
  o.fps_numerator = 12;  // its own rate does not count
  e.Write("count.ogv", testing::CountingMovie(o, 40));
  graphics::LayerRecord* layer = e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(movie.Start(Request("mv", "count.ogv")), 0);
  const struct {
    uint32_t elapsed;
    int32_t frame;
  } steps[] = {{33, 0}, {34, 1}, {500, 15}, {999, 29}, {1000, 30}, {1299, 38}};
  uint32_t now = 0;
  for (const auto& s : steps) {
    // The fixed clock moves by the difference, so elapsed time counts from Start.
    e.clock.Advance(s.elapsed - now);
    now = s.elapsed;
    movie.FrameStep();
    EXPECT_EQ(movie.current_frame(), s.frame) << s.elapsed;
    EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 10, 10)), s.frame) << s.elapsed;
  }
  // At 1334 ms the index is 40, past the last frame (39): the movie ends
  // and the layer keeps the frame it showed last.
  e.clock.Advance(1334 - now);
  movie.FrameStep();
  EXPECT_FALSE(movie.playing());
  EXPECT_EQ(FrameOfPixel(PixelPtr(*layer, 10, 10)), 38);
  EXPECT_EQ(movie.frame_width(), 0);  // the frame buffer went with the movie
}

// A 20 x 10 layer gets the movie's top-left 20 x 10 pixels. A 100 x 60 layer gets the 64 x 48
// picture and keeps its fill colour to the right and below.
TEST_F(LayerMovieTest, LayersOfOtherSizesGetTheRowsThatFit) {
  e.Write("count.ogv", testing::CountingMovie(testing::SmallMovie(), 5));
  graphics::LayerRecord* small = e.AddLayer("W0/small", 20, 10, 0xFF123456);
  ASSERT_EQ(movie.Start(Request("small", "count.ogv")), 0);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*small, 19, 9)), 0);
  movie.Stop();
  graphics::LayerRecord* wide = e.AddLayer("W0/wide", 100, 60, 0xFF123456);
  ASSERT_EQ(movie.Start(Request("wide", "count.ogv")), 0);
  EXPECT_EQ(FrameOfPixel(PixelPtr(*wide, 63, 47)), 0);
  uint32_t outside;
  std::memcpy(&outside, PixelPtr(*wide, 64, 10), 4);
  EXPECT_EQ(outside, 0xFF123456u);
  std::memcpy(&outside, PixelPtr(*wide, 10, 48), 4);
  EXPECT_EQ(outside, 0xFF123456u);
}

TEST_F(LayerMovieTest, ALayerDeletedWhileThePlayingMovieGoesOnIsLeftAlone) {
  e.Write("count.ogv", testing::CountingMovie(testing::SmallMovie(), 30));
  e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(movie.Start(Request("mv", "count.ogv")), 0);
  // With its layer deleted, the step has nowhere to copy the frame, yet the movie keeps playing.
  e.space.DeleteLayer(e.space.FindLayer("W0/mv", graphics::LayerFind::kLayer));
  e.clock.Advance(200);
  movie.FrameStep();
  EXPECT_TRUE(movie.playing());
  // A new layer of that name gets the frames again.
  graphics::LayerRecord* again = e.AddLayer("W0/mv", 64, 48);
  e.clock.Advance(100);
  movie.FrameStep();
  // 200 + 100 = 300 ms in all, and 300 x 30 / 1000 = frame 9.
  EXPECT_EQ(FrameOfPixel(PixelPtr(*again, 5, 5)), 9);
}

TEST_F(LayerMovieTest, StartWithoutAFileOnlyStoresTheSize) {
  e.AddLayer("W0/mv", 64, 48);
  LayerMovieRequest r;
  r.layer = "mv";
  r.width = 320;
  r.height = 200;
  // With no file, Start returns 0 after storing width and height; nothing plays and no box opens.
  EXPECT_EQ(movie.Start(r), 0);
  EXPECT_FALSE(movie.playing());
  EXPECT_EQ(size.width, 320);
  EXPECT_EQ(size.height, 200);
  EXPECT_TRUE(e.dialogs.boxes.empty());
}

TEST_F(LayerMovieTest, MissingFilesAreQuietMissingLayersAre101250) {
  e.AddLayer("W0/mv", 64, 48);
  // A file that can't be found returns 0 with no report line and no box.
  EXPECT_EQ(movie.Start(Request("mv", "none.ogv")), 0);
  EXPECT_FALSE(movie.playing());
  EXPECT_TRUE(e.lines.empty());
  EXPECT_TRUE(e.dialogs.boxes.empty());

  LayerMovieRequest r = Request("ghost", "none.ogv");
  r.number = 3;
  r.command_name = "movie";
  EXPECT_EQ(movie.Start(r), -1);
  ASSERT_EQ(e.lines.size(), 1u);
  EXPECT_TRUE(e.HasError(101250));
  // The report names the layer as its window path joined with the number, and it names the
  // command.
  EXPECT_NE(e.lines[0].find("W0/ghost.3"), std::string::npos) << e.lines[0];
  EXPECT_NE(e.lines[0].find("movie"), std::string::npos) << e.lines[0];
}

TEST_F(LayerMovieTest, FilesThatAreNoMovieEndAtTheFirstStep) {
  e.Write("noise.ogv", std::vector<uint8_t>(1000, 0x5A));
  graphics::LayerRecord* layer = e.AddLayer("W0/mv", 64, 48, 0xFF010203);
  ASSERT_EQ(movie.Start(Request("mv", "noise.ogv")), 0);
  // Start accepts bytes that are no movie and reports 0 frames. The first FrameStep ends the
  // movie, and the layer's pixels stay as they were.
  EXPECT_EQ(movie.frame_count(), 0);
  e.clock.Advance(17);
  movie.FrameStep();
  EXPECT_FALSE(movie.playing());
  uint32_t kept;
  std::memcpy(&kept, PixelPtr(*layer, 0, 0), 4);
  EXPECT_EQ(kept, 0xFF010203u);
}

TEST_F(LayerMovieTest, ANewMovieReplacesThePlayingOne) {
  e.Write("a.ogv", testing::CountingMovie(testing::SmallMovie(), 30));
  e.Write("b.ogv", testing::CountingMovie(testing::SmallMovie(32, 16), 20));
  e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(movie.Start(Request("mv", "a.ogv")), 0);
  e.clock.Advance(300);
  movie.FrameStep();
  // A second Start replaces the running movie: frame count, width and position are now the new
  // file's, starting from frame 0.
  ASSERT_EQ(movie.Start(Request("mv", "b.ogv")), 0);
  EXPECT_EQ(movie.frame_count(), 20);
  EXPECT_EQ(movie.frame_width(), 32);
  EXPECT_EQ(movie.current_frame(), 0);
}

TEST_F(LayerMovieTest, TheSoundTrackGoesToTheMixerAheadOfThePicture) {
  testing::FakeSoundOutput output;
  e.env.sound = &output;
  LayerMovie with_sound(e.env, size);
  MovieEncodeOptions o = testing::SmallMovie();
  o.sound_rate = 8000;
  o.sound_channels = 1;
  e.Write("count.ogv", testing::CountingMovie(o, 30));
  e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(with_sound.Start(Request("mv", "count.ogv")), 0);
  EXPECT_EQ(output.rate, 8000);
  EXPECT_EQ(output.channels, 1);
  // Opening the stream passes on the track's rate and channels and sets the volume to 0; the fake
  // starts at 1, so the 0 comes from the movie.
  EXPECT_EQ(output.volume, 0);
  e.clock.Advance(500);
  with_sound.FrameStep();
  // Half a second and the quarter second the mixer is kept ahead.
  EXPECT_EQ(output.samples.size(), 6000u);
  output.played = 3999;
  // With a mixer, SamplePosition is the count the mixer reports as played.
  EXPECT_EQ(with_sound.SamplePosition(), 3999);
}

TEST_F(LayerMovieTest, WithoutAMixerTheSoundIsDecodedForItsPosition) {
  MovieEncodeOptions o = testing::SmallMovie();
  o.sound_rate = 8000;
  o.sound_channels = 2;
  e.Write("count.ogv", testing::CountingMovie(o, 30));
  e.AddLayer("W0/mv", 64, 48);
  ASSERT_EQ(movie.Start(Request("mv", "count.ogv")), 0);
  e.clock.Advance(250);
  movie.FrameStep();
  // 250 ms at 8000 Hz is 2000 sample frames; the count is per frame, not per channel, so stereo
  // still gives 2000, not 4000.
  EXPECT_EQ(movie.SamplePosition(), 2000);
  movie.Stop();
  // Stop resets the sample position to 0.
  EXPECT_EQ(movie.SamplePosition(), 0);
}

}  // namespace
}  // namespace kr::movie
