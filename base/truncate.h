// Float-to-integer conversion without undefined behaviour.
#pragma once

#include <cstdint>

namespace kr {

// Converts like a C cast toward zero; NaN and out-of-range values give the
// x86 "integer indefinite" value (INT64_MIN) instead of undefined behaviour.
constexpr int64_t TruncateToInteger(double v) {
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<int64_t>(v);
  return INT64_MIN;
}

}  // namespace kr
