// Control-flow and assignment commands: jumps, calls with parameters and
// return values, blocks, counted loops, assignment, re-definition and the
// label test.
#include <algorithm>

#include "vm/commands_internal.h"
#include "vm/hot_commands.h"

namespace kr::vm::detail {
namespace {

constexpr uint32_t kResolvedLabel = 0x10000000;

// Value counts packed into the instruction word of the call and return
// commands: integers in bits 3..7, floats in bits 0..2 (x 4) and 14..15,
// texts in bits 9..13.
void UnpackCounts(uint16_t word, std::array<ValueFlags, 3>* flags) {
  (*flags)[0].count = static_cast<uint8_t>((word >> 3) & 31);
  (*flags)[1].count = static_cast<uint8_t>((word & 7) * 4 + (word >> 14));
  (*flags)[2].count = static_cast<uint8_t>((word >> 9) & 31);
}

bool Condition(Machine& m, int64_t* value) {
  const InstructionSlot& s = m.current_slot();
  if (s.arg_count == 0) {
    *value = 0;
    return true;
  }
  return m.EvalInteger(m.RecordExpression(s.args), value);
}

// Moves the current task to a label with the depths stored there, which are
// relative to the enclosing subroutine.
uint8_t JumpToLabel(Machine& m, int32_t label) {
  TaskContext& t = *m.current_task();
  const LabelRecord& l = m.labels()[static_cast<size_t>(label)];
  int block = l.block_depth, loop = l.loop_depth;
  if (t.call_depth > 0) {
    const CallFrame& f = t.Frame(t.call_depth - 1);
    block += f.caller_block_depth;
    loop += f.caller_loop_depth;
  }
  if (block >= kMaxDepth) return m.Fail(kErrorNesting, {Name(m, 44), int64_t{kMaxDepth}});
  if (loop >= kMaxDepth) return m.Fail(kErrorNesting, {Name(m, 55), int64_t{kMaxDepth}});
  t.block_depth = static_cast<uint8_t>(block);
  t.loop_depth = static_cast<uint8_t>(loop);
  return m.EnterLabel(t, label) ? kContinue : kYieldError;
}

// jump command (42): 0 label name (usually resolved at load) -> continue at the label.
uint8_t Jump(Machine& m, void*) {
  const InstructionSlot& s = m.current_slot();
  std::string name;
  int32_t label = -1;
  if (s.arg_count > 0) {
    const uint32_t length = RecordU32(s.args + 4);
    if (length >= kResolvedLabel) {
      label = static_cast<int32_t>(length - kResolvedLabel);
    } else {
      Expression e = m.RecordExpression(s.args);
      e.selector = 3;
      std::string_view text;
      if (!m.EvalText(e, &text)) return kYieldError;
      name = std::string(text);
      label = m.FindLabel(text);
    }
  }
  if (label < 0 || static_cast<size_t>(label) >= m.labels().size()) return m.Fail(kErrorLabelNotFound, {name});
  return JumpToLabel(m, label);
}

// call command (43): 0 label; 1..16 integer, 17..32 float, 33..48 text
// parameters -> continue at the label one call level deeper.
uint8_t Call(Machine& m, void*) {
  if (m.ParseArgumentsTextUniform(43) != 0) return kYieldError;
  TaskContext& t = *m.current_task();
  const int d = t.call_depth;
  if (d >= kMaxDepth - 1) return m.Fail(kErrorNesting, {Name(m, 43), int64_t{kMaxDepth}});
  const ArgumentTable& a = m.args();
  const InstructionSlot& slot = m.current_slot();
  CallFrame& next = t.Frame(d + 1);
  UnpackCounts(slot.word, &next.params);
  // A call with only its label keeps the values of the previous call at
  // that level; the counts come from the instruction word either way.
  if (!(slot.arg_count == 1 && a.Given(0))) {
    for (int i = 1; i <= kMaxValues; ++i) {
      const size_t k = static_cast<size_t>(i);
      next.params[0].given[k] = a.Given(i);
      next.int_params[k] = a.Number(i);
      next.params[1].given[k] = a.Given(16 + i);
      next.float_params[k] = 0;
      if (a.Given(16 + i) && !ArgFloatMode(m, 16 + i, &next.float_params[k])) return kYieldError;
      next.params[2].given[k] = a.Given(32 + i);
      // Keeps the frame's buffer; an empty text stays as it is.
      if (a.Given(32 + i) || !next.text_params[k].empty()) next.text_params[k].assign(a.Text(32 + i));
    }
  }
  int32_t label = -1;
  std::string name;
  if (a.Given(0)) {
    const uint8_t* rec = slot.args + kArgumentRecordSize * (a.Position(0) - 1);
    const uint32_t resolved = rec[2] | static_cast<uint32_t>(rec[3]) << 8;
    if (resolved != 0) {
      label = static_cast<int32_t>(resolved);
    } else {
      name = std::string(a.Text(0));
      label = m.FindLabel(name);
    }
  }
  if (label < 0 || static_cast<size_t>(label) >= m.labels().size()) return m.Fail(kErrorLabelNotFound, {name});
  CallFrame& here = t.Frame(d);
  here.caller_block_depth = t.block_depth;
  here.caller_loop_depth = t.loop_depth;
  here.return_index = m.current_index() + 1;
  here.caller_script = t.script;
  here.caller_line = static_cast<int32_t>(m.LineOf(t.image, m.current_index()));
  t.call_depth = static_cast<uint8_t>(d + 1);
  return m.EnterLabel(t, label) ? kContinue : kYieldError;
}

// return command (79): 0..15 integer, 16..31 float, 32..47 text return
// values -> continue after the call; at level 0 the task ends.
uint8_t Return(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  const int d = t.call_depth;
  if (d == 0) {
    if (t.cannot_end) return m.Fail(kErrorNotOpen, {Name(m, 79), Name(m, 79), Name(m, 43)});
    EndTask(m, m.current_node());
    return kYield;
  }
  const InstructionSlot& slot = m.current_slot();
  CallFrame& f = t.Frame(d - 1);
  UnpackCounts(slot.word, &f.returns);
  if (slot.arg_count > 0) {
    if (m.ParseArguments(79) != 0) return kYieldError;
    const ArgumentTable& a = m.args();
    for (int i = 1; i <= kMaxValues; ++i) {
      const size_t k = static_cast<size_t>(i);
      f.returns[0].given[k] = a.Given(i - 1);
      f.int_returns[k] = a.Number(i - 1);
      f.returns[1].given[k] = a.Given(15 + i);
      f.float_returns[k] = 0;
      if (a.Given(15 + i) && !ArgFloat(m, 15 + i, &f.float_returns[k])) return kYieldError;
      f.returns[2].given[k] = a.Given(31 + i);
      if (a.Given(31 + i) || !f.text_returns[k].empty()) f.text_returns[k].assign(a.Text(31 + i));
    }
  }
  t.call_depth = static_cast<uint8_t>(d - 1);
  const ScriptImage* image = t.image && t.script == f.caller_script ? t.image : m.LoadScript(f.caller_script);
  if (!image) return kYieldError;
  m.Enter(t, image, f.return_index);
  return kContinue;
}

// block-begin command (44): record 0 condition, record 1 else target,
// record 2 end target.
uint8_t BlockBegin(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  const int depth = t.block_depth;
  if (depth + 1 >= kMaxDepth) return m.Fail(kErrorNesting, {Name(m, 44), int64_t{kMaxDepth}});
  const int32_t else_target = static_cast<int32_t>(RecordLength(m, 1));
  const int32_t end_target = static_cast<int32_t>(RecordLength(m, 2));
  t.blocks[static_cast<size_t>(depth)] = BlockEntry{t.loop_depth, m.current_index(), end_target};
  t.block_depth = static_cast<uint8_t>(depth + 1);
  int64_t condition = 0;
  if (!Condition(m, &condition)) return kYieldError;
  if (condition == 0) m.Goto(else_target != 0 ? else_target : end_target);
  return kContinue;
}

// block-branch command (11): none, or record 0 condition and record 1 next-branch target.
uint8_t BlockBranch(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  if (t.block_depth == 0) return m.Fail(kErrorNotOpen, {Name(m, 11), Name(m, 11), Name(m, 44)});
  if (m.current_slot().arg_count == 0) return kContinue;
  int64_t condition = 0;
  if (!Condition(m, &condition)) return kYieldError;
  if (condition == 0) {
    const int32_t next = static_cast<int32_t>(RecordLength(m, 1));
    m.Goto(next != 0 ? next : t.blocks[t.block_depth - 1u].end);
  }
  return kContinue;
}

// block-exit command (45): continue at the innermost block's end.
uint8_t BlockExit(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  if (t.block_depth == 0) return m.Fail(kErrorNotOpen, {Name(m, 11), Name(m, 11), Name(m, 44)});
  m.Goto(t.blocks[t.block_depth - 1u].end);
  return kContinue;
}

// The level count n of the leave, repeat and next commands (argument 0,
// default 1); false when n <= 0 (the command does nothing).
bool Levels(Machine& m, int64_t* n, uint8_t* result) {
  if (m.ParseArguments() != 0) {
    *result = kYieldError;
    return false;
  }
  *n = m.args().Number(0, 1);
  *result = kContinue;
  return *n > 0;
}

// block-leave command (46): 0 levels -> continue at that block's end.
uint8_t BlockLeave(Machine& m, void*) {
  int64_t n;
  uint8_t r;
  if (!Levels(m, &n, &r)) return r;
  TaskContext& t = *m.current_task();
  const int64_t level = t.block_depth - n + 1;
  if (level <= 0) return m.Fail(kErrorNotOpen, {Name(m, 46), Name(m, 46), Name(m, 44)});
  const BlockEntry& e = t.blocks[static_cast<size_t>(level - 1)];
  t.block_depth = static_cast<uint8_t>(level);
  t.loop_depth = e.loop_depth;
  m.Goto(e.end);
  return kContinue;
}

// block-repeat command (47): 0 levels -> run that block's begin again.
uint8_t BlockRepeat(Machine& m, void*) {
  int64_t n;
  uint8_t r;
  if (!Levels(m, &n, &r)) return r;
  TaskContext& t = *m.current_task();
  const int64_t level = t.block_depth - n + 1;
  if (level <= 0) return m.Fail(kErrorNotOpen, {Name(m, 47), Name(m, 47), Name(m, 44)});
  const BlockEntry& e = t.blocks[static_cast<size_t>(level - 1)];
  t.loop_depth = e.loop_depth;
  t.block_depth = static_cast<uint8_t>(level - 1);
  m.Goto(e.begin);
  return kContinue;
}

// block-end command (48): closes the innermost block.
uint8_t BlockEnd(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  if (t.block_depth == 0) return m.Fail(kErrorNotOpen, {Name(m, 48), Name(m, 48), Name(m, 44)});
  --t.block_depth;
  t.blocks[t.block_depth].end = 0;
  return kContinue;
}

// loop-begin command (55): record 1 count (-1 endless), record 2 exit target.
uint8_t LoopBegin(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  const InstructionSlot& s = m.current_slot();
  int64_t count = -1;
  if (s.arg_count > 1 && !m.EvalInteger(m.RecordExpression(s.args + kArgumentRecordSize), &count)) return kYieldError;
  const int depth = t.loop_depth;
  if (depth + 1 >= kMaxDepth) return m.Fail(kErrorNesting, {Name(m, 55), int64_t{kMaxDepth}});
  const int32_t exit = static_cast<int32_t>(RecordLength(m, 2));
  LoopEntry& e = t.loops[static_cast<size_t>(depth)];
  e = LoopEntry{t.block_depth, m.current_index() + 1, exit, 1, count};
  t.loop_depth = static_cast<uint8_t>(depth + 1);
  if (count == 0) {
    e.counter = e.count = 0;
    m.Goto(exit);
  }
  return kContinue;
}

// loop-end command (58): counts the iteration and runs the body again or
// closes the loop.
uint8_t LoopEnd(Machine& m, void*) {
  TaskContext& t = *m.current_task();
  if (!LoopEndStep(t, t.index)) return m.Fail(kErrorLoopEndWithoutLoop);
  return kContinue;
}

// loop-leave command (56): 0 levels -> leave that loop.
uint8_t LoopLeave(Machine& m, void*) {
  int64_t n;
  uint8_t r;
  if (!Levels(m, &n, &r)) return r;
  TaskContext& t = *m.current_task();
  const int64_t level = t.loop_depth - n + 1;
  if (level <= 0) return m.Fail(kErrorNotOpen, {Name(m, 56), Name(m, 56), Name(m, 55)});
  LoopEntry& e = t.loops[static_cast<size_t>(level - 1)];
  t.loop_depth = static_cast<uint8_t>(level);
  t.block_depth = e.block_depth;
  e.counter = e.count = 0;  // the end command then closes the loop
  m.Goto(e.exit);
  return kContinue;
}

// loop-next command (57): 0 levels -> the next iteration of that loop.
uint8_t LoopNext(Machine& m, void*) {
  int64_t n;
  uint8_t r;
  if (!Levels(m, &n, &r)) return r;
  TaskContext& t = *m.current_task();
  const int64_t level = t.loop_depth - n + 1;
  if (level <= 0) return m.Fail(kErrorNotOpen, {Name(m, 57), Name(m, 57), Name(m, 55)});
  const LoopEntry& e = t.loops[static_cast<size_t>(level - 1)];
  t.loop_depth = static_cast<uint8_t>(level);
  t.block_depth = e.block_depth;
  m.Goto(e.exit);
  return kContinue;
}

// Evaluates a value for a variable of `type`; false after a report. A
// number where a text belongs, or a text where a number belongs, is 101140.
bool EvaluateFor(Machine& m, uint8_t type, const Expression& e, Value* v, char* text_buffer) {
  Evaluator& ev = m.evaluator();
  v->type = type;
  switch (type) {
    case kTypeInteger:
      if (!ev.Integer(e, &v->i)) return false;
      break;
    case kTypeFloat:
      if (!ev.Float(e, &v->f)) return false;
      break;
    case kTypeText: {
      uint32_t length = 0;
      if (!ev.Text(e, text_buffer, &length)) return false;
      v->t = std::string_view(text_buffer, length);
      if (!ev.result_is_text()) return m.Fail(kErrorTypeMismatch), false;
      return true;
    }
    default: {
      // A variable that was never defined: the value is looked at only to
      // refuse a text (a number has nowhere to go).
      uint32_t length = 0;
      if (!ev.Text(e, text_buffer, &length)) return false;
      v->type = ev.result_is_text() ? kTypeText : kTypeNone;
      v->t = std::string_view(text_buffer, length);
      return true;
    }
  }
  if (ev.result_is_text()) return m.Fail(kErrorTypeMismatch), false;
  return true;
}

// A target that is one plain variable token naming a script variable of
// the table: evaluating it would only read the value (and leave a variable
// reference that nothing reads after this command), so the variable is
// taken directly. Anything else goes through the evaluator. Returns the
// variable number, or 0.
inline uint32_t SimpleTarget(Machine& m, const DecodedRecord& target) {
  const uint32_t number = target.simple_variable;
  return number < m.vars().size() ? number : 0;
}

// assignment command (53): record 0 target (with its operator byte),
// record 1 value. The general case.
[[gnu::noinline]] uint8_t AssignmentGeneral(Machine& m) {
  const InstructionSlot& s = m.current_slot();
  if (s.arg_count < 2) return m.Fail(kErrorUnknownOpcode);
  Evaluator& ev = m.evaluator();
  const uint8_t* target_record = s.args;
  const Expression target_expression = m.RecordExpression(target_record);
  // The target as plain values (copying the evaluator's record whole would
  // stall on the stores that just wrote it).
  uint32_t number = SimpleTarget(m, s.decoded[0]);
  int64_t index = 0;
  bool whole = false;
  if (number == 0) {
    int64_t ignored;
    if (!ev.Integer(target_expression, &ignored)) return kYieldError;
    number = ev.last_ref().number;
    index = ev.last_ref().element;
    whole = ev.last_ref().whole != 0;
  }
  const uint8_t op = target_record[3];
  const Expression value = m.RecordExpression(target_record + kArgumentRecordSize);
  char* text = m.text_scratch();

  if (number >= kFirstScriptVariable) {
    Variable* var = m.vars().Find(number);
    if (!var) return kContinue;
    if (var->type == kTypeInteger && !whole) {
      // The common case, kept short: an integer element.
      int64_t x;
      if (!ev.Integer(value, &x)) return kYieldError;
      if (ev.result_is_text()) return m.Fail(kErrorTypeMismatch);
      if (index < 0 || index >= var->count) return kContinue;
      int64_t& element = var->ints[static_cast<size_t>(index)];
      if (op == 0) {
        element = x;
      } else if (op == 1) {
        element = static_cast<int64_t>(static_cast<uint64_t>(element) + static_cast<uint64_t>(x));
      } else if (!m.AssignElement(number, index, op, Value{kTypeInteger, x, 0, {}})) {
        return kYieldError;
      }
      return kContinue;
    }
    Value v;
    if (!EvaluateFor(m, var->type, value, &v, text)) return kYieldError;
    if (whole) {
      // The whole variable: defined again with its dimensions, every element the value.
      const std::array<uint32_t, 9> dims = var->dims;
      InitialValue initial{v.i, v.f, v.t};
      if (v.type == kTypeInteger) initial.real = static_cast<double>(v.i);
      auto status = m.vars().Define(number, var->cls, var->type,
                                    std::span<const uint32_t>(dims.data(), var->dim_count), initial);
      if (!status) return m.errors().Report(status.error(), true, true), kYieldError;
      return kContinue;
    }
    return m.AssignElement(number, index, op, v) ? kContinue : kYieldError;
  }

  // System variables: the dereference variables take the type they write.
  const uint8_t type = number == 50   ? kTypeInteger
                       : number == 51 ? kTypeFloat
                       : number == 52 ? kTypeText
                                      : m.TypeOf(number);
  Value v;
  if (!EvaluateFor(m, type, value, &v, text)) return kYieldError;
  return m.AssignSystem(VarRef{number, index, 0, 0}, op, v) ? kContinue : kYieldError;
}

// Re-definition commands (50 integer, 25 float, 92 text): record 0 the
// variable with its dimension sizes (declaration form), record 1 the value
// every element gets.
uint8_t Redefine(Machine& m, uint8_t type, char* text) {
  const InstructionSlot& s = m.current_slot();
  if (s.arg_count < 2) return m.Fail(kErrorUnknownOpcode);
  Evaluator& ev = m.evaluator();
  int64_t ignored;
  ev.set_declaration_mode(true);
  const bool ok = ev.Integer(m.RecordExpression(s.args), &ignored);
  ev.set_declaration_mode(false);
  if (!ok) return kYieldError;
  const uint32_t number = ev.last_ref().number;
  // The subscripts are the sizes; the count of them the dimension count
  // (none makes a scalar).
  std::array<uint32_t, kMaxDimensions> dims{};
  const int count = std::min(ev.subscript_count(), kMaxDimensions);
  for (int j = 0; j < count; ++j) {
    const int64_t size = ev.subscripts()[j];
    dims[static_cast<size_t>(j)] = size <= 0 ? 0 : size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  }
  Expression value = m.RecordExpression(s.args + kArgumentRecordSize);
  InitialValue initial;
  uint32_t length = 0;
  switch (type) {
    case kTypeInteger:
      if (!ev.Integer(value, &initial.integer)) return kYieldError;
      break;
    case kTypeFloat:
      if (!ev.Float(value, &initial.real)) return kYieldError;
      break;
    default:
      value.selector = 3;
      if (!ev.Text(value, text, &length)) return kYieldError;
      initial.text = std::string_view(text, length);
      break;
  }
  const Variable* var = m.vars().Find(number);
  auto status = m.vars().Define(number, var ? var->cls : 0, type, std::span<const uint32_t>(dims.data(), count), initial);
  if (!status) return m.errors().Report(status.error(), true, true), kYieldError;
  return kContinue;
}

// assignment command (53): the common case first, kept small: a plain
// integer script variable set or increased by an integer value.
[[gnu::noinline]] uint8_t Assignment(Machine& m, void*) {
  const InstructionSlot& s = m.current_slot();
  const DecodedRecord* d = s.decoded;
  if (s.arg_count >= 2 && d[0].op <= 1) {
    const uint32_t number = SimpleTarget(m, d[0]);
    if (number != 0) {
      Variable& var = m.vars().At(number);
      if (var.type == kTypeInteger && var.count > 0) {
        Evaluator& ev = m.evaluator();
        int64_t x;
        if (!ev.Integer(d[1].expression, &x)) return kYieldError;
        if (ev.result_is_text()) return m.Fail(kErrorTypeMismatch);
        int64_t& element = var.ints[0];
        element = d[0].op == 0 ? x : static_cast<int64_t>(static_cast<uint64_t>(element) + static_cast<uint64_t>(x));
        return kContinue;
      }
    }
  }
  return AssignmentGeneral(m);
}

// The assignment command for one shape of instruction, chosen when the
// script file is loaded: a plain integer script variable set or increased by
// an integer expression that has a program. `owner` is the instruction's
// decoded records. Whatever the program or the variable does not allow
// (the variable redefined as another type meanwhile ...) goes to the
// command's own handler.
template <bool kAdd>
uint8_t AssignProgram(Machine& m, void* owner) {
  if (AssignStep<kAdd, false>(m, static_cast<const DecodedRecord*>(owner))) return kContinue;
  return Assignment(m, nullptr);
}

CommandHandler SpecialiseAssignment(const InstructionSlot& slot, void** owner) {
  if (slot.arg_count < 2) return nullptr;
  const DecodedRecord* d = slot.decoded;
  const ExpressionProgram* value = d[1].expression.program;
  if (d[0].simple_variable == 0 || d[0].op > 1 || value == nullptr || FloatSelector(d[1].expression.selector))
    return nullptr;
  *owner = const_cast<DecodedRecord*>(d);
  return d[0].op == 0 ? &AssignProgram<false> : &AssignProgram<true>;
}

uint8_t RedefineInteger(Machine& m, void*) { return Redefine(m, kTypeInteger, m.text_scratch()); }
uint8_t RedefineFloat(Machine& m, void*) { return Redefine(m, kTypeFloat, m.text_scratch()); }
uint8_t RedefineText(Machine& m, void*) { return Redefine(m, kTypeText, m.text_scratch()); }

// label-exists command (52): 0 label name, 1 output variable, 2 perform ->
// 1 when the label exists, else 0.
uint8_t LabelExists(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  if (!a.Given(2)) return kContinue;
  const bool found = m.FindLabel(a.Text(0)) >= 0;
  return m.StoreInteger(ArgRef(m, 1), found ? 1 : 0) ? kContinue : kYieldError;
}

}  // namespace

HotKind HotKindOf(CommandHandler handler) {
  if (handler == &LoopEnd) return kHotLoopEnd;
  if (handler == &AssignProgram<false>) return kHotAssignSet;
  if (handler == &AssignProgram<true>) return kHotAssignAdd;
  return kHotNone;
}

void RegisterControlCommands(Machine& m) {
  m.RegisterCommand(42, Jump, nullptr);
  m.RegisterCommand(43, Call, nullptr);
  m.RegisterCommand(79, Return, nullptr);
  m.RegisterCommand(44, BlockBegin, nullptr);
  m.RegisterCommand(11, BlockBranch, nullptr);
  m.RegisterCommand(45, BlockExit, nullptr);
  m.RegisterCommand(46, BlockLeave, nullptr);
  m.RegisterCommand(47, BlockRepeat, nullptr);
  m.RegisterCommand(48, BlockEnd, nullptr);
  m.RegisterCommand(55, LoopBegin, nullptr);
  m.RegisterCommand(56, LoopLeave, nullptr);
  m.RegisterCommand(57, LoopNext, nullptr);
  m.RegisterCommand(58, LoopEnd, nullptr);
  m.RegisterCommand(53, Assignment, nullptr, SpecialiseAssignment);
  m.RegisterCommand(50, RedefineInteger, nullptr);
  m.RegisterCommand(25, RedefineFloat, nullptr);
  m.RegisterCommand(92, RedefineText, nullptr);
  m.RegisterCommand(52, LabelExists, nullptr);
}

}  // namespace kr::vm::detail
