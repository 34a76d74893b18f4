// The picture the engine's own menus and dialogs are drawn into before they
// go to a window: 32-bit B, G, R, A pixels (opaque), with a few drawing
// primitives. It is a layer record, so text is drawn into it by the same
// glyph code that draws text into the game's layers.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/layer_record.h"
#include "platform/video.h"

namespace kr::windows::gui {

using platform::Rect;

inline bool Contains(const Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

class Canvas {
 public:
  Canvas() : record_(std::make_unique<graphics::LayerRecord>()) {}
  Canvas(Canvas&&) noexcept = default;
  Canvas& operator=(Canvas&&) noexcept = default;

  // A picture of width x height (each 1..8192), all black; false (and an
  // empty canvas) when it cannot be made.
  bool Resize(int width, int height);
  bool empty() const { return !record_ || !record_->pixels; }
  int width() const { return empty() ? 0 : record_->width; }
  int height() const { return empty() ? 0 : record_->height; }
  int stride() const { return width() * 4; }
  const uint8_t* pixels() const { return empty() ? nullptr : record_->pixels.data(); }
  graphics::LayerRecord& record() { return *record_; }

  // Colours are 0xRRGGBB. Everything is cut to the canvas.
  void Fill(const Rect& r, uint32_t rgb);
  void Outline(const Rect& r, uint32_t rgb);
  void Pixel(int x, int y, uint32_t rgb);
  void Line(int x0, int y0, int x1, int y1, uint32_t rgb);
  // Copies `source` with its top-left corner at (x, y), cut to this canvas.
  void Blit(const Canvas& source, int x, int y);
  // The colour at (x, y) as 0xRRGGBB; 0 outside.
  uint32_t At(int x, int y) const;

 private:
  std::unique_ptr<graphics::LayerRecord> record_;  // boxed: a record cannot move
};

}  // namespace kr::windows::gui
