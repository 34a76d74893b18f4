// Utility commands of the virtual machine: the shared message text, reading
// a text file, mathematical functions, the scaled-position calculation,
// script-file information, the per-command option bytes, the frame rate and
// the input options.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/hash.h"
#include "base/sjis.h"
#include "vm/commands_internal.h"

namespace kr::vm::detail {
namespace {

// MessageText fails once the held length plus the new record reaches 8191, leaving room for the
// zero AppendText writes; with 8000 bytes held, a 190-byte record fits and a 191-byte one fails.
constexpr int32_t kMessageLimit = 8191;  // the message text must stay below this
// TextAppend's bound on the total, checked with > rather than >=, so a text length of exactly 8189
// after the append is still accepted.
constexpr int32_t kAppendLimit = 8189;
// A single appended value longer than 1024 bytes fails even when the buffer has room; TextAppend
// checks the total limit first, so a value that breaks both reports the buffer-full error.
constexpr size_t kAppendValueLimit = 1024;

// Appends the width markers of `bytes`: '1' per single-byte character, '2'
// per Shift-JIS pair.
void AppendWidths(SharedTextBuffer& b, std::string_view bytes) {
  // One marker is written per character rather than per byte; for example "A" followed by a
  // two-byte pair gives "12". A lead byte that is the last byte counts as a single '1'.
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Stops quietly when only the terminator slot is left; the text itself is not shortened by
    // this.
    if (b.width_length >= kTextBufferSize - 1) return;
    const bool pair = sjis::IsLeadByte(bytes[i]) && i + 1 < bytes.size();
    b.widths[static_cast<size_t>(b.width_length++)] = pair ? '2' : '1';
    if (pair) ++i;
  }
  // The terminator is written even for empty input, so widths always ends with a zero after a
  // call.
  b.widths[static_cast<size_t>(b.width_length)] = 0;
}

// Makes no bounds check of its own: each caller checks its limit before calling. The zero written
// after the text means text_length always indexes the terminator.
void AppendText(SharedTextBuffer& b, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.end(), b.text.begin() + b.text_length);
  b.text_length += static_cast<int32_t>(bytes.size());
  b.text[static_cast<size_t>(b.text_length)] = 0;
}

// message-text command (108): the compiled bytes of record 0 are the text.
uint8_t MessageText(Machine& m, void*) {
  const InstructionSlot& s = m.current_slot();
  // A command with no record appends nothing and carries on.
  if (s.arg_count == 0) return kContinue;
  const Expression e = m.RecordExpression(s.args);
  if (!e.data) return m.Fail(kErrorUnknownOpcode);
  SharedTextBuffer& b = m.text_buffer();
  // The sum is taken in 64 bits, so a large record length cannot wrap the comparison.
  if (b.text_length + static_cast<int64_t>(e.length) >= kMessageLimit) return m.Fail(kErrorTextBufferFull);
  const std::string_view bytes(reinterpret_cast<const char*>(e.data), e.length);
  // Text and width markers are both built from the same bytes, so the markers describe exactly the
  // characters just appended.
  AppendText(b, bytes);
  AppendWidths(b, bytes);
  return kContinue;
}

// message-end command (81): keeps the first 8 bytes of record 0 as the
// task's message markers, completes the text and yields.
uint8_t MessageEnd(Machine& m, void*) {
  const InstructionSlot& s = m.current_slot();
  TaskContext& t = *m.current_task();
  if (s.arg_count > 0) {
    // The markers are read as two 32-bit values from record bytes 0..3 and 4..7; with no record
    // they keep their earlier values.
    t.message_markers[0] = static_cast<int32_t>(RecordU32(s.args));
    t.message_markers[1] = static_cast<int32_t>(RecordU32(s.args + 4));
  }
  SharedTextBuffer& b = m.text_buffer();
  b.complete = 1;
  // When the widths array is full the 'E' end marker is dropped, but the text is still marked
  // complete.
  if (b.width_length < kTextBufferSize - 1) {
    b.widths[static_cast<size_t>(b.width_length++)] = 'E';
    b.widths[static_cast<size_t>(b.width_length)] = 0;
  }
  t.clear_text_request = 1;
  // Yielding stops the task at this command, after it has asked for the text to be cleared.
  return kYield;
}

// text-append command (112): record 0 an integer, float or text by its selector.
uint8_t TextAppend(Machine& m, void*) {
  const InstructionSlot& s = m.current_slot();
  if (s.arg_count == 0) return kContinue;
  Expression e = m.RecordExpression(s.args);
  // 400 bytes hold any int64 in decimal; "%f" of a very large double can need more, which the
  // clamp below handles.
  char number[400];
  std::string_view value;
  // Selector 1 evaluates an integer, 2 a float, and anything else a text.
  if (e.selector == 1) {
    int64_t v;
    if (!m.EvalInteger(e, &v)) return kYieldError;
    const int n = std::snprintf(number, sizeof number, "%" PRId64, v);
    // A negative snprintf result becomes an empty value rather than a negative length.
    value = std::string_view(number, static_cast<size_t>(std::max(n, 0)));
  } else if (e.selector == 2) {
    double v;
    if (!m.EvalFloat(e, &v)) return kYieldError;
    const int n = std::snprintf(number, sizeof number, "%f", v);
    // snprintf truncates to 399 characters, while n reports the full length, so n is capped at the
    // buffer size minus the terminator.
    value = std::string_view(number, std::min(sizeof number - 1, static_cast<size_t>(std::max(n, 0))));
  } else if (!m.EvalText(e, &value)) {
    return kYieldError;
  }
  SharedTextBuffer& b = m.text_buffer();
  if (b.text_length + static_cast<int64_t>(value.size()) > kAppendLimit) return m.Fail(kErrorTextBufferFull);
  if (value.size() > kAppendValueLimit) return m.Fail(kErrorTextValueTooLong);
  // A copy is made so bytes can be replaced. Each byte outside 32..126 becomes a space unless it
  // begins a Shift-JIS pair; for example "a\tb" becomes "a b", and a lead byte at the very end
  // becomes a space.
  std::string cleaned(value);
  for (size_t i = 0; i < cleaned.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(cleaned[i]);
    if (sjis::IsLeadByte(c) && i + 1 < cleaned.size()) {
      // Skips the trail byte so it is kept even when its value lies outside the printable range.
      ++i;
    } else if (c < 32 || c > 126) {
      cleaned[i] = ' ';
    }
  }
  AppendText(b, cleaned);
  AppendWidths(b, cleaned);
  return kContinue;
}

// text-file-load command (98): 0 file name, 1 output text array, 2 value 1
// resets the shared text buffer -> one line (with a CR) per element.
uint8_t TextFileLoad(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const std::string name = BackslashSeparated(std::string(a.Text(0)));
  std::vector<uint8_t> data;
  // When the file cannot be loaded nothing is stored, but the buffer reset at the end still runs.
  if (m.LoadDataFile(name, &data)) {
    const VarRef out = ArgRef(m, 1);
    const Variable* var = m.vars().Find(out.number);
    // A missing variable gives a count of 0, so no lines are stored.
    const int64_t count = var ? var->count : 0;
    int64_t k = 0;
    size_t start = 0;
    const size_t size = data.size();
    // One line goes into each element in turn; lines past the array's last element are dropped.
    while (start < size && k < count) {
      size_t end = start;
      while (end < size && data[end] != '\r' && data[end] != '\n') ++end;
      std::string line(reinterpret_cast<const char*>(data.data()) + start, end - start);
      // Every stored line ends in a CR, whatever its ending in the file, and the last line gets
      // one too.
      line += '\r';
      if (!m.StoreText(VarRef{out.number, k, 0, 0}, line)) return kYieldError;
      ++k;
      // CR LF counts as one break, and a lone CR or LF as one break each; "a\r\nb" gives "a\r" and
      // "b\r", while "a\n\nb" gives "a\r", "\r" and "b\r".
      if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n') ++end;
      start = end + 1;
    }
    // When the array has room, the element after the last line is set to an empty text; elements
    // beyond it keep their old values.
    if (k < count && !m.StoreText(VarRef{out.number, k, 0, 0}, "")) return kYieldError;
  }
  // Runs whether or not the file was loaded.
  if (a.Number(2) == 1) m.text_buffer().Reset();
  return kContinue;
}

// Integer arithmetic over a text: expression = [sign] term {+|- term};
// term = factor {*|/|% factor}; factor = digits | ( expression ). Blanks and
// tabs are skipped; the text ends at its end, a line feed or the first
// character that fits nowhere. A divisor of 0 leaves the left value.
class TextArithmetic {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit TextArithmetic(std::string_view text) : t_(text) {}
  // Parsing starts at the first character; text left over after a complete expression is ignored.
  int64_t Run() { return Expression(0); }

 private:
  // A '(' met at depth 256 is treated as a character that fits nowhere, so parsing stops and that
  // factor counts as 0.
  static constexpr int kMaxNesting = 256;
  // Skips blanks and returns the next byte as 0..255 without consuming it, or -1 at the end, at a
  // line feed or once parsing has stopped.
  int Peek() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
    if (stopped_ || p_ >= t_.size() || t_[p_] == '\n') return -1;
    return static_cast<uint8_t>(t_[p_]);
  }
  // All arithmetic is done in uint64_t, so overflow wraps modulo 2^64 instead of being undefined;
  // the cast back gives the two's-complement value.
  static int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
  int64_t Expression(int depth) {
    int sign = 1;
    const int c = Peek();
    // Only one sign is read: "--5" reads '-', then the factor meets '-' and stops, giving 0.
    if (c == '+' || c == '-') {
      sign = c == '-' ? -1 : 1;
      ++p_;
    }
    int64_t v = Term(depth);
    // The sign applies to the whole first term: "-7%2" is -(7%2) = -1 and "-2*3" is -6.
    if (sign < 0) v = Wrap(0 - static_cast<uint64_t>(v));
    for (;;) {
      const int op = Peek();
      if (op != '+' && op != '-') return v;
      ++p_;
      const int64_t r = Term(depth);
      v = op == '+' ? Wrap(static_cast<uint64_t>(v) + static_cast<uint64_t>(r))
                    : Wrap(static_cast<uint64_t>(v) - static_cast<uint64_t>(r));
    }
  }
  int64_t Term(int depth) {
    int64_t v = Factor(depth);
    for (;;) {
      const int op = Peek();
      if (op != '*' && op != '/' && op != '%') return v;
      ++p_;
      const int64_t r = Factor(depth);
      if (op == '*') {
        v = Wrap(static_cast<uint64_t>(v) * static_cast<uint64_t>(r));
      } else if (r != 0) {
        // INT64_MIN / -1 would overflow, so -1 is handled apart: division negates with wraparound
        // and the remainder is 0.
        if (r == -1) {
          v = op == '/' ? Wrap(0 - static_cast<uint64_t>(v)) : 0;
        } else {
          // C++ division truncates toward zero, so 7/-2 gives -3 and 7%-2 gives 1.
          v = op == '/' ? v / r : v % r;
        }
      }
    }
  }
  int64_t Factor(int depth) {
    const int c = Peek();
    if (c >= '0' && c <= '9') {
      uint64_t v = 0;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') v = v * 10 + static_cast<uint64_t>(t_[p_++] - '0');
      return Wrap(v);
    }
    if (c == '(' && depth < kMaxNesting) {
      ++p_;
      const int64_t v = Expression(depth + 1);
      // A missing ')' is accepted: "(1+2" gives 3.
      if (Peek() == ')') ++p_;
      return v;
    }
    // Once stopped, every later Peek returns -1, so all loops end with the value built so far;
    // "5+x" gives 5.
    stopped_ = true;  // a character that fits nowhere ends the text
    return 0;
  }
  std::string_view t_;
  size_t p_ = 0;
  bool stopped_ = false;
};

// math command (60): 0 output, 1 x (raw), 2 y (raw), 3 text operand, 4..22
// the function; the first function given decides.
uint8_t Math(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const VarRef out = ArgRef(m, 0);
  // Priority follows this order, not the id order: when 7 and 5 are both given, 7 (cos) is listed
  // first and wins.
  static constexpr int kOrder[] = {4, 7, 10, 5, 8, 6, 9, 13, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  int function = 0;
  for (int id : kOrder) {
    if (a.Given(id)) {
      function = id;
      break;
    }
  }
  // With no function given the output is left untouched.
  if (function == 0) return kContinue;
  // An absent operand counts as 0; an operand that is not raw uses its already evaluated number; a
  // raw one is evaluated here, as a float when always_float is set.
  auto raw_float = [&](int id, bool always_float, double* v) {
    if (!a.Given(id)) {
      *v = 0;
      return true;
    }
    if (m.ArgumentKind(m.current_slot().command, id) != kArgRaw) {
      *v = static_cast<double>(a.Number(id));
      return true;
    }
    Expression e = a.Raw(id);
    if (always_float) e.selector = 2;  // float entry 7
    return m.EvalFloat(e, v);
  };
  auto raw_integer = [&](int id, int64_t* v) {
    if (!a.Given(id)) {
      *v = 0;
      return true;
    }
    if (m.ArgumentKind(m.current_slot().command, id) != kArgRaw) {
      *v = a.Number(id);
      return true;
    }
    return m.EvalInteger(a.Raw(id), v);
  };
  auto store_float = [&](double v) { return m.StoreFloat(out, v) ? kContinue : kYieldError; };
  auto store_integer = [&](int64_t v) { return m.StoreInteger(out, v) ? kContinue : kYieldError; };

  switch (function) {
    case 20: {
      int64_t x, y;
      if (!raw_integer(1, &x) || !raw_integer(2, &y)) return kYieldError;
      // Bounds are inclusive and swapped when reversed: x = 3, y = 1 gives range 3 and a result of
      // 1 + r % 3, that is 1..3.
      if (y < x) std::swap(x, y);
      // The range is taken unsigned, so x = INT64_MIN, y = INT64_MAX cannot divide by zero.
      const uint64_t range = static_cast<uint64_t>(y) - static_cast<uint64_t>(x) + 1;
      const uint64_t r = m.NextRandom();
      // range wraps to 0 only for the full 64-bit span, and then the raw random value is used as
      // it is.
      return store_integer(static_cast<int64_t>(static_cast<uint64_t>(x) + (range == 0 ? r : r % range)));
    }
    case 21:
      return store_integer(Crc32(a.Text(3)));
    case 22:
      return store_integer(TextArithmetic(a.Text(3)).Run());
    case 15: {
      // The absolute value follows operand 1's selector; when the operand is absent it counts as
      // an integer.
      const uint8_t selector = a.Given(1) ? a.ById(1).selector : 1;
      if (selector == 1 || selector == 3) {
        int64_t x;
        if (!raw_integer(1, &x)) return kYieldError;
        // Negation goes through uint64_t, so INT64_MIN stays INT64_MIN instead of overflowing.
        return store_integer(x < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(x)) : x);
      }
      double x;
      if (!raw_float(1, false, &x)) return kYieldError;
      return store_float(std::fabs(x));
    }
    default:
      break;
  }
  double x = 0, y = 0;
  // For sin and cos the operand is always evaluated as a float.
  if (!raw_float(1, function == 4 || function == 7, &x)) return kYieldError;
  // Only atan2 and pow read a second operand.
  if (function == 12 || function == 19) {
    if (!raw_float(2, false, &y)) return kYieldError;
  }
  switch (function) {
    case 4: return store_float(std::sin(x));
    case 7: return store_float(std::cos(x));
    case 10: return store_float(std::tan(x));
    case 5: return store_float(std::asin(x));
    case 8: return store_float(std::acos(x));
    case 6: return store_float(std::sinh(x));
    case 9: return store_float(std::cosh(x));
    case 13: return store_float(std::tanh(x));
    case 11: return store_float(std::atan(x));
    case 12: return store_float(std::atan2(x, y));
    case 14: return store_float(std::sqrt(x));
    case 16: return store_float(std::exp(x));
    // Values outside a function's domain give NaN from the C library, and it is stored as it is.
    case 17: return store_float(std::log(x));
    case 18: return store_float(std::log10(x));
    case 19: return store_float(std::pow(x, y));
    default: return kContinue;
  }
}

// scaled-position command (61): 0 integer array of parameters, 1 float
// array of parameters and results (elements 31..34).
uint8_t ScaledPosition(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  // Variable numbers below kFirstScriptVariable are read through the system accessors, the others
  // through the script variables.
  const uint32_t ai = ArgRef(m, 0).number, fi = ArgRef(m, 1).number;
  auto A = [&](int64_t k) -> double {
    return static_cast<double>(ai < kFirstScriptVariable ? m.SystemInteger(ai, k) : m.vars().Integer(ai, k));
  };
  auto F = [&](int64_t k) -> double { return fi < kFirstScriptVariable ? m.SystemFloat(fi, k) : m.vars().Float(fi, k); };
  const double p = F(20) / 100, q = F(21) / 100, s = F(5) + F(30);
  // k1 and k2 are powers of two scaled by 100: an exponent sum of 100 gives 2, and -100 gives 0.5.
  const double k1 = std::pow(2.0, (F(27) - F(8) + s) / 100);
  double k2 = std::pow(2.0, (F(27) - F(15) + s) / 100);
  double X, Y, U, W;
  // A nonzero A(7) takes the direct form; for example F13 = 200, F18 = 50, F16 = 80 gives X = 200
  // - 40 = 160, with the sizes F16 and F17 left unscaled.
  if (A(7) != 0) {
    X = F(13) - F(18) * F(16) / 100;
    Y = F(14) - F(19) * F(17) / 100;
    U = F(16);
    W = F(17);
  } else {
    X = (F(6) - F(9) - (F(3) + F(28)) * p) * k1 + F(11) * p + A(5) * 0.5;
    Y = (F(7) - F(10) - (F(4) + F(29)) * q) * k1 + F(12) * q + A(6) * 0.5;
    // The extra terms apply only when A(1) and A(2) differ; A(4) then chooses between the
    // F15-based k2 and a k2 taken from F24 with offsets F22..F26.
    if (A(1) != A(2)) {
      X += F(9) * k1;
      Y += F(10) * k1;
      if (A(4) == 0) {
        X += (F(13) * p - F(18)) * k2;
        Y += (F(14) * q - F(19)) * k2;
      } else {
        k2 = std::pow(2.0, (F(27) - F(24) + s) / 100);
        X += ((F(13) + F(22)) * p - F(18) - F(25)) * k2;
        Y += ((F(14) + F(23)) * q - F(19) - F(26)) * k2;
      }
    }
    // These terms and the sizes use whichever k2 is current, so the F24 value set above also
    // scales U and W.
    X += F(18) * (100 - F(16)) * k2 / 100;
    Y += F(19) * (100 - F(17)) * k2 / 100;
    U = F(16) * k2;
    W = F(17) * k2;
  }
  const Variable* var = m.vars().Find(fi);
  const double results[4] = {X, Y, U, W};
  bool failed = false;
  for (int i = 0; i < 4; ++i) {
    const int64_t element = 31 + i;
    // A missing variable, or one too short for an element, skips that store without an error.
    if (!var || element >= var->count) continue;
    if (var->type == kTypeInteger) {
      m.vars().SetInteger(fi, element, TruncateToInteger(results[i]));
    } else if (var->type == kTypeFloat) {
      m.vars().SetFloat(fi, element, results[i]);
    } else {
      m.Report(kErrorTypeMismatch, true);  // the remaining stores still run
      failed = true;
    }
  }
  return failed ? kYieldError : kContinue;
}

// script-file information command (94): 5 output; 1 count, 2 per-file
// value, 0 file name (with 4 the 1-based file number), 3 E-mote flag.
uint8_t ScriptFileInformation(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const VarRef out = ArgRef(m, 5);
  // n is 1-based: with 3 scripts, n = 0 or n = 4 gives 0 or an empty name instead of an error.
  const int64_t n = a.Number(4);
  const bool valid = n >= 1 && n <= m.script_count();
  // When several queries are given, only the first in this order answers: count, value, name,
  // E-mote flag.
  if (a.Given(1)) return m.StoreInteger(out, m.script_count()) ? kContinue : kYieldError;
  if (a.Given(2))
    return m.StoreInteger(out, valid ? m.ScriptValue(static_cast<uint32_t>(n - 1)) : 0) ? kContinue : kYieldError;
  if (a.Given(0))
    return m.StoreText(out, valid ? m.ScriptName(static_cast<uint32_t>(n - 1)) : "") ? kContinue : kYieldError;
  if (a.Given(3)) return m.StoreInteger(out, m.emote_available() ? 1 : 0) ? kContinue : kYieldError;
  return kContinue;
}

// command-enable command (14): ids 3..123 set the option byte of command id - 2.
uint8_t CommandEnable(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  for (int k = 1; k <= kCommandSlots; ++k)
    if (m.args().Given(k + 2)) m.command_options()[static_cast<size_t>(k)] = static_cast<uint8_t>(m.args().Number(k + 2));
  return kContinue;
}

// frame-rate command (28): 0 frames per second, 1 frame skip allowed.
uint8_t FrameRate(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  FrameRateControl* control = m.frame_rate_control();
  // Without a frame-rate control the arguments are still parsed, but nothing changes.
  if (!control) return kContinue;
  // Zero or negative rates become 1, and values above the int32 range become INT32_MAX.
  if (a.Given(0)) control->SetFrameRate(static_cast<int32_t>(std::clamp<int64_t>(a.Number(0), 1, INT32_MAX)));
  if (a.Given(1)) control->SetFrameSkip(a.Number(1) != 0);
  return kContinue;
}

// input-options command (49): 0 keyboard scanning, 1 joystick, 2 mouse-button processing.
uint8_t InputOptionsCommand(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  InputOptions& o = m.input_options();
  if (a.Given(0)) o.keyboard_scan = a.Number(0);
  if (a.Given(1)) o.joystick = a.Number(1);
  if (a.Given(2)) {
    const int64_t before = o.mouse_buttons;
    o.mouse_buttons = a.Number(2);
    // The cursor is requested only when the value crosses between zero and nonzero; going from 1
    // to 2 makes no request.
    if (before != 0 && o.mouse_buttons == 0) m.RequestCursor(false);
    if (before == 0 && o.mouse_buttons != 0) m.RequestCursor(true);
  }
  return kContinue;
}

}  // namespace

void RegisterUtilityCommands(Machine& m) {
  // Each handler is bound to its command number with a null context pointer, which these handlers
  // do not read.
  m.RegisterCommand(108, MessageText, nullptr);
  m.RegisterCommand(81, MessageEnd, nullptr);
  m.RegisterCommand(112, TextAppend, nullptr);
  m.RegisterCommand(98, TextFileLoad, nullptr);
  m.RegisterCommand(60, Math, nullptr);
  m.RegisterCommand(61, ScaledPosition, nullptr);
  m.RegisterCommand(94, ScriptFileInformation, nullptr);
  m.RegisterCommand(14, CommandEnable, nullptr);
  // Commands 15, 88, 99 and 101 have no effect: their arguments are
  // evaluated and checked.
  for (int slot : {15, 88, 99, 101}) m.RegisterCommand(slot, CommandTable::CheckArguments, nullptr);
  // Command 51 does nothing at all.
  m.RegisterCommand(51, CommandTable::NoOperation, nullptr);
  m.RegisterCommand(28, FrameRate, nullptr);
  m.RegisterCommand(49, InputOptionsCommand, nullptr);
}

}  // namespace kr::vm::detail
