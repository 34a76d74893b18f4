// The script's menus: the menu tree (the fourth named object tree, base
// "M0"), whose group nodes are submenus and leaf nodes items, each with an
// item record; and the menus built from it for showing, kept in one of three
// handle tables (the menu bar, the script's popup, the tray's popup).
//
// Siblings appear in the order of their order keys (the nodes' order
// values). Changes to the tree show the next time a menu is built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_tree.h"

namespace kr::windows {

// A caption lives in a buffer of 261 bytes: at most 260 bytes of text.
inline constexpr size_t kMenuCaptionBytes = 260;

struct MenuItemRecord {
  std::string caption;    // Shift-JIS; empty = separator
  uint8_t visible = 1;    // 0: left out of the built menu
  int16_t enabled = 256;  // 0: greyed and disabled
  int32_t checked = 0;    // 1: check mark
  int64_t command = 0;    // reported when chosen
};

using MenuTree = core::ObjectTree<MenuItemRecord>;
using MenuNode = MenuTree::Node;

// A caption cut to the caption buffer (never inside a double-byte
// character).
std::string MenuCaption(std::string_view text);

// --- Built menus ----------------------------------------------------------

// One entry of a built menu.
struct MenuEntry {
  std::string caption;  // Shift-JIS, "&" marks the access key
  int64_t command = 0;
  bool separator = false;
  bool enabled = true;
  bool checked = false;
  int submenu = -1;  // index of the submenu in the table, -1 for an item
};

struct Menu {
  std::vector<MenuEntry> entries;
};

// A handle table: the menus of one build, menus[0] the root. A build that
// would fill a menu at entry 127 or beyond fails, so one table holds at most
// 127 menus.
inline constexpr int kMenuHandleTableSize = 128;
inline constexpr int kMaxBuiltMenus = 127;

enum MenuTableId : int { kMenuBarTable = 0, kPopupTable = 1, kTrayTable = 2 };

struct MenuTable {
  std::vector<Menu> menus;
  bool empty() const { return menus.empty(); }
};

// Builds the menus of `node`'s children into `table` (emptied first):
// invisible children are left out, an empty caption makes a disabled
// separator, a group with children and a caption becomes a submenu. False
// (and an empty table) when the limit of 127 menus is reached.
bool BuildMenu(MenuTable& table, const MenuNode& node);
// The form the popups use: a root menu holding one item "MENUSET" (command
// 1) whose submenu is built from `node` (menus[1]).
bool BuildWrappedMenu(MenuTable& table, const MenuNode& node);

}  // namespace kr::windows
