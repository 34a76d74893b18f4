// The variable dump of `kirano --dump-vars`: every defined script variable
// (number 1000 and above), one line each:
//   v<number> <i|f|s> <dims, comma-separated> : <elements, blank-separated>
// Floats are written with %.17g; texts in double quotes with \\, \" and
// bytes outside 0x20..0x7E as \xHH. With the script's names (from the
// symbols file krcom writes), each variable line follows a comment line
// "# <name>" (several names of one number are comma-separated); readers
// skip lines that do not begin with 'v'.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "vm/variables.h"

namespace kr::vm {

// The symbols file the engine looks for among the game's files when it
// writes the dump (krcom --symbols writes its format).
inline constexpr char kSymbolsFileName[] = "krsym.txt";

// Variable number -> the names the scripts give it.
using VariableNames = std::map<uint32_t, std::string>;
// The names of the "var NAME v<number> ..." lines of a symbols file.
VariableNames ParseVariableNames(std::string_view symbols);

std::string DumpVariables(const VariableStore& vars, const VariableNames* names = nullptr);

}  // namespace kr::vm
