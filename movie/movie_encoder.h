// Writing Ogg Theora movies, with an optional Vorbis sound track, through
// libtheora's and libvorbis's encoders. The tests make their movies with it,
// the benchmarks their streams, and the demo game its opening movie; the
// engine itself only reads movies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "movie/ycbcr.h"

namespace kr::movie {

struct MovieEncodeOptions {
  int32_t width = 0, height = 0;  // the picture
  // Where the picture lies in the encoded frame (whose sides are multiples
  // of 16): an offset tests how players crop.
  int32_t picture_x = 0, picture_y = 0;
  uint32_t fps_numerator = 30, fps_denominator = 1;
  int quality = 48;  // 0..63
  ChromaLayout layout = ChromaLayout::k420;
  int colour_space = 0;        // libtheora's th_colorspace: 0 unspecified, 1 Rec. 470M, 2 Rec. 470BG
  int keyframe_interval = 32;  // at most this many frames between keyframes
  bool fastest = true;         // the encoder's quickest speed level
  int32_t sound_rate = 0;      // sample frames per second; 0 = no sound track
  int32_t sound_channels = 2;
  float sound_quality = 0.1f;  // Vorbis VBR quality -0.1..1
};

// Fills frame `index` as B, G, R, A pixels (width x height, stride width * 4).
using MovieFrameSource = std::function<void(int32_t index, uint8_t* bgra)>;
// Fills `count` sample frames from sample frame `first` on, one array per
// channel, values -1..1.
using MovieSoundSource = std::function<void(int64_t first, int32_t count, float* const* channels)>;

// The movie file, or nullopt with *error saying why the encoders refused.
std::optional<std::vector<uint8_t>> EncodeMovie(const MovieEncodeOptions& options, int32_t frame_count,
                                                const MovieFrameSource& video,
                                                const MovieSoundSource& sound = {},
                                                std::string* error = nullptr);

// One pixel from R'G'B' to Y'CbCr (Rec. 601 weights, video range), the
// inverse of what players do with Theora's colour spaces.
void RgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);

}  // namespace kr::movie
