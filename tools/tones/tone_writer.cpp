/*
 * Builds synthetic tone samples and turns them into WAV or Ogg Vorbis file bytes. Sine fills
 * interleaved 16-bit frames with the same value on every channel. WavFile puts a PCM header before
 * 8-bit unsigned or 16-bit little-endian samples. OggFile drives libvorbis: it flushes the three
 * header packets to pages first, then feeds audio in writes of at most 4096 frames, and a
 * zero-length write marks the end of input.
 */
#include "tools/tones/tone_writer.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <numbers>

#include "sound/wav_format.h"

namespace kr::tones {

Samples Sine(double hz, int ms, int rate, int channels, double amplitude) {
  Samples s;
  s.rate = rate;
  s.channels = channels;
  // The int64_t product keeps ms*rate from overflowing int; for example, 250 ms at 44100 Hz gives
  // 11025 frames, and any remainder is truncated.
  const size_t frames = static_cast<size_t>(int64_t{ms} * rate / 1000);
  s.data.resize(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    // With the default amplitude of 0.5 the peak rounds to 16384.
    const double v = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    const auto sample = static_cast<int16_t>(std::lround(v));
    for (int c = 0; c < channels; ++c) s.data[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = sample;
  }
  return s;
}

std::vector<uint8_t> WavFile(const Samples& s, int bits) {
  const size_t count = s.data.size();
  // The data chunk size is the sample count times the bytes per sample.
  const uint32_t bytes = static_cast<uint32_t>(count * static_cast<size_t>(bits / 8));
  const auto header = sound::PcmWavHeader(s.channels, s.rate, bits, bytes);
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(out.size() + bytes);
  for (int16_t v : s.data) {
    if (bits == 8) {
      // 8-bit WAV samples are unsigned, so the high byte is offset by 128: -32768 becomes 0 and 0
      // becomes 128.
      out.push_back(static_cast<uint8_t>((v >> 8) + 128));
    } else {
      // The low byte comes first (little-endian).
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
  }
  return out;
}

std::vector<uint8_t> OggFile(const Samples& s, float quality, uint32_t serial) {
  std::vector<uint8_t> out;
  vorbis_info info;
  vorbis_info_init(&info);
  // When the encoder refuses the layout or quality, nothing else is initialised yet, so only info
  // is cleared and the empty vector is returned.
  if (vorbis_encode_init_vbr(&info, s.channels, s.rate, quality) != 0) {
    vorbis_info_clear(&info);
    return out;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "kirano tone writer");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, static_cast<int>(serial));
  auto append = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet id, comments, codebooks;
  vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &codebooks);
  ogg_stream_packetin(&stream, &id);
  ogg_stream_packetin(&stream, &comments);
  ogg_stream_packetin(&stream, &codebooks);
  // The header packets are flushed onto pages of their own so that they come before any audio
  // page.
  ogg_page page;
  while (ogg_stream_flush(&stream, &page) != 0) append(page);

  const size_t frames = s.frames();
  size_t at = 0;
  bool end = false;
  while (!end) {
    // n drops to 0 once every frame has been submitted, and that pass tells the encoder the input
    // has ended.
    const size_t n = std::min<size_t>(4096, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&dsp, 0);
    } else {
      // Each frame is split into per-channel float buffers, scaled to -1..1 by dividing by 32768.
      float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < s.channels; ++c)
          buffer[c][i] = static_cast<float>(s.data[(at + i) * static_cast<size_t>(s.channels) + static_cast<size_t>(c)]) /
                         32768.0f;
      vorbis_analysis_wrote(&dsp, static_cast<int>(n));
      at += n;
    }
    // Every ready block is drained into packets and pages; a page that carries end-of-stream ends
    // the outer loop.
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page) != 0) {
          append(page);
          if (ogg_page_eos(&page)) end = true;
        }
      }
    }
    // When input has ended but no end-of-stream page has appeared, the remaining pages are flushed
    // and the loop stops anyway.
    if (n == 0 && !end) {
      while (ogg_stream_flush(&stream, &page) != 0) append(page);
      end = true;
    }
  }
  // The states are released in reverse order of their initialisation.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

}  // namespace kr::tones
