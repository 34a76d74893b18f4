#include "windows/window_commands.h"

#include <algorithm>
#include <limits>

#include "base/build_settings.h"
#include "base/format.h"
#include "base/sjis.h"
#include "core/tree_path.h"
#include "graphics/damage.h"
#include "graphics/layer_tree.h"
#include "vm/given_arguments.h"

namespace kr::windows {
namespace {

// Window set ids.
enum : int {
  kIdWindow = 0, kIdTitle = 1, kIdOpacity = 2, kIdVisible = 3, kIdX = 4, kIdY = 5, kIdZOrder = 6,
  kIdScreenWidth = 7, kIdScreenHeight = 8, kIdFitWidth = 9, kIdFitHeight = 10, kIdForeground = 11,
  kIdMaximiseBox = 12, kIdFullScreen = 13, kIdShowState = 14, kIdToggleMaximised = 15, kIdMaximiseAllowed = 16,
  kIdMinimiseAllowed = 17, kIdCloseMode = 18, kIdFlashCount = 19, kIdFlashInterval = 20, kIdLayerSet = 21,
  kIdMenu = 22, kIdShape = 23, kIdDragLayer = 24, kIdResizable = 25,
};

CommandNames NamesOf(vm::Machine& m, int code) {
  return {std::string(m.CommandName(code)), [&m, code](int id) { return std::string(m.ArgumentName(code, id)); }};
}

// The variable an output argument names (also for raw arguments, which are
// evaluated to find it).
vm::VarRef OutputRef(vm::Machine& m, int code, int id) {
  const vm::ArgumentTable& a = m.args();
  if (!a.Given(id)) return {};
  if (m.ArgumentKind(code, id) == vm::kArgRaw) {
    int64_t ignored = 0;
    if (!m.EvalInteger(a.Raw(id), &ignored)) return {};
    return m.evaluator().last_ref();
  }
  return a.Ref(id);
}

// Window set (105): ids 0 window, 1 title, 2 opacity, 3 visible, 4/5 x/y,
// 6 z-order, 7/8 screen size, 9/10 fit, 11 foreground, 12 maximise box,
// 13 full screen, 14 show state, 15 toggle maximised, 16/17 allowed,
// 18 close mode, 19/20 flash, 21 layer set, 22 menu, 23 shape, 24 drag
// layer, 25 resizable frame. Continues, or fails after a report.
uint8_t WindowSetHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  WindowSetRequest r;
  r.window = a.Number(kIdWindow);
  for (int id = kIdOpacity; id <= kIdFlashInterval; ++id)
    if (a.Given(id)) r.value[static_cast<size_t>(id)] = a.Number(id);
  if (a.Given(kIdResizable)) r.value[kIdResizable] = a.Number(kIdResizable);
  r.title = vm::GivenText(a, kIdTitle);
  r.layer_set = vm::GivenText(a, kIdLayerSet);
  r.menu = vm::GivenText(a, kIdMenu);
  r.shape_layer = vm::GivenText(a, kIdShape);
  r.drag_layer = vm::GivenText(a, kIdDragLayer);
  return static_cast<WindowCommands*>(owner)->WindowSet(r, NamesOf(m, kSlotWindowSet)) ? vm::kContinue
                                                                                        : vm::kYieldError;
}

// Window hide (106): id 0 window number (not 0).
uint8_t WindowHideHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<WindowCommands*>(owner)->WindowHide(m.args().Number(0), NamesOf(m, kSlotWindowHide))
             ? vm::kContinue
             : vm::kYieldError;
}

// Window info (107): id 0 window number, id 1 output variable, the first
// given of ids 2..17 selects the property.
uint8_t WindowInfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  int selector = 0;
  for (int id = 2; id <= 17 && selector == 0; ++id)
    if (a.Given(id)) selector = id;
  const InfoValue v = static_cast<WindowCommands*>(owner)->WindowInfo(a.Number(0), selector);
  const vm::VarRef out = OutputRef(m, kSlotWindowInfo, 1);
  if (m.stopped()) return vm::kYieldError;
  if (!a.Given(1)) return vm::kContinue;
  bool ok;
  if (m.TypeOf(out.number) == vm::kTypeText)
    ok = m.StoreText(out, v.is_text ? v.text : v.exists ? std::to_string(v.number) : std::string());
  else
    ok = m.StoreInteger(out, v.is_text ? 0 : v.number);
  return ok ? vm::kContinue : vm::kYieldError;
}

// System settings (93): id 0 screen-saver block, 1 background-sound mode,
// 2/3 main window screen size, 4..7 script timers 1..4 (1 run, 0 stop).
uint8_t SystemSettingsHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  SystemSettingsRequest r;
  for (int id = 0; id < 8; ++id)
    if (a.Given(id)) r.value[static_cast<size_t>(id)] = a.Number(id);
  static_cast<WindowCommands*>(owner)->SystemSettings(r, m.timers(), m.Now());
  return vm::kContinue;
}

bool Given(const WindowSetRequest& r, int id) { return r.value[static_cast<size_t>(id)].has_value(); }
int64_t Value(const WindowSetRequest& r, int id) { return r.value[static_cast<size_t>(id)].value_or(0); }

}  // namespace

std::optional<std::vector<platform::Rect>> ShapeRects(const uint8_t* pixels, int width, int height, int stride) {
  std::vector<platform::Rect> rects;
  if (!pixels) return rects;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    int x = 0;
    while (x < width) {
      // The colour without alpha: the picture counts as opaque.
      auto lit = [&](int i) { return (row[i * 4] | row[i * 4 + 1] | row[i * 4 + 2]) != 0; };
      if (!lit(x)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && lit(x)) ++x;
      if (rects.size() >= kMaxShapeRects) return std::nullopt;
      rects.push_back({start, y, x - start, 1});
    }
  }
  return rects;
}

WindowCommands::WindowCommands(WindowSystem& windows, core::ErrorReporter& errors,
                               graphics::LayerSpace* layers)
    : windows_(windows), errors_(errors), layers_(layers), game_id_(build::kGameId) {
  windows_.SetDragTest([this](int window, int x, int y) { return DragTest(window, x, y); });
}

void WindowCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotWindowSet, WindowSetHandler, this);
  machine.RegisterCommand(kSlotWindowHide, WindowHideHandler, this);
  machine.RegisterCommand(kSlotWindowInfo, WindowInfoHandler, this);
  machine.RegisterCommand(kSlotSystemSettings, SystemSettingsHandler, this);
}

bool WindowCommands::Fail(int32_t number, std::initializer_list<FormatArg> args) {
  errors_.ReportFormatted(number, true, std::span<const FormatArg>(args.begin(), args.size()));
  return false;
}

void WindowCommands::FitClient(WindowRecord& r, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  windows_.video().SetClientSize(r.handle, width, height);
  if (r.number == 0) {
    display::DisplayState& s = windows_.display().state();
    s.client = {width, height};
    windows_.display().SetOutput(s.client);
  }
  windows_.RequestRedraw(r.number);
}

bool WindowCommands::WindowSet(const WindowSetRequest& req, const CommandNames& names) {
  platform::Video& video = windows_.video();
  display::DisplayState& ds = windows_.display().state();
  // 1. The window; the screen size is read only in the normal windowed state.
  const int64_t n64 = req.window;
  if (n64 < 0 || n64 >= kWindowCount)
    return Fail(kErrorBadWindowParameter, {names.command, names.parameter(kIdWindow), n64});
  const int n = static_cast<int>(n64);
  const bool normal = !ds.full_screen && !ds.maximised;
  std::optional<int64_t> screen_w, screen_h;
  if (normal) {
    screen_w = req.value[kIdScreenWidth];
    screen_h = req.value[kIdScreenHeight];
  }
  WindowRecord* r = windows_.exists(n) ? windows_.record(n) : nullptr;

  // 2. Fit to a width or a height, keeping the picture's aspect ratio and
  // the window's top-left corner, never beyond the monitor. The given side
  // is a script value: it is kept within 1 and the monitor (the largest
  // picture width when the monitor is not known) before the other side is
  // worked out from it.
  if (r && normal && r->screen_width > 0 && r->screen_height > 0) {
    auto fit_limit = [](int monitor) { return int64_t{monitor > 0 ? monitor : core::kMaxImageWidth}; };
    auto other_side = [](int64_t side, int64_t numerator, int64_t denominator) {
      return static_cast<int>(std::clamp<int64_t>(side * numerator / denominator, 1, std::numeric_limits<int>::max()));
    };
    if (Given(req, kIdFitWidth)) {
      const int64_t w = std::clamp<int64_t>(Value(req, kIdFitWidth), 1, fit_limit(ds.monitor.w));
      FitClient(*r, static_cast<int>(w), other_side(w, r->screen_height, r->screen_width));
    }
    if (Given(req, kIdFitHeight)) {
      const int64_t h = std::clamp<int64_t>(Value(req, kIdFitHeight), 1, fit_limit(ds.monitor.h));
      FitClient(*r, other_side(h, r->screen_width, r->screen_height), static_cast<int>(h));
    }
  }

  // 3. A new screen size of an existing window: the client area takes it
  // and it becomes the size the size-reset command goes back to.
  if (r && (screen_w || screen_h)) {
    const int w = screen_w ? static_cast<int>(std::clamp<int64_t>(*screen_w, 1, core::kMaxImageWidth))
                           : r->screen_width;
    const int h = screen_h ? static_cast<int>(std::clamp<int64_t>(*screen_h, 1, core::kMaxImageWidth))
                           : r->screen_height;
    if (w != r->screen_width || h != r->screen_height) {
      r->screen_width = w;
      r->screen_height = h;
      r->saved_width = w;
      r->saved_height = h;
      FitClient(*r, w, h);
      if (n == 0) windows_.UpdateSizeLimits();
    }
  }

  // 4. A window that does not exist yet is created.
  bool created = false;
  if (!r) {
    if (!req.title) return Fail(kErrorNewWindowWithoutTitle, {names.command});
    auto rec = std::make_unique<WindowRecord>();
    rec->x = 0;
    rec->y = 0;
    rec->screen_width =
        screen_w ? static_cast<int>(std::clamp<int64_t>(*screen_w, 1, core::kMaxImageWidth)) : kNewWindowSize;
    rec->screen_height =
        screen_h ? static_cast<int>(std::clamp<int64_t>(*screen_h, 1, core::kMaxImageWidth)) : kNewWindowSize;
    rec->title = req.title->empty() ? std::string(" ") : *req.title;
    if (n != 0) rec->maximise_allowed = 0;
    class_names_[static_cast<size_t>(n)] = FormatPrintf("%s_sub_%d", game_id_.c_str(), n);
    if (!windows_.Create(n, std::move(rec))) return false;
    r = windows_.record(n);
    if (n != 0) windows_.Show(n, true);
    created = true;
  }

  // 5. Title.
  if (req.title) {
    r->title = req.title->empty() ? std::string(" ") : *req.title;
    if (!created) video.SetTitle(r->handle, r->title);
  }
  // 6. Opacity, applied to windows made translucent.
  if (Given(req, kIdOpacity)) {
    r->opacity = static_cast<int32_t>(std::clamp<int64_t>(Value(req, kIdOpacity), 0, 256));
    if (windows_.settings().translucent)
      video.SetOpacity(r->handle, static_cast<int>(std::clamp<int64_t>(Value(req, kIdOpacity), 0, 255)));
  }
  // 7. Visibility.
  if (Given(req, kIdVisible)) {
    const uint8_t v = Value(req, kIdVisible) >= 1 ? 1 : 0;
    if (v != r->visible) video.Show(r->handle, v != 0);
    r->visible = v;
  }
  // 8. Position.
  if (Given(req, kIdX) || Given(req, kIdY)) {
    if (Given(req, kIdX)) r->x = static_cast<int32_t>(Value(req, kIdX));
    if (Given(req, kIdY)) r->y = static_cast<int32_t>(Value(req, kIdY));
    // A window made by this command moves from 0, 0 to the given place too.
    const platform::Rect c = video.ClientRect(r->handle);
    video.MoveWindow(r->handle, Given(req, kIdX) ? r->x : c.x, Given(req, kIdY) ? r->y : c.y);
  }
  // 9. Z-order. Putting a window below the others or behind the main window
  // is left to the window manager.
  if (Given(req, kIdZOrder)) {
    const int64_t z = Value(req, kIdZOrder);
    if (z == 3 && n == 0) return Fail(kErrorBadWindowParameter, {names.command, names.parameter(kIdZOrder), z});
    if (z == 1) {
      video.SetTopmost(r->handle, true);
    } else {
      video.SetTopmost(r->handle, false);
      if (z == 0) video.Raise(r->handle);
    }
  }
  // 10. Maximise and minimise allowed.
  if (Given(req, kIdMaximiseAllowed)) r->maximise_allowed = Value(req, kIdMaximiseAllowed) != 0;
  if (Given(req, kIdMinimiseAllowed)) r->minimise_allowed = Value(req, kIdMinimiseAllowed) != 0;
  // 11. Close mode; the main window knows modes 0..2 only.
  if (Given(req, kIdCloseMode)) {
    const int64_t mode = Value(req, kIdCloseMode);
    if (n == 0 && (mode < 0 || mode > 2))
      return Fail(kErrorBadWindowParameter, {names.command, names.parameter(kIdCloseMode), mode});
    r->close_mode = static_cast<uint8_t>(mode);
  }
  // 12. Flash the taskbar button.
  if (Given(req, kIdFlashCount)) video.Flash(r->handle, static_cast<int>(std::clamp<int64_t>(Value(req, kIdFlashCount), 0, 1000)));
  // 13. The layer set to display.
  if (req.layer_set && !ShowLayerSet(n, *req.layer_set, names)) return false;
  // 14. The menu bar.
  if (req.menu) {
    std::string path;
    if (!req.menu->empty()) {
      auto normalised = core::NormalisePath(*req.menu, "M0", true);
      if (!normalised.ok() || !hooks_.menu_exists || !hooks_.menu_exists(normalised->path))
        return Fail(kErrorNameNotFound, {names.command, *req.menu});
      path = normalised->path;
    }
    menus_[static_cast<size_t>(n)] = path;
    r->menu = path;
    if (hooks_.show_menu_bar) hooks_.show_menu_bar(n, path);
  }
  // 15. The main window's shape; a failure ends the command without a
  // report, and the window keeps its shape and frame.
  if (req.shape_layer && !ApplyShape(*req.shape_layer)) return false;
  // 16. The drag layer.
  if (req.drag_layer) {
    auto normalised = core::NormalisePath(*req.drag_layer, "W0", false);
    if (!normalised.ok() || !layers_ || !layers_->FindLayer(normalised->path, graphics::LayerFind::kEither))
      return Fail(kErrorNameNotFound, {names.command, *req.drag_layer});
    drag_layer_ = normalised->path;
  }
  // 17. The maximise box (the window manager decides whether it shows one).
  if (Given(req, kIdMaximiseBox) && !ds.full_screen) r->maximise_box = Value(req, kIdMaximiseBox) == 1;
  // 18. Foreground.
  if (Given(req, kIdForeground) && Value(req, kIdForeground) == 1) video.Raise(r->handle);
  // 19. Full screen (main window only), unless the player fixed it for the run.
  if (Given(req, kIdFullScreen) && n == 0 && !windows_.settings().full_screen_fixed)
    windows_.SetFullScreen(Value(req, kIdFullScreen) == 1);
  // 20. Minimise, minimise and hide, restore.
  if (Given(req, kIdShowState)) {
    switch (Value(req, kIdShowState)) {
      case 1:
        video.Minimise(r->handle);
        break;
      case 2:
        video.Minimise(r->handle);
        video.Show(r->handle, false);
        break;
      case 0:
        video.Show(r->handle, true);
        video.Restore(r->handle);
        if (n == 0) {
          ds.maximised = false;
          ds.restoring = false;
          ds.reset_needed = true;
        }
        r->minimised = 0;
        windows_.RequestRedraw(n);
        break;
      default:
        break;
    }
  }
  // 21. Toggle maximised, through the window procedure.
  if (Given(req, kIdToggleMaximised)) {
    const bool maximised = n == 0 ? ds.maximised : video.State(r->handle).maximised;
    windows_.queue().Post({Message::Kind::kSystemCommand, n, maximised ? kCommandRestore : kCommandMaximise});
  }
  // 22. The resizable frame.
  if (Given(req, kIdResizable)) windows_.SetResizable(Value(req, kIdResizable) == 1);
  return true;
}

bool WindowCommands::ShowLayerSet(int window, const std::string& name, const CommandNames& names) {
  graphics::LayerNode* node = nullptr;
  if (layers_) {
    auto normalised = core::NormalisePath(name, "W0", false);
    if (normalised.ok()) node = layers_->FindLayer(normalised->path, graphics::LayerFind::kSet);
  }
  graphics::LayerRecord* set = graphics::RecordOf(node);
  if (!set) return Fail(kErrorNameNotFound, {names.command, name});
  // SetDisplaySet keeps the display_target flags: a set another window
  // still shows keeps its flag.
  if (set->width <= 0 || set->height <= 0) {
    layers_->SetDisplaySet(window, nullptr);
    errors_.MessageBox("", sjis::FromUtf8("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
    // The engine ends: the main window closes.
    windows_.queue().Post({Message::Kind::kClose, 0});
    return false;
  }
  layers_->SetDisplaySet(window, node);
  // The whole set is composed and shown again.
  graphics::Rect all{0, 0, int64_t{set->width} - 1, int64_t{set->height} - 1};
  graphics::MergeDamage(*set, all);
  set->resized = 1;
  windows_.RequestRedraw(window);
  return true;
}

bool WindowCommands::ApplyShape(const std::string& name) {
  if (!layers_ || !windows_.exists(0)) return false;
  auto normalised = core::NormalisePath(name, "W0", false);
  if (!normalised.ok()) return false;
  const graphics::LayerRecord* layer =
      graphics::RecordOf(layers_->FindLayer(normalised->path, graphics::LayerFind::kEither));
  if (!layer || !layer->pixels || layer->width <= 0 || layer->height <= 0) return false;
  if (layer->pixels.bytes() < core::PixelBufferBytes(layer->width, layer->height)) return false;
  auto rects = ShapeRects(layer->pixels.data(), layer->width, layer->height, layer->width * 4);
  if (!rects) return false;  // too intricate: the window keeps its shape
  return windows_.video().SetShape(windows_.record(0)->handle, layer->width, layer->height, *rects);
}

bool WindowCommands::DragTest(int window, int x, int y) {
  if (drag_layer_.empty() || !layers_) return false;
  graphics::LayerNode* node = layers_->FindLayer(drag_layer_, graphics::LayerFind::kEither);
  const graphics::LayerRecord* layer = graphics::RecordOf(node);
  if (!layer || !layer->pixels) return false;
  // The layer's position in the window: its own plus its parents' (the
  // window's displayed set is the origin).
  const graphics::LayerNode* shown = layers_->display_set(window);
  int64_t ax = 0, ay = 0;
  for (const graphics::LayerNode* p = node; p && p != shown && p != layers_->root(); p = p->parent()) {
    if (const graphics::LayerRecord* pr = graphics::RecordOf(p)) {
      ax += pr->x;
      ay += pr->y;
    }
  }
  const int64_t lx = x - ax, ly = y - ay;
  if (lx < 0 || ly < 0 || lx >= layer->width || ly >= layer->height) return false;
  if (layer->pixels.bytes() < core::PixelBufferBytes(layer->width, layer->height)) return false;
  const uint8_t* p = layer->pixels.data() + (static_cast<size_t>(ly) * layer->width + static_cast<size_t>(lx)) * 4;
  return (p[0] | p[1] | p[2]) != 0;
}

bool WindowCommands::WindowHide(int64_t window, const CommandNames& names) {
  if (window == 0) return Fail(kErrorHideMainWindow, {names.command, names.parameter(0), window});
  if (window < 0 || window >= kWindowCount) return true;
  const int n = static_cast<int>(window);
  if (WindowRecord* r = windows_.record(n); r && windows_.exists(n)) {
    windows_.Show(n, false);
    r->visible = 0;
  }
  return true;
}

InfoValue WindowCommands::WindowInfo(int64_t window, int selector) {
  InfoValue v;
  if (window < 0 || window >= kWindowCount || !windows_.exists(static_cast<int>(window))) return v;
  const int n = static_cast<int>(window);
  v.exists = true;
  WindowRecord& r = *windows_.record(n);
  platform::Video& video = windows_.video();
  const display::DisplayState& ds = windows_.display().state();
  switch (selector) {
    case 2: v.number = 1; break;
    case 3: v.number = r.opacity; break;
    case 4: v.number = r.visible; break;
    case 5: v.number = r.active; break;
    case 6:
      v.is_text = true;
      v.text = r.title;
      break;
    case 7:
    case 8: {
      // The outer window rectangle.
      const platform::Rect c = video.ClientRect(r.handle);
      const platform::FrameSizes b = video.Borders(r.handle);
      r.x = c.x - b.left;
      r.y = c.y - b.top;
      v.number = selector == 7 ? r.x : r.y;
      break;
    }
    case 10: v.number = r.screen_width; break;
    case 11: v.number = r.screen_height; break;
    case 12: v.number = video.ClientRect(r.handle).w; break;
    case 13: v.number = video.ClientRect(r.handle).h; break;
    case 14: v.number = ds.device_index; break;
    case 15: v.number = ds.full_screen; break;
    case 16: v.number = n == 0 ? ds.maximised : video.State(r.handle).maximised; break;
    case 17: v.number = r.minimised || video.State(r.handle).minimised; break;
    default: break;
  }
  return v;
}

void WindowCommands::SystemSettings(const SystemSettingsRequest& req, std::array<vm::ScriptTimer, 5>& timers,
                                    uint32_t now) {
  auto given = [&](int id) { return req.value[static_cast<size_t>(id)].has_value(); };
  auto value = [&](int id) { return req.value[static_cast<size_t>(id)].value_or(0); };
  // 1. The screen saver may not start while the block is on.
  if (given(0)) {
    windows_.settings().screen_saver_block = value(0) != 0;
    windows_.video().SetScreenSaverAllowed(value(0) == 0);
  }
  // 2. The background-sound mode, only from the active main window.
  if (given(1) && windows_.exists(0) && windows_.record(0)->active) {
    background_sound_mode_ = value(1);
    if (hooks_.set_background_sound_mode) hooks_.set_background_sound_mode(value(1));
  }
  // 3. The main window's screen size.
  if (given(2) && given(3) && value(2) > 0 && value(3) > 0 && windows_.exists(0)) {
    WindowRecord& r = *windows_.record(0);
    display::Display& d = windows_.display();
    r.screen_width = static_cast<int32_t>(std::min<int64_t>(value(2), core::kMaxImageWidth));
    r.screen_height = static_cast<int32_t>(std::min<int64_t>(value(3), core::kMaxImageWidth));
    const display::Size game{r.screen_width, r.screen_height};
    if (d.state().full_screen) {
      // A new display mode for the new size.
      d.LeaveFullScreen(r.handle, false);
      d.EnterFullScreen(r.handle, game);
    } else if (d.state().maximised) {
      d.SetOutputFor(game, d.state().client);
    } else {
      FitClient(r, game.w, game.h);
      windows_.UpdateSizeLimits();
    }
    windows_.RequestRedraw(0);
  }
  // 4. Script timers: a stopped timer goes on from the value it had.
  for (int k = 1; k <= 4; ++k) {
    const int id = 3 + k;
    if (!given(id)) continue;
    vm::ScriptTimer& t = timers[static_cast<size_t>(k)];
    if (value(id) == 0 && t.running) {
      t.running = false;
      t.stopped_at = now;
    } else if (value(id) == 1 && !t.running) {
      t.start += now - t.stopped_at;
      t.stopped_at = 0;
      t.running = true;
    }
  }
}

}  // namespace kr::windows
