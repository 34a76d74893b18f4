// Engine error numbers that several subsystems report. Numbers that belong
// to one subsystem stay with it; a number moves here once a second
// subsystem reports it, so that each has one definition.
#pragma once

#include <cstdint>

namespace kr::core {

// Memory ran out (and, for pictures, a width above 8192).
inline constexpr int32_t kErrorOutOfMemory = 100010;
// [name] a file that cannot be read, or one too short or damaged for its
// fields (compiled files, the engine configuration, data files).
inline constexpr int32_t kErrorFileUnreadable = 104010;
// [name] memory ran out while a file (or the picture decoded from it) was
// read.
inline constexpr int32_t kErrorFileMemory = 104030;
// [name] no file of that name in the packs or the game folder.
inline constexpr int32_t kErrorFileMissing = 104060;

}  // namespace kr::core
