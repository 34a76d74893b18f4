// The integer rules of the binary operators, shared by the evaluator's token
// loop and the expression programs so the two cannot drift apart. Sums,
// differences and products wrap around in 64 bits; division and remainder
// by 0 give 0, by -1 the negation (wrapped) and 0; comparisons and the
// logical operators give 1 or 0. Internal to the evaluator.
#pragma once

#include <cstdint>

namespace kr::vm {

inline int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
inline int64_t OpAdd(int64_t x, int64_t y) { return Wrap(static_cast<uint64_t>(x) + static_cast<uint64_t>(y)); }
inline int64_t OpSub(int64_t x, int64_t y) { return Wrap(static_cast<uint64_t>(x) - static_cast<uint64_t>(y)); }
inline int64_t OpMul(int64_t x, int64_t y) { return Wrap(static_cast<uint64_t>(x) * static_cast<uint64_t>(y)); }
inline int64_t OpDiv(int64_t x, int64_t y) { return y == 0 ? 0 : y == -1 ? Wrap(0 - static_cast<uint64_t>(x)) : x / y; }
inline int64_t OpMod(int64_t x, int64_t y) { return (y == 0 || y == -1) ? 0 : x % y; }
inline int64_t OpBitAnd(int64_t x, int64_t y) { return x & y; }
inline int64_t OpBitOr(int64_t x, int64_t y) { return x | y; }
inline int64_t OpBitXor(int64_t x, int64_t y) { return x ^ y; }
inline int64_t OpLess(int64_t x, int64_t y) { return x < y; }
inline int64_t OpGreater(int64_t x, int64_t y) { return x > y; }
inline int64_t OpLessEqual(int64_t x, int64_t y) { return x <= y; }
inline int64_t OpGreaterEqual(int64_t x, int64_t y) { return x >= y; }
inline int64_t OpEqual(int64_t x, int64_t y) { return x == y; }
inline int64_t OpNotEqual(int64_t x, int64_t y) { return x != y; }
inline int64_t OpLogicalAnd(int64_t x, int64_t y) { return x != 0 && y != 0; }
inline int64_t OpLogicalOr(int64_t x, int64_t y) { return x != 0 || y != 0; }

}  // namespace kr::vm
