// The movie decoder: Ogg Theora video and Ogg Vorbis sound from a movie
// file held in memory, over libtheora, libvorbis and libogg.
//
// It offers the calls the engine's movie playback is written against: the
// m_ functions decode video frames into 32-bit rows the engine hands out
// through a row callback, the w_ functions the sound track. The engine
// supplies the file's bytes with read and size callbacks, a frame object
// with a row callback (row index -> where that row of B, G, R, A pixels
// goes) and a frame-size callback (told the picture size once the stream's
// header is read). Every handle is made by a create function and released
// by its free function; a null handle is accepted everywhere and does
// nothing.
//
// Frames are converted from the stream's Y'CbCr (4:2:0, 4:2:2 or 4:4:4) to
// B, G, R, A with an opaque alpha, with the colour space the stream
// declares; Theora's colour spaces are all video range (Y' 16..235). The
// conversion runs while libtheora hands over the frame in stripes, so the
// picture is still in the cache.
//
// Safety: a stream whose picture is empty, or wider or taller than 8192, or
// larger than 8192 x 4096 pixels, is refused before libtheora allocates its
// frames; a damaged or cut file decodes as far as it goes. Nothing here
// allocates a size read from the file before checking it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/ogg_reader.h"
#include "movie/ycbcr.h"

namespace kr::movie::theoralib {

using movie::ReadCallback;
using movie::SizeCallback;
// row (frame, row index) -> the row's first pixel, or null to skip the row.
using RowCallback = uint8_t* (*)(void* frame, int32_t row);
// frame size (frame, width, height) -> 0, or -1 when no buffer could be made.
using FrameSizeCallback = int32_t (*)(void* frame, int32_t width, int32_t height);

// The largest pictures a stream may carry.
inline constexpr int32_t kMaxSide = 8192;
inline constexpr int64_t kMaxPixels = int64_t{8192} * 4096;

struct Video;
struct Audio;

// What m_info reports about a loaded stream.
struct VideoInfo {
  int32_t width = 0, height = 0;                    // the picture, without the frame's padding
  uint32_t fps_numerator = 0, fps_denominator = 0;  // 0 when the stream leaves it open
  ChromaLayout layout = ChromaLayout::k420;
  int colour_space = 0;  // libtheora's th_colorspace
};

struct AudioInfo {
  int32_t rate = 0;
  int32_t channels = 0;
};

// --- Video -----------------------------------------------------------------

Video* m_create();
// 1: rows are handed out top row first (the order of the engine's layers);
// 0: bottom row first.
void m_setvrevers(Video* video, int32_t reverse);
// Opens the first Theora stream of the file. Returns 1, or 0 when the file
// has no usable Theora stream (every later call then finds no frames).
// `frame` is passed back to both callbacks; the frame-size callback is
// called once with the picture size.
int32_t m_load(Video* video, const void* data, ReadCallback read, SizeCallback size, void* frame,
               RowCallback row, FrameSizeCallback frame_size, int32_t reserved);
// The number of frames (packets after the headers) in the file.
int32_t m_totalframe(Video* video);
// Decodes up to frame `index` and writes it through the row callback.
// Returns 1 when a new picture was written, 0 when there is no such frame,
// the frame was written by the previous call already, or the row callback
// gave no rows. Frames between the previous one and `index` are decoded
// without being converted; an earlier index starts over from the first
// frame.
int32_t m_decodeframe(Video* video, int32_t index);
// The last frame decoded (-1 before the first).
int32_t m_nowframe(Video* video);
bool m_info(Video* video, VideoInfo* info);
void m_free(Video* video);

// --- Sound -----------------------------------------------------------------

Audio* w_create();
// Opens the first Vorbis stream of the file: 1, or 0 without one.
int32_t w_load(Audio* audio, const void* data, ReadCallback read, SizeCallback size);
bool w_info(Audio* audio, AudioInfo* info);
// Decodes up to `frames` sample frames as interleaved 16-bit samples into
// `out` (room for frames * channels values); returns the frames written, 0
// at the end of the stream.
int32_t w_decodesample(Audio* audio, int16_t* out, int32_t frames);
// Sample frames handed out by w_decodesample so far.
int64_t w_nowsample(Audio* audio);
// The stream's length in sample frames (from its last page), 0 when unknown.
int64_t w_totalsample(Audio* audio);
void w_free(Audio* audio);

}  // namespace kr::movie::theoralib
