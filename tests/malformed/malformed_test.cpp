// Damaged files for every reader, each with what the reader must make of
// it: the numbered error or message the user sees, or the documented
// failure. The cases are built from valid files written by the project's
// own writers and then cut at their header boundaries, given lying sizes,
// counts and offsets, huge or zero dimensions; the files in this folder
// (listed in regressions.txt) are inputs the fuzzers found.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "movie/sequence_file.h"
#include "movie/theora_lib.h"
#include "resources/codecs.h"
#include "resources/image_decoders.h"
#include "resources/image_writers.h"
#include "resources/jpeg_frames.h"
#include "resources/kcg_format.h"
#include "resources/pack_reader.h"
#include "resources/pack_writer.h"
#include "save/save_format.h"
#include "sound/wav_format.h"
#include "tests/fuzz/sample_files.h"
#include "tests/support/game_folder.h"
#include "tools/tones/tone_writer.h"
#include "vm/compiled_files.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- What each reader made of a file, as one word -----------------------------

std::string Picture(uint8_t kind, std::span<const uint8_t> file) {
  resources::Picture picture;
  resources::DecodeOptions options;
  options.name = "x";
  const resources::DecodeOutcome out = resources::DecodePicture(kind, file, picture, options);
  if (out.ok) return picture.width > 0 && picture.height > 0 ? "ok" : "ok without pixels";
  if (out.reports.empty()) return "silent";
  const resources::DecodeReport& r = out.reports.front();
  return r.error != 0 ? "error " + std::to_string(r.error) : "message " + r.message;
}

template <class T>
std::string Outcome(const Result<T>& r) {
  return r ? "ok" : "error " + std::to_string(r.error().number);
}

std::string Pack(std::span<const uint8_t> bytes) {
  kr::testing::TempFolder folder("kirano-malformed");
  const fs::path path = folder.path() / "file.kpf";
  kr::testing::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
  auto file = resources::PackFile::Open(path);
  resources::PackHeader header;
  switch (resources::ReadPackHeader(*file, &header)) {
    case resources::PackStatus::kNotAPack: return "not a pack";
    case resources::PackStatus::kDamaged: return "damaged pack";
    case resources::PackStatus::kOk: break;
  }
  std::vector<resources::PackEntry> entries;
  if (resources::ReadPackTable(*file, header, &entries) != resources::PackStatus::kOk) return "damaged table";
  // The worst entry decides.
  static const char* const kNames[] = {"ok",       "repaired",        "damaged entry",  "bad compression",
                                       "too large", "buffer too small", "codec failed"};
  int worst = 0;
  for (const auto& e : entries)
    worst = std::max(worst, static_cast<int>(resources::ReadPackEntry(*file, e.tail_position()).status));
  return kNames[worst];
}

std::string Save(std::span<const uint8_t> image) {
  auto index = save::ReadSaveIndex(image);
  if (!index) return Outcome(index);
  save::SpanSource source(image);
  for (const save::BlockSpan& b : index->blocks) {
    auto block = save::ReadBlock(source, *index, b.number);
    if (!block) return Outcome(block);
    const save::BlockView view = block->view();
    if (view.header.kind == 2) {
      auto members = save::SplitVariableSet(view.stored);
      if (!members) return Outcome(members);
      continue;
    }
    auto payload = save::UncompressPayload(view);
    if (!payload) return Outcome(payload);
    if (view.header.kind == 1) {
      auto picture = save::ReadLayerPayload(*payload);
      if (!picture) return Outcome(picture);
    }
  }
  return "ok";
}

std::string Movie(std::span<const uint8_t> bytes) {
  struct In {
    std::span<const uint8_t> b;
  } in{bytes};
  auto read = [](const void* d, void* to, int32_t offset, int32_t count) -> int32_t {
    const auto& b = static_cast<const In*>(d)->b;
    if (offset < 0 || count <= 0 || size_t(offset) >= b.size()) return 0;
    const size_t n = std::min(size_t(count), b.size() - size_t(offset));
    std::memcpy(to, b.data() + offset, n);
    return int32_t(n);
  };
  auto size = [](const void* d) { return int32_t(static_cast<const In*>(d)->b.size()); };
  static std::vector<uint8_t> frame;
  auto frame_size = [](void*, int32_t w, int32_t h) -> int32_t {
    frame.assign(size_t(w) * h * 4, 0);
    return 0;
  };
  auto row = [](void*, int32_t) -> uint8_t* { return frame.data(); };
  movie::theoralib::Video* v = movie::theoralib::m_create();
  const int32_t loaded = movie::theoralib::m_load(v, &in, read, size, nullptr, row, frame_size, 0);
  std::string out = loaded == 1 ? "ok" : "no video";
  if (loaded == 1) {
    const int32_t total = movie::theoralib::m_totalframe(v);
    for (int32_t i = 0; i < total; ++i) (void)movie::theoralib::m_decodeframe(v, i);
  }
  movie::theoralib::m_free(v);
  return out;
}

const std::map<std::string, std::function<std::string(std::span<const uint8_t>)>>& Readers() {
  static const std::map<std::string, std::function<std::string(std::span<const uint8_t>)>> readers = {
      {"bmp", [](auto f) { return Picture(1, f); }},
      {"png", [](auto f) { return Picture(2, f); }},
      {"jpeg", [](auto f) { return Picture(3, f); }},
      {"gif", [](auto f) { return Picture(4, f); }},
      {"kcg", [](auto f) { return Picture(8, f); }},
      {"webp", [](auto f) { return Picture(10, f); }},
      {"krcfg.kbn", [](auto f) { return Outcome(core::ParseEngineConfig(f)); }},
      {"krc", [](auto f) { return Outcome(vm::ParseCommandList(f)); }},
      {"krt", [](auto f) { return Outcome(vm::ParseVariableTableInfo(f)); }},
      {"krt_list", [](auto f) { return Outcome(vm::ParseScriptList(f)); }},
      {"krv", [](auto f) { return Outcome(vm::ParseVariableDefinitions(f)); }},
      {"krl", [](auto f) { return Outcome(vm::ParseLabelFile(f)); }},
      {"kre", [](auto f) { return Outcome(vm::ParseErrorTexts(f)); }},
      {"script", [](auto f) { return Outcome(vm::ParseScriptFile(f, 0, "s.txt")); }},
      {"pack", Pack},
      {"save", Save},
      {"wav", [](auto f) { return std::string(sound::ParseWav(f) ? "ok" : "not wav"); }},
      {"sequence", [](auto f) { return std::string(movie::ReadSequenceTables(f) ? "ok" : "damaged"); }},
      {"movie", Movie},
  };
  return readers;
}

// --- Damage ------------------------------------------------------------------------

Bytes Cut(Bytes b, size_t n) {
  b.resize(std::min(n, b.size()));
  return b;
}
Bytes Put32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
  return b;
}
Bytes Put16(Bytes b, size_t at, uint16_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
  return b;
}
Bytes Put8(Bytes b, size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}
size_t Find(const Bytes& b, std::initializer_list<uint8_t> marker) {
  auto it = std::search(b.begin(), b.end(), marker.begin(), marker.end());
  if (it == b.end()) ADD_FAILURE() << "marker not found";
  return size_t(it - b.begin());
}

// --- Valid files ---------------------------------------------------------------------

const Bytes& Bmp() {
  static const Bytes b = resources::EncodeBmp(fuzz::SamplePixels(5, 4), 5, 4);
  return b;
}
const Bytes& PngFile() {
  static const Bytes b = [] {
    kr::testing::TempFolder folder("kirano-malformed");
    (void)resources::codecs::SavePng(folder.path() / "a.png", fuzz::SamplePixels(5, 4), 5, 4, true);
    return kr::testing::ReadFile(folder.path() / "a.png");
  }();
  return b;
}
const Bytes& WebpFile() {
  static const Bytes b = resources::codecs::WebpEncode(fuzz::SamplePixels(5, 4), 5, 4, 50);
  return b;
}
const Bytes& Jpeg() {
  static const Bytes b = resources::EncodeJpeg(fuzz::SamplePixels(5, 4), 5, 4, 80);
  return b;
}
const Bytes& Kcg(resources::KcgMethod method) {
  static std::map<resources::KcgMethod, Bytes> files;
  Bytes& b = files[method];
  if (b.empty()) {
    resources::KcgEncodeOptions o;
    o.method = method;
    std::string error;
    b = *resources::EncodeKcg(fuzz::SamplePixels(5, 4), 5, 4, o, &error);
  }
  return b;
}
const Bytes& EngineConfig() {
  static const Bytes b = [] {
    core::EngineConfig c;
    c.screen_width = 800;
    c.screen_height = 600;
    c.caption = "caption";
    return core::WriteEngineConfig(c);
  }();
  return b;
}
const Bytes& PackFile() {
  static const Bytes b = [] {
    resources::PackEntryOptions stored;
    stored.compression = resources::PackCompression::kStored;
    return resources::BuildPack({{"a.txt", Bytes(3000, 'a')}, {"b.txt", Bytes(10, 'b')}}, stored);
  }();
  return b;
}
// Where the first entry's bytes start (it is stored right after the table).
size_t PackData() { return 32 + (PackFile()[12] | PackFile()[13] << 8); }
const Bytes& SaveImage() {
  static const Bytes b = [] {
    save::BlockEncoder enc;
    const int64_t ints[] = {1, -2, 3};
    const uint32_t dims[] = {3};
    save::VariableData v;
    v.type = save::kTypeInteger;
    v.dims = dims;
    v.ints = ints;
    save::PendingBlocks blocks;
    blocks[1] = enc.VariableBlock(1000, v);
    blocks[2] = enc.LayerBlock(3, 2, fuzz::SamplePixels(3, 2));
    return save::NewSaveImage(blocks);
  }();
  return b;
}
const Bytes& Wav() {
  static const Bytes b = tones::WavFile(tones::Sine(440, 10, 8000));
  return b;
}
const Bytes& Sequence() {
  static const Bytes b = [] {
    const Bytes px = fuzz::SamplePixels(6, 4);
    std::vector<movie::SequenceFrameFiles> frames(2);
    for (auto& f : frames) f.colour = *resources::EncodeJpeg(px.data(), 6, 4, 24, resources::JpegChannels::kColour, 70);
    return *movie::WriteSequenceFile(frames, false, {0, 0, 0});
  }();
  return b;
}
const Bytes& ScriptList() {
  static const Bytes b = [] {
    vm::ScriptList list;
    list.entries.push_back({0, "main.txt", {}, 100});
    list.entries.push_back({1, "other.txt", {}, 101});
    return vm::WriteScriptList(list);
  }();
  return b;
}

struct Case {
  std::string name;
  std::string reader;
  std::function<Bytes()> make;
  std::string expected;
};

std::vector<Case> Cases() {
  using resources::KcgMethod;
  const size_t kSof = Find(Jpeg(), {0xFF, 0xC0});
  return {
      // Each valid file first: the damage below is what makes it fail.
      {"bmp valid", "bmp", [] { return Bmp(); }, "ok"},
      {"bmp empty", "bmp", [] { return Bytes{}; }, "error 100070"},
      {"bmp without BM", "bmp", [] { return Put8(Bmp(), 0, 'X'); }, "error 100070"},
      {"bmp cut in the file header", "bmp", [] { return Cut(Bmp(), 10); }, "error 100080"},
      {"bmp cut after the file header", "bmp", [] { return Cut(Bmp(), 14); }, "error 100080"},
      {"bmp cut after the info header", "bmp", [] { return Cut(Bmp(), 54); }, "error 100080"},
      {"bmp cut in the last row", "bmp", [] { return Cut(Bmp(), Bmp().size() - 1); }, "error 100080"},
      {"bmp pixels offset past the end", "bmp", [] { return Put32(Bmp(), 10, 0x7FFFFFF0); }, "error 100080"},
      {"bmp width 8193", "bmp", [] { return Put32(Bmp(), 18, 8193); }, "error 100091"},
      {"bmp huge width", "bmp", [] { return Put32(Bmp(), 18, 0x7FFFFFFF); }, "error 100091"},
      {"bmp zero width", "bmp", [] { return Put32(Bmp(), 18, 0); }, "error 100080"},
      {"bmp top-down rows", "bmp", [] { return Put32(Bmp(), 22, uint32_t(-4)); }, "error 100092"},
      {"bmp 16 bits", "bmp", [] { return Put16(Bmp(), 28, 16); }, "error 100080"},
      {"bmp 8 bits compressed", "bmp", [] { return Put32(Put16(Bmp(), 28, 8), 30, 1); }, "error 100090"},

      {"png valid", "png", [] { return PngFile(); }, "ok"},
      {"png empty", "png", [] { return Bytes{}; }, "error 100200"},
      {"png cut after the signature", "png", [] { return Cut(PngFile(), 8); }, "error 100200"},
      {"png cut after IHDR", "png", [] { return Cut(PngFile(), 33); }, "error 100200"},
      {"png cut in the data", "png", [] { return Cut(PngFile(), PngFile().size() - 20); }, "error 100200"},
      {"png width 8193", "png", [] { return Put32(PngFile(), 16, 0x01200000); }, "error 100091"},
      {"png zero width", "png", [] { return Put32(PngFile(), 16, 0); }, "error 100200"},

      {"jpeg valid", "jpeg", [] { return Jpeg(); }, "ok"},
      {"jpeg empty", "jpeg", [] { return Bytes{}; }, "silent"},
      {"jpeg cut after SOI", "jpeg", [] { return Cut(Jpeg(), 2); }, "silent"},
      {"jpeg cut in the frame header", "jpeg", [=] { return Cut(Jpeg(), kSof + 6); }, "silent"},
      {"jpeg cut in the scan", "jpeg", [] { return Cut(Jpeg(), Jpeg().size() - 30); }, "silent"},
      {"jpeg width 8193", "jpeg", [=] { return Put8(Put8(Jpeg(), kSof + 7, 0x20), kSof + 8, 0x01); }, "error 100091"},
      {"jpeg zero width", "jpeg", [=] { return Put8(Put8(Jpeg(), kSof + 7, 0), kSof + 8, 0); }, "silent"},

      {"gif valid", "gif", [] { return fuzz::SampleGif(); }, "ok"},
      {"gif empty", "gif", [] { return Bytes{}; }, "silent"},
      {"gif cut after the signature", "gif", [] { return Cut(fuzz::SampleGif(), 6); }, "silent"},
      {"gif cut after the screen", "gif", [] { return Cut(fuzz::SampleGif(), 13); }, "silent"},
      {"gif cut in the palette", "gif", [] { return Cut(fuzz::SampleGif(), 20); }, "silent"},
      {"gif cut in the image", "gif", [] { return Cut(fuzz::SampleGif(), fuzz::kGifDataLength + 2); }, "silent"},
      {"gif screen width 8193", "gif", [] { return Put16(fuzz::SampleGif(), fuzz::kGifScreenWidth, 8193); },
       "error 100091"},
      {"gif zero screen", "gif", [] { return Put16(fuzz::SampleGif(), fuzz::kGifScreenWidth, 0); }, "silent"},
      {"gif image width 8193", "gif", [] { return Put16(fuzz::SampleGif(), fuzz::kGifImageWidth, 8193); },
       "error 100091"},
      {"gif data length past the end", "gif", [] { return Put8(fuzz::SampleGif(), fuzz::kGifDataLength, 200); },
       "silent"},

      {"webp valid", "webp", [] { return WebpFile(); }, "ok"},
      {"webp empty", "webp", [] { return Bytes{}; }, "message File Check Error."},
      {"webp cut after RIFF", "webp", [] { return Cut(WebpFile(), 4); }, "message File Check Error."},
      {"webp cut after the container", "webp", [] { return Cut(WebpFile(), 12); }, "silent"},
      {"webp cut in the data", "webp", [] { return Cut(WebpFile(), WebpFile().size() - 10); }, "silent"},

      {"kcg valid", "kcg", [] { return Kcg(KcgMethod::kZlib); }, "ok"},
      {"kcg empty", "kcg", [] { return Bytes{}; }, "message File Check Error."},
      {"kcg cut in the header", "kcg", [] { return Cut(Kcg(KcgMethod::kZlib), 55); }, "message File Check Error."},
      {"kcg cut after the header", "kcg", [] { return Cut(Kcg(KcgMethod::kZlib), 56); }, "message File Check Error."},
      {"kcg raw cut in the pixels", "kcg", [] { return Cut(Kcg(KcgMethod::kRaw), 60); }, "message File Check Error."},
      {"kcg width 8193", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 4, 8193); }, "error 100091"},
      {"kcg zero height", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 8, 0); }, "message File Check Error."},
      {"kcg negative width", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 4, uint32_t(-5)); },
       "message File Check Error."},
      {"kcg stored size past the end", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 36, 0x7FFFFFFF); },
       "message File Check Error."},
      {"kcg halves not filling the picture", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 32, 4); },
       "message File Check Error."},
      {"kcg zlib data damaged", "kcg", [] { return Put32(Kcg(KcgMethod::kZlib), 58, 0xFFFFFFFF); },
       "message Uncompress Status Error 1."},

      {"krcfg.kbn valid", "krcfg.kbn", [] { return EngineConfig(); }, "ok"},
      {"krcfg.kbn empty", "krcfg.kbn", [] { return Bytes{}; }, "error 104010"},
      {"krcfg.kbn cut after the magic", "krcfg.kbn", [] { return Cut(EngineConfig(), 16); }, "error 104010"},
      {"krcfg.kbn cut in the caption", "krcfg.kbn", [] { return Cut(EngineConfig(), EngineConfig().size() - 2); },
       "error 104010"},
      {"krcfg.kbn width 100", "krcfg.kbn", [] { return Put32(EngineConfig(), 16, 100); }, "error 901020"},
      {"krcfg.kbn width 8193", "krcfg.kbn", [] { return Put32(EngineConfig(), 16, 8193); }, "error 901020"},

      {"krt_list valid", "krt_list", [] { return ScriptList(); }, "ok"},
      {"krt_list empty", "krt_list", [] { return Bytes{}; }, "error 104010"},
      {"krt_list cut", "krt_list", [] { return Cut(ScriptList(), ScriptList().size() - 3); }, "error 104010"},

      {"pack valid", "pack", [] { return PackFile(); }, "ok"},
      {"pack empty", "pack", [] { return Bytes{}; }, "not a pack"},
      {"pack cut in the header", "pack", [] { return Cut(PackFile(), 20); }, "damaged pack"},
      {"pack cut after the header", "pack", [] { return Cut(PackFile(), 32); }, "damaged table"},
      {"pack entry count huge", "pack", [] { return Put32(PackFile(), 8, 0xFFFFFFFF); }, "damaged table"},
      {"pack entry count lying", "pack", [] { return Put32(PackFile(), 8, 3); }, "damaged table"},
      {"pack table size past the end", "pack", [] { return Put32(PackFile(), 12, 0x7FFFFFFF); }, "damaged table"},
      {"pack zero entries", "pack", [] { return Put32(Put32(PackFile(), 8, 0), 12, 0); }, "ok"},
      {"pack cut in the data", "pack", [] { return Cut(PackFile(), PackData() + 100); }, "damaged entry"},
      {"pack one byte flipped", "pack", [] { return Put8(PackFile(), PackData() + 10, 'z'); }, "repaired"},
      {"pack two blocks damaged at the same place", "pack",
       [] { return Put8(Put8(PackFile(), PackData() + 10, 'z'), PackData() + 1034, 'z'); },
       "damaged entry"},

      {"save valid", "save", [] { return SaveImage(); }, "ok"},
      {"save empty", "save", [] { return Bytes{}; }, "error 108030"},
      {"save cut after the magic", "save", [] { return Cut(SaveImage(), 4); }, "error 108030"},
      {"save cut in the table", "save", [] { return Cut(SaveImage(), 1000); }, "error 108030"},
      {"save cut in the blocks", "save", [] { return Cut(SaveImage(), SaveImage().size() - 5); }, "error 108030"},
      {"save other version", "save", [] { return Put32(SaveImage(), 4, 479); }, "error 108040"},
      {"save block offset past the end", "save", [] { return Put32(SaveImage(), 16 + 4, 0x7FFFFFF0); },
       "error 108030"},

      {"wav valid", "wav", [] { return Wav(); }, "ok"},
      {"wav empty", "wav", [] { return Bytes{}; }, "not wav"},
      {"wav cut after RIFF", "wav", [] { return Cut(Wav(), 12); }, "not wav"},
      {"wav cut in fmt", "wav", [] { return Cut(Wav(), 30); }, "not wav"},
      {"wav fmt shorter than 14 bytes", "wav", [] { return Put32(Wav(), 16, 10); }, "not wav"},
      {"wav fmt size past the end", "wav", [] { return Put32(Wav(), 16, 0x7FFFFFFF); }, "not wav"},
      {"wav without data", "wav", [] { return Put8(Wav(), 36, 'x'); }, "not wav"},

      {"sequence valid", "sequence", [] { return Sequence(); }, "ok"},
      {"sequence empty", "sequence", [] { return Bytes{}; }, "damaged"},
      {"sequence cut in the header", "sequence", [] { return Cut(Sequence(), 20); }, "damaged"},
      {"sequence cut in the last frame", "sequence", [] { return Cut(Sequence(), Sequence().size() - 4); },
       "damaged"},

      {"movie empty", "movie", [] { return Bytes{}; }, "no video"},
  };
}

TEST(MalformedInput, EveryReaderEndsEveryDamagedFileTheDocumentedWay) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    EXPECT_EQ(Readers().at(c.reader)(bytes), c.expected);
  }
}

// regressions.txt: "<file> <reader> <expected outcome>", # starts a comment.
TEST(MalformedInput, FilesTheFuzzersFoundEndTheDocumentedWay) {
  const fs::path folder = fs::path(KIRANO_SOURCE_DIR) / "tests" / "malformed";
  std::ifstream list(folder / "regressions.txt");
  ASSERT_TRUE(list) << "regressions.txt missing";
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string file, reader, expected;
    in >> file >> reader;
    std::getline(in >> std::ws, expected);
    SCOPED_TRACE(file);
    ASSERT_TRUE(Readers().count(reader)) << reader;
    EXPECT_EQ(Readers().at(reader)(kr::testing::ReadFile(folder / file)), expected);
  }
}

}  // namespace
}  // namespace kr
