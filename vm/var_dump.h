// The variable dump of `kirano --dump-vars`: every defined script variable
// (number 1000 and above), one line each:
//   v<number> <i|f|s> <dims, comma-separated> : <elements, blank-separated>
// Floats are written with %.17g; texts in double quotes with \\, \" and
// bytes outside 0x20..0x7E as \xHH.
#pragma once

#include <string>

#include "vm/variables.h"

namespace kr::vm {

std::string DumpVariables(const VariableStore& vars);
// Writes the dump to a file; false when it cannot be written.
bool WriteVariableDumpFile(const std::string& path, const VariableStore& vars);

}  // namespace kr::vm
