// The task context: the payload of every node of the task tree. A task runs
// its script cooperatively, one turn per visit of the runner; the context
// keeps its position, waits and the stacks of the control structures.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/object_tree.h"
#include "vm/compiled_files.h"

namespace kr::vm {

struct ScriptImage;

// kMaxDepth (vm/compiled_files.h): stack entries; the 64th open block, loop
// or call is an error.
inline constexpr int kMaxValues = 16;    // parameters and return values of each kind

// An open block (if / else chains).
struct BlockEntry {
  uint8_t loop_depth = 0;  // loop depth when the block opened
  int32_t begin = 0;       // index of the block-begin instruction
  int32_t end = 0;         // index of the block's end instruction
};

// An open counted loop.
struct LoopEntry {
  uint8_t block_depth = 0;  // block depth when the loop opened
  int32_t body = 0;         // loop-begin index + 1
  int32_t exit = 0;         // index of the loop's end instruction
  int64_t counter = 0;      // iteration, from 1
  int64_t count = 0;        // -1 = endless
};

// Counts and given flags of one kind of values (integer, float, text).
struct ValueFlags {
  uint8_t count = 0;
  std::array<uint8_t, kMaxValues + 1> given{};  // [1..16]
};

// One call level. A call made at depth d fills the parameters of frame d + 1
// (read by the called code) and the return information of frame d; the
// return command fills the return values of frame d, read by the caller.
// Value arrays are 1-based.
struct CallFrame {
  uint8_t caller_block_depth = 0;
  uint8_t caller_loop_depth = 0;
  int32_t return_index = 0;
  uint16_t caller_script = 0;
  int32_t caller_line = 0;
  std::array<int64_t, kMaxValues + 1> int_params{};
  std::array<double, kMaxValues + 1> float_params{};
  std::array<std::string, kMaxValues + 1> text_params;
  std::array<int64_t, kMaxValues + 1> int_returns{};
  std::array<double, kMaxValues + 1> float_returns{};
  std::array<std::string, kMaxValues + 1> text_returns;
  std::array<ValueFlags, 3> params;   // [0] integer, [1] float, [2] text
  std::array<ValueFlags, 3> returns;
};

struct TaskContext {
  TaskContext();
  TaskContext(TaskContext&&) noexcept;
  TaskContext& operator=(TaskContext&&) noexcept;
  ~TaskContext();

  int64_t pass_stamp = 0;          // run pass of the runner's last visit
  uint8_t cannot_end = 0;          // "SYSTEM": the end-task command refuses it
  uint8_t clear_text_request = 0;  // reset the shared text buffer before the next turn
  uint8_t enable_a = 1, enable_b = 1;  // the task (or the whole group) runs only when both are 1
  std::array<int32_t, 2> message_markers{};
  int32_t frame_wait = 0;          // visits still to skip
  uint32_t time_wait = 0;          // tick until which the task sleeps; 0 = none

  // Position: the image of the script file being executed (its tables) and
  // the index of the next instruction.
  const ScriptImage* image = nullptr;
  uint16_t script = 0;
  int32_t index = 0;
  int32_t last_executed = 0;  // the instruction the task ran last (its line is reported)

  uint8_t block_depth = 0;
  uint8_t call_depth = 0;
  uint8_t loop_depth = 0;
  std::array<BlockEntry, kMaxDepth> blocks;
  std::array<LoopEntry, kMaxDepth> loops;
  std::array<std::unique_ptr<CallFrame>, kMaxDepth> calls;  // frame 0 always exists

  // Start parameters given by the task-start command, 1-based.
  std::array<int64_t, kMaxValues + 1> start_ints{};
  std::array<double, kMaxValues + 1> start_floats{};
  std::array<std::string, kMaxValues + 1> start_texts;

  // Frame d, allocated on first use.
  CallFrame& Frame(int d);
};

using TaskTree = core::ObjectTree<TaskContext>;
using TaskNode = TaskTree::Node;

}  // namespace kr::vm
