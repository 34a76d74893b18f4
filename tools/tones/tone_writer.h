// Writing sound files from samples: plain PCM WAV and Ogg Vorbis (through
// libvorbisenc), and the synthesised tones tests and the demo are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kr::tones {

// Interleaved 16-bit samples with their layout.
struct Samples {
  int rate = 44100;
  int channels = 1;
  std::vector<int16_t> data;  // frames x channels
  size_t frames() const { return channels > 0 ? data.size() / static_cast<size_t>(channels) : 0; }
};

// A sine of `hz` for `ms` milliseconds at `amplitude` (0..1 of full scale),
// the same on every channel.
Samples Sine(double hz, int ms, int rate = 44100, int channels = 1, double amplitude = 0.5);

// A PCM WAV file: 8-bit (unsigned) or 16-bit samples.
std::vector<uint8_t> WavFile(const Samples& s, int bits = 16);
// An Ogg Vorbis file at a VBR quality of -0.1..1 (0.4 is about 128 kbit/s
// for stereo at 44.1 kHz). Empty when the encoder refuses the layout.
std::vector<uint8_t> OggFile(const Samples& s, float quality = 0.4f, uint32_t serial = 1);

}  // namespace kr::tones
