/*
 * Maps script system variable numbers onto the input state, the window events and the dropped-file
 * list. Register routes the numbers to this provider. GetInteger and SetInteger answer the fixed
 * window and event numbers from their switches and pass every other number to Resolve, which turns
 * a key or joystick number and its argument n into a slot and a kind of use. Reading the counter
 * or press count of an Alt key also switches off Alt+Enter full screen. GetText answers only
 * number 14, the dropped file names.
 */
#include "windows/input_variables.h"

#include "vm/machine.h"
#include "windows/input_state.h"
#include "windows/window_system.h"

namespace kr::windows {
namespace {

constexpr int kJoystickButtons = 32;

// The slot of joystick j's direction d (0 up, 1 down, 2 left, 3 right), and
// of button n counted over all joysticks (joystick n / 32, button n % 32 + 1).
// False for a joystick that cannot exist.
bool DirectionSlot(int64_t j, uint32_t d, int* slot) {
  // The range is checked on the 64-bit value before the cast, so a huge j cannot wrap into a valid
  // joystick index.
  if (j < 0 || j >= kMaxJoysticks) return false;
  *slot = kJoystickFirstSlot + kJoystickSlotCount * static_cast<int>(j) + static_cast<int>(d);
  return true;
}

bool ButtonSlot(int64_t n, int* slot) {
  // The bound is computed in 64 bits, so every joystick has 32 buttons and any n outside them
  // fails before it is narrowed to int.
  if (n < 0 || n >= int64_t{kMaxJoysticks} * kJoystickButtons) return false;
  const int b = static_cast<int>(n);
  *slot = kJoystickFirstSlot + 4 + kJoystickSlotCount * (b / kJoystickButtons) + b % kJoystickButtons;
  return true;
}

}  // namespace

InputVariables::InputVariables(InputState& input, WindowSystem& windows, vm::Machine& machine)
    : input_(input), windows_(windows), machine_(machine) {}

void InputVariables::Register() {
  machine_.ProvideSystemVariables(14, 15, this);
  machine_.ProvideSystemVariables(117, 120, this);
  machine_.ProvideSystemVariables(132, 142, this);
  machine_.ProvideSystemVariables(144, 408, this);
  machine_.ProvideSystemVariables(410, 547, this);
}

// The key numbers form three banks, for counters from 147, press counts from 281 and slot numbers
// from 415. Each bank holds the key-name slots, then four joystick directions, then one button
// number; n is used only by 144 and the joystick entries.
InputVariables::Use InputVariables::Resolve(uint32_t number, int64_t n, int* slot) const {
  const auto& names = machine_.key_names();
  if (number == 144) {
    // Slot 0 (any key) is not read through this one.
    if (n < 1 || n >= kKeySlots) return Use::kNone;
    *slot = static_cast<int>(n);
    return Use::kCounter;
  }
  if (number >= 147 && number <= 275) {
    *slot = names[number - 147];
    return Use::kCounter;
  }
  // The direction is number minus 276, so 276 is up and 279 is right; n names the joystick.
  if (number >= 276 && number <= 279) return DirectionSlot(n, number - 276, slot) ? Use::kCounter : Use::kNone;
  if (number == 280) return ButtonSlot(n, slot) ? Use::kCounter : Use::kNone;
  if (number >= 281 && number <= 408) {
    *slot = names[number - 281];
    return Use::kPresses;
  }
  if (number >= 410 && number <= 413) return DirectionSlot(n, number - 410, slot) ? Use::kPresses : Use::kNone;
  if (number == 414) return ButtonSlot(n, slot) ? Use::kPresses : Use::kNone;
  if (number >= 415 && number <= 542) {
    *slot = names[number - 415];
    return Use::kSlot;
  }
  if (number >= 543 && number <= 546) return DirectionSlot(n, number - 543, slot) ? Use::kSlot : Use::kNone;
  if (number == 547) return ButtonSlot(n, slot) ? Use::kSlot : Use::kNone;
  return Use::kNone;
}

int64_t InputVariables::GetInteger(uint32_t number, int64_t n) {
  const WindowEvents& ev = windows_.events();
  switch (number) {
    case 15: return static_cast<int64_t>(windows_.DroppedCount());
    case 117: return ev.maximise_request;
    case 118: return ev.minimise_request;
    case 119: return ev.close_requested ? 1 : 0;
    case 120: return ev.caption_request;
    case 132: return ev.menu_command;
    // 133 and 134 both name window 0, as do 138 and 139.
    case 133: case 134: case 135: case 136: case 137:
      // The window index is number minus 134, so 137 reads window 3.
      return input_.mouse(number == 133 ? 0 : static_cast<int>(number - 134)).x;
    case 138: case 139: case 140: case 141: case 142:
      return input_.mouse(number == 138 ? 0 : static_cast<int>(number - 139)).y;
    case 145: return ev.last_key;
    case 146: return ev.last_button;
    default: break;
  }
  int slot = 0;
  const Use use = Resolve(number, n, &slot);
  // A game that reads the Alt keys handles Alt+Enter itself.
  constexpr int kAlt = 18, kLeftAlt = 164, kRightAlt = 165;
  // Only counter and press-count reads do this, not slot-number reads or assignments, and nothing
  // here turns the setting back on.
  if ((use == Use::kCounter || use == Use::kPresses) &&
      (slot == kAlt || slot == kLeftAlt || slot == kRightAlt))
    windows_.settings().alt_enter_full_screen = false;
  switch (use) {
    case Use::kCounter: return input_.counter(slot);
    case Use::kPresses: return input_.press_count(slot);
    case Use::kSlot: return slot;
    case Use::kNone: break;
  }
  // Numbers that Resolve rejects, including out-of-range joysticks or key slots, read as 0.
  return 0;
}

void InputVariables::GetText(uint32_t number, int64_t n, std::string* out) {
  out->clear();
  if (number != 14) return;
  // n is tested for a negative value before the cast to size_t, so -1 cannot become a huge index.
  if (n < 0 || !windows_.DroppedFile(static_cast<size_t>(n), out)) {
    out->clear();
    machine_.Report(kErrorDroppedIndex, true);
  }
}

void InputVariables::SetInteger(uint32_t number, int64_t n, int64_t value) {
  WindowEvents& ev = windows_.events();
  switch (number) {
    case 15:
      // The list can be emptied or cut short; names cannot be made up.
      windows_.KeepDroppedFiles(value <= 0 ? 0 : static_cast<size_t>(value));
      return;
    // Values are narrowed to the 32-bit event fields.
    case 117: ev.maximise_request = static_cast<int32_t>(value); return;
    case 118: ev.minimise_request = static_cast<int32_t>(value); return;
    case 119: ev.close_requested = value != 0; return;
    case 120: ev.caption_request = static_cast<int32_t>(value); return;
    case 132: ev.menu_command = value; return;
    case 145: ev.last_key = static_cast<int32_t>(value); return;
    case 146: ev.last_button = static_cast<int32_t>(value); return;
    default: break;
  }
  int slot = 0;
  switch (Resolve(number, n, &slot)) {
    case Use::kCounter: input_.SetCounter(slot, value); return;
    case Use::kPresses: input_.SetPressCount(slot, value); return;
    // Slot numbers cannot be assigned, so assignments to them and to unresolved numbers are
    // dropped.
    case Use::kSlot: case Use::kNone: return;
  }
}

}  // namespace kr::windows
