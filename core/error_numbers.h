// Engine error numbers that several subsystems report. Numbers that belong
// to one subsystem stay with it; a number moves here once a second
// subsystem reports it, so that each has one definition.
#pragma once

#include <cstdint>

namespace kr::core {

// [name] a file that cannot be read, or one too short or damaged for its
// fields (compiled files, the engine configuration, data files).
inline constexpr int32_t kErrorFileUnreadable = 104010;

}  // namespace kr::core
