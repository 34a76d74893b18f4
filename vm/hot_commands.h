// The two commands a counted loop spends its time in, as inline steps the
// runner takes in place of calling the handler: the loop end and the
// assignment of an integer expression with a program to a plain integer
// script variable. Each step returns false, with nothing changed, when the
// instruction needs its handler (an error to report, a variable that is not
// an integer any more ...); the handler then runs as usual.
#pragma once

#include <cstdint>

#include "vm/machine.h"
#include "vm/script_image.h"
#include "vm/task.h"

namespace kr::vm::detail {

// How the runner treats an instruction (InstructionSlot::hot).
enum HotKind : uint8_t {
  kHotNone = 0,        // the handler is called
  kHotLoopEnd = 1,     // LoopEndStep
  kHotAssignSet = 2,   // AssignStep<false>, owner = the decoded records
  kHotAssignAdd = 3,   // AssignStep<true>
};

// The kind of a bound handler: kHotNone unless it is one of the handlers
// above.
HotKind HotKindOf(CommandHandler handler);

// loop-end command (58): counts the iteration and runs the body again or
// closes the loop, setting `index` (the task's next instruction, which the
// runner may keep in a register). False outside every loop (the handler
// reports it).
[[gnu::always_inline]] inline bool LoopEndStep(TaskContext& t, int32_t& index) {
  const unsigned depth = t.loop_depth;
  if (depth == 0) [[unlikely]]
    return false;
  LoopEntry& e = t.loops[depth - 1];
  const int64_t counter = e.counter, count = e.count;
  if (count != -1 && counter >= count) [[unlikely]] {
    t.loop_depth = static_cast<uint8_t>(depth - 1);
    e.counter = e.count = 0;
    e.body = 0;
    return true;
  }
  const int32_t body = e.body, end = t.image->count;
  e.counter = counter + 1;
  if (t.block_depth != e.block_depth) t.block_depth = e.block_depth;
  // As Goto (a body outside the file ends at its end slot), on the task at hand.
  index = static_cast<uint32_t>(body) <= static_cast<uint32_t>(end) ? body : end;
  return true;
}

// assignment command (53), "variable = expression" (kAdd false) or
// "variable += expression" (kAdd true), where the variable is a plain
// script variable and the expression has a program. The runner's own step
// (kInRunner) leaves programs that read system variables to the handler,
// which runs with the machine's current instruction noted, as such a read
// may look at it. False when the variable is no longer an integer with
// elements or the program gives up.
template <bool kAdd, bool kInRunner>
[[gnu::always_inline]] inline bool AssignStep(Machine& m, const DecodedRecord* d) {
  VariableStore& vars = m.vars();
  if (d[0].simple_variable >= vars.size()) [[unlikely]]
    return false;
  Variable& var = *reinterpret_cast<Variable*>(reinterpret_cast<char*>(&vars.At(0)) + d[0].simple_offset);
  if (var.type != kTypeInteger || var.count <= 0) [[unlikely]]
    return false;
  const ExpressionProgram& p = *d[1].expression.program;
  if (kInRunner && p.calls_out) [[unlikely]]
    return false;
  auto run = [&](int64_t* out) {
    return !kInRunner && p.calls_out ? p.run(m.evaluator(), p, out)
                                     : Evaluator::RunProgramFor<false>(m.evaluator(), p, out);
  };
  int64_t& element = var.ints[0];
  if (!kAdd) return run(&element);  // written only when it succeeds
  int64_t x;
  if (!run(&x)) return false;
  element = static_cast<int64_t>(static_cast<uint64_t>(element) + static_cast<uint64_t>(x));
  return true;
}

}  // namespace kr::vm::detail
