// The demo's opening movie, made at build time with the engine's movie
// encoder (libtheora and libvorbis): two and a half seconds of a pink sky
// brightening into day while cherry petals drift down and a ring of light
// opens in the middle, over a three-note chime. Written as op.ogv (800 x
// 600, 30 frames per second) into the folder given.
//
//   make_movie OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie/movie_encoder.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kFrames = 75;
constexpr int kPetals = 70;
constexpr int kSoundRate = 22050;
constexpr double kPi = 3.14159265358979;

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A small generator of its own, so the petals fall the same on every build.
struct Random {
  uint32_t state = 20240401;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1 << 24);
  }
};

struct Petal {
  double x, y, speed, sway, phase, size;
};

void Blend(std::vector<Rgb>& image, int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || a <= 0) return;
  Rgb& p = image[static_cast<size_t>(y) * kWidth + x];
  p = Mix(p, c, std::min(a, 1.0));
}

void DrawFrame(int n, const std::vector<Petal>& petals, uint8_t* bgra) {
  const double t = static_cast<double>(n) / (kFrames - 1);
  std::vector<Rgb> image(static_cast<size_t>(kWidth) * kHeight);
  // The sky: dusky rose brightening to a pale spring day, lighter below.
  const Rgb top = Mix({0.62, 0.36, 0.52}, {0.96, 0.78, 0.85}, t);
  const Rgb bottom = Mix({0.93, 0.66, 0.62}, {1.0, 0.96, 0.92}, t);
  for (int y = 0; y < kHeight; ++y) {
    const Rgb row = Mix(top, bottom, static_cast<double>(y) / (kHeight - 1));
    for (int x = 0; x < kWidth; ++x) image[static_cast<size_t>(y) * kWidth + x] = row;
  }
  // The ring of light: opens from the middle and fades as it grows.
  const double radius = 20 + 420 * t * t, ring_alpha = 0.55 * (1 - t);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double d = std::hypot(x - kWidth / 2.0, y - kHeight / 2.0);
      const double band = std::exp(-(d - radius) * (d - radius) / 180.0);
      Blend(image, x, y, {1, 1, 1}, band * ring_alpha + 0.25 * t * std::exp(-d * d / 60000.0));
    }
  // Petals: small soft ellipses turning as they fall.
  for (const Petal& p : petals) {
    const double y = std::fmod(p.y + p.speed * n, kHeight + 40) - 20;
    const double x = p.x + p.sway * std::sin(p.phase + n * 0.08);
    const double angle = p.phase + n * 0.05;
    const double ca = std::cos(angle), sa = std::sin(angle);
    const int r = static_cast<int>(p.size) + 2;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const double u = (dx * ca + dy * sa) / p.size, v = (-dx * sa + dy * ca) / (p.size * 0.55);
        const double e = u * u + v * v;
        if (e < 1.2)
          Blend(image, static_cast<int>(x) + dx, static_cast<int>(y) + dy, {0.97, 0.66, 0.76}, 1.2 - e);
      }
  }
  for (size_t i = 0; i < image.size(); ++i) {
    auto byte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
    bgra[i * 4 + 0] = byte(image[i].b);
    bgra[i * 4 + 1] = byte(image[i].g);
    bgra[i * 4 + 2] = byte(image[i].r);
    bgra[i * 4 + 3] = 255;
  }
}

// E5, G#5 and B5, half a second apart, each fading out.
void Chime(int64_t first, int32_t count, float* const* channels) {
  const double notes[3] = {659.26, 830.61, 987.77};
  for (int32_t i = 0; i < count; ++i) {
    const double time = static_cast<double>(first + i) / kSoundRate;
    double v = 0;
    for (int k = 0; k < 3; ++k) {
      const double start = 0.2 + 0.5 * k;
      if (time < start) continue;
      const double age = time - start;
      v += 0.18 * std::exp(-age * 2.5) * std::sin(2 * kPi * notes[k] * age);
    }
    channels[0][i] = static_cast<float>(v);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_movie OUTPUT_FOLDER\n");
    return 2;
  }
  Random random;
  std::vector<Petal> petals(kPetals);
  for (Petal& p : petals)
    p = {random.Next() * kWidth,  random.Next() * kHeight, 2.5 + random.Next() * 3.5,
         10 + random.Next() * 25, random.Next() * 2 * kPi, 5 + random.Next() * 5};
  kr::movie::MovieEncodeOptions o;
  o.width = kWidth;
  o.height = kHeight;
  o.quality = 52;
  o.keyframe_interval = 30;
  o.colour_space = 2;  // Rec. 470BG
  o.sound_rate = kSoundRate;
  o.sound_channels = 1;
  std::string error;
  auto movie = kr::movie::EncodeMovie(
      o, kFrames, [&](int32_t n, uint8_t* bgra) { DrawFrame(n, petals, bgra); }, Chime, &error);
  if (!movie) {
    std::fprintf(stderr, "make_movie: %s\n", error.c_str());
    return 1;
  }
  const std::filesystem::path out = std::filesystem::path(argv[1]) / "op.ogv";
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(movie->data()), static_cast<std::streamsize>(movie->size()));
  if (!file) {
    std::fprintf(stderr, "make_movie: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
