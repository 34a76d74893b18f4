#include "windows/cursor_commands.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/sjis.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "vm/given_arguments.h"
#include "vm/machine.h"

namespace kr::windows {
namespace {

std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

// Cursor set (69): id 0 mode, 1 auto-hide delay, 2..4 reveal switches, 5/6
// mouse x/y in the picture, 7 system cursor, 8/9 hot spot, 10 cursor layer.
uint8_t CursorHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  CursorRequest r;
  r.mode = vm::GivenNumber(a, 0);
  r.delay = vm::GivenNumber(a, 1);
  r.reveal_moves = vm::GivenNumber(a, 2);
  r.reveal_buttons = vm::GivenNumber(a, 3);
  r.reveal_keys = vm::GivenNumber(a, 4);
  r.mouse_x = vm::GivenNumber(a, 5);
  r.mouse_y = vm::GivenNumber(a, 6);
  r.system = vm::GivenNumber(a, 7);
  r.hot_x = a.Number(8);
  r.hot_y = a.Number(9);
  r.layer = vm::GivenText(a, 10);
  static_cast<CursorCommands*>(owner)->SetCursor(r);
  return vm::kContinue;
}

// Tray icon set (100): id 0 1 = show or change, other = remove; 1 tooltip;
// 2 icon layer (16 x 16); 3 the menu's submenu.
uint8_t TrayHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  TrayRequest r;
  r.show = vm::GivenNumber(a, 0);
  r.tooltip = vm::GivenText(a, 1);
  r.layer = vm::GivenText(a, 2);
  r.menu = vm::GivenText(a, 3);
  static_cast<CursorCommands*>(owner)->SetTray(r);
  return vm::kContinue;
}

// The tray's menu from a built table: the entries of `menu` and below.
std::vector<platform::TrayMenuItem> TrayItems(const MenuTable& t, int menu, int depth = 0) {
  std::vector<platform::TrayMenuItem> out;
  if (menu < 0 || menu >= static_cast<int>(t.menus.size()) || depth > kMaxBuiltMenus) return out;
  for (const MenuEntry& e : t.menus[static_cast<size_t>(menu)].entries) {
    platform::TrayMenuItem item;
    item.caption = e.caption;
    item.command = e.command;
    item.separator = e.separator;
    item.enabled = e.enabled;
    item.checked = e.checked;
    if (e.submenu >= 0) item.children = TrayItems(t, e.submenu, depth + 1);
    out.push_back(std::move(item));
  }
  return out;
}

// A layer's rows as B, G, R, A of 4 * width bytes each.
std::vector<uint8_t> LayerPixels(const graphics::LayerRecord& r) {
  const uint8_t* p = r.pixels.data();
  return std::vector<uint8_t>(p, p + graphics::ImageBytes(r));
}

}  // namespace

platform::SystemCursor SystemCursorOf(int64_t n) {
  using C = platform::SystemCursor;
  static constexpr C kTable[] = {C::kArrow,    C::kIBeam,   C::kWait,   C::kCross, C::kUpArrow,
                                 C::kSizeNWSE, C::kSizeNESW, C::kSizeWE, C::kSizeNS, C::kSizeAll,
                                 C::kNo,       C::kHand,    C::kAppStarting, C::kHelp};
  return n >= 1 && n <= 13 ? kTable[n] : C::kArrow;
}

std::vector<uint8_t> EngineIcon(int size) {
  // A white "K" on a rounded square of deep blue, with a soft edge.
  std::vector<uint8_t> p(static_cast<size_t>(size) * size * 4, 0);
  const double s = size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double u = (x + 0.5) / s, v = (y + 0.5) / s;
      // Distance outside the rounded square (corner radius 0.2).
      const double cx = std::max(std::abs(u - 0.5) - 0.3, 0.0), cy = std::max(std::abs(v - 0.5) - 0.3, 0.0);
      const double outside = std::sqrt(cx * cx + cy * cy) - 0.2;
      const double alpha = std::clamp(0.5 - outside * s, 0.0, 1.0);
      uint8_t* q = &p[(static_cast<size_t>(y) * size + x) * 4];
      uint32_t rgb = 0x2050A0;
      // The letter: a stem and two arms.
      const bool stem = u > 0.28 && u < 0.42 && v > 0.2 && v < 0.8;
      const double arm = std::abs((v - 0.5) * 0.9) + 0.36;  // the arms' centre line x for this row
      const bool arms = v > 0.2 && v < 0.8 && std::abs(u - arm - 0.06) < 0.08 && u > 0.4;
      if (stem || arms) rgb = 0xFFFFFF;
      q[0] = rgb & 0xFF;
      q[1] = (rgb >> 8) & 0xFF;
      q[2] = (rgb >> 16) & 0xFF;
      q[3] = static_cast<uint8_t>(std::lround(alpha * 255));
    }
  }
  return p;
}

CursorCommands::~CursorCommands() = default;

void CursorCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotCursorSet, CursorHandler, this);
  machine.RegisterCommand(kSlotTrayIconSet, TrayHandler, this);
}

const graphics::LayerRecord* CursorCommands::FindLayer(const std::string& name) const {
  if (!ctx_.layers) return nullptr;
  Result<graphics::ResolvedLayerPath> path = ctx_.layers->ResolveLayerPath(name, true);
  if (!path) return nullptr;
  return graphics::RecordOf(ctx_.layers->FindLayer(path->path, graphics::LayerFind::kEither));
}

void CursorCommands::ScheduleCursor(bool show) {
  ctx_.input.RequestCursor(show);
  shown_by_engine_ = show;
}

void CursorCommands::ApplyAutoHide() { ctx_.input.SetCursorAutoHide(mode_ == 1, delay_); }

void CursorCommands::SetCursor(const CursorRequest& r) {
  WindowRecord* main = ctx_.windows.exists(0) ? ctx_.windows.record(0) : nullptr;
  // 1. The mode.
  if (r.mode) {
    if (*r.mode == 0) {
      if (shown_by_engine_) ScheduleCursor(false);
      if (main) main->cursor_hidden = 0;
      mode_ = 0;
    } else if (*r.mode == 1) {
      if (main && !main->cursor_hidden && !shown_by_engine_) ScheduleCursor(true);
      mode_ = 1;
    } else if (*r.mode == 2) {
      ScheduleCursor(true);
      if (main) main->cursor_hidden = 0;
      mode_ = 2;
    }
  }
  // 2. The delay and which input brings the cursor back.
  if (r.delay) delay_ = static_cast<uint32_t>(std::clamp<int64_t>(*r.delay, 0, UINT32_MAX));
  if (r.mode || r.delay) ApplyAutoHide();
  if (main) {
    if (r.reveal_moves) main->reveal_switches[0] = *r.reveal_moves != 0;
    if (r.reveal_buttons) main->reveal_switches[1] = *r.reveal_buttons != 0;
    if (r.reveal_keys) main->reveal_switches[2] = *r.reveal_keys != 0;
  }
  // 3. The mouse to a point of the picture: its place in the client area
  // (the picture's origin there plus the point scaled to the output size),
  // then on the desktop; the other coordinate stays.
  if (main && (r.mouse_x || r.mouse_y)) {
    const display::DisplayState& s = ctx_.windows.display().state();
    const platform::Rect client = ctx_.video.ClientRect(main->handle);
    platform::Cursor c = ctx_.video.CursorState();
    auto place = [](int64_t v, int origin, int output, int screen) {
      const int64_t scaled = screen != 0 ? v * output / screen : v;
      return static_cast<int>(std::clamp<int64_t>(origin + scaled, -(int64_t{1} << 29), int64_t{1} << 29));
    };
    if (r.mouse_x) {
      main->mouse_x = static_cast<int32_t>(*r.mouse_x);
      c.x = client.x + place(*r.mouse_x, s.origin_x, s.output.w, main->screen_width);
    }
    if (r.mouse_y) {
      main->mouse_y = static_cast<int32_t>(*r.mouse_y);
      c.y = client.y + place(*r.mouse_y, s.origin_y, s.output.h, main->screen_height);
    }
    ctx_.video.WarpCursor(c.x, c.y);
  }
  // 4. A system cursor.
  if (r.system) ctx_.video.SetSystemCursor(SystemCursorOf(*r.system));
  // 5. A cursor from a layer, with its hot spot.
  if (r.layer) {
    const graphics::LayerRecord* layer = FindLayer(*r.layer);
    if (!layer) return;
    if (!graphics::HasImage(*layer)) {
      ctx_.errors.MessageBox("", "CURSOR CreateDIBSection " + Sjis("エラー"));
      return;
    }
    const std::vector<uint8_t> pixels = LayerPixels(*layer);
    const bool fits = layer->width <= kMaxCursorSide && layer->height <= kMaxCursorSide;
    if (!fits || !ctx_.video.SetPictureCursor(pixels.data(), layer->width, layer->height, layer->width * 4,
                                              static_cast<int>(std::clamp<int64_t>(r.hot_x, 0, layer->width - 1)),
                                              static_cast<int>(std::clamp<int64_t>(r.hot_y, 0, layer->height - 1))))
      ctx_.errors.MessageBox("", "CURSOR CreateIconIndirect " + Sjis("エラー"));
  }
}

bool CursorCommands::SetTray(const TrayRequest& r) {
  // 1. The icon's layer; a missing one ends the command.
  const graphics::LayerRecord* layer = nullptr;
  if (r.layer) {
    layer = FindLayer(*r.layer);
    if (!layer) return false;
  }
  // 2. The tooltip, in its 64-byte field.
  if (r.tooltip) {
    std::string tip = *r.tooltip;
    if (tip.size() > kTrayTipBytes) {
      size_t end = 0;
      for (size_t i = 0; i < tip.size();) {
        const size_t n = sjis::IsLeadByte(tip[i]) ? 2 : 1;
        if (i + n > kTrayTipBytes) break;
        i += n;
        end = i;
      }
      tip.resize(end);
    }
    tray_icon_.tooltip = tip;
  }
  // 3. Show, change or remove.
  if (r.show) {
    if (*r.show == 1) {
      tray_icon_.pixels = EngineIcon(kTrayIconSize);
      tray_icon_.width = tray_icon_.height = kTrayIconSize;
      if (layer) {
        if (layer->width == kTrayIconSize && layer->height == kTrayIconSize && graphics::HasImage(*layer)) {
          tray_icon_.pixels = LayerPixels(*layer);
        } else {
          const FormatArg args[] = {int64_t{kTrayIconSize}, int64_t{kTrayIconSize}};
          ctx_.errors.MessageBox("", FormatText(Sjis("ICON ERR.\r\nレイヤサイズが %dx%d ではありません。"), args));
        }
      }
      ctx_.tray.Show(tray_icon_);
      tray_added_ = true;
    } else {
      RemoveTray();
    }
  }
  // 4. The menu the tray opens.
  if (r.menu) {
    if (MenuNode* node = ctx_.menus.FindSubmenu(*r.menu)) {
      if (ctx_.menus.Build(kTrayTable, *node, true)) {
        const MenuTable& t = ctx_.menus.table(kTrayTable);
        ctx_.tray.SetMenu(TrayItems(t, t.menus[0].entries[0].submenu));
      } else {
        ctx_.tray.SetMenu({});
      }
    }
  }
  return true;
}

void CursorCommands::RemoveTray() {
  if (!tray_added_) return;
  tray_added_ = false;
  ctx_.tray.Remove();
}

void CursorCommands::PollTray() {
  std::vector<platform::TrayEvent> events;
  ctx_.tray.Poll(&events);
  for (const platform::TrayEvent& e : events) {
    switch (e.kind) {
      case platform::TrayEvent::Kind::kActivate:
        ctx_.windows.Raise(0);
        ctx_.windows.RequestRedraw(0);
        break;
      case platform::TrayEvent::Kind::kContextMenu:
        // The host asks the engine for the menu: it opens as the tray popup.
        ctx_.windows.Raise(0);
        ctx_.windows.RequestRedraw(0);
        if (!ctx_.menus.table(kTrayTable).empty()) ctx_.menus.RequestPopup(kTrayTable);
        break;
      case platform::TrayEvent::Kind::kCommand:
        ctx_.windows.queue().Post({Message::Kind::kMenuCommand, 0, e.command});
        break;
    }
  }
}

}  // namespace kr::windows
