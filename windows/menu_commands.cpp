/*
 * Implements the script menu commands over a shared menu tree. Each registered handler parses its
 * arguments and then calls a MenuCommands method. ItemSet, Delete, Info and FindSubmenu normalise
 * the script's name against the current base path and look up the node as a group or a leaf,
 * depending on the trailing "/". ItemSet then creates, reorders or updates that node. Popup builds
 * the popup table and leaves a pending request, which TakePopupRequest hands out once. InfoHandler
 * stores the MenuInfoValue that Info returns, choosing the form by the output variable's type.
 */
#include "windows/menu_commands.h"

#include "core/tree_path.h"
#include "graphics/layer_command.h"
#include "vm/given_arguments.h"
#include "vm/machine.h"

namespace kr::windows {
namespace {

// This base is used while no base path source has been set.
constexpr char kDefaultMenuBase[] = "M0";

// Menu item set (62): id 0 name, 1 caption, 2 order key (with its
// operator), 3 visible, 4 enabled, 5 checked, 6 command. Continues, or fails
// after a report.
uint8_t ItemSetHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  MenuItemRequest r;
  r.name = std::string(a.Text(0));
  if (a.Given(1)) r.caption = std::string(a.Text(1));
  // The order key and its assignment operator are read only when id 2 was given. Without them, an
  // existing node keeps its position.
  if (a.Given(2)) {
    r.order = a.Number(2);
    r.order_op = a.ById(2).op;
  }
  r.visible = vm::GivenNumber(a, 3);
  r.enabled = vm::GivenNumber(a, 4);
  r.checked = vm::GivenNumber(a, 5);
  r.command = vm::GivenNumber(a, 6);
  // The command's name goes into the error text for a new item that has no caption or no order
  // key.
  return static_cast<MenuCommands*>(owner)->ItemSet(r, std::string(m.CommandName(kSlotMenuItemSet)))
             ? vm::kContinue
             : vm::kYieldError;
}

// Menu popup (63): id 0 submenu, id 1 must be 1. The popup opens at the end
// of the frame.
uint8_t PopupHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  // A missing submenu, or an id 1 other than 1, makes the command do nothing without a report.
  static_cast<MenuCommands*>(owner)->Popup(m.args().Text(0), m.args().Number(1));
  return vm::kContinue;
}

// Menu item delete (64): id 0 name; a trailing "/" deletes a submenu with
// everything in it. A missing name is ignored.
uint8_t DeleteHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<MenuCommands*>(owner)->Delete(m.args().Text(0));
  return vm::kContinue;
}

// Menu item info (65): id 0 output, id 1 name, the first given of ids 3, 5,
// 6, 4, 7, 8, 2 selects the property. Writes 0 or "" for a missing name.
uint8_t InfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  int selector = 0;
  // Because the search stops at the first id it finds, exists wins over every other selector when
  // several are given. The selector stays 0 when none is given.
  for (int id : {kMenuInfoExists, kMenuInfoVisible, kMenuInfoEnabled, kMenuInfoOrder, kMenuInfoChecked,
                 kMenuInfoCommand, kMenuInfoCaption}) {
    if (a.Given(id)) {
      selector = id;
      break;
    }
  }
  // Info runs even when no output variable was given.
  const MenuInfoValue v = static_cast<MenuCommands*>(owner)->Info(a.Text(1), selector);
  if (!a.Given(0)) return vm::kContinue;
  const vm::VarRef out = m.ArgumentRef(0);
  if (m.stopped()) return vm::kYieldError;
  bool ok;
  // The output variable's type decides the form. A number sent to a text variable is stored as its
  // decimal text, so order 10 becomes "10".
  if (!v.found)
    ok = m.TypeOf(out.number) == vm::kTypeText ? m.StoreText(out, "") : m.StoreInteger(out, 0);
  else if (v.is_text)
    ok = m.StoreText(out, v.text);
  else if (m.TypeOf(out.number) == vm::kTypeText)
    ok = m.StoreText(out, std::to_string(v.number));
  else
    ok = m.StoreInteger(out, v.number);
  return ok ? vm::kContinue : vm::kYieldError;
}

// Slots 66..68: their arguments are evaluated and nothing else happens.
uint8_t ParseOnlyHandler(vm::Machine& m, void*) { return m.ParseArguments() != 0 ? vm::kYieldError : vm::kContinue; }

}  // namespace

int64_t NewOrderKey(int64_t current, int64_t value, uint8_t op) {
  const int64_t r = graphics::ApplyOperator(current, op, value);
  // Subtracting never takes an order key below 1.
  if (op == graphics::kOpSubtract && r <= 0) return 1;
  return r;
}

MenuCommands::MenuCommands(MenuTree& tree, core::ErrorReporter& errors) : tree_(tree), errors_(errors) {}

const std::string& MenuCommands::base() const {
  static const std::string fallback = kDefaultMenuBase;
  // The source is kept as a pointer, so a later change to the base path applies to the next
  // command.
  return base_source_ ? *base_source_ : fallback;
}

void MenuCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotMenuItemSet, ItemSetHandler, this);
  machine.RegisterCommand(kSlotMenuPopup, PopupHandler, this);
  machine.RegisterCommand(kSlotMenuItemDelete, DeleteHandler, this);
  machine.RegisterCommand(kSlotMenuItemInfo, InfoHandler, this);
  for (int slot : {66, 67, 68}) machine.RegisterCommand(slot, ParseOnlyHandler, nullptr);
}

bool MenuCommands::ItemSet(const MenuItemRequest& r, const std::string& command_name) {
  // 1. The node.
  Result<core::NormalisedPath> path = core::NormalisePath(r.name, base());
  if (!path) {
    errors_.Report(path.error(), true, true);
    return false;
  }
  MenuNode* node = tree_.Find(path->path, path->group ? core::FindMode::kGroup : core::FindMode::kLeaf);
  // 2. The order key.
  std::optional<int64_t> order;
  // A new node starts from order 1. For a new node, "+= 3" gives 4, and "-= 5" gives 1 by the
  // clamp.
  if (r.order) order = NewOrderKey(node ? node->order() : 1, *r.order, r.order_op);
  // 3. A new node needs a caption and an order key.
  if (!node) {
    // The caption is checked before the order key, so a new node that lacks both reports the
    // missing caption.
    if (!r.caption) {
      const FormatArg args[] = {command_name, path->path};
      errors_.ReportFormatted(kErrorMenuNeedsCaption, true, args);
      return false;
    }
    if (!order) {
      const FormatArg args[] = {command_name};
      errors_.ReportFormatted(graphics::kErrorNoPriority, true, args);
      return false;
    }
    MenuItemRecord record;
    record.caption = MenuCaption(*r.caption);
    Result<MenuNode*> created = tree_.Create(path->path, path->group, *order, std::move(record));
    if (!created) {
      errors_.Report(created.error(), true, true);
      return false;
    }
    node = *created;
  } else {
    // The node is reordered only when its key actually changes.
    if (order && *order != node->order()) tree_.Reorder(node, *order);
    if (r.caption) node->payload.caption = MenuCaption(*r.caption);
  }
  // 4. The item's state, used the next time the menu is built.
  MenuItemRecord& rec = node->payload;
  // Each given value is narrowed to the width of its record field.
  if (r.visible) rec.visible = static_cast<uint8_t>(*r.visible);
  if (r.enabled) rec.enabled = static_cast<int16_t>(*r.enabled);
  if (r.checked) rec.checked = static_cast<int32_t>(*r.checked);
  if (r.command) rec.command = *r.command;
  return true;
}

MenuNode* MenuCommands::FindSubmenu(std::string_view name) {
  Result<core::NormalisedPath> path = core::NormalisePath(name, base(), true);
  if (!path) return nullptr;
  // The lookup is always in group mode, so a leaf of the same name is never returned. A name that
  // fails to normalise gives null without a report.
  return tree_.Find(path->path, core::FindMode::kGroup);
}

MenuNode* MenuCommands::FindSubmenuPath(const std::string& path) {
  return path.empty() ? nullptr : tree_.Find(path, core::FindMode::kGroup);
}

bool MenuCommands::Build(int id, const MenuNode& node, bool wrapped) {
  MenuTable& t = tables_[static_cast<size_t>(id)];
  return wrapped ? BuildWrappedMenu(t, node) : BuildMenu(t, node);
}

void MenuCommands::Popup(std::string_view name, int64_t show) {
  MenuNode* node = FindSubmenu(name);
  // If the submenu is missing, show is not 1, or the build fails, any earlier pending request
  // stays as it was.
  if (!node || show != 1) return;
  if (!Build(kPopupTable, *node, true)) return;
  RequestPopup(kPopupTable);
}

void MenuCommands::RequestPopup(int table) {
  PopupRequest r;
  r.table = table;
  // Without a cursor source, the popup opens at 0, 0.
  if (cursor_) {
    const platform::Cursor c = cursor_();
    r.x = c.x;
    r.y = c.y;
  }
  // A later request replaces an earlier pending one, so the last request of a frame wins.
  popup_ = r;
}

// Exchanging with nullopt both returns the pending request and clears it, so each request is taken
// once.
std::optional<PopupRequest> MenuCommands::TakePopupRequest() { return std::exchange(popup_, std::nullopt); }

void MenuCommands::Delete(std::string_view name) {
  Result<core::NormalisedPath> path = core::NormalisePath(name, base(), true);
  // A name that fails to normalise, or a node that does not exist, is ignored without a report.
  if (!path) return;
  MenuNode* node = tree_.Find(path->path, path->group ? core::FindMode::kGroup : core::FindMode::kLeaf);
  // The tree frees a node's descendants, deepest first, before the node.
  if (node) tree_.Unlink(node);
}

MenuInfoValue MenuCommands::Info(std::string_view name, int selector) {
  MenuInfoValue v;
  // is_text is set before the lookup, but the handler ignores it when found is false.
  v.is_text = selector == kMenuInfoCaption;
  Result<core::NormalisedPath> path = core::NormalisePath(name, base(), true);
  MenuNode* node =
      path ? tree_.Find(path->path, path->group ? core::FindMode::kGroup : core::FindMode::kLeaf) : nullptr;
  if (!node) return v;
  v.found = true;
  const MenuItemRecord& r = node->payload;
  switch (selector) {
    case kMenuInfoExists: v.number = 1; break;
    case kMenuInfoVisible: v.number = r.visible; break;
    case kMenuInfoEnabled: v.number = r.enabled; break;
    case kMenuInfoOrder: v.number = node->order(); break;
    case kMenuInfoChecked: v.number = r.checked; break;
    case kMenuInfoCommand: v.number = r.command; break;
    case kMenuInfoCaption: v.text = r.caption; break;
    // A selector of 0 or any unknown selector gives found with number 0.
    default: break;
  }
  return v;
}

}  // namespace kr::windows
