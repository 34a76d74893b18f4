// Writes the demo's music and sound effects into a folder:
//   sound/theme.ogg   a quiet spring tune (about 23 s) that loops seamlessly
//   sound/page.wav    a soft tick for turning a page
//   sound/select.wav  two rising notes for moving the choice
//   sound/decide.wav  a small bell arpeggio for choosing
// Everything is synthesised here from sines and envelopes (no recordings),
// so the files can be made again at every build. They belong to the demo
// and share its licence (demo/LICENSE).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "tools/tones/tone_writer.h"

namespace {

namespace fs = std::filesystem;
using kr::tones::Samples;

constexpr double kPi = std::numbers::pi;

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A stereo mix in floating point; Add places a voice with a pan (-1 left,
// +1 right) and wraps what runs past the end to the start, so the piece
// loops without a seam.
struct Mix {
  int rate;
  std::vector<double> left, right;
  Mix(int r, double seconds)
      : rate(r), left(static_cast<size_t>(seconds * r)), right(static_cast<size_t>(seconds * r)) {}
  size_t size() const { return left.size(); }
  void Add(size_t at, const std::vector<double>& voice, double pan) {
    const double gl = std::cos((pan + 1) * kPi / 4), gr = std::sin((pan + 1) * kPi / 4);
    for (size_t i = 0; i < voice.size(); ++i) {
      const size_t k = (at + i) % size();
      left[k] += voice[i] * gl;
      right[k] += voice[i] * gr;
    }
  }
  Samples ToSamples(double peak) const {
    double most = 1e-9;
    for (size_t i = 0; i < size(); ++i) most = std::max({most, std::fabs(left[i]), std::fabs(right[i])});
    Samples s;
    s.rate = rate;
    s.channels = 2;
    s.data.resize(2 * size());
    for (size_t i = 0; i < size(); ++i) {
      s.data[2 * i] = static_cast<int16_t>(std::lround(left[i] / most * peak * 32767));
      s.data[2 * i + 1] = static_cast<int16_t>(std::lround(right[i] / most * peak * 32767));
    }
    return s;
  }
};

// A plucked note: a few harmonics under an exponential decay with a short
// attack (a music box or a koto more than a piano).
std::vector<double> Pluck(int rate, double hz, double seconds, double decay, double level) {
  std::vector<double> v(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::min(1.0, t / 0.004) * std::exp(-t / decay);
    const double x = 2 * kPi * hz * t;
    v[i] = level * env * (std::sin(x) + 0.35 * std::sin(2 * x) * std::exp(-t / (decay * 0.4)) + 0.12 * std::sin(3 * x));
  }
  return v;
}

// A soft pad: two slightly detuned sines that swell and fade.
std::vector<double> Pad(int rate, double hz, double seconds, double level) {
  std::vector<double> v(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = std::sin(kPi * t / seconds);
    v[i] = level * env * env * (std::sin(2 * kPi * hz * t) + 0.6 * std::sin(2 * kPi * (hz * 1.003) * t));
  }
  return v;
}

Samples Theme() {
  const int rate = 44100;
  const double beat = 60.0 / 84.0;
  const int bars = 8;
  Mix mix(rate, bars * 4 * beat);
  auto at = [&](double beats) { return static_cast<size_t>(beats * beat * rate); };
  // I - vi - IV - V, twice: C, A minor, F, G (MIDI roots of the bass).
  const int roots[bars] = {48, 45, 41, 43, 48, 45, 41, 43};
  const int chords[bars][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62},
                               {60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int b = 0; b < bars; ++b) {
    mix.Add(at(b * 4.0), Pluck(rate, NoteHz(roots[b]), 3.0, 0.9, 0.55), 0.0);
    mix.Add(at(b * 4.0 + 2), Pluck(rate, NoteHz(roots[b] + 7), 2.0, 0.6, 0.3), 0.0);
    for (int k = 0; k < 3; ++k) mix.Add(at(b * 4.0), Pad(rate, NoteHz(chords[b][k]), 4 * beat + 0.6, 0.12), -0.4 + 0.4 * k);
  }
  // A pentatonic melody, one note per beat (0 = a rest), an octave up.
  const int melody[bars * 4] = {76, 79, 81, 79, 76, 74, 72, 0, 72, 74, 76, 74, 72, 69, 67, 0,
                                69, 72, 74, 76, 79, 76, 74, 72, 74, 76, 74, 71, 67, 0, 0, 0};
  for (int n = 0; n < bars * 4; ++n)
    if (melody[n] != 0) mix.Add(at(n), Pluck(rate, NoteHz(melody[n]), 1.8, 0.45, 0.5), 0.35);
  // Echoes of the melody half a beat later, quieter and on the other side.
  for (int n = 0; n < bars * 4; ++n)
    if (melody[n] != 0) mix.Add(at(n + 0.5), Pluck(rate, NoteHz(melody[n] + 12), 1.2, 0.3, 0.12), -0.5);
  return mix.ToSamples(0.6);
}

Samples Effect(const std::vector<std::pair<double, double>>& notes, double seconds, double decay) {
  const int rate = 22050;
  Mix mix(rate, seconds);
  for (const auto& [start, hz] : notes) {
    std::vector<double> v = Pluck(rate, hz, seconds - start, decay, 1.0);
    // No wrap for effects: what runs past the end is cut.
    v.resize(std::min(v.size(), mix.size() - static_cast<size_t>(start * rate)));
    mix.Add(static_cast<size_t>(start * rate), v, 0.0);
  }
  Samples stereo = mix.ToSamples(0.5);
  Samples mono;
  mono.rate = rate;
  for (size_t i = 0; i < stereo.frames(); ++i) mono.data.push_back(stereo.data[2 * i]);
  return mono;
}

// A short tick: a few cycles of a high note under a very fast decay.
Samples Tick() { return Effect({{0.0, 2093.0}}, 0.08, 0.012); }

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kr_make_sound OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / "sound";
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok = Write(dir / "theme.ogg", kr::tones::OggFile(Theme(), 0.3f));
  ok = Write(dir / "page.wav", kr::tones::WavFile(Tick())) && ok;
  ok = Write(dir / "select.wav", kr::tones::WavFile(Effect({{0.0, NoteHz(88)}, {0.07, NoteHz(93)}}, 0.35, 0.08))) && ok;
  ok = Write(dir / "decide.wav",
             kr::tones::WavFile(Effect({{0.0, NoteHz(84)}, {0.08, NoteHz(88)}, {0.16, NoteHz(91)}, {0.24, NoteHz(96)}},
                                       0.9, 0.2))) &&
       ok;
  if (!ok) {
    std::fprintf(stderr, "kr_make_sound: could not write into %s\n", dir.string().c_str());
    return 1;
  }
  return 0;
}
