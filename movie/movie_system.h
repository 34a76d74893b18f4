// The movie subsystem as the engine sees it: layer movies, the window movie
// and the Flash control, JPEG frame sequences and E-mote players, their
// script commands, and the steps the frame loop runs for them.
//
//   movie::MovieSystem movies(env, display, video, emote_wrapper);
//   movies.Register(machine);               // slots 12, 22-24, 70-76, 109-111; system functions 27/28
//   ... every frame step:
//   movies.LayerFrameStep();                // before the script
//   bool draw = movies.DrawingAllowed();    // compose and present the picture?
//   if (movies.PresentWindowMovie(handle)) presenter.RequestRedraw(0);
//   ... at shutdown: movies.Shutdown();
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "display/display.h"
#include "movie/emote.h"
#include "movie/frame_sequences.h"
#include "movie/layer_movie.h"
#include "movie/movie_environment.h"
#include "movie/movie_file.h"
#include "movie/window_movie.h"
#include "platform/video.h"

namespace kr::vm {
class Machine;
}

namespace kr::movie {

// Command slots.
inline constexpr int kEmoteCommand = 12;
inline constexpr int kFlashPlayCommand = 22, kFlashCloseCommand = 23, kFlashInfoCommand = 24;
inline constexpr int kWindowMoviePlayCommand = 70, kWindowMovieCloseCommand = 71,
                     kWindowMovieInfoCommand = 72;
inline constexpr int kMovieStartCommand = 73, kMovieStopCommand = 74, kMovieInfoCommand = 75,
                     kMovieReservedCommand = 76;
inline constexpr int kSequenceSetCommand = 109, kSequenceReleaseCommand = 110, kSequenceInfoCommand = 111;

class MovieSystem {
 public:
  // `emote` is the bound E-mote wrapper, null when binding failed (always
  // on this platform).
  MovieSystem(const MovieEnvironment& env, display::Display& display, platform::Video& video,
              EmoteWrapper* emote = nullptr);
  ~MovieSystem();
  MovieSystem(const MovieSystem&) = delete;
  MovieSystem& operator=(const MovieSystem&) = delete;

  // Registers the command handlers and system functions 27 and 28.
  void Register(vm::Machine& machine);

  // Frame step 3: the movie playing into a layer advances.
  void LayerFrameStep() { layer_.FrameStep(); }
  bool layer_movie_playing() const { return layer_.playing(); }
  // Whether the picture is composed and presented this frame.
  bool DrawingAllowed() const { return window_.DrawingAllowed(); }
  // After presentation: the window movie advances and is drawn over the
  // main window. True when the window must be drawn whole again.
  bool PresentWindowMovie(platform::WindowHandle main_window) { return window_.Present(main_window); }
  // The window movie over a picture of the screen size (screenshots).
  void DrawWindowMovieOver(uint8_t* pixels, int width, int height) const {
    window_.DrawOver(pixels, width, height);
  }
  // Engine shutdown: the window movie and the layer movie stop, players go.
  void Shutdown();

  // Movie layer info (slot 75) by selector id: 0 playing, 1 sample
  // position, 2 movie height, 3 window movie volume, 4 the MPEG kind of
  // `file`.
  int64_t LayerMovieInfo(int selector, std::string_view file);
  // Window movie info (slot 72): 0 playing, 1..4 placement, 5 volume, 6 the
  // MPEG kind of `file`.
  int64_t WindowMovieInfo(int selector, std::string_view file);

  LayerMovie& layer_movie() { return layer_; }
  WindowMovie& window_movie() { return window_; }
  FlashMovie& flash() { return flash_; }
  FrameSequences& sequences() { return sequences_; }
  EmotePlayers& emote() { return emote_; }
  const MovieSize& movie_size() const { return size_; }

 private:
  MovieEnvironment env_;
  MovieSize size_;
  LayerMovie layer_;
  WindowMovie window_;
  FlashMovie flash_;
  FrameSequences sequences_;
  EmotePlayers emote_;
};

}  // namespace kr::movie
