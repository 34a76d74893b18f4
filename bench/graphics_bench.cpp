// Blend rows and whole-frame composition against pixman and memcpy.
//
// The pictures are 1920 x 1080. Straight-alpha layers for the engine and
// premultiplied copies of the same pictures for pixman are made once, outside
// the timing. Every engine entry runs once per build (argument 0: 0 the
// reference, 1 SSE2, 2 AVX2) so that ratios come from one run:
//   SourceAlpha/<build> vs PixmanOverRandom, SourceAlphaSprite/<build> vs
//   Memcpy and PixmanOverSprite, Frame/<build>/<workers> vs FramePixman,
//   UnchangedFrame/<build> (damage limits the work to nothing).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/error_report.h"
#include "core/worker_pool.h"
#include "graphics/blend_modes.h"
#include "graphics/compose.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_ops.h"
#include "platform/dialogs.h"

namespace kr::graphics {
namespace {

// Builds every test picture once as straight alpha and, for pixman, as a premultiplied copy, then
// times three kinds of work over 1920 x 1080. The row benchmarks pass the engine's row functions,
// picked from the PixelOps of one build, over every row of a copy of the background. The pixman
// and memcpy entries run the same pictures through pixman's composites or a plain copy as
// baselines. Scene builds a six-layer tree in a LayerSpace and composes it with a Compositor; the
// frame benchmarks mark damage, or not, before each composition.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using Picture = std::vector<uint8_t>;

// Zero-filled, so a fresh picture is transparent black; 64 bytes follow the pixel area, e.g. 1920
// x 1080 gives 8,294,400 + 64 bytes.
Picture Make(int w, int h) { return Picture(static_cast<size_t>(w) * h * 4 + 64); }

// Straight-alpha pictures.
Picture Opaque(int w, int h, uint32_t seed) {
  Picture p = Make(w, h);
  std::mt19937 rng(seed);
  // Only the pixel bytes are filled, so the 64 trailing bytes stay zero; one 32-bit draw gives the
  // three colour bytes of a pixel.
  for (size_t i = 0; i + 4 <= static_cast<size_t>(w) * h * 4; i += 4) {
    const uint32_t v = rng();
    p[i] = static_cast<uint8_t>(v);
    p[i + 1] = static_cast<uint8_t>(v >> 8);
    p[i + 2] = static_cast<uint8_t>(v >> 16);
    p[i + 3] = 255;
  }
  return p;
}

Picture RandomAlpha(int w, int h, uint32_t seed) {
  Picture p = Opaque(w, h, seed);
  // A different seed from Opaque's, so the alpha values do not repeat the colour sequence; only
  // byte 3 of each pixel is replaced.
  std::mt19937 rng(seed + 1);
  for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4) p[i] = static_cast<uint8_t>(rng());
  return p;
}

// A character-like picture: an opaque ellipse with a soft edge a few pixels
// wide; outside it transparent grey, as decoded pictures have.
Picture Sprite(int w, int h, uint32_t seed) {
  Picture p = Opaque(w, h, seed);
  // The centre sits 10 % of the height below the middle and ry is 0.55 h, so the ellipse runs off
  // the bottom edge as a standing figure would.
  const double cx = w / 2.0, cy = h / 2.0 + h * 0.1, rx = w * 0.32, ry = h * 0.55;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      const double edge = (1.0 - std::sqrt(dx * dx + dy * dy)) * rx / 4.0;  // about 4 pixels of soft edge
      uint8_t* px = p.data() + (static_cast<size_t>(y) * w + x) * 4;
      // Three cases: outside the ellipse (edge <= 0) the pixel becomes transparent grey; in the
      // band 0 < edge < 1 it keeps its colour with alpha edge * 255, e.g. 0.5 gives 127; further
      // inside it stays opaque.
      if (edge <= 0) {
        std::memcpy(px, "\x80\x80\x80\x00", 4);
      } else if (edge < 1) {
        px[3] = static_cast<uint8_t>(edge * 255);
      }
    }
  }
  return p;
}

// Text-like: small glyph dots on a transparent field.
Picture Text(int w, int h, uint32_t seed) {
  Picture p = Make(w, h);
  std::mt19937 rng(seed);
  for (size_t i = 0; i + 4 <= static_cast<size_t>(w) * h * 4; i += 4) std::memcpy(&p[i], "\x80\x80\x80\x00", 4);
  for (int line = 0; line < 3; ++line) {
    for (int glyph = 0; glyph < 40; ++glyph) {
      // Three lines of 40 glyph cells of 36 x 36, 42 pixels apart across and 80 down from (40,
      // 40); the last cell ends at x 1713 and y 235, inside the 1800 x 300 picture.
      const int gx = 40 + glyph * 42, gy = 40 + line * 80;
      for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x) {
          // About one pixel in four of a cell is lit.
          if (rng() % 4 != 0) continue;
          uint8_t* px = p.data() + (static_cast<size_t>(gy + y) * w + gx + x) * 4;
          px[0] = px[1] = px[2] = 255;
          // Half of the lit pixels are opaque, the rest take a second random draw as alpha.
          px[3] = static_cast<uint8_t>(rng() % 2 ? 255 : rng());
        }
    }
  }
  return p;
}

// A panel with rounded transparent corners.
Picture Panel(int w, int h) {
  Picture p = Make(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.data() + (static_cast<size_t>(y) * w + x) * 4;
      // cx and cy are how far the pixel lies into a 24-pixel corner zone, 0 outside it; e.g. x = 0
      // and x = w - 1 both give 24. The corner pixel (0, 0) has 24² + 24² = 1152 > 576 and is
      // transparent, while a pixel with cy = 0 never exceeds 576.
      const int cx = x < 24 ? 24 - x : (x >= w - 24 ? x - (w - 25) : 0);
      const int cy = y < 24 ? 24 - y : (y >= h - 24 ? y - (h - 25) : 0);
      const bool outside = cx * cx + cy * cy > 24 * 24;
      px[0] = 0x40;
      px[1] = 0x20;
      px[2] = 0x10;
      px[3] = outside ? 0 : 230;
    }
  return p;
}

// Premultiplied copy for pixman.
Picture Premultiplied(const Picture& p) {
  // Runs over the whole buffer, the zero tail included; rounds to nearest, e.g. colour 200 at
  // alpha 128 gives (25600 + 127) / 255 = 100.
  Picture q = p;
  for (size_t i = 0; i + 4 <= q.size(); i += 4) {
    const int a = q[i + 3];
    for (int c = 0; c < 3; ++c) q[i + c] = static_cast<uint8_t>((q[i + c] * a + 127) / 255);
  }
  return q;
}

// Members are built in declaration order, so each premultiplied copy is made after the picture it
// copies.
struct Pictures {
  Picture background = Opaque(kWidth, kHeight, 1);
  Picture random_layer = RandomAlpha(kWidth, kHeight, 2);
  Picture sprite_layer = Sprite(kWidth, kHeight, 3);
  Picture random_premul = Premultiplied(random_layer);
  Picture sprite_premul = Premultiplied(sprite_layer);
  Picture chara = Sprite(900, kHeight, 4);
  Picture chara_premul = Premultiplied(chara);
  Picture panel = Panel(1800, 300);
  Picture panel_premul = Premultiplied(panel);
  Picture text = Text(1800, 300, 5);
  Picture text_premul = Premultiplied(text);
};

// Built on the first call, inside a benchmark but before its timed loop, and shared by all later
// ones.
const Pictures& Pics() {
  static const Pictures pics;
  return pics;
}

// Gives null after marking the run skipped when this processor lacks the build chosen by argument
// 0; otherwise labels the row with the build's name.
const PixelOps* OpsOrSkip(benchmark::State& state) {
  const auto build = static_cast<PixelBuild>(state.range(0));
  if (!PixelBuildSupported(build)) {
    state.SkipWithError("build not supported here");
    return nullptr;
  }
  state.SetLabel(PixelBuildName(build));
  return &GetPixelOps(build);
}

// Each benchmark blends into its own copy of the background; the same copy is blended into again
// every iteration. Source and destination share one stride, so row y of each lines up.
void RunRows(benchmark::State& state, BlendRowFn row, const Picture& src, int alpha) {
  Picture dst = Pics().background;
  const size_t stride = kWidth * 4;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) row(dst.data() + y * stride, src.data() + y * stride, alpha, stride);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void SourceAlpha(benchmark::State& state) {
  if (const PixelOps* ops = OpsOrSkip(state)) RunRows(state, ops->source_alpha[1], Pics().random_layer, 256);
}
void SourceAlphaSprite(benchmark::State& state) {
  if (const PixelOps* ops = OpsOrSkip(state)) RunRows(state, ops->source_alpha[1], Pics().sprite_layer, 256);
}
void AddFull(benchmark::State& state) {
  if (const PixelOps* ops = OpsOrSkip(state)) RunRows(state, ops->plain[kBlendAdd * 2 + 1], Pics().random_layer, 256);
}
void MultiplyFull(benchmark::State& state) {
  if (const PixelOps* ops = OpsOrSkip(state))
    RunRows(state, ops->plain[kBlendMultiply * 2 + 1], Pics().random_layer, 256);
}
void LerpHalf(benchmark::State& state) {
  if (const PixelOps* ops = OpsOrSkip(state)) RunRows(state, ops->plain[0], Pics().random_layer, 128);
}
// The masked SourceAlpha form, Normal mode, through a soft-edged mask of
// random values.
void MaskedSourceAlpha(benchmark::State& state) {
  const PixelOps* ops = OpsOrSkip(state);
  if (!ops) return;
  const MaskWeights weights = BuildMaskWeights(256, 128, 64);
  const MaskedRowFn row = ops->masked_source_alpha[kBlendNormal * 2 + 1];
  const Picture& src = Pics().random_layer;
  const Picture& mask = Pics().sprite_layer;
  // A copy of the background, as in RunRows, so the shared pictures stay unchanged.
  Picture dst = Pics().background;
  const size_t stride = kWidth * 4;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      row(dst.data() + y * stride, src.data() + y * stride, mask.data() + y * stride, &weights, stride);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(SourceAlpha)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(MaskedSourceAlpha)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(SourceAlphaSprite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(AddFull)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(MultiplyFull)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(LerpHalf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// pixman --------------------------------------------------------------------

struct PixmanImage {
  // Wraps the caller's buffer without copying it, so the Picture must outlive the image; the
  // const_cast only meets pixman's signature, and these sources are only read.
  pixman_image_t* image = nullptr;
  PixmanImage(const Picture& p, int w, int h)
      : image(pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                       reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.data())), w * 4)) {}
  explicit PixmanImage(pixman_image_t* i) : image(i) {}
  // Each PixmanImage drops the one reference it was created with.
  ~PixmanImage() { pixman_image_unref(image); }
};

// OVER takes the premultiplied copy, as pixman's a8r8g8b8 blending expects, onto a fresh copy of
// the background.
void PixmanOver(benchmark::State& state, const Picture& premul) {
  Picture dst = Pics().background;
  PixmanImage d(dst, kWidth, kHeight);
  PixmanImage s(premul, kWidth, kHeight);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, s.image, nullptr, d.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
void PixmanOverRandom(benchmark::State& state) { PixmanOver(state, Pics().random_premul); }
void PixmanOverSprite(benchmark::State& state) { PixmanOver(state, Pics().sprite_premul); }
void PixmanAdd(benchmark::State& state) {
  Picture dst = Pics().background;
  PixmanImage d(dst, kWidth, kHeight);
  PixmanImage s(Pics().random_premul, kWidth, kHeight);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_ADD, s.image, nullptr, d.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
void PixmanMultiply(benchmark::State& state) {
  Picture dst = Pics().background;
  PixmanImage d(dst, kWidth, kHeight);
  PixmanImage s(Pics().random_premul, kWidth, kHeight);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_MULTIPLY, s.image, nullptr, d.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PixmanOverRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanOverSprite)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanMultiply)->Unit(benchmark::kMillisecond);

// Copies exactly the frame's bytes, the floor any full-frame blend of the sprite must pay.
void Memcpy(benchmark::State& state) {
  Picture dst = Pics().background;
  const Picture& src = Pics().sprite_layer;
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), static_cast<size_t>(kWidth) * kHeight * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// A visual-novel frame ------------------------------------------------------

struct QuietDialogs final : platform::Dialogs {
  platform::Answer ShowMessageBox(const platform::MessageBoxSpec&) override { return platform::Answer::kOk; }
  platform::ErrorDialogAnswer ErrorDialog(const platform::ErrorDialogSpec&) override { return {}; }
};

// Background, two characters, a half-transparent message window, its text,
// and a full-screen fade at half opacity.
struct Scene {
  // Declaration order matters: dialogs and stop exist before errors uses them, tree before space,
  // and comp is destroyed before the pool it was given.
  QuietDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  LayerTree tree;
  LayerSpace space{tree, errors};
  std::unique_ptr<core::WorkerPool> pool;
  std::unique_ptr<Compositor> comp;

  Scene(const PixelOps& ops, int workers) {
    space.CreateScreen(kWidth, kHeight);
    // With one worker no pool is made and the Compositor receives null.
    if (workers > 1) pool = std::make_unique<core::WorkerPool>(workers);
    comp = std::make_unique<Compositor>(space, ops, pool.get());
    const Pictures& p = Pics();
    // Priorities 1 to 6 follow the list order, the same order as the visibility bits in
    // FrameLayers.
    Add("W0/bg", 1, p.background, kWidth, kHeight, 0, 0, false, 256);
    Add("W0/left", 2, p.chara, 900, kHeight, 100, 0, true, 256);
    Add("W0/right", 3, p.chara, 900, kHeight, 920, 0, true, 256);
    Add("W0/window", 4, p.panel, 1800, 300, 60, 760, true, 128);
    Add("W0/text", 5, p.text, 1800, 300, 60, 760, true, 256);
    // The zeroed buffer from Make is black with zero alpha; only the layer's opacity of 128 makes
    // the fade.
    Picture black = Make(kWidth, kHeight);
    Add("W0/fade", 6, black, kWidth, kHeight, 0, 0, false, 128);
    // One composition at setup, so the timed loops start from a screen already composed.
    Frame();
  }
  void Add(const char* path, int64_t priority, const Picture& pic, int w, int h, int64_t x, int64_t y, bool alpha,
           int opacity) {
    LayerNode* node = space.CreateLayerNode(path, false, priority).value();
    LayerRecord* r = space.CreateLayerRecord(node);
    r->width = r->base_width = w;
    r->height = r->base_height = h;
    r->x = x;
    r->y = y;
    r->has_alpha = alpha ? 1 : 0;
    r->alpha = static_cast<int16_t>(opacity);
    // Only w * h * 4 bytes are copied, leaving out the picture's padding.
    core::AllocPixels(errors, r->pixels, w, h);
    std::memcpy(r->pixels.data(), pic.data(), static_cast<size_t>(w) * h * 4);
    // Points into pixels, so it stays valid only while that vector is not reallocated.
    r->display_pixels = r->pixels.data();
    MarkLayerArea(node);
  }
  // The rectangle has inclusive corners, (0, 0) to (1919, 1079), and both flags are set so the
  // next Frame recomposes and presents the whole screen.
  void DamageAll() {
    LayerRecord& w0 = *RecordOf(space.display_set(0));
    w0.damage_rect = Rect{0, 0, kWidth - 1, kHeight - 1};
    w0.damage_present = 1;
    w0.needs_compose = 1;
  }
  void Frame() {
    comp->ComposeWindow(0);
    comp->EndFrame();
  }
};

void FrameFull(benchmark::State& state) {
  const PixelOps* ops = OpsOrSkip(state);
  if (ops == nullptr) return;
  // Argument 0 is the build, argument 1 the workers; 1 worker runs without a pool.
  Scene scene(*ops, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    scene.DamageAll();
    scene.Frame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FrameFull)->ArgsProduct({{0, 1, 2}, {1, 2}})->Unit(benchmark::kMillisecond);

// The frame with only some of its layers (argument 1: a bit per layer, bottom
// first), to see what each one costs.
void FrameLayers(benchmark::State& state) {
  const PixelOps* ops = OpsOrSkip(state);
  if (ops == nullptr) return;
  Scene scene(*ops, 1);
  const char* names[] = {"W0/bg", "W0/left", "W0/right", "W0/window", "W0/text", "W0/fade"};
  for (int i = 0; i < 6; ++i)
    RecordOf(scene.space.FindLayer(names[i], LayerFind::kLayer))->visible = (state.range(1) >> i) & 1;
  for (auto _ : state) {
    scene.DamageAll();
    scene.Frame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FrameLayers)->ArgsProduct({{2}, {1, 3, 7, 15, 31, 63, 33, 32}})->Unit(benchmark::kMillisecond);

void FrameUnchanged(benchmark::State& state) {
  const PixelOps* ops = OpsOrSkip(state);
  if (ops == nullptr) return;
  Scene scene(*ops, 1);
  // No damage is marked between frames, so this measures the cost of a frame with nothing to do;
  // hence microseconds.
  for (auto _ : state) {
    scene.Frame();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FrameUnchanged)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void FramePixman(benchmark::State& state) {
  const Pictures& p = Pics();
  Picture dst = Make(kWidth, kHeight);
  PixmanImage d(dst, kWidth, kHeight);
  PixmanImage bg(p.background, kWidth, kHeight);
  PixmanImage chara(p.chara_premul, 900, kHeight);
  PixmanImage panel(p.panel_premul, 1800, 300);
  PixmanImage text(p.text_premul, 1800, 300);
  // pixman colours have 16-bit channels, so alpha 0x8080 is one half; with zero colour it is
  // premultiplied black.
  const pixman_color_t half{0, 0, 0, 0x8080};
  // As a mask it scales the panel by one half, matching the window layer's opacity of 128.
  PixmanImage half_mask(pixman_image_create_solid_fill(&half));
  PixmanImage fade(pixman_image_create_solid_fill(&half));  // premultiplied black at 50 %
  for (auto _ : state) {
    // SRC for the opaque background, as the engine's bg layer is drawn without alpha.
    pixman_image_composite32(PIXMAN_OP_SRC, bg.image, nullptr, d.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    // Destination x 100 and 920 match the two character layers of Scene.
    pixman_image_composite32(PIXMAN_OP_OVER, chara.image, nullptr, d.image, 0, 0, 0, 0, 100, 0, 900, kHeight);
    pixman_image_composite32(PIXMAN_OP_OVER, chara.image, nullptr, d.image, 0, 0, 0, 0, 920, 0, 900, kHeight);
    pixman_image_composite32(PIXMAN_OP_OVER, panel.image, half_mask.image, d.image, 0, 0, 0, 0, 60, 760, 1800, 300);
    pixman_image_composite32(PIXMAN_OP_OVER, text.image, nullptr, d.image, 0, 0, 0, 0, 60, 760, 1800, 300);
    pixman_image_composite32(PIXMAN_OP_OVER, fade.image, nullptr, d.image, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FramePixman)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kr::graphics
