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
#include "movie/movie_encoder.h"
#include "movie/sequence_file.h"
#include "movie/theora_lib.h"
#include "resources/codecs.h"
#include "resources/embedded_pack.h"
#include "resources/image_decoders.h"
#include "resources/image_writers.h"
#include "resources/jpeg_frames.h"
#include "resources/kcg_format.h"
#include "resources/pack_reader.h"
#include "resources/pack_writer.h"
#include "save/save_format.h"
#include "save/settings_files.h"
#include "sound/ogg_stream.h"
#include "sound/wav_format.h"
#include "tests/fuzz/sample_files.h"
#include "tests/support/game_folder.h"
#include "tools/krcom/compiler.h"
#include "tools/tones/tone_writer.h"
#include "vm/compiled_files.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- What each reader made of a file, as one word -----------------------------

std::string Picture(uint8_t kind, std::span<const uint8_t> file) {
  // Decodes one picture of the given kind and reduces what happened to one word. A decode that
  // succeeds is "ok" only when both dimensions are above zero. A failure with no report is
  // "silent". Otherwise the first report gives "error N" when its number is set, or "message TEXT"
  // when it is not.
  resources::Picture picture;
  resources::DecodeOptions options;
  options.name = "x";
  // The kind codes come from Readers(): 1 for bmp, 2 for png, 3 for jpeg, 4 for gif, 8 for kcg and
  // 10 for webp.
  const resources::DecodeOutcome out = resources::DecodePicture(kind, file, picture, options);
  // Success with a zero width or height gets its own word, so a decoder that accepts a file but
  // yields no pixels cannot pass a case that expects "ok".
  if (out.ok) return picture.width > 0 && picture.height > 0 ? "ok" : "ok without pixels";
  if (out.reports.empty()) return "silent";
  // Only the first report counts; later ones never change the word. A nonzero error number wins
  // over the message, so a report carrying number 100091 reads "error 100091" even if it also has
  // text.
  const resources::DecodeReport& r = out.reports.front();
  return r.error != 0 ? "error " + std::to_string(r.error) : "message " + r.message;
}

template <class T>
std::string Outcome(const Result<T>& r) {
  // Turns any Result into "ok" or "error N", where N is the error's number, for example "error
  // 104010". The case tables compare these strings exactly.
  return r ? "ok" : "error " + std::to_string(r.error().number);
}

// Runs a pack through the same three stages the reader uses: header, table, then every entry. It
// returns the word for the first stage that fails, or for the worst entry if the first two stages
// pass.
std::string Pack(std::span<const uint8_t> bytes) {
  // The bytes go to a file in a scratch folder because PackFile::Open takes a path, not a buffer.
  kr::testing::TempFolder folder("kirano-malformed");
  const fs::path path = folder.path() / "file.kpf";
  kr::testing::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
  auto file = resources::PackFile::Open(path);
  resources::PackHeader header;
  // Each header status maps to its own word, so "not a pack" (for example, empty input) stays
  // distinct from a header that was recognised but damaged.
  switch (resources::ReadPackHeader(*file, &header)) {
    case resources::PackStatus::kNotAPack: return "not a pack";
    case resources::PackStatus::kDamaged: return "damaged pack";
    case resources::PackStatus::kOk: break;
  }
  std::vector<resources::PackEntry> entries;
  // Any table status other than kOk reads as "damaged table"; the exact status is not kept.
  if (resources::ReadPackTable(*file, header, &entries) != resources::PackStatus::kOk) return "damaged table";
  // The worst entry decides.
  static const char* const kNames[] = {"ok",       "repaired",        "damaged entry",  "bad compression",
                                       "too large", "buffer too small", "codec failed"};
  // The entry status, cast to int, indexes kNames, so the names must stay in the same order as the
  // status values. The largest value among all entries decides: one entry "repaired" (1) and
  // another "damaged entry" (2) give "damaged entry". With zero entries the loop never runs and
  // the result is "ok".
  int worst = 0;
  for (const auto& e : entries)
    worst = std::max(worst, static_cast<int>(resources::ReadPackEntry(*file, e.tail_position()).status));
  return kNames[worst];
}

// Walks a save image the way a load would. It reads the index, then reads each listed block by its
// number. Kind 2 blocks are split into members. Every other block is uncompressed, and kind 1
// blocks are also parsed as layer payloads. The first failure returns its error number through
// Outcome; if every step passes, the result is "ok".
std::string Save(std::span<const uint8_t> image) {
  auto index = save::ReadSaveIndex(image);
  if (!index) return Outcome(index);
  save::SpanSource source(image);
  for (const save::BlockSpan& b : index->blocks) {
    auto block = save::ReadBlock(source, *index, b.number);
    if (!block) return Outcome(block);
    const save::BlockView view = block->view();
    // Kind 2 blocks are checked only by SplitVariableSet on their stored bytes. The continue skips
    // the uncompress step for them.
    if (view.header.kind == 2) {
      auto members = save::SplitVariableSet(view.stored);
      if (!members) return Outcome(members);
      continue;
    }
    // For every kind other than 2, the payload is uncompressed before any kind-specific check, so
    // damaged compression fails here even for kinds this function does not parse further.
    auto payload = save::UncompressPayload(view);
    if (!payload) return Outcome(payload);
    if (view.header.kind == 1) {
      auto picture = save::ReadLayerPayload(*payload);
      if (!picture) return Outcome(picture);
    }
  }
  return "ok";
}

// Feeds a movie to the Theora library through in-memory callbacks. The result is "ok" if the
// library loads the stream, else "no video".
std::string Movie(std::span<const uint8_t> bytes) {
  // The span is wrapped in a struct so its address can travel through the library's opaque data
  // pointer to read and size.
  struct In {
    std::span<const uint8_t> b;
  } in{bytes};
  // The read callback copies at most count bytes starting at offset. It returns 0 for a negative
  // offset, a count of zero or less, or an offset at or past the end. With 100 bytes, offset 90
  // and count 20, it copies 10 and returns 10.
  auto read = [](const void* d, void* to, int32_t offset, int32_t count) -> int32_t {
    const auto& b = static_cast<const In*>(d)->b;
    if (offset < 0 || count <= 0 || size_t(offset) >= b.size()) return 0;
    const size_t n = std::min(size_t(count), b.size() - size_t(offset));
    std::memcpy(to, b.data() + offset, n);
    return int32_t(n);
  };
  // Reports the whole span's size. The cast to int32_t assumes the test files stay below 2 GiB.
  auto size = [](const void* d) { return int32_t(static_cast<const In*>(d)->b.size()); };
  // The lambdas capture nothing so they can be passed as plain function pointers. The frame buffer
  // therefore lives in a static, shared by every call of Movie.
  static std::vector<uint8_t> frame;
  // Called with the frame size. It allocates width times height times 4 zeroed bytes and returns
  // 0.
  auto frame_size = [](void*, int32_t w, int32_t h) -> int32_t {
    frame.assign(size_t(w) * h * 4, 0);
    return 0;
  };
  // Every row request gets the start of the same buffer. Decoded pixels overwrite each other and
  // are never checked; only the decoder's path through the data matters here.
  auto row = [](void*, int32_t) -> uint8_t* { return frame.data(); };
  movie::theoralib::Video* v = movie::theoralib::m_create();
  // The fifth argument (nullptr) is not needed here. Only a return value of exactly 1 counts as
  // loaded.
  const int32_t loaded = movie::theoralib::m_load(v, &in, read, size, nullptr, row, frame_size, 0);
  std::string out = loaded == 1 ? "ok" : "no video";
  if (loaded == 1) {
    // Each frame of a loaded movie is decoded and the results are discarded. A damaged later frame
    // must still run through the decoder, but it does not change the word, which is set from the
    // load alone.
    const int32_t total = movie::theoralib::m_totalframe(v);
    for (int32_t i = 0; i < total; ++i) (void)movie::theoralib::m_decodeframe(v, i);
  }
  // Freed on both paths, after the word is chosen.
  movie::theoralib::m_free(v);
  return out;
}

// The settings that stand for their value's code table: scale mode (value
// 7), worker limit (value 4) and the developer setting (value 23).
std::string Settings(std::span<const uint8_t> bytes) {
  // The file is written under the name krcfg.dat in a scratch folder and read by path. The three
  // values are printed as decoded, so the cases can tell a default from a value that was read.
  kr::testing::TempFolder folder("kirano-malformed");
  const fs::path path = folder.path() / "krcfg.dat";
  kr::testing::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
  auto s = save::ReadSettingsFile(path.string());
  // A read failure becomes "error N"; the cases below expect values even for empty and cut files.
  if (!s) return Outcome(s);
  return "scale " + std::to_string(s->scale_mode) + " workers " + std::to_string(s->worker_limit) + " developer " +
         std::to_string(s->developer_dialog);
}

// Reads the save location from a file named krsfs.dat and prints the number it returns. The cases
// expect 0 whenever value 21 is missing or outside the codes the reader accepts.
std::string SaveLocation(std::span<const uint8_t> bytes) {
  kr::testing::TempFolder folder("kirano-malformed");
  const fs::path path = folder.path() / "krsfs.dat";
  kr::testing::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
  return "location " + std::to_string(save::ReadSaveLocation(path.string()));
}

// An executable with the marker block: what the engine makes of the payload
// R points at, the files it carries and the pack's header.
std::string Payload(std::span<const uint8_t> bytes) {
  // The executable is written to disk because DetectAppendedData and ReadCarriedFile take a path.
  // The marker block is searched in the in-memory bytes.
  kr::testing::TempFolder folder("kirano-malformed");
  const fs::path path = folder.path() / "game";
  kr::testing::WriteFile(path, Bytes(bytes.begin(), bytes.end()));
  // Only the first marker block found is parsed. Bytes with no block give "no marker" before
  // anything else is read.
  const std::vector<size_t> blocks = resources::FindMarkerBlocks(bytes);
  if (blocks.empty()) return "no marker";
  const resources::MarkerBlock marker =
      resources::ParseMarkerBlock(bytes.subspan(blocks.front(), resources::kMarkerBlockSize));
  // marker.offset is R, the position the payload should start at. The detected kind decides
  // whether the carried files and pack are looked at at all.
  const resources::EmbeddedPayload payload = resources::DetectAppendedData(path, marker.offset);
  switch (payload.kind) {
    case resources::AppendedData::kNone: return "no payload";
    case resources::AppendedData::kMissingResource: return "missing resource";
    case resources::AppendedData::kPack: break;
  }
  // A carried file prints its size in bytes, or "none" when ReadCarriedFile fails. It is read
  // relative to payload_offset, not to the file start.
  auto carried = [&](const resources::CarriedFile& f) {
    auto b = resources::ReadCarriedFile(path, payload.payload_offset, f);
    return b ? std::to_string(b->size()) : std::string("none");
  };
  // Both carried files are always reported before the pack is checked, so a case can show a lost
  // settings file next to a good pack.
  std::string out = "game " + carried(marker.game_file) + " settings " + carried(marker.settings);
  // The pack is opened at pack_base inside the same file. A failed open and a header that is not
  // kOk both read as "damaged pack".
  auto file = resources::PackFile::Open(path, payload.pack_base);
  resources::PackHeader header;
  if (!file || resources::ReadPackHeader(*file, &header) != resources::PackStatus::kOk) return out + " damaged pack";
  return out + " pack";
}

// A sound loads as an Ogg stream when it opens, can seek, holds one logical
// stream and has its information; a loaded one is then read to its end.
std::string Ogg(std::span<const uint8_t> bytes) {
  // A sound counts as loaded only if all four checks pass in order: it opens, it can seek, it has
  // one logical stream, and Info fills in channels and rate. Any failure gives "does not load".
  sound::OggStream stream;
  int channels = 0;
  long rate = 0;
  if (!stream.Open(bytes) || !stream.Seekable() || stream.Streams() != 1 || !stream.Info(&channels, &rate))
    return "does not load";
  // The stream is then read in chunks of 4096 bytes until a read returns zero or less. The cap of
  // 1000 chunks, about 4 MB, bounds the loop even if a damaged stream never ends. Data cut short
  // after loading still gives "ok".
  uint8_t buffer[4096];
  for (int i = 0; i < 1000 && stream.Read(buffer, sizeof buffer) > 0; ++i) {
  }
  return "ok";
}

// The bytes are the game's main source, /game/main.krs, compiled through
// krcom's own entry point: how many script files it made, or its errors.
std::string Krcom(std::span<const uint8_t> bytes) {
  // The bytes become the only file of an in-memory reader, so includes of any other path find
  // nothing. Base folder /game is the folder the source sits in.
  krcom::MemoryReader reader;
  reader.Add("/game/main.krs", std::string(bytes.begin(), bytes.end()));
  krcom::CompileInput input;
  input.sources = {"/game/main.krs"};
  input.base_folder = "/game";
  std::vector<krcom::SourceFile> files;
  krcom::Diagnostics diag;
  // On failure the result is the diagnostic error count. On success it is the number of scripts in
  // the compiled game, so a file that includes itself must still make one script.
  const auto game = krcom::Compile(input, reader, &files, diag);
  if (!game) return "errors " + std::to_string(diag.error_count());
  return "scripts " + std::to_string(game->scripts.size());
}

// Maps each reader name to a function that reduces a file to one word. Both tests look readers up
// here: by the case's reader field, or by the second column of regressions.txt. The map is built
// once, on first use.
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
      {"krcom", Krcom},
      {"krcfg.dat", Settings},
      {"krsfs.dat", SaveLocation},
      {"payload", Payload},
      {"save", Save},
      {"ogg", Ogg},
      {"wav", [](auto f) { return std::string(sound::ParseWav(f) ? "ok" : "not wav"); }},
      {"sequence", [](auto f) { return std::string(movie::ReadSequenceTables(f) ? "ok" : "damaged"); }},
      {"movie", Movie},
  };
  // Returned by reference to the function-local static.
  return readers;
}

// --- Damage ------------------------------------------------------------------------

Bytes Cut(Bytes b, size_t n) {
  // Keeps the first n bytes. An n at or past the size leaves the file whole. The argument is a
  // copy, so the cached valid file it came from never changes.
  b.resize(std::min(n, b.size()));
  return b;
}
Bytes Put32(Bytes b, size_t at, uint32_t v) {
  // Writes v little-endian at offset at. Writing 8193 (0x2001) puts 01 20 00 00. at() throws
  // out_of_range if the four bytes do not fit, so a wrong offset fails the case loudly instead of
  // writing past the file.
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
  return b;
}
Bytes Put16(Bytes b, size_t at, uint16_t v) {
  // Writes the low byte first, as Put32 does, so 8193 becomes 01 20.
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
  return b;
}
// Replaces one byte. at() throws out_of_range if the offset is past the end.
Bytes Put8(Bytes b, size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}
// Returns the offset of the first occurrence of marker. On a miss it adds a test failure and
// returns the size, which makes any later Put at that offset throw.
size_t Find(const Bytes& b, std::initializer_list<uint8_t> marker) {
  auto it = std::search(b.begin(), b.end(), marker.begin(), marker.end());
  if (it == b.end()) ADD_FAILURE() << "marker not found";
  return size_t(it - b.begin());
}

// --- Valid files ---------------------------------------------------------------------

const Bytes& Bmp() {
  // Each valid file is built once, on its first call, and kept in a static. Every case copies it
  // before damaging it, through the by-value parameters of Cut and the Put functions.
  static const Bytes b = resources::EncodeBmp(fuzz::SamplePixels(5, 4), 5, 4);
  return b;
}
// SavePng writes to a path, so the PNG is saved into a scratch folder and read back as bytes.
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
// One file per method, kept in a map and built the first time that method is asked for. An empty
// entry means not built yet.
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
// An 800 x 600 configuration whose caption is the last field. Cutting 2 bytes from the end
// therefore lands in the caption.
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
// Two entries stored uncompressed: 3000 bytes of 'a' and 10 bytes of 'b'. Because they are stored
// as-is, a changed byte at a known distance from PackData() reaches the entry check unchanged.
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
// Block 1 is an integer variable of one dimension with 3 values (1, -2, 3). Block 2 is a 3 x 2
// layer. This gives Save() one variable set and one picture payload to walk.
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
// Two frames, each a 6 x 4 colour JPEG. The sequence file is written from them with no other
// channel.
const Bytes& Sequence() {
  static const Bytes b = [] {
    const Bytes px = fuzz::SamplePixels(6, 4);
    std::vector<movie::SequenceFrameFiles> frames(2);
    for (auto& f : frames) f.colour = *resources::EncodeJpeg(px.data(), 6, 4, 24, resources::JpegChannels::kColour, 70);
    return *movie::WriteSequenceFile(frames, false, {0, 0, 0});
  }();
  return b;
}
// Two scripts, numbered 0 and 1. Writing 2 into a script number makes it equal to the count, which
// the reader rejects with error 901030.
const Bytes& ScriptList() {
  static const Bytes b = [] {
    vm::ScriptList list;
    list.entries.push_back({0, "main.txt", {}, 100});
    list.entries.push_back({1, "other.txt", {}, 101});
    return vm::WriteScriptList(list);
  }();
  return b;
}

// Two commands of one and two arguments. Every runtime error text is set to "e" and each key name
// to its own index, so every section of the file has content.
const Bytes& CommandListFile() {
  static const Bytes b = [] {
    vm::CommandList list;
    list.commands.push_back({"wait", {{"time", vm::kArgNumber, 0}}});
    list.commands.push_back({"print", {{"text", vm::kArgText, 0}, {"x", vm::kArgNumber, 1}}});
    for (auto& text : list.runtime_error_texts) text = "e";
    for (int k = 0; k < vm::kKeyNameCount; ++k) list.key_names[k] = uint8_t(k);
    return vm::WriteCommandList(list);
  }();
  return b;
}
// Written from a default-built table info; the cases then patch its format and highest-variable
// fields in place.
const Bytes& VariableTableFile() {
  static const Bytes b = vm::WriteVariableTableInfo({});
  return b;
}
// Records at 10: an integer with one dimension (20 bytes), a float without
// dimensions (16 bytes), then a text whose expression length is at 58.
const Bytes& VariableDefinitionsFile() {
  // The text record is written last, so its 5-byte expression ends the file and cutting the final
  // byte cuts that expression.
  static const Bytes b = [] {
    vm::VariableDefinitions defs;
    vm::VariableDefinition number;
    number.dims = {3};
    number.int_value = -7;
    vm::VariableDefinition real;
    real.type = vm::kTypeFloat;
    real.dims = {};
    real.float_value = 1.5;
    vm::VariableDefinition text;
    text.scope = vm::kScopeScript;
    text.type = vm::kTypeText;
    text.text_expression = {1, 2, 3, 4, 5};
    defs.records = {number, real, text};
    return vm::WriteVariableDefinitions(defs);
  }();
  return b;
}
// Both names are 12 bytes long, so the first record's block depth is at
// 1036 + 1 + 12 + 10 whichever label sorts first.
const Bytes& LabelFileBytes() {
  // SYSTEM_START and OTHER_LABELS are each 12 characters. That equal length is what keeps the
  // record offsets fixed whichever label is written first.
  static const Bytes b = [] {
    vm::LabelRecord start{"SYSTEM_START", 0, 4, 0, 1, 2};
    vm::LabelRecord other{"OTHER_LABELS", 0, 9, 1, 0, 0};
    return vm::WriteLabelFile(vm::BuildLabelFile({start, other}));
  }();
  return b;
}
// Two numbered texts; the last one's end is the file's last byte.
const Bytes& ErrorTextsFile() {
  static const Bytes b = [] {
    vm::ErrorTextFile texts;
    texts.texts = {{104010, "unreadable"}, {105000, "format"}};
    return vm::WriteErrorTexts(texts);
  }();
  return b;
}
// Two instructions with one and two argument records (section 2 is 36
// bytes), written without scrambling: the argument count of instruction 0 is
// byte 33.
const Bytes& ScriptFileBytes() {
  // Eight expression bytes make section 3, which the argument records point into. The second
  // argument of WriteScriptFile, 0, is the one the file's comment calls writing without
  // scrambling.
  static const Bytes b = [] {
    vm::ScriptFile script;
    script.expressions = {1, 2, 3, 4, 5, 6, 7, 8};
    script.instructions.push_back({0, 0, 1, {{0, 0, 1, 0, 4, 0}}});
    script.instructions.push_back({1, 0, 2, {{0, 0, 1, 0, 2, 4}, {1, 0, 1, 0, 2, 6}}});
    return vm::WriteScriptFile(script, 0);
  }();
  return b;
}

// 32 values with value i = `values[i]` (others 0).
Bytes SettingsValues(std::initializer_list<std::pair<int, uint32_t>> values) {
  // Starts from a zeroed file of kSettingsFileSize bytes and writes value i little-endian at byte
  // 4 * i. For example, value 7 fills bytes 28 to 31.
  Bytes b(save::kSettingsFileSize, 0);
  for (auto [i, v] : values) b = Put32(b, size_t(i) * 4, v);
  return b;
}
// Scale mode code 2 (mode 3), worker code 0 (one worker), developer 2.
const Bytes& SettingsFile() {
  // Value 4 is 0, value 7 is 2 and value 23 is 2. Every other value stays 0.
  static const Bytes b = SettingsValues({{4, 0}, {7, 2}, {23, 2}});
  return b;
}

// A program of 64 bytes with its marker block at 16; the payload at R = 64:
// its header, a 10-byte game file at R + 16, a 128-byte settings file at
// R + 26 and the pack at R + 154.
constexpr size_t kProgramSize = 64, kMarkerAt = 16;
// The 64 program bytes are 0x90, and the marker is copied over bytes 16 on. The payload then
// follows at R = 64: the header, 10 bytes of 'g' as the game file, the 128-byte settings file, and
// the pack. The pack starts at 64 + 154 = 218, just past the settings' end at 26 + 128 = 154.
const Bytes& Executable() {
  static const Bytes b = [] {
    Bytes exe(kProgramSize, 0x90);
    resources::MarkerBlock marker;
    marker.offset = kProgramSize;
    marker.game_file = {16, 10};
    marker.settings = {26, 128};
    const auto block = resources::MakeMarkerBlock(marker);
    std::copy(block.begin(), block.end(), exe.begin() + kMarkerAt);
    const auto header = resources::MakePayloadHeader({154, 0});
    exe.insert(exe.end(), header.begin(), header.end());
    exe.insert(exe.end(), 10, 'g');
    const Bytes settings = SettingsFile();
    exe.insert(exe.end(), settings.begin(), settings.end());
    exe.insert(exe.end(), PackFile().begin(), PackFile().end());
    return exe;
  }();
  return b;
}

// An Ogg sound long enough to span several pages, so cutting 100 bytes from its end only cuts
// audio.
const Bytes& OggFile() {
  static const Bytes b = tones::OggFile(tones::Sine(440, 200, 8000));
  return b;
}
// Where the second page starts (the first holds the identification header).
size_t OggSecondPage() { return 4 + Find(Bytes(OggFile().begin() + 4, OggFile().end()), {'O', 'g', 'g', 'S'}); }

// Copies the text as bytes, with no terminator.
Bytes Source(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A 32 x 16 movie of three frames.
const Bytes& MovieFile() {
  // The encoder asks for 3 frames, and the callback copies the same 32 x 16 picture into each one.
  static const Bytes b = [] {
    movie::MovieEncodeOptions o;
    o.width = 32;
    o.height = 16;
    const Bytes px = fuzz::SamplePixels(32, 16);
    return *movie::EncodeMovie(o, 3, [&](int32_t, uint8_t* bgra) { std::copy(px.begin(), px.end(), bgra); });
  }();
  return b;
}
// The Theora identification header: frame size in macroblocks (16 bits
// each) at 10, picture size (24 bits each) at 14, all big-endian.
size_t TheoraInfo() { return Find(MovieFile(), {0x80, 't', 'h', 'e', 'o', 'r', 'a'}); }
// Writes the low `bytes` bytes of v most significant first. With bytes = 3, v = 33 gives 00 00 21.
// at() throws if the write runs past the end.
Bytes PutBig(Bytes b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.at(at + i) = uint8_t(v >> (8 * (bytes - 1 - i)));
  return b;
}
// Gives the first Ogg page its checksum again, so a changed field reaches
// the codec instead of the page being dropped.
Bytes Rechecked(Bytes b) {
  // A page's length is its 27-byte header, plus one lacing byte per segment (the count is at byte
  // 26), plus the sum of those lacing values.
  const size_t size = 27 + b[26] + [&] {
    size_t body = 0;
    for (int i = 0; i < b[26]; ++i) body += b[27 + i];
    return body;
  }();
  // The checksum field at 22 must be zero while the checksum is computed, as Ogg defines it.
  b = Put32(b, 22, 0);
  // This is the non-reflected CRC-32 with polynomial 0x04C11DB7 and initial value 0 that Ogg pages
  // use. It runs over the whole first page, and the result is stored little-endian at 22.
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= uint32_t(b[i]) << 24;
    for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return Put32(b, 22, crc);
}
// Writes v big-endian at `at` bytes past the Theora identification header, then repairs the first
// page's checksum.
Bytes MovieWith(size_t at, uint32_t v, int bytes) { return Rechecked(PutBig(MovieFile(), TheoraInfo() + at, v, bytes)); }

// name is shown through SCOPED_TRACE when a case fails. reader is a key of Readers(). make builds
// the bytes fresh for each run. expected must equal the reader's word exactly.
struct Case {
  std::string name;
  std::string reader;
  std::function<Bytes()> make;
  std::string expected;
};

// The cases are listed per reader, each starting with the valid file. Every damaged case differs
// from its valid file only by the change shown.
std::vector<Case> Cases() {
  using resources::KcgMethod;
  // kSof is the offset of the baseline frame marker. Its length follows at +2, then precision at
  // +4, height at +5 and +6 and width at +7 and +8, big-endian. Width 8193 (0x2001) therefore puts
  // 0x20 at +7 and 0x01 at +8. The lambdas capture kSof by value with [=].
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
      {"krt_list cut in the header", "krt_list", [] { return Cut(ScriptList(), 10); }, "error 104010"},
      {"krt_list count huge", "krt_list", [] { return Put32(ScriptList(), 8, 0xFFFFFFFF); }, "error 104010"},
      {"krt_list count lying", "krt_list", [] { return Put32(ScriptList(), 8, 3); }, "error 104010"},
      {"krt_list name length past the end", "krt_list", [] { return Put32(ScriptList(), 16, 0x7FFFFFFF); },
       "error 104010"},
      {"krt_list script number equal to the count", "krt_list", [] { return Put32(ScriptList(), 12, 2); },
       "error 901030"},

      {"krc valid", "krc", [] { return CommandListFile(); }, "ok"},
      {"krc empty", "krc", [] { return Bytes{}; }, "error 104010"},
      {"krc cut in the header", "krc", [] { return Cut(CommandListFile(), 12); }, "error 104010"},
      {"krc cut after the header", "krc", [] { return Cut(CommandListFile(), 16); }, "error 104010"},
      {"krc cut in the key names", "krc", [] { return Cut(CommandListFile(), CommandListFile().size() - 1); },
       "error 104010"},
      {"krc count huge", "krc", [] { return Put32(CommandListFile(), 8, 0xFFFFFFFF); }, "error 104010"},
      {"krc count lying", "krc", [] { return Put32(CommandListFile(), 8, 3); }, "error 104010"},
      {"krc argument count lying", "krc", [] { return Put8(CommandListFile(), 16 + 5, 255); }, "error 104010"},

      {"krt valid", "krt", [] { return VariableTableFile(); }, "ok"},
      {"krt empty", "krt", [] { return Bytes{}; }, "error 104010"},
      {"krt cut before the format", "krt", [] { return Cut(VariableTableFile(), 4); }, "error 104010"},
      {"krt cut in the last field", "krt", [] { return Cut(VariableTableFile(), 15); }, "error 104010"},
      {"krt format 554", "krt", [] { return Put32(VariableTableFile(), 4, 554); }, "error 105000"},
      {"krt highest variable 65535", "krt", [] { return Put32(VariableTableFile(), 8, 65535); }, "ok"},
      {"krt highest variable 65536", "krt", [] { return Put32(VariableTableFile(), 8, 65536); }, "error 104010"},
      {"krt highest variable huge", "krt", [] { return Put32(VariableTableFile(), 8, 0xFFFFFFFF); },
       "error 104010"},

      {"krv valid", "krv", [] { return VariableDefinitionsFile(); }, "ok"},
      {"krv empty", "krv", [] { return Bytes{}; }, "error 104010"},
      {"krv cut in the header", "krv", [] { return Cut(VariableDefinitionsFile(), 9); }, "error 104010"},
      {"krv cut after the header", "krv", [] { return Cut(VariableDefinitionsFile(), 10); }, "error 104010"},
      {"krv cut in a dimension", "krv", [] { return Cut(VariableDefinitionsFile(), 20); }, "error 104010"},
      {"krv cut in the last expression", "krv",
       [] { return Cut(VariableDefinitionsFile(), VariableDefinitionsFile().size() - 1); }, "error 104010"},
      {"krv count lying", "krv", [] { return Put16(VariableDefinitionsFile(), 8, 4); }, "error 104010"},
      {"krv count huge", "krv", [] { return Put16(VariableDefinitionsFile(), 8, 0xFFFF); }, "error 104010"},
      {"krv 9 dimensions", "krv", [] { return Put8(VariableDefinitionsFile(), 17, 9); }, "error 104010"},
      {"krv 255 dimensions", "krv", [] { return Put8(VariableDefinitionsFile(), 17, 255); }, "error 104010"},
      {"krv unknown type", "krv", [] { return Put8(VariableDefinitionsFile(), 16, 4); }, "error 104010"},
      {"krv no type", "krv", [] { return Put8(VariableDefinitionsFile(), 16, vm::kTypeNone); }, "error 104010"},
      {"krv expression length past the end", "krv", [] { return Put16(VariableDefinitionsFile(), 58, 0xFFFF); },
       "error 104010"},

      {"krl valid", "krl", [] { return LabelFileBytes(); }, "ok"},
      {"krl empty", "krl", [] { return Bytes{}; }, "error 104010"},
      {"krl cut in the buckets", "krl", [] { return Cut(LabelFileBytes(), 500); }, "error 104010"},
      {"krl cut after the buckets", "krl", [] { return Cut(LabelFileBytes(), 1036); }, "error 104010"},
      {"krl cut in the last record", "krl", [] { return Cut(LabelFileBytes(), LabelFileBytes().size() - 1); },
       "error 104010"},
      {"krl count huge", "krl", [] { return Put32(LabelFileBytes(), 8, 0xFFFFFFFF); }, "error 104010"},
      {"krl count lying", "krl", [] { return Put32(LabelFileBytes(), 8, 3); }, "error 104010"},
      {"krl bucket past the labels", "krl", [] { return Put32(LabelFileBytes(), 12 + 4 * 200, 3); }, "error 104010"},
      {"krl first bucket ignored", "krl", [] { return Put32(LabelFileBytes(), 12, 0x7FFFFFFF); }, "ok"},
      {"krl name length past the end", "krl", [] { return Put8(LabelFileBytes(), 1036, 255); }, "error 104010"},
      {"krl block depth 63", "krl", [] { return Put8(LabelFileBytes(), 1059, 63); }, "ok"},
      {"krl block depth 64", "krl", [] { return Put8(LabelFileBytes(), 1059, 64); }, "error 104010"},
      {"krl loop depth 64", "krl", [] { return Put8(LabelFileBytes(), 1060, 64); }, "error 104010"},

      {"kre valid", "kre", [] { return ErrorTextsFile(); }, "ok"},
      {"kre empty", "kre", [] { return Bytes{}; }, "error 104010"},
      {"kre cut in the header", "kre", [] { return Cut(ErrorTextsFile(), 12); }, "error 104010"},
      {"kre cut after the header", "kre", [] { return Cut(ErrorTextsFile(), 16); }, "error 104010"},
      {"kre cut in a number", "kre", [] { return Cut(ErrorTextsFile(), 18); }, "error 104010"},
      {"kre last message without its end", "kre", [] { return Cut(ErrorTextsFile(), ErrorTextsFile().size() - 1); },
       "error 104010"},
      {"kre count huge", "kre", [] { return Put32(ErrorTextsFile(), 8, 0xFFFFFFFF); }, "error 104010"},
      {"kre count lying", "kre", [] { return Put32(ErrorTextsFile(), 8, 3); }, "error 104010"},

      {"script valid", "script", [] { return ScriptFileBytes(); }, "ok"},
      {"script empty", "script", [] { return Bytes{}; }, "error 104010"},
      {"script cut in the header", "script", [] { return Cut(ScriptFileBytes(), 20); }, "error 104010"},
      {"script cut after the header", "script", [] { return Cut(ScriptFileBytes(), 32); }, "error 104010"},
      {"script cut in the line table", "script", [] { return Cut(ScriptFileBytes(), ScriptFileBytes().size() - 1); },
       "error 104010"},
      {"script instruction count lying", "script", [] { return Put32(ScriptFileBytes(), 8, 3); }, "error 104010"},
      {"script instruction section not 4 per instruction", "script", [] { return Put32(ScriptFileBytes(), 12, 12); },
       "error 104010"},
      {"script line table not 4 per instruction", "script", [] { return Put32(ScriptFileBytes(), 24, 4); },
       "error 104010"},
      {"script instruction count whose 4 x wraps to 0", "script",
       [] { return Put32(Put32(Put32(ScriptFileBytes(), 8, 0x40000000), 12, 0), 24, 0); }, "error 104010"},
      {"script argument section huge", "script", [] { return Put32(ScriptFileBytes(), 16, 0xFFFFFFFF); },
       "error 104010"},
      {"script expression section past the end", "script", [] { return Put32(ScriptFileBytes(), 20, 0x7FFFFFFF); },
       "error 104010"},
      {"script argument count past its section", "script", [] { return Put8(ScriptFileBytes(), 33, 2); },
       "error 104010"},
      {"script argument count 255", "script", [] { return Put8(ScriptFileBytes(), 33, 255); }, "error 104010"},
      // The first argument record is byte 40: selector at 42, expression
      // length at 44, offset at 48; section 3 holds 8 bytes.
      {"script expression offset past section 3", "script", [] { return Put32(ScriptFileBytes(), 48, 9); },
       "error 104010"},
      {"script expression running past section 3", "script", [] { return Put32(ScriptFileBytes(), 44, 9); },
       "error 104010"},
      {"script expression offset plus length wrapping", "script",
       [] { return Put32(Put32(ScriptFileBytes(), 44, 0xFFFFFFFF), 48, 2); }, "error 104010"},
      {"script jump target record (selector 0) beyond section 3", "script",
       [] { return Put8(Put32(ScriptFileBytes(), 44, 0x00FFFFFF), 42, 0); }, "ok"},

      {"krcom valid", "krcom", [] { return Source("int a\na = 1\n"); }, "scripts 1"},
      {"krcom file including itself", "krcom", [] { return Source("include \"main.krs\"\na = 1\nint a\n"); },
       "scripts 1"},
      {"krcom file including itself through other spellings", "krcom",
       [] {
         // All four paths name /game/main.krs from base folder /game, so each include is the file
         // including itself. The compile must still end with one script.
         return Source("include \"./main.krs\"\ninclude \"sub/../main.krs\"\ninclude \"/game/main.krs\"\n"
                       "include \"../game/main.krs\"\n");
       },
       "scripts 1"},
      {"krcom include of a missing file", "krcom", [] { return Source("include \"nope.krs\"\n"); }, "errors 1"},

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

      {"krcfg.dat valid", "krcfg.dat", [] { return SettingsFile(); }, "scale 3 workers 1 developer 2"},
      {"krcfg.dat empty", "krcfg.dat", [] { return Bytes{}; }, "scale 1 workers 1 developer 0"},
      {"krcfg.dat cut after value 7", "krcfg.dat", [] { return Cut(SettingsFile(), 32); },
       "scale 3 workers 1 developer 0"},
      {"krcfg.dat cut in value 7", "krcfg.dat", [] { return Cut(SettingsFile(), 29); },
       "scale 3 workers 1 developer 0"},
      {"krcfg.dat longer than 128 bytes", "krcfg.dat",
       [] {
         // The valid settings are padded with 172 bytes of 0xFF up to 300. The case expects the
         // same three values as the unpadded file.
         Bytes b = SettingsFile();
         b.resize(300, 0xFF);
         return b;
       },
       "scale 3 workers 1 developer 2"},
      {"krcfg.dat values outside their codes", "krcfg.dat",
       [] { return SettingsValues({{4, 0xFFFFFFFF}, {7, 4}, {23, 4}}); }, "scale 1 workers 4 developer 0"},
      {"krcfg.dat values with the sign bit", "krcfg.dat",
       [] { return SettingsValues({{4, 0x80000000}, {7, 0x80000002}, {23, 0x80000001}}); },
       "scale 1 workers 4 developer 0"},

      {"krsfs.dat valid", "krsfs.dat", [] { return SettingsValues({{21, 3}}); }, "location 3"},
      {"krsfs.dat empty", "krsfs.dat", [] { return Bytes{}; }, "location 0"},
      {"krsfs.dat cut before value 21", "krsfs.dat", [] { return Cut(SettingsValues({{21, 2}}), 84); },
       "location 0"},
      {"krsfs.dat location 4", "krsfs.dat", [] { return SettingsValues({{21, 4}}); }, "location 0"},
      {"krsfs.dat location 7", "krsfs.dat", [] { return SettingsValues({{21, 7}}); }, "location 0"},
      {"krsfs.dat location -1", "krsfs.dat", [] { return SettingsValues({{21, 0xFFFFFFFF}}); }, "location 0"},

      {"payload valid", "payload", [] { return Executable(); }, "game 10 settings 128 pack"},
      {"payload without a marker", "payload", [] { return Put8(Executable(), kMarkerAt, 'x'); }, "no marker"},
      {"payload R 0", "payload", [] { return Put32(Executable(), kMarkerAt + 8, 0); }, "missing resource"},
      {"payload R 4", "payload", [] { return Put32(Executable(), kMarkerAt + 8, 4); }, "no payload"},
      {"payload R at the end of the file", "payload", [] { return Cut(Executable(), kProgramSize); }, "no payload"},
      {"payload R past the end", "payload", [] { return Put32(Executable(), kMarkerAt + 8, 0x7FFFFFF0); },
       "no payload"},
      {"payload cut in the magic", "payload", [] { return Cut(Executable(), kProgramSize + 2); }, "no payload"},
      {"payload without KRER", "payload", [] { return Put8(Executable(), kProgramSize, 'X'); }, "no payload"},
      {"payload cut in the carried files", "payload", [] { return Cut(Executable(), kProgramSize + 100); },
       "game 10 settings none damaged pack"},
      {"payload settings larger than carried files may be", "payload",
       [] { return Put32(Executable(), kMarkerAt + 24, 4097); }, "game 10 settings none pack"},
      {"payload settings offset past the end", "payload",
       [] { return Put32(Executable(), kMarkerAt + 20, 0x7FFFFFF0); }, "game 10 settings none pack"},
      {"payload settings offset wrapping around", "payload",
       [] { return Put32(Executable(), kMarkerAt + 20, 0xFFFFFFF0); }, "game 10 settings none pack"},
      {"payload pack offset past the end", "payload",
       [] { return Put32(Executable(), kProgramSize + 4, 0x7FFFFFF0); }, "game 10 settings 128 damaged pack"},
      {"payload pack offset into the carried files", "payload", [] { return Put32(Executable(), kProgramSize + 4, 16); },
       "game 10 settings 128 damaged pack"},

      {"save valid", "save", [] { return SaveImage(); }, "ok"},
      {"save empty", "save", [] { return Bytes{}; }, "error 108030"},
      {"save cut after the magic", "save", [] { return Cut(SaveImage(), 4); }, "error 108030"},
      {"save cut in the table", "save", [] { return Cut(SaveImage(), 1000); }, "error 108030"},
      {"save cut in the blocks", "save", [] { return Cut(SaveImage(), SaveImage().size() - 5); }, "error 108030"},
      {"save other version", "save", [] { return Put32(SaveImage(), 4, 479); }, "error 108040"},
      {"save block offset past the end", "save", [] { return Put32(SaveImage(), 16 + 4, 0x7FFFFFF0); },
       "error 108030"},

      {"ogg valid", "ogg", [] { return OggFile(); }, "ok"},
      {"ogg empty", "ogg", [] { return Bytes{}; }, "does not load"},
      {"ogg cut in the first page", "ogg", [] { return Cut(OggFile(), 20); }, "does not load"},
      {"ogg cut after the first page", "ogg", [] { return Cut(OggFile(), OggSecondPage()); }, "does not load"},
      {"ogg first page damaged", "ogg", [] { return Put8(OggFile(), 30, OggFile()[30] ^ 0x55); }, "does not load"},
      {"ogg cut in the audio", "ogg", [] { return Cut(OggFile(), OggFile().size() - 100); }, "ok"},
      {"ogg two chained streams", "ogg",
       [] {
         // A complete second Ogg stream is appended, so the file holds two chained logical
         // streams. Ogg() then fails its one-stream check.
         Bytes b = OggFile();
         const Bytes second = tones::OggFile(tones::Sine(220, 100, 8000), 0.4f, 2);
         b.insert(b.end(), second.begin(), second.end());
         return b;
       },
       "does not load"},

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

      {"movie valid", "movie", [] { return MovieFile(); }, "ok"},
      {"movie empty", "movie", [] { return Bytes{}; }, "no video"},
      {"movie cut in the first page", "movie", [] { return Cut(MovieFile(), TheoraInfo() + 10); }, "no video"},
      {"movie cut after the first page", "movie", [] { return Cut(MovieFile(), TheoraInfo() + 42); }, "no video"},
      {"movie cut in the last frame", "movie", [] { return Cut(MovieFile(), MovieFile().size() - 5); }, "ok"},
      {"movie first page damaged", "movie", [] { return Put8(MovieFile(), TheoraInfo() + 15, 0x7F); }, "no video"},
      {"movie checksum made again", "movie", [] { return MovieWith(15, 32, 2); }, "ok"},
      {"movie picture width 0", "movie", [] { return MovieWith(14, 0, 3); }, "no video"},
      {"movie picture wider than the frame", "movie", [] { return MovieWith(14, 33, 3); }, "no video"},
      {"movie picture width 8193", "movie", [] { return MovieWith(14, 8193, 3); }, "no video"},
      {"movie frame 8192 x 8192", "movie", [] { return Rechecked(PutBig(PutBig(MovieFile(), TheoraInfo() + 10, 512, 2), TheoraInfo() + 12, 512, 2)); }, "no video"},
      {"movie frame 0xFFFF macroblocks wide", "movie", [] { return MovieWith(10, 0xFFFF, 2); }, "no video"},
  };
}

// Each case builds its bytes, runs the named reader and compares the word. at() throws
// out_of_range if a case names a reader missing from Readers().
TEST(MalformedInput, EveryReaderEndsEveryDamagedFileTheDocumentedWay) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The bytes are built fresh for each case, so no case sees another's damage.
    const Bytes bytes = c.make();
    EXPECT_EQ(Readers().at(c.reader)(bytes), c.expected);
  }
}

// regressions.txt: "<file> <reader> <expected outcome>", # starts a comment.
TEST(MalformedInput, FilesTheFuzzersFoundEndTheDocumentedWay) {
  // Fuzzer inputs are read from the source tree, next to regressions.txt.
  const fs::path folder = fs::path(KIRANO_SOURCE_DIR) / "tests" / "malformed";
  std::ifstream list(folder / "regressions.txt");
  ASSERT_TRUE(list) << "regressions.txt missing";
  std::string line;
  while (std::getline(list, line)) {
    // Skips empty lines and lines whose first character is #; a # later in a line is not treated
    // as a comment.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string file, reader, expected;
    in >> file >> reader;
    // Everything after the reader, with leading blanks removed, is the expected word. Outcomes
    // with spaces such as "error 104010" therefore fit on one line.
    std::getline(in >> std::ws, expected);
    SCOPED_TRACE(file);
    // An unknown reader stops the test here rather than throwing at the lookup below.
    ASSERT_TRUE(Readers().count(reader)) << reader;
    // The file is read from the malformed folder by its name as written in the first column.
    EXPECT_EQ(Readers().at(reader)(kr::testing::ReadFile(folder / file)), expected);
  }
}

}  // namespace
}  // namespace kr
