// 32 Ogg Vorbis streams (44.1 kHz stereo, about 128 kbit/s) playing at
// once. Every entry handles one second of audio per iteration, so its time
// per iteration is the share of one core the work takes:
//   SoundThread/32Streams/<keep>   the whole sound thread: 50 service cycles
//                                  of 20 ms (queue, fades, position and refill
//                                  steps, Ogg decoding into the rings, mixing
//                                  and clipping), driven through Step as the
//                                  fixed-clock engine does. keep 1 keeps each
//                                  decoder open between refills; keep 0 opens
//                                  the stream and seeks anew for every refill
//   BareDecode/32Streams           libvorbisfile alone decoding the same
//                                  second of the same streams (the floor)
//   Mixer/32Rings                  the mixer alone over 32 filled rings (a
//                                  quarter of them resampled)
// SoundThread over BareDecode is what streaming and mixing cost on top of
// decoding. The CPU column counts the whole process (the sound thread does
// the work while the benchmark thread waits for each cycle), so it is the
// sound thread's share of a core even on a busy machine; the time column
// adds the hand-offs between the two threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "core/error_report.h"
#include "platform/test_platform.h"
#include "sound/mixer.h"
#include "sound/sound_system.h"
#include "tools/tones/tone_writer.h"

namespace kr::sound {
namespace {

constexpr int kStreams = 32;

// Ten-second stereo pieces, a different chord in each, so that every
// decoder does real work.
const std::vector<std::vector<uint8_t>>& Streams() {
  static const std::vector<std::vector<uint8_t>> files = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kStreams; ++i) {
      tones::Samples a = tones::Sine(220.0 * std::pow(2.0, i / 12.0), 10000, 44100, 2, 0.3);
      const tones::Samples b = tones::Sine(330.0 * std::pow(2.0, i / 7.0), 10000, 44100, 2, 0.2);
      for (size_t k = 0; k < a.data.size(); ++k)
        a.data[k] = static_cast<int16_t>(a.data[k] + b.data[k] + static_cast<int16_t>((k * 2654435761u >> 20) & 63));
      out.push_back(tones::OggFile(a, 0.4f, static_cast<uint32_t>(i + 1)));
    }
    return out;
  }();
  return files;
}

struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

size_t Read(void* out, size_t size, size_t count, void* source) {
  auto* f = static_cast<MemoryFile*>(source);
  const size_t n = std::min(size * count, f->bytes->size() - f->at);
  std::memcpy(out, f->bytes->data() + f->at, n);
  f->at += n;
  return size ? n / size : 0;
}
int Seek(void* source, ogg_int64_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(source);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->at) : int64_t(f->bytes->size());
  f->at = static_cast<size_t>(base + offset);
  return 0;
}
long Tell(void* source) { return static_cast<long>(static_cast<MemoryFile*>(source)->at); }

void BM_BareDecode(benchmark::State& state) {
  const auto& files = Streams();
  std::vector<MemoryFile> sources(kStreams);
  std::vector<OggVorbis_File> vf(kStreams);
  for (int i = 0; i < kStreams; ++i) {
    sources[i].bytes = &files[static_cast<size_t>(i)];
    ov_open_callbacks(&sources[i], &vf[i], nullptr, 0, ov_callbacks{Read, Seek, nullptr, Tell});
  }
  char buffer[4096];
  for (auto _ : state) {
    for (int i = 0; i < kStreams; ++i) {
      long left = 44100 * 4;  // one second of 16-bit stereo
      while (left > 0) {
        const long n = ov_read(&vf[i], buffer, static_cast<int>(std::min<long>(left, sizeof buffer)), 0, 2, 1, nullptr);
        if (n <= 0) {
          ov_pcm_seek(&vf[i], 0);
          continue;
        }
        left -= n;
      }
      benchmark::DoNotOptimize(buffer[0]);
    }
  }
  for (auto& f : vf) ov_clear(&f);
}

// The sound thread with 32 endless Ogg sounds, served in stepped mode on a
// fixed clock: each iteration advances the clock by 20 ms 50 times.
void BM_SoundThread(benchmark::State& state) {
  const bool keep = state.range(0) != 0;
  platform::TestPlatform p;
  p.fake_audio.keep_frames = false;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors(p.recording_dialogs, stop);
  SoundTree tree;
  (void)tree.Create("S0", true, 0, std::make_unique<SoundRecord>());
  const auto& files = Streams();
  SoundSystemContext c;
  c.clock = &p.fixed_clock;
  c.dialogs = &p.recording_dialogs;
  c.errors = &errors;
  c.output = &p.fake_audio;
  c.tree = &tree;
  c.stop_flag = &stop;
  c.read_file = [&files](std::string_view name, std::vector<uint8_t>* bytes) {
    *bytes = files[static_cast<size_t>(std::stoi(std::string(name)))];
    return true;
  };
  SoundSystemOptions o;
  o.mode = 1;
  o.stepped = true;
  o.keep_decoder = keep;
  SoundSystem sound(std::move(c), o);
  if (sound.Start() != 0) {
    state.SkipWithError("the sound system did not start");
    return;
  }
  for (int i = 0; i < kStreams; ++i) {
    SoundNode* n;
    {
      std::lock_guard lock(sound.lock());
      n = tree.Create("S0/s" + std::to_string(i), false, kScriptSoundOrder, std::make_unique<SoundRecord>()).value();
      n->payload->kind = kKindOgg;
    }
    sound.WaitForOperation(sound.Post(n, kOpLoad, 0, std::to_string(i)));
    sound.Post(n, kOpSetVolume, 64);
    sound.Post(n, kOpPlay, 0);
  }
  // Into the steady state: every stream has refilled a few times.
  for (int i = 0; i < 100; ++i) {
    p.fixed_clock.Advance(20);
    sound.Step();
  }
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      p.fixed_clock.Advance(20);
      sound.Step();
    }
  }
  sound.Stop();
}

void BM_Mixer(benchmark::State& state) {
  Mixer mixer(44100);
  std::vector<std::unique_ptr<SoundRing>> rings;
  std::vector<uint8_t> noise(44100 * 4);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (int i = 0; i < kStreams; ++i) {
    rings.push_back(SoundRing::Create({2, 16, 44100, 4}, 44100 * 4));
    rings.back()->Write(0, noise.data(), static_cast<uint32_t>(noise.size()));
    rings.back()->SetVolume(-1200);
    rings.back()->SetPan((i - 16) * 300);
    if (i % 4 == 0) rings.back()->SetFrequency(48000);  // some resample
    mixer.Attach(rings.back().get());
    rings.back()->Play();
  }
  std::vector<int16_t> out(2 * 882);
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) mixer.Mix(out.data(), 882);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_BareDecode)->Name("BareDecode/32Streams")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_SoundThread)
    ->Name("SoundThread/32Streams")
    ->Arg(1)
    ->Arg(0)
    ->ArgName("keep")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Mixer)->Name("Mixer/32Rings")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace kr::sound
