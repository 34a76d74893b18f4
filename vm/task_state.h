// The task state text: a task's block, call and loop stacks and its position
// as a text of letters that scripts keep in variables (for example to save
// where a task was). Parameters and return values are not included.
//
//   marker 01 02 03 04 05 06 07 08; block depth B and B entries (loop depth,
//   begin, end); call depth C and C frames (block depth, loop depth, return
//   index, script number); loop depth L and L entries (block depth, body,
//   exit, counter, count, the last two as their low 32 bits); the first
//   message-marker word; the instruction index; the script name length and
//   its bytes. Each byte is two letters and each u32 eight letters, most
//   significant nibble first, nibble n written as 'a' + n.
#pragma once

#include <string>
#include <string_view>

#include "vm/machine.h"

namespace kr::vm {

std::string EncodeTaskState(Machine& m, const TaskContext& t);
// Restores a task from a state text; the script is found by name without
// regard to case and loaded when needed. Returns false after a report:
// 900000 for a damaged text, 102130 for an unknown script.
bool RestoreTaskState(Machine& m, TaskContext& t, std::string_view text);

}  // namespace kr::vm
