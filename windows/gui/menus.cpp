/*
 * Lays out and draws the menu bar strip and popup menus, and tracks an open menu as a modal
 * Overlay. MenuBarView and PopupView only compute rectangles and paint. MenuTracker owns a stack
 * of PopupViews (index 0 is the top menu, each later one a submenu of the one before) and turns
 * mouse and key events into changes of that stack. OpenPopup and OpenFromBar only record a
 * request; the first Layout call, once the window size is known, builds the popups. Each change
 * sets changed_, Redraw repaints one Panel per popup, and the owner reads command() and chosen()
 * once done() is true.
 */
#include "windows/gui/menus.h"

#include <algorithm>

namespace kr::windows::gui {
namespace {

// Windows virtual-key codes the menus answer to.
enum : int {
  // Key codes arrive as Windows virtual-key numbers; letters and digits are matched as their ASCII
  // codes in KeyDown.
  kVkReturn = 13, kVkAlt = 18, kVkEscape = 27, kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39,
  kVkDown = 40, kVkF10 = 121,
};

constexpr int kPopupFrame = 3;  // border and padding around the entries
// Offset that centres a caption of kUiFontSize pixels vertically in a popup row.
constexpr int kTextTop = (kPopupItemHeight - kUiFontSize) / 2;

// A check mark two pixels thick: a short stroke down to the right, then a longer one up to the
// right, drawn twice one pixel apart.
void DrawCheck(Canvas& c, int cx, int cy, uint32_t rgb) {
  for (int t = 0; t < 2; ++t) {
    c.Line(cx - 4, cy + t - 1, cx - 1, cy + t + 2, rgb);
    c.Line(cx - 1, cy + t + 2, cx + 4, cy + t - 4, rgb);
  }
}

// A right-pointing triangle four columns wide, centred on cy: column 0 is 7 pixels tall
// (cy-3..cy+3), then 5, 3, and 1 at the tip.
void DrawArrow(Canvas& c, int x, int cy, uint32_t rgb) {
  for (int i = 0; i < 4; ++i) c.Fill({x + i, cy - (3 - i), 1, 2 * (3 - i) + 1}, rgb);
}

}  // namespace

// --- Menu bar ------------------------------------------------------------------

void MenuBarView::Layout(const Menu& root, TextPainter& painter, int width) {
  // One rect per root entry, so items_ indices match root.entries; separators get a zero-width
  // rect that ItemAt, ItemWithKey and Draw skip.
  items_.clear();
  int x = 0;
  for (const MenuEntry& e : root.entries) {
    if (e.separator) {
      items_.push_back({x, 0, 0, 0});
      continue;
    }
    const int w = painter.LabelWidth(e.caption) + 2 * kBarItemPadding;
    // Entries that do not fit the window are left out.
    if (x + w > width) {
      // x is not advanced, so a later, narrower entry may still fit and be shown.
      items_.push_back({x, 0, 0, 0});
      continue;
    }
    items_.push_back({x, 0, w, kMenuBarHeight});
    x += w;
  }
}

int MenuBarView::ItemAt(int x, int y) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].w > 0 && Contains(items_[i], x, y)) return static_cast<int>(i);
  return -1;
}

int MenuBarView::ItemWithKey(const Menu& root, char key) const {
  for (size_t i = 0; i < root.entries.size() && i < items_.size(); ++i)
    if (items_[i].w > 0 && !root.entries[i].separator && AccessKey(root.entries[i].caption) == key)
      return static_cast<int>(i);
  return -1;
}

void MenuBarView::Draw(Canvas& canvas, TextPainter& painter, const Menu& root, int hot, bool open) const {
  canvas.Fill({0, 0, canvas.width(), canvas.height()}, kMenuBackground);
  canvas.Fill({0, canvas.height() - 1, canvas.width(), 1}, kMenuBarLine);
  for (size_t i = 0; i < items_.size() && i < root.entries.size(); ++i) {
    const Rect& r = items_[i];
    if (r.w <= 0) continue;
    const MenuEntry& e = root.entries[i];
    if (static_cast<int>(i) == hot) {
      // The item is drawn one pixel short so the bar's bottom line stays visible; an open
      // drop-down fills it with the border colour so it looks pressed.
      canvas.Fill({r.x, r.y, r.w, r.h - 1}, open ? kMenuHotBorder : kMenuHotFill);
      canvas.Outline({r.x, r.y, r.w, r.h - 1}, kMenuHotBorder);
    }
    painter.DrawLabel(canvas, e.caption, r.x + kBarItemPadding, (kMenuBarHeight - kUiFontSize) / 2,
                      e.enabled ? kMenuText : kMenuGreyText);
  }
}

// --- Popups --------------------------------------------------------------------

void PopupView::Layout(const Menu& m, TextPainter& painter, int x, int y, int window_w, int window_h,
                       const Rect* beside) {
  int text = 0;
  for (const MenuEntry& e : m.entries)
    if (!e.separator) text = std::max(text, painter.LabelWidth(e.caption));
  // Width is the widest caption plus the check and arrow columns and the frame, at least
  // kPopupMinWidth; a widest caption of 80 gives 80+26+24+6 = 136.
  const int w = std::max(kPopupMinWidth, text + kPopupCheckColumn + kPopupArrowColumn + 2 * kPopupFrame);
  int h = 2 * kPopupFrame;
  for (const MenuEntry& e : m.entries) h += e.separator ? kPopupSeparatorHeight : kPopupItemHeight;
  // An empty menu still gets half a row of body: 6 + 11 = 17 pixels tall.
  if (m.entries.empty()) h += kPopupItemHeight / 2;
  if (beside) {
    // A submenu opens to the right of its parent, else to its left.
    if (x + w > window_w) x = beside->x - w + kPopupFrame;
  } else {
    // At the cursor: to its left and above it when there is no room.
    if (x + w > window_w && x - w >= 0) x -= w;
    if (y + h > window_h && y - h >= 0) y -= h;
  }
  // Clamped into the window; a popup wider than the window is pinned at x = 0 because max is
  // applied last.
  x = std::max(0, std::min(x, window_w - w));
  y = std::max(0, std::min(y, window_h - h));
  rect = {x, y, w, h};
  rows.clear();
  // Rows are stacked from the top inside the frame, separators shorter than items, in window
  // coordinates.
  int ry = y + kPopupFrame;
  for (const MenuEntry& e : m.entries) {
    const int rh = e.separator ? kPopupSeparatorHeight : kPopupItemHeight;
    rows.push_back({x + kPopupFrame, ry, w - 2 * kPopupFrame, rh});
    ry += rh;
  }
}

int PopupView::EntryAt(int x, int y) const {
  for (size_t i = 0; i < rows.size(); ++i)
    if (Contains(rows[i], x, y)) return static_cast<int>(i);
  return -1;
}

void PopupView::Draw(Canvas& canvas, TextPainter& painter, const Menu& m) const {
  // The canvas belongs to this popup alone, so row rects are shifted by rect's origin below.
  canvas.Fill({0, 0, rect.w, rect.h}, kMenuBackground);
  canvas.Outline({0, 0, rect.w, rect.h}, kMenuBorder);
  for (size_t i = 0; i < rows.size() && i < m.entries.size(); ++i) {
    const MenuEntry& e = m.entries[i];
    const Rect r{rows[i].x - rect.x, rows[i].y - rect.y, rows[i].w, rows[i].h};
    if (e.separator) {
      canvas.Fill({r.x + kPopupCheckColumn - 4, r.y + r.h / 2, r.w - kPopupCheckColumn + 2, 1}, kMenuSeparator);
      continue;
    }
    // The entry whose submenu is open stays highlighted while the pointer is in the child.
    if (static_cast<int>(i) == hot || static_cast<int>(i) == open_child) {
      canvas.Fill(r, kMenuHotFill);
      canvas.Outline(r, kMenuHotBorder);
    }
    const uint32_t ink = e.enabled ? kMenuText : kMenuGreyText;
    if (e.checked) DrawCheck(canvas, r.x + kPopupCheckColumn / 2, r.y + r.h / 2, ink);
    painter.DrawLabel(canvas, e.caption, r.x + kPopupCheckColumn, r.y + kTextTop, ink);
    if (e.submenu >= 0) DrawArrow(canvas, r.x + r.w - kPopupArrowColumn / 2 - 2, r.y + r.h / 2, ink);
  }
}

// --- Tracking --------------------------------------------------------------------

MenuTracker::MenuTracker(const MenuTable& table, TextPainter& painter) : table_(table), painter_(painter) {}

// Only recorded; the popup is built in the next Layout, when the window size is known.
void MenuTracker::OpenPopup(int menu, int x, int y) {
  pending_popup_ = menu;
  pending_x_ = x;
  pending_y_ = y;
  pending_keyboard_ = false;
}

void MenuTracker::OpenFromBar(const MenuBarView* bar, int bar_top, int item, bool keyboard) {
  bar_ = bar;
  bar_top_ = bar_top;
  bar_item_ = item;
  pending_keyboard_ = keyboard;
}

// Three cases: a pending popup is built, a pending bar drop-down is opened, or the open popups are
// placed again for the new window size.
void MenuTracker::Layout(int window_width, int window_height) {
  window_w_ = window_width;
  window_h_ = window_height;
  if (table_.menus.empty()) {
    Cancel();
    return;
  }
  if (pending_popup_ >= 0) {
    const int menu = pending_popup_;
    pending_popup_ = -1;
    popups_.clear();
    if (menu >= static_cast<int>(table_.menus.size())) {
      Cancel();
      return;
    }
    PopupView p;
    p.menu = menu;
    p.Layout(table_.menus[static_cast<size_t>(menu)], painter_, pending_x_, pending_y_, window_w_, window_h_);
    popups_.push_back(std::move(p));
  } else if (bar_ && popups_.empty() && bar_item_ >= 0) {
    SwitchBar(bar_item_, pending_keyboard_);
  } else {
    // A new window size: the open menus are placed again.
    for (size_t i = 0; i < popups_.size(); ++i) {
      PopupView& p = popups_[i];
      const Rect* beside = i > 0 ? &popups_[i - 1].rect : nullptr;
      const int x = i > 0 ? popups_[i - 1].rect.x + popups_[i - 1].rect.w - kPopupFrame : p.rect.x;
      p.Layout(MenuOf(p), painter_, x, p.rect.y, window_w_, window_h_, beside);
    }
  }
  Redraw();
}

bool MenuTracker::Selectable(const PopupView& p, int entry) const {
  const Menu& m = MenuOf(p);
  // Also rejects -1, so callers may pass p.hot or EntryAt results unchecked.
  if (entry < 0 || entry >= static_cast<int>(m.entries.size())) return false;
  const MenuEntry& e = m.entries[static_cast<size_t>(entry)];
  return !e.separator && e.enabled;
}

// Keeps popups 0..level and marks the popup at `level` as having no open child.
void MenuTracker::CloseAbove(size_t level) {
  if (popups_.size() > level + 1) {
    popups_.resize(level + 1);
    changed_ = true;
  }
  if (level < popups_.size() && popups_[level].open_child >= 0) {
    popups_[level].open_child = -1;
    changed_ = true;
  }
}

// Any deeper popup is closed first. The child is placed at the parent's right edge, overlapping
// its frame, with its first row level with the parent's row.
void MenuTracker::OpenChild(size_t level, int entry, bool keyboard) {
  CloseAbove(level);
  PopupView& parent = popups_[level];
  const MenuEntry& e = MenuOf(parent).entries[static_cast<size_t>(entry)];
  if (e.submenu < 0 || e.submenu >= static_cast<int>(table_.menus.size()) || !e.enabled) return;
  PopupView child;
  child.menu = e.submenu;
  const Rect row = parent.rows[static_cast<size_t>(entry)];
  const Rect beside = parent.rect;
  child.Layout(table_.menus[static_cast<size_t>(e.submenu)], painter_, beside.x + beside.w - kPopupFrame,
               row.y - kPopupFrame, window_w_, window_h_, &beside);
  // `parent` is last used here, before push_back, which can move the elements of popups_.
  parent.open_child = entry;
  parent.hot = entry;
  // Opened by keyboard, the child highlights its first non-separator entry.
  if (keyboard) {
    child.hot = -1;
    Move(child, 1);
  }
  popups_.push_back(std::move(child));
  changed_ = true;
}

// Steps with wrap-around and skips separators, not disabled entries; from no highlight, a forward
// step starts at 0 and a backward one at n-1. With n = 5, hot 4 and step 1 gives 0. A menu of only
// separators is left unchanged after n tries.
void MenuTracker::Move(PopupView& p, int step) {
  const Menu& m = MenuOf(p);
  const int n = static_cast<int>(m.entries.size());
  if (n == 0) return;
  int i = p.hot;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (!m.entries[static_cast<size_t>(i)].separator) {
      p.hot = i;
      changed_ = true;
      return;
    }
  }
}

// Every caller in this file checks Selectable first, so `entry` indexes a real entry.
void MenuTracker::Choose(size_t level, int entry) {
  if (level >= popups_.size()) return;
  command_ = MenuOf(popups_[level]).entries[static_cast<size_t>(entry)].command;
  chosen_ = true;
  done_ = true;
}

void MenuTracker::Cancel() {
  command_ = 0;
  chosen_ = false;
  done_ = true;
}

// The old drop-down is cleared even when the new bar entry has none; popups_ then stays empty with
// bar_item_ set, the state KeyDown handles under the menu bar.
void MenuTracker::SwitchBar(int item, bool keyboard) {
  if (!bar_ || table_.menus.empty()) return;
  const Menu& root = table_.menus[0];
  if (item < 0 || item >= static_cast<int>(root.entries.size())) return;
  bar_item_ = item;
  popups_.clear();
  changed_ = true;
  const MenuEntry& e = root.entries[static_cast<size_t>(item)];
  if (e.submenu < 0 || !e.enabled || e.submenu >= static_cast<int>(table_.menus.size())) return;
  PopupView p;
  p.menu = e.submenu;
  const Rect& r = bar_->item(item);
  p.Layout(table_.menus[static_cast<size_t>(e.submenu)], painter_, r.x, bar_top_ + kMenuBarHeight, window_w_,
           window_h_, nullptr);
  if (keyboard) Move(p, 1);
  popups_.push_back(std::move(p));
}

bool MenuTracker::KeyDown(int vk, int mods) {
  (void)mods;
  // Non-null only in bar mode; bar_step is called only then, so bar_ is valid inside it.
  const Menu* root = bar_ && !table_.menus.empty() ? &table_.menus[0] : nullptr;
  // The next bar entry in a direction that can be shown.
  auto bar_step = [&](int step) {
    // Hidden items (separators and entries that did not fit) are skipped; with bar_item_ 0, four
    // items and step -1, the first try is 3. If none can be shown, the current item is kept.
    const int n = bar_->count();
    int i = bar_item_;
    for (int tries = 0; tries < n; ++tries) {
      i = (i + step + n) % n;
      if (bar_->item(i).w > 0) return i;
    }
    return bar_item_;
  };
  if (vk == kVkAlt || vk == kVkF10) {
    Cancel();
    return true;
  }
  // Keys here act on the bar item itself; in popup mode nothing is left open, so the tracker ends.
  if (popups_.empty()) {
    // Under the menu bar, on an entry without a drop-down.
    if (!root) {
      Cancel();
      return true;
    }
    if (vk == kVkLeft || vk == kVkRight) SwitchBar(bar_step(vk == kVkLeft ? -1 : 1), true);
    if (vk == kVkEscape) Cancel();
    if (vk == kVkReturn && bar_item_ >= 0) {
      const MenuEntry& e = root->entries[static_cast<size_t>(bar_item_)];
      if (e.enabled && !e.separator) {
        command_ = e.command;
        chosen_ = done_ = true;
      }
    }
    return done_;
  }
  // Keys act on the deepest open popup.
  const size_t level = popups_.size() - 1;
  PopupView& p = popups_.back();
  const Menu& m = MenuOf(p);
  switch (vk) {
    case kVkDown: Move(p, 1); break;
    case kVkUp: Move(p, -1); break;
    case kVkHome:
      p.hot = -1;
      Move(p, 1);
      break;
    case kVkEnd:
      p.hot = -1;
      Move(p, -1);
      break;
    case kVkRight:
      if (p.hot >= 0 && m.entries[static_cast<size_t>(p.hot)].submenu >= 0 && Selectable(p, p.hot))
        OpenChild(level, p.hot, true);
      else if (root)
        SwitchBar(bar_step(1), true);
      break;
    case kVkLeft:
      // CloseAbove(level - 1) drops the top popup and clears its parent's open_child.
      if (level > 0)
        CloseAbove(level - 1);
      else if (root)
        SwitchBar(bar_step(-1), true);
      break;
    case kVkEscape:
      if (level > 0)
        CloseAbove(level - 1);
      else
        Cancel();
      break;
    case kVkReturn:
      if (Selectable(p, p.hot)) {
        if (m.entries[static_cast<size_t>(p.hot)].submenu >= 0)
          OpenChild(level, p.hot, true);
        else
          Choose(level, p.hot);
      }
      break;
    default: {
      // Other keys are ignored.
      const bool letter = (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9');
      if (!letter) break;
      std::vector<int> matches;
      for (size_t i = 0; i < m.entries.size(); ++i)
        if (!m.entries[i].separator && AccessKey(m.entries[i].caption) == static_cast<char>(vk))
          matches.push_back(static_cast<int>(i));
      // A single match acts at once, like Enter; a disabled or separator match is only
      // highlighted.
      if (matches.size() == 1) {
        const int i = matches[0];
        p.hot = i;
        changed_ = true;
        if (Selectable(p, i)) {
          if (m.entries[static_cast<size_t>(i)].submenu >= 0)
            OpenChild(level, i, true);
          else
            Choose(level, i);
        }
      } else if (!matches.empty()) {
        // Several entries share the key: each press goes to the next.
        auto next = std::upper_bound(matches.begin(), matches.end(), p.hot);
        p.hot = next == matches.end() ? matches[0] : *next;
        changed_ = true;
      }
      break;
    }
  }
  return done_;
}

bool MenuTracker::Handle(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  if (done_) return true;
  // The deepest open popup under a point, and its entry.
  auto find = [&](int x, int y, int* entry) -> int {
    // Searched from the deepest popup, since a submenu can overlap its parent.
    for (size_t i = popups_.size(); i-- > 0;) {
      if (Contains(popups_[i].rect, x, y)) {
        *entry = popups_[i].EntryAt(x, y);
        return static_cast<int>(i);
      }
    }
    return -1;
  };
  auto on_bar = [&](int x, int y) {
    // Strip coordinates are window coordinates shifted up by bar_top_.
    return bar_ && y >= bar_top_ && y < bar_top_ + kMenuBarHeight ? bar_->ItemAt(x, y - bar_top_) : -1;
  };
  switch (e.type) {
    case T::kMouseMove: {
      int entry = -1;
      const int level = find(e.a, e.b, &entry);
      if (level >= 0) {
        PopupView& p = popups_[static_cast<size_t>(level)];
        const Menu& m = MenuOf(p);
        const bool separator = entry >= 0 && m.entries[static_cast<size_t>(entry)].separator;
        const int hot = separator ? -1 : entry;
        // Pointing at the entry whose submenu is already open leaves that submenu open.
        if (hot >= 0 && hot == p.open_child) break;
        CloseAbove(static_cast<size_t>(level));
        if (p.hot != hot) {
          p.hot = hot;
          changed_ = true;
        }
        if (hot >= 0 && m.entries[static_cast<size_t>(hot)].submenu >= 0 && Selectable(p, hot))
          OpenChild(static_cast<size_t>(level), hot, false);
        break;
      }
      const int item = on_bar(e.a, e.b);
      if (item >= 0 && item != bar_item_) {
        SwitchBar(item, false);
        break;
      }
      // Outside every menu the last popup loses its highlight, unless it shows an open submenu.
      if (!popups_.empty() && popups_.back().open_child < 0 && popups_.back().hot >= 0) {
        popups_.back().hot = -1;
        changed_ = true;
      }
      break;
    }
    case T::kMouseDown: {
      int entry = -1;
      if (find(e.a, e.b, &entry) >= 0) {
        // A press inside a popup does nothing; choosing waits for the release.
        pressed_inside_ = true;
        break;
      }
      const int item = on_bar(e.a, e.b);
      if (item >= 0) {
        // Pressing the bar item whose drop-down is open closes everything.
        if (item == bar_item_ && !popups_.empty())
          Cancel();
        else
          SwitchBar(item, false);
        break;
      }
      // A press outside every menu closes them; it is not passed on.
      Cancel();
      break;
    }
    case T::kMouseUp: {
      int entry = -1;
      const int level = find(e.a, e.b, &entry);
      if (level >= 0) {
        const PopupView& p = popups_[static_cast<size_t>(level)];
        // Releasing over an entry with a submenu, a separator or a disabled entry chooses nothing.
        if (Selectable(p, entry) && MenuOf(p).entries[static_cast<size_t>(entry)].submenu < 0)
          Choose(static_cast<size_t>(level), entry);
        break;
      }
      const int item = on_bar(e.a, e.b);
      // A bar entry without a drop-down is chosen by releasing over it.
      if (item >= 0 && item == bar_item_ && popups_.empty()) {
        const MenuEntry& bar_entry = table_.menus[0].entries[static_cast<size_t>(item)];
        if (bar_entry.enabled && !bar_entry.separator && bar_entry.submenu < 0) {
          command_ = bar_entry.command;
          chosen_ = done_ = true;
        }
      }
      break;
    }
    case T::kKeyDown:
      KeyDown(e.a, e.c);
      break;
    default:
      break;
  }
  // Nothing is repainted once the tracker has ended.
  if (changed_ && !done_) Redraw();
  return done_;
}

void MenuTracker::Redraw() {
  // One panel per open popup; a panel whose canvas cannot be resized keeps its rect but is not
  // drawn.
  panels_.resize(popups_.size());
  for (size_t i = 0; i < popups_.size(); ++i) {
    Panel& panel = panels_[i];
    panel.rect = popups_[i].rect;
    if (!panel.canvas.Resize(panel.rect.w, panel.rect.h)) continue;
    popups_[i].Draw(panel.canvas, painter_, MenuOf(popups_[i]));
  }
  // Set even when nothing had changed, so TakeChanged reports this repaint.
  changed_ = true;
}

bool MenuTracker::TakeChanged() {
  // Reports and clears the flag, so each change is taken once.
  const bool c = changed_;
  changed_ = false;
  return c;
}

}  // namespace kr::windows::gui
