// What the engine side of movies runs on in tests: a 160 x 120 layer tree,
// a file layer over a temporary game folder, a fixed clock, windows that
// keep what they were shown, error reports and message boxes recorded.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "base/sjis.h"
#include "display/display.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "movie/movie_environment.h"
#include "movie/sound_output.h"
#include "platform/clock.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"
#include "tests/movie/movie_fixtures.h"
#include "tests/support/game_folder.h"
#include "core/error_report.h"

namespace kr::movie::testing {

struct MovieEngine {
  kr::testing::TempFolder folder{"kirano-movie"};
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  std::vector<std::string> lines;  // "error <number>: ..." lines
  graphics::LayerTree tree;
  graphics::LayerSpace space{tree, errors};
  resources::FileAccess files{errors, resources::SearchSettings{}};
  platform::FixedClock clock{1000};
  platform::FakeVideo video;
  display::Display display{video, errors};
  ScreenSize screen{160, 120};
  MovieEnvironment env;

  MovieEngine() {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    // The game's texts of the reports whose arguments the tests look at.
    errors.SetTexts({{101250, sjis::FromUtf8("指定された名前が見つかりません。\n\n%s\n%s")}});
    space.CreateScreen(screen.width, screen.height);
    files.SetGameFolder(folder.path());
    env.layers = &space;
    env.files = &files;
    env.errors = &errors;
    env.clock = &clock;
    env.screen_size = [this] { return screen; };
    display.state().client = {screen.width, screen.height};
    display.state().output = {screen.width, screen.height};
  }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    kr::testing::WriteFile(folder.path() / name, bytes);
  }

  // A layer with a width x height picture of one colour (0xAARRGGBB).
  graphics::LayerRecord* AddLayer(const std::string& path, int width, int height,
                                  uint32_t argb = 0xFF000000) {
    auto node = space.CreateLayerNode(path, false, 1);
    if (!node.ok()) return nullptr;
    graphics::LayerRecord* r = space.CreateLayerRecord(*node);
    r->width = r->base_width = width;
    r->height = r->base_height = height;
    if (!core::AllocPixels(errors, r->pixels, width, height)) return nullptr;
    r->display_pixels = r->pixels.data();
    for (int i = 0; i < width * height; ++i)
      std::memcpy(r->pixels.data() + static_cast<size_t>(i) * 4, &argb, 4);
    return r;
  }
  graphics::LayerRecord* Layer(const std::string& path) {
    return graphics::RecordOf(space.FindLayer(path, graphics::LayerFind::kLayer));
  }

  bool HasError(int number) const {
    const std::string prefix = "error " + std::to_string(number) + ":";
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const auto& b : dialogs.boxes) out.push_back(sjis::ToUtf8(b.text));
    return out;
  }
};

inline const uint8_t* PixelPtr(const graphics::LayerRecord& r, int x, int y) {
  return r.pixels.data() + (static_cast<size_t>(y) * r.width + x) * 4;
}

inline MovieEncodeOptions SmallMovie(int w = 64, int h = 48) {
  MovieEncodeOptions o;
  o.width = w;
  o.height = h;
  o.quality = 56;
  return o;
}

// A mixer that takes every sample it is given; a test says how much of
// it has been played.
struct FakeSoundStream final : MovieSoundStream {
  std::vector<int16_t>* samples;  // interleaved
  int64_t* played;
  int32_t* volume;
  int32_t channels = 1;
  int32_t Write(const int16_t* s, int32_t frames) override {
    samples->insert(samples->end(), s, s + static_cast<ptrdiff_t>(frames) * channels);
    return frames;
  }
  int64_t Played() const override { return *played; }
  void SetVolume(int32_t v) override { *volume = v; }
};
struct FakeSoundOutput final : MovieSoundOutput {
  std::vector<int16_t> samples;
  int64_t played = 0;
  int32_t volume = 1;
  int32_t rate = 0, channels = 0;
  std::unique_ptr<MovieSoundStream> Open(int32_t r, int32_t c) override {
    rate = r;
    channels = c;
    auto s = std::make_unique<FakeSoundStream>();
    s->samples = &samples;
    s->played = &played;
    s->volume = &volume;
    s->channels = c;
    return s;
  }
};

}  // namespace kr::movie::testing
