/*
 * An in-memory Video that records every request on a window so a test can read it back, instead of
 * drawing anything. Each window sits in `windows` under a handle counted up from 1. Per-window
 * calls go through Find, so calls on unknown or destroyed windows do nothing or return empty
 * values. Maximise and EnterFullScreen save the plain client rect in `normal`, and Restore or
 * LeaveFullScreen put it back. Displays, input devices and forced failures are public fields a
 * test sets, and PollEvents drains `pending` after running `on_poll`.
 */
#include "platform/memory_video.h"

#include <algorithm>
#include <cstring>

namespace kr::platform {

// One display is built here, but display 0's work area comes from the separate `work_area` field
// (1920 x 1040), so it is smaller than these bounds.
MemoryVideo::MemoryVideo(bool keep_canvas) : keep_canvas_(keep_canvas) {
  Display d;
  d.bounds = {0, 0, 1920, 1080};
  d.name = "DISPLAY1";
  d.desktop = {1920, 1080, 32, 60};
  d.modes = {{1920, 1080, 32, 60}, {1600, 900, 32, 60}, {1280, 1024, 32, 60}, {1280, 720, 32, 60},
             {1024, 768, 32, 60},  {800, 600, 32, 60}};
  displays.push_back(d);
}

// DestroyWindow keeps the entry with `alive` false, so a destroyed handle finds nothing here while
// its record stays readable in `windows`.
MemoryVideo::Window* MemoryVideo::Find(WindowHandle window) {
  auto it = windows.find(window);
  return it == windows.end() || !it->second.alive ? nullptr : &it->second;
}

WindowHandle MemoryVideo::CreateWindow(const WindowDesc& desc) {
  // `next_` only grows, so a failed creation uses up no handle and handles are never reused.
  if (fail_create) return kNoWindow;
  WindowHandle h = next_++;
  Window w;
  w.desc = desc;
  w.shown = desc.visible;
  w.state.shown = desc.visible;
  w.resizable = desc.resizable;
  w.topmost = desc.topmost;
  w.opacity = desc.opacity;
  int x = desc.x, y = desc.y;
  if (desc.centre) {
    // With the default work area 1920 x 1040 and an 800 x 600 client, x = (1920 - 800) / 2 = 560
    // and y = (1040 - 600) / 2 = 220. The max pins a window larger than the work area to its
    // top-left corner.
    x = std::max(work_area.x, work_area.x + (work_area.w - desc.client_width) / 2);
    y = std::max(work_area.y, work_area.y + (work_area.h - desc.client_height) / 2);
  }
  // Sizes are held at 1 or more, and `normal` starts equal to the client rect.
  w.client = {x, y, std::max(1, desc.client_width), std::max(1, desc.client_height)};
  w.normal = w.client;
  windows[h] = std::move(w);
  return h;
}

void MemoryVideo::DestroyWindow(WindowHandle window) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.alive = false;
}

void MemoryVideo::SetTitle(WindowHandle window, const std::string& title) {
  if (Window* w = Find(window)) w->desc.title = title;
}

void MemoryVideo::Show(WindowHandle window, bool shown) {
  // Both flags are kept equal, so `shown` and State() agree.
  if (Window* w = Find(window)) w->shown = w->state.shown = shown;
}

void MemoryVideo::Raise(WindowHandle window) {
  if (Window* w = Find(window)) ++w->raised;
}

Rect MemoryVideo::ClientRect(WindowHandle window) {
  Window* w = Find(window);
  return w ? w->client : Rect{};
}

FrameSizes MemoryVideo::Borders(WindowHandle window) {
  Window* w = Find(window);
  // Unframed and full-screen windows report zero borders.
  if (!w || !w->desc.framed || w->state.full_screen) return {};
  return borders;
}

void MemoryVideo::MoveWindow(WindowHandle window, int x, int y) {
  if (Window* w = Find(window)) {
    w->client.x = x;
    w->client.y = y;
  }
}

void MemoryVideo::SetClientSize(WindowHandle window, int width, int height) {
  if (Window* w = Find(window)) {
    w->client.w = std::max(1, width);
    w->client.h = std::max(1, height);
  }
}

void MemoryVideo::SetSizeLimits(WindowHandle window, int min_w, int min_h, int max_w, int max_h) {
  if (Window* w = Find(window)) {
    w->min_w = min_w;
    w->min_h = min_h;
    w->max_w = max_w;
    w->max_h = max_h;
  }
}

void MemoryVideo::SetBordered(WindowHandle window, bool framed) {
  if (Window* w = Find(window)) w->desc.framed = framed;
}

void MemoryVideo::SetResizable(WindowHandle window, bool resizable) {
  if (Window* w = Find(window)) w->resizable = resizable;
}

void MemoryVideo::SetTopmost(WindowHandle window, bool topmost) {
  if (Window* w = Find(window)) w->topmost = topmost;
}

bool MemoryVideo::SetOpacity(WindowHandle window, int alpha) {
  Window* w = Find(window);
  if (!w || !opacity_supported) return false;
  // The stored alpha stays within 0..255, while a window that never had SetOpacity keeps the
  // opacity from its description.
  w->opacity = std::clamp(alpha, 0, 255);
  return true;
}

void MemoryVideo::Minimise(WindowHandle window) {
  if (Window* w = Find(window)) w->state.minimised = true;
}

void MemoryVideo::Maximise(WindowHandle window) {
  Window* w = Find(window);
  // The early return keeps a second Maximise from overwriting `normal` with the maximised rect.
  if (!w || w->state.maximised) return;
  w->normal = w->client;
  w->state.maximised = true;
  w->state.minimised = false;
  Rect wa = DisplayWorkArea(WindowDisplay(window));
  FrameSizes b = Borders(window);
  // For an unframed window the borders are zero, so on display 0 the client becomes the whole work
  // area 0, 0, 1920 x 1040.
  w->client = {wa.x + b.left, wa.y + b.top, wa.w - b.left - b.right, wa.h - b.top - b.bottom};
}

void MemoryVideo::Restore(WindowHandle window) {
  Window* w = Find(window);
  if (!w) return;
  // A minimised-and-maximised window needs two Restores: the first only clears minimised, and the
  // second returns to `normal`.
  if (w->state.minimised) {
    w->state.minimised = false;
    return;
  }
  if (w->state.maximised) {
    w->state.maximised = false;
    w->client = w->normal;
  }
}

WindowState MemoryVideo::State(WindowHandle window) {
  Window* w = Find(window);
  return w ? w->state : WindowState{};
}

void MemoryVideo::Flash(WindowHandle window, int count) {
  // A count of zero or less still records one flash.
  if (Window* w = Find(window)) w->flashes += std::max(count, 1);
}

// The width and height arguments are ignored, and only the rects are kept.
bool MemoryVideo::SetShape(WindowHandle window, int, int, const std::vector<Rect>& rects) {
  Window* w = Find(window);
  if (!w || !shape_supported) return false;
  w->shape = rects;
  return true;
}

void MemoryVideo::Draw(Window& w, const Frame& f) {
  const int cw = w.client.w, ch = w.client.h;
  std::vector<uint8_t>& canvas = w.last_picture;
  // The canvas follows the current client size, 4 bytes per pixel, so it is reshaped after a
  // resize.
  canvas.resize(static_cast<size_t>(cw) * ch * 4);
  // Without pixels or with `clear_outside` the canvas is zeroed; otherwise earlier content stays
  // wherever the new frame does not reach.
  if (!f.pixels || f.clear_outside) std::fill(canvas.begin(), canvas.end(), uint8_t{0});
  if (!f.pixels) return;
  // Clip the source to the picture, then the destination to the client area.
  int sx = std::max(f.source.x, 0), sy = std::max(f.source.y, 0);
  // A source starting left of or above the picture moves the destination by the same amount:
  // source.x = -10 with dst_x = 5 gives sx = 0 and dx = 15.
  int dx = f.dst_x + (sx - f.source.x), dy = f.dst_y + (sy - f.source.y);
  int w_ = std::min(f.source.x + f.source.w, f.width) - sx;
  int h_ = std::min(f.source.y + f.source.h, f.height) - sy;
  // A negative destination is cut off by moving the source start right and shrinking the width.
  if (dx < 0) sx -= dx, w_ += dx, dx = 0;
  if (dy < 0) sy -= dy, h_ += dy, dy = 0;
  w_ = std::min(w_, cw - dx);
  // Continuing the example: a picture 80 wide gives w_ = min(90, 80) - 0 = 80, and a client 64
  // wide cuts it to min(80, 64 - 15) = 49.
  h_ = std::min(h_, ch - dy);
  if (w_ <= 0 || h_ <= 0) return;
  // Source rows advance by `stride`, canvas rows by cw * 4.
  for (int y = 0; y < h_; ++y)
    std::memcpy(&canvas[(static_cast<size_t>(dy + y) * cw + dx) * 4],
                f.pixels + static_cast<size_t>(sy + y) * f.stride + static_cast<size_t>(sx) * 4,
                static_cast<size_t>(w_) * 4);
}

void MemoryVideo::PresentFrame(WindowHandle window, const Frame& frame) {
  Window* w = Find(window);
  if (!w) return;
  ++w->presents;
  w->last_frame = frame;
  // Every presentation is counted and remembered, but it is drawn only when the video was built to
  // keep canvases.
  if (keep_canvas_) Draw(*w, frame);
}

int MemoryVideo::PollEvents(std::vector<WindowEvent>* out) {
  // on_poll runs first, so events it queues are returned by this same call.
  if (on_poll) on_poll();
  int n = static_cast<int>(pending.size());
  for (auto& e : pending) out->push_back(std::move(e));
  pending.clear();
  return n;
}

void MemoryVideo::KeyboardState(uint8_t state[256]) { std::memcpy(state, keys.data(), keys.size()); }

void MemoryVideo::ShowCursor(bool shown) { cursor_shown = shown; }

void MemoryVideo::WarpCursor(int x, int y) {
  cursor.x = x;
  cursor.y = y;
  // Each warp is appended, so a test sees the whole sequence, not just the final position.
  warps.push_back(cursor);
}

void MemoryVideo::SetSystemCursor(SystemCursor shape) {
  system_cursor = shape;
  // A system cursor replaces any picture cursor.
  picture_cursor.reset();
}

namespace {
// Copies rows into a tight buffer of 4 * width bytes each, dropping any stride padding.
std::vector<uint8_t> CopyRows(const uint8_t* pixels, int width, int height, int stride) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * width * 4, pixels + static_cast<size_t>(y) * stride,
                static_cast<size_t>(width) * 4);
  return out;
}
}  // namespace

bool MemoryVideo::SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) {
  // `picture_cursor_refused` lets a test make the request fail.
  if (picture_cursor_refused || !pixels || width <= 0 || height <= 0) return false;
  picture_cursor = PictureCursor{CopyRows(pixels, width, height, stride), width, height, hot_x, hot_y};
  return true;
}

bool MemoryVideo::SetWindowIcon(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) {
  Window* w = Find(window);
  if (!w || !pixels || width <= 0 || height <= 0) return false;
  w->icon = CopyRows(pixels, width, height, stride);
  w->icon_width = width;
  w->icon_height = height;
  return true;
}

void MemoryVideo::StartTextInput(WindowHandle window, const Rect& caret) {
  text_input = true;
  text_input_window = window;
  text_input_caret = caret;
}

WindowHandle MemoryVideo::AttachForeignWindow(uint64_t native_id) {
  auto it = foreign_windows.find(native_id);
  // An id missing from `foreign_windows` yields no window.
  if (it == foreign_windows.end()) return kNoWindow;
  WindowDesc desc;
  desc.client_width = it->second.w;
  desc.client_height = it->second.h;
  desc.visible = true;
  desc.centre = false;
  desc.x = it->second.x;
  desc.y = it->second.y;
  const WindowHandle h = CreateWindow(desc);
  // When `fail_create` is set, CreateWindow returns kNoWindow, Find fails, and kNoWindow is passed
  // on.
  if (Window* w = Find(h)) w->foreign_id = native_id;
  return h;
}

// Reports at most 16 joysticks, however many a test adds.
int MemoryVideo::OpenJoysticks() { return static_cast<int>(std::min<size_t>(joysticks.size(), 16)); }

bool MemoryVideo::ReadJoystick(int index, JoystickState* out) {
  if (index < 0 || static_cast<size_t>(index) >= joysticks.size()) return false;
  // `joystick_unplugged` may be shorter than `joysticks`; indexes past its end count as plugged
  // in.
  if (static_cast<size_t>(index) < joystick_unplugged.size() && joystick_unplugged[static_cast<size_t>(index)])
    return false;
  *out = joysticks[static_cast<size_t>(index)];
  return true;
}

int MemoryVideo::WindowDisplay(WindowHandle window) {
  Window* w = Find(window);
  if (!w) return 0;
  // The display is chosen by the client centre; a centre outside every display falls back to
  // display 0.
  const int cx = w->client.x + w->client.w / 2, cy = w->client.y + w->client.h / 2;
  for (size_t i = 0; i < displays.size(); ++i) {
    const Rect& b = displays[i].bounds;
    if (cx >= b.x && cx < b.x + b.w && cy >= b.y && cy < b.y + b.h) return static_cast<int>(i);
  }
  return 0;
}

Rect MemoryVideo::DisplayBounds(int display) {
  if (display < 0 || static_cast<size_t>(display) >= displays.size()) return {};
  return displays[static_cast<size_t>(display)].bounds;
}

Rect MemoryVideo::DisplayWorkArea(int display) {
  // Only display 0 has its own work area, and the others report their full bounds.
  if (display == 0) return work_area;
  return DisplayBounds(display);
}

std::string MemoryVideo::DisplayName(int display) {
  if (display < 0 || static_cast<size_t>(display) >= displays.size()) return {};
  return displays[static_cast<size_t>(display)].name;
}

DisplayMode MemoryVideo::DesktopMode(int display) {
  if (display < 0 || static_cast<size_t>(display) >= displays.size()) return {};
  return displays[static_cast<size_t>(display)].desktop;
}

std::vector<DisplayMode> MemoryVideo::DisplayModes(int display) {
  if (display < 0 || static_cast<size_t>(display) >= displays.size()) return {};
  return displays[static_cast<size_t>(display)].modes;
}

FullScreenResult MemoryVideo::EnterFullScreen(WindowHandle window, int display, const DisplayMode* mode) {
  Window* w = Find(window);
  if (!w) return FullScreenResult::kRefused;
  // A forced result other than kDone returns before any window state changes.
  if (full_screen_result != FullScreenResult::kDone) return full_screen_result;
  // `normal` is saved only from a plain window: coming from maximised keeps the rect saved by
  // Maximise, and repeated entries keep the first.
  if (!w->state.full_screen && !w->state.maximised) w->normal = w->client;
  w->state.full_screen = true;
  ++w->full_screen_entries;
  current_mode = mode ? *mode : DisplayMode{};
  Rect b = DisplayBounds(display);
  // With a mode the client takes the mode's size at the display's origin. For example, 1280 x 720
  // on display 0 gives 0, 0, 1280 x 720.
  w->client = {b.x, b.y, mode ? mode->width : b.w, mode ? mode->height : b.h};
  return FullScreenResult::kDone;
}

void MemoryVideo::LeaveFullScreen(WindowHandle window) {
  Window* w = Find(window);
  // The mode is cleared even when the window is unknown or not full screen.
  current_mode = {};
  if (!w || !w->state.full_screen) return;
  w->state.full_screen = false;
  w->client = w->normal;
}

}  // namespace kr::platform
