/*
 * Builds and parses JPEG frame-sequence files: a 32-byte header, then three tables of N 32-bit
 * values, then each frame's colour and alpha JPEG, scrambled with a 16-byte XOR mask.
 * ReadSequenceTables checks the header and tables against the file length before it returns them.
 * WriteSequenceFile lays out the header, the offset table, the two size tables and the scrambled
 * data, in that order.
 */
#include "movie/sequence_file.h"

#include "base/bytes.h"

namespace kr::movie {

const std::array<uint8_t, 16>& SequenceMask() {
  // Built once, on first use, and kept for the life of the program.
  static const std::array<uint8_t, 16> mask = [] {
    std::array<uint8_t, 16> m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>((0x9E + 37 * i) & 0xFF);
    return m;
  }();
  return mask;
}

void ScrambleSequenceJpeg(std::span<uint8_t> jpeg) {
  const std::array<uint8_t, 16>& mask = SequenceMask();
  // k counts from the start of the span, so each JPEG has to be scrambled on its own, starting at
  // its first byte; applying the same call twice restores the bytes.
  for (size_t k = 0; k < jpeg.size(); ++k) jpeg[k] ^= mask[k % 16];
}

namespace {

std::nullopt_t Damaged(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return std::nullopt;
}

}  // namespace

std::optional<SequenceTables> ReadSequenceTables(std::span<const uint8_t> file, std::string* why) {
  if (file.size() < kSequenceHeaderBytes) return Damaged(why, "shorter than its header");
  ByteReader header(file);
  header.Seek(8);
  // The 32-bit count is held in 64 bits, so 12 * count cannot wrap in the check below.
  const uint64_t count = header.U32();
  if (count == 0) return Damaged(why, "no frames");
  // The three tables must fit before any of them is read (or sized from).
  const uint64_t data_start = kSequenceHeaderBytes + 12 * count;
  // Example: 10 frames need 32 + 120 = 152 bytes before any frame data.
  if (data_start > file.size()) return Damaged(why, "the frame count is larger than the file holds");
  SequenceTables t;
  t.alpha_flag = header.U32();
  for (int32_t& v : t.values) v = header.I32();
  t.frames.resize(static_cast<size_t>(count));
  ByteReader offsets(file.subspan(kSequenceHeaderBytes, 4 * count));
  ByteReader colour(file.subspan(kSequenceHeaderBytes + 4 * count, 4 * count));
  ByteReader alpha(file.subspan(kSequenceHeaderBytes + 8 * count, 4 * count));
  for (SequenceFrame& f : t.frames) {
    f.offset = offsets.U32();
    f.colour_size = colour.U32();
    f.alpha_size = alpha.U32();
    const uint64_t end = uint64_t{f.offset} + f.colour_size + f.alpha_size;
    // An offset below data_start would overlap the header or the tables, and a colour size of 0 is
    // refused too; the end is summed in 64 bits, so three large 32-bit values cannot wrap past the
    // size check.
    if (f.colour_size == 0 || f.offset < data_start || end > file.size())
      return Damaged(why, "a frame lies outside the file");
  }
  return t;
}

std::optional<std::vector<uint8_t>> WriteSequenceFile(const std::vector<SequenceFrameFiles>& frames,
                                                      bool alpha, const std::array<int32_t, 3>& values) {
  if (frames.empty()) return std::nullopt;
  const uint64_t count = frames.size();
  uint64_t total = kSequenceHeaderBytes + 12 * count;
  for (const auto& f : frames) total += f.colour.size() + f.alpha.size();
  // Offsets are stored in 32 bits, so a file larger than UINT32_MAX bytes is refused.
  if (total > UINT32_MAX) return std::nullopt;
  ByteWriter w;
  w.Text("KRJS");
  w.U32(1);
  w.U32(static_cast<uint32_t>(count));
  w.U32(alpha ? 1 : 0);
  for (int32_t v : values) w.I32(v);
  w.U32(0);
  // Example: with 2 frames the data starts at 32 + 24 = 56; a 1000-byte colour JPEG and a 200-byte
  // alpha JPEG put frame 1 at 1256.
  uint32_t at = static_cast<uint32_t>(kSequenceHeaderBytes + 12 * count);
  for (const auto& f : frames) {
    w.U32(at);
    at += static_cast<uint32_t>(f.colour.size() + f.alpha.size());
  }
  for (const auto& f : frames) w.U32(static_cast<uint32_t>(f.colour.size()));
  for (const auto& f : frames) w.U32(static_cast<uint32_t>(f.alpha.size()));
  std::vector<uint8_t> out = w.Take();
  out.reserve(static_cast<size_t>(total));
  for (const auto& f : frames) {
    // Colour comes before alpha, which keeps the reader's rule that the alpha JPEG directly
    // follows its colour JPEG.
    for (const auto* jpeg : {&f.colour, &f.alpha}) {
      const size_t start = out.size();
      out.insert(out.end(), jpeg->begin(), jpeg->end());
      // Only the bytes just appended are scrambled, with mask index 0 at that JPEG's first byte.
      ScrambleSequenceJpeg(std::span<uint8_t>(out).subspan(start));
    }
  }
  return out;
}

}  // namespace kr::movie
