// ".kcg", the engine's own picture format: a 56-byte header and the
// picture's pixels in the layers' layout (B, G, R, A, rows top to bottom,
// no padding), stored raw or as two independently compressed halves so that
// two workers can unpack them at once. All integers are little-endian.
//
//   0  "KCG\0"           16 method           32 part1_size   36 part1_stored
//   4  width (i32)       (0 raw, 1 zlib,     48 part2_size   52 part2_stored
//   8  height (i32)       2 Snappy, 3 WebP)  56 data: part 1, then part 2
//
// The first half unpacks to the start of the pixels, the second right after
// it (at byte part1_size); for a compressed method part1_size + part2_size
// is width * height * 4. A raw picture's data is the pixel bytes. With
// method 3 each half is a complete WebP picture whose pixels are the half's
// bytes. The reader is in image_decoders.h (DecodeKcg); the writer serves
// the pack tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kr::resources {

inline constexpr size_t kKcgHeaderSize = 56;
inline constexpr uint8_t kKcgMagic[4] = {'K', 'C', 'G', 0};

enum class KcgMethod : uint32_t { kRaw = 0, kZlib = 1, kSnappy = 2, kWebp = 3 };

struct KcgHeader {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t method = 0;
  uint32_t part1_size = 0, part1_stored = 0;
  uint32_t part2_size = 0, part2_stored = 0;
};

// The header of a KCG file; nullopt without the magic or when shorter than
// the header.
std::optional<KcgHeader> ReadKcgHeader(std::span<const uint8_t> file);

struct KcgEncodeOptions {
  KcgMethod method = KcgMethod::kZlib;
  // Method 3: 0..100 is lossy WebP at that quality; -1 is lossless and
  // keeps every pixel exactly.
  int32_t webp_quality = -1;
};

// Writes a KCG file of `pixels` (B, G, R, A rows of 4 * width bytes). The
// halves split on a row boundary (a one-row picture splits its row).
// Nullopt with *error set when the picture cannot be stored that way (a
// side outside 1..8192, a 1 x 1 picture in WebP halves, a codec failure).
std::optional<std::vector<uint8_t>> EncodeKcg(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                              const KcgEncodeOptions& options, std::string* error);

// The job record of the half jobs 1000..1003 (job code 1000 + method).
struct KcgHalvesJob {
  uint32_t method = 0;
  std::span<const uint8_t> source[2];
  std::span<uint8_t> dest[2];
  int32_t status[2] = {-1, -1};  // 0 once a half has been unpacked whole
};

// Unpacks one half of the job (0 or 1); sets its status.
void UnpackKcgHalf(KcgHalvesJob& job, int half);

}  // namespace kr::resources
