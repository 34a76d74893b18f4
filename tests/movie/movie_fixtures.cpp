/*
 * Builds and inspects test movies. Frame numbers become flat colours that survive lossy coding and
 * can be read back from pixels, and EncodeMovie turns frames of those colours, with a sine tone,
 * into whole movies. FlatPicture gives pictures with alpha split at half width for the JPEG tests.
 * FrameSize and FrameRow act as frame-buffer callbacks on a FrameTarget, and FrameRow has no rows
 * until FrameSize has set a positive size. ReadVector and SizeOfVector read a byte vector through
 * void pointers, and two helpers rewrite Ogg pages in place and recompute their checksums.
 */
#include "tests/movie/movie_fixtures.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kr::movie::testing {

uint32_t FrameColour(int32_t n) {
  // The base-8 digits of n set red, green and blue to the level 16 + 32 x digit; for example, n =
  // 9 gives 0x303010. The numbers repeat after 512.
  const uint32_t r = 16 + 32 * static_cast<uint32_t>(n % 8);
  const uint32_t g = 16 + 32 * static_cast<uint32_t>(n / 8 % 8);
  const uint32_t b = 16 + 32 * static_cast<uint32_t>(n / 64 % 8);
  return r << 16 | g << 8 | b;
}

int32_t FrameOfColour(uint8_t r, uint8_t g, uint8_t b) {
  int32_t digits[3];
  const uint8_t channels[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    const int v = channels[i];
    // Adding 16 before dividing rounds v to the nearest level: v = 50 gives step 1, which is level
    // 48.
    const int step = std::clamp((v - 16 + 16) / 32, 0, 7);
    // A channel more than 12 away from its level means no frame, as with a pixel of an unrelated
    // fill colour.
    if (std::abs(v - (16 + 32 * step)) > 12) return -1;
    digits[i] = step;
  }
  return digits[0] + 8 * digits[1] + 64 * digits[2];
}

// Pixel bytes are stored in the order blue, green, red, alpha.
int32_t FrameOfPixel(const uint8_t* bgra) { return FrameOfColour(bgra[2], bgra[1], bgra[0]); }

namespace {

// Fills [x0, x1) x [y0, y1), clipped to the picture, with opaque BGRA pixels.
void FillColour(uint8_t* bgra, int32_t width, int32_t height, int x0, int y0, int x1, int y1, uint32_t rgb) {
  for (int y = y0; y < y1 && y < height; ++y)
    for (int x = x0; x < x1 && x < width; ++x) {
      uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
}

std::vector<uint8_t> Encode(const MovieEncodeOptions& options, int32_t frames,
                            const MovieFrameSource& video) {
  std::string error;
  MovieSoundSource tone = [&](int64_t first, int32_t count, float* const* channels) {
    for (int32_t i = 0; i < count; ++i) {
      // A 440 Hz sine at a quarter of full scale, the same on every channel; first counts samples
      // from the start, so the tone runs on across calls.
      const float v = 0.25f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(first + i) /
                                       static_cast<float>(options.sound_rate));
      for (int c = 0; c < options.sound_channels; ++c) channels[c][i] = v;
    }
  };
  auto movie = EncodeMovie(options, frames, video, tone, &error);
  // A failed encode fails the test and returns an empty movie.
  EXPECT_TRUE(movie.has_value()) << error;
  return movie.value_or(std::vector<uint8_t>{});
}

}  // namespace

std::vector<uint8_t> CountingMovie(MovieEncodeOptions options, int32_t frames) {
  return Encode(options, frames, [&](int32_t n, uint8_t* bgra) {
    FillColour(bgra, options.width, options.height, 0, 0, options.width, options.height, FrameColour(n));
  });
}

std::vector<uint8_t> QuadrantMovie(MovieEncodeOptions options, int32_t frames) {
  return Encode(options, frames, [&](int32_t, uint8_t* bgra) {
    const int w = options.width, h = options.height;
    // Red, green, blue and white quadrants, the same in every frame.
    FillColour(bgra, w, h, 0, 0, w / 2, h / 2, 0xFF0000);
    FillColour(bgra, w, h, w / 2, 0, w, h / 2, 0x00FF00);
    FillColour(bgra, w, h, 0, h / 2, w / 2, h, 0x0000FF);
    FillColour(bgra, w, h, w / 2, h / 2, w, h, 0xFFFFFF);
  });
}

std::vector<uint8_t> FlatPicture(int width, int height, uint32_t rgb, uint8_t alpha_left,
                                 uint8_t alpha_right) {
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  FillColour(px.data(), width, height, 0, 0, width, height, rgb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      px[(static_cast<size_t>(y) * width + x) * 4 + 3] = x < width / 2 ? alpha_left : alpha_right;
  return px;
}

int32_t ReadVector(const void* data, void* destination, int32_t offset, int32_t count) {
  const auto& v = *static_cast<const std::vector<uint8_t>*>(data);
  // Returns the number of bytes copied from offset, cut at the vector's end; it returns 0 for
  // negative arguments or an offset at or past the end.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) >= v.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), v.size() - static_cast<size_t>(offset));
  std::memcpy(destination, v.data() + offset, n);
  return static_cast<int32_t>(n);
}

int32_t SizeOfVector(const void* data) {
  return static_cast<int32_t>(static_cast<const std::vector<uint8_t>*>(data)->size());
}

uint32_t FrameTarget::PixelAt(int x, int y) const {
  const uint8_t* p = PixelPtr(x, y);
  // Packs the BGRA bytes as 0xAARRGGBB.
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint8_t* FrameRow(void* frame, int32_t row) {
  auto* t = static_cast<FrameTarget*>(frame);
  if (row < 0 || row >= t->height || t->pixels.empty()) return nullptr;
  return t->pixels.data() + static_cast<size_t>(row) * t->width * 4;
}

int32_t FrameSize(void* frame, int32_t width, int32_t height) {
  auto* t = static_cast<FrameTarget*>(frame);
  // Every call is recorded, so tests can check the sizes asked for and their order.
  t->size_calls.emplace_back(width, height);
  t->width = width;
  t->height = height;
  // The pixels are zeroed only for a positive size.
  if (width > 0 && height > 0) t->pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  return 0;
}

std::vector<uint8_t> WithFreshChecksums(std::vector<uint8_t> movie) {
  // Each Ogg page has a 27-byte header whose byte 26 counts the lacing values, and their sum is
  // the body length. The walk stops at bytes that are not a page or at a page running past the
  // end.
  for (size_t at = 0; at + 27 < movie.size();) {
    uint8_t* page = movie.data() + at;
    if (std::memcmp(page, "OggS", 4) != 0) break;
    const size_t segments = page[26];
    size_t body = 0;
    for (size_t s = 0; s < segments && 27 + s < movie.size() - at; ++s) body += page[27 + s];
    const size_t header_len = 27 + segments;
    if (at + header_len + body > movie.size()) break;
    ogg_page p{page, static_cast<long>(header_len), page + header_len, static_cast<long>(body)};
    // Recomputes the page's CRC over its header and body.
    ogg_page_checksum_set(&p);
    at += header_len + body;
  }
  return movie;
}

std::vector<uint8_t> WithTheoraSize(std::vector<uint8_t> movie, uint32_t frame_mb_w, uint32_t frame_mb_h,
                                    uint32_t pic_w, uint32_t pic_h) {
  // Every stream's first page holds its identification header alone.
  for (size_t at = 0; at + 27 < movie.size();) {
    uint8_t* page = movie.data() + at;
    if (std::memcmp(page, "OggS", 4) != 0) break;
    const size_t segments = page[26];
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += page[27 + s];
    const size_t header_len = 27 + segments;
    uint8_t* packet = page + header_len;
    // A Theora identification header starts with 0x80 and "theora", is 42 bytes long and stores
    // its fields big-endian.
    if (body >= 42 && packet[0] == 0x80 && std::memcmp(packet + 1, "theora", 6) == 0) {
      auto put = [&](size_t offset, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
          packet[offset + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
      };
      // The frame size in macroblocks takes 16 bits and the picture size 24 bits; the picture
      // offsets are set to zero.
      put(10, frame_mb_w, 2);
      put(12, frame_mb_h, 2);
      put(14, pic_w, 3);
      put(17, pic_h, 3);
      put(20, 0, 1);  // picture offsets
      put(21, 0, 1);
      ogg_page p{page, static_cast<long>(header_len), packet, static_cast<long>(body)};
      // The checksum must be recomputed after the edit, or the page no longer checks out.
      ogg_page_checksum_set(&p);
      // Only the first identification header found is changed.
      break;
    }
    at += header_len + body;
  }
  return movie;
}

}  // namespace kr::movie::testing
