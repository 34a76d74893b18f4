// One sound and its data: loading and preparing WAV and Ogg Vorbis files,
// refills by halves with passes, loop points and leading silence, the play
// position and the end of the last pass, pause and resume, the level probe.
// The mixer stands in for the device; Serve plays it in short slices with
// the position and refill steps between them, as the sound thread does.
#include "sound/sound_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "platform/sdl_audio.h"
#include "sound/wav_format.h"
#include "tools/tones/tone_writer.h"

namespace kr::sound {
namespace {

// A ramp whose sample k is k (mod 32768): positions can be read off the
// samples.
tones::Samples Ramp(int frames, int rate = 44100, int channels = 1) {
  tones::Samples s;
  s.rate = rate;
  s.channels = channels;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s.data.push_back(static_cast<int16_t>(i % 32768));
  return s;
}

struct Fixture {
  Mixer mixer{44100};
  std::map<std::string, std::vector<uint8_t>> files;
  int reads = 0;
  SourceContext ctx;
  SoundRecord r;
  std::vector<int16_t> played;  // left channel of everything mixed

  Fixture() {
    ctx.mixer = &mixer;
    ctx.read_file = [this](std::string_view name, std::vector<uint8_t>* bytes) {
      ++reads;
      auto it = files.find(std::string(name));
      if (it == files.end()) return false;
      *bytes = it->second;
      return true;
    };
  }
  int Load(const std::string& name, uint8_t kind) {
    r.kind = kind;
    return LoadSound(ctx, r, name, false);
  }
  // Starts the sound as the play operation does (levels at unity).
  int Start() {
    if (StartPlayback(ctx, r) < 0) return -1;
    r.ring->Play();
    r.state = kStateSteady;
    return 0;
  }
  // Plays `frames` output frames.
  void Serve(int frames) {
    std::vector<int16_t> out(2 * 441);
    while (frames > 0) {
      const int n = std::min(frames, 441);
      mixer.Mix(out.data(), n);
      for (int i = 0; i < n; ++i) played.push_back(out[2 * i]);
      frames -= n;
      if (r.state >= kStateFading && PositionStep(ctx, r) == StepOutcome::kServed) RefillStep(ctx, r);
    }
  }
};

TEST(SoundSource, APcmWavPlaysFromItsImageAndItsLastPassEndsIt) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(22050));
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  EXPECT_EQ(f.r.state, kStateLoaded);
  EXPECT_EQ(f.r.data_format, kFormatPcmWav);
  EXPECT_EQ(f.r.length, 500);
  EXPECT_EQ(f.r.loop_end, 500);
  EXPECT_EQ(f.r.bytes_per_second, 88200);
  EXPECT_EQ(f.r.buffer_size, 88200u);
  f.r.play_count = f.r.loops_left = 1;
  ASSERT_EQ(f.Start(), 0);
  f.Serve(44100);
  // One pass, sample for sample, then silence; the sound is over.
  for (int i = 0; i < 22050; ++i) ASSERT_EQ(f.played[static_cast<size_t>(i)], i) << i;
  for (size_t i = 22050; i < f.played.size(); ++i) ASSERT_EQ(f.played[i], 0) << i;
  EXPECT_EQ(f.r.state, kStateIdle);
  EXPECT_FALSE(f.r.ring);
  EXPECT_TRUE(f.r.image.empty());
  EXPECT_EQ(f.r.file_name, "a.wav");  // a later play reads it again
}

TEST(SoundSource, PassesAfterTheFirstStartAtTheLoopStart) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(44100));  // 1000 ms
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.start_position = 100;
  f.r.loop_start = 600;
  f.r.loop_end = 800;
  f.r.play_count = f.r.loops_left = 3;
  ASSERT_EQ(f.Start(), 0);
  f.Serve(44100 * 2);
  // 100..800, then 600..800 twice: 700 + 200 + 200 ms.
  const std::vector<int16_t>& p = f.played;
  EXPECT_EQ(p[0], 4410);
  EXPECT_EQ(p[30869], 35279 % 32768);   // the last of the first pass (800 ms - 1 frame)
  EXPECT_EQ(p[30870], 26460);           // 600 ms
  EXPECT_EQ(p[30870 + 8820], 26460);    // and again
  EXPECT_EQ(p[30870 + 17639], 35279 % 32768);  // the end of the third pass
  EXPECT_EQ(p[30870 + 17640], 0);       // then silence
  EXPECT_EQ(f.r.state, kStateIdle);
}

TEST(SoundSource, ALoopEndChangedWhileAPassIsBufferedDoesNotCutThatPass) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(44100));
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.loop_end = 300;  // endless passes of 0..300 ms
  ASSERT_EQ(f.Start(), 0);
  f.Serve(13230 + 2000);  // into the second pass, which the refills decoded long ago
  EXPECT_EQ(f.r.passes_done, 1);
  EXPECT_EQ(f.r.pending_loop_end, 0);  // cleared when the first pass was counted
  // The decoder wraps again ahead of the cursor with the new end, and the
  // position step still counts the pass in the ring by the points in force
  // when it was decoded.
  f.Serve(8000);
  f.r.loop_end = 200;
  f.Serve(30000);
  EXPECT_GE(f.r.passes_done, 2);
  EXPECT_EQ(f.played[13230 * 2 - 1], 13229);  // the second pass ran to 300 ms
}

TEST(SoundSource, EdgesOfSeeking) {
  struct Case {
    const char* what;
    int64_t ms;
    int64_t decode_position, silence_due, source_position;
  } cases[] = {
      {"at the start", 0, 0, 0, 0},
      {"inside", 250, 22050, 0, 22050},
      {"at the end: 10 ms before it", 1000, 87318, 0, 87318},
      {"beyond the end", 5000, 87318, 0, 87318},
      // Leading silence in whole frames: 1 ms of 88200 bytes a second is
      // 88.2 bytes, 88 of them whole frames.
      {"1 ms before the start", -1, -88, 88, 0},
      {"300 ms before the start", -300, -26460, 26460, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.files["a.wav"] = tones::WavFile(Ramp(44100));
    ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
    ASSERT_EQ(SeekSound(f.ctx, f.r, c.ms), 0) << c.what;
    EXPECT_EQ(f.r.decode_position, c.decode_position) << c.what;
    EXPECT_EQ(f.r.silence_due, c.silence_due) << c.what;
    EXPECT_EQ(f.r.source_position, c.source_position) << c.what;
  }
}

TEST(SoundSource, ANegativeStartPlaysSilenceFirst) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(4410));
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.start_position = -50;
  f.r.play_count = f.r.loops_left = 1;
  ASSERT_EQ(f.Start(), 0);
  f.Serve(8000);
  for (int i = 0; i < 2205; ++i) ASSERT_EQ(f.played[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(f.played[2206], 1);
  EXPECT_EQ(f.played[2205 + 4409], 4409);
}

TEST(SoundSource, EightBitSoundsEndInTheirOwnSilence) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(tones::Sine(441, 100, 8000), 8);
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.play_count = f.r.loops_left = 1;
  ASSERT_EQ(f.Start(), 0);
  // The rest of the half after the data is 128, not 0 (a full-scale step).
  const uint8_t* ring = f.r.ring->bytes();
  for (uint32_t i = 800; i < f.r.buffer_size; ++i) ASSERT_EQ(ring[i], 128) << i;
}

TEST(SoundSource, ALoopOfNoLengthDoesNotHang) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(4410));
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.loop_start = 50;
  f.r.loop_end = 50;
  f.r.start_position = 50;
  ASSERT_EQ(f.Start(), 0);  // endless passes of nothing: silence
  f.Serve(4410);
  EXPECT_EQ(f.r.state, kStateSteady);
}

TEST(SoundSource, ALoopEndBeyondTheDataNeverReadsPastIt) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(441));  // 10 ms
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  f.r.loop_end = 5000;
  ASSERT_EQ(f.Start(), 0);
  f.Serve(44100);
  EXPECT_EQ(f.played[440], 440);
  EXPECT_EQ(f.played[441], 0);  // the pass ends with the samples the file holds
}

TEST(SoundSource, TheKeepAliveClipIsMadeWithoutAFile) {
  Fixture f;
  f.r.kind = kKindWav;
  ASSERT_EQ(LoadSound(f.ctx, f.r, " ", /*keep_alive=*/true), 0);
  EXPECT_EQ(f.reads, 0);
  EXPECT_EQ(f.r.format.rate, 8000);
  EXPECT_EQ(f.r.format.bits, 8);
  EXPECT_EQ(f.r.length, 500);
  ASSERT_EQ(f.Start(), 0);
  f.Serve(4410);
  for (int16_t s : f.played) ASSERT_EQ(s, 0);
}

TEST(SoundSource, AnOggSoundDecodesTheSameWhetherItsDecoderStaysOpenOrNot) {
  std::vector<int16_t> played[2];
  for (int keep = 0; keep < 2; ++keep) {
    Fixture f;
    f.ctx.keep_decoder = keep != 0;
    f.files["a.ogg"] = tones::OggFile(tones::Sine(441, 1500, 44100, 2));
    ASSERT_EQ(f.Load("a.ogg", kKindOgg), 0);
    EXPECT_EQ(f.r.data_format, kFormatOgg);
    EXPECT_EQ(f.r.length, 1500);
    f.r.loop_start = 700;
    f.r.play_count = f.r.loops_left = 3;
    ASSERT_EQ(f.Start(), 0);
    f.Serve(44100 * 4);
    EXPECT_EQ(f.r.state, kStateIdle);
    played[keep] = f.played;
  }
  EXPECT_EQ(played[0], played[1]);
}

// A damaged page in the middle of an Ogg sound is a gap: the sound goes on
// after it (whether its decoder stays open or not) instead of playing the
// half before it again and again.
TEST(SoundSource, AnOggSoundGoesOnPastADamagedPage) {
  // Stereo at the top quality: pages of a few hundred milliseconds.
  const std::vector<uint8_t> good = tones::OggFile(tones::Sine(441.5, 3000, 44100, 2), 1.0f);
  // A page in the middle of the file: well inside the audio.
  std::vector<size_t> pages;
  for (size_t i = 0; i + 4 <= good.size(); ++i)
    if (std::memcmp(good.data() + i, "OggS", 4) == 0) pages.push_back(i);
  ASSERT_GE(pages.size(), 6u);
  const size_t page = pages[pages.size() / 2];
  for (int keep = 0; keep < 2; ++keep) {
    Fixture f;
    f.ctx.keep_decoder = keep != 0;
    f.files["a.ogg"] = good;
    for (size_t i = page + 40; i < page + 48; ++i) f.files["a.ogg"][i] ^= 0x5a;
    ASSERT_EQ(f.Load("a.ogg", kKindOgg), 0);
    f.r.play_count = f.r.loops_left = 1;
    ASSERT_EQ(f.Start(), 0);
    f.Serve(44100 * 3 + 22050);
    EXPECT_EQ(f.r.state, kStateIdle) << keep;
    // Decoding went on past the damage (the damaged page itself is lost).
    EXPECT_GE(f.r.decode_position, int64_t{2} * 44100 * 4) << keep;
    // A sine of 441.5 Hz is out of phase with itself half a second and a
    // second later: no half of the output copies one of the two before it
    // (what a half that is never refilled again would play).
    const size_t h = 22050;
    auto half = [&](size_t k) { return f.played.begin() + static_cast<std::ptrdiff_t>(k * h); };
    for (size_t k = 1; (k + 1) * h <= 3 * 44100; ++k)
      for (size_t back = 1; back <= std::min<size_t>(k, 2); ++back)
        EXPECT_FALSE(std::equal(half(k - back), half(k - back + 1), half(k)))
            << "half " << k << " copies half " << k - back << ", keep " << keep;
  }
}

TEST(SoundSource, FilesThatCannotPlayLeaveNothingBehind) {
  std::map<std::string, std::vector<uint8_t>> files;
  files["chained.ogg"] = tones::OggFile(tones::Sine(441, 300), 0.4f, 1);
  const auto second = tones::OggFile(tones::Sine(882, 300), 0.4f, 2);
  files["chained.ogg"].insert(files["chained.ogg"].end(), second.begin(), second.end());
  files["text.wav"] = {'h', 'e', 'l', 'l', 'o'};
  // More than two channels (libvorbisenc leaks on six, so three).
  files["three.ogg"] = tones::OggFile(tones::Sine(441, 100, 44100, 3));
  files["good.wav"] = tones::WavFile(Ramp(100));
  for (const char* name : {"chained.ogg", "text.wav", "three.ogg", "missing.wav"}) {
    Fixture f;
    f.files = files;
    const std::string n = name;
    EXPECT_EQ(f.Load(n, n.ends_with(".ogg") ? kKindOgg : kKindWav), -1) << name;
    EXPECT_EQ(f.r.state, kStateIdle) << name;
    EXPECT_TRUE(f.r.image.empty()) << name;
    EXPECT_FALSE(f.r.ring) << name;
    EXPECT_EQ(f.r.length, 0) << name;
    // The next load of the same sound works.
    EXPECT_EQ(f.Load("good.wav", kKindWav), 0) << name;
  }
}

// Format fields that cannot describe a sound, in plain PCM files and in a
// file the converter takes (IEEE float): the load fails cleanly and marks
// the sound unplayable for the command to tell; nothing divides by them.
TEST(SoundSource, FormatFieldsThatCannotDescribeASoundFailTheLoad) {
  auto converter = platform::CreateSdlWavConverter();
  const std::vector<uint8_t> good = tones::WavFile(Ramp(4410, 44100, 2));  // 16-bit stereo, 44-byte header
  // Fields of the format chunk: 20 tag, 22 channels, 24 rate (4 bytes),
  // 32 block align, 34 bits per sample.
  auto patched = [&](std::initializer_list<std::pair<size_t, uint32_t>> fields) {
    std::vector<uint8_t> file = good;
    for (auto [at, value] : fields)
      for (size_t i = 0; i < (at == 24 ? 4u : 2u); ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return file;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"no channels", patched({{22, 0}})},
      {"three channels", patched({{22, 3}, {32, 6}})},
      {"no rate", patched({{24, 0}})},
      {"no bits", patched({{34, 0}, {32, 0}})},
      {"12 bits", patched({{34, 12}, {32, 3}})},
      {"block align 0", patched({{32, 0}})},
      {"block align 3 for 16-bit stereo", patched({{32, 3}})},
      {"block align 8 for 16-bit stereo", patched({{32, 8}})},
      {"float, no channels", patched({{20, 3}, {22, 0}, {32, 8}, {34, 32}})},
      {"float, no rate", patched({{20, 3}, {24, 0}, {32, 8}, {34, 32}})},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ctx.converter = converter.get();
    f.files["bad.wav"] = c.file;
    f.files["good.wav"] = good;
    EXPECT_EQ(f.Load("bad.wav", kKindWav), -1) << c.what;
    EXPECT_TRUE(f.r.unplayable) << c.what;
    EXPECT_EQ(f.r.state, kStateIdle) << c.what;
    EXPECT_FALSE(f.r.ring) << c.what;
    EXPECT_EQ(f.r.length, 0) << c.what;
    EXPECT_EQ(f.Load("good.wav", kKindWav), 0) << c.what;
    EXPECT_FALSE(f.r.unplayable) << c.what;
  }
}

TEST(SoundSource, PauseKeepsThePlaceAndResumeGoesOnFromIt) {
  Fixture f;
  f.files["a.wav"] = tones::WavFile(Ramp(30000));
  ASSERT_EQ(f.Load("a.wav", kKindWav), 0);
  ASSERT_EQ(f.Start(), 0);
  f.Serve(8820);  // 200 ms
  ASSERT_EQ(PauseSound(f.ctx, f.r, 1234), 0);
  EXPECT_FALSE(f.r.ring);
  EXPECT_EQ(f.r.pause_time, 1234u);
  EXPECT_EQ(f.r.played_bytes, 8820 * 2);
  ASSERT_EQ(ResumeSound(f.ctx, f.r), 0);
  EXPECT_EQ(f.r.start_position, 200);
  f.r.ring->Play();
  f.r.pause_time = 0;
  f.played.clear();
  f.Serve(100);
  EXPECT_EQ(f.played[0], 8820);
}

TEST(SoundSource, ACompressedWavIsConvertedAndResumesFromItsConvertedSamples) {
  Fixture f;
  auto converter = platform::CreateSdlWavConverter();
  f.ctx.converter = converter.get();
  // IEEE float samples (format 3): 0.5 and -0.25, over and over.
  std::vector<uint8_t> data;
  for (int i = 0; i < 8000; ++i) {
    float v = i % 2 ? -0.25f : 0.5f;
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    data.insert(data.end(), b, b + 4);
  }
  ByteWriter w;
  w.Text("RIFF");
  w.U32(0);
  w.Text("WAVEfmt ");
  w.U32(16);
  w.U16(3);
  w.U16(1);
  w.U32(8000);
  w.U32(32000);
  w.U16(4);
  w.U16(32);
  w.Text("data");
  w.U32(static_cast<uint32_t>(data.size()));
  w.Bytes(data.data(), data.size());
  w.PatchU32(4, static_cast<uint32_t>(w.size() - 8));
  f.files["float.wav"] = w.Take();
  ASSERT_EQ(f.Load("float.wav", kKindWav), 0);
  EXPECT_EQ(f.r.data_format, kFormatConverted);
  EXPECT_EQ(f.r.format.bits, 16);
  EXPECT_EQ(f.r.length, 1000);
  ASSERT_EQ(f.Start(), 0);
  ASSERT_EQ(PauseSound(f.ctx, f.r, 1), 0);
  ASSERT_EQ(ResumeSound(f.ctx, f.r), 0);
  EXPECT_EQ(f.r.data_format, kFormatConverted);
  const uint8_t* ring = f.r.ring->bytes();
  EXPECT_EQ(static_cast<int16_t>(ring[0] | ring[1] << 8), 16383);
  EXPECT_EQ(static_cast<int16_t>(ring[2] | ring[3] << 8), -8191);
}

TEST(SoundSource, AnAdpcmWavPlaysAsTheSixteenBitPcmItDecodesTo) {
  Fixture f;
  auto converter = platform::CreateSdlWavConverter();
  f.ctx.converter = converter.get();
  // IMA ADPCM (format 0x11), mono at 22050: blocks of 256 bytes, each a
  // 4-byte header (first sample, step index) and 504 nibbles, 505 samples.
  const int blocks = 8;
  ByteWriter w;
  w.Text("RIFF");
  w.U32(0);
  w.Text("WAVEfmt ");
  w.U32(20);
  w.U16(0x11);
  w.U16(1);
  w.U32(22050);
  w.U32(22050 * 256 / 505);
  w.U16(256);
  w.U16(4);
  w.U16(2);    // extra bytes
  w.U16(505);  // samples per block
  w.Text("fact");
  w.U32(4);
  w.U32(505 * blocks);
  w.Text("data");
  w.U32(256 * blocks);
  for (int b = 0; b < blocks; ++b) {
    w.U16(1000);  // the block's first sample
    w.U8(0);      // step index
    w.U8(0);
    for (int i = 0; i < 252; ++i) w.U8(0x11);  // small steps up
  }
  w.PatchU32(4, static_cast<uint32_t>(w.size() - 8));
  f.files["ima.wav"] = w.Take();
  ASSERT_EQ(f.Load("ima.wav", kKindWav), 0);
  EXPECT_EQ(f.r.data_format, kFormatConverted);
  EXPECT_EQ(f.r.format.bits, 16);
  EXPECT_EQ(f.r.format.channels, 1);
  EXPECT_EQ(f.r.format.rate, 22050);
  EXPECT_EQ(f.r.pcm_size, 2u * 505 * blocks);
  EXPECT_EQ(f.r.length, 505 * blocks * 1000 / 22050);
  ASSERT_EQ(f.Start(), 0);
  const uint8_t* ring = f.r.ring->bytes();
  EXPECT_EQ(static_cast<int16_t>(ring[0] | ring[1] << 8), 1000);
  EXPECT_GT(static_cast<int16_t>(ring[200] | ring[201] << 8), 1000);
}

TEST(SoundSource, TheLevelProbeReadsTheFrameAtTheCursor) {
  Fixture f;
  tones::Samples s;
  s.channels = 2;
  s.data.assign(2 * 4410, 5);  // 100 ms
  s.data[0] = 1000;
  s.data[1] = -2000;
  f.files["s.wav"] = tones::WavFile(s);
  ASSERT_EQ(f.Load("s.wav", kKindWav), 0);
  EXPECT_EQ(LevelProbe(f.r, 0), 0);  // nothing written yet: silence at the cursor
  ASSERT_EQ(f.Start(), 0);
  EXPECT_EQ(LevelProbe(f.r, 0), 1000);
  EXPECT_EQ(LevelProbe(f.r, 1), 2000);
  f.r.ring.reset();
  EXPECT_EQ(LevelProbe(f.r, 0), -1);
  // 8-bit mono answers its one channel for both.
  Fixture g;
  tones::Samples m;
  m.rate = 8000;
  m.data.assign(800, static_cast<int16_t>(72 * 256));
  g.files["m.wav"] = tones::WavFile(m, 8);
  ASSERT_EQ(g.Load("m.wav", kKindWav), 0);
  ASSERT_EQ(g.Start(), 0);
  EXPECT_EQ(LevelProbe(g.r, 0), 72);
  EXPECT_EQ(LevelProbe(g.r, 1), 72);
}

}  // namespace
}  // namespace kr::sound
