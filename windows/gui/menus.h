// The menu bar strip and popup menus the engine draws itself: layout,
// drawing and the tracking of an open menu by mouse and keyboard.
//
// Keyboard: Up and Down move through the entries (separators are stepped
// over), Right opens a submenu (or, under the menu bar, the next bar menu),
// Left closes one (or goes to the previous bar menu), Enter chooses, Escape
// closes one level, Home and End jump, a letter chooses the entry whose
// caption marks it with "&", Alt or F10 closes everything. Mouse: hovering
// opens submenus, releasing a button on an enabled item chooses it, a press
// outside every open menu closes them.
#pragma once

#include <cstdint>
#include <vector>

#include "windows/gui/overlay.h"
#include "windows/gui/text_painter.h"
#include "windows/menu_tree.h"

namespace kr::windows::gui {

// Metrics (pixels) and colours (0xRRGGBB) of the menus.
inline constexpr int kMenuBarHeight = 20;
inline constexpr int kBarItemPadding = 7;
inline constexpr int kPopupItemHeight = 22;
inline constexpr int kPopupSeparatorHeight = 9;
inline constexpr int kPopupCheckColumn = 26;
inline constexpr int kPopupArrowColumn = 24;
inline constexpr int kPopupMinWidth = 120;
inline constexpr uint32_t kMenuBackground = 0xF0F0F0;
inline constexpr uint32_t kMenuText = 0x000000;
inline constexpr uint32_t kMenuGreyText = 0x6D6D6D;
inline constexpr uint32_t kMenuHotFill = 0xCCE8FF;
inline constexpr uint32_t kMenuHotBorder = 0x99D1FF;
inline constexpr uint32_t kMenuBorder = 0x979797;
inline constexpr uint32_t kMenuSeparator = 0xD7D7D7;
inline constexpr uint32_t kMenuBarLine = 0xE3E3E3;

// The menu bar: the root menu's entries side by side.
class MenuBarView {
 public:
  void Layout(const Menu& root, TextPainter& painter, int width);
  // The entry under (x, y) of the strip (strip coordinates), -1 for none.
  int ItemAt(int x, int y) const;
  int count() const { return static_cast<int>(items_.size()); }
  const Rect& item(int i) const { return items_[static_cast<size_t>(i)]; }
  // Draws the strip (width x kMenuBarHeight); `hot` is highlighted, as
  // pressed when `open`.
  void Draw(Canvas& canvas, TextPainter& painter, const Menu& root, int hot, bool open) const;
  // The entry whose caption has `key` as access key, -1 for none.
  int ItemWithKey(const Menu& root, char key) const;

 private:
  std::vector<Rect> items_;  // strip coordinates; empty rects for entries that do not fit
};

// One open popup menu.
struct PopupView {
  int menu = -1;          // index in the table
  Rect rect;              // window coordinates
  std::vector<Rect> rows;  // entry rectangles in window coordinates
  int hot = -1;           // highlighted entry
  int open_child = -1;    // entry whose submenu is open

  void Layout(const Menu& m, TextPainter& painter, int x, int y, int window_w, int window_h,
              const Rect* beside = nullptr);
  int EntryAt(int x, int y) const;
  void Draw(Canvas& canvas, TextPainter& painter, const Menu& m) const;
};

// A menu open for the user to choose from: one popup (the script's or the
// tray's), or the drop-down menus of the menu bar.
class MenuTracker final : public Overlay {
 public:
  // `table` must stay unchanged while the tracker lives.
  MenuTracker(const MenuTable& table, TextPainter& painter);

  // A popup of menu `menu` with its top-left corner at (x, y).
  void OpenPopup(int menu, int x, int y);
  // The drop-down of bar entry `item`; `bar` lies at `bar_top` in the window.
  // With `keyboard`, its first entry is highlighted.
  void OpenFromBar(const MenuBarView* bar, int bar_top, int item, bool keyboard);

  void Layout(int window_width, int window_height) override;
  bool Handle(const platform::WindowEvent& e) override;
  void Cancel() override;
  bool done() const override { return done_; }
  const std::vector<Panel>& panels() const override { return panels_; }
  bool TakeChanged() override;

  // The command chosen; 0 when nothing was.
  int64_t command() const { return command_; }
  bool chosen() const { return chosen_; }
  // The bar entry whose drop-down is open (bar mode), -1 otherwise.
  int bar_item() const { return bar_item_; }
  const std::vector<PopupView>& popups() const { return popups_; }

 private:
  const Menu& MenuOf(const PopupView& p) const { return table_.menus[static_cast<size_t>(p.menu)]; }
  bool Selectable(const PopupView& p, int entry) const;
  void OpenChild(size_t level, int entry, bool keyboard);
  void CloseAbove(size_t level);
  void Move(PopupView& p, int step);
  void Choose(size_t level, int entry);
  bool KeyDown(int vk, int mods);
  void SwitchBar(int item, bool keyboard);
  void Redraw();

  const MenuTable& table_;
  TextPainter& painter_;
  int window_w_ = 0, window_h_ = 0;
  std::vector<PopupView> popups_;
  std::vector<Panel> panels_;
  const MenuBarView* bar_ = nullptr;
  int bar_top_ = 0;
  int bar_item_ = -1;
  int pending_popup_ = -1, pending_x_ = 0, pending_y_ = 0;
  bool pending_keyboard_ = false;
  bool pressed_inside_ = false;
  bool done_ = false;
  bool chosen_ = false;
  bool changed_ = true;
  int64_t command_ = 0;
};

}  // namespace kr::windows::gui
