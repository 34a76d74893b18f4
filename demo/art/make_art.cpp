// make_art: draws every picture of the demo game and writes them as PNG
// files into the folder given on the command line. The pictures are made
// of simple shapes (ellipses, rounded rectangles, polygons, thick lines),
// each edge smoothed by 4 x 4 samples per pixel; random scatter (blossoms,
// petals) comes from a fixed seed, so every run writes the same files.
// It also writes krsfs.dat, which puts the demo's save data in the user's
// application-data folder (location 1): an installed demo's own folder is
// not writable.
//
//   make_art OUTPUT_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "resources/codecs.h"

namespace kr::demo {
namespace {

namespace fs = std::filesystem;

constexpr float kPi = 3.14159265f;

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
};

// Splits 0xRRGGBB into channels from 0 to 1: 0xFF8000 gives r 1, g 128/255 (about 0.502) and b 0.
Color Hex(uint32_t rgb, float a = 1.0f) {
  return {((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, a};
}

Color Mix(const Color& p, const Color& q, float t) {
  // Clamping t makes a gradient hold its end colours outside its span. For example, the sky's
  // lower band at y = 600 gives t = 400/120, which is clamped to 1.
  t = std::clamp(t, 0.0f, 1.0f);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

// A deterministic generator (a 32-bit xorshift), so the pictures never change.
class Random {
 public:
  // A zero state would stay zero under xorshift, so a zero seed is replaced by 1.
  explicit Random(uint32_t seed) : state_(seed ? seed : 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // The result lies in [lo, hi), in steps of (hi - lo)/100000. hi itself is never returned.
  float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() % 100000) / 100000.0f; }

 private:
  uint32_t state_;
};

using Inside = std::function<bool(float, float)>;
using Paint = std::function<Color(float, float)>;

Paint Solid(Color c) {
  return [c](float, float) { return c; };
}
Paint Vertical(float y0, Color top, float y1, Color bottom) {
  // The colour depends only on y and ignores x; above y0 it is `top` and below y1 it is `bottom`,
  // because of the clamp in Mix.
  return [=](float, float y) { return Mix(top, bottom, (y - y0) / (y1 - y0)); };
}

struct Box {
  float x0, y0, x1, y1;
};

// Premultiplied RGBA in floats; written out as straight B, G, R, A bytes.
class Canvas {
 public:
  // Every pixel starts fully transparent (all four floats 0).
  Canvas(int width, int height) : w_(width), h_(height), px_(static_cast<size_t>(width) * height * 4, 0.0f) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Paints the part of `box` for which `inside` holds, over what is there.
  void Fill(Box box, const Inside& inside, const Paint& paint, float opacity = 1.0f) {
    const int x0 = std::max(0, static_cast<int>(std::floor(box.x0)));
    const int y0 = std::max(0, static_cast<int>(std::floor(box.y0)));
    // The box is widened to the ceiling plus one so that a pixel the box ends inside is still
    // sampled: x1 = 10.2 gives 12 as the exclusive end. The result is clipped to the canvas.
    const int x1 = std::min(w_, static_cast<int>(std::ceil(box.x1)) + 1);
    const int y1 = std::min(h_, static_cast<int>(std::ceil(box.y1)) + 1);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (inside(x + (sx + 0.5f) / 4.0f, y + (sy + 0.5f) / 4.0f)) ++hits;
        if (hits == 0) continue;
        // The paint is read once, at the pixel centre, rather than at each sample.
        Color c = paint(x + 0.5f, y + 0.5f);
        Over(x, y, c, c.a * opacity * hits / 16.0f);
      }
    }
  }

  // A soft round glow: alpha falls from `c.a` at the centre to 0 at radius r.
  void Glow(float cx, float cy, float r, Color c) {
    for (int y = std::max(0, int(cy - r)); y < std::min(h_, int(cy + r) + 1); ++y)
      for (int x = std::max(0, int(cx - r)); x < std::min(w_, int(cx + r) + 1); ++x) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) / r;
        // d is the distance from the centre as a fraction of r, and alpha falls with (1 - d)^2. At
        // half the radius, alpha is c.a * 0.25.
        if (d < 1) Over(x, y, c, c.a * (1 - d) * (1 - d));
      }
  }

  bool Save(const fs::path& path) const {
    std::vector<uint8_t> bytes(static_cast<size_t>(w_) * h_ * 4);
    for (size_t i = 0; i < static_cast<size_t>(w_) * h_; ++i) {
      const float a = px_[i * 4 + 3];
      auto channel = [&](float premultiplied) {
        // Premultiplied channels are divided by alpha to give straight colour. A fully transparent
        // pixel gets colour 0.
        const float v = a > 0 ? premultiplied / a : 0.0f;
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
      };
      // Byte 0 takes the blue float (index 2) and byte 2 takes red, giving the B, G, R, A order
      // that SavePng is handed.
      bytes[i * 4 + 0] = channel(px_[i * 4 + 2]);
      bytes[i * 4 + 1] = channel(px_[i * 4 + 1]);
      bytes[i * 4 + 2] = channel(px_[i * 4 + 0]);
      bytes[i * 4 + 3] = static_cast<uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
    }
    // Returns true only when SavePng reports kPngSaved.
    return resources::codecs::SavePng(path, bytes, w_, h_, /*has_alpha=*/true, 9) == resources::codecs::kPngSaved;
  }

 private:
  void Over(int x, int y, const Color& c, float alpha) {
    // Source-over in premultiplied form: each channel becomes the colour times alpha plus the old
    // value times (1 - alpha). Red at alpha 0.5 over an empty pixel stores (0.5, 0, 0, 0.5), and
    // Save writes it as red 255 with alpha lround(127.5) = 128.
    float* p = &px_[(static_cast<size_t>(y) * w_ + x) * 4];
    const float keep = 1 - alpha;
    p[0] = c.r * alpha + p[0] * keep;
    p[1] = c.g * alpha + p[1] * keep;
    p[2] = c.b * alpha + p[2] * keep;
    p[3] = alpha + p[3] * keep;
  }

  int w_, h_;
  std::vector<float> px_;
};

// --- Shapes ------------------------------------------------------------------

struct Ellipse {
  float cx, cy, rx, ry;
  Box box() const { return {cx - rx, cy - ry, cx + rx, cy + ry}; }
  bool operator()(float x, float y) const {
    const float dx = (x - cx) / rx, dy = (y - cy) / ry;
    // A point is inside when its offsets, scaled by the radii, lie within the unit circle.
    return dx * dx + dy * dy <= 1.0f;
  }
};

// An ellipse turned by `angle` radians.
struct TurnedEllipse {
  float cx, cy, rx, ry, angle;
  Box box() const {
    // A square of the larger radius holds the ellipse at any angle.
    const float r = std::max(rx, ry);
    return {cx - r, cy - r, cx + r, cy + r};
  }
  bool operator()(float x, float y) const {
    const float c = std::cos(angle), s = std::sin(angle);
    // Rotates the point by minus `angle` into the ellipse's own axes before the unit-circle test.
    const float u = ((x - cx) * c + (y - cy) * s) / rx, v = (-(x - cx) * s + (y - cy) * c) / ry;
    return u * u + v * v <= 1.0f;
  }
};

struct RoundRect {
  float x0, y0, x1, y1, r;
  Box box() const { return {x0, y0, x1, y1}; }
  bool operator()(float x, float y) const {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // The point is clamped into the rectangle shrunk by r on each side, and it counts as inside
    // when it lies within r of that clamped point. Interior points clamp to themselves, and r = 0
    // gives a plain rectangle.
    const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  }
};

// A line from a to b, `r` thick on each side, with round ends.
struct Capsule {
  float ax, ay, bx, by, r;
  Box box() const { return {std::min(ax, bx) - r, std::min(ay, by) - r, std::max(ax, bx) + r, std::max(ay, by) + r}; }
  bool operator()(float x, float y) const {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // t is the point's projection along the segment. Clamping t to [0, 1] picks the nearest point
    // of the segment, and a zero-length segment becomes a disc at a.
    float t = len2 > 0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float px = ax + t * dx - x, py = ay + t * dy - y;
    return px * px + py * py <= r * r;
  }
};

struct Polygon {
  std::vector<std::array<float, 2>> p;
  Box box() const {
    // The box starts inverted at plus and minus 1e9, so the first vertex sets every side.
    Box b{1e9f, 1e9f, -1e9f, -1e9f};
    for (const auto& q : p) {
      b.x0 = std::min(b.x0, q[0]);
      b.y0 = std::min(b.y0, q[1]);
      b.x1 = std::max(b.x1, q[0]);
      b.y1 = std::max(b.y1, q[1]);
    }
    return b;
  }
  bool operator()(float x, float y) const {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      const auto& a = p[i];
      const auto& b = p[j];
      // An even-odd ray test to the right. The edge toggles `in` when it straddles the horizontal
      // line through y and crosses it right of x. Strict > on y counts a vertex shared by two
      // edges once, and it ensures that a[1] and b[1] differ before the division.
      if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) in = !in;
    }
    return in;
  }
};

template <typename Shape>
void Draw(Canvas& c, const Shape& s, Color color, float opacity = 1.0f) {
  // The shape serves both as the box to scan and as the inside test.
  c.Fill(s.box(), s, Solid(color), opacity);
}
template <typename Shape>
void Draw(Canvas& c, const Shape& s, const Paint& paint, float opacity = 1.0f) {
  c.Fill(s.box(), s, paint, opacity);
}

// The band between a rounded rectangle and the same one `width` inside it.
void Frame(Canvas& c, RoundRect outer, float width, Color color) {
  // The inner radius is the outer one minus the width, but never below 0: a radius 16 frame 2 wide
  // has an inner radius of 14.
  const RoundRect inner{outer.x0 + width, outer.y0 + width, outer.x1 - width, outer.y1 - width,
                        std::max(0.0f, outer.r - width)};
  c.Fill(outer.box(), [&](float x, float y) { return outer(x, y) && !inner(x, y); }, Solid(color));
}

// A five-petalled cherry blossom.
void Blossom(Canvas& c, float cx, float cy, float r, float turn, Color petal, Color centre) {
  for (int k = 0; k < 5; ++k) {
    // The five petals are 2π/5 apart. Each is centred 0.55 r out along its angle and turned to
    // point outward.
    const float a = turn + k * 2 * kPi / 5;
    Draw(c, TurnedEllipse{cx + std::cos(a) * r * 0.55f, cy + std::sin(a) * r * 0.55f, r * 0.55f, r * 0.38f, a},
         petal);
  }
  Draw(c, Ellipse{cx, cy, r * 0.22f, r * 0.22f}, centre);
}

// --- The background ------------------------------------------------------------

float FarHill(float x) { return 292 + 22 * std::sin(x / 110.0f) + 10 * std::sin(x / 41.0f + 1.3f); }
// The near ridge lies 330 px down, varying by at most 22 px; Fill paints everything below it.
float NearHill(float x) { return 330 + 16 * std::sin(x / 85.0f + 2.0f) + 6 * std::sin(x / 29.0f); }

// A cherry tree: a trunk and branches, then clusters of blossom round the
// branch ends.
void CherryTree(Canvas& c, Random& rnd, float base_x, float lean, const std::vector<std::array<float, 4>>& branches) {
  const Color bark = Hex(0x5E4034), bark_light = Hex(0x7A5646);
  // The trunk is 52 px wide at the bottom edge and narrows to about 24 px at y = 300. `lean`
  // shifts its top sideways.
  Draw(c, Polygon{{{base_x - 26, 600}, {base_x + 26, 600}, {base_x + 14 + lean, 300}, {base_x - 10 + lean, 300}}}, bark);
  Draw(c, Polygon{{{base_x - 6, 600}, {base_x + 6, 600}, {base_x + 4 + lean, 320}, {base_x + lean, 320}}},
       bark_light, 0.5f);
  for (const auto& b : branches) Draw(c, Capsule{b[0], b[1], b[2], b[3], 7}, bark);
  const Color pinks[] = {Hex(0xF9D3E0), Hex(0xF5B8CD), Hex(0xFBE4EC), Hex(0xF1A7C0), Hex(0xFFF0F5)};
  for (const auto& b : branches) {
    for (int cluster = 0; cluster < 3; ++cluster) {
      // Clusters sit at 0.45, 0.73 and 1.01 of the way along each branch, so the last one reaches
      // just past the tip.
      const float t = 0.45f + 0.28f * cluster;
      const float cx = b[0] + (b[2] - b[0]) * t, cy = b[1] + (b[3] - b[1]) * t;
      for (int k = 0; k < 70; ++k) {
        // Blossoms scatter up to 58 px from the cluster centre, with the vertical spread squashed
        // to 0.75. Each draws four numbers from rnd, so changing a count here shifts every later
        // random draw.
        const float a = rnd.Uniform(0, 2 * kPi), d = rnd.Uniform(0, 58);
        const float r = rnd.Uniform(6, 15);
        Draw(c, Ellipse{cx + std::cos(a) * d, cy + std::sin(a) * d * 0.75f, r, r * 0.9f}, pinks[rnd.Next() % 5], 0.8f);
      }
    }
  }
}

Canvas Background() {
  Canvas c(800, 600);
  // One generator serves the whole picture in call order. Any new use of rnd before the trees
  // changes the petals and blossoms drawn after it.
  Random rnd(2024);
  // Sky, a soft sun, clouds.
  Draw(c, RoundRect{0, 0, 800, 600, 0}, [](float, float y) {
    // The sky is two gradient bands: blue to pale over 0–200, then pale to warm over 200–320. It
    // holds the warm colour below 320 through the clamp in Mix.
    return y < 200 ? Mix(Hex(0x7FB0E6), Hex(0xB9D6F2), y / 200) : Mix(Hex(0xB9D6F2), Hex(0xF8E6DA), (y - 200) / 120);
  });
  c.Glow(600, 110, 200, Hex(0xFFF6DA, 0.8f));
  for (const auto& cloud : std::vector<std::array<float, 3>>{{220, 90, 1.0f}, {470, 150, 0.7f}, {690, 60, 0.8f}}) {
    for (int k = 0; k < 9; ++k) {
      // Nine puffs spaced 18 * scale px apart, from -4 to +4 steps around the centre. Each is
      // lifted by |sin(0.7 k)| * 14 * scale, giving an uneven top.
      const float dx = (k - 4) * 18 * cloud[2], dy = -std::abs(std::sin(k * 0.7f)) * 14 * cloud[2];
      Draw(c, Ellipse{cloud[0] + dx, cloud[1] + dy, 30 * cloud[2], 18 * cloud[2]}, Hex(0xFFFFFF), 0.55f);
    }
  }
  // Hills in the haze, then the nearer ones.
  c.Fill({0, 250, 800, 600}, [](float x, float y) { return y >= FarHill(x); }, Solid(Hex(0xA7C4C6)));
  c.Fill({0, 300, 800, 600}, [](float x, float y) { return y >= NearHill(x); },
         Vertical(310, Hex(0x95C08F), 380, Hex(0x84B57C)));
  // Grass, and the slope of the road climbing to the school gate.
  Draw(c, RoundRect{0, 352, 800, 600, 0}, Vertical(352, Hex(0xA5CF85), 600, Hex(0x78AE62)));
  // The road narrows from 560 px wide at the bottom to 72 px at the horizon, y = 352.
  Draw(c, Polygon{{{120, 600}, {680, 600}, {436, 352}, {364, 352}}}, Vertical(352, Hex(0xEDE0CC), 600, Hex(0xD5C2A4)));
  Draw(c, Polygon{{{120, 600}, {136, 600}, {368, 352}, {364, 352}}}, Hex(0xBFAE93));
  Draw(c, Polygon{{{664, 600}, {680, 600}, {436, 352}, {432, 352}}}, Hex(0xBFAE93));
  // The school gate at the top of the slope.
  Draw(c, RoundRect{350, 318, 360, 356, 1}, Hex(0x8A8F99));
  Draw(c, RoundRect{440, 318, 450, 356, 1}, Hex(0x8A8F99));
  // The two posts end at 356, just below the road's top edge, and the crossbar rests on them.
  Draw(c, RoundRect{342, 312, 458, 320, 2}, Hex(0x6D7380));
  // Fallen petals on the road and the grass.
  for (int k = 0; k < 160; ++k) {
    const float y = rnd.Uniform(360, 600), x = rnd.Uniform(0, 800);
    // Petal size grows toward the viewer: about 1.63 at y = 360 and 5.63 at y = 600.
    const float s = 1.5f + (y - 352) / 60;
    Draw(c, TurnedEllipse{x, y, s * 1.6f, s, rnd.Uniform(0, kPi)}, Hex(0xF7C3D4), 0.85f);
  }
  // Two cherry trees frame the picture.
  CherryTree(c, rnd, 70, 20,
             {{90, 340, 10, 200}, {88, 330, 170, 170}, {86, 320, 60, 80}, {92, 360, 230, 300}, {80, 300, -20, 40}});
  CherryTree(c, rnd, 730, -24,
             {{706, 340, 790, 190}, {708, 330, 620, 170}, {712, 320, 740, 70}, {704, 360, 560, 300}, {716, 300, 820, 30}});
  // Petals in the air.
  for (int k = 0; k < 40; ++k) {
    // The airborne petals stay over the middle of the scene (x 150–650), above y = 330.
    Draw(c, TurnedEllipse{rnd.Uniform(150, 650), rnd.Uniform(20, 330), 4, 2.6f, rnd.Uniform(0, kPi)},
         Hex(0xFADCE6), 0.9f);
  }
  return c;
}

// --- Characters ------------------------------------------------------------------

struct Person {
  // The vertical position on the 540-high canvas; the body and hair are placed relative to it.
  float head_y;        // centre of the face
  float chin;          // how much the face narrows toward the chin (0..1)
  Color hair, hair_light, iris, iris_light, outfit, outfit_dark, accent;
  bool long_hair;
  bool sad;
};

// The face: an ellipse that narrows below its middle toward the chin.
struct Face {
  float cx, cy, rx, ry, chin;
  Box box() const { return {cx - rx, cy - ry, cx + rx, cy + ry}; }
  bool operator()(float x, float y) const {
    const float dy = (y - cy) / ry;
    // Below the centre, the half-width shrinks by chin * dy^2. With chin 0.38 at dy = 0.5, the
    // width is 62 * (1 - 0.38 * 0.25) ≈ 56 px.
    const float rx_here = rx * (1 - chin * std::max(0.0f, dy) * std::max(0.0f, dy));
    const float dx = (x - cx) / rx_here;
    return dx * dx + dy * dy <= 1.0f;
  }
};

void Eye(Canvas& c, float x, float y, const Person& p, bool left) {
  // Long-haired characters get taller eyes, 18 px instead of 14.
  const float ry = p.long_hair ? 18 : 14;
  Draw(c, Ellipse{x, y, 14, ry}, Hex(0xFFFFFF));
  Draw(c, Ellipse{x, y + 1.5f, 11, ry - 2.5f}, Vertical(y - ry, p.iris, y + ry, p.iris_light));
  Draw(c, Ellipse{x, y + 2, 5.5f, ry * 0.45f}, Hex(0x1E2232));
  Draw(c, Ellipse{x - 4, y - ry * 0.35f, 3.8f, 3.8f}, Hex(0xFFFFFF));
  Draw(c, Ellipse{x + 4, y + ry * 0.4f, 1.8f, 1.8f}, Hex(0xFFFFFF), 0.8f);
  // The upper lash line, a little heavier at the outer corner.
  const float outer = left ? -1.0f : 1.0f;
  Draw(c, Capsule{x - 15, y - ry + 3, x + 15, y - ry + 3, 2.4f}, Hex(0x2B2230));
  Draw(c, Capsule{x + outer * 13, y - ry + 3, x + outer * 18, y - ry + 8, 2.1f}, Hex(0x2B2230));
  // The brow: raised in the middle when sad.
  const float inner_lift = p.sad ? -9.0f : 0.0f;
  Draw(c, Capsule{x - outer * 10, y - ry - 11 + inner_lift, x + outer * 12, y - ry - 9, 2.0f}, p.hair);
}

// Draws back to front on a 300 x 540 canvas: back hair, body, neck, collar, ears, face, cheeks,
// eyes, nose, mouth, fringe, shine, then side locks or tufts. Each layer covers the ones before
// it.
Canvas Character(const Person& p) {
  Canvas c(300, 540);
  const float cx = 150, hy = p.head_y;
  const Color skin = Hex(0xFCE6D6), skin_shade = Hex(0xF0CBB6);
  // Hair behind the head.
  if (p.long_hair) {
    Draw(c, Ellipse{cx, hy - 8, 84, 88}, p.hair);
    Draw(c, Polygon{{{cx - 84, hy - 10}, {cx + 84, hy - 10}, {cx + 96, hy + 230}, {cx + 60, hy + 250}, {cx, hy + 236},
                     {cx - 60, hy + 250}, {cx - 96, hy + 230}}},
         Vertical(hy, p.hair, hy + 250, p.hair_light));
  } else {
    Draw(c, Ellipse{cx, hy - 12, 78, 80}, p.hair);
  }
  // Body: sloping shoulders, the outfit, a crease where each arm hangs.
  const float top = hy + 96;
  Draw(c, Polygon{{{cx - 40, top - 4}, {cx + 40, top - 4}, {cx + 78, top + 10}, {cx + 98, top + 34}, {cx + 106, top + 80},
                   {cx + 116, 540}, {cx - 116, 540}, {cx - 106, top + 80}, {cx - 98, top + 34}, {cx - 78, top + 10}}},
       Vertical(top, p.outfit, 540, p.outfit_dark));
  // The creases run from top + 60 down to the canvas bottom, just inside the sleeve edge of the
  // body polygon.
  Draw(c, Capsule{cx - 84, top + 60, cx - 92, 540, 1.5f}, Mix(p.outfit_dark, Hex(0x000000), 0.25f), 0.6f);
  Draw(c, Capsule{cx + 84, top + 60, cx + 92, 540, 1.5f}, Mix(p.outfit_dark, Hex(0x000000), 0.25f), 0.6f);
  // The neck extends to top + 14, under the collar drawn after it.
  Draw(c, RoundRect{cx - 17, hy + 50, cx + 17, top + 14, 6}, skin_shade);
  if (p.long_hair) {
    // A sailor collar with a white stripe and a ribbon.
    Draw(c, Polygon{{{cx - 66, top}, {cx + 66, top}, {cx + 24, top + 74}, {cx, top + 88}, {cx - 24, top + 74}}},
         p.outfit_dark);
    Draw(c, Polygon{{{cx - 22, top - 2}, {cx + 22, top - 2}, {cx, top + 46}}}, skin_shade);
    Draw(c, Capsule{cx - 58, top + 6, cx - 4, top + 80, 2.0f}, Hex(0xFFFFFF));
    Draw(c, Capsule{cx + 58, top + 6, cx + 4, top + 80, 2.0f}, Hex(0xFFFFFF));
    Draw(c, Polygon{{{cx, top + 80}, {cx - 34, top + 64}, {cx - 30, top + 100}}}, p.accent);
    Draw(c, Polygon{{{cx, top + 80}, {cx + 34, top + 64}, {cx + 30, top + 100}}}, p.accent);
    Draw(c, Polygon{{{cx - 6, top + 84}, {cx - 20, top + 130}, {cx - 4, top + 122}}}, p.accent);
    Draw(c, Polygon{{{cx + 6, top + 84}, {cx + 20, top + 130}, {cx + 4, top + 122}}}, p.accent);
    Draw(c, Ellipse{cx, top + 82, 9, 8}, Mix(p.accent, Hex(0x000000), 0.15f));
  } else {
    // A stand collar, a white shirt collar and brass buttons.
    Draw(c, Polygon{{{cx - 30, top - 6}, {cx + 30, top - 6}, {cx + 34, top + 14}, {cx - 34, top + 14}}}, p.outfit_dark);
    Draw(c, Polygon{{{cx - 30, top - 8}, {cx - 22, top - 8}, {cx - 26, top + 2}}}, Hex(0xFFFFFF));
    Draw(c, Polygon{{{cx + 22, top - 8}, {cx + 30, top - 8}, {cx + 26, top + 2}}}, Hex(0xFFFFFF));
    Draw(c, Capsule{cx, top + 14, cx, 540, 1.2f}, Mix(p.outfit_dark, Hex(0x000000), 0.3f));
    for (int k = 0; k < 5; ++k) {
      Draw(c, Ellipse{cx + 9, top + 34 + k * 44.0f, 5, 5}, p.accent);
      Draw(c, Ellipse{cx + 8, top + 33 + k * 44.0f, 2, 2}, Hex(0xFFF4C8));
    }
  }
  // Ears, the face, the cheeks.
  Draw(c, Ellipse{cx - 60, hy + 4, 10, 16}, skin_shade);
  Draw(c, Ellipse{cx + 60, hy + 4, 10, 16}, skin_shade);
  Draw(c, Face{cx, hy, 62, 74, p.chin}, skin);
  Draw(c, Ellipse{cx - 36, hy + 24, 13, 7}, Hex(0xF5A3B3), p.sad ? 0.25f : 0.45f);
  Draw(c, Ellipse{cx + 36, hy + 24, 13, 7}, Hex(0xF5A3B3), p.sad ? 0.25f : 0.45f);
  // Eyes, nose, mouth.
  Eye(c, cx - 27, hy + 6, p, true);
  Eye(c, cx + 27, hy + 6, p, false);
  Draw(c, Capsule{cx + 1, hy + 22, cx + 3, hy + 27, 1.2f}, Hex(0xE0AF9C));
  const float my = hy + 44;
  if (p.sad) {
    // Screen y grows downward, so adding 0.03 dx² lowers the mouth's ends and makes a frown. The
    // smile below subtracts instead.
    c.Fill({cx - 12, my - 6, cx + 12, my + 4}, [&](float x, float y) {
      const float curve = my - 3 + 0.03f * (x - cx) * (x - cx);
      return std::abs(x - cx) <= 9 && std::abs(y - curve) <= 1.3f;
    }, Solid(Hex(0xB5525F)));
  } else if (p.long_hair) {
    // An open smile.
    c.Fill({cx - 13, my - 4, cx + 13, my + 10}, [&](float x, float y) {
      // The lower half of a disc of radius 11 hanging from my - 3 forms the open mouth. The small
      // ellipse below adds a tongue tone.
      const float dx = (x - cx) / 11, dy = (y - (my - 3)) / 11;
      return y >= my - 3 && dx * dx + dy * dy <= 1;
    }, Solid(Hex(0xC55A68)));
    Draw(c, Ellipse{cx, my + 5, 5, 3}, Hex(0xEE8E9B));
  } else {
    c.Fill({cx - 14, my - 4, cx + 14, my + 6}, [&](float x, float y) {
      const float curve = my + 2 - 0.025f * (x - cx) * (x - cx);
      return std::abs(x - cx) <= 12 && std::abs(y - curve) <= 1.4f;
    }, Solid(Hex(0xA9505C)));
  }
  // The fringe: the hair cap cut off by a row of locks pointing down.
  const float fringe = p.long_hair ? hy - 42 : hy - 46;
  const float lock_length = p.long_hair ? 30 : 26;
  c.Fill({cx - 90, hy - 110, cx + 90, hy + 20}, [&](float x, float y) {
    const Ellipse cap{cx, hy - 14, p.long_hair ? 72.0f : 70.0f, 72};
    // phase repeats every 22 px. lock is a triangle wave that is 1 where phase is a half-integer,
    // at x = cx + 22k, so one lock tip falls on the centre line. Between tips, the hair edge rises
    // back to `fringe`.
    const float phase = (x - cx + 11) / 22.0f;
    const float lock = 1 - std::abs(2 * (phase - std::floor(phase)) - 1);
    return cap(x, y) && y <= fringe + lock_length * lock;
  }, Vertical(hy - 90, p.hair_light, hy - 10, p.hair));
  // A shine across the hair.
  c.Fill({cx - 60, hy - 80, cx + 60, hy - 50}, [&](float x, float y) {
    // A band 3 px to each side of a shallow arc, limited to 44 px either side of the centre.
    const float arc = hy - 64 + 0.004f * (x - cx) * (x - cx);
    return std::abs(y - arc) <= 3 && std::abs(x - cx) <= 44;
  }, Solid(Hex(0xFFFFFF, 0.28f)));
  if (p.long_hair) {
    // Side locks over the shoulders and a blossom hair clip.
    for (float side : {-1.0f, 1.0f})
      Draw(c, Polygon{{{cx + side * 80, hy - 24}, {cx + side * 52, hy - 24}, {cx + side * 60, hy + 110},
                       {cx + side * 74, hy + 136}, {cx + side * 84, hy + 96}}},
           Vertical(hy - 24, p.hair, hy + 136, p.hair_light));
    // The clip sits at the upper right of the head, drawn over the fringe.
    Blossom(c, cx + 52, hy - 44, 16, 0.3f, Hex(0xF6A9C2), Hex(0xE8506F));
  } else {
    // Short tufts over the ears and on the crown.
    Draw(c, Polygon{{{cx - 72, hy - 30}, {cx - 54, hy - 36}, {cx - 62, hy + 26}}}, p.hair);
    Draw(c, Polygon{{{cx + 72, hy - 30}, {cx + 54, hy - 36}, {cx + 62, hy + 26}}}, p.hair);
    Draw(c, Polygon{{{cx - 12, hy - 84}, {cx + 12, hy - 88}, {cx + 14, hy - 102}, {cx + 2, hy - 96}}}, p.hair);
  }
  return c;
}

Person Aoi(bool sad) {
  // Fields in Person order: face centre 150, chin 0.38, hair and its light tone, iris and its
  // light tone, outfit and its dark tone, accent, long hair, then the sad flag.
  return {150, 0.38f, Hex(0x34406E), Hex(0x4B5C96), Hex(0x2D58A8), Hex(0x86B6EE),
          Hex(0xF7F8FC), Hex(0xDCE1EC), Hex(0xD9475E), true, sad};
}

Person Hinata() {
  // The face sits higher (132) and narrows less (0.22) than Aoi's, with short hair and never sad.
  return {132, 0.22f, Hex(0x6B4630), Hex(0x8E6446), Hex(0x6E4526), Hex(0xC99A62),
          Hex(0x2C3242), Hex(0x1D2130), Hex(0xD8B04E), false, false};
}

// --- The interface ---------------------------------------------------------------

Canvas MessageWindow() {
  Canvas c(760, 160);
  // The 2 px margin leaves room for the smoothed edge inside the canvas.
  const RoundRect body{2, 2, 758, 158, 16};
  Draw(c, body, Vertical(0, Hex(0x1E2848, 0.80f), 160, Hex(0x141B33, 0.86f)));
  Frame(c, body, 2, Hex(0xE9EEF8, 0.75f));
  // A second, thinner frame 6 px inside the first.
  Frame(c, RoundRect{8, 8, 752, 152, 11}, 1, Hex(0xF4B6CB, 0.45f));
  return c;
}

Canvas NamePlate() {
  Canvas c(170, 38);
  const RoundRect body{1, 1, 169, 37, 10};
  Draw(c, body, Vertical(0, Hex(0xF3A6C0, 0.95f), 38, Hex(0xD9708F, 0.95f)));
  Frame(c, body, 2, Hex(0xFFFFFF, 0.85f));
  return c;
}

Canvas ChoiceButton(bool selected) {
  Canvas c(460, 52);
  const RoundRect body{2, 2, 458, 50, 14};
  if (selected) {
    Draw(c, body, Vertical(0, Hex(0xFBD3E0, 0.97f), 52, Hex(0xF2A2BC, 0.97f)));
    Frame(c, body, 3, Hex(0xFFFFFF));
    // Only the selected button gets the blossom at its left end.
    Blossom(c, 30, 26, 14, 0.2f, Hex(0xFFFFFF), Hex(0xE8506F));
  } else {
    Draw(c, body, Vertical(0, Hex(0xFFFFFF, 0.82f), 52, Hex(0xE8ECF5, 0.82f)));
    Frame(c, body, 2, Hex(0x7C86A8, 0.8f));
  }
  return c;
}

Canvas NextMark() {
  Canvas c(20, 16);
  // A downward-pointing triangle fading from white to pink.
  Draw(c, Polygon{{{2, 2}, {18, 2}, {10, 14}}}, Vertical(2, Hex(0xFFFFFF), 14, Hex(0xF4B6CB)));
  return c;
}

Canvas Petal() {
  Canvas c(14, 12);
  c.Fill({0, 0, 14, 12}, [](float x, float y) {
    const TurnedEllipse e{7, 6, 6, 4, 0.5f};
    // A notch at the tip, as a cherry petal has.
    const bool notch = Ellipse{12.5f, 9, 2.2f, 2.2f}(x, y);
    return e(x, y) && !notch;
  }, Vertical(0, Hex(0xFDE7EF), 12, Hex(0xF4AFC6)));
  return c;
}

// The title and closing card: the scene dimmed, with a band for the text.
Canvas Card() {
  Canvas c(800, 600);
  // Everything is translucent, so the scene stays visible beneath the card.
  Draw(c, RoundRect{0, 0, 800, 600, 0}, Hex(0x0E1428, 0.35f));
  Draw(c, RoundRect{0, 200, 800, 400, 0}, Hex(0x141B33, 0.72f));
  Draw(c, RoundRect{0, 206, 800, 208, 0}, Hex(0xF4B6CB, 0.8f));
  Draw(c, RoundRect{0, 392, 800, 394, 0}, Hex(0xF4B6CB, 0.8f));
  Blossom(c, 150, 300, 26, 0.1f, Hex(0xF6A9C2, 0.9f), Hex(0xE8506F));
  Blossom(c, 650, 300, 26, 0.7f, Hex(0xF6A9C2, 0.9f), Hex(0xE8506F));
  return c;
}

// The engine's desktop icon: a blossom on a rounded night-blue tile.
Canvas Icon() {
  Canvas c(128, 128);
  Draw(c, RoundRect{4, 4, 124, 124, 24}, Vertical(4, Hex(0x2A3766), 124, Hex(0x141B33)));
  Blossom(c, 64, 64, 46, 0.1f, Hex(0xF6A9C2), Hex(0xE8506F));
  return c;
}

// `name` is relative to the output folder, and `make` draws the picture on demand.
struct Output {
  const char* name;
  std::function<Canvas()> make;
};

}  // namespace
}  // namespace kr::demo

int main(int argc, char** argv) {
  using namespace kr::demo;
  // Exit code 2 is for wrong usage and 1 for a write failure.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_art OUTPUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  // Errors here are kept in ec and not checked. A folder that cannot be made shows up as a save
  // failure below.
  fs::create_directories(out / "chara", ec);
  fs::create_directories(out / "ui", ec);
  const Output outputs[] = {
      {"bg.png", Background},
      {"chara/aoi.png", [] { return Character(Aoi(false)); }},
      {"chara/aoi_sad.png", [] { return Character(Aoi(true)); }},
      {"chara/hinata.png", [] { return Character(Hinata()); }},
      {"ui/window.png", MessageWindow},
      {"ui/name.png", NamePlate},
      {"ui/choice.png", [] { return ChoiceButton(false); }},
      {"ui/choice_on.png", [] { return ChoiceButton(true); }},
      {"ui/next.png", NextMark},
      {"ui/petal.png", Petal},
      {"ui/card.png", Card},
      {"icon.png", Icon},
  };
  for (const Output& o : outputs) {
    // The loop stops at the first file that cannot be saved; files already written stay.
    if (!o.make().Save(out / o.name)) {
      std::fprintf(stderr, "make_art: cannot write %s\n", (out / o.name).string().c_str());
      return 1;
    }
  }
  // krsfs.dat: 32 little-endian u32 values, value 21 the save location.
  std::array<uint8_t, 128> locations{};
  // Value 21 starts at byte 84, and its low byte is set to 1 in little-endian order. The other 31
  // values stay 0.
  locations[21 * 4] = 1;
  std::FILE* f = std::fopen((out / "krsfs.dat").string().c_str(), "wb");
  // A failure to open, write or close the file is reported.
  if (f == nullptr || std::fwrite(locations.data(), 1, locations.size(), f) != locations.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_art: cannot write krsfs.dat\n");
    return 1;
  }
  return 0;
}
