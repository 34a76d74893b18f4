#include "sound/sound_source.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/audio.h"
#include "sound/wav_format.h"

namespace kr::sound {
namespace {

// The byte that is silence in the record's format (8-bit samples are
// unsigned around 128). Silence written into a ring uses it, so an 8-bit
// sound does not thump where the data ends.
uint8_t SilenceByte(const SoundRecord& r) { return r.format.bits == 8 ? 128 : 0; }

int64_t MsToBytes(const SoundRecord& r, int64_t ms) { return ms * r.bytes_per_second / 1000; }

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The ring and its two buffers for `format`. The ring holds one second,
// rounded up to an even number of frames so that both halves are whole
// frames; positions count in bytes per second of the format all the same.
int CreateRing(const SourceContext& ctx, SoundRecord& r, const PcmFormat& format) {
  if (r.staging || r.carry || r.ring) return -1;
  if (!IsPlayable(format)) return -1;
  const uint32_t frames = static_cast<uint32_t>(format.rate + (format.rate & 1));
  r.format = format;
  r.buffer_size = frames * static_cast<uint32_t>(format.block_align);
  r.bytes_per_second = int64_t{format.block_align} * format.rate;
  r.ring = SoundRing::Create(format, r.buffer_size);
  if (!r.ring) return -1;
  const size_t half = r.buffer_size / 2;
  r.carry.reset(new uint8_t[kChunkBytes]);
  r.staging.reset(new uint8_t[half + kChunkBytes]);
  std::memset(r.staging.get(), SilenceByte(r), half + kChunkBytes);
  if (ctx.mixer) ctx.mixer->Attach(r.ring.get());
  return 0;
}

void SetLength(SoundRecord& r, int64_t length_ms) {
  r.length = length_ms;
  r.loop_end = ClampToInt32(length_ms);
}

int PrepareWav(const SourceContext& ctx, SoundRecord& r) {
  const std::optional<WavLayout> layout = ParseWav(r.image);
  if (!layout) return -1;
  PcmFormat format;
  if (layout->format.tag == kWaveFormatPcm) {
    // Played straight from the file image.
    format.channels = layout->format.channels;
    format.bits = layout->format.bits;
    format.rate = static_cast<int>(std::min<uint32_t>(layout->format.rate, INT32_MAX));
    format.block_align = layout->format.block_align;
    r.pcm_offset = layout->data_offset;
    r.pcm_size = layout->data_size;
    r.data_format = kFormatPcmWav;
  } else {
    // Any other encoding is converted whole; the samples replace the image.
    if (ctx.converter == nullptr) return -1;
    platform::ConvertedPcm pcm;
    if (!ctx.converter->Convert(CleanWavImage(r.image, *layout), &pcm)) return -1;
    if (pcm.bits != 8 && pcm.bits != 16) return -1;
    if (pcm.samples.size() > UINT32_MAX) return -1;
    format.channels = pcm.channels;
    format.bits = pcm.bits;
    format.rate = pcm.rate;
    format.block_align = pcm.channels * pcm.bits / 8;
    r.image = std::move(pcm.samples);
    r.pcm_offset = 0;
    r.pcm_size = static_cast<uint32_t>(r.image.size());
    r.data_format = kFormatConverted;
  }
  const double per_second = static_cast<double>(format.block_align) * format.rate;
  SetLength(r, per_second > 0 ? static_cast<int64_t>(r.pcm_size / per_second * 1000.0) : 0);
  return CreateRing(ctx, r, format);
}

int PrepareOgg(const SourceContext& ctx, SoundRecord& r) {
  OggStream& s = r.decoder;
  s.Close();
  if (!s.Open(r.image)) return -1;
  int channels = 0;
  long rate = 0;
  // Chained files (several logical streams) and streams that cannot seek
  // are refused: the refills seek.
  const bool ok = s.Seekable() && s.Streams() == 1 && s.Info(&channels, &rate);
  const double total = ok ? s.TimeTotal() : -1.0;
  s.Close();
  if (!ok || total < 0 || rate < kMinRate || rate > kMaxRate) return -1;
  SetLength(r, static_cast<int64_t>(std::min(total * 1000.0, 9.2e18)));
  r.data_format = kFormatOgg;
  PcmFormat format;
  format.channels = channels;
  format.bits = 16;
  format.rate = static_cast<int>(rate);
  format.block_align = channels * 2;
  return CreateRing(ctx, r, format);
}

// The decoder standing at the source position: the one kept from the last
// refill when it stands there, else the stream opened anew and moved.
bool DecoderAtSource(const SourceContext& ctx, SoundRecord& r) {
  OggStream& s = r.decoder;
  if (ctx.keep_decoder && s.is_open() && r.decoder_at == r.source_position) return true;
  if (!s.Open(r.image) || !s.PcmSeek(r.source_position)) {
    s.Close();
    return false;
  }
  r.decoder_at = r.source_position;
  return true;
}

// The Ogg part of a seek: the decoder (open already, or opened here) moves
// to `ms`, and the source position becomes its sample position.
int SeekDecoder(SoundRecord& r, int64_t ms, bool keep_open) {
  OggStream& s = r.decoder;
  if (!s.is_open() && !s.Open(r.image)) return -1;
  if (!s.TimeSeek(static_cast<double>(ms) / 1000.0)) {
    s.Close();
    return -1;
  }
  r.source_position = r.decoder_at = s.PcmTell();
  if (!keep_open) s.Close();
  return 0;
}

// A position at or past the end goes to 10 ms before the end (never below
// the start); a negative position plays that much silence (whole frames)
// before the data from its start. `keep_open`: an Ogg decoder stays open.
int Seek(SoundRecord& r, int64_t ms, bool keep_open) {
  if (r.bytes_per_second <= 0) return -1;
  const int64_t block = r.format.block_align;
  if (ms >= r.length) ms = std::max<int64_t>(r.length - 10, 0);
  if (ms < 0) {
    r.silence_due += MsToBytes(r, -ms);
    r.silence_due -= r.silence_due % block;
  }
  r.decode_position = MsToBytes(r, ms);
  const int64_t from = std::max<int64_t>(ms, 0);
  if (r.data_format == kFormatOgg) return SeekDecoder(r, from, keep_open);
  int64_t at = MsToBytes(r, from);
  at -= at % block;
  at = std::min<int64_t>(at, int64_t{r.pcm_size} - block);
  r.source_position = std::max<int64_t>(at, 0);
  return 0;
}

}  // namespace

int32_t VolumeToHundredthsDb(int32_t volume) {
  if (volume <= 0) return kSilentHundredthsDb;
  const double a = 4000.0 * std::log10(static_cast<double>(volume) / 256.0);
  return std::clamp(static_cast<int32_t>(a), kSilentHundredthsDb, 0);
}

int32_t PanToRingPan(int32_t pan) {
  if (pan < 0 || pan > 512) return 0;
  const int32_t c = pan <= 256 ? pan : 512 - pan;
  const int32_t a = c == 0 ? kSilentHundredthsDb
                           : std::clamp(static_cast<int32_t>(4000.0 * std::log10(c / 256.0)), kSilentHundredthsDb, 0);
  return pan <= 256 ? a : -a;
}

int FrequencyToHz(int32_t frequency, int rate) {
  if (frequency < 0 || frequency > 512) frequency = kOwnRate;
  return rate + (frequency - 256) * (rate / 2) / 256;
}

// --- Loading --------------------------------------------------------------------

int PrepareSound(const SourceContext& ctx, SoundRecord& r) {
  switch (r.kind) {
    case kKindOgg: return PrepareOgg(ctx, r);
    case kKindWav: return PrepareWav(ctx, r);
    default: return -1;
  }
}

int LoadSound(const SourceContext& ctx, SoundRecord& r, std::string_view name, bool keep_alive) {
  if (r.state != kStateIdle) {
    ReleaseAll(ctx, r);
    r.state = kStateIdle;
    return -1;
  }
  r.file_name.assign(name.substr(0, 255));
  r.unplayable = false;
  r.loops_left = 0;
  r.half_flag = 1;
  r.pan = kCentrePan;
  r.frequency = kOwnRate;
  r.start_position = 0;
  r.loop_start = 0;
  r.loop_end = 0;
  r.played_bytes = 0;
  r.pending_loop_start = 0;
  r.pending_loop_end = 0;
  if (!r.image.empty()) return -1;
  return ReloadSound(ctx, r, keep_alive);
}

int ReloadSound(const SourceContext& ctx, SoundRecord& r, bool keep_alive) {
  if (!r.image.empty() || r.ring) return -1;
  if (keep_alive) {
    r.image = SilentClip();
  } else if (!ctx.read_file || !ctx.read_file(r.file_name, &r.image)) {
    r.image.clear();
    return -1;
  }
  if (!ctx.sound_on) return -1;
  if (PrepareSound(ctx, r) < 0) {
    // A file that cannot be played is not kept (the next load of this
    // sound starts clean), and it has no length.
    ReleaseAll(ctx, r);
    r.length = 0;
    r.loop_end = 0;
    r.unplayable = !keep_alive;
    return -1;
  }
  r.state = kStateLoaded;
  return 0;
}

void ReleaseBuffer(const SourceContext& ctx, SoundRecord& r) {
  if (r.ring && ctx.mixer) ctx.mixer->Detach(r.ring.get());
  r.ring.reset();
  r.staging.reset();
  r.carry.reset();
  r.decoder.Close();
}

void ReleaseAll(const SourceContext& ctx, SoundRecord& r) {
  ReleaseBuffer(ctx, r);
  r.image.clear();
  r.image.shrink_to_fit();
}

// --- Seeking and refilling -------------------------------------------------------

int SeekSound(const SourceContext& ctx, SoundRecord& r, int64_t ms) { return Seek(r, ms, ctx.keep_decoder); }

int RefillHalf(const SourceContext& ctx, SoundRecord& r) {
  if (!r.ring || !r.staging || !r.carry) return -1;
  const int64_t h = r.buffer_size / 2;
  const int64_t block = r.format.block_align;
  const bool ogg = r.data_format == kFormatOgg;
  if (ogg && !DecoderAtSource(ctx, r)) return -1;
  uint8_t* staging = r.staging.get();
  const uint8_t silence = SilenceByte(r);
  std::memcpy(staging, r.carry.get(), static_cast<size_t>(r.carry_count));
  int64_t n = r.carry_count;
  int64_t taken = 0;
  // A pass that ends without giving a byte right after a wrap would wrap
  // for ever (a loop of no length): the rest of the half is then silence.
  bool wrapped = false, data_since_wrap = false;
  while (n < h) {
    if (r.silence_due > 0) {
      const int64_t k = std::min(r.silence_due, h - n);
      std::memset(staging + n, silence, static_cast<size_t>(k));
      r.silence_due -= k;
      n += k;
      taken += k;
      data_since_wrap = true;
      continue;
    }
    const int64_t end = MsToBytes(r, r.loop_end);
    const int64_t at = r.decode_position + taken;
    const int64_t left = end - at;
    int64_t chunk = at + kChunkBytes < end ? kChunkBytes : left - left % block;
    bool pass_ended = false;
    if (!ogg) {
      // Never past the samples the file holds, whatever the loop end says.
      chunk = std::min<int64_t>(chunk, int64_t{r.pcm_size} - r.source_position);
      if (chunk <= 0) {
        pass_ended = true;
      } else {
        std::memcpy(staging + n, r.image.data() + r.pcm_offset + r.source_position, static_cast<size_t>(chunk));
        r.source_position += chunk;
        n += chunk;
        taken += chunk;
      }
    } else if (chunk < 32) {
      pass_ended = true;
    } else {
      const long got = r.decoder.Read(staging + n, static_cast<int>(chunk));
      if (got <= 0) {
        // The end of the data, or data that cannot be decoded any further
        // (holes are already stepped over): the pass ends here. Leaving the
        // half as it was would play the second before again and again.
        pass_ended = true;
      } else {
        n += got;
        taken += got;
      }
    }
    if (!pass_ended) {
      data_since_wrap = true;
      continue;
    }
    if (r.loops_left == 1 || (wrapped && !data_since_wrap)) {
      std::memset(staging + n, silence, static_cast<size_t>(h - n));
      n = h;
      break;
    }
    r.loops_left = std::max(r.loops_left - 1, 0);
    r.pending_loop_end = r.loop_end;
    r.pending_loop_start = r.loop_start;
    if (r.loop_start >= r.loop_end) r.loop_start = 0;
    // Within a refill the decoder stays open across the wrap.
    if (Seek(r, r.loop_start, /*keep_open=*/true) < 0) return -1;
    taken = 0;
    wrapped = true;
    data_since_wrap = false;
  }
  r.decode_position += taken;
  if (ogg) {
    r.source_position = r.decoder_at = r.decoder.PcmTell();
    if (!ctx.keep_decoder) r.decoder.Close();
  }
  r.carry_count = static_cast<int32_t>(n - h);
  if (r.carry_count > 0) std::memcpy(r.carry.get(), staging + h, static_cast<size_t>(r.carry_count));
  r.ring->Write(static_cast<uint32_t>(r.fill_offset), staging, static_cast<uint32_t>(h));
  return 0;
}

int StartPlayback(const SourceContext& ctx, SoundRecord& r) {
  r.last_play_cursor = 0;
  r.carry_count = 0;
  r.silence_due = 0;
  if (SeekSound(ctx, r, r.start_position) < 0) return -1;
  r.played_bytes = r.decode_position;
  r.half_flag = 1;
  r.fill_offset = 0;
  return RefillHalf(ctx, r);
}

// --- Steps ----------------------------------------------------------------------

namespace {

// Adds the bytes the play cursor moved since the last look.
void FollowCursor(SoundRecord& r) {
  const uint32_t cursor = r.ring->PlayCursor();
  int64_t delta = static_cast<int64_t>(cursor) - r.last_play_cursor;
  if (delta < 0) delta += r.buffer_size;
  r.last_play_cursor = cursor;
  r.played_bytes += delta;
}

}  // namespace

StepOutcome PositionStep(const SourceContext& ctx, SoundRecord& r) {
  if (!r.ring) return StepOutcome::kNoRing;
  FollowCursor(r);
  const bool pending = r.pending_loop_end != 0;
  const int64_t end = pending ? r.pending_loop_end : r.loop_end;
  const int64_t start = pending ? r.pending_loop_start : r.loop_start;
  if (r.bytes_per_second <= 0 || r.played_bytes * 1000 / r.bytes_per_second < end) return StepOutcome::kServed;
  r.pending_loop_end = 0;
  r.pending_loop_start = 0;
  if (r.passes_done + 1 == r.play_count) {
    r.play_count = 0;
    r.passes_done = 0;
    r.played_bytes = 0;
    ReleaseAll(ctx, r);
    r.state = kStateIdle;
    return StepOutcome::kFinished;
  }
  ++r.passes_done;
  r.played_bytes = MsToBytes(r, start);
  return StepOutcome::kServed;
}

StepOutcome RefillStep(const SourceContext& ctx, SoundRecord& r) {
  if (!r.ring) return StepOutcome::kNoRing;
  const uint32_t h = r.buffer_size / 2;
  const uint32_t cursor = r.ring->WriteCursor();
  if (r.half_flag == 1 && cursor < h) {
    r.half_flag = 2;
    r.fill_offset = static_cast<int32_t>(h);
    RefillHalf(ctx, r);
  } else if (r.half_flag == 2 && cursor > h) {
    r.half_flag = 1;
    r.fill_offset = 0;
    RefillHalf(ctx, r);
  }
  return StepOutcome::kServed;
}

int PauseSound(const SourceContext& ctx, SoundRecord& r, uint32_t now) {
  if (r.state < kStateFading || r.pause_time != 0) return 0;
  if (!r.ring) return -1;
  FollowCursor(r);
  ReleaseBuffer(ctx, r);
  // 0 means "not paused": a clock that reads 0 counts as 1.
  r.pause_time = now != 0 ? now : 1;
  return 0;
}

int ResumeSound(const SourceContext& ctx, SoundRecord& r) {
  if (r.state < kStateFading || r.pause_time == 0) return 0;
  r.half_flag = 1;
  r.start_position = r.bytes_per_second > 0 ? ClampToInt32(r.played_bytes * 1000 / r.bytes_per_second) : 0;
  r.played_bytes = 0;
  r.last_play_cursor = 0;
  r.carry_count = 0;
  r.silence_due = 0;
  // A converted WAV keeps its converted samples and their format; the
  // others are parsed again from their file image. The loop end stays.
  const int32_t loop_end = r.loop_end;
  const int prepared = r.data_format == kFormatConverted ? CreateRing(ctx, r, r.format) : PrepareSound(ctx, r);
  r.loop_end = loop_end;
  if (prepared < 0) return -1;
  if (r.start_position >= r.loop_end) r.start_position = 0;
  if (SeekSound(ctx, r, r.start_position) < 0) return -1;
  r.played_bytes = r.decode_position;
  r.fill_offset = 0;
  return RefillHalf(ctx, r);
}

int32_t LevelProbe(const SoundRecord& r, int channel) {
  if (!r.ring) return -1;
  const PcmFormat& f = r.format;
  if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16)) return -1;
  const uint32_t cursor = r.ring->PlayCursor();
  if (cursor + static_cast<uint32_t>(f.block_align) > r.ring->size()) return -1;
  const uint8_t* frame = r.ring->bytes() + cursor;
  const int index = f.channels == 2 ? channel : 0;
  if (f.bits == 8) return std::abs(static_cast<int32_t>(frame[index]) - 128);
  const uint8_t* s = frame + index * 2;
  return std::abs(static_cast<int32_t>(static_cast<int16_t>(s[0] | s[1] << 8)));
}

}  // namespace kr::sound
