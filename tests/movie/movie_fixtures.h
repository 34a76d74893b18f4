// Movies made by the tests themselves: every frame is one flat colour that
// encodes its frame number, so a pixel of a decoded picture (or of a
// screenshot) tells which frame shows. With steps of 32 per channel the
// number survives lossy coding:
//
//   R = 16 + 32 * (n % 8),  G = 16 + 32 * (n / 8 % 8),  B = 16 + 32 * (n / 64 % 8)
//
// so frame 0 is 0x101010, frame 9 is 0x303010 and frame 45 is 0xB0B010.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "movie/movie_encoder.h"
#include "movie/theora_lib.h"

namespace kr::movie::testing {

// 0xRRGGBB of frame n.
uint32_t FrameColour(int32_t n);
// The frame number a colour stands for (nearest steps), -1 when it is no
// frame colour (a channel more than 12 away from every step).
int32_t FrameOfColour(uint8_t r, uint8_t g, uint8_t b);
// The same for a B, G, R, A pixel in memory.
int32_t FrameOfPixel(const uint8_t* bgra);

// A movie of `frames` counting frames; with a sound track when
// options.sound_rate is set (a 440 Hz tone). Dies of a test failure when the
// encoder refuses.
std::vector<uint8_t> CountingMovie(MovieEncodeOptions options, int32_t frames);

// A movie whose picture is split into four flat quadrants (top-left red,
// top-right green, bottom-left blue, bottom-right white), for orientation,
// cropping and chroma layout checks.
std::vector<uint8_t> QuadrantMovie(MovieEncodeOptions options, int32_t frames);

// A width x height B, G, R, A picture of one colour (0xRRGGBB) whose left
// half has alpha `alpha_left` and right half `alpha_right`.
std::vector<uint8_t> FlatPicture(int width, int height, uint32_t rgb, uint8_t alpha_left = 255,
                                 uint8_t alpha_right = 255);

// The read and size callbacks over a byte vector (the data pointer is the
// vector).
int32_t ReadVector(const void* data, void* destination, int32_t offset, int32_t count);
int32_t SizeOfVector(const void* data);

// A decoded frame: width x height B, G, R, A pixels filled through the row
// callback, with every frame-size call recorded.
struct FrameTarget {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<std::pair<int32_t, int32_t>> size_calls;
  uint32_t PixelAt(int x, int y) const;  // 0xAARRGGBB
  const uint8_t* PixelPtr(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};
uint8_t* FrameRow(void* frame, int32_t row);
int32_t FrameSize(void* frame, int32_t width, int32_t height);

// Rewrites the fields of a movie's Theora identification header: the frame
// size in macroblocks and the picture size (page checksums made anew).
std::vector<uint8_t> WithTheoraSize(std::vector<uint8_t> movie, uint32_t frame_mb_w, uint32_t frame_mb_h,
                                    uint32_t pic_w, uint32_t pic_h);

// Sets the checksum of every page anew, so that changed bytes reach the
// decoders instead of being dropped with their page.
std::vector<uint8_t> WithFreshChecksums(std::vector<uint8_t> movie);

}  // namespace kr::movie::testing
