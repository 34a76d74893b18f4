// Loose-file lookups: a picture name given without extension and in another
// case than on disk, found by the extension search, in a folder of 20,000
// files and in one of 10. The two should cost about the same: a lookup must
// not grow with the size of the folder.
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

}  // namespace
