// Theora movies played into a layer: one movie at a time; each engine
// frame the frame that belongs to the elapsed time (30 frames per second,
// whatever the file says) is decoded into the frame buffer and copied into
// the target layer's pixels, so the movie composes like any picture.
//
// The frame buffer is width x height 32-bit pixels with a row table; the
// decoder module writes each row of a frame through the row callback and
// announces the picture size through the frame-size callback, which (re)
// makes the buffer and says so in a message box, as the engine always did.
//
// Rows are copied to the same rows of the layer; a layer smaller than the
// movie gets the part that fits. The layer is found by its path every
// frame, so a layer deleted during the movie is simply no longer drawn into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pixel_buffer.h"
#include "movie/movie_environment.h"
#include "movie/movie_file.h"
#include "movie/sound_pump.h"
#include "movie/theora_lib.h"

namespace kr::movie {

inline constexpr int32_t kMovieFramesPerSecond = 30;

// Slot 73's arguments by id: 0 layer name, 1 name number, 2 file, 4 width,
// 5 height.
struct LayerMovieRequest {
  std::optional<std::string> layer;
  std::optional<int64_t> number;
  std::optional<std::string> file;
  std::optional<int64_t> width, height;
  std::string command_name = "movie";
};

class LayerMovie {
 public:
  LayerMovie(const MovieEnvironment& env, MovieSize& size);
  ~LayerMovie();
  LayerMovie(const LayerMovie&) = delete;
  LayerMovie& operator=(const LayerMovie&) = delete;

  // Movie layer start (slot 73): 0, or -1 after a report (a missing layer:
  // 101250). A file that cannot be found does nothing. A movie that plays
  // already is stopped first.
  int Start(const LayerMovieRequest& request);
  // Movie layer stop (slot 74), also at the end: the decoders, the frame
  // buffer and the file go.
  void Stop();
  // The engine's frame step while a movie plays.
  void FrameStep();

  bool playing() const { return playing_; }
  // The sound track's sample position (0 without a movie).
  int64_t SamplePosition() const;
  int32_t frame_count() const { return frame_count_; }
  int32_t current_frame() const { return current_frame_; }
  int32_t frame_width() const { return frame_width_; }
  int32_t frame_height() const { return frame_height_; }
  const uint8_t* frame_row(int32_t row) const {
    return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)] : nullptr;
  }

 private:
  static uint8_t* Row(void* frame, int32_t row);
  static int32_t FrameSize(void* frame, int32_t width, int32_t height);
  int32_t SetFrameSize(int32_t width, int32_t height);
  void ShowFrame(int32_t index);
  void CopyToLayer();

  MovieEnvironment env_;
  MovieSize& size_;
  // The frame buffer and its row table.
  core::PixelBuffer frame_;
  std::vector<uint8_t*> rows_;
  int32_t frame_width_ = 0, frame_height_ = 0;
  MovieData data_;
  theoralib::Video* video_ = nullptr;
  theoralib::Audio* audio_ = nullptr;
  SoundPump sound_;
  int32_t frame_count_ = 0;
  int32_t current_frame_ = 0;
  uint32_t start_ms_ = 0;
  std::string target_;  // the target layer's path; empty: none
  bool playing_ = false;
};

}  // namespace kr::movie
