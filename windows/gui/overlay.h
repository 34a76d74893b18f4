// What the engine draws over a window's picture while the game waits: open
// menus and dialogs. An overlay is a set of panels (rectangles with their
// pictures, in the window's client coordinates) and an input handler; the
// window chrome (windows/window_chrome.h) shows the panels and feeds it the
// window's events until it is done.
#pragma once

#include <optional>
#include <vector>

#include "platform/video.h"
#include "windows/gui/canvas.h"

namespace kr::windows::gui {

struct Panel {
  Rect rect;
  Canvas canvas;
};

class Overlay {
 public:
  virtual ~Overlay() = default;
  // Lays the panels out for a window of this size and draws them; called
  // before the first event and whenever the window's size changes.
  virtual void Layout(int window_width, int window_height) = 0;
  // One event of the window (client coordinates); true once the overlay
  // has its answer.
  virtual bool Handle(const platform::WindowEvent& e) = 0;
  // Ends the overlay with its "nothing chosen" answer (the window closed,
  // or nobody is there to answer).
  virtual void Cancel() = 0;
  virtual bool done() const = 0;
  // The panels as last drawn.
  virtual const std::vector<Panel>& panels() const = 0;
  // True when the panels changed since the last call (they are then shown again).
  virtual bool TakeChanged() = 0;
  // Where typed text goes (client coordinates), when the overlay takes text.
  virtual std::optional<Rect> TextCaret() const { return std::nullopt; }
};

// A widget that stays on a window while the game goes on (the edit box a
// script puts on the main window). The chrome draws it over every picture
// and offers it the window's events first.
class Attachment {
 public:
  virtual ~Attachment() = default;
  // Its panel, placed in the window's client coordinates (below a menu bar).
  virtual const Panel& panel() const = 0;
  // An event of the window (client coordinates); true when it was for this
  // widget, which keeps it from the engine.
  virtual bool Handle(const platform::WindowEvent& e) = 0;
  virtual bool TakeChanged() = 0;
  // Where typed text goes while it takes text (client coordinates).
  virtual std::optional<Rect> TextCaret() const = 0;
};

}  // namespace kr::windows::gui
