// Movie playback: the decoder module's frames (decode, conversion to B, G,
// R, A and the rows written through the row callback) beside libtheora's
// own decode of the same 1280 x 720 stream with no conversion and no copy,
// the floor any player has to pay; the goal is our path within 1.15 times
// the floor, on one core. Then a 1920 x 1080 movie playing into the
// background layer of a six-layer scene composed on two workers: one
// iteration is one movie frame (decode, conversion, copy into the layer and
// the composition of the frame it changes), which must stay well inside
// the 33 ms a 30 fps movie allows.
//
// The streams are made here with libtheora's encoder (moving gradients,
// shapes and grain, at quality 48), so they cost about what real footage
// of that size costs.
#include <benchmark/benchmark.h>
#include <theora/theoradec.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/error_report.h"
#include "core/worker_pool.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_ops.h"
#include "movie/movie_encoder.h"
#include "movie/ogg_reader.h"
#include "movie/theora_lib.h"
#include "platform/dialogs.h"

namespace kr::movie {
namespace {

constexpr int32_t kFrames = 48;

// A scene that moves: a diagonal gradient that drifts, two discs crossing,
// and a fixed grain (what makes real footage cost bits).
void DrawFrame(int32_t n, int w, int h, uint8_t* bgra) {
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int grain = static_cast<int>((seed >> 16) & 15) - 8;
      uint8_t* p = bgra + (static_cast<size_t>(y) * w + x) * 4;
      const int g = ((x + y + n * 6) * 255 / (w + h)) & 255;
      p[0] = static_cast<uint8_t>(std::clamp(g + grain, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(((x * 3 + n * 4) & 255) / 2 + 60 + grain, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(255 - g + grain, 0, 255));
      p[3] = 255;
    }
  }
  const int r = h / 6;
  const int cx[2] = {(n * 17) % w, w - (n * 11) % w}, cy[2] = {h / 3, 2 * h / 3};
  for (int d = 0; d < 2; ++d)
    for (int y = std::max(0, cy[d] - r); y < std::min(h, cy[d] + r); ++y)
      for (int x = std::max(0, cx[d] - r); x < std::min(w, cx[d] + r); ++x)
        if ((x - cx[d]) * (x - cx[d]) + (y - cy[d]) * (y - cy[d]) < r * r) {
          uint8_t* p = bgra + (static_cast<size_t>(y) * w + x) * 4;
          p[0] = d ? 40 : 230, p[1] = 200, p[2] = d ? 240 : 30;
        }
}

const std::vector<uint8_t>& Stream(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint8_t>> streams;
  auto& s = streams[{w, h}];
  if (s.empty()) {
    MovieEncodeOptions o;
    o.width = w;
    o.height = h;
    o.quality = 48;
    o.keyframe_interval = 64;
    s = EncodeMovie(o, kFrames, [&](int32_t n, uint8_t* bgra) { DrawFrame(n, w, h, bgra); }).value();
  }
  return s;
}

int32_t ReadBytes(const void* data, void* destination, int32_t offset, int32_t count) {
  const auto& v = *static_cast<const std::vector<uint8_t>*>(data);
  if (offset < 0 || static_cast<size_t>(offset) >= v.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), v.size() - static_cast<size_t>(offset));
  std::memcpy(destination, v.data() + offset, n);
  return static_cast<int32_t>(n);
}
int32_t SizeOfBytes(const void* data) {
  return static_cast<int32_t>(static_cast<const std::vector<uint8_t>*>(data)->size());
}

// The engine's frame buffer: width x height pixels and a row table.
struct FrameBuffer {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  static uint8_t* Row(void* f, int32_t row) {
    auto* b = static_cast<FrameBuffer*>(f);
    return row >= 0 && row < b->height ? b->pixels.data() + static_cast<size_t>(row) * b->width * 4 : nullptr;
  }
  static int32_t Size(void* f, int32_t w, int32_t h) {
    auto* b = static_cast<FrameBuffer*>(f);
    b->width = w;
    b->height = h;
    b->pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    return 0;
  }
};

// The next frame of a movie that is decoded over and over: at the end the
// decoder starts again from frame 0, outside the timing.
int32_t NextFrame(benchmark::State& state, theoralib::Video* video, int32_t total, int32_t* next) {
  if (*next == total) {
    state.PauseTiming();
    theoralib::m_decodeframe(video, 0);
    *next = 1;
    state.ResumeTiming();
  }
  return (*next)++;
}

// libtheora alone: packets straight from memory into the decoder, and the
// decoded planes asked for, as a player that shows Y'CbCr would.
void TheoraBareDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = Stream(1280, 720);
  std::vector<std::vector<uint8_t>> headers, packets;
  {
    OggReader reader(&file, ReadBytes, SizeOfBytes);
    reader.Open(OggCodec::kTheora);
    ogg_packet p;
    while (reader.NextPacket(&p)) {
      const bool header = p.bytes > 0 && (p.packet[0] & 0x80) != 0;
      (header ? headers : packets).emplace_back(p.packet, p.packet + p.bytes);
    }
  }
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  th_info_init(&info);
  th_comment_init(&comment);
  for (size_t i = 0; i < headers.size(); ++i) {
    ogg_packet p{headers[i].data(),          static_cast<long>(headers[i].size()), i == 0, 0, -1,
                 static_cast<ogg_int64_t>(i)};
    th_decode_headerin(&info, &comment, &setup, &p);
  }
  th_dec_ctx* dec = th_decode_alloc(&info, setup);
  size_t next = 0;
  for (auto _ : state) {
    if (next == packets.size()) {
      state.PauseTiming();
      th_decode_free(dec);
      dec = th_decode_alloc(&info, setup);
      next = 0;
      state.ResumeTiming();
    }
    ogg_packet p{packets[next].data(),
                 static_cast<long>(packets[next].size()),
                 0,
                 0,
                 -1,
                 static_cast<ogg_int64_t>(next + 3)};
    ++next;
    th_decode_packetin(dec, &p, nullptr);
    th_ycbcr_buffer buf;
    th_decode_ycbcr_out(dec, buf);
    benchmark::DoNotOptimize(buf[0].data);
  }
  th_decode_free(dec);
  th_setup_free(setup);
  th_comment_clear(&comment);
  th_info_clear(&info);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TheoraBareDecode)->Unit(benchmark::kMillisecond);

// Our path: frame after frame through the call contract, converted into
// the frame buffer's rows; with argument 1 also copied into a layer's
// pixels, as the frame step does.
void MovieDecodeConvert(benchmark::State& state) {
  const std::vector<uint8_t>& file = Stream(1280, 720);
  const bool copy = state.range(0) == 1;
  std::vector<uint8_t> layer(size_t{1280} * 720 * 4);
  FrameBuffer frame;
  theoralib::Video* video = theoralib::m_create();
  theoralib::m_setvrevers(video, 1);
  theoralib::m_load(video, &file, ReadBytes, SizeOfBytes, &frame, FrameBuffer::Row, FrameBuffer::Size, 0);
  const int32_t total = theoralib::m_totalframe(video);
  int32_t next = 0;
  for (auto _ : state) {
    if (theoralib::m_decodeframe(video, NextFrame(state, video, total, &next)) == 1 && copy) {
      const size_t row = static_cast<size_t>(frame.width) * 4;
      for (int32_t y = 0; y < frame.height; ++y)
        std::memcpy(layer.data() + y * row, frame.pixels.data() + y * row, row);
    }
    benchmark::ClobberMemory();
  }
  theoralib::m_free(video);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MovieDecodeConvert)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

struct QuietDialogs final : platform::Dialogs {
  platform::Answer ShowMessageBox(const platform::MessageBoxSpec&) override { return platform::Answer::kOk; }
  platform::ErrorDialogAnswer ErrorDialog(const platform::ErrorDialogSpec&) override { return {}; }
};

// A 1920 x 1080 screen: the movie as the background, two characters, a
// half-transparent message window with its text, and a fade.
struct MovieScene {
  static constexpr int kW = 1920, kH = 1080;
  QuietDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  graphics::LayerTree tree;
  graphics::LayerSpace space{tree, errors};
  core::WorkerPool pool{2};
  std::unique_ptr<graphics::Compositor> comp;
  graphics::LayerNode* movie = nullptr;

  MovieScene() {
    space.CreateScreen(kW, kH);
    comp = std::make_unique<graphics::Compositor>(
        space, graphics::GetPixelOps(graphics::ChoosePixelBuild(true, true)), &pool);
    movie = Add("W0/movie", 1, kW, kH, 0, 0, false, 256, 0xFF000000);
    Add("W0/left", 2, 900, kH, 100, 0, true, 256, 0x80C08040);
    Add("W0/right", 3, 900, kH, 920, 0, true, 256, 0xC04080C0);
    Add("W0/window", 4, 1800, 300, 60, 760, true, 128, 0xC0202040);
    Add("W0/text", 5, 1800, 300, 60, 760, true, 256, 0x40FFFFFF);
    Add("W0/fade", 6, kW, kH, 0, 0, false, 64, 0xFF000000);
  }
  graphics::LayerNode* Add(const char* path, int64_t priority, int w, int h, int64_t x, int64_t y, bool alpha,
                           int opacity, uint32_t argb) {
    graphics::LayerNode* node = space.CreateLayerNode(path, false, priority).value();
    graphics::LayerRecord* r = space.CreateLayerRecord(node);
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    r->x = x;
    r->y = y;
    r->has_alpha = alpha ? 1 : 0;
    r->alpha = static_cast<int16_t>(opacity);
    core::AllocPixels(errors, r->pixels, w, h);
    for (int i = 0; i < w * h; ++i) std::memcpy(r->pixels.data() + static_cast<size_t>(i) * 4, &argb, 4);
    r->display_pixels = r->pixels.data();
    graphics::MarkLayerArea(node);
    return node;
  }
};

void Movie1080pInSixLayerScene(benchmark::State& state) {
  const std::vector<uint8_t>& file = Stream(1920, 1080);
  MovieScene scene;
  FrameBuffer frame;
  theoralib::Video* video = theoralib::m_create();
  theoralib::m_setvrevers(video, 1);
  theoralib::m_load(video, &file, ReadBytes, SizeOfBytes, &frame, FrameBuffer::Row, FrameBuffer::Size, 0);
  const int32_t total = theoralib::m_totalframe(video);
  graphics::LayerRecord& layer = *graphics::RecordOf(scene.movie);
  int32_t next = 0;
  for (auto _ : state) {
    if (theoralib::m_decodeframe(video, NextFrame(state, video, total, &next)) == 1) {
      // The frame step's copy, row by row, and the layer marked changed.
      const size_t row = static_cast<size_t>(frame.width) * 4;
      for (int32_t y = 0; y < frame.height; ++y)
        std::memcpy(layer.pixels.data() + y * row, frame.pixels.data() + y * row, row);
      graphics::MarkPixelsChanged(layer);
      graphics::MarkLayerArea(scene.movie);
    }
    scene.comp->ComposeWindow(0);
    scene.comp->EndFrame();
    benchmark::ClobberMemory();
  }
  theoralib::m_free(video);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Movie1080pInSixLayerScene)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kr::movie

namespace kr::movie {
namespace {

// The conversion alone over a 1280 x 720 4:2:0 frame (argument: 0 the
// reference, 1 the fastest build).
void YCbCrConvert720p(benchmark::State& state) {
  const int w = 1280, h = 720;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), cb(y.size() / 4), cr(y.size() / 4), out(y.size() * 4);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < cb.size(); ++i)
    cb[i] = static_cast<uint8_t>(i * 3), cr[i] = static_cast<uint8_t>(i * 5);
  const YCbCrMatrix m = MakeYCbCrMatrix(kRec601, false);
  const YCbCrRowFunc row = state.range(0) == 0 ? ConvertYCbCrRowReference : BestYCbCrRow();
  for (auto _ : state) {
    for (int r = 0; r < h; ++r)
      row(m, ChromaLayout::k420, y.data() + static_cast<size_t>(r) * w,
          cb.data() + static_cast<size_t>(r / 2) * w / 2, cr.data() + static_cast<size_t>(r / 2) * w / 2,
          false, out.data() + static_cast<size_t>(r) * w * 4, w);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(YCbCrConvert720p)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kr::movie

namespace kr::movie {
namespace {

// The Ogg side alone: every packet of the 1280 x 720 stream read through
// the decoder's reader (pages found, checked and taken apart).
void OggDemux720p(benchmark::State& state) {
  const std::vector<uint8_t>& file = Stream(1280, 720);
  OggReader reader(&file, ReadBytes, SizeOfBytes);
  reader.Open(OggCodec::kTheora);
  ogg_packet p;
  for (auto _ : state) {
    if (!reader.NextPacket(&p)) {
      state.PauseTiming();
      reader.Rewind();
      state.ResumeTiming();
      continue;
    }
    benchmark::DoNotOptimize(p.bytes);
  }
}
BENCHMARK(OggDemux720p)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kr::movie
