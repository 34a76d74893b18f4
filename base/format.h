// printf-style formatting of engine texts with a checked argument list.
//
// Error texts come from the game's own data files and are used as format
// strings, so they are never handed to the C printf family: a stray "%s" or
// "%n" in a damaged file must not read or write memory it does not own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kr {

// One argument of a formatted text: an integer, a float or a (Shift-JIS) text.
using FormatArg = std::variant<int64_t, double, std::string>;

// Formats `fmt` like printf for the conversions d i u x X c s f e g p and %%,
// with flags, width and precision (a '*' takes an integer argument). A
// conversion whose argument is missing or of another type prints nothing for
// that argument; unknown conversions are copied as they stand.
std::string FormatText(std::string_view fmt, std::span<const FormatArg> args);

// printf of engine-built formats with trusted arguments, for messages the
// engine composes itself.
std::string FormatPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kr
