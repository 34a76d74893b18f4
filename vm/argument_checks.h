// The range checks on number arguments, by the check code a command's
// argument carries (krc.kbn): the engine applies them to every value, the
// compiler to constant arguments, and `krcom --reference` shows them.
#pragma once

#include <cstdint>
#include <iterator>

namespace kr::vm {

enum class CheckKind : uint8_t {
  kNone,          // any value
  kAtLeast,       // lo or more
  kLow32,         // lo..hi, compared on the low 32 bits as the engine does
  kScreenWidth,   // 0..screen width-1 (any value while the width is the desktop's)
  kScreenHeight,  // 0..screen height-1 (likewise)
  kRange,         // lo..hi on the whole value
};

struct ArgumentCheck {
  CheckKind kind = CheckKind::kNone;
  int64_t lo = 0, hi = 0;
  const char* text = "";  // as the reference shows it
};

inline constexpr ArgumentCheck kArgumentChecks[] = {
    {CheckKind::kNone, 0, 0, ""},
    {CheckKind::kAtLeast, 0, 0, ">= 0"},
    {CheckKind::kAtLeast, 1, 0, ">= 1"},
    {CheckKind::kLow32, 0, 1, "0..1"},
    {CheckKind::kLow32, 0, 2, "0..2"},
    {CheckKind::kLow32, 0, 3, "0..3"},
    {CheckKind::kLow32, 1, 3, "1..3"},
    {CheckKind::kLow32, 0, 4, "0..4"},
    {CheckKind::kLow32, 0, 8, "0..8"},
    {CheckKind::kLow32, 1, 8, "1..8"},
    {CheckKind::kLow32, 0, 15, "0..15"},
    {CheckKind::kLow32, 0, 18, "0..18"},
    {CheckKind::kLow32, 0, 256, "0..256"},
    {CheckKind::kLow32, 1, 256, "1..256"},
    {CheckKind::kLow32, 0, 512, "0..512"},
    {CheckKind::kLow32, 0, 1024, "0..1024"},
    {CheckKind::kLow32, 1, 1024, "1..1024"},
    {CheckKind::kLow32, 128, 1024, "128..1024"},
    {CheckKind::kLow32, 0, 2048, "0..2048"},
    {CheckKind::kLow32, 1, 2048, "1..2048"},
    {CheckKind::kLow32, 0, 8192, "0..8192"},
    {CheckKind::kLow32, 1, 8192, "1..8192"},
    {CheckKind::kLow32, 16, 8192, "16..8192"},
    {CheckKind::kLow32, 128, 8192, "128..8192"},
    {CheckKind::kLow32, -1, 0xFFFFFF, "colour or -1"},
    {CheckKind::kLow32, 0, 0xFFFFFF, "colour"},
    {CheckKind::kScreenWidth, 0, 0, "0..screen width-1"},
    {CheckKind::kScreenHeight, 0, 0, "0..screen height-1"},
    {CheckKind::kRange, 0, 3, "0..3"},
};

// The check of `code`; codes beyond the table check nothing.
inline const ArgumentCheck& FindArgumentCheck(uint8_t code) {
  static constexpr ArgumentCheck kNoCheck{};
  return code < std::size(kArgumentChecks) ? kArgumentChecks[code] : kNoCheck;
}

}  // namespace kr::vm
