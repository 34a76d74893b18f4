// System variables (numbers below 1000): values the engine supplies on
// every read. The VM answers the numbers whose source it owns (time, timers,
// call parameters and return values, task state, folders, base paths, the
// shared text buffer ...); a subsystem that owns other numbers (input, mouse,
// windows, display, menus, dropped files) registers a provider
// (core/system_variable_provider.h) for them:
//
//   class InputVariables : public core::SystemVariableProvider {
//     int64_t GetInteger(uint32_t number, int64_t n) override { ... }
//     void SetInteger(uint32_t number, int64_t n, int64_t value) override { ... }
//   };
//   machine.ProvideSystemVariables(133, 547, &input_variables);
//
// (windows/input_variables.h is the provider of the input and window numbers.)
// Numbers nobody provides read 0, 0.0 or the empty text; stores into them
// are accepted when the number is writable and otherwise refused with 101150.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/system_variable_provider.h"
#include "vm/compiled_files.h"
#include "vm/system_variable_table.h"

namespace kr::vm {

inline constexpr uint32_t kSystemVariableCount = 1000;
inline constexpr int32_t kErrorNotWritable = 101150;

// The local date and time now, as the eight values of system variable 0 (and
// MachineEnvironment::start_time): year, month (1..12), day, day of the week
// (0 Sunday), hour, minute, second, millisecond.
std::array<int64_t, 8> LocalNow();

}  // namespace kr::vm
