// An Ogg Vorbis file as the sound sources stream it: open, information,
// a seek and reading to the end (bounded).
#include <cstdint>
#include <span>

#include "sound/ogg_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kr::sound::OggStream stream;
  if (!stream.Open(std::span<const uint8_t>(data, size))) return 0;
  int channels = 0;
  long rate = 0;
  (void)stream.Info(&channels, &rate);
  (void)stream.TimeTotal();
  if (stream.Seekable()) (void)stream.PcmSeek(1);
  uint8_t buffer[4096];
  for (int i = 0; i < 256; ++i)
    if (stream.Read(buffer, sizeof buffer) <= 0) break;
  return 0;
}
