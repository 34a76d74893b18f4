// Window movies: a movie shown over the main window's picture at a place
// given in picture coordinates, and the Flash control.
//
// A window movie plays an Ogg Theora file (with its Vorbis sound) with the
// same decoder as layer movies, at the file's own frame rate, drawn over
// the presented picture in the rectangle that the picture-to-window mapping
// gives; the rectangle is worked out again for every frame from the main
// window's output and client sizes, so the movie stays over the same part
// of the picture when the window is resized or goes full screen. While a
// movie plays the engine stops composing and presenting the picture (unless
// system function 27 asked it to go on), as it did under a movie window.
// Files this build cannot play (MPEG-1, WMV, AVI ...) fail the way a
// missing codec fails: "ムービー再生エラー (Error No.-100)", naming the file.
//
// The Flash control cannot be created on this platform: starting a Flash
// movie says once per run that "ATL.DLL" was not found and shows nothing;
// the Flash commands keep and report their stored values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/display.h"
#include "graphics/scalers.h"
#include "movie/movie_environment.h"
#include "movie/movie_file.h"
#include "movie/sound_pump.h"
#include "movie/theora_lib.h"
#include "platform/video.h"

namespace kr::movie {

inline constexpr int32_t kErrorNoMovieFile = 101510;
// The result of starting a movie whose file the decoder cannot play (the
// filter graph's RenderFile failing).
inline constexpr int32_t kRenderFailed = -100;

// The arguments of window movie play (slot 70) and Flash play (slot 22) by
// id: 0 file, 1 play or start (1) / stop (0), 2..5 x, y, width, height, 6
// the volume (window movie) or a value kept with the movie (Flash).
struct MovieWindowRequest {
  std::optional<std::string> file;
  std::optional<int64_t> play;
  std::optional<int64_t> x, y, width, height;
  std::optional<int64_t> value;
};
using WindowMovieRequest = MovieWindowRequest;
using FlashRequest = MovieWindowRequest;

// The picture-to-window mapping of a rectangle in picture coordinates:
// x * (output width / screen width) + (client width - output width) / 2,
// likewise for y, sizes scaled by output / screen.
platform::Rect MapToWindow(int64_t x, int64_t y, int64_t width, int64_t height, ScreenSize screen,
                           display::Size output, display::Size client);

class WindowMovie {
 public:
  WindowMovie(const MovieEnvironment& env, MovieSize& size, display::Display& display,
              platform::Video& video);
  ~WindowMovie();
  WindowMovie(const WindowMovie&) = delete;
  WindowMovie& operator=(const WindowMovie&) = delete;

  // Window movie play (slot 70): 0, or -1 after a report.
  int Play(const WindowMovieRequest& request);
  // Window movie close (slot 71).
  void Close();
  // Tears the movie down (engine shutdown); the stored values stay.
  void TearDown();

  bool playing() const { return playing_; }
  int64_t x() const { return x_; }
  int64_t y() const { return y_; }
  // The size is the movie size the layer movie shares.
  int64_t width() const { return size_.width; }
  int64_t height() const { return size_.height; }
  int64_t volume() const { return volume_; }
  const std::string& file() const { return name_; }

  // System functions 27 and 28: keep composing and presenting the picture
  // while a movie plays.
  void SetKeepDrawing(bool on) { keep_drawing_ = on; }
  // Whether the engine composes and presents its picture this frame.
  bool DrawingAllowed() const { return !playing_ || keep_drawing_; }

  // Once per frame, after the picture was presented (or instead): the
  // movie advances to the frame of the elapsed time and is drawn over
  // window `handle`; past its end it is torn down. Returns true when the
  // window must be drawn whole again (the movie went away).
  bool Present(platform::WindowHandle handle);
  // Draws the movie's current frame into a picture of the screen size at its
  // place (for screenshots of what the window shows).
  void DrawOver(uint8_t* pixels, int width, int height) const;
  // Where the movie shows in the window now (zero size: nowhere).
  platform::Rect WindowRect() const;
  // The frame shown now, -1 before the first.
  int32_t shown_frame() const;

 private:
  struct Graph;
  int Start();
  int32_t FrameAt(uint32_t elapsed_ms) const;

  MovieEnvironment env_;
  MovieSize& size_;
  display::Display& display_;
  platform::Video& video_;
  std::unique_ptr<Graph> graph_;
  std::string name_;  // engine form
  int64_t x_ = 0, y_ = 0;
  int64_t volume_ = 256;
  bool playing_ = false;
  bool keep_drawing_ = false;
};

class FlashMovie {
 public:
  explicit FlashMovie(const MovieEnvironment& env) : env_(env) {}

  // Flash play (slot 22): 0, or -1 after a report (a missing file: 104060).
  int Play(const FlashRequest& request);
  // Flash close (slot 23).
  void Close();
  // Flash info (slot 24) by selector id: 0 playing, 1 root variable, 2..5
  // placement, 6 current frame, 7 stored value, 8 frame count.
  int64_t Info(int selector) const;
  bool present() const { return present_; }

 private:
  MovieEnvironment env_;
  std::string name_;
  int64_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int64_t value_ = 0;
  int64_t frame_count_ = 0;
  bool present_ = false;
  bool atl_reported_ = false;  // "ATL.DLL" is looked for once per run
};

}  // namespace kr::movie
