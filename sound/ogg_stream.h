// An Ogg Vorbis file image decoded through libvorbisfile, read from memory
// through callbacks (nothing is copied; the image must outlive the stream).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace kr::sound {

class OggStream {
 public:
  OggStream();
  ~OggStream();
  OggStream(const OggStream&) = delete;
  OggStream& operator=(const OggStream&) = delete;

  // Opens the image from its start. False when libvorbisfile refuses it.
  bool Open(std::span<const uint8_t> image);
  void Close();
  bool is_open() const { return open_; }

  bool Seekable();
  int64_t Streams();
  // Of the current link; false when there is no stream information.
  bool Info(int* channels, long* rate);
  // Seconds of the whole file; negative on failure.
  double TimeTotal();
  bool TimeSeek(double seconds);
  bool PcmSeek(int64_t sample);
  int64_t PcmTell();
  // Up to `bytes` bytes of 16-bit signed little-endian samples: the count
  // read, 0 at the end of the stream, negative on a decoding error. Holes
  // in the data (damaged or missing pages) are stepped over.
  long Read(uint8_t* out, int bytes);

  struct File;  // libvorbisfile's state and the callbacks' read position

 private:
  std::unique_ptr<File> file_;
  bool open_ = false;
};

}  // namespace kr::sound
