// Name lookups in the object trees: every layer, task and sound command
// resolves a path, so this is on the frame's hot path.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/object_tree.h"
#include "core/tree_path.h"

namespace {

using Tree = kr::core::ObjectTree<int>;

// A layer tree shaped like a scene: 8 sets of 64 layers each.
struct Scene {
  Tree tree;
  std::vector<std::string> paths;
  Scene() {
    (void)tree.Create("W0", true, 0);
    for (int s = 0; s < 8; ++s) {
      std::string set = "W0/set" + std::to_string(s);
      (void)tree.Create(set, true, s);
      for (int l = 0; l < 64; ++l) {
        std::string path = set + "/layer" + std::to_string(l);
        (void)tree.Create(path, false, l);
        paths.push_back(path);
      }
    }
  }
};

void BM_FindLayerByPath(benchmark::State& state) {
  Scene scene;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scene.tree.Find(scene.paths[i]));
    i = (i + 7) % scene.paths.size();
  }
}
BENCHMARK(BM_FindLayerByPath);

void BM_NormaliseRelativePath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kr::core::NormalisePath("../set3/layer17", "W0/set2"));
}
BENCHMARK(BM_NormaliseRelativePath);

}  // namespace
