// Saving and loading game state through the save and load commands, beside
// the floor of the same work: compressing the same payloads with the same
// libraries and levels, then one plain write + fsync of the result.
//
//   Variables/*: 2000 variables (integers, floats and short texts, with two
//     10,000-element arrays of each type) in 12 blocks, one per class (1..4)
//     and type, written into one save file that already holds them (the
//     usual overwrite of a save slot).
//   Picture/*: one 1920 x 1080 layer picture in one block.
// Entries: Save (the save commands, file written through a temporary,
// flushed, renamed, folder flushed), Load (every block loaded back),
// SaveAndLoad (both), Floor (compression + write + fsync), SafeFloor (the
// floor with the steps crash safety needs on top: a fresh file renamed over
// the old one and the folder flushed). Files go to the system's temporary
// folder, on its disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>

#include "graphics/layer_tree.h"
#include "platform/posix_storage.h"
#include "platform/test_platform.h"
#include "resources/codecs.h"
#include "save/save_command_handlers.h"
#include "save/save_format.h"
#include "vm/machine.h"

namespace kr::save {
namespace {

namespace fs = std::filesystem;
namespace codecs = resources::codecs;

constexpr uint32_t kVariables = 2000;
constexpr uint32_t kFirst = 1000;
constexpr uint32_t kArrayLength = 10000;
constexpr int kWidth = 1920, kHeight = 1080;

class Game {
 public:
  Game() : folder_(fs::temp_directory_path() / ("kirano-save-bench-" + std::to_string(std::random_device()()))) {
    m_.vars().Reset(kFirst + kVariables);
    std::mt19937 rng(7);
    const uint32_t array_dims[] = {kArrayLength};
    for (uint32_t i = 0; i < kVariables; ++i) {
      const uint32_t n = kFirst + i;
      const uint8_t type = static_cast<uint8_t>(1 + i % 3);
      const uint8_t cls = static_cast<uint8_t>(1 + (i / 3) % 4);
      const bool array = i < 6;  // two arrays of each type
      std::span<const uint32_t> dims = array ? std::span<const uint32_t>(array_dims) : std::span<const uint32_t>();
      if (!m_.vars().Define(n, cls, type, dims, {}).ok()) continue;
      const vm::Variable& v = m_.vars().At(n);
      for (int64_t e = 0; e < v.count; ++e) {
        if (type == vm::kTypeInteger) m_.vars().SetInteger(n, e, static_cast<int64_t>(rng() % 100000));
        if (type == vm::kTypeFloat) m_.vars().SetFloat(n, e, (rng() % 100000) / 64.0);
        if (type == vm::kTypeText) m_.vars().SetText(n, e, "flag_" + std::to_string(rng() % 1000));
      }
    }
    space_.CreateScreen(kWidth, kHeight);
    auto node = space_.CreateLayerNode("W0/cg", false, 1);
    graphics::LayerRecord* r = space_.CreateLayerRecord(*node);
    core::PixelBuffer pixels = core::PixelBuffer::Allocate(core::PixelBufferBytes(kWidth, kHeight));
    // A game CG: smooth gradients, a flat shape, a little grain.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* px = pixels.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
        const bool shape = (x - 960) * (x - 960) + (y - 420) * (y - 420) < 180 * 180;
        const int grain = static_cast<int>(rng() % 5) - 2;
        px[0] = static_cast<uint8_t>(shape ? 110 : std::clamp(170 - x / 25 + grain, 0, 255));
        px[1] = static_cast<uint8_t>(shape ? 150 : std::clamp(110 + static_cast<int>(60 * std::cos(y * 0.006)) + grain, 0, 255));
        px[2] = static_cast<uint8_t>(shape ? 230 : std::clamp(90 + static_cast<int>(80 * std::sin(x * 0.004)) + grain, 0, 255));
        px[3] = 255;
      }
    }
    graphics::ReplacePicture(*r, std::move(pixels), kWidth, kHeight);
    store_ = std::make_unique<SaveData>(&space_, storage_, folder_.string());
    data_ = std::make_unique<SaveCommands>(m_, *store_);
  }
  ~Game() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  void SaveVariables() {
    for (uint8_t type = 1; type <= 3; ++type) {
      for (uint8_t cls = 1; cls <= 4; ++cls) {
        SaveRequest r;
        r.block = (type - 1) * 4 + cls;
        r.set_class = cls;
        r.set_type = type;
        if (r.block == 12) r.file = "vars";
        data_->Save(r);
      }
    }
  }
  void LoadVariables() {
    for (int64_t block = 1; block <= 12; ++block) {
      LoadRequest r;
      r.file = "vars";
      r.block = block;
      data_->Load(r);
    }
  }
  void SavePicture() {
    SaveRequest r;
    r.file = "cg";
    r.block = 1;
    r.layer = "cg";
    data_->Save(r);
  }
  void LoadPicture() {
    LoadRequest r;
    r.file = "cg";
    r.block = 1;
    r.layer = "cg";
    data_->Load(r);
  }
  bool ok() const { return stop_.load() == 0 && dialogs_.boxes.empty(); }

  // The uncompressed payloads the commands compress: one per variable, and
  // the picture's record and pixels.
  std::vector<std::vector<uint8_t>> VariablePayloads() const {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t n = kFirst; n < kFirst + kVariables; ++n) {
      const vm::Variable& v = m_.vars().At(n);
      out.emplace_back();
      AppendVariablePayload({v.type, std::span<const uint32_t>(v.dims.data(), v.dim_count), v.ints, v.floats, v.texts},
                            &out.back());
    }
    return out;
  }
  std::vector<uint8_t> PicturePayload() {
    const graphics::LayerRecord* r = graphics::RecordOf(space_.FindLayer("W0/cg", graphics::LayerFind::kLayer));
    std::vector<uint8_t> p(8 + kLayerRecordSize, 0);
    p.insert(p.end(), r->pixels.data(), r->pixels.data() + graphics::ImageBytes(*r));
    return p;
  }

  // One plain write of `bytes` and its fsync; with `safe`, the smallest
  // sequence that keeps the old file through a crash: a fresh file, its
  // fsync, the rename over the old one and the folder's fsync.
  void WriteAndSync(const std::vector<uint8_t>& bytes, bool safe = false) {
    const std::string path = (folder_ / "floor").string();
    const std::string temporary = path + ".new";
    if (!safe) storage_.Remove(path);
    std::unique_ptr<platform::WritableFile> f;
    storage_.CreateExclusive(safe ? temporary : path, "", &f);
    f->Write(bytes);
    f->Sync();
    f->Close();
    if (!safe) return;
    storage_.Rename(temporary, path);
    storage_.SyncFolder(folder_.string());
  }
  void MakeFolder() { fs::create_directories(folder_); }

 private:
  platform::RecordingDialogs dialogs_;
  std::atomic<uint8_t> stop_{0};
  core::ErrorReporter errors_{dialogs_, stop_};
  platform::FixedClock clock_;
  vm::Machine m_{errors_, clock_, dialogs_, stop_};
  graphics::LayerTree tree_;
  graphics::LayerSpace space_{tree_, errors_};
  platform::PosixStorage storage_;
  fs::path folder_;
  std::unique_ptr<SaveData> store_;
  std::unique_ptr<SaveCommands> data_;
};

Game& TheGame() {
  static Game game;
  return game;
}

void Variables_Save(benchmark::State& state) {
  Game& g = TheGame();
  g.SaveVariables();  // the file the saves overwrite
  for (auto _ : state) g.SaveVariables();
  if (!g.ok()) state.SkipWithError("the save failed");
}

void Variables_Load(benchmark::State& state) {
  Game& g = TheGame();
  g.SaveVariables();
  for (auto _ : state) g.LoadVariables();
  if (!g.ok()) state.SkipWithError("the load failed");
}

void Variables_SaveAndLoad(benchmark::State& state) {
  Game& g = TheGame();
  g.SaveVariables();
  for (auto _ : state) {
    g.SaveVariables();
    g.LoadVariables();
  }
  if (!g.ok()) state.SkipWithError("the save or load failed");
}

void VariablesFloor(benchmark::State& state, bool safe) {
  Game& g = TheGame();
  g.MakeFolder();
  const auto payloads = g.VariablePayloads();
  std::vector<uint8_t> file, scratch;
  for (auto _ : state) {
    file.clear();
    for (const auto& p : payloads) {
      scratch.resize(codecs::SnappyCompressedLength(p.size()));
      size_t n = 0;
      codecs::SnappyCompress(p, scratch, &n);
      file.insert(file.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    g.WriteAndSync(file, safe);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
void Variables_Floor(benchmark::State& state) { VariablesFloor(state, false); }
void Variables_SafeFloor(benchmark::State& state) { VariablesFloor(state, true); }

void Picture_Save(benchmark::State& state) {
  Game& g = TheGame();
  g.SavePicture();
  for (auto _ : state) g.SavePicture();
  if (!g.ok()) state.SkipWithError("the save failed");
}

void Picture_Load(benchmark::State& state) {
  Game& g = TheGame();
  g.SavePicture();
  for (auto _ : state) g.LoadPicture();
  if (!g.ok()) state.SkipWithError("the load failed");
}

void Picture_SaveAndLoad(benchmark::State& state) {
  Game& g = TheGame();
  g.SavePicture();
  for (auto _ : state) {
    g.SavePicture();
    g.LoadPicture();
  }
  if (!g.ok()) state.SkipWithError("the save or load failed");
}

void PictureFloor(benchmark::State& state, bool safe) {
  Game& g = TheGame();
  g.MakeFolder();
  const std::vector<uint8_t> payload = g.PicturePayload();
  std::vector<uint8_t> file(codecs::ZlibCompressBound(payload.size()));
  size_t n = 0;
  for (auto _ : state) {
    n = 0;
    codecs::ZlibCompress(payload, file, &n, kPictureLevel);
    g.WriteAndSync(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), safe);
  }
  state.counters["file_bytes"] = static_cast<double>(n);
}
void Picture_Floor(benchmark::State& state) { PictureFloor(state, false); }
void Picture_SafeFloor(benchmark::State& state) { PictureFloor(state, true); }

BENCHMARK(Variables_Save)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Variables_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Variables_SaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Variables_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Variables_SafeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
// Deflating a full-screen picture at level 9 takes a good part of a second:
// a few iterations each.
BENCHMARK(Picture_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(Picture_Load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Picture_SaveAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(Picture_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(Picture_SafeFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace kr::save
