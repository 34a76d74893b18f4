// A loaded script file: the descrambled file image, used in place, and the
// per-instruction tables built from it. Images are loaded once, on first
// use of their script number, and stay for the whole run.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/command_table.h"
#include "vm/expression.h"

namespace kr::vm {

// An argument record as the loader read it: its fields, its expression
// (with the decoded program when there is one), and whether the expression
// is one plain script-variable token (an assignment target read directly).
struct DecodedRecord {
  Expression expression;  // data null when the record points outside the expression data
  uint32_t simple_variable = 0;  // 1000 and above, else 0
  uint32_t simple_offset = 0;    // that variable's byte offset in the variable table
  uint8_t id = 0;
  uint8_t selector = 0;
  uint8_t op = 0;
  uint32_t length = 0;
  uint32_t offset = 0;
};

// What the runner and the argument parser need of one instruction, in one
// record: the handler to call with its owner, and where its argument
// records are.
struct InstructionSlot {
  CommandHandler handler = nullptr;
  void* owner = nullptr;
  uint8_t* args = nullptr;  // first argument record (12 bytes each) in the image
  const DecodedRecord* decoded = nullptr;  // the same records decoded, arg_count of them
  uint16_t word = 0;        // instruction word (value counts of call and return)
  uint8_t arg_count = 0;
  uint8_t command = 0;
  uint8_t hot = 0;  // detail::HotKind: the runner takes the handler's step itself
};

struct ScriptImage {
  uint16_t number = 0;
  int32_t count = 0;                    // instructions
  std::vector<uint8_t> file;            // the descrambled image; argument records are patched in place
  std::vector<InstructionSlot> code;    // count + 1: the extra slot ends a task that runs off the end
  std::vector<uint32_t> lines;          // count + 1 source lines
  const uint8_t* expressions = nullptr; // section 3
  uint32_t expression_bytes = 0;
  // Every argument record decoded once at load (the records themselves stay
  // in the image for the handlers that read their bytes), and the programs
  // of the expressions that have one.
  const uint8_t* records = nullptr;     // section 2
  std::vector<DecodedRecord> decoded;
  std::vector<ExpressionProgram> programs;
  std::vector<ProgramOp> program_ops;
};

// Reading an argument record in place.
inline uint32_t RecordU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void RecordPutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kr::vm
