// The system variables the virtual machine answers itself, and the stores
// into variables with the assignment operators.
#include "vm/system_variables.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "base/format.h"
#include "vm/machine.h"

namespace kr::vm {
namespace {

// Reported when a store through reference variable 50, 51 or 52 designates a variable that does
// not exist or has a different type.
constexpr int32_t kErrorWrongReference = 108230;
// The longest text an append may leave in a text element.
constexpr size_t kMaxText = kTextSlotSize - 1;

// n may be 0 and may equal count. With count 3, subscripts 0..3 pass and 4 fails; kMaxValues
// bounds n whatever count holds.
bool InRange(int64_t n, int64_t count) { return n >= 0 && n <= count && n <= kMaxValues; }

// Integer operators 0..8 with the engine's guards; false for an unknown operator.
bool ApplyIntegerOp(uint8_t op, int64_t* target, int64_t x) {
  // Add, subtract and multiply run on the unsigned copies, so overflow wraps: INT64_MAX + 1 gives
  // INT64_MIN.
  const uint64_t a = static_cast<uint64_t>(*target), b = static_cast<uint64_t>(x);
  switch (op) {
    case 0: *target = x; return true;
    case 1: *target = static_cast<int64_t>(a + b); return true;
    case 2: *target = static_cast<int64_t>(a - b); return true;
    case 3: *target = static_cast<int64_t>(a * b); return true;
    // Division by zero leaves the target unchanged. Division by -1 is negation done unsigned, so
    // INT64_MIN / -1 wraps to INT64_MIN. Otherwise C++ truncates toward zero: -7 / 2 is -3.
    case 4:
      if (x == 0) return true;
      *target = (x == -1) ? static_cast<int64_t>(0 - a) : *target / x;
      return true;
    // Remainder by zero leaves the target unchanged. Any value % -1 is 0, including INT64_MIN.
    // Otherwise the sign follows the target: -7 % 3 is -1.
    case 5:
      if (x == 0) return true;
      *target = (x == -1) ? 0 : *target % x;
      return true;
    case 6: *target &= x; return true;
    case 7: *target |= x; return true;
    case 8: *target ^= x; return true;
    default: return false;
  }
}

// Same operator numbers as ApplyIntegerOp; division by 0.0 leaves the target unchanged.
bool ApplyFloatOp(uint8_t op, double* target, double x) {
  switch (op) {
    case 0: *target = x; return true;
    case 1: *target += x; return true;
    case 2: *target -= x; return true;
    case 3: *target *= x; return true;
    case 4:
      if (x != 0) *target /= x;
      return true;
    case 5: case 6: case 7: case 8: {
      // Remainder and the bit operations work on the values truncated to integers.
      int64_t a = TruncateToInteger(*target);
      // For example, 7.9 % 2.5 becomes 7 % 2 = 1, stored as 1.0.
      const int64_t b = TruncateToInteger(x);
      if (op == 5 && b == 0) return true;
      // The return value can be ignored here, because ops 5..8 are always known.
      ApplyIntegerOp(op, &a, b);
      *target = static_cast<double>(a);
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Returns year, month 1..12, day, weekday (0 for Sunday), hour, minute, second and millisecond. If
// localtime fails the fields stay zero, giving year 1900 and month 1. The millisecond is the epoch
// count modulo 1000.
std::array<int64_t, 8> LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  if (std::tm* p = std::localtime(&t)) tm = *p;
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms};
}

// ---------------------------------------------------------------------------
// Reads

int64_t Machine::SystemInteger(uint32_t number, int64_t n) {
  // Numbers past the provider array read as 0.
  if (number >= kSystemVariableCount) return 0;
  // A provider registered for the number takes precedence over every built-in case below.
  if (core::SystemVariableProvider* p = providers_[number]) return p->GetInteger(number, n);
  const TaskContext* t = current_task_;
  // The innermost call frame of the current task; null when no task runs.
  auto frame = [&]() -> CallFrame* { return t ? t->calls[t->call_depth].get() : nullptr; };
  switch (number) {
    case 0: {
      // Subscripts 0..7 read the current time, 8..15 the time recorded at start; anything else
      // reads 0.
      if (n >= 0 && n < 8) return LocalNow()[static_cast<size_t>(n)];
      if (n >= 8 && n < 16) return env_.start_time[static_cast<size_t>(n - 8)];
      return 0;
    }
    case 1:
    case 111: {
      // 111 is timer 1 under its own number.
      if (number == 111) n = 1;
      if (n == 0) return Now();
      if (n < 1 || n > 4) return 0;
      const ScriptTimer& timer = timers_[static_cast<size_t>(n)];
      // Uses the stop time for a stopped timer. The difference is cut to 32 bits, so a tick that
      // wrapped still gives the right elapsed time: start 4294967000 and now 200 give 496.
      return static_cast<int64_t>(static_cast<uint32_t>((timer.running ? Now() : timer.stopped_at) - timer.start));
    }
    case 2: return env_.os_level;
    case 3: return env_.directx_version;
    case 4: return env_.sound_mode != 0;
    case 5: case 6: case 7: {
      int64_t figures[3] = {0, 0, 0};  // total, load, available
      // The memory figures come from an optional callback; without one, all three read 0.
      if (env_.memory_status) env_.memory_status(&figures[0], &figures[1], &figures[2]);
      return figures[number - 5];
    }
    case 9: return env_.folder_not_writable;
    case 11: return env_.debug_mode;
    case 13: return env_.arg_count;
    // Reads 0 outside any counted loop.
    case 48: return t && t->loop_depth > 0 ? t->loops[t->loop_depth - 1u].counter : 0;
    case 49: return 999;
    // The subscript packs the target variable number in the high 32 bits and its element in the
    // low 32: variable 1200, element 3 is (1200 << 32) | 3.
    case 50: return vars_.Integer(static_cast<uint32_t>(n >> 32), n & 0xFFFFFFFF);
    case 53: {
      const CallFrame* f = frame();
      return f && InRange(n, f->params[0].count) ? f->int_params[static_cast<size_t>(n)] : 0;
    }
    case 56: case 57: case 58: case 59: {
      const CallFrame* f = frame();
      if (!f || n < 1 || n > kMaxValues) return 0;
      const size_t i = static_cast<size_t>(n);
      // 56 ORs the integer, float and text flags; 57..59 select params[0..2].
      if (number == 56) return f->params[0].given[i] | f->params[1].given[i] | f->params[2].given[i];
      return f->params[number - 57].given[i];
    }
    case 60: {
      const CallFrame* f = frame();
      return f && InRange(n, f->returns[0].count) ? f->int_returns[static_cast<size_t>(n)] : 0;
    }
    case 63: case 64: case 65: case 66: {
      const CallFrame* f = frame();
      if (!f || n < 1 || n > kMaxValues) return 0;
      const size_t i = static_cast<size_t>(n);
      if (number == 63) return f->returns[0].given[i] | f->returns[1].given[i] | f->returns[2].given[i];
      return f->returns[number - 64].given[i];
    }
    // Start parameters are checked only against 1..kMaxValues, not against a count.
    case 67: return t && n >= 1 && n <= kMaxValues ? t->start_ints[static_cast<size_t>(n)] : 0;
    case 70: return TypeOf(static_cast<uint32_t>(n >> 32));
    case 108: return 555;
    case 109: return frame_number();
    case 110: return pass_number_;
    case 112: return env_.save_location;
    // Without a provider, the colour depth always reads 32.
    case 114: return 32;
    case 115: return env_.desktop_width;
    case 116: return env_.desktop_height;
    case 121: return env_.settings_value_10;
    case 124: return reported_count_;
    // Reads 0 while there is no task tree.
    case 126: return tasks_ ? tasks_->root()->child_count() : 0;
    default: return 0;
  }
}

// Same order as SystemInteger: range check, then provider, then built-in cases; unknown numbers
// read 0.0.
double Machine::SystemFloat(uint32_t number, int64_t n) {
  if (number >= kSystemVariableCount) return 0;
  if (core::SystemVariableProvider* p = providers_[number]) return p->GetFloat(number, n);
  const TaskContext* t = current_task_;
  const CallFrame* f = t ? t->calls[t->call_depth].get() : nullptr;
  switch (number) {
    case 10: return 3.141592653589793;
    case 51: return vars_.Float(static_cast<uint32_t>(n >> 32), n & 0xFFFFFFFF);
    case 54: return f && InRange(n, f->params[1].count) ? f->float_params[static_cast<size_t>(n)] : 0;
    case 61: return f && InRange(n, f->returns[1].count) ? f->float_returns[static_cast<size_t>(n)] : 0;
    case 68: return t && n >= 1 && n <= kMaxValues ? t->start_floats[static_cast<size_t>(n)] : 0;
    default: return 0;
  }
}

void Machine::SystemText(uint32_t number, int64_t n, std::string* out) {
  // Cleared first, so every path that stores nothing leaves empty text.
  out->clear();
  if (number >= kSystemVariableCount) return;
  if (core::SystemVariableProvider* p = providers_[number]) return p->GetText(number, n, out);
  const TaskContext* t = current_task_;
  const CallFrame* f = t ? t->calls[t->call_depth].get() : nullptr;
  switch (number) {
    case 12:
      if (n >= 1 && n <= 8) *out = env_.args[static_cast<size_t>(n - 1)];
      return;
    case 52:
      if (const std::string* s = vars_.Text(static_cast<uint32_t>(n >> 32), n & 0xFFFFFFFF)) *out = *s;
      return;
    case 55:
      if (f && InRange(n, f->params[2].count)) *out = f->text_params[static_cast<size_t>(n)];
      return;
    case 62:
      if (f && InRange(n, f->returns[2].count)) *out = f->text_returns[static_cast<size_t>(n)];
      return;
    case 69:
      if (t && n >= 1 && n <= kMaxValues) *out = t->start_texts[static_cast<size_t>(n)];
      return;
    case 103: *out = env_.engine_folder; return;
    case 104: *out = env_.game_folder; return;
    case 105: *out = env_.save_folder; return;
    case 106: *out = env_.app_data_folder; return;
    case 107: *out = env_.documents_folder; return;
    case 122: out->assign(text_.Text()); return;
    case 123: out->assign(text_.Widths()); return;
    case 125:
      if (current_node_) *out = current_node_->name();
      return;
    case 127:
      if (n != 0) out->assign(1, static_cast<char>(n));
      return;
    // 128..131 map to base_paths_[0..3] in order.
    case 128: case 129: case 130: case 131:
      *out = base_paths_[number - 128];
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Stores with operators

bool Machine::AssignElement(uint32_t number, int64_t index, uint8_t op, const Value& v) {
  // A store into a variable that was never defined is ignored.
  Variable* var = vars_.Find(number);
  if (!var) return true;
  // The type checks below run before this bound is used, so a text sent into an integer fails even
  // with an element out of range.
  const bool inside = index >= 0 && index < var->count;
  switch (var->type) {
    case kTypeInteger: {
      if (v.type == kTypeText) return Fail(kErrorTypeMismatch), false;
      if (!inside) return true;
      const int64_t x = v.type == kTypeFloat ? TruncateToInteger(v.f) : v.i;
      ApplyIntegerOp(op, &var->ints[static_cast<size_t>(index)], x);
      return true;
    }
    case kTypeFloat: {
      if (v.type == kTypeText) return Fail(kErrorTypeMismatch), false;
      if (!inside) return true;
      const double x = v.type == kTypeInteger ? static_cast<double>(v.i) : v.f;
      ApplyFloatOp(op, &var->floats[static_cast<size_t>(index)], x);
      return true;
    }
    case kTypeText: {
      // Text elements accept only op 0 (assign) and op 1 (append).
      if (v.type != kTypeText || op > 1) return Fail(kErrorTypeMismatch), false;
      if (!inside) return true;
      std::string& s = var->texts[static_cast<size_t>(index)];
      if (op == 0) {
        s.assign(v.t.data(), v.t.size());
      } else if (s.size() + v.t.size() <= kMaxText) {
        s.append(v.t.data(), v.t.size());
      }
      return true;
    }
    default:
      // Never defined: numbers have nowhere to go, a text is refused as it
      // is for every variable that is not a text variable.
      if (v.type == kTypeText) return Fail(kErrorTypeMismatch), false;
      return true;
  }
}

bool Machine::AssignSystem(const VarRef& ref, uint8_t op, const Value& v) {
  const uint32_t number = ref.number;
  switch (number) {
    case 50: case 51: case 52: {
      // Unpacks the same packed reference the reads use: the high 32 bits are the variable, the
      // low 32 the element.
      const uint32_t target = static_cast<uint32_t>(static_cast<uint64_t>(ref.element) >> 32);
      const int64_t element = ref.element & 0xFFFFFFFF;
      const uint8_t need = number == 50 ? kTypeInteger : number == 51 ? kTypeFloat : kTypeText;
      const Variable* var = vars_.Find(target);
      if (!var || var->type != need) return Fail(kErrorWrongReference), false;
      return AssignElement(target, element, op, v);
    }
    case 53: case 54: {
      if (v.type == kTypeText) return Fail(kErrorTypeMismatch), false;
      // Without a current task there is no frame, so the store is ignored.
      if (!current_task_) return true;
      CallFrame& f = current_task_->Frame(current_task_->call_depth);
      const int64_t i = ref.element;
      if (number == 53) {
        // Integer parameters take any operator; float parameters take only ops 0..4, so remainder
        // and the bit operators leave them unchanged.
        if (InRange(i, f.params[0].count))
          ApplyIntegerOp(op, &f.int_params[static_cast<size_t>(i)], v.type == kTypeFloat ? TruncateToInteger(v.f) : v.i);
      } else if (InRange(i, f.params[1].count) && op <= 4) {
        ApplyFloatOp(op, &f.float_params[static_cast<size_t>(i)], v.type == kTypeInteger ? static_cast<double>(v.i) : v.f);
      }
      return true;
    }
    default:
      break;
  }
  // Every other number goes through the table's writability. A store into a read-only float is
  // ignored; one into any other read-only number fails and reports the number.
  const uint8_t type = TypeOf(number);
  if (!SystemVariableWritable(number)) {
    if (type == kTypeFloat) return true;
    return Fail(kErrorNotWritable, {int64_t{number}}), false;
  }
  // Text must go to a text variable and numbers to a number variable.
  if ((type == kTypeText) != (v.type == kTypeText)) return Fail(kErrorTypeMismatch), false;
  if (type == kTypeText) {
    const std::string_view text = v.t;
    switch (number) {
      case 122:
      case 123: {
        auto& buffer = number == 122 ? text_.text : text_.widths;
        int32_t& length = number == 122 ? text_.text_length : text_.width_length;
        // Copies at most one byte less than the buffer, ends it with a 0 byte and records the
        // copied length.
        const size_t n = std::min(text.size(), buffer.size() - 1);
        std::copy_n(text.begin(), n, buffer.begin());
        buffer[n] = 0;
        length = static_cast<int32_t>(n);
        return true;
      }
      case 128:
        // The layer base path holds at most 255 bytes; a longer text is
        // refused and the base path stays as it was (cutting it would
        // re-root relative names somewhere else).
        if (text.size() > kMaxLayerBasePath) return true;
        base_paths_[0] = std::string(text);
        return true;
      case 131:
        base_paths_[3] = std::string(text);
        return true;
      default:
        // Other writable text variables go to their provider; with none registered the store is
        // ignored.
        if (core::SystemVariableProvider* p = providers_[number]) p->SetText(number, ref.element, text);
        return true;
    }
  }
  // Floats are truncated. The operator is not used on this path: the provider receives the value
  // as given, and without a provider the store is ignored.
  const int64_t value = v.type == kTypeFloat ? TruncateToInteger(v.f) : v.i;
  if (core::SystemVariableProvider* p = providers_[number]) p->SetInteger(number, ref.element, value);
  return true;
}

}  // namespace kr::vm
