/*
 * Reads one logical Ogg stream out of a file served by read and size callbacks. NextPage feeds the
 * sync layer chunks of at most 64 KiB and returns whole pages. Open scans the beginning-of-stream
 * pages for the wanted codec's identification header and keeps that serial. NextPacket then
 * returns packets of that serial only, pulling in pages as needed. Open and Rewind both restart
 * reading from byte 0.
 */
#include "movie/ogg_reader.h"

#include <cstring>

namespace kr::movie {
namespace {

// Bytes handed to the sync layer at a time.
constexpr int32_t kChunk = 64 * 1024;

bool HasMagic(const ogg_packet& p, uint8_t type, const char* word) {
  const size_t n = std::strlen(word);
  // The packet must be longer than the word so the type byte and the whole word fit: "theora"
  // needs at least 7 bytes.
  return p.bytes > static_cast<long>(n) && p.packet[0] == type && std::memcmp(p.packet + 1, word, n) == 0;
}

}  // namespace

OggCodec IdentifyHeader(const ogg_packet& packet) {
  if (packet.packet == nullptr || packet.bytes < 7) return OggCodec::kNone;
  if (HasMagic(packet, 0x80, "theora")) return OggCodec::kTheora;
  if (HasMagic(packet, 0x01, "vorbis")) return OggCodec::kVorbis;
  return OggCodec::kNone;
}

OggReader::OggReader(const void* data, ReadCallback read, SizeCallback size)
    : data_(data), read_(read), size_(size) {
  ogg_sync_init(&sync_);
}

OggReader::~OggReader() {
  if (stream_open_) ogg_stream_clear(&stream_);
  ogg_sync_clear(&sync_);
}

void OggReader::ResetSync() {
  ogg_sync_reset(&sync_);
  position_ = 0;
}

bool OggReader::NextPage(ogg_page* page) {
  // Without a size callback the file counts as empty, so only pages already held by the sync layer
  // come out.
  const int64_t size = size_ != nullptr ? size_(data_) : 0;
  for (;;) {
    // pageout skips garbage and pages with a bad checksum by itself (-1).
    const int r = ogg_sync_pageout(&sync_, page);
    if (r == 1) return true;
    if (r < 0) continue;
    if (position_ >= size) return false;
    const int32_t want = static_cast<int32_t>(size - position_ < kChunk ? size - position_ : kChunk);
    char* buffer = ogg_sync_buffer(&sync_, want);
    if (buffer == nullptr) return false;
    const int32_t got = read_(data_, buffer, static_cast<int32_t>(position_), want);
    // A failed read, or one that reports more bytes than were asked for, ends reading just like
    // the end of the file does.
    if (got <= 0 || got > want) return false;
    ogg_sync_wrote(&sync_, got);
    position_ += got;
  }
}

bool OggReader::Open(OggCodec codec) {
  if (stream_open_) {
    ogg_stream_clear(&stream_);
    stream_open_ = false;
  }
  ResetSync();
  // Every stream begins with a page of its own carrying just its
  // identification header; those pages come before any other.
  ogg_page page;
  bool found = false;
  while (!found && NextPage(&page)) {
    // Beginning-of-stream pages come before all others, so the first page without that flag ends
    // the search.
    if (!ogg_page_bos(&page)) break;
    ogg_stream_state probe;
    if (ogg_stream_init(&probe, ogg_page_serialno(&page)) != 0) return false;
    ogg_packet packet;
    if (ogg_stream_pagein(&probe, &page) == 0 && ogg_stream_packetout(&probe, &packet) == 1 &&
        IdentifyHeader(packet) == codec) {
      serial_ = ogg_page_serialno(&page);
      found = true;
    }
    ogg_stream_clear(&probe);
  }
  if (!found) return false;
  // The stream is rewound after opening, so its first packet is the identification header again.
  stream_open_ = ogg_stream_init(&stream_, serial_) == 0;
  if (stream_open_) Rewind();
  return stream_open_;
}

void OggReader::Rewind() {
  ResetSync();
  if (stream_open_) ogg_stream_reset(&stream_);
}

bool OggReader::NextPacket(ogg_packet* packet) {
  if (!stream_open_) return false;
  for (;;) {
    const int r = ogg_stream_packetout(&stream_, packet);
    if (r == 1) return true;
    if (r < 0) continue;  // a hole: the packet that lost its start is dropped
    ogg_page page;
    do {
      if (!NextPage(&page)) return false;
    } while (ogg_page_serialno(&page) != serial_);
    ogg_stream_pagein(&stream_, &page);
  }
}

}  // namespace kr::movie
