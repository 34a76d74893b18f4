// Task commands: starting, ending and inspecting tasks (with the task state
// text that saves a task's position), and waiting.
#include <algorithm>

#include "base/sjis.h"
#include "core/tree_path.h"
#include "vm/commands_internal.h"
#include "vm/task_state.h"

namespace kr::vm {
namespace {

// Every state text starts with these bytes, encoded like the rest; RestoreTaskState refuses any
// text that does not.
constexpr uint8_t kStateMarker[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// The longest script name a state text may carry when restored, which also bounds the loop that
// reads the name.
constexpr size_t kMaxStateName = 262;

// Every byte is two letters and every u32 eight letters, most significant
// nibble first, nibble n written as 'a' + n.
class StateWriter {
 public:
  // High nibble first, then low: 0x3C becomes "dm".
  void Byte(uint8_t b) {
    out_ += static_cast<char>('a' + (b >> 4));
    out_ += static_cast<char>('a' + (b & 15));
  }
  // Always eight letters, high nibble first: 0x12 becomes "aaaaaabc".
  void U32(uint32_t v) {
    for (int shift = 28; shift >= 0; shift -= 4) out_ += static_cast<char>('a' + ((v >> shift) & 15));
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads the letters StateWriter emits. A character outside 'a'..'p' or a read past the end sets a
// flag that never clears; from then on reads return 0 without advancing, so a caller can read a
// group of fields and check failed() once.
class StateReader {
 public:
  explicit StateReader(std::string_view text) : text_(text) {}
  uint8_t Byte() { return static_cast<uint8_t>(Nibbles(2)); }
  uint32_t U32() { return Nibbles(8); }
  bool failed() const { return failed_; }

 private:
  uint32_t Nibbles(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < 'a' || text_[pos_] > 'p') {
        failed_ = true;
        return 0;
      }
      // Each letter adds four bits: "dm" gives 3 << 4 | 12 = 60.
      v = v << 4 | static_cast<uint32_t>(text_[pos_++] - 'a');
    }
    return v;
  }
  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

using detail::kErrorBadStateText;
using detail::kErrorUnknownScript;
using detail::Name;

// Writes, in order, the marker, the block stack, the call frames, the loop stack, the first
// message marker, the current index and the script name with its length. RestoreTaskState reads in
// the same order, so a change to one must be made in the other.
std::string EncodeTaskState(Machine& m, const TaskContext& t) {
  StateWriter w;
  for (uint8_t b : kStateMarker) w.Byte(b);
  w.Byte(t.block_depth);
  for (int i = 0; i < t.block_depth; ++i) {
    const BlockEntry& e = t.blocks[static_cast<size_t>(i)];
    w.Byte(e.loop_depth);
    w.U32(static_cast<uint32_t>(e.begin));
    w.U32(static_cast<uint32_t>(e.end));
  }
  w.Byte(t.call_depth);
  for (int d = 0; d < t.call_depth; ++d) {
    const CallFrame* f = t.calls[static_cast<size_t>(d)].get();
    // A call level with no allocated frame is written as zeros.
    w.Byte(f ? f->caller_block_depth : 0);
    w.Byte(f ? f->caller_loop_depth : 0);
    w.U32(f ? static_cast<uint32_t>(f->return_index) : 0);
    w.U32(f ? f->caller_script : 0);
  }
  w.Byte(t.loop_depth);
  for (int i = 0; i < t.loop_depth; ++i) {
    const LoopEntry& e = t.loops[static_cast<size_t>(i)];
    w.Byte(e.block_depth);
    w.U32(static_cast<uint32_t>(e.body));
    w.U32(static_cast<uint32_t>(e.exit));
    w.U32(static_cast<uint32_t>(e.counter));
    w.U32(static_cast<uint32_t>(e.count));
  }
  w.U32(static_cast<uint32_t>(t.message_markers[0]));
  w.U32(static_cast<uint32_t>(t.index));
  // The script is stored by name, not number, and restoring looks the name up again among the
  // machine's scripts.
  const std::string_view name = m.ScriptName(t.script);
  w.U32(static_cast<uint32_t>(name.size()));
  for (char c : name) w.Byte(static_cast<uint8_t>(c));
  return w.Take();
}

// Restores a task's stacks and position from a state text. Returns false
// after a report (900000 damaged text, 102130 unknown script).
bool RestoreTaskState(Machine& m, TaskContext& t, std::string_view text) {
  StateReader r(text);
  for (uint8_t b : kStateMarker)
    if (r.Byte() != b) return m.Fail(kErrorBadStateText), false;
  // Decoded into a copy first: a damaged text changes nothing.
  TaskContext& target = t;
  std::array<BlockEntry, kMaxDepth> blocks{};
  const uint8_t block_depth = r.Byte();
  // Depths are checked against kMaxDepth before they drive a loop, so a damaged text cannot index
  // past the fixed arrays. A failed read gives 0, which passes here; the failed() check below
  // catches it.
  if (block_depth >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
  for (int i = 0; i < block_depth; ++i) {
    BlockEntry& e = blocks[static_cast<size_t>(i)];
    e.loop_depth = r.Byte();
    if (e.loop_depth >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
    e.begin = static_cast<int32_t>(r.U32());
    e.end = static_cast<int32_t>(r.U32());
  }
  struct FrameState {
    uint8_t block, loop;
    uint32_t index, script;
  };
  std::array<FrameState, kMaxDepth> frames{};
  const uint8_t call_depth = r.Byte();
  if (call_depth >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
  for (int d = 0; d < call_depth; ++d) {
    FrameState& f = frames[static_cast<size_t>(d)];
    f.block = r.Byte();
    f.loop = r.Byte();
    if (f.block >= kMaxDepth || f.loop >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
    f.index = r.U32();
    f.script = r.U32();
    // A frame naming a script number the machine does not have is refused.
    if (f.script >= m.script_count()) return m.Fail(kErrorBadStateText), false;
  }
  std::array<LoopEntry, kMaxDepth> loops{};
  const uint8_t loop_depth = r.Byte();
  if (loop_depth >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
  for (int i = 0; i < loop_depth; ++i) {
    LoopEntry& e = loops[static_cast<size_t>(i)];
    e.block_depth = r.Byte();
    if (e.block_depth >= kMaxDepth) return m.Fail(kErrorBadStateText), false;
    e.body = static_cast<int32_t>(r.U32());
    e.exit = static_cast<int32_t>(r.U32());
    // Counter and count keep their low 32 bits: -1 (endless) comes back as -1.
    e.counter = static_cast<int32_t>(r.U32());
    e.count = static_cast<int32_t>(r.U32());
  }
  const uint32_t marker = r.U32();
  const uint32_t index = r.U32();
  const uint32_t name_length = r.U32();
  // One check covers every read above, since a failed read only sets the flag.
  if (r.failed() || name_length > kMaxStateName) return m.Fail(kErrorBadStateText), false;
  std::string name;
  for (uint32_t i = 0; i < name_length; ++i) name += static_cast<char>(r.Byte());
  if (r.failed()) return m.Fail(kErrorBadStateText), false;
  int64_t script = -1;
  // Names match case-insensitively under the double-byte rules, and the first matching script
  // wins.
  for (uint32_t n = 0; n < m.script_count(); ++n) {
    if (sjis::EqualsIgnoreCase(m.ScriptName(n), name)) {
      script = n;
      break;
    }
  }
  if (script < 0) return m.Fail(kErrorUnknownScript, {Name(m, 95), name}), false;
  // The task's image is reused when it already runs that script; otherwise the script is loaded,
  // and a failed load returns false with no report from this function.
  const ScriptImage* image =
      target.image && target.script == script ? target.image : m.LoadScript(static_cast<uint32_t>(script));
  if (!image) return false;

  // Nothing in the task changes before this point, so every refusal above leaves it as it was.
  target.block_depth = block_depth;
  std::copy_n(blocks.begin(), block_depth, target.blocks.begin());
  target.call_depth = call_depth;
  // Only caller depths, return index and script are set; caller_line is not in the text, and the
  // frames' parameter and return values stay as they were.
  for (int d = 0; d < call_depth; ++d) {
    CallFrame& f = target.Frame(d);
    const FrameState& s = frames[static_cast<size_t>(d)];
    f.caller_block_depth = s.block;
    f.caller_loop_depth = s.loop;
    f.return_index = static_cast<int32_t>(s.index);
    f.caller_script = static_cast<uint16_t>(s.script);
  }
  target.loop_depth = loop_depth;
  std::copy_n(loops.begin(), loop_depth, target.loops.begin());
  target.message_markers[0] = static_cast<int32_t>(marker);
  // Capped at INT32_MAX so a large stored index does not turn negative in the cast.
  m.Enter(target, image, static_cast<int32_t>(std::min<uint32_t>(index, 0x7FFFFFFF)));
  return true;
}

namespace detail {

// Does nothing without a node or a task tree; otherwise the node is unlinked and handed to Bury.
void EndTask(Machine& m, TaskNode* node) {
  if (!node || !m.task_tree()) return;
  m.Bury(m.task_tree()->Unlink(node));
}

namespace {

// A task path against the task base path; false after a report.
bool TaskPath(Machine& m, std::string_view given, core::NormalisedPath* out) {
  // A malformed path is reported and gives false; a group path is not refused here but flagged in
  // path.group for the caller.
  auto normalised = core::NormalisePath(given, m.base_path(2));
  if (!normalised) return m.errors().Report(normalised.error(), true, true), false;
  *out = *normalised;
  return true;
}

// Walks parent links upwards, so a node counts as part of its own subtree.
bool InSubtree(const TaskNode* node, const TaskNode* root) {
  for (const TaskNode* n = node; n; n = n->parent())
    if (n == root) return true;
  return false;
}

// task-start command (95): 0 path; 1, 2 enable flags; 3 order (with
// operator); 4..13 integer and 14..23 float start parameters; 34 label;
// 35 task state text; 37 run at once.
uint8_t TaskStart(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  TaskTree* tree = m.task_tree();
  // Without a task tree the command does nothing and continues.
  if (!tree) return kContinue;
  core::NormalisedPath path;
  TaskNode* node = m.current_node();
  // With no path the command works on the current task.
  if (a.Given(0)) {
    if (!TaskPath(m, a.Text(0), &path)) return kYieldError;
    if (path.group) return m.Fail(kErrorGroupPath, {Name(m, 95), std::string(a.Text(0))});
    node = tree->Find(path.path);
  }
  // The order starts from the task's own order, or 1 when the task does not exist yet.
  int64_t order = node ? node->order() : 1;
  if (a.Given(3)) {
    const int64_t v = a.Number(3);
    // The operator byte picks set, add, subtract, multiply or divide, done in unsigned arithmetic
    // so overflow wraps. Subtract, multiply and divide raise a result below 1 to 1: order 5 minus
    // 7 gives 1.
    switch (a.ById(3).op) {
      case 0: order = v; break;
      case 1: order = static_cast<int64_t>(static_cast<uint64_t>(order) + static_cast<uint64_t>(v)); break;
      case 2: order = static_cast<int64_t>(static_cast<uint64_t>(order) - static_cast<uint64_t>(v)); if (order <= 0) order = 1; break;
      case 3: order = static_cast<int64_t>(static_cast<uint64_t>(order) * static_cast<uint64_t>(v)); if (order <= 0) order = 1; break;
      // Division is skipped for a zero divisor and for INT64_MIN / -1, which would overflow.
      case 4: if (v != 0 && !(v == -1 && order == INT64_MIN)) order /= v; if (order <= 0) order = 1; break;
      default: break;
    }
    // With argument 37 the order is not applied here; the rerun request below receives argument 3
    // instead.
    if (node && !a.Given(37)) tree->Reorder(node, order);
  }
  // An unknown path is an error only without a label; with one the task is created below.
  if (!node && !a.Given(34)) return m.Fail(kErrorTaskNotFound, {Name(m, 95), std::string(a.Text(0))});
  if (a.Given(34)) {
    const int32_t label = m.FindLabel(a.Text(34));
    if (label < 0) return m.Fail(kErrorLabelNotFound, {std::string(a.Text(34))});
    if (!node) {
      // A new task gets the computed order only when argument 3 was given, else 1.
      auto created = tree->Create(path.path, false, a.Given(3) ? order : 1, TaskContext());
      if (!created) return m.errors().Report(created.error(), true, true), kYieldError;
      node = *created;
    }
    TaskContext& t = node->payload;
    if (!m.EnterLabel(t, label)) return kYieldError;
    t.start_ints.fill(0);
    t.start_floats.fill(0);
    for (auto& s : t.start_texts) s.clear();
    // Start slot i (1..10) takes integer argument 3 + i and float argument 13 + i; slot 0, every
    // slot not given and every start text stay cleared.
    for (int i = 1; i <= 10; ++i) {
      if (a.Given(3 + i)) t.start_ints[static_cast<size_t>(i)] = a.Number(3 + i);
      if (a.Given(13 + i) && !ArgFloat(m, 13 + i, &t.start_floats[static_cast<size_t>(i)])) return kYieldError;
    }
  }
  TaskContext& t = node->payload;
  if (a.Given(1)) t.enable_a = static_cast<uint8_t>(a.Number(1));
  if (a.Given(2)) t.enable_b = static_cast<uint8_t>(a.Number(2));
  // A state text is applied after any label, so its position replaces the one the label set.
  if (a.Given(35) && !RestoreTaskState(m, t, a.Text(35))) return kYieldError;
  if (a.Given(37)) {
    if (a.Given(3)) {
      // The raw value of argument 3 is passed, not the order combined with the task's previous
      // one.
      m.RequestRerun(a.Number(3));
    } else {
      m.RequestRerun();
    }
  }
  return kContinue;
}

// task-end command (96): 0 path (optional; the current task without) ->
// ends the task; yields when it is the current one.
uint8_t TaskEnd(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  TaskTree* tree = m.task_tree();
  if (!tree) return kContinue;
  // Without a path the current task ends itself unless marked cannot_end, and then always yields.
  if (!a.Given(0)) {
    if (m.current_task()->cannot_end) return m.Fail(kErrorEndingSystem, {Name(m, 96)});
    EndTask(m, m.current_node());
    return kYield;
  }
  core::NormalisedPath path;
  if (!TaskPath(m, a.Text(0), &path)) return kYieldError;
  // A group path looks up a group node, any other a leaf.
  TaskNode* node = tree->Find(path.path, path.group ? core::FindMode::kGroup : core::FindMode::kLeaf);
  // The path SYSTEM is refused even when no node is found, and this check comes before the
  // not-found error.
  if (path.path == "SYSTEM" || (node && node->payload.cannot_end))
    return m.Fail(kErrorEndingSystem, {Name(m, 96), std::string(a.Text(0))});
  if (!node) return m.Fail(kErrorTaskNotFound, {Name(m, 96), std::string(a.Text(0))});
  // Computed before unlinking: when the current task is the node or lies below it, the command
  // yields instead of continuing.
  const bool self = InSubtree(m.current_node(), node);
  EndTask(m, node);
  return self ? kYield : kContinue;
}

// task-information command (97): 0 path, 1 output variable, 2..19 selectors.
uint8_t TaskInformation(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const VarRef out = ArgRef(m, 1);
  TaskNode* node = m.current_node();
  if (a.Given(0)) {
    core::NormalisedPath path;
    if (!TaskPath(m, a.Text(0), &path)) return kYieldError;
    node = m.task_tree()
               ? m.task_tree()->Find(path.path, path.group ? core::FindMode::kGroup : core::FindMode::kLeaf)
               : nullptr;
  }
  // A missing task stores the zero of the output's type, so selector 2 reads 0 here and 1 below
  // whenever the task exists.
  if (!node) return StoreZero(m, out) ? kContinue : kYieldError;
  const TaskContext& t = node->payload;
  const bool current = node == m.current_node();
  // The current task reports the instruction running now; any other task its last executed index.
  const int32_t here = current ? m.current_index() : t.last_executed;
  // calls[0] is the outermost frame, so its caller script and line are where the task was at call
  // level 0.
  const bool outer = t.call_depth > 0 && t.calls[0];
  // Text selectors store only into a text variable; for any other type they store nothing and the
  // command continues.
  const bool text_out = m.TypeOf(out.number) == kTypeText;
  auto number = [&](int64_t v) { return m.StoreInteger(out, v) ? kContinue : kYieldError; };
  auto text = [&](std::string_view v) {
    if (!text_out) return kContinue;
    return m.StoreText(out, v) ? kContinue : kYieldError;
  };
  // Only the lowest given selector is answered, since each case returns; ids 14 and 15 have no
  // case, so the loop moves on to the next given id.
  for (int id = 2; id <= 19; ++id) {
    if (!a.Given(id)) continue;
    switch (id) {
      case 2: return number(1);
      case 3: return number(t.enable_a);
      case 4: return number(t.enable_b);
      case 5: return number(node->order());
      case 6: return text(m.ScriptName(t.script));
      case 7: return number(t.script);
      case 8: return number(m.LineOf(t.image, here));
      case 9: return text(m.ScriptName(outer ? t.calls[0]->caller_script : t.script));
      case 10: return number(outer ? t.calls[0]->caller_script : t.script);
      case 11: return number(outer ? t.calls[0]->caller_line : m.LineOf(t.image, here));
      case 12: return number(t.message_markers[0]);
      case 13: return number(t.message_markers[1]);
      case 16: return number(t.block_depth);
      case 17: return number(t.call_depth);
      case 18: return number(t.loop_depth);
      case 19: return text(EncodeTaskState(m, t));
      default: break;
    }
  }
  return kContinue;
}

// wait command (104): 0 frames, 1 milliseconds -> yields until they pass.
uint8_t Wait(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  TaskContext& t = *m.current_task();
  // A nonzero frame count takes precedence, and the milliseconds argument is then ignored.
  if (a.Given(0) && a.Number(0) != 0) {
    // A negative count is no wait: the task only yields (a negative frame
    // wait would be counted down through two thousand million visits).
    const int64_t frames = a.Number(0);
    // Counts above INT32_MAX are capped there and negative ones become 0, so -5 stores 0.
    t.frame_wait = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
    return kYield;
  }
  if (a.Given(1) && a.Number(1) != 0) {
    // The deadline wraps in 32 bits: with Now() at 4294967290 and 6 milliseconds the sum is 0,
    // which the next line turns into 1.
    uint32_t until = m.Now() + static_cast<uint32_t>(a.Number(1));
    if (until == 0) until = 1;  // 0 means "no wait"
    t.time_wait = until;
    return kYield;
  }
  return kContinue;
}

}  // namespace

void RegisterTaskCommands(Machine& m) {
  m.RegisterCommand(95, TaskStart, nullptr);
  m.RegisterCommand(96, TaskEnd, nullptr);
  m.RegisterCommand(97, TaskInformation, nullptr);
  m.RegisterCommand(104, Wait, nullptr);
}

}  // namespace detail
}  // namespace kr::vm
