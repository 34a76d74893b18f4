/*
 * Implements the script machine: it loads the compiled data files and script images, binds each
 * instruction slot to its command handler, runs tasks pass by pass, parses and range-checks a
 * command's arguments, and stores values into variables. LoadCompiledScript must succeed first,
 * because its tables (error texts, argument kinds and checks, variable table size, script list,
 * labels) feed every later step. LoadScript then loads a script file on first use: it builds the
 * slots, resolves literal labels into the records, decodes the records and binds the handlers.
 * RunPass walks the task tree through RunGroup and RunTask, which run instructions until a handler
 * yields, the machine stops or the pass budget runs out. Handlers call Parse, which fills args_
 * from current_slot_, the slot the runner noted last.
 */
#include "vm/machine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/sjis.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "resources/file_access.h"
#include "vm/argument_checks.h"
#include "vm/commands_internal.h"
#include "vm/hot_commands.h"

namespace kr::vm {
namespace {

// Report numbers for the argument checks in Parse; each report takes the command and argument
// names and the value, plus the bounds where they apply.
constexpr int32_t kErrorRangeCheck = 101000;
constexpr int32_t kErrorBelowMinimum = 101010;
constexpr int32_t kErrorColourOrNone = 101020;
constexpr int32_t kErrorColour = 101030;
constexpr int32_t kErrorAboveThree = 101210;
constexpr int32_t kErrorBelowZero = 101220;
// Name under which StartSystemTask finds or creates the system task, and the label that task
// starts at.
constexpr char kSystemTaskName[] = "SYSTEM";
constexpr char kSystemStartLabel[] = "SYSTEM_START";

// Inclusive bounds for the range checks in Parse; min and max are both allowed values.
struct Range {
  int64_t min, max;
};

}  // namespace

// ---------------------------------------------------------------------------
// Task context

TaskContext::TaskContext() { calls[0] = std::make_unique<CallFrame>(); }
TaskContext::TaskContext(TaskContext&&) noexcept = default;
TaskContext& TaskContext::operator=(TaskContext&&) noexcept = default;
TaskContext::~TaskContext() = default;

CallFrame& TaskContext::Frame(int d) {
  auto& f = calls[static_cast<size_t>(d)];
  if (!f) f = std::make_unique<CallFrame>();
  return *f;
}

// ---------------------------------------------------------------------------
// Construction and wiring

Machine::Machine(core::ErrorReporter& errors, platform::Clock& clock, platform::Dialogs& dialogs,
                 std::atomic<uint8_t>& stop_flag)
    : errors_(errors), clock_(clock), dialogs_(dialogs), stop_(stop_flag), debug_log_(dialogs) {
  evaluator_ = std::make_unique<Evaluator>(*this);
  // One row of kArgumentIds entries per command slot, indexed through Key(code, id); Parse reads
  // each argument's kind and check from here. Everything stays 0 until LoadCompiledScript fills
  // the tables.
  kinds_.assign(static_cast<size_t>(kCommandSlots + 1) * kArgumentIds, 0);
  checks_.assign(kinds_.size(), 0);
  command_options_.fill(1);
  base_paths_ = {"W0", "S0", "", "M0"};
  eval_text_ = std::make_unique<char[]>(kTextSlotSize);
  text_scratch_ = std::make_unique<char[]>(kTextSlotSize);
  // Until the variable table file is read, the table holds only the numbers below the first script
  // variable.
  vars_.Reset(kFirstScriptVariable);
  // Seeded from the clock, so runs differ until SeedRandom sets fixed seeds.
  mt_.seed(clock.NowMs());
  RegisterVmCommands(*this);
}

Machine::~Machine() = default;

void Machine::RegisterCommand(int slot, CommandHandler handler, void* owner, CommandSpecialiser specialise) {
  commands_.Register(slot, handler, owner, specialise);
  // Files loaded before the registration get the new handler too.
  for (auto& image : images_) {
    if (!image) continue;
    for (int32_t i = 0; i < image->count; ++i) {
      InstructionSlot& s = image->code[static_cast<size_t>(i)];
      if (s.command == slot) BindHandler(s);
    }
  }
}

// Binds the handler registered for the slot's command. A specialiser may return a handler fitted
// to this slot, with its own owner, and that handler replaces the plain one. The hot kind is taken
// from the final handler, so the runner's inline steps follow whichever handler was bound.
void Machine::BindHandler(InstructionSlot& slot) const {
  const CommandEntry& entry = commands_.Get(slot.command);
  slot.handler = entry.handler;
  slot.owner = entry.owner;
  if (entry.specialise) {
    // The specialiser may rewrite this copy; the copy is stored only when a specialised handler
    // comes back.
    void* owner = entry.owner;
    if (CommandHandler special = entry.specialise(slot, &owner)) {
      slot.handler = special;
      slot.owner = owner;
    }
  }
  slot.hot = detail::HotKindOf(slot.handler);
}

void Machine::SetEnvironment(const MachineEnvironment& env) {
  env_ = env;
  debug_log_.SetFolder(env.game_folder_host);
}

// The range first..last is inclusive, and numbers at or beyond kSystemVariableCount are skipped. A
// later call replaces earlier providers for the same numbers.
void Machine::ProvideSystemVariables(uint32_t first, uint32_t last, core::SystemVariableProvider* provider) {
  for (uint32_t n = first; n <= last && n < kSystemVariableCount; ++n) providers_[n] = provider;
}

void Machine::SeedRandom(uint32_t mt_seed, uint32_t c_seed) {
  mt_.seed(mt_seed);
  c_random_ = c_seed;
}

int32_t Machine::CRandom() {
  // The C library generator the effects were written against: a 32-bit
  // linear congruence whose bits 16..30 are the result (0..32767).
  c_random_ = c_random_ * 214013u + 2531011u;
  // Worked example: from c_random_ = 0 the state becomes 2531011, and the result is 2531011 >> 16
  // = 38.
  return static_cast<int32_t>((c_random_ >> 16) & 0x7FFF);
}

uint32_t Machine::Now() const { return clock_.NowMs(); }

// Gives 0 when the environment has no frame counter.
int64_t Machine::frame_number() const { return env_.frame_number ? env_.frame_number->load() : 0; }

// ---------------------------------------------------------------------------
// Reports

uint8_t Machine::Fail(int32_t number, std::initializer_list<FormatArg> args) {
  // Handlers return this result directly, as in return m.Fail(...).
  Report(number, true, args);
  return kYieldError;
}

void Machine::Report(int32_t number, bool fatal, std::initializer_list<FormatArg> args) {
  // Without arguments the plain report is used. Otherwise the arguments go as a span over the
  // initializer list, which lives only for this call.
  if (args.size() == 0) {
    errors_.Report(number, fatal);
  } else {
    errors_.ReportFormatted(number, fatal, std::span<const FormatArg>(args.begin(), args.size()));
  }
}

bool Machine::CurrentLocation(std::string* script_name, int32_t* line) const {
  // Returns false before any task runs or before the script list is loaded. The line comes from
  // the instruction the runner last noted in current_index_.
  if (!current_task_ || !current_task_->image || script_names_.empty()) return false;
  *script_name = std::string(ScriptName(current_task_->image->number));
  *line = static_cast<int32_t>(LineOf(current_task_->image, current_index_));
  return true;
}

std::string_view Machine::CommandName(int code) const {
  // An empty view for a code outside the loaded command list, so a report can be formed for any
  // code.
  return code >= 0 && static_cast<size_t>(code) < command_names_.size() ? command_names_[static_cast<size_t>(code)]
                                                                          : std::string_view();
}

std::string_view Machine::ArgumentName(int code, int id) const {
  // Empty for an unknown command, or for an id beyond the arguments that command declares.
  if (code < 0 || static_cast<size_t>(code) >= argument_names_.size()) return {};
  const auto& names = argument_names_[static_cast<size_t>(code)];
  return id >= 0 && static_cast<size_t>(id) < names.size() ? names[static_cast<size_t>(id)] : std::string_view();
}

// Empty for a value outside the loaded runtime error table.
std::string_view Machine::RuntimeErrorText(int errno_value) const {
  return errno_value >= 0 && errno_value < kRuntimeErrorTextCount ? runtime_errors_[static_cast<size_t>(errno_value)]
                                                                   : std::string_view();
}

uint32_t Machine::LineOf(const ScriptImage* image, int32_t index) const {
  // The index may equal count: the image keeps a line for its end slot, which LoadScript copies
  // from the last instruction.
  if (!image || index < 0 || index > image->count) return 0;
  return image->lines[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Loading

bool Machine::LoadFile(std::string_view name, bool report, std::vector<uint8_t>* out) {
  // Without a file layer every load fails, with a missing-file report when one is asked for.
  if (!files_) {
    if (report) Report(kErrorFileMissing, false, {std::string(name)});
    return false;
  }
  resources::FileRecord record;
  // This count tells afterwards whether the file layer reported anything itself.
  const int before = errors_.report_count();
  if (files_->FileLoad(record, name, report, true) != 0) {
    // The file layer reports a missing file; a file found but not read is
    // reported here unless the layer already said something.
    if (report && errors_.report_count() == before) Report(kErrorFileUnreadable, false, {std::string(name)});
    return false;
  }
  *out = std::move(record.data);
  return true;
}

bool Machine::LoadCompiledScript() {
  std::vector<uint8_t> data;
  // Reports a parse error and gives false, so each step can return it directly.
  auto plain = [this](const Error& e) {
    errors_.Report(e, false, false);
    return false;
  };

  // 1. Error texts, first of all, so later reports find their texts.
  if (!LoadDataFile(kErrorTextFileName, &data)) return false;
  {
    auto texts = ParseErrorTexts(data);
    if (!texts) return plain(texts.error());
    errors_.SetTexts(std::move(texts->texts));
  }

  // 2. The command list.
  if (!LoadDataFile(kCommandListFileName, &data)) return false;
  {
    auto list = ParseCommandList(data);
    if (!list) return plain(list.error());
    command_names_.clear();
    argument_names_.clear();
    // The kinds and checks are cleared first, so a reload leaves no entries from an earlier list.
    // Commands or ids beyond the table keep their names but get no kind and no check.
    std::fill(kinds_.begin(), kinds_.end(), 0);
    std::fill(checks_.begin(), checks_.end(), 0);
    for (size_t code = 0; code < list->commands.size(); ++code) {
      const CommandDeclaration& c = list->commands[code];
      command_names_.push_back(c.name);
      argument_names_.emplace_back();
      for (size_t id = 0; id < c.arguments.size(); ++id) {
        argument_names_.back().push_back(c.arguments[id].name);
        if (code < kCommandSlots && id < kArgumentIds) {
          kinds_[Key(static_cast<int>(code), static_cast<int>(id))] = c.arguments[id].kind;
          checks_[Key(static_cast<int>(code), static_cast<int>(id))] = c.arguments[id].check;
        }
      }
    }
    runtime_errors_ = list->runtime_error_texts;
    key_names_ = list->key_names;
  }

  // 3. The size of the variable table.
  if (!LoadDataFile(kVariableTableFileName, &data)) return false;
  {
    auto info = ParseVariableTableInfo(data);
    if (!info) return plain(info.error());
    // The table is sized to the highest variable number plus one. A definition numbered beyond
    // that fails in ApplyDefinition.
    vars_.Reset(info->highest_variable + 1);
    reported_count_ = info->reported_count;
  }

  // 4. The script files.
  if (!LoadDataFile(kScriptListFileName, &data)) return false;
  {
    auto list = ParseScriptList(data);
    if (!list) return plain(list.error());
    const size_t count = list->entries.size();
    // Names are placed by each entry's number, so entries may come in any order, but each number
    // must be below the entry count. Values follow file order.
    script_names_.assign(count, std::string());
    script_values_.clear();
    for (const auto& e : list->entries) {
      script_names_[e.number] = e.name;
      script_values_.push_back(e.value);
    }
    // Images are dropped, and one empty place is kept per script for LoadScript to fill on first
    // use.
    images_.clear();
    images_.resize(count);
  }

  // 5. Variable definitions, kept for script-local definitions and resets.
  if (!LoadDataFile(kVariableDefinitionsFileName, &data)) return false;
  {
    auto defs = ParseVariableDefinitions(data);
    if (!defs) return plain(defs.error());
    definitions_ = std::move(*defs);
  }

  // 6. The start-up definitions: every global one, in file order.
  for (const auto& d : definitions_.records) {
    // Only global scopes are applied here; script-scoped definitions are applied when their script
    // loads.
    if (d.scope != kScopeGlobal && d.scope != kScopeGlobalKept) continue;
    if (!ApplyDefinition(d)) return false;
  }

  // 7. Labels. The file is read without the file layer's report; a missing
  // label file still stops start-up with a message.
  if (!LoadFile(kLabelFileName, false, &data)) {
    Report(kErrorFileMissing, false, {std::string(kLabelFileName)});
    return false;
  }
  {
    auto labels = ParseLabelFile(data);
    if (!labels) return plain(labels.error());
    labels_.Assign(std::move(*labels));
  }
  return true;
}

// For a text variable, the initial text expression is evaluated into eval_text_. initial.text only
// views that buffer, so it must be used before the buffer is written again.
bool Machine::ApplyDefinition(const VariableDefinition& d) {
  if (d.number >= vars_.size()) {
    Report(kErrorDefinitionRange, true, {int64_t{d.number}});
    return false;
  }
  InitialValue initial;
  initial.integer = d.int_value;
  initial.real = d.float_value;
  uint32_t length = 0;
  if (d.type == kTypeText) {
    Expression e{d.text_expression.data(), static_cast<uint32_t>(d.text_expression.size()), 3};
    // An empty expression is not evaluated and leaves the initial text empty.
    if (!d.text_expression.empty() && !evaluator_->Text(e, eval_text_.get(), &length)) return false;
    initial.text = std::string_view(eval_text_.get(), length);
  }
  auto status = vars_.Define(d.number, d.cls, d.type, d.dims, initial);
  if (!status) {
    errors_.Report(status.error(), true, true);
    return false;
  }
  return true;
}

// Applies the definitions of one scope in file order; for script scope, only those of the given
// script. It stops at the first failure.
bool Machine::ApplyDefinitions(uint8_t scope, uint16_t script) {
  for (const auto& d : definitions_.records) {
    if (d.scope != scope || (scope == kScopeScript && d.script != script)) continue;
    if (!ApplyDefinition(d)) return false;
  }
  return true;
}

const ScriptImage* Machine::LoadScript(uint32_t n) {
  // Every later call for an already loaded script returns the cached image. Otherwise the steps
  // run in this order: read, descramble, build the slots, resolve labels, decode records, bind
  // handlers. Decoding reads the label numbers written into the records, and binding follows
  // decoding because slot.decoded is set there and a specialiser receives the slot.
  if (n >= images_.size()) {
    Report(kErrorFileMissing, true, {ScriptFileName(n)});
    return nullptr;
  }
  if (images_[n]) return images_[n].get();
  const std::string name = ScriptFileName(n);
  auto image = std::make_unique<ScriptImage>();
  if (!LoadFile(name, false, &image->file)) {
    Report(kErrorFileMissing, true, {name});
    return nullptr;
  }
  auto sections = DescrambleScriptImage(image->file, env_.script_key, name);
  // On a failed descramble the error is reported, followed by the environment's hint if it has
  // one.
  if (!sections) {
    errors_.Report(sections.error(), true, true);
    if (!env_.descramble_hint.empty()) errors_.Notice("note", env_.descramble_hint);
    return nullptr;
  }
  const ScriptSections& s = *sections;
  image->number = static_cast<uint16_t>(n);
  image->count = static_cast<int32_t>(s.instruction_count);
  image->code.resize(s.instruction_count + 1u);
  image->lines.resize(s.instruction_count + 1u);
  uint8_t* base = image->file.data();
  // Argument records lie back to back in instruction order, so each slot's records start where the
  // previous slot's end. A slot with 3 arguments moves the offset on by 3 * kArgumentRecordSize.
  size_t record = s.arguments;
  for (uint32_t i = 0; i < s.instruction_count; ++i) {
    const uint8_t* in = base + s.instructions + i * kInstructionRecordSize;
    InstructionSlot& slot = image->code[i];
    slot.command = in[0];
    slot.arg_count = in[1];
    // Little-endian: the bytes 0x34, 0x12 give 0x1234.
    slot.word = static_cast<uint16_t>(in[2] | in[3] << 8);
    // Slots point into the file buffer owned by the image, so that buffer must not be resized
    // after this.
    slot.args = base + record;
    record += kArgumentRecordSize * slot.arg_count;
    image->lines[i] = RecordU32(base + s.lines + i * 4);
  }
  // The slot after the last instruction: a task that runs off the end of
  // its file stops there with an error instead of reading past the table.
  InstructionSlot& end = image->code[s.instruction_count];
  end.handler = [](Machine& m, void*) -> uint8_t {
    m.current_task()->index = m.current_index();
    return m.Fail(kErrorUnknownCommand);
  };
  end.args = base + record;
  end.command = 0xFF;
  image->lines[s.instruction_count] = s.instruction_count ? image->lines[s.instruction_count - 1] : 0;
  image->expressions = base + s.expressions;
  image->expression_bytes = static_cast<uint32_t>(s.expression_bytes);
  image->records = base + s.arguments;

  ScriptImage* loaded = image.get();
  images_[n] = std::move(image);
  ResolveLabels(*loaded);
  DecodeRecords(*loaded);
  for (int32_t i = 0; i < loaded->count; ++i) BindHandler(loaded->code[static_cast<size_t>(i)]);
  ApplyDefinitions(kScopeScript, static_cast<uint16_t>(n));
  return loaded;
}

// Command 42 slots: the first argument's text is looked up, and a label found there is written
// into the record's second word plus 0x10000000 (label 5 gives 0x10000005). Command 43 slots: each
// argument with id 0 gets its label number in the selector and op bytes.
void Machine::ResolveLabels(ScriptImage& image) {
  // Label names that are literals are looked up once here; names computed
  // from variables fail in this mode and are looked up when executed.
  evaluator_->set_load_time_mode(true);
  for (int32_t i = 0; i < image.count; ++i) {
    InstructionSlot& slot = image.code[static_cast<size_t>(i)];
    if (slot.command == 42 && slot.arg_count > 0) {
      uint8_t* rec = slot.args;
      uint32_t length = 0;
      const Expression e = ExpressionOf(image, rec);
      if (evaluator_->Text(e, eval_text_.get(), &length)) {
        const int32_t label = labels_.Find(std::string_view(eval_text_.get(), length));
        if (label >= 0) RecordPutU32(rec + 4, static_cast<uint32_t>(label) + 0x10000000u);
      }
    } else if (slot.command == 43) {
      for (int k = 0; k < slot.arg_count; ++k) {
        uint8_t* rec = slot.args + kArgumentRecordSize * k;
        if (rec[0] != 0) continue;
        // Cleared first, so a name that is not found, or a number that does not fit, leaves 0.
        // Label 300 (0x12C) is stored as bytes 0x2C, 0x01. Label 0 is never stored, so it is
        // looked up by name.
        rec[2] = rec[3] = 0;
        uint32_t length = 0;
        Expression e = ExpressionOf(image, rec);
        e.selector = 3;  // the record's selector byte now holds the label number
        if (evaluator_->Text(e, eval_text_.get(), &length)) {
          const int32_t label = labels_.Find(std::string_view(eval_text_.get(), length));
          // Only numbers that fit the 16-bit field are stored; 0 means
          // "look up by name".
          if (label > 0 && label <= 0xFFFF) {
            rec[2] = static_cast<uint8_t>(label);
            rec[3] = static_cast<uint8_t>(label >> 8);
          }
        }
      }
    }
  }
  // Load-time mode is switched off again, so later evaluations can resolve computed names.
  evaluator_->set_load_time_mode(false);
}

// Decodes every argument record of a loaded image (after the labels were
// resolved into them): the fields, the expression, and its program.
void Machine::DecodeRecords(ScriptImage& image) {
  // The end slot's args point just past the last record, so its distance from the first record
  // gives the record count.
  const size_t count =
      static_cast<size_t>(image.code[static_cast<size_t>(image.count)].args - image.records) / kArgumentRecordSize;
  image.decoded.assign(count, DecodedRecord{});
  image.programs.clear();
  image.program_ops.clear();
  std::vector<std::pair<size_t, uint32_t>> owners;  // (record, first op) per program
  for (size_t k = 0; k < count; ++k) {
    const uint8_t* rec = image.records + k * kArgumentRecordSize;
    DecodedRecord& d = image.decoded[k];
    d.expression = ExpressionOf(image, rec);
    d.id = rec[0];
    d.selector = rec[2];
    d.op = rec[3];
    d.length = RecordU32(rec + 4);
    d.offset = RecordU32(rec + 8);
    const Expression& e = d.expression;
    if (!e.data) continue;
    // An expression of exactly this six-byte form names a single variable, whose number is in the
    // last two bytes (little-endian). For a script variable, the number and its byte offset into
    // the variable table are kept for AssignStep.
    if (e.length == 6 && e.data[0] == 'H' && e.data[1] == 3 && e.data[2] == 0 && e.data[3] == 0) {
      const uint32_t number = e.data[4] | static_cast<uint32_t>(e.data[5]) << 8;
      if (number >= kFirstScriptVariable) {
        d.simple_variable = number;
        // This is the variable's byte distance from element 0 of the table; for number 1000 and a
        // 64-byte Variable it would be 64000.
        d.simple_offset = static_cast<uint32_t>(number * sizeof(Variable));
      }
    }
    // The ops of all programs share one vector. Only each program's first op index is kept now,
    // because the vector may reallocate as later programs are appended.
    const uint32_t first = static_cast<uint32_t>(image.program_ops.size());
    ExpressionProgram program;
    if (DecodeExpressionProgram(e.data, e.length, &image.program_ops, &program)) {
      image.programs.push_back(program);
      owners.emplace_back(k, first);
    }
  }
  // Pointers are taken once both tables are complete.
  for (size_t i = 0; i < owners.size(); ++i) {
    ExpressionProgram& program = image.programs[i];
    program.ops = image.program_ops.data() + owners[i].second;
    image.decoded[owners[i].first].expression.program = &program;
  }
  // Each slot, the end slot included, points at the decoded record that matches its first argument
  // record.
  for (InstructionSlot& slot : image.code)
    slot.decoded = image.decoded.data() + static_cast<size_t>(slot.args - image.records) / kArgumentRecordSize;
}

void Machine::Enter(TaskContext& task, const ScriptImage* image, int32_t index) {
  task.image = image;
  task.script = image->number;
  // An index outside 0..count lands on the end slot.
  task.index = index < 0 || index > image->count ? image->count : index;
}

bool Machine::EnterLabel(TaskContext& task, int32_t label) {
  // The task's own image is reused when the label lies in the same script; otherwise that script
  // is loaded. Label indices above INT32_MAX are clamped, and Enter then sends them to the end
  // slot.
  if (label < 0 || static_cast<size_t>(label) >= labels_.size()) return false;
  const LabelRecord& l = labels_[static_cast<size_t>(label)];
  const ScriptImage* image = task.image && task.script == l.script ? task.image : LoadScript(l.script);
  if (!image) return false;
  Enter(task, image, static_cast<int32_t>(std::min<uint32_t>(l.index, 0x7FFFFFFF)));
  return true;
}

bool Machine::StartSystemTask() {
  // Finds or creates the system task, marks it as one that cannot end, and enters it at the start
  // label with that label's block and loop depths. A missing label is reported and gives false.
  if (!tasks_) return false;
  TaskNode* node = tasks_->Find(kSystemTaskName);
  if (!node) {
    auto created = tasks_->Create(kSystemTaskName, false, 100);
    if (!created) {
      errors_.Report(created.error(), true, false);
      return false;
    }
    node = *created;
  }
  TaskContext& t = node->payload;
  t.cannot_end = 1;
  const int32_t label = labels_.Find(kSystemStartLabel);
  if (label < 0) {
    Report(kErrorLabelNotFound, false, {std::string(kSystemStartLabel)});
    return false;
  }
  if (!EnterLabel(t, label)) return false;
  const LabelRecord& l = labels_[static_cast<size_t>(label)];
  t.block_depth = l.block_depth;
  t.loop_depth = l.loop_depth;
  return true;
}

// ---------------------------------------------------------------------------
// The runner

void Machine::RequestRerun(int64_t marker) {
  // When this is set, RunPass returns true. During the next pass, RunGroup skips children whose
  // order is above the marker until it reaches one at or below it, and then clears the marker.
  rerun_ = 1;
  resume_marker_ = marker;
}

void Machine::Bury(std::unique_ptr<TaskNode> node) {
  // Nodes removed during a pass are kept here until EndFrame, so they stay valid for any code
  // still pointing at them.
  if (node) graveyard_.push_back(std::move(node));
}

void Machine::EndFrame() { graveyard_.clear(); }

bool Machine::RunPass() {
  rerun_ = 0;
  ++pass_number_;
  // Each pass gets a fresh budget; a limit of 0 or less means no limit.
  pass_budget_ = instruction_limit_ > 0 ? instruction_limit_ : INT64_MAX;
  if (tasks_) RunGroup(tasks_->root());
  // Cleared after the pass, so nothing refers to a task between passes.
  current_task_ = nullptr;
  current_node_ = nullptr;
  return rerun_ != 0;
}

void Machine::RunGroup(TaskNode* group) {
  // The child of the highest order runs first; children of equal order run
  // in reverse order of insertion. Positions are taken afresh each time, so
  // tasks ended or started during the pass never leave a stale pointer here:
  // while the child list has not changed, position i is the previous
  // sibling of the last child; after a change it is looked up again.
  TaskNode* child = nullptr;
  uint64_t seen = 0;
  for (int i = group->child_count(); i >= 1; --i) {
    // For example, with the list unchanged, position 3 is reached by prev() from the child at
    // position 4. If a handler started a task in between, child_changes differs and ChildAt(3) is
    // used instead.
    child = child && group->child_changes() == seen ? child->prev() : group->ChildAt(i);
    seen = group->child_changes();
    if (!child) continue;
    if (rerun_ == 0 && resume_marker_ != 0) {
      if (child->order() > resume_marker_) continue;
      resume_marker_ = 0;
    }
    TaskContext& t = child->payload;
    // A node with either enable flag cleared is skipped; for a group, this skips all of its
    // children too.
    if (t.enable_a == 0 || t.enable_b == 0) continue;
    if (child->is_group()) {
      RunGroup(child);
      continue;
    }
    RunTask(child, t);
  }
}

void Machine::RunTask(TaskNode* node, TaskContext& t) {
  current_task_ = &t;
  current_node_ = node;
  t.pass_stamp = pass_number_;
  // A pending text reset for this task is done before its instructions run.
  if (t.clear_text_request) {
    t.clear_text_request = 0;
    text_.Reset();
  }
  // A frame wait drops by one on each visit. A time wait clears once the clock reaches it, tested
  // as a signed difference so the test survives a wrapping clock: with time_wait 4294967290 and
  // Now() 10, the difference is 16. The task runs only when both waits are zero.
  if (t.frame_wait != 0) --t.frame_wait;
  if (t.time_wait != 0 && static_cast<int32_t>(Now() - t.time_wait) >= 0) t.time_wait = 0;
  if (t.frame_wait != 0 || t.time_wait != 0) return;
  if (stopped() || !t.image) return;
  // A stale index is sent to the end slot, so it is never read outside the table.
  if (t.index < 0 || t.index > t.image->count) t.index = t.image->count;

  if (env_.debug_mode == 0) {
    // The threaded-code loop: one indirect call per instruction. The task's
    // position, its code, the pass budget and the pause state live in locals
    // while the inline steps run, so consecutive steps do not wait on each
    // other's memory writes; they are written back before every handler call
    // (a handler may read them, jump, switch files, pause or run another
    // task's pass) and read again after it. The inline steps read none of
    // the machine's current-instruction state, so that is noted only for the
    // handlers and when the loop ends.
    int32_t index = t.index;
    const InstructionSlot* code = t.image->code.data();
    int64_t budget = pass_budget_;
    bool direct = direct_;
    for (;;) {
      // The index moves on before the step runs. A handler or LoopEndStep that jumps overwrites
      // it; any other step falls through to the next slot.
      const int32_t cur = index++;
      const InstructionSlot& slot = code[cur];
      // The loop end and the plain integer assignment are stepped here,
      // without the call; whatever they cannot do goes to the handler.
      bool stepped = false;
      // Inline steps run only while direct_ was set at the last check; otherwise the slot goes
      // through InactivePause.
      if (slot.hot != detail::kHotNone && direct) {
        switch (slot.hot) {
          case detail::kHotAssignSet:
            stepped = detail::AssignStep<false, true>(*this, static_cast<const DecodedRecord*>(slot.owner));
            break;
          case detail::kHotAssignAdd:
            stepped = detail::AssignStep<true, true>(*this, static_cast<const DecodedRecord*>(slot.owner));
            break;
          case detail::kHotLoopEnd:
            stepped = detail::LoopEndStep(t, index);
            break;
          default:
            break;
        }
      }
      if (stepped) [[likely]] {
        // An inline step still costs one unit of budget and checks the stop flag.
        if (!stopped() && --budget >= 0) [[likely]]
          continue;
        // The current instruction is noted only on leaving, for the task's last_executed and the
        // location of a report.
        current_index_ = cur;
        current_slot_ = &slot;
        if (budget < 0) StopEndlessPass();
        break;
      }
      current_index_ = cur;
      current_slot_ = &slot;
      t.index = index;
      pass_budget_ = budget;
      const uint8_t r = direct ? slot.handler(*this, slot.owner) : InactivePause(slot);
      index = t.index;
      budget = pass_budget_;
      if (r != 0 || stopped()) [[unlikely]]
        break;
      if (--budget < 0) [[unlikely]] {
        StopEndlessPass();
        break;
      }
      // Reloaded after every handler, because a handler may move the task into another file.
      code = t.image->code.data();
      direct = direct_;
    }
    t.index = index;
    pass_budget_ = budget;
  } else {
    for (;;) {
      const int32_t cur = t.index++;
      current_index_ = cur;
      const InstructionSlot& slot = t.image->code[static_cast<size_t>(cur)];
      current_slot_ = &slot;
      const uint8_t r = direct_ ? slot.handler(*this, slot.owner) : InactivePause(slot);
      // In debug mode, every 1024th instruction checks the mouse corners.
      if (++instruction_counter_ % 1024 == 0) CheckCorners();
      if (r != 0 || stopped()) break;
      if (--pass_budget_ < 0) {
        StopEndlessPass();
        break;
      }
    }
  }
  // Records the instruction that ran last in this pass.
  t.last_executed = current_index_;
}

void Machine::StopEndlessPass() {
  // Marks the limit as reached, tells the user, and sets the shared stop flag, so the runner stops
  // every task that follows.
  instruction_limit_reached_ = true;
  errors_.Notice("kirano", "the script ran " + std::to_string(instruction_limit_) +
                               " instructions in one frame without waiting, so the run stops here: a loop "
                               "without a wait (for example wait(frames = 1)) never lets a frame end");
  stop_.store(1);
}

uint8_t Machine::InactivePause(const InstructionSlot& slot) {
  // While paused, this polls the pause state and the message step every 10 ms. The instruction
  // runs only once the pause ends.
  while (paused_) {
    UpdatePauseState();
    const bool running = message_pump_ ? message_pump_() : true;
    if (!running || stopped() || !message_pump_) {
      // The instruction has not run: it runs when the task is next visited.
      // Without a message step (no window) the task only yields; the frame
      // pacing keeps the wait cheap.
      current_task_->index = current_index_;
      return kYield;
    }
    clock_.SleepMs(10);
  }
  return slot.handler(*this, slot.owner);
}

void Machine::RestartTimersAfter(uint32_t paused_ms) {
  // Moves each running timer's start on by the paused time, so elapsed time leaves the pause out:
  // a start of 1000 after a 500 ms pause becomes 1500. Timer 0 is left as it is.
  for (size_t k = 1; k < timers_.size(); ++k)
    if (timers_[k].running) timers_[k].start += paused_ms;
}

void Machine::UpdatePauseState() {
  // keep_running_ overrides the window state. Losing the active window starts a pause and notes
  // its time; regaining it ends the pause and shifts the timers. direct_ tells the runner whether
  // handlers may be called directly.
  if (keep_running_) {
    paused_ = false;
  } else if (!window_active_ && !paused_) {
    paused_ = true;
    pause_start_ = Now();
  } else if (window_active_ && paused_) {
    paused_ = false;
    RestartTimersAfter(Now() - pause_start_);
  }
  direct_ = keep_running_ || !paused_;
}

void Machine::StartTimers(uint32_t now) {
  // Timers from 1 on restart at now; timer 0 is not touched.
  for (size_t k = 1; k < timers_.size(); ++k) timers_[k] = ScriptTimer{true, now, 0};
}

void Machine::HoldClock(bool hold) {
  // Holding twice, or releasing when nothing is held, does nothing. A release shifts the timers by
  // the time held.
  if (hold && !clock_held_) {
    clock_held_ = true;
    hold_start_ = Now();
  } else if (!hold && clock_held_) {
    clock_held_ = false;
    RestartTimersAfter(Now() - hold_start_);
  }
}

void Machine::CheckCorners() {
  // Each corner within 8 pixels of the edge sets one bit, and the bits persist across checks, so
  // touching all four corners in any order gives 15 (with a width of 1920 the right edge is x >=
  // 1911). A yes/no dialog then appears; either answer clears the bits, and yes sets the stop
  // flag.
  int32_t x = 0, y = 0;
  if (!mouse_hook_ || !mouse_hook_(&x, &y)) return;
  const int32_t w = env_.desktop_width, h = env_.desktop_height;
  if (x <= 8 && y <= 8) corner_bits_ |= 1;
  if (x <= 8 && y >= h - 9) corner_bits_ |= 2;
  if (x >= w - 9 && y <= 8) corner_bits_ |= 4;
  if (x >= w - 9 && y >= h - 9) corner_bits_ |= 8;
  if (corner_bits_ != 15) return;
  corner_bits_ = 0;
  const platform::Answer answer =
      dialogs_.MessageBox(sjis::FromUtf8("[デバッグ機能]"),
                          sjis::FromUtf8("マウスによる画面四隅への移動を検出しました。\n\n強制的に終了します。よろしいですか？"),
                          platform::Buttons::kYesNo);
  if (answer == platform::Answer::kYes) stop_ = 1;
}

// ---------------------------------------------------------------------------
// The argument parser

int Machine::Parse(int code, bool text_uniform) {
  // Positions set by the previous parse are cleared through the ids it recorded. Only those
  // entries are touched, and an id missing now reads as not given.
  for (int k = 0; k < last_id_count_; ++k) args_.position_[last_ids_[static_cast<size_t>(k)]] = 0;
  const InstructionSlot& slot = current_slot();
  const int n = slot.arg_count;
  args_.count_ = n;
  last_id_count_ = n;
  // Arguments are numbered from 1, and position_ maps an id to its number, with 0 meaning absent.
  const DecodedRecord* rec = slot.decoded;
  const size_t row = Key(code, 0);
  for (int pos = 1; pos <= n; ++pos, ++rec) {
    ArgumentSlot& a = args_.slots_[static_cast<size_t>(pos)];
    const uint8_t id = rec->id;
    a.id = id;
    a.selector = rec->selector;
    a.op = rec->op;
    a.length = rec->length;
    a.offset = rec->offset;
    args_.position_[id] = static_cast<uint8_t>(pos);
    last_ids_[static_cast<size_t>(pos - 1)] = id;
    Expression e = rec->expression;
    // The kind from the command list decides the evaluation. Number and text arguments are
    // evaluated now; any other kind keeps the raw expression for the handler. A failed evaluation
    // ends Parse with -1.
    switch (kinds_[row + id]) {
      case kArgNumber:
        a.text_length = 0;  // no text from an earlier instruction shows through
        if (!evaluator_->Integer(e, &a.value)) return -1;
        a.ref = evaluator_->last_ref();
        break;
      case kArgText:
        if (!a.text) a.text = std::make_unique<char[]>(kTextSlotSize);
        if (text_uniform) e.selector = 3;
        if (!evaluator_->Text(e, a.text.get(), &a.text_length)) return -1;
        a.ref = evaluator_->last_ref();
        break;
      default:
        a.raw = e;
        break;
    }
    // Check 0 means none. 1 and 2 require at least 0 and 1. 28 allows 0 to 3. Values up to 27 use
    // the table bounds, with 26 and 27 bound to the screen width and height. Values above 28 are
    // not checked.
    const uint8_t check = checks_[row + id];
    if (check == 0) continue;
    const int64_t v = a.value;
    // The names are made only for a report.
    auto command = [&] { return std::string(CommandName(code)); };
    auto argument = [&] { return std::string(ArgumentName(code, id)); };
    if (check == 1 || check == 2) {
      const int64_t min = check == 1 ? 0 : 1;
      // The comma form reports the failure and returns -1 from Parse.
      if (v < min) return Fail(kErrorBelowMinimum, {command(), argument(), v, min}), -1;
    } else if (check == 28) {
      if (v < 0) return Fail(kErrorBelowZero, {command(), argument(), v}), -1;
      if (v > 3) return Fail(kErrorAboveThree, {command(), argument(), v, int64_t{3}}), -1;
    } else if (check <= 27) {
      Range r{kArgumentChecks[check].lo, kArgumentChecks[check].hi};
      if (check == 26 || check == 27) {
        int32_t w = env_.screen_width, h = env_.screen_height;
        // A screen-size hook, when set, overrides the environment's size; a width of 640 gives the
        // range 0..639.
        if (screen_size_) screen_size_(&w, &h);
        r = Range{0, int64_t{check == 26 ? w : h} - 1};
      }
      // Only the low 32 bits are compared.
      const uint32_t low = static_cast<uint32_t>(v);
      // One unsigned compare tests min <= low <= max. With min 0, max 639 and v = -1, low - 0 is
      // 4294967295, which exceeds 639; v = 4294967296 has low 0 and passes.
      if (low - static_cast<uint32_t>(r.min) > static_cast<uint32_t>(r.max - r.min)) {
        if (check == 24) return Fail(kErrorColourOrNone, {command(), argument(), v}), -1;
        if (check == 25) return Fail(kErrorColour, {command(), argument(), v}), -1;
        return Fail(kErrorRangeCheck, {command(), argument(), v, r.min, r.max}), -1;
      }
    }
  }
  return 0;
}

bool Machine::EvalText(const Expression& e, std::string_view* out) {
  uint32_t length = 0;
  // The view points into eval_text_ and is valid only until the next evaluation into that buffer.
  if (!evaluator_->Text(e, eval_text_.get(), &length)) return false;
  *out = std::string_view(eval_text_.get(), length);
  return true;
}

// ---------------------------------------------------------------------------
// Stores

uint8_t Machine::TypeOf(uint32_t number) const {
  // A defined variable gives its own type. Otherwise a number below kSystemVariableCount gives the
  // built-in type of that system variable, and any other number gives kTypeNone.
  const Variable* v = vars_.Find(number);
  if (v && v->type != kTypeNone) return v->type;
  return number < kSystemVariableCount ? BuiltInSystemVariableType(number) : kTypeNone;
}

bool Machine::StoreInteger(const VarRef& ref, int64_t value) {
  // Numbers below the first script variable go to the system-variable assigner, with the value
  // also given as a double. A nonzero result from a script store is a report number, which is
  // failed and gives false.
  if (ref.number < kFirstScriptVariable) return AssignSystem(ref, 0, Value{kTypeInteger, value, static_cast<double>(value), {}});
  const int32_t e = vars_.SetInteger(ref.number, ref.element, value);
  if (e != 0) return Fail(e), false;
  return true;
}

bool Machine::StoreFloat(const VarRef& ref, double value) {
  // A float for a system variable also carries its value truncated to an integer.
  if (ref.number < kFirstScriptVariable) return AssignSystem(ref, 0, Value{kTypeFloat, TruncateToInteger(value), value, {}});
  const int32_t e = vars_.SetFloat(ref.number, ref.element, value);
  if (e != 0) return Fail(e), false;
  return true;
}

VarRef Machine::ArgumentRef(int id) { return detail::ArgRef(*this, id); }

std::string Machine::TextOf(const VarRef& ref) { return detail::TextOf(*this, ref); }

bool Machine::StoreText(const VarRef& ref, std::string_view value) {
  if (ref.number < kFirstScriptVariable) return AssignSystem(ref, 0, Value{kTypeText, 0, 0, value});
  const int32_t e = vars_.SetText(ref.number, ref.element, value);
  if (e != 0) return Fail(e), false;
  return true;
}

}  // namespace kr::vm
