// JPEG frame-sequence files: many JPEG pictures, each with an optional grey
// JPEG for its alpha channel, in one file. The engine reads them; krpack's
// "jseq" command writes them. All integers are 32-bit little-endian:
//
//   0   "KRJS" (not examined by the engine)
//   4   format version, 1 (not examined)
//   8   N, the number of frames
//   12  alpha flag: 1 = every frame has an alpha picture
//   16, 20, 24  three values the game reads back (krpack stores the first
//       frame's width and height and a value of the author's choice)
//   28  0 (not examined)
//   32        N offsets: where frame i's colour JPEG starts in the file
//   32 + 4N   N sizes of the colour JPEGs
//   32 + 8N   N sizes of the alpha JPEGs (0 when absent)
//
// Frame i's alpha JPEG follows its colour JPEG directly. Both are stored
// scrambled: byte k of each JPEG is XORed with byte k % 16 of a fixed mask
// whose byte i is (0x9E + 37 * i) & 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kr::movie {

inline constexpr size_t kSequenceHeaderBytes = 32;

// The 16-byte mask of the scrambled JPEGs.
const std::array<uint8_t, 16>& SequenceMask();
// Scrambles or unscrambles (the same operation) one JPEG in place.
void ScrambleSequenceJpeg(std::span<uint8_t> jpeg);

struct SequenceFrame {
  uint32_t offset = 0;  // the colour JPEG
  uint32_t colour_size = 0;
  uint32_t alpha_size = 0;  // the alpha JPEG, right after the colour one
};

struct SequenceTables {
  uint32_t alpha_flag = 0;
  std::array<int32_t, 3> values{};  // offsets 16, 20, 24
  std::vector<SequenceFrame> frames;
};

// Reads the header and tables and checks them against the file before
// anything is sized from them: at least one frame, the tables inside the
// file, and every frame's JPEGs inside the file after the tables. Nullopt
// for a damaged file, with *why saying what is wrong (for tools).
std::optional<SequenceTables> ReadSequenceTables(std::span<const uint8_t> file, std::string* why = nullptr);

// One frame to write: JPEG files as they are (the alpha one may be empty).
struct SequenceFrameFiles {
  std::vector<uint8_t> colour;
  std::vector<uint8_t> alpha;
};

// The sequence file of `frames` (scrambled on the way); nullopt when there
// are no frames or the file would pass 4 GiB.
std::optional<std::vector<uint8_t>> WriteSequenceFile(const std::vector<SequenceFrameFiles>& frames,
                                                      bool alpha, const std::array<int32_t, 3>& values);

}  // namespace kr::movie
