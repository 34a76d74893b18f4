// Loose-file lookups: a picture name given without extension and in another
// case than on disk, found by the extension search, in a folder of 20,000
// files and in one of 10. The two should cost about the same: a lookup must
// not grow with the size of the folder. Then the writes of many files into
// one folder, which must cost about the same per file however many there are.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"

namespace {

namespace fs = std::filesystem;
using kr::resources::FileAccess;
using kr::resources::FileRecord;
using kr::resources::ResourceClass;
using kr::resources::SearchSettings;

// A game folder with `count` pictures "cg/Pic00000.bmp"... The extension
// order tries ".png" first, so every lookup misses once before it hits.
class LooseGame {
 public:
  explicit LooseGame(int count) : count_(count) {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("kr_bench_loose_" + std::to_string(count) + "_" + std::to_string(random()));
    fs::create_directories(root_ / "cg");
    char name[32];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "Pic%05d.bmp", i);
      std::ofstream(root_ / "cg" / name, std::ios::binary) << "BM";
    }
    // A game folder at rest: nothing has changed in it for an hour.
    for (const fs::path& folder : {root_, root_ / "cg"})
      fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
    access_.SetGameFolder(root_);
  }
  ~LooseGame() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The i-th lookup's name, spread over the whole folder.
  std::string Name(int64_t i) const {
    char name[32];
    std::snprintf(name, sizeof name, "cg\\pic%05d", static_cast<int>((i * 7919) % count_));
    return name;
  }
  FileAccess& access() { return access_; }

 private:
  int count_;
  fs::path root_;
  kr::platform::TestPlatform platform_;
  std::atomic<uint8_t> stop_{0};
  kr::core::ErrorReporter reporter_{platform_.recording_dialogs, stop_};
  FileAccess access_{reporter_, SearchSettings{}};
};

LooseGame& Game(int count) {
  static std::map<int, std::unique_ptr<LooseGame>> games;
  auto& game = games[count];
  if (!game) game = std::make_unique<LooseGame>(count);
  return *game;
}

void BM_LooseLookup(benchmark::State& state) {
  LooseGame& game = Game(static_cast<int>(state.range(0)));
  std::vector<std::string> names;
  for (int64_t i = 0; i < 1024; ++i) names.push_back(game.Name(i));
  FileRecord record;
  std::string found;
  size_t i = 0;
  for (auto _ : state) {
    const int32_t result =
        game.access().ResolveResource(record, &found, names[i++ & 1023], ResourceClass::kImage);
    if (result != 0) {
      state.SkipWithError("a picture was not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LooseLookup)->Arg(10)->Arg(20000);

// n text files written one by one into a new folder, each name found in the
// folder's letter case first, as system function 15 does. Through the folder
// index (arg 1) a write costs the same however many files the folder already
// holds; listing the folder for every name instead (arg 0) makes the whole
// run grow with n squared. The time shown is per write.
void BM_WriteManyFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool indexed = state.range(1) != 0;
  std::random_device random;
  const fs::path root = fs::temp_directory_path() / ("kr_bench_writes_" + std::to_string(random()));
  int64_t listings = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    kr::resources::FolderIndex index;
    state.ResumeTiming();
    char name[32];
    for (int i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "f%d.lst", i + 1);
      const std::string_view part = name;
      const fs::path path = kr::resources::FindHostPath(root, {part}, indexed ? &index : nullptr);
      if (!kr::resources::WriteHostFile(path, "\r\n", indexed ? &index : nullptr)) {
        state.SkipWithError("a file could not be written");
        break;
      }
    }
    listings = static_cast<int64_t>(index.listings_made());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_write"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["listings"] = static_cast<double>(listings);
}
BENCHMARK(BM_WriteManyFiles)
    ->ArgNames({"files", "indexed"})
    ->Args({1000, 1})
    ->Args({8000, 1})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
