// Reading the pages and packets of an Ogg file that lies in memory, through
// the read and size callbacks of the movie decoder's call contract.
//
// A reader goes over the file from the start to the end once; each logical
// stream is found by the identification header of its first packet and
// read by its serial number. Damaged pages (a bad checksum, garbage between
// pages) are skipped by the sync layer, a packet that lost its start is
// dropped, and every loop ends at the end of the data, so no file makes a
// reader hang. Memory grows at most by the largest page (64 KiB) and the
// largest packet, which is never larger than the file.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

namespace kr::movie {

// read (data, destination, offset, count) -> bytes copied; size (data) -> bytes.
using ReadCallback = int32_t (*)(const void* data, void* destination, int32_t offset, int32_t count);
using SizeCallback = int32_t (*)(const void* data);

// The kinds of logical stream the decoders know.
enum class OggCodec : uint8_t { kNone, kTheora, kVorbis };

// What the first packet of a stream announces (0x80 "theora", 0x01 "vorbis").
OggCodec IdentifyHeader(const ogg_packet& packet);

class OggReader {
 public:
  OggReader(const void* data, ReadCallback read, SizeCallback size);
  ~OggReader();
  OggReader(const OggReader&) = delete;
  OggReader& operator=(const OggReader&) = delete;

  // Finds the first stream of `codec` among the streams that begin the file
  // and reads from it; false when the file has none. Starts over from the
  // beginning of the data.
  bool Open(OggCodec codec);
  // The next complete packet of the stream; false at the end of the data.
  // The packet's bytes stay valid until the next call.
  bool NextPacket(ogg_packet* packet);
  // Back to the stream's first packet.
  void Rewind();
  int serial() const { return serial_; }

 private:
  bool NextPage(ogg_page* page);
  void ResetSync();

  const void* data_;
  ReadCallback read_;
  SizeCallback size_;
  int64_t position_ = 0;  // bytes handed to the sync layer
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool stream_open_ = false;
  int serial_ = 0;
};

// Hands every packet of the file's first `codec` stream to `take`, on a
// reader of its own (the file's length in frames or samples is such a scan).
template <class Take>
void ScanPackets(const void* data, ReadCallback read, SizeCallback size, OggCodec codec, Take&& take) {
  OggReader reader(data, read, size);
  if (!reader.Open(codec)) return;
  ogg_packet p;
  while (reader.NextPacket(&p)) take(p);
}

}  // namespace kr::movie
