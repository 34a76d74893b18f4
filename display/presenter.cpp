#include "display/presenter.h"

#include <algorithm>

namespace kr::display {
namespace {

// Where a picture lands in a window: the sum of positions that come from
// scripts, worked out in 64 bits. A picture that far away is outside any
// window; stopping it at +-2^29 keeps the platform's own sums (position
// plus size) inside an int.
int Place(int64_t a, int64_t b, int64_t c = 0) {
  constexpr int64_t kFar = int64_t{1} << 29;
  return static_cast<int>(std::clamp<int64_t>(a + b + c, -kFar, kFar));
}

}  // namespace

Presenter::Presenter(platform::Video& video, Display& display, core::WorkerPool* pool)
    : video_(video), display_(display), scaler_(pool) {}

void Presenter::RequestRedraw(int window) {
  if (window >= 0 && window < kPresentWindows) redraw_[static_cast<size_t>(window)] = true;
}

void Presenter::DrawRect(platform::WindowHandle handle, const Picture& p, const DirtyRect& r, int origin_x,
                         int origin_y) {
  platform::Frame f;
  f.pixels = p.pixels;
  f.width = p.width;
  f.height = p.height;
  f.stride = p.stride;
  f.source = {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left + 1),
              static_cast<int>(r.bottom - r.top + 1)};
  f.dst_x = Place(origin_x, p.x, f.source.x);
  f.dst_y = Place(origin_y, p.y, f.source.y);
  // A rectangle that starts at the left edge below the top and reaches the
  // last row is drawn over the picture's whole height.
  if (f.dst_x == 0 && f.dst_y > 0 && r.bottom == p.height - 1) {
    f.source.y = 0;
    f.source.h = p.height;
    f.dst_y = Place(origin_y, p.y);
  }
  video_.PresentFrame(handle, f);
  ++stats_.frames;
  stats_.pixels_drawn += int64_t{f.source.w} * f.source.h;
}

void Presenter::DrawBuffer(platform::WindowHandle handle, int x, int y, bool clear_outside) {
  const Size o = display_.state().output;
  platform::Frame f;
  f.pixels = display_.buffer();
  f.width = o.w;
  f.height = o.h;
  f.stride = o.w * 4;
  f.source = {0, 0, o.w, o.h};
  f.dst_x = x;
  f.dst_y = y;
  f.clear_outside = clear_outside;
  video_.PresentFrame(handle, f);
  ++stats_.frames;
  ++stats_.scaled;
  stats_.pixels_drawn += int64_t{o.w} * o.h;
}

void Presenter::PresentWindow(int window, platform::WindowHandle handle, const Picture& p) {
  if (window < 0 || window >= kPresentWindows || handle == platform::kNoWindow) return;
  const DisplayState& s = display_.state();
  const DisplaySettings& settings = display_.settings();
  if (s.shutting_down) return;
  const size_t n = static_cast<size_t>(window);
  if (p.pixels == nullptr || p.width <= 0 || p.height <= 0) {
    if (!black_[n] || redraw_[n]) video_.PresentFrame(handle, platform::Frame{});
    black_[n] = true;
    redraw_[n] = false;
    return;
  }
  black_[n] = false;
  DirtyRect r = p.dirty;
  if (redraw_[n]) r = {0, 0, p.width - 1, p.height - 1};
  // The changed rectangle never reaches outside the picture.
  r.left = std::max<int64_t>(r.left, 0);
  r.top = std::max<int64_t>(r.top, 0);
  r.right = std::min<int64_t>(r.right, p.width - 1);
  r.bottom = std::min<int64_t>(r.bottom, p.height - 1);
  if (r.empty()) return;

  if (window != 0) {
    redraw_[n] = false;
    return DrawRect(handle, p, r, 0, 0);
  }
  const Size o = s.output;
  if (o.w <= 0 || o.h <= 0) return;
  redraw_[n] = false;
  const Size picture{p.width, p.height};
  const graphics::SourceImage src{p.pixels, p.width, p.height, p.stride};
  const graphics::TargetImage dst{display_.buffer(), o.w, o.h, o.w * 4};
  const bool threaded = !settings.frame_thread;

  if (s.full_screen || s.maximised) {
    // A maximised window always scales smoothly; full screen follows the
    // settings. With scale_mode 0 the picture stays 1:1 unless it had to be
    // made smaller for the desktop.
    const bool bilinear =
        (settings.scale_mode != kScaleKeep && settings.cpu_bilinear) || (s.maximised && !s.full_screen);
    if (!bilinear && settings.scale_mode == kScaleKeep && o == picture) {
      platform::Frame f;
      f.pixels = p.pixels;
      f.width = p.width;
      f.height = p.height;
      f.stride = p.stride;
      f.source = {0, 0, p.width, p.height};
      // The whole picture at the origin, like the scaled picture below: the
      // set's own position does not move it on the monitor.
      f.dst_x = s.origin_x;
      f.dst_y = s.origin_y;
      f.clear_outside = true;
      video_.PresentFrame(handle, f);
      ++stats_.frames;
      stats_.pixels_drawn += int64_t{p.width} * p.height;
      return;
    }
    if (!dst.pixels) return;
    if (bilinear) {
      scaler_.Bilinear(src, dst, settings.sharp_scaling, threaded);
      ++stats_.bilinear;
    } else {
      scaler_.Nearest(src, dst);
    }
    return DrawBuffer(handle, s.origin_x, s.origin_y, true);
  }

  if (o == picture) return DrawRect(handle, p, r, 0, 0);
  if (!dst.pixels) return;
  if (settings.cpu_bilinear) {
    scaler_.Bilinear(src, dst, settings.sharp_scaling, threaded);
    ++stats_.bilinear;
  } else {
    scaler_.Nearest(src, dst);
  }
  DrawBuffer(handle, Place(p.x, 0), Place(p.y, 0), p.x != 0 || p.y != 0);
}

}  // namespace kr::display
