/*
 * Builds the handle tables that show the menu tree and cuts captions to their buffer. Fill appends
 * a menu for a node and then walks its children in order. It recurses into each submenu before it
 * adds that submenu's entry, so a submenu always has a higher index than its parent. BuildMenu and
 * BuildWrappedMenu both empty the table first and empty it again when Fill reports the limit.
 */
#include "windows/menu_tree.h"

#include "base/sjis.h"

namespace kr::windows {
namespace {

// Fills the next menu of the table from the children of `node`; its index,
// or -1 when the table is full.
int Fill(MenuTable& table, const MenuNode& node) {
  // The limit is checked before the append, so a failure adds no menu.
  if (table.menus.size() >= static_cast<size_t>(kMaxBuiltMenus)) return -1;
  const int index = static_cast<int>(table.menus.size());
  table.menus.emplace_back();
  for (const MenuNode* child : node.children()) {
    const MenuItemRecord& r = child->payload;
    if (r.visible == 0) continue;
    MenuEntry e;
    e.caption = r.caption;
    e.command = r.command;
    e.enabled = r.enabled != 0;
    e.checked = r.checked == 1;
    if (r.caption.empty()) {
      e.separator = true;
      e.enabled = false;
    } else if (child->is_group() && child->child_count() > 0) {
      const int sub = Fill(table, *child);
      if (sub < 0) return -1;
      e.submenu = sub;
    }
    table.menus[static_cast<size_t>(index)].entries.push_back(std::move(e));
  }
  return index;
}

}  // namespace

std::string MenuCaption(std::string_view text) {
  if (text.size() <= kMenuCaptionBytes) return std::string(text);
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t step = sjis::IsLeadByte(text[i]) ? 2 : 1;
    // A double-byte character that would cross the limit is dropped whole. With 259 bytes kept and
    // a lead byte next, 259 + 2 > 260 stops the cut at 259.
    if (i + step > kMenuCaptionBytes) break;
    i += step;
    end = i;
  }
  return std::string(text.substr(0, end));
}

bool BuildMenu(MenuTable& table, const MenuNode& node) {
  table.menus.clear();
  if (Fill(table, node) >= 0) return true;
  table.menus.clear();
  return false;
}

bool BuildWrappedMenu(MenuTable& table, const MenuNode& node) {
  table.menus.clear();
  // menus[0] is reserved before Fill, so the node's own menu lands at index 1.
  table.menus.emplace_back();
  MenuEntry set;
  set.caption = "MENUSET";
  set.command = 1;
  const int sub = Fill(table, node);
  if (sub < 0) {
    table.menus.clear();
    return false;
  }
  set.submenu = sub;
  table.menus[0].entries.push_back(std::move(set));
  return true;
}

}  // namespace kr::windows
