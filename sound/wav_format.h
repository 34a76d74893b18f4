// RIFF/WAVE files as bytes: finding the format and the samples in a file
// image, and the header of the plain PCM files the engine writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kr::sound {

inline constexpr uint16_t kWaveFormatPcm = 1;

// The "fmt " chunk as WAVEFORMATEX has it (the first 16 bytes).
struct WaveFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits = 0;
};

// Where the parts of a WAV file lie in its image.
struct WavLayout {
  WaveFormat format;
  size_t fmt_offset = 0;  // the "fmt " chunk's data
  uint32_t fmt_size = 0;
  size_t data_offset = 0;  // the samples
  uint32_t data_size = 0;
};

// Walks the chunks of a file image: it must start with "RIFF" and the form
// type "WAVE"; chunks (id, size, data padded to an even length) follow from
// offset 12 up to the end the RIFF size gives. The first "fmt " chunk (at
// least 14 bytes; fields it is too short for read 0) and the first "data"
// chunk are taken. Sizes written in the file are believed only as far as
// the image reaches: a RIFF size beyond the end of the file ends the walk at
// the end of the file, and a data chunk that claims more bytes than the
// file still holds is cut to what is there, so a truncated file plays the
// samples it has. Nothing is allocated. Null when a part is missing.
std::optional<WavLayout> ParseWav(std::span<const uint8_t> image);

// A copy of the file reduced to what a converter needs, with every size
// field matching the bytes that follow: "RIFF", "WAVE", the "fmt " chunk, a
// "fact" chunk when the file has one, and the data chunk as ParseWav cut it.
// Never larger than the image plus one chunk header.
std::vector<uint8_t> CleanWavImage(std::span<const uint8_t> image, const WavLayout& layout);

// The 44-byte header of a PCM WAV file holding `data_bytes` of samples.
std::array<uint8_t, 44> PcmWavHeader(int channels, int rate, int bits, uint32_t data_bytes);

// The file image of the keep-alive sound: half a second of 8-bit mono
// silence at 8000 samples per second (4044 bytes).
std::vector<uint8_t> SilentClip();

}  // namespace kr::sound
