// The compiled script files in krbin: what the script compiler writes and
// the engine reads. Every file has a plain struct, a reader and a writer, so
// krcom and the engine share one definition of each layout and can never
// drift apart. Writers take the structs as they are and produce the exact
// bytes; readers check every field against the data they were given, so a
// truncated or damaged file ends in a numbered error, never in a read past
// the buffer or in an allocation the size of a damaged count.
//
// All integers are little-endian. Texts are Shift-JIS. Header bytes the
// engine does not interpret are kept in the structs (`magic`, `reserved`) so
// that a file read and written again is byte for byte the same.
//
// Errors of the readers (the file name is the error's text argument):
//   104010 [name]  the file is too short for its fields, or a count, offset
//                  or length points outside the file
//   105000         krt.kbn: format number other than 555
//   901030         krt_list.kbn: script number outside 0..F-1
// krcfg.kbn has its own module (core/engine_config.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/error_numbers.h"

namespace kr::vm {

// File names as the file-access layer takes them.
inline constexpr char kCommandListFileName[] = "krbin\\krc.kbn";
inline constexpr char kVariableTableFileName[] = "krbin\\krt.kbn";
inline constexpr char kScriptListFileName[] = "krbin\\krt_list.kbn";
inline constexpr char kVariableDefinitionsFileName[] = "krbin\\krv.kbn";
inline constexpr char kLabelFileName[] = "krbin\\krl.kbn";
inline constexpr char kErrorTextFileName[] = "krbin\\kre.kbn";
// "krbin\krt%05d.kbn": script 12 is krbin\krt00012.kbn.
std::string ScriptFileName(uint32_t script_number);

using core::kErrorFileUnreadable;
inline constexpr int32_t kErrorVariableTableFormat = 105000;
inline constexpr int32_t kErrorScriptNumberRange = 901030;

// The depth of the task stacks (blocks, loops, calls): 64 entries, so every
// depth a file gives must stay below it.
inline constexpr int kMaxDepth = 64;

using Magic8 = std::array<uint8_t, 8>;
// Bytes 0..7 the compiler writes into each file; the engine ignores them.
Magic8 MakeMagic(std::string_view text);

// ---------------------------------------------------------------------------
// krc.kbn: the command list.
//   0   8 bytes  magic (not interpreted)
//   8   u32      number of commands N
//   12  4 bytes  reserved (not interpreted)
//   16  N command entries, packed: name NUL-terminated, u8 A = argument
//       count, A argument entries (name NUL-terminated, u8 kind, u8 check);
//       then 37 NUL-terminated C run-time error texts (errno 0..36); then the
//       256-byte key-name table.
// The position of a command is its command code; the position of an argument
// within its command is the argument id that argument records carry.

// `argument kind`.
inline constexpr uint8_t kArgNumber = 0;  // evaluated to a 64-bit integer
inline constexpr uint8_t kArgText = 1;    // evaluated to a text
inline constexpr uint8_t kArgRaw = 2;     // the handler evaluates the expression itself
inline constexpr int kRuntimeErrorTextCount = 37;
inline constexpr int kKeyNameCount = 256;

struct ArgumentDeclaration {
  std::string name;   // used only in error messages
  uint8_t kind = 0;   // kArgNumber, kArgText, kArgRaw
  uint8_t check = 0;  // 0 none, 1..28 range check applied after evaluation
  bool operator==(const ArgumentDeclaration&) const = default;
};

struct CommandDeclaration {
  std::string name;
  std::vector<ArgumentDeclaration> arguments;  // at most 255 (the count is one byte)
  bool operator==(const CommandDeclaration&) const = default;
};

struct CommandList {
  Magic8 magic = MakeMagic("KRC");
  std::array<uint8_t, 4> reserved{};
  std::vector<CommandDeclaration> commands;
  std::array<std::string, kRuntimeErrorTextCount> runtime_error_texts;  // C run-time errno 0..36
  std::array<uint8_t, kKeyNameCount> key_names{};  // key name k of the language -> key slot
  bool operator==(const CommandList&) const = default;
};

Result<CommandList> ParseCommandList(std::span<const uint8_t> file);
std::vector<uint8_t> WriteCommandList(const CommandList& list);

// ---------------------------------------------------------------------------
// krt.kbn: the variable-table header.
//   0   4 bytes  magic (not interpreted)
//   4   u32      format number, 555
//   8   u32      highest variable number V (the table holds 0..V)
//   12  u32      a count reported by system variable 124
// The engine keeps variable numbers in 16 bits, so V above 65535 is refused
// as a damaged file.

inline constexpr uint32_t kVariableTableFormat = 555;
inline constexpr uint32_t kMaxHighestVariable = 65535;

struct VariableTableInfo {
  std::array<uint8_t, 4> magic = {'K', 'R', 'T', 0};
  uint32_t format = kVariableTableFormat;
  uint32_t highest_variable = 999;
  uint32_t reported_count = 0;
  bool operator==(const VariableTableInfo&) const = default;
};

Result<VariableTableInfo> ParseVariableTableInfo(std::span<const uint8_t> file);
std::vector<uint8_t> WriteVariableTableInfo(const VariableTableInfo& info);

// ---------------------------------------------------------------------------
// krt_list.kbn: the script files.
//   0   8 bytes  magic
//   8   u32      number of script files F
//   12  F entries of 28 + L bytes: u32 script number (0..F-1), u32 name
//       length L, L bytes of the source name (no terminator), 16 bytes not
//       interpreted, u32 value (reported by the script-file information
//       command, kept in file order).

struct ScriptListEntry {
  uint32_t number = 0;
  std::string name;  // source file name, Shift-JIS
  std::array<uint8_t, 16> extra{};
  uint32_t value = 0;
  bool operator==(const ScriptListEntry&) const = default;
};

struct ScriptList {
  Magic8 magic = MakeMagic("KRTLIST");
  std::vector<ScriptListEntry> entries;  // in file order
  bool operator==(const ScriptList&) const = default;
};

Result<ScriptList> ParseScriptList(std::span<const uint8_t> file);
std::vector<uint8_t> WriteScriptList(const ScriptList& list);

// ---------------------------------------------------------------------------
// krv.kbn: variable definitions with their initial values.
//   0   8 bytes  magic
//   8   u16      number of records
//   10  records, packed: u8 scope, u8 class, u16 script number, u16 variable
//       number, u8 type, u8 dimension count D, D x u32 sizes (outermost
//       first), then the initial value: type 1 i64, type 2 double, type 3
//       u16 length K and K bytes of compiled text expression.
// A record of another type has no encoded length and makes the file damaged;
// so do more than 8 dimensions.

inline constexpr uint8_t kScopeGlobal = 1;      // applied at start-up and by reset-by-class
inline constexpr uint8_t kScopeScript = 2;      // applied when its script file is loaded
inline constexpr uint8_t kScopeGlobalKept = 3;  // applied at start-up; reset-by-class leaves it
inline constexpr uint8_t kTypeNone = 0;
inline constexpr uint8_t kTypeInteger = 1;
inline constexpr uint8_t kTypeFloat = 2;
inline constexpr uint8_t kTypeText = 3;
inline constexpr int kMaxDimensions = 8;

struct VariableDefinition {
  uint8_t scope = kScopeGlobal;
  uint8_t cls = 0;              // class byte (reset-by-class selects classes 1..4)
  uint16_t script = 0;          // scope 2: the script number it belongs to
  uint16_t number = 0;          // variable number
  uint8_t type = kTypeInteger;  // kTypeInteger, kTypeFloat, kTypeText
  std::vector<uint32_t> dims = {1};  // 0..8 sizes, outermost first
  int64_t int_value = 0;        // type 1
  double float_value = 0;       // type 2
  std::vector<uint8_t> text_expression;  // type 3: compiled text expression (at most 65535 bytes)
  bool operator==(const VariableDefinition&) const = default;
};

struct VariableDefinitions {
  Magic8 magic = MakeMagic("KRV");
  std::vector<VariableDefinition> records;  // at most 65535
  bool operator==(const VariableDefinitions&) const = default;
};

Result<VariableDefinitions> ParseVariableDefinitions(std::span<const uint8_t> file);
std::vector<uint8_t> WriteVariableDefinitions(const VariableDefinitions& defs);

// ---------------------------------------------------------------------------
// krl.kbn: labels, sorted by hash.
//   0     8 bytes     magic
//   8     u32         number of labels L
//   12    256 x u32   bucket table: for each top byte of a hash, the index of
//                     the first label with that top byte (entry 0 is taken
//                     as 0 on load)
//   1036  L records, packed: u8 name length n, n name bytes, u32 hash, u32
//         instruction index, u16 script number, u8 block depth, u8 loop depth
//         (both below kMaxDepth).
// Lookup scans from the bucket of the hash's top byte to the end of the table.

struct LabelRecord {
  std::string name;          // at most 255 bytes
  uint32_t hash = 0;         // LabelHash(name)
  uint32_t index = 0;        // instruction index within its script file
  uint16_t script = 0;       // script number
  uint8_t block_depth = 0;   // depths at the label, relative to the enclosing subroutine
  uint8_t loop_depth = 0;
  bool operator==(const LabelRecord&) const = default;
};

struct LabelFile {
  Magic8 magic = MakeMagic("KRL");
  std::array<uint32_t, 256> buckets{};
  std::vector<LabelRecord> labels;
  bool operator==(const LabelFile&) const = default;
};

// MurmurHash2 of the name bytes with seed 0.
uint32_t LabelHash(std::string_view name);
// Builds a label file from labels in any order: computes every hash, sorts
// the labels by hash (labels of equal hash keep their order) and fills the
// buckets (a top byte without labels points at the first label of a higher
// top byte, or at L).
LabelFile BuildLabelFile(std::vector<LabelRecord> labels);

Result<LabelFile> ParseLabelFile(std::span<const uint8_t> file);
std::vector<uint8_t> WriteLabelFile(const LabelFile& labels);

// ---------------------------------------------------------------------------
// kre.kbn: the texts of numbered engine errors.
//   0   8 bytes  magic
//   8   u32      number of messages M (the engine keeps the first 256)
//   12  4 bytes  reserved
//   16  M entries: u32 error number, NUL-terminated message.

struct ErrorTextFile {
  Magic8 magic = MakeMagic("KRE");
  std::array<uint8_t, 4> reserved{};
  std::vector<std::pair<int32_t, std::string>> texts;
  bool operator==(const ErrorTextFile&) const = default;
};

Result<ErrorTextFile> ParseErrorTexts(std::span<const uint8_t> file);
std::vector<uint8_t> WriteErrorTexts(const ErrorTextFile& texts);

// ---------------------------------------------------------------------------
// krt%05d.kbn: the compiled program of one source file.
//   0   8 bytes  magic
//   8   u32      number of instructions I
//   12  u32      size of section 1 (instructions), 4 x I
//   16  u32      size of section 2 (argument records), 12 x the argument count
//   20  u32      size of section 3 (expression data)
//   24  u32      size of section 4 (line table), 4 x I
//   28  4 bytes  reserved
//   32  sections 1..4 back to back, each XORed with the script key: byte i
//       of a section (i from 0 at the section start) with key byte i mod 4,
//       where key byte 0 is bits 31..24 of the CRC-32 of the game identifier.
// Section 1: per instruction u8 command code, u8 argument count, u16 word.
// Section 2: the argument records of all instructions in order, 12 bytes
//   each: u8 argument id, u8 (not interpreted), u8 evaluator selector, u8
//   assignment operator, u32 expression length (or a jump target / label),
//   u32 expression offset within section 3.
// Section 4: per instruction the u32 source line.

inline constexpr size_t kScriptHeaderSize = 32;
inline constexpr size_t kArgumentRecordSize = 12;
inline constexpr size_t kInstructionRecordSize = 4;

struct ArgumentRecord {
  uint8_t id = 0;
  uint8_t unused = 0;
  uint8_t selector = 1;  // evaluator selector; with `op` also a label number for the call command
  uint8_t op = 0;        // assignment operator 0..8
  uint32_t length = 0;   // expression length, jump target, or pre-resolved label
  uint32_t offset = 0;   // expression offset within section 3
  bool operator==(const ArgumentRecord&) const = default;
};

struct ScriptInstruction {
  uint8_t command = 0;
  uint16_t word = 0;
  uint32_t line = 0;
  std::vector<ArgumentRecord> args;  // at most 255 (the count is one byte)
  bool operator==(const ScriptInstruction&) const = default;
};

struct ScriptFile {
  Magic8 magic = MakeMagic("KRT");
  std::array<uint8_t, 4> reserved{};
  std::vector<ScriptInstruction> instructions;
  std::vector<uint8_t> expressions;  // section 3
  bool operator==(const ScriptFile&) const = default;
};

// Where the sections of a checked script file image lie.
struct ScriptSections {
  uint32_t instruction_count = 0;
  size_t instructions = 0, arguments = 0, expressions = 0, lines = 0;  // offsets in the image
  size_t expression_bytes = 0;
};

// XORs a buffer with the key bytes (the operation is its own inverse).
void ScrambleSection(std::span<uint8_t> section, uint32_t key);

// Checks the header of a script file image, descrambles its four sections in
// place and checks that the argument records of all instructions fit section
// 2. `name` is the name shown in the error (104010).
Result<ScriptSections> DescrambleScriptImage(std::span<uint8_t> image, uint32_t key, std::string_view name);

Result<ScriptFile> ParseScriptFile(std::span<const uint8_t> file, uint32_t key, std::string_view name = "");
std::vector<uint8_t> WriteScriptFile(const ScriptFile& script, uint32_t key);

}  // namespace kr::vm
