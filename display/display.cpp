/*
 * Decides the size at which game frames are shown, and moves a window into and out of full screen.
 * ComputeOutputSize scales the game into a target area, and ChooseDisplaySize picks a full-screen
 * mode. Display keeps the monitor, client, output and origin in state_, along with a pixel buffer
 * of the output size. EnterFullScreen saves the windowed display and output sizes that
 * LeaveFullScreen restores, and both end by recomputing the output, origin and cursor position.
 */
#include "display/display.h"

#include <algorithm>

#include "base/format.h"
#include "base/sjis.h"
#include "core/error_report.h"

namespace kr::display {

Size ComputeOutputSize(int scale_mode, Size game, Size target, Size desktop) {
  Size out = game;
  // A non-positive game or target size returns the game size unchanged.
  if (game.w <= 0 || game.h <= 0 || target.w <= 0 || target.h <= 0) return out;
  // The target is relatively wider than the game (or as wide): fitting
  // follows the height.
  const bool wider = int64_t{target.h} <= int64_t{game.h} * target.w / game.w;
  // Game 800x600 in target 1920x1080: 600*1920/800 = 1440 is at least 1080, so the target counts
  // as wider. by_height is 1440x1080 and by_width is 1920x1440, so fit gives 1440x1080 and fill
  // gives 1920x1440.
  const Size by_height{static_cast<int>(int64_t{game.w} * target.h / game.h), target.h};
  const Size by_width{target.w, static_cast<int>(int64_t{game.h} * target.w / game.w)};
  switch (scale_mode) {
    case kScaleFit: out = wider ? by_height : by_width; break;
    case kScaleFill: out = wider ? by_width : by_height; break;
    case kScaleStretch: out = target; break;
    default: out = game; break;
  }
  // Any mode except fill that overflows the desktop in either direction is replaced by the desktop
  // size itself, without keeping the game's proportions.
  if (scale_mode != kScaleFill && desktop.w > 0 && desktop.h > 0 && (out.w > desktop.w || out.h > desktop.h))
    out = desktop;
  return out;
}

Size ChooseDisplaySize(const std::vector<platform::DisplayMode>& modes, const platform::DisplayMode& desktop,
                       Size game, bool change_display_mode) {
  const Size desk{desktop.width, desktop.height};
  // Without mode changes, or with a desktop of unknown height, the desktop size is used.
  if (!change_display_mode || desktop.height <= 0) return desk;
  // Proportions are compared as width per thousand of height, truncated, so 1920x1080 and 1280x720
  // both give 1777.
  const int64_t ratio = int64_t{desktop.width} * 1000 / desktop.height;
  const platform::DisplayMode* best = nullptr;
  for (const platform::DisplayMode& m : modes) {
    if (m.height <= 0 || int64_t{m.width} * 1000 / m.height != ratio) continue;
    if (m.width < game.w || m.height < game.h || m.bits_per_pixel != desktop.bits_per_pixel) continue;
    // A mode replaces the best so far only when it is smaller in both directions, so an 800x600
    // game on a 1920x1080 desktop gets 1280x720.
    if (!best || (m.width < best->width && m.height < best->height)) best = &m;
  }
  return best ? Size{best->width, best->height} : desk;
}

Display::Display(platform::Video& video, core::ErrorReporter& errors) : video_(video), errors_(errors) {}

int Display::FindWindowMonitor(platform::WindowHandle window) {
  const int index = video_.WindowDisplay(window);
  state_.device_index = index;
  state_.monitor = video_.DisplayBounds(index);
  // The desktop size comes from the monitor bounds, not from the mode, and the depth keeps its
  // previous value when the mode reports none.
  state_.desktop = {state_.monitor.w, state_.monitor.h};
  state_.device_name = video_.DisplayName(index);
  const platform::DisplayMode mode = video_.DesktopMode(index);
  if (mode.bits_per_pixel > 0) state_.desktop_bits = mode.bits_per_pixel;
  return index;
}

bool Display::ResizeBuffer(Size size) {
  // A non-positive size releases the buffer and counts as success.
  if (size.w <= 0 || size.h <= 0) {
    buffer_.Reset();
    buffer_size_ = {};
    return true;
  }
  if (buffer_ && size == buffer_size_) return true;
  // Cleared before allocating so that, after a failed allocation, no size matches and the next
  // call allocates again.
  buffer_size_ = {};
  if (!core::AllocPixels(errors_, buffer_, size.w, size.h)) return false;
  buffer_size_ = size;
  return true;
}

void Display::UpdateOrigin() {
  // Only full screen or a maximised window centres the output: a 1920x1080 client with a 1440x1080
  // output gives origin 240, 0, and an output larger than the client gives a negative origin.
  if (state_.full_screen || state_.maximised) {
    state_.origin_x = (state_.client.w - state_.output.w) / 2;
    state_.origin_y = (state_.client.h - state_.output.h) / 2;
  } else {
    state_.origin_x = state_.origin_y = 0;
  }
}

bool Display::SetOutput(Size output) {
  state_.output = output;
  // The origin is set even when allocation fails, and the return value reports only the buffer.
  UpdateOrigin();
  return ResizeBuffer(output);
}

bool Display::SetOutputFor(Size game, Size target) {
  // A maximised window always fits, whatever the scale setting, while full screen follows the
  // setting.
  const int mode = state_.maximised && !state_.full_screen ? static_cast<int>(kScaleFit) : settings_.scale_mode;
  return SetOutput(ComputeOutputSize(mode, game, target, state_.desktop));
}

void Display::CentreCursor() {
  video_.WarpCursor(state_.monitor.x + state_.monitor.w / 2, state_.monitor.y + state_.monitor.h / 2);
}

bool Display::EnterFullScreen(platform::WindowHandle window, Size game) {
  // Nothing is saved a second time, so LeaveFullScreen still restores the windowed sizes.
  if (state_.full_screen) return true;
  const int device = FindWindowMonitor(window);
  state_.saved_display = state_.display;
  state_.saved_output = state_.output;
  const platform::DisplayMode desktop{state_.desktop.w, state_.desktop.h, state_.desktop_bits, 0};
  const std::vector<platform::DisplayMode> modes = video_.DisplayModes(device);
  const Size chosen = ChooseDisplaySize(modes, desktop, game, settings_.change_display_mode);

  // The desktop's own size needs no mode change; any other size needs a
  // mode of exactly that size and the desktop's depth.
  platform::DisplayMode mode;
  const platform::DisplayMode* change = nullptr;
  // Stays kNoSuchMode when no listed mode has the chosen size and the desktop's depth, so no
  // change is attempted.
  platform::FullScreenResult result = platform::FullScreenResult::kNoSuchMode;
  if (chosen == state_.desktop) {
    result = video_.EnterFullScreen(window, device, nullptr);
  } else {
    for (const platform::DisplayMode& m : modes) {
      if (m.width == chosen.w && m.height == chosen.h && m.bits_per_pixel == state_.desktop_bits) {
        mode = m;
        change = &mode;
        break;
      }
    }
    if (change) result = video_.EnterFullScreen(window, device, change);
  }
  if (result != platform::FullScreenResult::kDone) {
    // On any failure the window's full-screen state is undone before the message is shown, and
    // full_screen stays false.
    video_.LeaveFullScreen(window);
    if (result == platform::FullScreenResult::kNoSuchMode) {
      const FormatArg args[] = {int64_t{chosen.w}, int64_t{chosen.h}};
      errors_.MessageBox("", FormatText(sjis::FromUtf8("PC環境が %d x %d 解像度でのフルスクリーンに対応していません。"), args));
    } else {
      errors_.Report(kErrorDisplayChangeRefused, false);
    }
    return false;
  }
  state_.full_screen = true;
  state_.display = chosen;
  // The client area is taken to be the chosen display size.
  state_.client = chosen;
  SetOutputFor(game, chosen);
  CentreCursor();
  return true;
}

void Display::LeaveFullScreen(platform::WindowHandle window, bool skip_restore) {
  // Only a window that is in full screen is restored.
  if (!state_.full_screen) return;
  state_.full_screen = false;
  state_.output = state_.saved_output;
  state_.display = state_.saved_display;
  // With skip_restore the platform calls are skipped, but the sizes, buffer, origin and cursor are
  // still restored.
  if (!skip_restore) {
    video_.LeaveFullScreen(window);
    if (state_.maximised) {
      const platform::Rect wa = video_.DisplayWorkArea(state_.device_index);
      const platform::Rect c = video_.ClientRect(window);
      // A maximised window is centred in the work area, never left of or above its corner, and
      // then restored.
      video_.MoveWindow(window, std::max(wa.x, wa.x + (wa.w - c.w) / 2), std::max(wa.y, wa.y + (wa.h - c.h) / 2));
      video_.Restore(window);
    }
  }
  // The client size is read back before UpdateOrigin, which depends on it, and the monitor is then
  // read again for the window's current position.
  const platform::Rect c = video_.ClientRect(window);
  state_.client = {c.w, c.h};
  ResizeBuffer(state_.output);
  UpdateOrigin();
  FindWindowMonitor(window);
  CentreCursor();
}

}  // namespace kr::display
