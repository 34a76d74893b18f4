// Comma-separated text files read into text arrays: text table read (slot
// 7) stores every field as the next element of a text array, text table
// count (slot 8) counts them the way the engine always has.
//
// The scan goes byte by byte, double-byte characters stepped over whole:
// a field ends at a comma outside double and single quotes, or at a line
// end (CR LF, CR or LF); blanks and tabs before a field's first character
// are left out; everything else, quotes included, belongs to the field. A
// line that holds nothing stores one empty field. The double-quote state
// ends with each line, the single-quote state does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr::vm {
class Machine;
}

namespace kr::windows {

inline constexpr int kSlotTextTableRead = 7;
inline constexpr int kSlotTextTableCount = 8;

// The fields of a file's bytes (the read command appends CR LF first, so
// the last line ends too). A lead byte with nothing after it on its line is
// a character of its own, so it never swallows the line end.
std::vector<std::string> TextTableFields(std::string_view bytes);
// The count command's number for a file's bytes (no CR LF appended): 1 for
// every comma outside quotes, and 1 for every line end unless only blanks
// came since the start of the line; a last line without a line end adds
// nothing.
int64_t TextTableCount(std::string_view bytes);

void RegisterTextTableCommands(vm::Machine& machine);

}  // namespace kr::windows
