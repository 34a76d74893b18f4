// Runs one script test: compiles a script written in the Kirano script
// language with krcom into a fresh game folder, runs it with
//   kirano --headless --fixed-clock --frames N --dump-vars FILE
// and checks the expectations written in the script as comment lines:
//
//   //! frames 10                  frame steps to run (default 30)
//   //! expect total = 6           a variable (by name or v1000) holds a value
//   //! expect grid[1, 2] = 7      one element of an array
//   //! expect list = {1, 2, 3}    every element of an array
//   //! expect name = "テキスト"     texts are compared in Shift-JIS
//   //! expect-error 108180        the run reports this engine error
//   //! expect-exit 2              the engine's exit status (default 0 without expect-error)
//   //! expect-stderr text         the engine's stderr holds this text (a warning, a message)
//   //! expect-compile-error 12: unknown label     krcom fails with this text (at line 12)
//   //! set debug = 1              a project setting passed to krcom --set
//   //! args one two               command-line arguments of the script
//   //! xfail why                  known to fail for now: failing passes, passing fails
//   //! screenshot scene.png       the picture of window 0 after the last frame (--screenshot)
//   //! screenshot scene.png 2     equals the PNG beside the script, every channel of every
//                                  pixel within 2 (default 0: pixel for pixel)
//   //! pixel 10 20 = 0xB0B010 ~12 one pixel of the picture of window 0 after the last frame,
//                                  every channel within 12 (default 0)
//
// Sound files are made in the game folder before the script is compiled:
//
//   //! tone a.wav 441 1000        a sine of 441 Hz for 1000 ms at half of full scale
//                                  (-9.03 dB RMS); also RATE CHANNELS BITS after the
//                                  length (default 44100 1 16); a name ending in .ogg
//                                  is written as Ogg Vorbis (16-bit)
//   //! tones b.wav 441 300 882 300  tones one after the other (44100 Hz mono, 16-bit)
//   //! chain c.ogg a.ogg b.ogg     two Ogg files one after the other (a chained file)
//   //! file bogus.wav not a sound   a file holding the text (a name may hold folders: Notes/a.txt)
//   //! damage a.wav cut 100       damages a file made above: cut to 100 bytes,
//   //! damage a.wav set 22 00 00  bytes set from an offset (hexadecimal bytes)
//
// Any audio expectation runs the engine with --audio-out and checks the
// mixed output (16-bit stereo at 44100 Hz; times in ms of the output):
//
//   //! audio-frames = 44100                 the output holds this many frames
//   //! audio-level 500 600 left = -9.03     RMS of the window in dB of full scale,
//                                            within 1 dB (or a tolerance after it)
//   //! audio-level 500 600 right = silent   every sample of the window is 0
//   //! audio-pitch 0 500 left = 441         the frequency of the window by its zero
//                                            crossings, within 1 % (or a % after it)
//   //! audio-sounding 0 1500 left = 17 1000 the first and the last sample of the window
//                                            that is not 0 lie at these times, within
//                                            1 ms (or a tolerance in ms after them)
//   //! audio-repeat                         a second run writes the same bytes
//
// With --data DIR the files of DIR (made by the build, such as test movies)
// are copied into the game folder beside the script's own.
// KR_SCRIPT_UPDATE_SCREENSHOTS=1 writes the run's picture over the expected
// PNG instead of comparing (look at it before committing it); a failed
// comparison keeps the run's picture in the temporary folder and names it.
//
// A test is a .krs file, or a folder holding main.krs (and the files it
// includes or loads). Every failure names the script line of its expectation.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "platform/subprocess.h"
#include "tests/support/picture_compare.h"
#include "tools/tones/tone_writer.h"

namespace fs = std::filesystem;

namespace {

struct Expectation {
  int line = 0;
  std::string name;            // variable name or v<number>
  std::vector<int64_t> index;  // subscripts; empty = element 0 or the whole array
  bool whole = false;          // {a, b, c}
  std::vector<std::string> values;  // as written (texts with their quotes)
  std::string source;          // the directive, for messages
};

struct Test {
  std::string path;  // the .krs file (or main.krs of a folder test)
  int frames = 30;
  std::vector<Expectation> expects;
  std::vector<std::pair<int, int32_t>> errors;  // (line, number)
  std::optional<std::pair<int, int>> exit_code;
  std::vector<std::pair<int, std::string>> stderr_texts;     // (line, text)
  std::optional<std::pair<int, std::string>> compile_error;  // (line of directive, "LINE: text" or "text")
  std::vector<std::string> sets, args;
  std::string xfail;
  struct Screenshot {
    int line = 0;
    std::string file;  // beside the script
    int tolerance = 0;
  };
  std::optional<Screenshot> screenshot;
  // Sound files to make: (line, words of the directive).
  std::vector<std::pair<int, std::vector<std::string>>> sound_files;
  struct AudioCheck {
    int line = 0;
    std::string kind;  // "frames", "level", "pitch"
    double from = 0, to = 0;
    std::string channel;
    std::string expected;
    double expected_end = 0;  // sounding: the last sample
    double tolerance = -1;
    std::string source;
  };
  std::vector<AudioCheck> audio_checks;
  bool audio_repeat = false;
  int audio_repeat_line = 0;
  bool audio() const { return !audio_checks.empty() || audio_repeat; }
  struct Pixel {
    int line = 0;
    int x = 0, y = 0;
    uint32_t rgb = 0;
    int tolerance = 0;
  };
  std::vector<Pixel> pixels;
};

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::vector<std::string> failures;
std::string display_path;

void Fail(int line, const std::string& what) {
  failures.push_back(display_path + ":" + std::to_string(line) + ": " + what);
}

std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Splits "a, b, {c}" at top-level commas, keeping quoted texts whole.
std::vector<std::string> SplitValues(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) cur += s[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == ',') {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!Trim(cur).empty() || !out.empty()) out.push_back(Trim(cur));
  return out;
}

bool ParseTest(const std::string& path, Test* t) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  t->path = path;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string s = Trim(line);
    if (s.rfind("//!", 0) != 0) continue;
    s = Trim(s.substr(3));
    std::string word = s.substr(0, s.find_first_of(" \t"));
    std::string rest = Trim(s.substr(word.size()));
    if (word == "frames") {
      t->frames = std::atoi(rest.c_str());
    } else if (word == "expect") {
      Expectation e;
      e.line = number;
      e.source = rest;
      size_t eq = rest.find('=');
      if (eq == std::string::npos) {
        Fail(number, "expect needs NAME = VALUE");
        continue;
      }
      std::string lhs = Trim(rest.substr(0, eq));
      std::string rhs = Trim(rest.substr(eq + 1));
      size_t br = lhs.find('[');
      e.name = Trim(lhs.substr(0, br));
      if (br != std::string::npos) {
        std::string inner = lhs.substr(br + 1, lhs.rfind(']') - br - 1);
        for (auto& part : SplitValues(inner)) e.index.push_back(std::strtoll(part.c_str(), nullptr, 0));
      }
      if (!rhs.empty() && rhs.front() == '{' && rhs.back() == '}') {
        e.whole = true;
        e.values = SplitValues(rhs.substr(1, rhs.size() - 2));
      } else {
        e.values = {rhs};
      }
      t->expects.push_back(std::move(e));
    } else if (word == "expect-error") {
      t->errors.emplace_back(number, std::atoi(rest.c_str()));
    } else if (word == "expect-stderr") {
      t->stderr_texts.emplace_back(number, rest);
    } else if (word == "expect-exit") {
      t->exit_code = std::make_pair(number, std::atoi(rest.c_str()));
    } else if (word == "expect-compile-error") {
      t->compile_error = std::make_pair(number, rest);
    } else if (word == "set") {
      std::string key = Trim(rest.substr(0, rest.find('=')));
      std::string value = rest.find('=') == std::string::npos ? "" : Trim(rest.substr(rest.find('=') + 1));
      t->sets.push_back(key + "=" + value);
    } else if (word == "args") {
      std::istringstream words(rest);
      std::string a;
      while (words >> a) t->args.push_back(a);
    } else if (word == "screenshot") {
      std::istringstream words(rest);
      Test::Screenshot shot;
      shot.line = number;
      words >> shot.file >> shot.tolerance;
      if (shot.file.empty()) Fail(number, "screenshot needs the name of a PNG file");
      t->screenshot = shot;
    } else if (word == "tone" || word == "tones" || word == "chain" || word == "file" || word == "damage") {
      std::vector<std::string> w = Words(rest);
      if (word == "file") {
        // The text is everything after the name.
        const std::string name = w.empty() ? "" : w[0];
        w = {word, name, Trim(rest.substr(std::min(rest.size(), name.size())))};
      } else {
        w.insert(w.begin(), word);
      }
      t->sound_files.emplace_back(number, w);
    } else if (word == "audio-frames" || word == "audio-level" || word == "audio-pitch" ||
               word == "audio-sounding") {
      Test::AudioCheck c;
      c.line = number;
      c.kind = word.substr(6);
      c.source = s;
      const size_t eq = rest.find('=');
      if (eq == std::string::npos) {
        Fail(number, word + " needs '= VALUE'");
        continue;
      }
      const std::vector<std::string> lhs = Words(rest.substr(0, eq));
      const std::vector<std::string> rhs = Words(rest.substr(eq + 1));
      if (rhs.empty() || (c.kind != "frames" && lhs.size() != 3)) {
        Fail(number, "malformed " + word);
        continue;
      }
      if (c.kind != "frames") {
        c.from = std::atof(lhs[0].c_str());
        c.to = std::atof(lhs[1].c_str());
        c.channel = lhs[2];
      }
      c.expected = rhs[0];
      if (c.kind == "sounding") {
        if (rhs.size() < 2) {
          Fail(number, "audio-sounding needs '= FIRST LAST'");
          continue;
        }
        c.expected_end = std::atof(rhs[1].c_str());
        if (rhs.size() > 2) c.tolerance = std::atof(rhs[2].c_str());
      } else if (rhs.size() > 1) {
        c.tolerance = std::atof(rhs[1].c_str());
      }
      t->audio_checks.push_back(c);
    } else if (word == "audio-repeat") {
      t->audio_repeat = true;
      t->audio_repeat_line = number;
    } else if (word == "pixel") {
      // pixel X Y = 0xRRGGBB [~T]
      Test::Pixel px;
      px.line = number;
      std::istringstream words(rest);
      std::string eq, colour, tolerance;
      words >> px.x >> px.y >> eq >> colour >> tolerance;
      px.rgb = static_cast<uint32_t>(std::strtoul(colour.c_str(), nullptr, 0));
      if (!tolerance.empty() && tolerance[0] == '~') px.tolerance = std::atoi(tolerance.c_str() + 1);
      if (eq != "=" || colour.empty()) Fail(number, "pixel needs X Y = 0xRRGGBB [~TOLERANCE]");
      t->pixels.push_back(px);
    } else if (word == "xfail") {
      t->xfail = rest.empty() ? "known failure" : rest;
    } else {
      Fail(number, "unknown directive '//! " + word + "'");
    }
  }
  return true;
}

// One variable of the engine's dump: type letter, dims and element texts.
struct DumpedVariable {
  char type = 'i';
  std::vector<int64_t> dims;
  std::vector<std::string> elements;  // numbers as written; texts unescaped (Shift-JIS)
};

std::map<uint32_t, DumpedVariable> ParseDump(const std::string& text) {
  std::map<uint32_t, DumpedVariable> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != 'v') continue;
    size_t sp = line.find(' ');
    uint32_t number = static_cast<uint32_t>(std::strtoul(line.c_str() + 1, nullptr, 10));
    DumpedVariable v;
    size_t p = sp + 1;
    v.type = p < line.size() ? line[p] : '?';
    p += 2;
    size_t colon = line.find(" :", p);
    if (colon == std::string::npos) continue;
    for (auto& d : SplitValues(line.substr(p, colon - p))) v.dims.push_back(std::strtoll(d.c_str(), nullptr, 10));
    p = colon + 2;
    while (p < line.size()) {
      while (p < line.size() && line[p] == ' ') ++p;
      if (p >= line.size()) break;
      std::string element;
      if (line[p] == '"') {
        ++p;
        while (p < line.size() && line[p] != '"') {
          if (line[p] == '\\' && p + 1 < line.size()) {
            char e = line[p + 1];
            if (e == 'x' && p + 3 < line.size()) {
              element += static_cast<char>(std::strtol(line.substr(p + 2, 2).c_str(), nullptr, 16));
              p += 4;
            } else {
              element += e;
              p += 2;
            }
            continue;
          }
          element += line[p++];
        }
        ++p;
      } else {
        size_t end = line.find(' ', p);
        element = line.substr(p, end == std::string::npos ? std::string::npos : end - p);
        p = end == std::string::npos ? line.size() : end;
      }
      v.elements.push_back(element);
    }
    out[number] = std::move(v);
  }
  return out;
}

// An expected value as written: "text" (UTF-8, escapes \n \t \\ \"), or a number.
bool Matches(const DumpedVariable& v, const std::string& expected_raw, const std::string& actual, std::string* shown) {
  std::string expected = Trim(expected_raw);
  if (v.type == 's') {
    *shown = "\"" + kr::sjis::ToUtf8(actual) + "\"";
    if (expected.size() < 2 || expected.front() != '"' || expected.back() != '"') return false;
    std::string utf8;
    for (size_t i = 1; i + 1 < expected.size(); ++i) {
      char c = expected[i];
      if (c == '\\' && i + 2 < expected.size()) {
        char e = expected[++i];
        utf8 += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        continue;
      }
      utf8 += c;
    }
    return kr::sjis::FromUtf8(utf8) == actual;
  }
  *shown = actual;
  if (v.type == 'f') {
    char* end = nullptr;
    double want = std::strtod(expected.c_str(), &end);
    if (end == expected.c_str()) return false;
    double got = std::strtod(actual.c_str(), nullptr);
    return want == got || std::fabs(want - got) <= 1e-12 * std::max(1.0, std::fabs(want));
  }
  char* end = nullptr;
  long long want = std::strtoll(expected.c_str(), &end, 0);
  if (end == expected.c_str() || *end != '\0') return false;
  return want == std::strtoll(actual.c_str(), nullptr, 10);
}

// Makes the sound files a test asks for in its game folder.
void MakeSoundFiles(const Test& t, const fs::path& game) {
  std::map<std::string, std::vector<uint8_t>> made;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    made[name] = bytes;
    std::error_code ec;
    fs::create_directories((game / name).parent_path(), ec);  // a name may hold folders
    std::ofstream out(game / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  for (const auto& [line, w] : t.sound_files) {
    const std::string& kind = w[0];
    if (w.size() < 2) {
      Fail(line, kind + " needs a file name");
      continue;
    }
    const std::string& name = w[1];
    if (kind == "tone") {
      if (w.size() < 4) {
        Fail(line, "tone needs NAME HZ MS");
        continue;
      }
      const double hz = std::atof(w[2].c_str());
      const int ms = std::atoi(w[3].c_str());
      const int rate = w.size() > 4 ? std::atoi(w[4].c_str()) : 44100;
      const int channels = w.size() > 5 ? std::atoi(w[5].c_str()) : 1;
      const int bits = w.size() > 6 ? std::atoi(w[6].c_str()) : 16;
      const kr::tones::Samples s = kr::tones::Sine(hz, ms, rate, channels);
      const bool ogg = name.size() > 4 && name.substr(name.size() - 4) == ".ogg";
      // Every Ogg file gets a stream serial of its own, so that two of them
      // chained are two logical streams.
      const uint32_t serial = static_cast<uint32_t>(made.size() + 1);
      write(name, ogg ? kr::tones::OggFile(s, 0.4f, serial) : kr::tones::WavFile(s, bits));
    } else if (kind == "tones") {
      kr::tones::Samples all;
      for (size_t i = 2; i + 1 < w.size(); i += 2) {
        const kr::tones::Samples s = kr::tones::Sine(std::atof(w[i].c_str()), std::atoi(w[i + 1].c_str()));
        all.data.insert(all.data.end(), s.data.begin(), s.data.end());
      }
      const bool ogg = name.size() > 4 && name.substr(name.size() - 4) == ".ogg";
      write(name, ogg ? kr::tones::OggFile(all) : kr::tones::WavFile(all));
    } else if (kind == "chain") {
      std::vector<uint8_t> bytes;
      for (size_t i = 2; i < w.size(); ++i) {
        if (!made.count(w[i])) Fail(line, w[i] + " was not made above");
        bytes.insert(bytes.end(), made[w[i]].begin(), made[w[i]].end());
      }
      write(name, bytes);
    } else if (kind == "file") {
      const std::string text = w.size() > 2 ? w[2] : "";
      write(name, std::vector<uint8_t>(text.begin(), text.end()));
    } else if (kind == "damage") {
      if (!made.count(name) || w.size() < 4) {
        Fail(line, "damage needs a file made above, then cut N or set OFFSET BYTES");
        continue;
      }
      std::vector<uint8_t> bytes = made[name];
      const size_t at = static_cast<size_t>(std::strtoul(w[3].c_str(), nullptr, 0));
      if (w[2] == "cut") {
        bytes.resize(std::min(bytes.size(), at));
      } else if (w[2] == "set") {
        for (size_t i = 4; i < w.size(); ++i)
          if (at + i - 4 < bytes.size()) bytes[at + i - 4] = static_cast<uint8_t>(std::strtoul(w[i].c_str(), nullptr, 16));
      } else {
        Fail(line, "damage knows cut and set");
      }
      write(name, bytes);
    }
  }
}

// The samples of the engine's --audio-out file (16-bit stereo).
bool ReadAudio(const fs::path& p, std::vector<int16_t>* samples, std::string* why) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" || b[22] != 2 || b[34] != 16) {
    *why = "the engine wrote no 16-bit stereo WAV";
    return false;
  }
  const uint32_t bytes = b[40] | b[41] << 8 | b[42] << 16 | static_cast<uint32_t>(b[43]) << 24;
  if (44 + static_cast<size_t>(bytes) != b.size()) {
    *why = "the WAV's data size does not match the file";
    return false;
  }
  samples->resize(bytes / 2);
  for (size_t i = 0; i < samples->size(); ++i)
    (*samples)[i] = static_cast<int16_t>(b[44 + 2 * i] | b[45 + 2 * i] << 8);
  return true;
}

void CheckAudio(const Test& t, const std::vector<int16_t>& samples) {
  const size_t frames = samples.size() / 2;
  for (const Test::AudioCheck& c : t.audio_checks) {
    if (c.kind == "frames") {
      if (std::to_string(frames) != c.expected)
        Fail(c.line, c.source + ": the output holds " + std::to_string(frames) + " frames");
      continue;
    }
    const size_t from = static_cast<size_t>(c.from * 44.1);
    const size_t to = static_cast<size_t>(c.to * 44.1);
    if (to <= from || to > frames) {
      Fail(c.line, c.source + ": the window is outside the output (" + std::to_string(frames) + " frames)");
      continue;
    }
    std::vector<int> channels;
    if (c.channel == "left" || c.channel == "both") channels.push_back(0);
    if (c.channel == "right" || c.channel == "both") channels.push_back(1);
    if (channels.empty()) {
      Fail(c.line, c.source + ": the channel is left, right or both");
      continue;
    }
    if (c.kind == "sounding") {
      const int ch = channels[0];
      double first = -1, last = -1;
      for (size_t i = from; i < to; ++i) {
        if (samples[2 * i + static_cast<size_t>(ch)] == 0) continue;
        if (first < 0) first = static_cast<double>(i) / 44.1;
        last = static_cast<double>(i + 1) / 44.1;
      }
      const double tolerance = c.tolerance >= 0 ? c.tolerance : 1.0;
      const double want_first = std::atof(c.expected.c_str());
      if (first < 0) {
        Fail(c.line, c.source + ": the window is silent");
      } else if (std::fabs(first - want_first) > tolerance || std::fabs(last - c.expected_end) > tolerance) {
        Fail(c.line, c.source + ": the sound runs from " + std::to_string(first) + " to " + std::to_string(last) +
                         " ms");
      }
    } else if (c.kind == "level") {
      double sum = 0;
      int peak = 0;
      for (size_t i = from; i < to; ++i)
        for (int ch : channels) {
          const int v = samples[2 * i + static_cast<size_t>(ch)];
          sum += static_cast<double>(v) * v;
          peak = std::max(peak, std::abs(v));
        }
      const double rms = std::sqrt(sum / static_cast<double>((to - from) * channels.size())) / 32768.0;
      const double db = rms > 0 ? 20 * std::log10(rms) : -999;
      char shown[64];
      std::snprintf(shown, sizeof shown, "%.2f dB (peak %d)", db, peak);
      if (c.expected == "silent") {
        if (peak != 0) Fail(c.line, c.source + ": the window is not silent: " + shown);
      } else {
        const double want = std::atof(c.expected.c_str());
        const double tolerance = c.tolerance >= 0 ? c.tolerance : 1.0;
        if (std::fabs(db - want) > tolerance) Fail(c.line, c.source + ": the level is " + shown);
      }
    } else {
      // Rising zero crossings, placed between the samples around them.
      const int ch = channels[0];
      double first = -1, last = -1;
      int crossings = 0;
      for (size_t i = from + 1; i < to; ++i) {
        const double a = samples[2 * (i - 1) + static_cast<size_t>(ch)];
        const double b = samples[2 * i + static_cast<size_t>(ch)];
        if (a < 0 && b >= 0) {
          const double at = static_cast<double>(i - 1) + (-a) / (b - a);
          if (first < 0) first = at;
          last = at;
          ++crossings;
        }
      }
      const double hz = crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0;
      const double want = std::atof(c.expected.c_str());
      const double tolerance = (c.tolerance >= 0 ? c.tolerance : 1.0) / 100.0;
      if (std::fabs(hz - want) > want * tolerance)
        Fail(c.line, c.source + ": the frequency is " + std::to_string(hz) + " Hz");
    }
  }
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG as B, G, R, A rows; false when it cannot be read.
// Compares the run's picture with the expected PNG beside the script.
void CheckScreenshot(const Test::Screenshot& shot, const fs::path& script, const fs::path& actual) {
  const fs::path expected = fs::path(script).parent_path() / shot.file;
  if (std::getenv("KR_SCRIPT_UPDATE_SCREENSHOTS") != nullptr) {
    std::error_code ec;
    fs::copy_file(actual, expected, fs::copy_options::overwrite_existing, ec);
    if (ec) Fail(shot.line, "cannot write " + expected.string() + ": " + ec.message());
    else std::fprintf(stderr, "wrote %s\n", expected.string().c_str());
    return;
  }
  auto keep = [&]() {
    const fs::path kept = fs::temp_directory_path() / ("kirano-screenshot-" + fs::path(script).parent_path().filename().string() +
                                                        "-" + shot.file);
    std::error_code ec;
    fs::copy_file(actual, kept, fs::copy_options::overwrite_existing, ec);
    return ec ? std::string("(could not keep it)") : "the run's picture is " + kept.string();
  };
  if (!fs::exists(actual)) {
    Fail(shot.line, "the engine wrote no screenshot");
    return;
  }
  if (!fs::exists(expected)) {
    Fail(shot.line, "cannot read " + expected.string() + "; KR_SCRIPT_UPDATE_SCREENSHOTS=1 writes it; " + keep());
    return;
  }
  const std::string difference = kr::testing::ComparePngFiles(expected, actual, shot.tolerance);
  if (!difference.empty()) Fail(shot.line, shot.file + ": " + difference + "; " + keep());
}

// Checks single pixels of the run's picture.
void CheckPixels(const std::vector<Test::Pixel>& pixels, const fs::path& actual) {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
  if (!kr::testing::ReadPngPixels(actual, &width, &height, &bgra)) {
    for (const auto& p : pixels) Fail(p.line, "the engine wrote no screenshot");
    return;
  }
  for (const auto& p : pixels) {
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) {
      Fail(p.line, "pixel " + std::to_string(p.x) + "," + std::to_string(p.y) + " lies outside the " +
                       std::to_string(width) + " x " + std::to_string(height) + " picture");
      continue;
    }
    const uint8_t* px = bgra.data() + (static_cast<size_t>(p.y) * width + p.x) * 4;
    const int want[3] = {static_cast<int>(p.rgb >> 16 & 0xFF), static_cast<int>(p.rgb >> 8 & 0xFF),
                         static_cast<int>(p.rgb & 0xFF)};
    const int got[3] = {px[2], px[1], px[0]};
    bool close = true;
    for (int c = 0; c < 3; ++c) close = close && std::abs(got[c] - want[c]) <= p.tolerance;
    if (!close) {
      char text[160];
      std::snprintf(text, sizeof(text), "pixel %d,%d is 0x%02X%02X%02X, expected 0x%06X within %d", p.x, p.y,
                    got[0], got[1], got[2], p.rgb, p.tolerance);
      Fail(p.line, text);
    }
  }
}

int Run(const std::string& krcom, const std::string& kirano, const std::string& script,
        const std::string& data, bool keep) {
  Test t;
  display_path = script;
  if (!ParseTest(script, &t)) {
    std::fprintf(stderr, "%s: cannot read the script\n", script.c_str());
    return 1;
  }
  std::random_device rd;
  const fs::path work = fs::temp_directory_path() / ("kirano-script-" + std::to_string(rd()) + "-" +
                                                    fs::path(script).stem().string());
  const fs::path game = work / "game";
  const fs::path runtime = work / "run";
  fs::create_directories(game);
  fs::create_directories(runtime);
  // A folder test brings its whole folder (included scripts, pictures ...).
  fs::path main = game / fs::path(script).filename();
  if (fs::path(script).filename() == "main.krs") {
    fs::copy(fs::path(script).parent_path(), game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  } else {
    fs::copy_file(script, main);
  }
  MakeSoundFiles(t, game);
  if (!data.empty()) fs::copy(data, game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path project = game / "game.krp";
  const fs::path symbols = work / "symbols.txt";
  const fs::path dump = work / "vars.txt";

  kr::platform::Subprocess::Options c;
  c.argv = {krcom, "-q", "--symbols", symbols.string(), "-o", game.string()};
  for (const auto& s : t.sets) {
    c.argv.push_back("--set");
    c.argv.push_back(s);
  }
  c.argv.push_back(fs::exists(project) ? project.string() : main.string());
  std::string out, err;
  const int compile_status = kr::platform::RunProgram(c, 60000, &out, &err);
  if (t.compile_error) {
    const auto& [line, want] = *t.compile_error;
    // "12: text" expects the text at script line 12.
    std::string text = want, at;
    size_t colon = want.find(':');
    if (colon != std::string::npos && colon > 0 && want.find_first_not_of("0123456789") == colon) {
      at = ":" + want.substr(0, colon) + ":";
      text = Trim(want.substr(colon + 1));
    }
    bool found = false;
    std::istringstream lines(err);
    std::string l;
    while (std::getline(lines, l))
      if (l.find(text) != std::string::npos && (at.empty() || l.find(at) != std::string::npos)) found = true;
    if (compile_status == 0) Fail(line, "krcom accepted the script; expected the error '" + want + "'");
    else if (!found) Fail(line, "krcom did not report '" + want + "'; it said:\n" + err);
  } else if (compile_status != 0) {
    Fail(1, "krcom failed (status " + std::to_string(compile_status) + "):\n" + err);
  } else {
    // Names of the expectations come from the compiler's symbol list.
    std::map<std::string, uint32_t> numbers;
    {
      std::istringstream in(ReadText(symbols));
      std::string kind, name, number;
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        words >> kind >> name >> number;
        if (kind == "var" && number.size() > 1 && !numbers.count(name))
          numbers[name] = static_cast<uint32_t>(std::strtoul(number.c_str() + 1, nullptr, 10));
      }
    }
    kr::platform::Subprocess::Options run;
    run.argv = {kirano, "--headless", "--fixed-clock", "--frames", std::to_string(t.frames), "--dump-vars",
              dump.string()};
    const fs::path screenshot = work / "screenshot.png";
    if (t.screenshot || !t.pixels.empty()) {
      run.argv.push_back("--screenshot");
      run.argv.push_back(screenshot.string());
    }
    const fs::path audio = work / "audio.wav";
    if (t.audio()) {
      run.argv.push_back("--audio-out");
      run.argv.push_back(audio.string());
    }
    run.argv.push_back(game.string());
    run.argv.insert(run.argv.end(), t.args.begin(), t.args.end());
    run.environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                     {"SDL_VIDEODRIVER", "dummy"},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"XDG_DATA_HOME", (work / "data").string()},
                     {"XDG_CONFIG_HOME", (work / "config").string()}};
    run.working_folder = game.string();
    std::string kout, kerr;
    const int status = kr::platform::RunProgram(run, 120000, &kout, &kerr);
    // Engine errors reported during the run.
    std::vector<int32_t> reported;
    {
      std::istringstream lines(kerr);
      std::string l;
      while (std::getline(lines, l))
        if (l.rfind("error ", 0) == 0) reported.push_back(std::atoi(l.c_str() + 6));
    }
    for (const auto& [line, number] : t.errors) {
      if (std::find(reported.begin(), reported.end(), number) == reported.end())
        Fail(line, "expected engine error " + std::to_string(number) + "; stderr was:\n" + kerr);
    }
    if (t.errors.empty() && !reported.empty()) Fail(1, "the run reported engine errors:\n" + kerr);
    const int want_status = t.exit_code ? t.exit_code->second : 0;
    if ((t.exit_code || t.errors.empty()) && status != want_status)
      Fail(t.exit_code ? t.exit_code->first : 1,
           "kirano exited with status " + std::to_string(status) + ", expected " + std::to_string(want_status) +
               (kerr.empty() ? std::string() : "; stderr:\n" + kerr));
    for (const auto& [line, text] : t.stderr_texts)
      if (kerr.find(text) == std::string::npos)
        Fail(line, "stderr does not hold '" + text + "'; it was:\n" + kerr);
    if (t.screenshot) CheckScreenshot(*t.screenshot, script, screenshot);
    if (t.audio()) {
      std::vector<int16_t> samples;
      std::string why;
      if (!ReadAudio(audio, &samples, &why)) {
        Fail(t.audio_checks.empty() ? t.audio_repeat_line : t.audio_checks[0].line, why);
      } else {
        CheckAudio(t, samples);
      }
      if (t.audio_repeat) {
        // The same game again: a fixed clock makes the same output.
        const std::string first = ReadText(audio);
        std::string out2, err2;
        kr::platform::RunProgram(run, 120000, &out2, &err2);
        if (ReadText(audio) != first) Fail(t.audio_repeat_line, "a second run wrote other sound");
      }
    }
    if (!t.pixels.empty()) CheckPixels(t.pixels, screenshot);
    const auto vars = ParseDump(ReadText(dump));
    for (const Expectation& e : t.expects) {
      uint32_t number = 0;
      if (e.name.size() > 1 && e.name[0] == 'v' && std::isdigit(static_cast<unsigned char>(e.name[1]))) {
        number = static_cast<uint32_t>(std::strtoul(e.name.c_str() + 1, nullptr, 10));
      } else if (numbers.count(e.name)) {
        number = numbers[e.name];
      } else {
        Fail(e.line, "expect names '" + e.name + "', which the script does not declare");
        continue;
      }
      auto it = vars.find(number);
      if (it == vars.end()) {
        Fail(e.line, "expect " + e.source + ": variable v" + std::to_string(number) + " is not in the dump");
        continue;
      }
      const DumpedVariable& v = it->second;
      if (e.whole) {
        if (v.elements.size() != e.values.size()) {
          Fail(e.line, "expect " + e.source + ": the variable has " + std::to_string(v.elements.size()) +
                           " elements");
          continue;
        }
        for (size_t k = 0; k < e.values.size(); ++k) {
          std::string shown;
          if (!Matches(v, e.values[k], v.elements[k], &shown))
            Fail(e.line, "expect " + e.source + ": element " + std::to_string(k) + " is " + shown);
        }
        continue;
      }
      int64_t flat = 0;
      if (!e.index.empty()) {
        if (e.index.size() != v.dims.size()) {
          Fail(e.line, "expect " + e.source + ": the variable has " + std::to_string(v.dims.size()) + " dimension(s)");
          continue;
        }
        for (size_t d = 0; d < e.index.size(); ++d) flat = flat * v.dims[d] + e.index[d];
      }
      if (flat < 0 || static_cast<size_t>(flat) >= v.elements.size()) {
        Fail(e.line, "expect " + e.source + ": the element is outside the variable");
        continue;
      }
      std::string shown;
      if (!Matches(v, e.values[0], v.elements[static_cast<size_t>(flat)], &shown))
        Fail(e.line, "expect " + e.source + ": got " + shown);
    }
  }

  if (!keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  } else {
    std::fprintf(stderr, "kept %s\n", work.string().c_str());
  }
  if (!t.xfail.empty()) {
    if (failures.empty()) {
      std::fprintf(stderr, "%s: passed, but is marked '//! xfail %s'; remove the mark\n", script.c_str(),
                   t.xfail.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s: expected failure (%s):\n", script.c_str(), t.xfail.c_str());
    for (const auto& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
    return 0;
  }
  for (const auto& f : failures) std::fprintf(stderr, "%s\n", f.c_str());
  return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string krcom, kirano, script, data;
  // KR_SCRIPT_KEEP=1 keeps the game folder of every run for a closer look.
  bool keep = std::getenv("KR_SCRIPT_KEEP") != nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--krcom" && i + 1 < argc) krcom = argv[++i];
    else if (a == "--kirano" && i + 1 < argc) kirano = argv[++i];
    else if (a == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (a == "--keep") keep = true;
    else script = a;
  }
  if (krcom.empty() || kirano.empty() || script.empty()) {
    std::fprintf(stderr,
                 "usage: kr_script_test --krcom PATH --kirano PATH [--data DIR] [--keep] SCRIPT.krs\n");
    return 2;
  }
  // The engine runs inside the game folder; the programs' paths must not
  // depend on the folder they were given from.
  return Run(fs::absolute(krcom).string(), fs::absolute(kirano).string(), script, data, keep);
}
