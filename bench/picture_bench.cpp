// Decoding one 1920 x 1080 picture in every format a game can ship it in,
// so that game makers can weigh load time against file size (the counter
// "file_bytes" is the size of the file each entry decodes):
//   DecodePng, DecodeJpeg, DecodeWebp/<lossless 1, lossy 0>,
//   DecodeKcg/<method>/<workers>: method 0 raw, 1 zlib, 2 Snappy, 3 lossless
//   WebP, 4 lossy WebP (quality 85); workers 1 decodes the halves in turn,
//   2 on two workers of the image worker pool as the engine does.
//
// The picture is drawn like a game CG: smooth gradients, flat shapes with
// hard edges and a little grain. The files are made once, outside the
// timing; JPEG is written with libjpeg here (the engine itself only reads it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/worker_pool.h"
#include "resources/codecs.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/kcg_format.h"

namespace kr::resources {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t> DrawPicture() {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
  std::mt19937 rng(42);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      double r = 90 + 80 * std::sin(x * 0.004) + y * 0.05;
      double g = 110 + 60 * std::cos(y * 0.006);
      double b = 170 - x * 0.04;
      // A few flat shapes with hard edges: a "character" and two panels.
      const double dx = x - 960, dy = y - 420;
      if (dx * dx + dy * dy < 180 * 180) r = 230, g = 150, b = 110;
      if (x > 840 && x < 1080 && y > 600) r = 40, g = 70, b = 160;
      if (y > 900) r = r * 0.3 + 20, g = g * 0.3 + 20, b = b * 0.3 + 40;
      const int grain = static_cast<int>(rng() % 5) - 2;
      uint8_t* px = p.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      px[0] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
      px[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
      px[2] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
      px[3] = 255;
    }
  }
  return p;
}

const std::vector<uint8_t>& Pixels() {
  static const std::vector<uint8_t> pixels = DrawPicture();
  return pixels;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> MakePng() {
  const auto path = std::filesystem::temp_directory_path() / "kirano-bench-picture.png";
  codecs::SavePng(path, Pixels(), kWidth, kHeight, false, 6);
  std::vector<uint8_t> bytes = ReadAll(path);
  std::filesystem::remove(path);
  return bytes;
}

std::vector<uint8_t> MakeJpeg() {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(Pixels().data()) + static_cast<size_t>(c.next_scanline) * kWidth * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

std::vector<uint8_t> MakeKcg(int variant) {
  KcgEncodeOptions o;
  o.method = static_cast<KcgMethod>(variant == 4 ? 3 : variant);
  o.webp_quality = variant == 4 ? 85 : -1;
  std::string error;
  return EncodeKcg(Pixels(), kWidth, kHeight, o, &error).value_or(std::vector<uint8_t>());
}

const std::vector<uint8_t>& File(const std::string& key) {
  static std::map<std::string, std::vector<uint8_t>> files;
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  std::vector<uint8_t> bytes;
  if (key == "png") bytes = MakePng();
  if (key == "jpeg") bytes = MakeJpeg();
  if (key == "webp1") bytes = codecs::WebpEncode(Pixels(), kWidth, kHeight, -1);
  if (key == "webp0") bytes = codecs::WebpEncode(Pixels(), kWidth, kHeight, 85);
  if (key.starts_with("kcg")) bytes = MakeKcg(key[3] - '0');
  return files.emplace(key, std::move(bytes)).first->second;
}

// The engine's way of running the halves: the first two workers of the pool.
class PoolHalves final : public HalfRunner {
 public:
  explicit PoolHalves(core::WorkerPool& pool) : pool_(pool) {
    for (int32_t code = core::kJobCopyHalves; code <= core::kJobWebpHalves; ++code)
      pool.Register(code, [](const core::WorkerJob& job) { RunPictureHalf(job.first, job.params); });
  }
  int workers() const override { return pool_.count(); }
  void RunHalves(int32_t code, const void* params) override { pool_.RunHalves(code, params); }

 private:
  core::WorkerPool& pool_;
};

void Decode(benchmark::State& state, uint8_t kind, const std::vector<uint8_t>& file,
            HalfRunner* halves = nullptr) {
  if (file.empty()) {
    state.SkipWithError("the file could not be made");
    return;
  }
  DecodeOptions options;
  options.halves = halves;
  for (auto _ : state) {
    Picture picture;
    const DecodeOutcome outcome = DecodePicture(kind, file, picture, options);
    if (!outcome.ok) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void DecodePng(benchmark::State& state) { Decode(state, kKindPng, File("png")); }
void DecodeJpeg(benchmark::State& state) { Decode(state, kKindJpg, File("jpeg")); }
void DecodeWebp(benchmark::State& state) {
  Decode(state, kKindWebp, File("webp" + std::to_string(state.range(0))));
}
void DecodeKcg(benchmark::State& state) {
  const std::vector<uint8_t>& file = File("kcg" + std::to_string(state.range(0)));
  if (state.range(1) < 2) {
    Decode(state, kKindKcg, file);
    return;
  }
  core::WorkerPool pool(2);
  PoolHalves halves(pool);
  Decode(state, kKindKcg, file, &halves);
}

BENCHMARK(DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeWebp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeKcg)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kr::resources
