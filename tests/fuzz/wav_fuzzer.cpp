// A WAV file as the sound sources read it: the layout, then the cleaned
// image the mixer plays.
#include <cstdint>
#include <span>

#include "sound/wav_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  const auto layout = kr::sound::ParseWav(image);
  if (layout) (void)kr::sound::CleanWavImage(image, *layout);
  return 0;
}
