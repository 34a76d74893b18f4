/*
 * Plays the engine's mixed 16-bit stereo frames on SDL's default device, and turns WAV file images
 * into raw PCM with SDL's loader. The sound thread asks FramesWanted how many frames to mix and
 * hands them to Write. SDL's callback Feed drains the same ring on its own thread. Lost reports a
 * device that stopped or stalled, so it can be reopened. Until Open succeeds, FramesWanted, Write
 * and Lost do nothing.
 */
#include "platform/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace kr::platform {
namespace {

// The default device, fed from a ring of mixed frames. The sound thread is
// the only writer and the SDL callback the only reader; neither ever waits
// for the other. When the ring runs dry the callback plays silence.
class SdlAudioOutput final : public AudioOutput {
 public:
  // The ring holds kRingFrames frames of two int16 samples each.
  SdlAudioOutput() : ring_(new int16_t[kRingFrames * 2]) {}
  // The device is closed while the audio subsystem is still up; the subsystem is quit only if this
  // object started it.
  ~SdlAudioOutput() override {
    Close();
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // Open closes any previous device first, so it can be called again after Lost. The subsystem is
  // initialised once per object. A failed init reports kNoDriver, and a failed open is sorted by
  // Classify.
  AudioOpenResult Open(int rate) override {
    Close();
    if (!initialised_) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AudioOpenResult::kNoDriver;
      initialised_ = true;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlAudioOutput::Feed;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants, so
    // the mixer always works at one rate.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return Classify(SDL_GetError());
    // SDL opens the device paused, so resetting the counters here cannot race with Feed.
    read_.store(0);
    write_.store(0);
    // The lead the ring keeps over the device: three device periods, and
    // enough that the sound thread's 20 ms sleeps never let it run dry.
    lead_ = std::max<int64_t>(int64_t{have.samples} * 3, int64_t{rate} * 75 / 1000);
    lead_ = std::min<int64_t>(lead_, kRingFrames - 1);
    // Starts the stall clock now, so Lost does not count the time before the first callback.
    last_feed_ms_.store(SDL_GetTicks64());
    SDL_PauseAudioDevice(device_, 0);
    return AudioOpenResult::kOpened;
  }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

  // read_ and write_ are running 64-bit totals, never wrapped, so their difference is the fill
  // level. For example, with a lead of 3307 and 1000 frames queued, 2307 are wanted.
  int64_t FramesWanted() override {
    if (device_ == 0) return 0;
    const int64_t queued = static_cast<int64_t>(write_.load(std::memory_order_relaxed) -
                                                read_.load(std::memory_order_acquire));
    return queued < lead_ ? lead_ - queued : 0;
  }

  // Copies at most the free space and drops the rest of `frames`. A copy that crosses the end of
  // the ring is split: with w % kRingFrames = 32760 and n = 20, 8 frames go at the end and 12 at
  // the start. The release store publishes the samples before Feed can see the new count.
  void Write(const int16_t* frames, size_t count) override {
    if (device_ == 0) return;
    const uint64_t w = write_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const size_t space = kRingFrames - static_cast<size_t>(w - r);
    const size_t n = std::min(count, space);
    const size_t at = static_cast<size_t>(w % kRingFrames);
    const size_t first = std::min(n, kRingFrames - at);
    // Four bytes per frame: two 16-bit channels.
    std::memcpy(ring_.get() + at * 2, frames, first * 4);
    std::memcpy(ring_.get(), frames + first * 2, (n - first) * 4);
    write_.store(w + n, std::memory_order_release);
  }

  bool Lost() override {
    if (device_ == 0) return false;
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return true;
    // A device that takes nothing for two seconds while frames wait has
    // stalled (a sound server that went away without telling).
    const bool waiting = write_.load(std::memory_order_relaxed) != read_.load(std::memory_order_acquire);
    return waiting && SDL_GetTicks64() - last_feed_ms_.load(std::memory_order_relaxed) > 2000;
  }

  bool PacedByEngineClock() const override { return false; }

 private:
  // 32768 frames, about 0.7 s at 44100 Hz.
  static constexpr size_t kRingFrames = 1 << 15;

  // Mirrors Write from the reading side. Whatever the ring lacks is filled with zeros, so SDL
  // always gets `len` bytes. The release store on read_ hands the space back to Write.
  static void SDLCALL Feed(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlAudioOutput*>(user);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const size_t frames = static_cast<size_t>(len) / 4;
    const uint64_t r = self->read_.load(std::memory_order_relaxed);
    const uint64_t w = self->write_.load(std::memory_order_acquire);
    const size_t n = std::min(frames, static_cast<size_t>(w - r));
    const size_t at = static_cast<size_t>(r % kRingFrames);
    const size_t first = std::min(n, kRingFrames - at);
    std::memcpy(out, self->ring_.get() + at * 2, first * 4);
    std::memcpy(out + first * 2, self->ring_.get(), (n - first) * 4);
    std::memset(out + n * 2, 0, (frames - n) * 4);
    self->read_.store(r + n, std::memory_order_release);
    self->last_feed_ms_.store(SDL_GetTicks64(), std::memory_order_relaxed);
  }

  // SDL reports failures as text; the words of its drivers' messages
  // tell the kinds apart.
  static AudioOpenResult Classify(const char* error) {
    // Checks run in order and the first match wins; for example, "device busy: unsupported" gives
    // kBusy. A null or unmatched message gives kFailed.
    std::string e = error ? error : "";
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](const char* word) { return e.find(word) != std::string::npos; };
    if (has("busy") || has("in use")) return AudioOpenResult::kBusy;
    if (has("out of memory")) return AudioOpenResult::kOutOfMemory;
    if (has("format") || has("unsupported")) return AudioOpenResult::kInvalidFormat;
    if (has("no such") || has("no available") || has("not initialized") || has("no audio") || has("not found") ||
        has("connection refused"))
      return AudioOpenResult::kNoDriver;
    return AudioOpenResult::kFailed;
  }

  std::unique_ptr<int16_t[]> ring_;
  std::atomic<uint64_t> read_{0}, write_{0};
  std::atomic<uint64_t> last_feed_ms_{0};
  int64_t lead_ = 0;
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
};

class SdlWavConverter final : public WavConverter {
 public:
  // Passing 1 to SDL_LoadWAV_RW makes SDL close `rw` whether or not loading succeeds. The decoded
  // buffer is freed only after Store has copied it.
  bool Convert(std::span<const uint8_t> image, ConvertedPcm* out) override {
    SDL_RWops* rw = SDL_RWFromConstMem(image.data(), static_cast<int>(image.size()));
    if (!rw) return false;
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length)) return false;
    const bool ok = Store(spec, buffer, length, out);
    SDL_FreeWAV(buffer);
    return ok;
  }

 private:
  // SDL hands back the samples in the file's own width: 8 bits stay 8 bits,
  // everything else becomes 16-bit signed little-endian.
  static bool Store(const SDL_AudioSpec& spec, const Uint8* data, Uint32 length, ConvertedPcm* out) {
    // On every later failure, channels and rate may already have been written to *out.
    if (spec.channels == 0 || spec.freq <= 0) return false;
    out->channels = spec.channels;
    out->rate = spec.freq;
    const int width = SDL_AUDIO_BITSIZE(spec.format) / 8;
    if (width <= 0) return false;
    // The count covers all channels: a stereo 16-bit buffer of 400 bytes gives 200 samples.
    const size_t count = length / static_cast<size_t>(width);
    // Eight-bit output is unsigned. Flipping the top bit turns signed into unsigned: -128 becomes
    // 0x00 and 0 becomes 0x80.
    if (spec.format == AUDIO_U8 || spec.format == AUDIO_S8) {
      out->bits = 8;
      out->samples.assign(data, data + count);
      if (spec.format == AUDIO_S8)
        for (uint8_t& s : out->samples) s = static_cast<uint8_t>(s ^ 0x80);
      return true;
    }
    out->bits = 16;
    out->samples.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      const Uint8* p = data + i * static_cast<size_t>(width);
      int32_t v = 0;
      switch (spec.format) {
        case AUDIO_S16LSB: v = static_cast<int16_t>(p[0] | p[1] << 8); break;
        case AUDIO_S16MSB: v = static_cast<int16_t>(p[1] | p[0] << 8); break;
        // Unsigned 16-bit is offset by half the range: 0 becomes -32768 and 32768 becomes 0.
        case AUDIO_U16LSB: v = (p[0] | p[1] << 8) - 32768; break;
        case AUDIO_U16MSB: v = (p[1] | p[0] << 8) - 32768; break;
        // Keeps the top 16 bits through an arithmetic shift of the signed value; for example,
        // 0x7FFF0000 gives 0x7FFF.
        case AUDIO_S32LSB: v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                                    static_cast<uint32_t>(p[3]) << 24) >> 16;
          break;
        case AUDIO_S32MSB: v = static_cast<int32_t>(static_cast<uint32_t>(p[3]) | p[2] << 8 | p[1] << 16 |
                                                    static_cast<uint32_t>(p[0]) << 24) >> 16;
          break;
        case AUDIO_F32LSB:
        case AUDIO_F32MSB: {
          uint32_t bits = spec.format == AUDIO_F32LSB
                              ? (static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                              : (static_cast<uint32_t>(p[3]) | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24);
          float f;
          std::memcpy(&f, &bits, 4);
          // NaN and values beyond full scale are clipped.
          if (!(f >= -1.0f)) f = f != f ? 0.0f : -1.0f;
          if (f > 1.0f) f = 1.0f;
          // Full scale maps to ±32767, never to -32768.
          v = static_cast<int32_t>(f * 32767.0f);
          break;
        }
        // Any other format fails the whole conversion.
        default:
          return false;
      }
      // Each 16-bit sample is stored low byte first.
      out->samples[i * 2] = static_cast<uint8_t>(v & 0xFF);
      out->samples[i * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<AudioOutput> CreateSdlAudioOutput() { return std::make_unique<SdlAudioOutput>(); }
std::unique_ptr<WavConverter> CreateSdlWavConverter() { return std::make_unique<SdlWavConverter>(); }

}  // namespace kr::platform
