/*
 * Reads and writes RIFF/WAVE file images held in memory. ParseWav checks the 12-byte RIFF/WAVE
 * header, then lets WalkChunks step from chunk header to chunk header up to the bound RiffEnd
 * gives, and records the first format chunk and the first data chunk. CleanWavImage takes that
 * layout and rebuilds a minimal file from those chunks plus any whole "fact" chunk. PcmWavHeader
 * builds a 44-byte PCM header, and SilentClip puts one in front of silent samples.
 */
#include "sound/wav_format.h"

#include <algorithm>

#include "base/bytes.h"

namespace kr::sound {
namespace {

// One chunk header of the walk.
struct Chunk {
  std::string_view id;
  uint32_t size = 0;
  uint64_t body = 0;  // offset of the chunk's data
};

// The end of the chunk list: 8 + the RIFF size, but never past the file.
uint64_t RiffEnd(std::span<const uint8_t> image) {
  ByteReader r(image);
  r.Seek(4);
  // Example: a RIFF size of 1000 in a 600-byte image gives 600. The 64-bit sum keeps a size of
  // 0xFFFFFFFF from wrapping.
  return std::min<uint64_t>(uint64_t{8} + r.U32(), image.size());
}

// Calls visit(chunk, bytes available after its header) for every chunk
// header that lies wholly inside the list, until visit returns false.
template <class Visit>
void WalkChunks(std::span<const uint8_t> image, Visit&& visit) {
  const uint64_t end = RiffEnd(image);
  // Reads are limited to the bound, so a header is taken only when all 8 of its bytes end at or
  // before it.
  ByteReader r(image.first(static_cast<size_t>(end)));
  uint64_t at = 12;
  while (at + 8 <= end) {
    r.Seek(static_cast<size_t>(at));
    Chunk c;
    c.id = r.Text(4);
    c.size = r.U32();
    c.body = at + 8;
    if (!visit(c, end - c.body)) return;
    // Bodies are padded to an even length: a chunk at 12 with size 3 has its body at 20 and the
    // next header at 24.
    at = c.body + c.size + (c.size & 1);
  }
}

}  // namespace

std::optional<WavLayout> ParseWav(std::span<const uint8_t> image) {
  ByteReader head(image);
  const std::string_view riff = head.Text(4);
  head.Skip(4);
  const std::string_view wave = head.Text(4);
  // An image too short for these 12 bytes fails here, before RiffEnd reads the size.
  if (head.failed() || riff != "RIFF" || wave != "WAVE") return std::nullopt;
  WavLayout out;
  bool have_fmt = false, have_data = false, bad = false;
  WalkChunks(image, [&](const Chunk& c, uint64_t available) {
    if (!have_fmt && c.id == "fmt ") {
      // A format chunk must be whole.
      if (c.size < 14 || c.size > available) {
        bad = true;
        return false;
      }
      have_fmt = true;
      out.fmt_offset = static_cast<size_t>(c.body);
      out.fmt_size = c.size;
      // The reader spans exactly the chunk, so fields a short chunk lacks cannot pick up bytes of
      // the next chunk.
      ByteReader f(image.subspan(out.fmt_offset, c.size));
      out.format.tag = f.U16();
      out.format.channels = f.U16();
      out.format.rate = f.U32();
      out.format.bytes_per_second = f.U32();
      out.format.block_align = f.U16();
      out.format.bits = f.U16();  // 0 in a 14-byte chunk
    } else if (!have_data && c.id == "data") {
      have_data = true;
      out.data_offset = static_cast<size_t>(c.body);
      // Example: a data chunk claiming 1000 bytes with its body at 44 in a 544-byte image gets
      // 500.
      out.data_size = static_cast<uint32_t>(std::min<uint64_t>(c.size, available));
    }
    // The walk stops once both chunks are found, so later duplicates are never examined.
    return !(have_fmt && have_data);
  });
  if (bad || !have_fmt || !have_data) return std::nullopt;
  return out;
}

std::vector<uint8_t> CleanWavImage(std::span<const uint8_t> image, const WavLayout& layout) {
  // An optional "fact" chunk (the sample count of compressed data), whole.
  std::span<const uint8_t> fact;
  WalkChunks(image, [&](const Chunk& c, uint64_t available) {
    if (c.id != "fact") return true;
    // A fact chunk running past the bound leaves `fact` empty and still ends the search. An empty
    // span is omitted below.
    if (c.size <= available) fact = image.subspan(static_cast<size_t>(c.body), c.size);
    return false;
  });
  ByteWriter w;
  w.Text("RIFF");
  w.U32(0);  // patched below
  w.Text("WAVE");
  w.Text("fmt ");
  w.U32(layout.fmt_size);
  w.Bytes(image.data() + layout.fmt_offset, layout.fmt_size);
  // The pad byte keeps the next chunk header at an even offset, which is what WalkChunks expects.
  if (layout.fmt_size & 1) w.U8(0);
  if (!fact.empty()) {
    w.Text("fact");
    w.U32(static_cast<uint32_t>(fact.size()));
    w.Bytes(fact.data(), fact.size());
    if (fact.size() & 1) w.U8(0);
  }
  w.Text("data");
  w.U32(layout.data_size);
  w.Bytes(image.data() + layout.data_offset, layout.data_size);
  // Example: a 16-byte fmt chunk, no fact and 100 data bytes give 144 bytes in all and a RIFF size
  // of 136.
  w.PatchU32(4, static_cast<uint32_t>(w.size() - 8));
  return w.Take();
}

std::array<uint8_t, 44> PcmWavHeader(int channels, int rate, int bits, uint32_t data_bytes) {
  // Example: 2 channels of 16 bits give a block of 4. At 44100 samples per second, that makes a
  // bytes-per-second field of 176400.
  const uint32_t block = static_cast<uint32_t>(channels * bits / 8);
  ByteWriter w;
  w.Text("RIFF");
  // The 36 header bytes after this size field, plus the samples.
  w.U32(36 + data_bytes);
  w.Text("WAVEfmt ");
  w.U32(16);
  w.U16(kWaveFormatPcm);
  w.U16(static_cast<uint16_t>(channels));
  w.U32(static_cast<uint32_t>(rate));
  w.U32(static_cast<uint32_t>(rate) * block);
  w.U16(static_cast<uint16_t>(block));
  w.U16(static_cast<uint16_t>(bits));
  w.Text("data");
  w.U32(data_bytes);
  std::array<uint8_t, 44> h{};
  std::copy(w.data().begin(), w.data().end(), h.begin());
  return h;
}

std::vector<uint8_t> SilentClip() {
  const auto header = PcmWavHeader(1, 8000, 8, 4000);
  // 128 is the midpoint of unsigned 8-bit PCM, which is silence.
  std::vector<uint8_t> clip(header.size() + 4000, 128);
  std::copy(header.begin(), header.end(), clip.begin());
  return clip;
}

}  // namespace kr::sound
