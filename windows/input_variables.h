// The system variables of the input state and the windows, as the script
// reads and assigns them:
//
//   14, 15      the dropped-file list: name n (from 0) and the count
//   117..120    window events: maximise, minimise, close, caption double-click
//   132         the last menu command
//   133..142    the mouse position of each window in its logical coordinates
//   144         the key counter of slot n
//   145, 146    the last key code and the last mouse button
//   147..275    key counters, 281..408 press counts and 415..542 slot numbers
//               of the keys the script language names (the key-name table of
//               the compiled command list)
//   276..280, 410..414, 543..547   the same for joystick directions and buttons
//
// Key counters take assignments through the input state's sign rule; the
// other writable numbers take the value as assigned.
#pragma once

#include <cstdint>
#include <string>

#include "core/system_variable_provider.h"

namespace kr::vm {
class Machine;
}

namespace kr::windows {

class InputState;
class WindowSystem;

// Engine error of a dropped-file name beyond the list.
inline constexpr int32_t kErrorDroppedIndex = 107010;

class InputVariables final : public core::SystemVariableProvider {
 public:
  InputVariables(InputState& input, WindowSystem& windows, vm::Machine& machine);
  InputVariables(const InputVariables&) = delete;
  InputVariables& operator=(const InputVariables&) = delete;

  // Makes the machine ask this provider for its numbers.
  void Register();

  int64_t GetInteger(uint32_t number, int64_t n) override;
  void GetText(uint32_t number, int64_t n, std::string* out) override;
  void SetInteger(uint32_t number, int64_t n, int64_t value) override;

 private:
  // What a key number denotes: a key slot, and whether the variable is its
  // counter, its press count or the slot number itself.
  enum class Use { kNone, kCounter, kPresses, kSlot };
  Use Resolve(uint32_t number, int64_t n, int* slot) const;

  InputState& input_;
  WindowSystem& windows_;
  vm::Machine& machine_;
};

}  // namespace kr::windows
