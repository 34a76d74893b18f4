// The menu commands of scripts: menu item set (slot 62) creates or changes
// an item or submenu of the menu tree, menu popup (63) opens a submenu as a
// popup at the cursor at the end of the frame, menu item delete (64), menu
// item info (65) reads one property; slots 66..68 only parse their
// arguments. Also the three handle tables the menus are built into (the
// menu bar, the script's popup and the tray's popup) and the pending popup
// request.
//
// Names are tree paths normalised against the menu base path (text system
// variable 131, "M0" at start); a trailing "/" names a submenu.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/video.h"
#include "core/error_report.h"
#include "windows/menu_tree.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

inline constexpr int kSlotMenuItemSet = 62;
inline constexpr int kSlotMenuPopup = 63;
inline constexpr int kSlotMenuItemDelete = 64;
inline constexpr int kSlotMenuItemInfo = 65;
// A new item needs a caption (100260); without an order key it is the
// layer command's "needs a priority" (graphics::kErrorNoPriority, 100240).
inline constexpr int32_t kErrorMenuNeedsCaption = 100260;

// One menu item set command; an empty optional = the id was not given.
struct MenuItemRequest {
  std::string name;                    // id 0
  std::optional<std::string> caption;  // id 1
  std::optional<int64_t> order;        // id 2
  uint8_t order_op = 0;                // its assignment operator: 0 = += -= *= /=  (0..4)
  std::optional<int64_t> visible, enabled, checked, command;  // ids 3..6
};

// Menu item info selectors, by id.
enum MenuInfoSelector : int {
  kMenuInfoCaption = 2, kMenuInfoExists = 3, kMenuInfoOrder = 4, kMenuInfoVisible = 5, kMenuInfoEnabled = 6,
  kMenuInfoChecked = 7, kMenuInfoCommand = 8,
};

struct MenuInfoValue {
  bool found = false;  // false: 0 or "" by the output variable's type
  bool is_text = false;
  int64_t number = 0;
  std::string text;
};

// A popup to open at the end of the frame.
struct PopupRequest {
  int table = kPopupTable;  // kPopupTable (the script's) or kTrayTable
  int x = 0, y = 0;         // desktop coordinates
};

// The new order key from the current one (1 for a new node) and a script
// value with an assignment operator: set, add, subtract (never below 1),
// multiply, divide (by a value that is not 0). Wraps like script integers.
int64_t NewOrderKey(int64_t current, int64_t value, uint8_t op);

class MenuCommands {
 public:
  MenuCommands(MenuTree& tree, core::ErrorReporter& errors);
  MenuCommands(const MenuCommands&) = delete;
  MenuCommands& operator=(const MenuCommands&) = delete;

  // The menu base path (the machine's text variable 131); "M0" until set.
  void SetBasePathSource(const std::string* base) { base_source_ = base; }
  // The cursor's desktop position, for the popup request.
  void SetCursorSource(std::function<platform::Cursor()> cursor) { cursor_ = std::move(cursor); }
  // Registers slots 62..68.
  void Register(vm::Machine& machine);

  // The commands' work. False when the command fails (after its report).
  bool ItemSet(const MenuItemRequest& request, const std::string& command_name);
  void Popup(std::string_view name, int64_t show);
  void Delete(std::string_view name);
  // `selector` is the first given of ids 5, 6, 4, 7, 8, 2 (or 3); 0 for none.
  MenuInfoValue Info(std::string_view name, int selector);

  // The submenu a script names (trailing "/" or not), or null.
  MenuNode* FindSubmenu(std::string_view name);
  // The node of a normalised path (as the window command keeps it).
  MenuNode* FindSubmenuPath(const std::string& path);
  // Builds table `id` from a submenu: the bar form (its entries), or the
  // popup form (wrapped under "MENUSET"). False, with the table empty, when
  // it would need more than 127 menus.
  bool Build(int id, const MenuNode& node, bool wrapped);
  const MenuTable& table(int id) const { return tables_[static_cast<size_t>(id)]; }
  void ClearTable(int id) { tables_[static_cast<size_t>(id)].menus.clear(); }

  // The pending popup: set by the popup command and the tray icon, taken
  // at the end of the frame.
  void RequestPopup(int table);
  std::optional<PopupRequest> TakePopupRequest();

  MenuTree& tree() { return tree_; }

 private:
  const std::string& base() const;

  MenuTree& tree_;
  core::ErrorReporter& errors_;
  const std::string* base_source_ = nullptr;
  std::function<platform::Cursor()> cursor_;
  std::array<MenuTable, 3> tables_;
  std::optional<PopupRequest> popup_;
};

}  // namespace kr::windows
