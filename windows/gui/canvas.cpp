/*
 * Draws into the pixel buffer of a boxed layer record. Resize makes or clears that buffer, Fill
 * writes clipped rectangles, and Outline, Pixel and Line are all built on Fill. Blit copies rows
 * from another canvas. Each drawing method returns without drawing while the canvas is empty, and
 * ends by calling MarkPixelsChanged on the record.
 */
#include "windows/gui/canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kr::windows::gui {

// A canvas that already has this size keeps its buffer and is only zeroed. Any other size gets a
// new buffer, and a failure resets the pixels so that empty() becomes true.
bool Canvas::Resize(int width, int height) {
  if (!record_) record_ = std::make_unique<graphics::LayerRecord>();
  if (!empty() && width == record_->width && height == record_->height) {
    std::fill(record_->pixels.data(), record_->pixels.data() + graphics::ImageBytes(*record_), uint8_t{0});
    return true;
  }
  Result<core::PixelBuffer> b = core::TryAllocPixels(width, height);
  if (width <= 0 || height <= 0 || !b) {
    record_->pixels.Reset();
    return false;
  }
  graphics::ReplacePicture(*record_, std::move(b.value()), width, height);
  return true;
}

void Canvas::Fill(const Rect& r, uint32_t rgb) {
  if (empty()) return;
  // The rectangle is clipped to the canvas; a rectangle fully outside leaves x1 <= x0 or y1 <= y0,
  // and the loops do not run.
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.w, width()), y1 = std::min(r.y + r.h, height());
  // 0xRRGGBB is split into bytes stored B, G, R, A; for example, 0x336699 gives b = 0x99, g =
  // 0x66, red = 0x33.
  const uint8_t b = rgb & 0xFF, g = (rgb >> 8) & 0xFF, red = (rgb >> 16) & 0xFF;
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = record_->pixels.data() + (static_cast<size_t>(y) * width() + x0) * 4;
    for (int x = x0; x < x1; ++x, p += 4) {
      p[0] = b;
      p[1] = g;
      p[2] = red;
      p[3] = 255;
    }
  }
  graphics::MarkPixelsChanged(*record_);
}

void Canvas::Outline(const Rect& r, uint32_t rgb) {
  Fill({r.x, r.y, r.w, 1}, rgb);
  Fill({r.x, r.y + r.h - 1, r.w, 1}, rgb);
  Fill({r.x, r.y, 1, r.h}, rgb);
  Fill({r.x + r.w - 1, r.y, 1, r.h}, rgb);
}

void Canvas::Pixel(int x, int y, uint32_t rgb) { Fill({x, y, 1, 1}, rgb); }

// Uses Bresenham's integer line walk, so both end points are drawn. For example, (0,0) to (3,1)
// starts with err = 3 - 1 = 2 and plots (0,0), (1,0), (2,1), (3,1).
void Canvas::Line(int x0, int y0, int x1, int y1, uint32_t rgb) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Pixel(x0, y0, rgb);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void Canvas::Blit(const Canvas& source, int x, int y) {
  if (empty() || source.empty()) return;
  // The source offsets are (row - y) and (x0 - x), so a source placed at x = -5 is copied starting
  // from its column 5.
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + source.width(), width()), y1 = std::min(y + source.height(), height());
  if (x1 <= x0) return;
  for (int row = y0; row < y1; ++row)
    std::memcpy(record_->pixels.data() + (static_cast<size_t>(row) * width() + x0) * 4,
                source.pixels() + (static_cast<size_t>(row - y) * source.width() + (x0 - x)) * 4,
                static_cast<size_t>(x1 - x0) * 4);
  graphics::MarkPixelsChanged(*record_);
}

uint32_t Canvas::At(int x, int y) const {
  if (empty() || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
  const uint8_t* p = record_->pixels.data() + (static_cast<size_t>(y) * width() + x) * 4;
  // Rebuilds 0xRRGGBB from the stored B, G, R bytes; alpha is left out.
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

}  // namespace kr::windows::gui
