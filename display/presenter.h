// Frame presentation: the composed picture of a window's displayed layer set
// goes to the window, 1:1 when it is shown at its own size (then only its
// changed rectangle is drawn), else scaled into the display buffer by the
// engine's scalers and drawn from there. In full screen and in a maximised
// main window the output is centred and the rest of the client area is
// black.
//
// The picture is a plain description, so presentation does not depend on
// how composition keeps its layers:
//
//   display::Picture p;
//   p.pixels = set.pixels; p.width = set.width; p.height = set.height;
//   p.stride = set.width * 4; p.dirty = {left, top, right, bottom};
//   presenter.PresentWindow(0, handle, p);
#pragma once

#include <array>
#include <cstdint>

#include "display/display.h"
#include "graphics/scalers.h"
#include "platform/video.h"

namespace kr::display {

// An inclusive rectangle; empty when right < left or bottom < top.
struct DirtyRect {
  int64_t left = 0, top = 0, right = -1, bottom = -1;
  bool empty() const { return right < left || bottom < top; }
};

struct Picture {
  const uint8_t* pixels = nullptr;  // null: the window shows no picture (black)
  int width = 0, height = 0, stride = 0;
  int x = 0, y = 0;  // the set's position in the window
  DirtyRect dirty;   // what changed since the last presentation
};

inline constexpr int kPresentWindows = 4;

class Presenter {
 public:
  // `pool` may be null (every band on the calling thread).
  Presenter(platform::Video& video, Display& display, core::WorkerPool* pool = nullptr);
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  void SetWorkerPool(core::WorkerPool* pool) { scaler_.SetWorkerPool(pool); }

  // Shows the picture of window `window` (0..3) in `handle`. A window
  // without a picture is painted black once.
  void PresentWindow(int window, platform::WindowHandle handle, const Picture& picture);
  // The next presentation of the window draws the whole picture, changed or
  // not (the window was uncovered, resized or switched).
  void RequestRedraw(int window);

  struct Stats {
    int64_t frames = 0;        // presentations that drew something
    int64_t scaled = 0;        // ... through the display buffer
    int64_t bilinear = 0;      // ... with the bilinear scaler
    int64_t pixels_drawn = 0;  // pixels handed to the window
  };
  const Stats& stats() const { return stats_; }

 private:
  void DrawRect(platform::WindowHandle handle, const Picture& p, const DirtyRect& r, int origin_x, int origin_y);
  void DrawBuffer(platform::WindowHandle handle, int x, int y, bool clear_outside);

  platform::Video& video_;
  Display& display_;
  graphics::Scaler scaler_;
  std::array<bool, kPresentWindows> redraw_{true, true, true, true};
  std::array<bool, kPresentWindows> black_{};
  Stats stats_;
};

}  // namespace kr::display
