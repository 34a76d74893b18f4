// Window movies: the picture-to-window mapping, drawing over the window
// (and following its size), the file's own frame rate, the end and replay,
// stop, volume, files this build cannot play, and the Flash failure path.
#include "movie/window_movie.h"

#include <gtest/gtest.h>

#include "movie/sound_pump.h"
#include "tests/movie/movie_engine_fixture.h"

namespace kr::movie {
namespace {

using testing::FrameOfPixel;
using testing::MovieEngine;

TEST(WindowMovieMapping, PlacesPictureRectanglesInTheWindow) {
  const struct {
    int64_t x, y, w, h;
    display::Size output, client;
    platform::Rect want;
  } cases[] = {
      // A plain window of the picture's size.
      {40, 30, 64, 48, {160, 120}, {160, 120}, {40, 30, 64, 48}},
      // Twice the size.
      {40, 30, 64, 48, {320, 240}, {320, 240}, {80, 60, 128, 96}},
      // Full screen 1920 x 1080 with a 4:3 picture shown at 1440 x 1080.
      {0, 0, 160, 120, {1440, 1080}, {1920, 1080}, {240, 0, 1440, 1080}},
      // Positions are truncated after scaling; sizes are scaled in integers.
      {1, 1, 3, 3, {240, 180}, {240, 180}, {1, 1, 4, 4}},
      // Far away and negative stay far away, sizes never negative.
      {-10, -20, -5, 10, {160, 120}, {160, 120}, {-10, -20, 0, 10}},
  };
  for (const auto& c : cases) {
    const platform::Rect r = MapToWindow(c.x, c.y, c.w, c.h, {160, 120}, c.output, c.client);
    EXPECT_EQ(r, c.want) << c.x << "," << c.y << " at output " << c.output.w << "x" << c.output.h;
  }
  const platform::Rect far = MapToWindow(INT64_MAX / 2, 0, INT64_MAX, 1, {160, 120}, {320, 240}, {320, 240});
  EXPECT_GT(far.x, 1 << 28);
  EXPECT_GT(far.w, 1 << 28);
}

TEST(WindowMovieVolume, FollowsTheDecibelRule) {
  const struct {
    int64_t volume;
    int32_t db;
  } cases[] = {{256, 0}, {128, -1204}, {64, -2408}, {1, -9633}, {0, -10000}, {-3, -10000}, {300, 0}};
  for (const auto& c : cases) EXPECT_EQ(VolumeToHundredthsDb(c.volume), c.db) << c.volume;
}

struct WindowMovieTest : ::testing::Test {
  MovieEngine e;
  MovieSize size;
  WindowMovie movie{e.env, size, e.display, e.video};
  platform::WindowHandle window = 0;

  void SetUp() override {
    platform::WindowDesc d;
    d.client_width = 160;
    d.client_height = 120;
    window = e.video.CreateWindow(d);
    MovieEncodeOptions o = testing::SmallMovie();
    o.fps_numerator = 24;
    e.Write("count24.ogv", testing::CountingMovie(o, 36));
  }
  WindowMovieRequest Play(std::string file, int64_t x, int64_t y, int64_t w, int64_t h) {
    WindowMovieRequest r;
    r.file = std::move(file);
    r.x = x, r.y = y, r.width = w, r.height = h;
    r.play = 1;
    return r;
  }
  // The frame the window shows at (x, y) of its client area.
  int32_t ShownAt(int x, int y) {
    const auto& w = e.video.windows.at(window);
    return FrameOfPixel(w.last_picture.data() + (static_cast<size_t>(y) * w.client.w + x) * 4);
  }
  void Resize(int w, int h) {
    e.video.SetClientSize(window, w, h);
    e.display.state().client = {w, h};
    e.display.state().output = {w, h};
  }
};

TEST_F(WindowMovieTest, DrawsOverTheWindowAndFollowsItsSize) {
  ASSERT_EQ(movie.Play(Play("count24.ogv", 40, 30, 64, 48)), 0);
  EXPECT_TRUE(movie.playing());
  EXPECT_FALSE(movie.DrawingAllowed());
  EXPECT_FALSE(movie.Present(window));
  EXPECT_EQ(ShownAt(40, 30), 0);
  EXPECT_EQ(ShownAt(103, 77), 0);
  EXPECT_EQ(ShownAt(39, 29), -1);  // the window outside stays black
  // 500 ms at the file's 24 frames per second.
  e.clock.Advance(500);
  Resize(320, 240);
  movie.Present(window);
  EXPECT_EQ(movie.shown_frame(), 12);
  EXPECT_EQ(movie.WindowRect(), (platform::Rect{80, 60, 128, 96}));
  EXPECT_EQ(ShownAt(80, 60), 12);
  EXPECT_EQ(ShownAt(207, 155), 12);
  // Full screen on a wider display: letterboxed, the movie with the picture.
  Resize(1920, 1080);
  e.display.state().output = {1440, 1080};
  e.clock.Advance(100);
  movie.Present(window);
  EXPECT_EQ(movie.WindowRect(), (platform::Rect{600, 270, 576, 432}));
  EXPECT_EQ(ShownAt(600, 270), 14);
  EXPECT_EQ(ShownAt(1175, 701), 14);
}

TEST_F(WindowMovieTest, TheEndTearsItDownAndTheStoredFilePlaysAgain) {
  ASSERT_EQ(movie.Play(Play("count24.ogv", 0, 0, 64, 48)), 0);
  movie.Present(window);
  e.clock.Advance(1499);
  EXPECT_FALSE(movie.Present(window));
  EXPECT_EQ(movie.shown_frame(), 35);
  e.clock.Advance(1);
  EXPECT_TRUE(movie.Present(window));  // the window is drawn whole again
  EXPECT_FALSE(movie.playing());
  EXPECT_TRUE(movie.DrawingAllowed());
  EXPECT_EQ(movie.shown_frame(), -1);
  EXPECT_EQ(movie.file(), "count24.ogv");
  // Play without a file: the stored one, at the stored place, from the start.
  WindowMovieRequest again;
  again.play = 1;
  ASSERT_EQ(movie.Play(again), 0);
  e.clock.Advance(250);
  movie.Present(window);
  EXPECT_EQ(movie.shown_frame(), 6);
  // Stop keeps the frame it stopped at; closing forgets everything.
  WindowMovieRequest stop;
  stop.play = 0;
  ASSERT_EQ(movie.Play(stop), 0);
  EXPECT_FALSE(movie.playing());
  e.clock.Advance(500);
  movie.Present(window);
  EXPECT_EQ(movie.shown_frame(), 6);
  EXPECT_EQ(ShownAt(10, 10), 6);
  movie.Close();
  EXPECT_EQ(movie.shown_frame(), -1);
  EXPECT_EQ(movie.file(), "");
  EXPECT_EQ(movie.volume(), 256);
}

TEST_F(WindowMovieTest, AFileGivenWithoutAPlacementCoversTheScreen) {
  WindowMovieRequest r;
  r.file = "count24.ogv";
  r.x = 5;
  ASSERT_EQ(movie.Play(r), 0);
  EXPECT_FALSE(movie.playing());  // only stored
  EXPECT_EQ(movie.x(), 5);
  EXPECT_EQ(movie.y(), 0);
  EXPECT_EQ(movie.width(), 160);
  EXPECT_EQ(movie.height(), 120);
  EXPECT_EQ(size.width, 160);  // the size the layer movie shares
}

TEST_F(WindowMovieTest, TheSoundPlaysAtTheMoviesVolume) {
  testing::FakeSoundOutput output;
  e.env.sound = &output;
  WindowMovie with_sound(e.env, size, e.display, e.video);
  MovieEncodeOptions o = testing::SmallMovie();
  o.sound_rate = 8000;
  o.sound_channels = 2;
  e.Write("talk.ogv", testing::CountingMovie(o, 30));
  WindowMovieRequest r = Play("talk.ogv", 0, 0, 64, 48);
  r.value = 128;
  ASSERT_EQ(with_sound.Play(r), 0);
  EXPECT_EQ(output.volume, -1204);
  EXPECT_EQ(output.channels, 2);
  e.clock.Advance(100);
  with_sound.Present(window);
  EXPECT_EQ(output.samples.size(), 2u * 8000 * 350 / 1000);  // a quarter second ahead
  WindowMovieRequest quiet;
  quiet.value = 0;
  ASSERT_EQ(with_sound.Play(quiet), 0);
  EXPECT_EQ(output.volume, -10000);
  EXPECT_EQ(with_sound.volume(), 0);
}

TEST_F(WindowMovieTest, KeepDrawingLetsThePictureGoOnUnderTheMovie) {
  ASSERT_EQ(movie.Play(Play("count24.ogv", 0, 0, 64, 48)), 0);
  EXPECT_FALSE(movie.DrawingAllowed());
  movie.SetKeepDrawing(true);
  EXPECT_TRUE(movie.DrawingAllowed());
}

// A script may place the movie far larger than any window: it plays on
// unseen instead of scaling a picture of gigabytes, and comes back once the
// placement is sane again.
TEST_F(WindowMovieTest, PlacementsBeyondAnyWindowAreNotDrawn) {
  const struct { int64_t w, h; } cases[] = {{int64_t{1} << 40, 48}, {64, 100000}, {8193, 8193}};
  for (const auto& c : cases) {
    ASSERT_EQ(movie.Play(Play("count24.ogv", 0, 0, c.w, c.h)), 0);
    EXPECT_FALSE(movie.Present(window)) << c.w << "x" << c.h;
    EXPECT_EQ(e.video.windows.at(window).presents, 0) << c.w << "x" << c.h;
    std::vector<uint8_t> shot(size_t{160} * 120 * 4, 0);
    movie.DrawOver(shot.data(), 160, 120);
    EXPECT_EQ(FrameOfPixel(shot.data()), -1) << c.w << "x" << c.h;
    EXPECT_TRUE(movie.playing());
  }
  e.clock.Advance(250);
  WindowMovieRequest sane;
  sane.width = 64;
  sane.height = 48;
  ASSERT_EQ(movie.Play(sane), 0);
  movie.Present(window);
  EXPECT_EQ(movie.shown_frame(), 6);
  EXPECT_EQ(ShownAt(10, 10), 6);
}

TEST_F(WindowMovieTest, MissingFilesArePassedOverUnplayableOnesFailWithTheirName) {
  // A file that is not there ends the command quietly ...
  EXPECT_EQ(movie.Play(Play("nothing.mpg", 0, 0, 10, 10)), 0);
  EXPECT_FALSE(movie.playing());
  EXPECT_TRUE(e.lines.empty());
  // ... so playing has no file: 101510.
  WindowMovieRequest play;
  play.play = 1;
  EXPECT_EQ(movie.Play(play), -1);
  EXPECT_TRUE(e.HasError(kErrorNoMovieFile));
  e.lines.clear();
  e.Write("clip.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01});
  EXPECT_EQ(movie.Play(Play("clip.mpg", 0, 0, 10, 10)), -1);
  EXPECT_TRUE(e.lines.empty());
  ASSERT_EQ(e.dialogs.boxes.size(), 1u);
  const std::string text = sjis::ToUtf8(e.dialogs.boxes[0].text);
  EXPECT_EQ(text.rfind("ムービー再生エラー (Error No.-100)", 0), 0u) << text;
  EXPECT_NE(text.find("clip.mpg"), std::string::npos) << text;
  EXPECT_FALSE(movie.playing());
}

TEST(MpegKind, ReadsThePackStartCode) {
  MovieEngine e;
  e.Write("mpeg1.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00});
  e.Write("mpeg2.mpg", {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00});
  e.Write("other.avi", {'R', 'I', 'F', 'F', 0x10});
  e.Write("short.mpg", {0x00, 0x00, 0x01});
  const struct {
    const char* name;
    int64_t kind;
  } cases[] = {{"mpeg1.mpg", 1}, {"MPEG2.MPG", 2}, {"other.avi", 255}, {"short.mpg", 255}, {"none.mpg", 0}};
  for (const auto& c : cases) EXPECT_EQ(MpegKind(e.files, c.name), c.kind) << c.name;
}

TEST(Flash, TheControlCannotBeCreatedAndInfoAnswersFromTheStore) {
  MovieEngine e;
  e.Write("intro.swf", {'F', 'W', 'S'});
  FlashMovie flash(e.env);
  FlashRequest r;
  r.file = "intro.swf";
  r.y = 8;
  r.value = 42;
  r.play = 1;
  EXPECT_EQ(flash.Play(r), 0);
  FlashRequest again;
  again.play = 1;
  EXPECT_EQ(flash.Play(again), 0);
  // The library is looked for once per run.
  EXPECT_EQ(e.BoxTexts(), std::vector<std::string>{"ATL.DLLが見つかりませんでした。"});
  EXPECT_FALSE(flash.present());
  const int64_t want[9] = {0, 0, 0, 8, 160, 120, 0, 42, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(flash.Info(i), want[i]) << i;
  FlashRequest missing;
  missing.file = "gone.swf";
  EXPECT_EQ(flash.Play(missing), -1);
  EXPECT_TRUE(e.HasError(104060));
  flash.Close();
  EXPECT_EQ(flash.Info(7), 0);
}

}  // namespace
}  // namespace kr::movie
