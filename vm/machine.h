// The script virtual machine: the loaded compiled script, the task tree
// runner, the argument parser, the evaluator, the variable store and the
// execution state that command handlers work on.
//
// Life of a run:
//   Machine vm(errors, clock, dialogs, stop_flag);   // handler table filled
//   vm.RegisterCommand(slot, handler, owner);        // other subsystems' commands
//   vm.RegisterSystemFunction(number, handler, owner);  // and system functions (116)
//   vm.SetEnvironment(env); vm.SetFileAccess(&files); vm.SetTaskTree(&tree);
//   vm.LoadCompiledScript();                         // kre, krc, krt, krt_list, krv, init, krl
//   vm.StartSystemTask();                            // "SYSTEM" at "SYSTEM_START"
//   per frame: while (vm.RunPass()) {}  then vm.EndFrame();
//
// Threads: everything here runs on the thread that runs the frame step.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "core/error_report.h"
#include "vm/arguments.h"
#include "vm/command_table.h"
#include "vm/compiled_files.h"
#include "vm/debug_log.h"
#include "vm/expression.h"
#include "vm/label_table.h"
#include "vm/script_image.h"
#include "vm/system_function_table.h"
#include "vm/system_variables.h"
#include "vm/task.h"
#include "vm/text_buffer.h"
#include "vm/variables.h"

namespace kr::platform {
class Clock;
class Dialogs;
}  // namespace kr::platform

namespace kr::resources {
class FileAccess;
}

namespace kr::vm {

// Engine errors of the interpreter.
inline constexpr int32_t kErrorUnknownCommand = 900050;
inline constexpr int32_t kErrorDefinitionRange = 900070;
inline constexpr int32_t kErrorFileMissing = 104060;
inline constexpr int32_t kErrorLabelNotFound = 108180;

// The longest layer base path (system variable 128), in bytes.
inline constexpr size_t kMaxLayerBasePath = 255;

// What the engine knows at start-up that system variables and checks report.
struct MachineEnvironment {
  uint32_t script_key = 0;  // CRC-32 of the game identifier
  int32_t debug_mode = 0;   // krcfg.kbn
  int32_t sound_mode = 0;
  int32_t os_level = 255;
  int32_t directx_version = 0;
  std::array<std::string, 8> args;  // script arguments (Shift-JIS)
  int32_t arg_count = 0;
  std::string engine_folder, game_folder, save_folder, app_data_folder, documents_folder;  // engine form
  std::string game_folder_host;  // for the debug log and files written by scripts
  int32_t save_location = 0;     // krsfs.dat
  int32_t settings_value_10 = 0;  // krcfg.dat value 10
  // The main window's logical screen at start-up; checks 26 and 27 use the
  // size the screen-size source reports, when there is one.
  int32_t screen_width = 0, screen_height = 0;
  int32_t desktop_width = 0, desktop_height = 0;
  bool folder_not_writable = false;
  // The system's memory figures, read at each access of variables 5..7:
  // total bytes, load in percent, available bytes. Zero without it.
  std::function<void(int64_t* total, int64_t* load_percent, int64_t* available)> memory_status;
  uint32_t start_tick = 0;
  std::array<int64_t, 8> start_time{};  // year, month, day, day of week, hour, minute, second, ms
  const std::atomic<int64_t>* frame_number = nullptr;  // the engine's frame counter
  // Said (UTF-8) after a script file could not be descrambled: which game
  // identifier was used and how to set the right one.
  std::string descramble_hint;
};

// The frame-rate command's view of the frame pacer.
class FrameRateControl {
 public:
  virtual ~FrameRateControl() = default;
  virtual void SetFrameRate(int32_t fps) = 0;  // also restarts the frame-rate count
  virtual void SetFrameSkip(bool allowed) = 0;
};

// Options of the input-options command, read by the input step.
struct InputOptions {
  int64_t keyboard_scan = 1;
  int64_t joystick = 0;
  int64_t mouse_buttons = 1;
};

// A value on its way into a variable: an integer, a float or a text.
struct Value {
  uint8_t type = kTypeInteger;
  int64_t i = 0;
  double f = 0;
  std::string_view t;
};

// The four script timers of system variable 1.
struct ScriptTimer {
  bool running = false;
  uint32_t start = 0;
  uint32_t stopped_at = 0;
};

class Machine final : public core::LocationSource {
 public:
  Machine(core::ErrorReporter& errors, platform::Clock& clock, platform::Dialogs& dialogs,
          std::atomic<uint8_t>& stop_flag);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- Wiring -------------------------------------------------------------
  void RegisterCommand(int slot, CommandHandler handler, void* owner, CommandSpecialiser specialise = nullptr);
  const CommandTable& commands() const { return commands_; }
  void SetEnvironment(const MachineEnvironment& env);
  const MachineEnvironment& environment() const { return env_; }
  void SetFileAccess(resources::FileAccess* files) { files_ = files; }
  resources::FileAccess* file_access() const { return files_; }
  void SetTaskTree(TaskTree* tree) { tasks_ = tree; }
  TaskTree* task_tree() const { return tasks_; }
  void SetFrameRateControl(FrameRateControl* control) { frame_rate_control_ = control; }
  // A function number of the system function command (116) and its
  // handler (see vm/system_function_table.h).
  void RegisterSystemFunction(int64_t function, CommandHandler handler, void* owner) {
    system_functions_.Register(function, handler, owner);
  }
  const SystemFunctionTable& system_functions() const { return system_functions_; }
  // Numbers first..last (below 1000) are answered by `provider`.
  void ProvideSystemVariables(uint32_t first, uint32_t last, core::SystemVariableProvider* provider);
  // Mouse position in desktop coordinates, for the debug-mode corner check.
  void SetMouseHook(std::function<bool(int32_t* x, int32_t* y)> hook) { mouse_hook_ = std::move(hook); }
  // Processes pending window messages during the inactive pause; returns
  // false when the engine is no longer running.
  void SetMessagePump(std::function<bool()> pump) { message_pump_ = std::move(pump); }
  // The main window's current logical screen size (the window commands
  // change it), for argument checks 26 and 27.
  void SetScreenSizeSource(std::function<void(int32_t* width, int32_t* height)> source) {
    screen_size_ = std::move(source);
  }
  // Asks the cursor to be shown (true) or hidden (input-options command).
  void SetCursorRequest(std::function<void(bool show)> request) { cursor_request_ = std::move(request); }

  // --- Start-up -----------------------------------------------------------
  // Loads kre, krc, krt, krt_list, krv, applies the start-up definitions and
  // loads krl. Reports every failure; false stops start-up.
  bool LoadCompiledScript();
  // Marks "SYSTEM" (created when missing) as the task that cannot end and
  // places it at "SYSTEM_START".
  bool StartSystemTask();

  // --- The frame ----------------------------------------------------------
  // One run pass over the task tree; returns true when a command asked for
  // another pass in this frame.
  bool RunPass();
  // At most `count` instructions per pass (0 = no limit): a pass that runs
  // more has met a loop that never waits; the machine says where, sets the
  // stop flag and instruction_limit_reached() turns true. Runs without a
  // window use it, since nobody could end such a loop there.
  void SetInstructionLimit(int64_t count) { instruction_limit_ = count; }
  bool instruction_limit_reached() const { return instruction_limit_reached_; }
  // Frees the nodes of tasks ended during the frame.
  void EndFrame();
  // Window activity, fed by the input step; UpdatePauseState applies it.
  void SetMainWindowActive(bool active) { window_active_ = active; }
  void UpdatePauseState();
  bool paused() const { return paused_; }
  void SetKeepRunningWhenInactive(bool on) {
    keep_running_ = on;
    direct_ = keep_running_ || !paused_;
  }
  bool keep_running_when_inactive() const { return keep_running_; }
  // The clock hold of the system function command (20013 / 20014).
  void HoldClock(bool hold);
  // Start-up: the four script timers start counting from `now`.
  void StartTimers(uint32_t now);

  // --- For command handlers ------------------------------------------------
  // The argument parser: fills args() for the current instruction with the
  // declarations of command `code` (the instruction's own by default).
  // Returns 0, or -1 after a fatal error report.
  int ParseArguments() { return Parse(current_slot().command, false); }
  int ParseArguments(int code) { return Parse(code, false); }
  // The same with every text argument evaluated by text selector 3.
  int ParseArgumentsTextUniform(int code) { return Parse(code, true); }
  const ArgumentTable& args() const { return args_; }

  // Evaluation of raw arguments and records. Failures have been reported.
  bool EvalInteger(const Expression& e, int64_t* out) { return evaluator_->Integer(e, out); }
  bool EvalFloat(const Expression& e, double* out) { return evaluator_->Float(e, out); }
  // The text is valid until the next text evaluation through this call.
  bool EvalText(const Expression& e, std::string_view* out);
  Evaluator& evaluator() { return *evaluator_; }
  // A 4096-byte buffer for a handler's text value (not used by EvalText).
  char* text_scratch() { return text_scratch_.get(); }

  // The current instruction (its argument records are read in place).
  const InstructionSlot& current_slot() const { return *current_slot_; }
  // The expression of an argument record of the current instruction; its
  // data is null when the record points outside the expression data.
  Expression RecordExpression(const uint8_t* record) const {
    const InstructionSlot& slot = *current_slot_;
    const uintptr_t at = reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(slot.args);
    if (at < slot.arg_count * kArgumentRecordSize) return slot.decoded[at / kArgumentRecordSize].expression;
    return ExpressionOf(*current_task_->image, record);
  }
  // The expression of a record of a loaded image, from the record's bytes.
  static Expression ExpressionOf(const ScriptImage& image, const uint8_t* record) {
    Expression e{nullptr, RecordU32(record + 4), record[2]};
    const uint32_t offset = RecordU32(record + 8);
    if (offset <= image.expression_bytes && e.length <= image.expression_bytes - offset)
      e.data = image.expressions + offset;
    return e;
  }

  TaskContext* current_task() const { return current_task_; }
  TaskNode* current_node() const { return current_node_; }
  int32_t current_index() const { return current_index_; }

  VariableStore& vars() { return vars_; }
  const VariableStore& vars() const { return vars_; }
  // Element stores with the engine's reports: integers and floats into an
  // integer or float variable, texts into a text variable; a mismatch is
  // engine error 101140. Stores into numbers below 1000 go to the system
  // variables. Return false after a report.
  bool StoreInteger(const VarRef& ref, int64_t value);
  bool StoreFloat(const VarRef& ref, double value);
  bool StoreText(const VarRef& ref, std::string_view value);
  // For handlers outside the machine: the variable an argument names (raw
  // arguments are evaluated to find it; parse first) and the text of a
  // variable element (system texts through their getters; empty for other
  // types).
  VarRef ArgumentRef(int id);
  std::string TextOf(const VarRef& ref);
  // Applies an assignment operator (0 set, 1 add, 2 subtract, 3 multiply,
  // 4 divide, 5 remainder, 6 and, 7 or, 8 exclusive or; texts: 0 set,
  // 1 append) to an element of a variable. Returns false after a report.
  bool AssignElement(uint32_t number, int64_t index, uint8_t op, const Value& v);
  // The same for a system variable: the dereference variables write through
  // their reference, 53 and 54 into the current call's parameters, other
  // writable numbers store the value as it is; the rest is refused.
  bool AssignSystem(const VarRef& ref, uint8_t op, const Value& v);
  // System-variable reads (numbers below 1000).
  int64_t SystemInteger(uint32_t number, int64_t n);
  double SystemFloat(uint32_t number, int64_t n);
  void SystemText(uint32_t number, int64_t n, std::string* out);
  // The type of a variable as reads see it: the record's type, or for system
  // numbers without a definition the documented type.
  uint8_t TypeOf(uint32_t number) const;

  // Reports with the script location. Fatal reports set the stop flag.
  uint8_t Fail(int32_t number, std::initializer_list<FormatArg> args = {});
  void Report(int32_t number, bool fatal, std::initializer_list<FormatArg> args = {});
  core::ErrorReporter& errors() { return errors_; }
  platform::Dialogs& dialogs() { return dialogs_; }
  platform::Clock& clock() { return clock_; }
  uint32_t Now() const;
  bool stopped() const { return stop_.load(std::memory_order_relaxed) != 0; }

  // Control transfers: continue the current task at `index` of its file.
  // Targets beyond the file end the task's code at its end slot.
  void Goto(int32_t index) {
    TaskContext& t = *current_task_;
    const int32_t count = t.image->count;
    t.index = index < 0 || index > count ? count : index;
  }
  // Enters a label: loads its file when needed and moves the task there.
  bool EnterLabel(TaskContext& task, int32_t label);
  // Loads script file n when needed; false when it cannot be loaded (the
  // caller reports).
  const ScriptImage* LoadScript(uint32_t n);
  // Reads a data (or start-up) file through the file-access layer; a missing
  // or unreadable file has been reported (not fatal) when this returns false.
  bool LoadDataFile(std::string_view name, std::vector<uint8_t>* out) { return LoadFile(name, true, out); }
  // Moves a task to a position in a (loaded) file.
  void Enter(TaskContext& task, const ScriptImage* image, int32_t index);

  // Asks for another pass in this frame; `marker` skips the tasks of higher
  // order that already ran.
  void RequestRerun(int64_t marker);
  void RequestRerun() { rerun_ = 1; }
  // Keeps an unlinked task node alive until the end of the frame.
  void Bury(std::unique_ptr<TaskNode> node);

  // --- The compiled script -------------------------------------------------
  const LabelTable& labels() const { return labels_; }
  int32_t FindLabel(std::string_view name) const { return labels_.Find(name); }
  std::string_view CommandName(int code) const;
  std::string_view ArgumentName(int code, int id) const;
  uint8_t ArgumentKind(int code, int id) const { return kinds_[Key(code, id)]; }
  uint8_t ArgumentCheck(int code, int id) const { return checks_[Key(code, id)]; }
  uint32_t script_count() const { return static_cast<uint32_t>(script_names_.size()); }
  std::string_view ScriptName(uint32_t n) const {
    return n < script_names_.size() ? std::string_view(script_names_[n]) : std::string_view();
  }
  uint32_t ScriptValue(uint32_t entry) const { return entry < script_values_.size() ? script_values_[entry] : 0; }
  uint32_t LineOf(const ScriptImage* image, int32_t index) const;
  const std::array<uint8_t, kKeyNameCount>& key_names() const { return key_names_; }
  std::string_view RuntimeErrorText(int errno_value) const;
  uint32_t reported_count() const { return reported_count_; }
  const VariableDefinitions& definitions() const { return definitions_; }
  // Applies the definitions of `scope` (and script, for scope 2); stops with
  // engine error 900070 at a number beyond the table.
  bool ApplyDefinitions(uint8_t scope, uint16_t script);
  bool ApplyDefinition(const VariableDefinition& d);

  // --- Engine state read by commands and other subsystems ------------------
  SharedTextBuffer& text_buffer() { return text_; }
  std::array<ScriptTimer, 5>& timers() { return timers_; }  // [1..4]
  InputOptions& input_options() { return input_options_; }
  std::array<uint8_t, kCommandSlots + 1>& command_options() { return command_options_; }
  // Base paths: 0 layers (128), 1 sounds (129), 2 tasks (130), 3 menus (131).
  std::string& base_path(int which) { return base_paths_[static_cast<size_t>(which)]; }
  DebugLog& debug_log() { return debug_log_; }
  FrameRateControl* frame_rate_control() const { return frame_rate_control_; }
  void RequestCursor(bool show) {
    if (cursor_request_) cursor_request_(show);
  }
  int64_t pass_number() const { return pass_number_; }
  int64_t frame_number() const;
  void set_emote_available(bool on) { emote_available_ = on; }
  bool emote_available() const { return emote_available_; }
  // The engine's Mersenne Twister (seeded with the tick) and the C-library
  // style generator (seeded with the time of day) for effects.
  uint32_t NextRandom() { return static_cast<uint32_t>(mt_()); }
  int32_t CRandom();
  void SeedRandom(uint32_t mt_seed, uint32_t c_seed);

  // LocationSource: the current task's script name and line.
  bool CurrentLocation(std::string* script_name, int32_t* line) const override;

 private:
  friend class Evaluator;
  static size_t Key(int code, int id) {
    return static_cast<size_t>(code < 0 || code >= kCommandSlots ? kCommandSlots : code) * kArgumentIds +
           static_cast<uint8_t>(id);
  }
  int Parse(int code, bool text_uniform);
  bool LoadFile(std::string_view name, bool report, std::vector<uint8_t>* out);
  void ResolveLabels(ScriptImage& image);
  void DecodeRecords(ScriptImage& image);
  // Puts the command's handler (or its specialisation) into a slot.
  void BindHandler(InstructionSlot& slot) const;
  void RunGroup(TaskNode* group);
  void RunTask(TaskNode* node, TaskContext& task);
  uint8_t InactivePause(const InstructionSlot& slot);
  void CheckCorners();
  void StopEndlessPass();
  void RestartTimersAfter(uint32_t paused_ms);

  core::ErrorReporter& errors_;
  platform::Clock& clock_;
  platform::Dialogs& dialogs_;
  std::atomic<uint8_t>& stop_;
  MachineEnvironment env_;
  resources::FileAccess* files_ = nullptr;
  TaskTree* tasks_ = nullptr;
  FrameRateControl* frame_rate_control_ = nullptr;
  std::function<bool(int32_t*, int32_t*)> mouse_hook_;
  std::function<bool()> message_pump_;
  std::function<void(bool)> cursor_request_;
  std::function<void(int32_t*, int32_t*)> screen_size_;

  CommandTable commands_;
  SystemFunctionTable system_functions_;
  // The command list: per (code, id) kind and check; codes beyond the table
  // share the last row.
  std::vector<uint8_t> kinds_, checks_;
  std::vector<std::string> command_names_;
  std::vector<std::vector<std::string>> argument_names_;
  std::array<std::string, kRuntimeErrorTextCount> runtime_errors_;
  std::array<uint8_t, kKeyNameCount> key_names_{};
  uint32_t reported_count_ = 0;
  std::vector<std::string> script_names_;
  std::vector<uint32_t> script_values_;
  std::vector<std::unique_ptr<ScriptImage>> images_;
  LabelTable labels_;
  VariableDefinitions definitions_;

  VariableStore vars_;
  std::unique_ptr<Evaluator> evaluator_;
  ArgumentTable args_;
  std::array<uint8_t, kArgumentIds> last_ids_{};  // ids set by the last parse, cleared by the next
  int last_id_count_ = 0;
  std::unique_ptr<char[]> eval_text_;             // EvalText's buffer
  std::unique_ptr<char[]> text_scratch_;
  std::array<core::SystemVariableProvider*, kSystemVariableCount> providers_{};
  std::string scratch_;

  // Execution state.
  TaskContext* current_task_ = nullptr;
  TaskNode* current_node_ = nullptr;
  int32_t current_index_ = 0;
  // The instruction whose handler runs (a handler that moves its task to
  // another file keeps reading its own).
  const InstructionSlot* current_slot_ = nullptr;
  int64_t pass_number_ = 0;
  int64_t rerun_ = 0;
  int64_t resume_marker_ = 0;
  bool paused_ = false;
  bool window_active_ = true;
  bool keep_running_ = true;
  bool direct_ = true;  // keep_running_ || !paused_: instructions run without the pause check
  uint32_t pause_start_ = 0;
  bool clock_held_ = false;
  uint32_t hold_start_ = 0;
  int64_t instruction_counter_ = 0;
  int64_t instruction_limit_ = 0;
  int64_t pass_budget_ = INT64_MAX;  // instructions this pass may still run
  bool instruction_limit_reached_ = false;
  uint8_t corner_bits_ = 0;
  std::vector<std::unique_ptr<TaskNode>> graveyard_;

  SharedTextBuffer text_;
  std::array<ScriptTimer, 5> timers_{};
  InputOptions input_options_;
  std::array<uint8_t, kCommandSlots + 1> command_options_{};
  std::array<std::string, 4> base_paths_;
  DebugLog debug_log_;
  bool emote_available_ = false;
  std::mt19937 mt_;
  uint32_t c_random_ = 1;
};

// Registers the commands the virtual machine implements itself (control
// flow, tasks, utilities, frame rate, input options, the system function
// command) and the system functions it answers itself.
void RegisterVmCommands(Machine& m);

}  // namespace kr::vm
