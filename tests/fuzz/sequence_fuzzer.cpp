// A JPEG sequence file as the frame-sequence layers read it: the tables,
// the masks taken off every JPEG, and the frames decoded into a layer.
#include <cstdint>
#include <span>
#include <vector>

#include "movie/sequence_file.h"
#include "resources/jpeg_frames.h"

using namespace kr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copied because the scrambling below rewrites the bytes in place.
  std::vector<uint8_t> file(data, data + size);
  auto tables = movie::ReadSequenceTables(file);
  if (!tables) return 0;
  const std::span<uint8_t> bytes(file);
  // Every frame's colour part and the alpha part after it, at offset + colour_size, pass through
  // ScrambleSequenceJpeg before any frame is decoded.
  for (const movie::SequenceFrame& f : tables->frames) {
    movie::ScrambleSequenceJpeg(bytes.subspan(f.offset, f.colour_size));
    movie::ScrambleSequenceJpeg(bytes.subspan(size_t{f.offset} + f.colour_size, f.alpha_size));
  }
  std::vector<uint8_t> pixels;
  int shown = 0;
  for (const movie::SequenceFrame& f : tables->frames) {
    // Only the first four frames are decoded, and sizes that are not positive or exceed 1024 *
    // 1024 pixels are skipped, bounding time and memory.
    if (++shown > 4) break;
    const auto colour = std::span<const uint8_t>(file).subspan(f.offset, f.colour_size);
    const auto size_read = resources::ReadJpegSize(colour);
    if (!size_read || size_read->width <= 0 || size_read->height <= 0) continue;
    if (int64_t{size_read->width} * size_read->height > 1024 * 1024) continue;
    const int32_t w = size_read->width, h = size_read->height;
    // Zeroed for each frame; alpha is decoded into the same buffer after the colour, with a row
    // stride of w * 4.
    pixels.assign(size_t(w) * h * 4, 0);
    resources::DecodeJpegInto(colour, resources::JpegChannels::kColour, pixels.data(), w, h, size_t(w) * 4);
    const auto alpha = std::span<const uint8_t>(file).subspan(size_t{f.offset} + f.colour_size, f.alpha_size);
    if (!alpha.empty())
      resources::DecodeJpegInto(alpha, resources::JpegChannels::kAlpha, pixels.data(), w, h, size_t(w) * 4);
  }
  return 0;
}
