// Text lines: a 40-character Japanese line drawn into a layer with a warm
// glyph cache (the usual case: a message window redraws the same
// characters), beside FreeType's own rendering of the same 40 glyphs in the
// same run, and the cold line that has to render every glyph first.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "core/error_report.h"
#include "core/pixel_buffer.h"
#include "platform/test_platform.h"
#include "text/text_system.h"

namespace {

constexpr char kFontFile[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr char kLine[] = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い所";

struct TextBench {
  kr::platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  kr::core::ErrorReporter errors{dialogs, stop};
  kr::text::TextSystem text;
  kr::graphics::LayerRecord layer;
  std::string line = kr::sjis::FromUtf8(kLine);

  explicit TextBench(bool anti_alias, int blend) : text(errors, kr::text::FixedFontSource({Gothic()})) {
    errors.SetLineSink([](const std::string&) {});
    kr::text::TextStyle& s = text.style(0);
    s.anti_alias = anti_alias ? 1 : 0;
    s.blend = static_cast<uint8_t>(blend);
    s.gradient = 1;
    s.colour2 = 0xFF8040;
    auto pixels = kr::core::TryAllocPixels(820, 40);
    kr::graphics::ReplacePicture(layer, std::move(pixels.value()), 820, 40);
  }
  static kr::text::FontEntry Gothic() {
    kr::text::FontEntry e;
    e.face_name = "IPAGothic";
    e.non_japanese = 0;
    e.proportional = kr::text::kFixedPitch;
    e.file = kFontFile;
    return e;
  }
  int64_t Draw() {
    int64_t pen = 0;
    text.DrawTextLine(layer, line, 10, 10, 0, &pen);
    return pen;
  }
};

// A warm cache: only the copy of 40 cached glyphs into the layer.
void BM_TextLineWarmCache(benchmark::State& state) {
  if (!std::filesystem::exists(kFontFile)) return state.SkipWithError("IPAGothic is not installed");
  TextBench b(state.range(0) != 0, static_cast<int>(state.range(1)));
  b.Draw();
  const int64_t rendered = b.text.glyphs_rendered();
  for (auto _ : state) benchmark::DoNotOptimize(b.Draw());
  if (b.text.glyphs_rendered() != rendered) state.SkipWithError("the warm line rendered glyphs");
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_TextLineWarmCache)->ArgNames({"aa", "blend"})->Args({1, 0})->Args({1, 1})->Args({0, 0});

// Every glyph rendered by FreeType first (an emptied cache each time).
void BM_TextLineColdCache(benchmark::State& state) {
  if (!std::filesystem::exists(kFontFile)) return state.SkipWithError("IPAGothic is not installed");
  TextBench b(state.range(0) != 0, 0);
  for (auto _ : state) {
    b.text.ClearGlyphCache();
    benchmark::DoNotOptimize(b.Draw());
  }
  state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_TextLineColdCache)->ArgNames({"aa"})->Arg(1)->Arg(0);

// FreeType alone: FT_Load_Char + FT_Render_Glyph of the same 40
// characters, in grey anti-aliasing at the cell size (20 pixels) and in
// monochrome at the four-times size the engine's anti-aliasing renders.
void BM_FreeTypeRender40(benchmark::State& state) {
  if (!std::filesystem::exists(kFontFile)) return state.SkipWithError("IPAGothic is not installed");
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontFile, 0, &face) != 0)
    return state.SkipWithError("FreeType could not open the font");
  const bool mono = state.range(0) != 0;
  FT_Set_Pixel_Sizes(face, 0, mono ? 80 : 20);
  std::vector<uint32_t> code_points;
  const std::string sjis = kr::sjis::FromUtf8(kLine);
  for (size_t pos = 0; pos < sjis.size();) {
    int length = 1;
    code_points.push_back(kr::sjis::DecodeChar(sjis, pos, &length));
    pos += static_cast<size_t>(length);
  }
  const FT_Int32 load = mono ? FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
  const FT_Render_Mode mode = mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
  for (auto _ : state) {
    for (uint32_t cp : code_points) {
      FT_Load_Char(face, cp, load);
      FT_Render_Glyph(face->glyph, mode);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(code_points.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeRender40)->ArgNames({"mono80"})->Arg(0)->Arg(1);

}  // namespace
