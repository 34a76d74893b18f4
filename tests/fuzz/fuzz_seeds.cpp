// Writes the seed corpus of every fuzz target, made by the project's own
// writers (image encoders, pack writer, save blocks, tone writer, movie
// encoder, compiled-file writers), so the corpus can always be rebuilt:
//   kr_fuzz_seeds <folder>    -> <folder>/<target>/<seed files>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "movie/movie_encoder.h"
#include "movie/sequence_file.h"
#include "resources/codecs.h"
#include "resources/image_writers.h"
#include "resources/jpeg_frames.h"
#include "resources/kcg_format.h"
#include "resources/pack_format.h"
#include "resources/pack_writer.h"
#include "save/save_format.h"
#include "tests/fuzz/sample_files.h"
#include "tests/fuzz/vm_fuzz_game.h"
#include "tools/krcom/compiler.h"
#include "tools/tones/tone_writer.h"

namespace fs = std::filesystem;
using namespace kr;
using Bytes = std::vector<uint8_t>;

namespace {

// Output folder, set once by main from its argument; every Write builds its path under it, so it
// must be set before any seed function runs.
fs::path root;

// Creates the target's folder on demand, then writes the bytes as one binary file; the stream is a
// temporary, so the file is closed when the statement ends.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
}
// Copies the string's bytes with no line-ending translation, so a text seed keeps its mix of \r\n,
// \n and \r exactly.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

using fuzz::SampleGif;
Bytes Pixels(int w, int h) { return fuzz::SamplePixels(w, h); }

// Every picture seed encodes the same 5 x 4 sample pixels, so each decoder target starts from
// equal content in its own format; PNG is saved through a path-taking writer, so its folder is
// made here rather than by Write.
void Pictures() {
  const Bytes px = Pixels(5, 4);
  Write("bmp_fuzzer", "rgba.bmp", resources::EncodeBmp(px, 5, 4));
  Write("jpeg_fuzzer", "colour.jpg", resources::EncodeJpeg(px, 5, 4, 80));
  Write("gif_fuzzer", "small.gif", SampleGif());
  Write("webp_fuzzer", "lossy.webp", resources::codecs::WebpEncode(px, 5, 4, 50));
  fs::create_directories(root / "png_fuzzer");
  (void)resources::codecs::SavePng(root / "png_fuzzer" / "alpha.png", px, 5, 4, true);
  (void)resources::codecs::SavePng(root / "png_fuzzer" / "opaque.png", px, 5, 4, false);
  // One KCG seed per method; a method whose encoder returns nothing is left out, and the file name
  // carries the method's numeric value.
  const resources::KcgMethod methods[] = {resources::KcgMethod::kRaw, resources::KcgMethod::kZlib,
                                          resources::KcgMethod::kSnappy, resources::KcgMethod::kWebp};
  for (auto m : methods) {
    resources::KcgEncodeOptions o;
    o.method = m;
    std::string error;
    auto kcg = resources::EncodeKcg(px, 5, 4, o, &error);
    if (kcg) Write("kcg_fuzzer", "method" + std::to_string(int(m)) + ".kcg", *kcg);
  }
}

void Packs() {
  const Bytes px = Pixels(4, 4);
  // A picture, a 300-byte text and an empty file, packed once with the default options and once
  // stored, so the reader meets both kinds of entry and a zero-length one.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"bg.bmp", resources::EncodeBmp(px, 4, 4)}, {"text.txt", Bytes(300, 'a')}, {"empty.txt", {}}};
  Write("pack_fuzzer", "three.kpf", resources::BuildPack(files));
  resources::PackEntryOptions stored;
  stored.compression = resources::PackCompression::kStored;
  Write("pack_fuzzer", "stored.kpf", resources::BuildPack(files, stored));
  // An executable's tail: marker block, payload header at R, the pack.
  Bytes exe(64, 0x90);
  // The marker block is given the position just past itself, 64 filler bytes plus its own size,
  // which is where the payload header is appended next.
  const auto marker = resources::MakeMarkerBlock(uint32_t(exe.size() + resources::kMarkerBlockSize));
  exe.insert(exe.end(), marker.begin(), marker.end());
  resources::PayloadHeader ph;
  // The pack follows the payload header directly, so its offset counted from the header is the
  // header's size.
  ph.pack_offset = resources::kPayloadHeaderSize;
  const auto header = resources::MakePayloadHeader(ph);
  exe.insert(exe.end(), header.begin(), header.end());
  const Bytes pack = resources::BuildPack(files);
  exe.insert(exe.end(), pack.begin(), pack.end());
  Write("payload_fuzzer", "carrying.bin", exe);
}

// Gives the save fuzzer a block of each kind it reads: three integers, one float, a set holding a
// two-text array and another copy of variable 1000's block, and a 3 x 2 layer picture; a second
// image puts the first in an archive at block 1024.
void Saves() {
  save::BlockEncoder enc;
  const int64_t ints[] = {1, -2, 3};
  const double floats[] = {0.5};
  const std::string texts[] = {"abc", ""};
  const uint32_t dims3[] = {3};
  save::VariableData vi;
  vi.type = save::kTypeInteger;
  vi.dims = dims3;
  vi.ints = ints;
  save::VariableData vf;
  vf.type = save::kTypeFloat;
  vf.floats = floats;
  save::VariableData vt;
  vt.type = save::kTypeText;
  const uint32_t dims2[] = {2};
  vt.dims = dims2;
  vt.texts = texts;
  save::PendingBlocks blocks;
  blocks[1] = enc.VariableBlock(1000, vi);
  blocks[2] = enc.VariableBlock(1001, vf);
  std::vector<Bytes> members = {enc.VariableBlock(1002, vt), enc.VariableBlock(1000, vi)};
  blocks[3] = save::BlockEncoder::VariableSetBlock(members);
  blocks[4] = enc.LayerBlock(3, 2, Pixels(3, 2));
  const Bytes image = save::NewSaveImage(blocks);
  Write("save_fuzzer", "blocks.sav", image);
  // The empty slot gives the archive reader a zero-length image beside a full one.
  std::vector<Bytes> slots = {image, {}};
  save::PendingBlocks archive;
  archive[1024] = enc.ArchiveBlock(slots);
  Write("save_fuzzer", "archive.sav", save::NewSaveImage(archive));
}

void Sounds() {
  Write("wav_fuzzer", "mono16.wav", tones::WavFile(tones::Sine(440, 20, 8000)));
  Write("wav_fuzzer", "stereo8.wav", tones::WavFile(tones::Sine(440, 20, 8000, 2), 8));
  Write("ogg_fuzzer", "tone.ogg", tones::OggFile(tones::Sine(440, 100, 8000)));
}

// A 16 x 16 movie of three frames with one sound channel at 8000; the encoder calls the two
// lambdas to fill each frame's BGRA pixels and each run of samples.
void Movies() {
  movie::MovieEncodeOptions o;
  o.width = 16;
  o.height = 16;
  o.sound_rate = 8000;
  o.sound_channels = 1;
  // Blue rises by 40 per frame index, so pixel 0 is 0, 40 and 80 in frames 0, 1 and 2; the uint8_t
  // casts wrap past 255.
  auto frames = [](int32_t index, uint8_t* bgra) {
    for (int i = 0; i < 16 * 16; ++i) {
      bgra[i * 4] = uint8_t(index * 40 + i);
      bgra[i * 4 + 1] = uint8_t(i);
      bgra[i * 4 + 2] = 128;
      bgra[i * 4 + 3] = 255;
    }
  };
  auto sound = [](int64_t first, int32_t count, float* const* channels) {
    // Only channel 0 is filled, as sound_channels is 1; the sine uses the absolute sample index
    // first + i, so successive calls continue one wave.
    for (int32_t i = 0; i < count; ++i) channels[0][i] = float(std::sin(double(first + i) * 0.3) * 0.5);
  };
  auto movie = movie::EncodeMovie(o, 3, frames, sound);
  if (movie) Write("theora_fuzzer", "three_frames.ogv", *movie);

  const Bytes px = Pixels(6, 4);
  // Two frames, each a colour JPEG and an alpha JPEG of the same 6 x 4 pixels.
  std::vector<movie::SequenceFrameFiles> seq(2);
  for (auto& f : seq) {
    f.colour = *resources::EncodeJpeg(px.data(), 6, 4, 24, resources::JpegChannels::kColour, 70);
    f.alpha = *resources::EncodeJpeg(px.data(), 6, 4, 24, resources::JpegChannels::kAlpha, 70);
  }
  auto file = movie::WriteSequenceFile(seq, true, {1, 2, 3});
  if (file) Write("sequence_fuzzer", "two_frames.jsq", *file);
}

void Scripts() {
  // The script seeds come from the base game the script fuzzers load: the whole compiled set
  // packed into one input, and script 0 alone for the interpreter.
  const auto game = fuzz::BaseGame();
  const auto files = fuzz::PlainFiles(game);
  Write("compiled_set_fuzzer", "base_game.bin", fuzz::PackCompiledSet(files));
  Write("interpreter_fuzzer", "script0.bin", files.at(vm::ScriptFileName(0)));
  // A script krcom compiled whose first expression is said to lie past the
  // end of the expression data: the loader refuses it as a damaged file.
  {
    krcom::MemoryReader reader;
    reader.Add("/game/main.krs", "int a\na = 1 + 2\n");
    krcom::CompileInput input;
    input.sources = {"/game/main.krs"};
    input.base_folder = "/game";
    std::vector<krcom::SourceFile> sources;
    krcom::Diagnostics diag;
    if (auto compiled = krcom::Compile(input, reader, &sources, diag); compiled && !compiled->scripts.empty()) {
      vm::ScriptFile& script = compiled->scripts[0];
      // Only the first argument with a selector from 1 to 4 is moved; the flag stops the nested
      // loops from touching any later argument.
      bool patched = false;
      for (auto& in : script.instructions)
        for (auto& a : in.args)
          if (!patched && a.selector >= 1 && a.selector <= 4) {
            // Offset is 64 past the end of the expression data.
            a.offset = uint32_t(script.expressions.size()) + 64;
            patched = true;
          }
      Write("interpreter_fuzzer", "expression_past_the_end.bin", vm::WriteScriptFile(script, 0));
    }
  }
  using namespace vm::test;
  // Operands come before their operator, as in Int(3) Int(4) '+'; one expression divides by a zero
  // literal and the last is a whole variable.
  const Bytes exprs[] = {Int(3) + Int(4) + Op('+'),
                         Elem(1000, {Int(1)}) + Flt(1.5) + Op('*'),
                         Str("ab") + Elem(1002, {Int(0)}) + Op('+'),
                         Elem(1003, {Int(1), Int(2)}) + Int(0) + Op('/'),
                         Whole(1000)};
  int n = 0;
  for (const Bytes& e : exprs) {
    // The first byte is the expression fuzzer's text selector, alternating: expr0 gets 1, expr1
    // gets 2, expr2 gets 1.
    Bytes in = {uint8_t(n % 2 ? 2 : 1)};
    in.insert(in.end(), e.begin(), e.end());
    Write("expression_fuzzer", "expr" + std::to_string(n++) + ".bin", in);
  }
  // Mixes double- and single-quoted fields holding commas, \r\n, \n and lone \r line ends, an
  // empty line and two high bytes.
  WriteText("text_table_fuzzer", "table.csv", "a,b,\"c,d\"\r\n 'e,f',g\n\n\x82\xA0,h\r");
  // The include and the call to twice resolve against the lib.krs that the krcom fuzzer adds to
  // its reader.
  WriteText("krcom_fuzzer", "sample.krs",
            "const N = 3\n"
            "int total, grid[N, 2]\n"
            "str name = \"name\"\n"
            "include \"lib.krs\"\n"
            "*SYSTEM_START\n"
            "loop N {\n"
            "  if total > 2 { break } elif total == 1 { total += 2 } else { total++ }\n"
            "}\n"
            "while total < 10 { total = total * 2 + grid[1, 1] }\n"
            "layer(name = \"bg\", image = \"bg\" + str(total), priority = 1, x += 4)\n"
            "> text\\n\n"
            "message_end()\n"
            "total = call twice(total)\n");
}

void Configuration() {
  core::EngineConfig c;
  c.screen_width = 800;
  c.screen_height = 600;
  Write("engine_config_fuzzer", "800x600.kbn", core::WriteEngineConfig(c));
  std::array<uint32_t, 32> values{};
  // The 32 values cycle 0, 1, 2, 3.
  for (int i = 0; i < 32; ++i) values[size_t(i)] = uint32_t(i % 4);
  Write("settings_fuzzer", "krcfg.dat", krcom::SettingsFileImage(values));
}

}  // namespace

// Exits with 2 unless given exactly one folder; nothing is removed first, so a rerun overwrites
// same-named seeds and keeps others.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kr_fuzz_seeds <folder>\n");
    return 2;
  }
  root = argv[1];
  Pictures();
  Packs();
  Saves();
  Sounds();
  Movies();
  Scripts();
  Configuration();
  return 0;
}
