/*
 * Puts a drawn menu-bar strip, attached widgets and modal overlays over the platform video layer,
 * with per-window state in a handle-keyed map under one lock. Geometry calls pass through shifted
 * by the strip rows, so the engine sees a client area starting below the strip. PollEvents hands
 * out events held back during modal loops first, and Translate keeps strip clicks, Alt access keys
 * and widget input here while passing the rest on in engine coordinates. RunModal polls the
 * platform itself until an overlay is done, redrawing strip and panels as they change.
 */
#include "windows/window_chrome.h"

#include <algorithm>

namespace kr::windows {
namespace {

using platform::WindowEvent;
using T = platform::WindowEvent::Type;

// Input kinds: a modal overlay takes these for its own window, and widgets see them first in
// Translate.
bool IsInput(T type) {
  switch (type) {
    case T::kKeyDown:
    case T::kMouseMove:
    case T::kMouseDown:
    case T::kMouseUp:
    case T::kWheel:
    case T::kTouch:
    case T::kTextInput:
    case T::kTextEditing:
      return true;
    default:
      return false;
  }
}

// Kinds whose a and b are a position, checked against the strip and shifted in Translate.
bool IsPointer(T type) {
  return type == T::kMouseMove || type == T::kMouseDown || type == T::kMouseUp || type == T::kTouch;
}

// The time between two looks at the window's events while a menu or dialog waits.
constexpr uint32_t kModalPollMs = 5;

}  // namespace

WindowChrome::WindowChrome(platform::Video& inner, platform::Clock& clock) : inner_(inner), clock_(clock) {}

WindowChrome::~WindowChrome() = default;

gui::TextPainter& WindowChrome::painter() {
  std::lock_guard lock(lock_);
  if (!painter_) painter_ = std::make_unique<gui::TextPainter>();
  return *painter_;
}

void WindowChrome::SetPainter(std::unique_ptr<gui::TextPainter> painter) {
  std::lock_guard lock(lock_);
  painter_ = std::move(painter);
}

WindowChrome::WindowState* WindowChrome::Find(platform::WindowHandle window) {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

const WindowChrome::WindowState* WindowChrome::Find(platform::WindowHandle window) const {
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : &it->second;
}

// Rows the strip takes from the platform client area: the bar height with a bar outside full
// screen, else 0; a null state gives 0, so unknown windows stay unshifted.
int WindowChrome::Band(const WindowState* s) const {
  return s && s->bar && !s->full_screen ? gui::kMenuBarHeight : 0;
}

// In full screen the strip takes no rows and lies over the picture, showing only while strip_shown
// is set.
bool WindowChrome::BarVisible(const WindowState* s) const {
  return s && s->bar && (!s->full_screen || s->strip_shown);
}

// --- Menu bar -----------------------------------------------------------------------

void WindowChrome::LayOutBar(platform::WindowHandle window, WindowState& s) {
  if (!s.bar) return;
  // The width is kept at least 1 so a collapsed window still lays out; if the canvas cannot be
  // resized it stays undrawn.
  const int width = std::max(inner_.ClientRect(window).w, 1);
  s.bar->view.Layout(s.bar->table.menus[0], painter(), width);
  if (!s.bar->canvas.Resize(width, gui::kMenuBarHeight)) return;
  s.bar->view.Draw(s.bar->canvas, painter(), s.bar->table.menus[0], s.bar->hot, s.bar->open);
}

void WindowChrome::DrawBar(platform::WindowHandle window, WindowState& s) {
  if (!s.bar) return;
  // The canvas is laid out again when empty or when the width changed, else only redrawn; it stays
  // current even while hidden, so showing the strip needs no layout.
  if (s.bar->canvas.empty() || s.bar->canvas.width() != std::max(inner_.ClientRect(window).w, 1)) {
    LayOutBar(window, s);
  } else {
    s.bar->view.Draw(s.bar->canvas, painter(), s.bar->table.menus[0], s.bar->hot, s.bar->open);
  }
  if (!BarVisible(&s) || s.bar->canvas.empty()) return;
  platform::Frame f;
  f.pixels = s.bar->canvas.pixels();
  f.width = s.bar->canvas.width();
  f.height = s.bar->canvas.height();
  f.stride = s.bar->canvas.stride();
  f.source = {0, 0, f.width, f.height};
  inner_.PresentFrame(window, f);
}

void WindowChrome::SetMenuBar(platform::WindowHandle window, MenuTable table) {
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  if (!s) return;
  const int before = Band(s);
  // An empty table removes the bar, which is how ShowMenuBar clears one; a new table clears the
  // highlight and open state.
  if (table.menus.empty()) {
    s->bar.reset();
  } else {
    if (!s->bar) s->bar = std::make_unique<Bar>();
    s->bar->table = std::move(table);
    s->bar->hot = -1;
    s->bar->open = false;
  }
  const int after = Band(s);
  if (after != before) {
    // The platform window grows or shrinks by the strip; the client area
    // below it keeps its size.
    const platform::Rect c = inner_.ClientRect(window);
    // Example: a 480-row client gaining a strip of H rows becomes 480 + H, so the engine's area
    // stays 480; in full screen both bands are 0 and nothing resizes.
    inner_.SetClientSize(window, c.w, std::max(c.h - before + after, 1));
  }
  if (s->bar) {
    LayOutBar(window, *s);
    DrawBar(window, *s);
  }
}

bool WindowChrome::HasMenuBar(platform::WindowHandle window) const {
  std::lock_guard lock(lock_);
  const WindowState* s = Find(window);
  return s && s->bar;
}

int WindowChrome::StripHeight(platform::WindowHandle window) const {
  std::lock_guard lock(lock_);
  return Band(Find(window));
}

void WindowChrome::SetStripShown(platform::WindowHandle window, bool shown) {
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  if (!s || s->strip_shown == shown) return;
  s->strip_shown = shown;
  // Only showing draws; after hiding, the caller redraws the picture under the strip.
  if (shown && s->bar) DrawBar(window, *s);
}

bool WindowChrome::StripShown(platform::WindowHandle window) const {
  std::lock_guard lock(lock_);
  const WindowState* s = Find(window);
  return s && s->strip_shown;
}

// --- Widgets ---------------------------------------------------------------------------

void WindowChrome::Attach(platform::WindowHandle window, gui::Attachment* widget) {
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  if (!s || !widget) return;
  if (std::find(s->widgets.begin(), s->widgets.end(), widget) == s->widgets.end()) s->widgets.push_back(widget);
  ShowWidget(window, *s, *widget);
  UpdateTextInput(window, *s);
}

void WindowChrome::Detach(platform::WindowHandle window, gui::Attachment* widget) {
  {
    // Only the list change is locked; Repaint, after the block, takes the lock itself or runs the
    // repaint callback.
    std::lock_guard lock(lock_);
    WindowState* s = Find(window);
    if (!s) return;
    s->widgets.erase(std::remove(s->widgets.begin(), s->widgets.end(), widget), s->widgets.end());
    UpdateTextInput(window, *s);
  }
  // The picture under the widget comes back.
  Repaint(window);
}

void WindowChrome::Refresh(platform::WindowHandle window, gui::Attachment* widget) {
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  if (!s || std::find(s->widgets.begin(), s->widgets.end(), widget) == s->widgets.end()) return;
  widget->TakeChanged();
  ShowWidget(window, *s, *widget);
  UpdateTextInput(window, *s);
}

void WindowChrome::ShowWidget(platform::WindowHandle window, const WindowState& s, const gui::Attachment& widget) {
  const gui::Panel& p = widget.panel();
  if (p.canvas.empty()) return;
  platform::Frame f;
  f.pixels = p.canvas.pixels();
  f.width = p.canvas.width();
  f.height = p.canvas.height();
  f.stride = p.canvas.stride();
  f.source = {0, 0, f.width, f.height};
  f.dst_x = p.rect.x;
  // Widget rects are in engine client coordinates, so they move down past the strip.
  f.dst_y = p.rect.y + Band(&s);
  inner_.PresentFrame(window, f);
}

void WindowChrome::UpdateTextInput(platform::WindowHandle window, WindowState& s) {
  if (s.modal) return;  // the open menu or dialog decides
  std::optional<platform::Rect> caret;
  // The first widget reporting a caret gets text input; input is stopped only when this code
  // started it.
  for (gui::Attachment* w : s.widgets)
    if (!caret) caret = w->TextCaret();
  if (caret) {
    platform::Rect r = *caret;
    r.y += Band(&s);
    inner_.StartTextInput(window, r);
    s.text_input = true;
  } else if (s.text_input) {
    inner_.StopTextInput();
    s.text_input = false;
  }
}

// --- Modal overlays ---------------------------------------------------------------------

void WindowChrome::ShowPanels(platform::WindowHandle window, const gui::Overlay& overlay) {
  // Panels stay unshifted: RunModal lays overlays out over the whole platform client area, and
  // TrackPopup adds the strip height itself.
  for (const gui::Panel& p : overlay.panels()) {
    if (p.canvas.empty()) continue;
    platform::Frame f;
    f.pixels = p.canvas.pixels();
    f.width = p.canvas.width();
    f.height = p.canvas.height();
    f.stride = p.canvas.stride();
    f.source = {0, 0, f.width, f.height};
    f.dst_x = p.rect.x;
    f.dst_y = p.rect.y;
    inner_.PresentFrame(window, f);
  }
}

void WindowChrome::Repaint(platform::WindowHandle window) {
  if (repaint_) {
    // The engine presents its picture through PresentFrame, which puts the
    // strip and the open panels back on top.
    repaint_(window);
    return;
  }
  // Without a callback only the strip and the open overlay are redrawn, not the engine's picture.
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  if (!s) return;
  if (BarVisible(s)) DrawBar(window, *s);
  if (s->modal) ShowPanels(window, *s->modal);
}

void WindowChrome::RunModal(platform::WindowHandle window, gui::Overlay& overlay) {
  {
    std::lock_guard lock(lock_);
    WindowState* s = Find(window);
    // An unknown or non-interactive window cancels the overlay at once, so callers read a
    // cancelled result.
    if (!s || !inner_.Interactive()) {
      overlay.Cancel();
      return;
    }
    s->modal = &overlay;
    const platform::Rect c = inner_.ClientRect(window);
    overlay.Layout(c.w, c.h);
    overlay.TakeChanged();
    ShowPanels(window, overlay);
  }
  std::optional<platform::Rect> caret = overlay.TextCaret();
  if (caret) inner_.StartTextInput(window, *caret);
  std::vector<WindowEvent> events;
  while (!overlay.done()) {
    events.clear();
    // The loop polls the platform itself; the engine's PollEvents does not run until the overlay
    // is done.
    inner_.PollEvents(&events);
    bool repaint = false, relayout = false;
    for (WindowEvent& e : events) {
      if (IsInput(e.type)) {
        // Input of other windows waits, as it does behind a modal menu.
        if (e.window == window && !overlay.done()) overlay.Handle(e);
        continue;
      }
      // Close and quit cancel the overlay and, like every non-input event, are held for PollEvents
      // to deliver afterwards.
      if (e.type == T::kCloseRequested || e.type == T::kQuitRequested) overlay.Cancel();
      if (e.window == window && e.type == T::kResized) relayout = true;
      if (e.window == window && (e.type == T::kExposed || e.type == T::kActivated || e.type == T::kRestored ||
                                 e.type == T::kMaximised))
        repaint = true;
      std::lock_guard lock(lock_);
      held_.push_back(std::move(e));
    }
    if (overlay.done()) break;
    std::unique_lock lock(lock_);
    WindowState* s = Find(window);
    // If the window's state went away while events were handled, the overlay is cancelled.
    if (!s) {
      overlay.Cancel();
      break;
    }
    if (relayout) {
      const platform::Rect c = inner_.ClientRect(window);
      overlay.Layout(c.w, c.h);
      if (s->bar) LayOutBar(window, *s);
      repaint = true;
    }
    if (overlay.TakeChanged() || repaint) {
      if (bar_tracker_ && s->bar) {
        s->bar->hot = bar_tracker_->bar_item();
        s->bar->open = true;
      }
      // The lock is dropped before Repaint, which takes it again or runs the callback.
      lock.unlock();
      if (repaint) {
        Repaint(window);
      } else {
        std::lock_guard again(lock_);
        if (WindowState* now = Find(window); now && now->bar && bar_tracker_) DrawBar(window, *now);
        ShowPanels(window, overlay);
      }
    } else {
      lock.unlock();
    }
    const std::optional<platform::Rect> now_caret = overlay.TextCaret();
    if (now_caret && (!caret || !(*now_caret == *caret))) inner_.StartTextInput(window, *now_caret);
    caret = now_caret;
    clock_.IdleMs(kModalPollMs);
  }
  if (caret) inner_.StopTextInput();
  {
    std::lock_guard lock(lock_);
    // Clearing modal and text_input before UpdateTextInput lets a widget with a caret take text
    // input back.
    if (WindowState* s = Find(window)) {
      s->modal = nullptr;
      s->text_input = false;
      UpdateTextInput(window, *s);
    }
  }
  // The picture under the closed overlay comes back.
  Repaint(window);
}

bool WindowChrome::ModalOpen(platform::WindowHandle window) const {
  std::lock_guard lock(lock_);
  const WindowState* s = Find(window);
  return s && s->modal;
}

int64_t WindowChrome::TrackPopup(platform::WindowHandle window, const MenuTable& table, int menu, int x, int y,
                                 bool* chosen) {
  if (chosen) *chosen = false;
  // A table without menus or an out-of-range index shows nothing and returns 0 with chosen false.
  if (table.menus.empty() || menu < 0 || menu >= static_cast<int>(table.menus.size())) return 0;
  gui::MenuTracker tracker(table, painter());
  // x and y are engine client coordinates; y moves past the strip because panels are placed in
  // platform coordinates.
  tracker.OpenPopup(menu, x, y + StripHeight(window));
  RunModal(window, tracker);
  if (chosen) *chosen = tracker.chosen();
  return tracker.command();
}

void WindowChrome::OpenBarMenu(platform::WindowHandle window, int item, bool keyboard,
                               std::vector<platform::WindowEvent>* out) {
  MenuTable table;
  {
    std::lock_guard lock(lock_);
    WindowState* s = Find(window);
    if (!s || !s->bar) return;
    // The tracker works on its own copy: a script cannot change the bar
    // while its menu is open, but the copy keeps that obviously true.
    table = s->bar->table;
    s->bar->hot = item;
    s->bar->open = true;
  }
  // The tracker lives for the whole modal run; bar_tracker_ points at it only until RunModal
  // returns, so RunModal can mirror its bar item on the strip.
  auto owned = std::make_unique<gui::MenuTracker>(table, painter());
  gui::MenuTracker* tracker = owned.get();
  {
    std::lock_guard lock(lock_);
    WindowState* s = Find(window);
    tracker->OpenFromBar(&s->bar->view, 0, item, keyboard);
    bar_tracker_ = tracker;
    DrawBar(window, *s);
  }
  RunModal(window, *tracker);
  {
    std::lock_guard lock(lock_);
    bar_tracker_ = nullptr;
    // The bar may have gone while the menu was open; otherwise its highlight is cleared.
    if (WindowState* s = Find(window); s && s->bar) {
      s->bar->hot = -1;
      s->bar->open = false;
      DrawBar(window, *s);
    }
  }
  // A chosen command joins the translated events as a menu-command event for this window, narrowed
  // to 32 bits.
  if (tracker->chosen())
    out->push_back({T::kMenuCommand, window, static_cast<int32_t>(tracker->command())});
}

// --- Video ------------------------------------------------------------------------------

platform::WindowHandle WindowChrome::CreateWindow(const platform::WindowDesc& desc) {
  const platform::WindowHandle h = inner_.CreateWindow(desc);
  // Only successfully created windows get state; events and calls for other handles pass through
  // unshifted.
  if (h != platform::kNoWindow) {
    std::lock_guard lock(lock_);
    windows_[h] = WindowState{};
  }
  return h;
}

void WindowChrome::DestroyWindow(platform::WindowHandle window) {
  {
    std::lock_guard lock(lock_);
    windows_.erase(window);
  }
  inner_.DestroyWindow(window);
}

platform::Rect WindowChrome::ClientRect(platform::WindowHandle window) {
  // Example: a platform client {0, 0, 640, 500} with a strip of H rows reads as {0, H, 640, 500 -
  // H}; the height never drops below 0.
  platform::Rect r = inner_.ClientRect(window);
  const int band = StripHeight(window);
  r.y += band;
  r.h = std::max(r.h - band, 0);
  return r;
}

platform::FrameSizes WindowChrome::Borders(platform::WindowHandle window) {
  platform::FrameSizes f = inner_.Borders(window);
  f.top += StripHeight(window);
  return f;
}

void WindowChrome::MoveWindow(platform::WindowHandle window, int x, int y) {
  inner_.MoveWindow(window, x, y - StripHeight(window));
}

void WindowChrome::SetClientSize(platform::WindowHandle window, int width, int height) {
  inner_.SetClientSize(window, width, height + StripHeight(window));
}

void WindowChrome::SetSizeLimits(platform::WindowHandle window, int min_w, int min_h, int max_w, int max_h) {
  const int band = StripHeight(window);
  // A limit of 0 or less is passed as 0 instead of growing by the strip height.
  inner_.SetSizeLimits(window, min_w, min_h > 0 ? min_h + band : 0, max_w, max_h > 0 ? max_h + band : 0);
}

bool WindowChrome::SetShape(platform::WindowHandle window, int width, int height,
                            const std::vector<platform::Rect>& rects) {
  const int band = StripHeight(window);
  if (band == 0 || rects.empty()) return inner_.SetShape(window, width, height + band, rects);
  // The strip stays whole above the shaped picture.
  std::vector<platform::Rect> moved;
  moved.reserve(rects.size() + 1);
  // A full-width rect keeps the strip visible; each shape rect moves down below it.
  moved.push_back({0, 0, width, band});
  for (platform::Rect r : rects) {
    r.y += band;
    moved.push_back(r);
  }
  return inner_.SetShape(window, width, height + band, moved);
}

void WindowChrome::StartTextInput(platform::WindowHandle window, const platform::Rect& caret) {
  platform::Rect r = caret;
  r.y += StripHeight(window);
  inner_.StartTextInput(window, r);
}

void WindowChrome::PresentFrame(platform::WindowHandle window, const platform::Frame& frame) {
  std::lock_guard lock(lock_);
  WindowState* s = Find(window);
  const int band = Band(s);
  platform::Frame f = frame;
  // Clamped to plus or minus 2^29 so adding the band to an extreme offset cannot overflow int.
  f.dst_y = static_cast<int>(std::clamp<int64_t>(int64_t{f.dst_y} + band, -(int64_t{1} << 29), int64_t{1} << 29));
  inner_.PresentFrame(window, f);
  if (!s) return;
  // What was drawn over the strip or the open panels is drawn again.
  const bool whole = f.clear_outside || !f.pixels;
  // The strip is redrawn only when the frame may cover it: it clears outside its rect, has no
  // pixels, or its top lies above the strip's lower edge; widgets and panels always go back on
  // top.
  if (BarVisible(s) && (whole || f.dst_y < gui::kMenuBarHeight)) DrawBar(window, *s);
  for (gui::Attachment* w : s->widgets) ShowWidget(window, *s, *w);
  if (s->modal) ShowPanels(window, *s->modal);
}

int WindowChrome::PollEvents(std::vector<platform::WindowEvent>* out) {
  // Held events come first in arrival order; the count covers only events appended, which can be
  // fewer than polled since Translate keeps some.
  const size_t before = out->size();
  std::vector<WindowEvent> raw;
  {
    std::lock_guard lock(lock_);
    raw.assign(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
  }
  inner_.PollEvents(&raw);
  for (WindowEvent& e : raw) Translate(std::move(e), out);
  return static_cast<int>(out->size() - before);
}

void WindowChrome::Translate(WindowEvent e, std::vector<WindowEvent>* out) {
  std::unique_lock lock(lock_);
  WindowState* s = Find(e.window);
  if (!s) {
    lock.unlock();
    out->push_back(std::move(e));
    return;
  }
  const int band = Band(s);
  if (IsPointer(e.type)) {
    // b is still a platform row here, so the strip is the top bar-height rows; hover changes
    // redraw, a press with c equal to 1 on an entry opens its menu, and every strip pointer event
    // is consumed.
    if (BarVisible(s) && e.b >= 0 && e.b < gui::kMenuBarHeight) {
      // The strip is not part of the client area: its events stay here.
      const int item = s->bar->view.ItemAt(e.a, e.b);
      if (e.type == T::kMouseMove && item != s->bar->hot) {
        s->bar->hot = item;
        DrawBar(e.window, *s);
      } else if (e.type == T::kMouseDown && e.c == 1 && item >= 0) {
        const platform::WindowHandle window = e.window;
        lock.unlock();
        OpenBarMenu(window, item, false, out);
      }
      return;
    }
    if (s->bar && s->bar->hot >= 0 && !s->bar->open) {
      s->bar->hot = -1;
      DrawBar(e.window, *s);
    }
    // Example: with a strip of H rows, platform row H + 10 becomes engine row 10.
    e.b -= band;
  } else if (e.type == T::kResized) {
    // The reported height loses the strip rows, never below 0, and the bar is laid out for the new
    // width.
    e.b = std::max(e.b - band, 0);
    if (s->bar) LayOutBar(e.window, *s);
  } else if (e.type == T::kKeyDown && (e.c & platform::kModAlt) && s->bar &&
             ((e.a >= 'A' && e.a <= 'Z') || (e.a >= '0' && e.a <= '9'))) {
    // Alt and the access key of a bar entry open its menu.
    const int item = s->bar->view.ItemWithKey(s->bar->table.menus[0], static_cast<char>(e.a));
    if (item >= 0) {
      const platform::WindowHandle window = e.window;
      lock.unlock();
      OpenBarMenu(window, item, true, out);
      return;
    }
  }
  // Widgets on the window see its events first (client coordinates).
  if (IsInput(e.type) && !s->widgets.empty()) {
    // Every widget handles the event even after another took it, changed ones are drawn at once,
    // and a taken event does not reach the engine.
    bool taken = false;
    for (gui::Attachment* w : s->widgets) {
      if (w->Handle(e)) taken = true;
      if (w->TakeChanged()) ShowWidget(e.window, *s, *w);
    }
    UpdateTextInput(e.window, *s);
    if (taken) return;
  }
  lock.unlock();
  out->push_back(std::move(e));
}

platform::FullScreenResult WindowChrome::EnterFullScreen(platform::WindowHandle window, int display,
                                                        const platform::DisplayMode* mode) {
  const platform::FullScreenResult r = inner_.EnterFullScreen(window, display, mode);
  std::lock_guard lock(lock_);
  // Only a kDone result marks full screen; the strip starts hidden and the bar is laid out for the
  // new width.
  if (WindowState* s = Find(window); s && r == platform::FullScreenResult::kDone) {
    s->full_screen = true;
    s->strip_shown = false;
    if (s->bar) LayOutBar(window, *s);
  }
  return r;
}

void WindowChrome::LeaveFullScreen(platform::WindowHandle window) {
  inner_.LeaveFullScreen(window);
  std::lock_guard lock(lock_);
  if (WindowState* s = Find(window)) {
    // Leaving clears the full-screen state without checking a result, hides the strip and lays the
    // bar out again.
    s->full_screen = false;
    s->strip_shown = false;
    if (s->bar) LayOutBar(window, *s);
  }
}

}  // namespace kr::windows
