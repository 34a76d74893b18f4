// A movie file through the movie decoder as playback drives it: the video
// stream's frames in order with a jump back, and the sound track.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "movie/theora_lib.h"

using namespace kr::movie::theoralib;

namespace {

struct Input {
  std::span<const uint8_t> bytes;
};

// Copies up to count bytes from offset into destination and returns how many it copied; a negative
// offset, a non-positive count or an offset at or past the end gives 0. Example: 10 bytes, offset
// 8, count 5 copies 2 and returns 2.
int32_t Read(const void* data, void* destination, int32_t offset, int32_t count) {
  const auto& bytes = static_cast<const Input*>(data)->bytes;
  if (offset < 0 || count <= 0 || static_cast<size_t>(offset) >= bytes.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(offset));
  std::memcpy(destination, bytes.data() + offset, n);
  return static_cast<int32_t>(n);
}

int32_t Size(const void* data) { return static_cast<int32_t>(static_cast<const Input*>(data)->bytes.size()); }

struct Frame {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
};

// Rejects a size with -1 unless both sides are positive and the area is at most 1024*1024 pixels,
// then holds 4 zeroed bytes per pixel: 1024 by 1024 takes 4 MiB, while 1025 by 1024 is refused.
int32_t FrameSize(void* frame, int32_t width, int32_t height) {
  auto* f = static_cast<Frame*>(frame);
  // Playback sizes its layer from here; the fuzzer keeps its memory small.
  if (width <= 0 || height <= 0 || int64_t{width} * height > 1024 * 1024) return -1;
  f->width = width;
  f->height = height;
  f->pixels.assign(size_t(width) * height * 4, 0);
  return 0;
}

// Traps when a row is asked for before any size was accepted or outside 0..height-1, so a decoder
// write to a bad row ends the run; rows are width*4 bytes apart.
uint8_t* Row(void* frame, int32_t row) {
  auto* f = static_cast<Frame*>(frame);
  if (f->pixels.empty() || row < 0 || row >= f->height) __builtin_trap();
  return f->pixels.data() + size_t(row) * f->width * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps the size within int32_t so that Size and the offsets given to Read cannot overflow.
  if (size > INT32_MAX) return 0;
  Input input{{data, size}};
  Frame frame;
  Video* video = m_create();
  // Only a load that returns 1 goes on to the info and frame calls.
  if (m_load(video, &input, Read, Size, &frame, Row, FrameSize, 0) == 1) {
    VideoInfo info;
    (void)m_info(video, &info);
    const int32_t total = m_totalframe(video);
    // Decodes at most the first 8 frames in order, then goes back to frame 0 when there is more
    // than one frame.
    for (int32_t i = 0; i < total && i < 8; ++i) (void)m_decodeframe(video, i);
    if (total > 1) (void)m_decodeframe(video, 0);
  }
  m_free(video);

  // The sound decoder reads the same bytes again from the start through its own handle.
  Audio* audio = w_create();
  if (w_load(audio, &input, Read, Size) == 1) {
    AudioInfo info;
    (void)w_info(audio, &info);
    int16_t samples[2048];
    // At most 64 calls, each given 1024 as the count and a 2048-element buffer; the loop stops at
    // the first result of 0 or less.
    for (int i = 0; i < 64; ++i)
      if (w_decodesample(audio, samples, 1024) <= 0) break;
  }
  w_free(audio);
  return 0;
}
