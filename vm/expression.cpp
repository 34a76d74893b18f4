/*
 * Evaluates compiled expression token streams on a stack of cells, each holding an integer, a
 * float, or the index of a text slot. The entry points IntegerByTokens, Float and Text pick an
 * integer or float mode and call Evaluate, which resets the state for one evaluation and runs the
 * Run loop. Run handles constants, plain variable reads and the binary operators inline, and hands
 * everything else to Other, which covers literals, subscript brackets through CloseBracket, and
 * conversions. Texts live in reusable heap buffers numbered from 1, and slot 0 in a cell marks a
 * number. Failures return false and report an error through the machine, except at load time.
 */
#include "vm/expression.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sjis.h"
#include "vm/integer_ops.h"
#include "vm/machine.h"

namespace kr::vm {
namespace {

// More text slots than this in one evaluation is treated as running out of
// memory: 4096 slots already hold 16 MB.
constexpr int kMaxTextSlots = 4096;
// One byte of every slot is kept for the terminating zero.
constexpr size_t kMaxText = kTextSlotSize - 1;

// '`' gives kind 1, '#' gives kind 2, and any other prefix byte gives 0, which means a plain value
// rather than a reference.
inline uint8_t KindOf(uint8_t prefix) { return prefix == '`' ? 1 : prefix == '#' ? 2 : 0; }
// Little-endian: the bytes 0x34 0x12 give 0x1234.
inline uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
// Builds the value from the last byte down, so p[0] ends up as the lowest byte.
inline uint64_t U64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
// These numbers are the variables whose bracket takes a reference value as its first subscript
// instead of an element index, as handled in CloseBracket.
inline bool IsDereference(uint32_t n) { return n == 50 || n == 51 || n == 52 || n == 70; }

// Returns -1 for any byte that is not a hex digit, which ends the digit loop in ParseTextNumber.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ParsedNumber ParseTextNumber(std::string_view text) {
  ParsedNumber r;
  // Only a lower-case "0x" prefix selects hex. Reading stops at the first byte that is not a hex
  // digit and the rest is ignored, so "0x1fzz" gives 31.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    size_t digits = 0;
    uint64_t v = 0;
    while (2 + digits < text.size() && HexDigit(text[2 + digits]) >= 0) {
      v = v << 4 | static_cast<uint64_t>(HexDigit(text[2 + digits]));
      ++digits;
    }
    // No digits, or more than the 16 that fit in 64 bits, is bad hex. Sixteen digits such as
    // 0xffffffffffffffff give -1 through the signed cast.
    if (digits == 0 || digits > 16) {
      r.outcome = ParsedNumber::kBadHex;
      return r;
    }
    r.i = static_cast<int64_t>(v);
    r.f = static_cast<double>(r.i);
    return r;
  }
  // Decimal text may hold only digits, '.' and '-', in any order. strtod and strtoll then parse
  // only the leading part, so "1-2" gives 1.
  bool dot = false;
  for (char c : text) {
    if (c == '.') {
      dot = true;
    } else if (!(c >= '0' && c <= '9') && c != '-') {
      r.outcome = ParsedNumber::kNotANumber;  // also every Shift-JIS byte
      return r;
    }
  }
  // This comes after the character scan, so empty text passes the scan and returns the result
  // unchanged from its defaults.
  if (text.empty()) return r;
  const std::string copy(text);
  if (dot) {
    r.is_float = true;
    r.f = std::strtod(copy.c_str(), nullptr);
    // A float text also keeps an integer value, through TruncateToInteger, for callers in integer
    // mode.
    r.i = TruncateToInteger(r.f);
  } else {
    r.i = std::strtoll(copy.c_str(), nullptr, 10);
    r.f = static_cast<double>(r.i);
  }
  return r;
}

// Slot 0 is never handed out, because 0 in a cell means a number. The one placeholder entry lets
// slots start at 1.
Evaluator::Evaluator(Machine& machine) : m_(machine) {
  slot_buffers_.resize(1);
  slot_lengths_.resize(1);
  std::memset(cells_, 0, sizeof cells_);
}

Evaluator::~Evaluator() = default;

// Always returns false, so callers can write return Fail(...). At load time the error is dropped
// without a report.
bool Evaluator::Fail(int32_t number) {
  if (!load_time_) m_.Report(number, true);
  return false;
}

bool Evaluator::FailWith(int32_t number, int64_t argument) {
  if (!load_time_) m_.Report(number, true, {argument});
  return false;
}

// Float selectors evaluate in float mode and convert the result with TruncateToInteger.
bool Evaluator::IntegerByTokens(const Expression& e, int64_t* out) {
  const bool float_mode = FloatSelector(e.selector);
  if (!Evaluate(float_mode ? kFloat : kInteger, e)) return false;
  *out = float_mode ? TruncateToInteger(cells_[0].f) : cells_[0].i;
  return true;
}

bool Evaluator::Float(const Expression& e, double* out) {
  // Entry 5 + selector: 6 and 8 run in integer mode, 7, 9 and 11..14 in float mode.
  const bool integer_mode = e.selector == 1 || e.selector == 3;
  // A precompiled program is tried first, but only outside the special modes. If it fails, the
  // token stream is evaluated instead.
  if (integer_mode && e.program != nullptr && !special_mode_) {
    int64_t v;
    if (RunProgram(*e.program, &v)) {
      *out = static_cast<double>(v);
      return true;
    }
  }
  if (!Evaluate(integer_mode ? kInteger : kFloat, e)) return false;
  *out = integer_mode ? static_cast<double>(cells_[0].i) : cells_[0].f;
  return true;
}

// out needs room for the result's length plus a terminating zero. Selector 4 evaluates numbers in
// float mode and every other selector in integer mode. A numeric result (slot 0) leaves out empty
// with length 0.
bool Evaluator::Text(const Expression& e, char* out, uint32_t* length) {
  *length = 0;
  out[0] = 0;
  if (!Evaluate(e.selector == 4 ? kTextFloat : kTextInteger, e)) return false;
  if (cells_[0].slot != 0) {
    const uint16_t n = slot_lengths_[cells_[0].slot];
    std::memcpy(out, SlotBuffer(cells_[0].slot), n);
    out[n] = 0;
    *length = n;
  }
  return true;
}

// Applies the state that the last precompiled program left pending: the subscript count, the first
// subscript and the referenced variable. The element index of a subscripted variable is recomputed
// through SystemElementIndex.
void Evaluator::Settle() const {
  const ExpressionProgram* p = pending_;
  pending_ = nullptr;
  cells_[0].slot = 0;
  sub_count_ = p->last_sub_count;
  if (sub_count_ != 0) subs_[0] = p->last_sub;
  if (p->names_variable) {
    ref_ = p->last_ref;
    if (p->last_ref_subscripted) (void)SystemElementIndex(ref_.number, p->last_ref.element, &ref_.element);
  } else {
    ref_.kind = 0;
    ref_.whole = 0;
  }
}

// With dims {5, 4, 3} and subscript 2, the flat index is 2 * 4 * 3 = 24. A number that is
// undefined or has no dimensions passes the subscript through unchanged.
bool Evaluator::SystemElementIndex(uint32_t number, int64_t subscript, int64_t* index) const {
  const Variable* v = m_.vars_.Find(number);
  if (!v || v->dim_count == 0) {
    *index = subscript;
    return true;
  }
  // Row-major with the first subscript given and the others 0, bounds
  // checked on the low 32 bits.
  if (static_cast<uint32_t>(subscript) > v->dims[0] - 1u) return false;
  uint64_t flat = static_cast<uint64_t>(subscript);
  for (int j = 1; j < v->dim_count; ++j) flat *= v->dims[static_cast<size_t>(j)];
  *index = static_cast<int64_t>(flat);
  return true;
}

bool Evaluator::Evaluate(Mode mode, const Expression& e) {
  // Pending program state is settled before the resets below. The data pointer and size of the
  // variable table are cached for Run's fast path.
  if (pending_) Settle();
  mode_ = mode;
  next_slot_ = 1;
  top_ = 0;
  level_ = 0;
  sub_count_ = 0;
  ref_.kind = 0;
  ref_.whole = 0;
  finished_ = false;
  vars_data_ = &m_.vars_.At(0);
  vars_size_ = m_.vars_.size();
  cells_[0] = Cell{0, 0, 0};
  if (!e.data) return Malformed();
  const uint8_t* p = e.data;
  // A text mode runs with the arithmetic of the number mode it pairs with: kTextInteger uses
  // integer arithmetic and kTextFloat uses float arithmetic.
  return (mode == kInteger || mode == kTextInteger) ? Run<true>(p, p + e.length) : Run<false>(p, p + e.length);
}

bool Evaluator::PushNumber(bool integer, int64_t value) {
  // A full stack is reported as a malformed expression. Clearing slot makes the cell read as a
  // number.
  if (top_ >= kValueStackSize) return Malformed();
  Cell& c = cells_[top_++];
  c.slot = 0;
  if (integer) {
    c.i = value;
  } else {
    c.f = static_cast<double>(value);
  }
  return true;
}

bool Evaluator::PushFloat(bool integer, double value) {
  if (top_ >= kValueStackSize) return Malformed();
  Cell& c = cells_[top_++];
  c.slot = 0;
  if (integer) {
    c.i = TruncateToInteger(value);
  } else {
    c.f = value;
  }
  return true;
}

// Slots are handed out in order from 1, and next_slot_ is reset by Evaluate. Buffers are therefore
// reused across evaluations and allocated only on first use. Texts longer than kMaxText are cut
// short. Slots 1 to 4095 are available, and the next request fails as out of memory.
bool Evaluator::PushText(const char* text, size_t length) {
  if (top_ >= kValueStackSize) return Malformed();
  if (next_slot_ >= kMaxTextSlots) return Fail(kErrorOutOfMemory);
  const uint16_t slot = next_slot_++;
  if (slot >= slot_buffers_.size()) {
    slot_buffers_.resize(slot + 1u);
    slot_lengths_.resize(slot + 1u);
  }
  if (!slot_buffers_[slot]) slot_buffers_[slot] = std::make_unique<char[]>(kTextSlotSize);
  if (length > kMaxText) length = kMaxText;
  char* buf = slot_buffers_[slot].get();
  if (length) std::memcpy(buf, text, length);
  buf[length] = 0;
  slot_lengths_[slot] = static_cast<uint16_t>(length);
  Cell& c = cells_[top_++];
  c.i = 0;
  c.f = 0;
  c.slot = slot;
  return true;
}

uint8_t Evaluator::VariableType(uint32_t number) const { return m_.TypeOf(number); }

// System numbers, those below kFirstScriptVariable, are read from the machine according to their
// type. Script variables read their own arrays, and an index outside 0..count-1 gives 0, 0.0 or
// empty text rather than an error.
bool Evaluator::PushVariable(uint32_t number, int64_t index, uint8_t kind, bool integer) {
  // Only script numbers are checked against the table size.
  if (number >= kFirstScriptVariable && number >= m_.vars_.size())
    return FailWith(kErrorUndefinedVariable, int64_t{number});
  if (kind != 0) {
    // A reference value: the variable number in the high 32 bits.
    const int64_t reference = number < kFirstScriptVariable
                                  ? 0
                                  : static_cast<int64_t>((static_cast<uint64_t>(number) << 32) +
                                                         static_cast<uint64_t>(index));
    return PushNumber(integer, reference);
  }
  if (number < kFirstScriptVariable) {
    switch (VariableType(number)) {
      case kTypeFloat:
        return PushFloat(integer, m_.SystemFloat(number, index));
      case kTypeText:
        m_.SystemText(number, index, &scratch_);
        return PushText(scratch_.data(), scratch_.size());
      default:
        return PushNumber(integer, m_.SystemInteger(number, index));
    }
  }
  const Variable& v = *m_.vars_.Find(number);
  const bool inside = index >= 0 && index < v.count;
  switch (v.type) {
    case kTypeInteger:
      return PushNumber(integer, inside ? v.ints[static_cast<size_t>(index)] : 0);
    case kTypeFloat:
      return PushFloat(integer, inside ? v.floats[static_cast<size_t>(index)] : 0.0);
    case kTypeText: {
      if (!inside) return PushText("", 0);
      const std::string& s = v.texts[static_cast<size_t>(index)];
      return PushText(s.data(), s.size());
    }
    default:
      return PushNumber(integer, 0);
  }
}

// The first byte is the opening quote, and the same byte ends the literal. A Shift-JIS lead byte
// copies its trail byte unchanged, so a trail byte equal to the quote or a backslash neither ends
// the literal nor escapes. Text past kMaxText is dropped. For example, the literal "a\nb" gives a,
// a line feed, then b.
bool Evaluator::TextLiteral(const uint8_t* a, uint32_t n) {
  if (top_ >= kValueStackSize) return Malformed();
  // An empty text is pushed first so that the literal is built directly in the slot's buffer.
  if (!PushText("", 0)) return false;
  Cell& c = cells_[top_ - 1];
  char* out = SlotBuffer(c.slot);
  size_t length = 0;
  if (n > 0) {
    const uint8_t quote = a[0];
    uint32_t i = 1;
    while (i < n && length < kMaxText) {
      const uint8_t ch = a[i];
      if (sjis::IsLeadByte(ch)) {
        out[length++] = static_cast<char>(ch);
        // A lead byte at the last position, or at the length limit, is copied without its trail
        // byte.
        if (i + 1 < n && length < kMaxText) out[length++] = static_cast<char>(a[i + 1]);
        i += 2;
        continue;
      }
      if (ch == quote) break;
      if (ch == '\\') {
        // \\ gives one backslash, \n a line feed, \t a tab; before any other
        // character (also the quote) the backslash is dropped.
        const uint8_t next = i + 1 < n ? a[i + 1] : 0;
        if (next == '\\' || next == 'n' || next == 't') {
          out[length++] = next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
          i += 2;
        } else {
          i += 1;
        }
        continue;
      }
      out[length++] = static_cast<char>(ch);
      ++i;
    }
  }
  out[length] = 0;
  slot_lengths_[c.slot] = static_cast<uint16_t>(length);
  return true;
}

bool Evaluator::ToText(bool integer) {
  if (top_ < 1) return Malformed();
  Cell c = cells_[top_ - 1];
  if (c.slot != 0) return true;
  char buf[400];
  int n = integer ? std::snprintf(buf, sizeof buf, "%" PRId64, c.i) : std::snprintf(buf, sizeof buf, "%f", c.f);
  if (n < 0) n = 0;
  --top_;
  return PushText(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Converts the top cell in place. The text "12.5" gives r.i in integer mode, which is 12.5 passed
// through TruncateToInteger, and 12.5 in float mode. Text that is not a number is reported with
// the text itself as the argument.
bool Evaluator::ToNumber(bool integer) {
  if (top_ < 1) return Malformed();
  Cell& c = cells_[top_ - 1];
  if (c.slot == 0) return true;
  const std::string_view text(SlotBuffer(c.slot), slot_lengths_[c.slot]);
  const ParsedNumber r = ParseTextNumber(text);
  if (r.outcome == ParsedNumber::kBadHex) return false;  // fails without a message
  if (r.outcome == ParsedNumber::kNotANumber) {
    if (!load_time_) m_.Report(kErrorNotANumber, true, {std::string(text)});
    return false;
  }
  c.slot = 0;
  if (integer) {
    c.i = r.i;
  } else {
    c.f = r.is_float ? r.f : static_cast<double>(r.i);
  }
  return true;
}

// Each entry in levels_ records the stack position of the placeholder pushed by 'V', plus the
// variable number and kind. The subscripts are the cells above that placeholder. In declaration
// mode the outermost bracket only records the reference and ends the evaluation. Otherwise every
// cell from the placeholder up is replaced by the variable's value or reference.
bool Evaluator::CloseBracket() {
  if (level_ == 0) return Malformed();
  --level_;
  const Level& l = levels_[level_];
  const int first = l.position + 1;
  const int count = top_ - first;
  if (count < 0) return Malformed();
  // Subscripts beyond kMaxSubscripts are ignored, but they are still removed from the stack by
  // top_ = l.position.
  sub_count_ = count < kMaxSubscripts ? count : kMaxSubscripts;
  for (int j = 0; j < sub_count_; ++j) {
    const Cell& c = cells_[first + j];
    // Any text subscript is an error, even one beyond the subscripts used.
    if (c.slot != 0) return Fail(kErrorTextWhereNumber);
    subs_[j] = c.i;
  }
  ref_.number = l.number;
  ref_.kind = l.kind;
  if (declaration_ && level_ == 0) {
    finished_ = true;
    return true;
  }
  const uint32_t number = l.number;
  if (number >= kFirstScriptVariable && number >= m_.vars_.size())
    return FailWith(kErrorUndefinedVariable, int64_t{number});

  // Row-major offset of subscripts subs[from..] into a variable, each bounds
  // checked on its low 32 bits.
  auto offset = [this](const Variable& v, int from, uint64_t* out) {
    // dims {3, 4} with subscripts (2, 1) give 0 * 3 + 2 = 2, then 2 * 4 + 1 = 9.
    uint64_t index = 0;
    for (int j = 0; j < v.dim_count; ++j) {
      const int k = from + j;
      const uint64_t s = k < sub_count_ ? static_cast<uint64_t>(subs_[k]) : 0;
      if (k < sub_count_ && static_cast<uint32_t>(s) > v.dims[static_cast<size_t>(j)] - 1u) return false;
      index = index * v.dims[static_cast<size_t>(j)] + s;
    }
    // Subscripts beyond the dimensions are checked against size 0, which
    // (as an unsigned low word) lets every value pass.
    *out = index;
    return true;
  };

  int64_t index = 0;
  if (IsDereference(number)) {
    // The reference holds the variable number in its high word. Any further subscripts must match
    // the target's dimension count, and their offset is added to the reference. With no subscripts
    // the index is 0.
    if (sub_count_ >= 1) {
      const int64_t reference = subs_[0];
      index = reference;
      if (sub_count_ > 1) {
        const Variable* target = m_.vars_.Find(static_cast<uint32_t>(static_cast<uint64_t>(reference) >> 32));
        if (!target || sub_count_ - 1 != target->dim_count) return Fail(kErrorSubscriptCount);
        uint64_t extra = 0;
        if (!offset(*target, 1, &extra)) return Fail(kErrorSubscriptRange);
        index = static_cast<int64_t>(static_cast<uint64_t>(reference) + extra);
      }
    }
  } else {
    const Variable* v = m_.vars_.Find(number);
    if (!v || v->dim_count == 0) {
      // A system number without a definition: the first subscript is the component.
      index = sub_count_ ? subs_[0] : 0;
    } else {
      uint64_t flat = 0;
      if (!offset(*v, 0, &flat)) return Fail(kErrorSubscriptRange);
      index = static_cast<int64_t>(flat);
    }
  }
  ref_.element = index;
  top_ = l.position;
  // Inside an outer bracket the value is pushed as an integer, because it serves as a subscript.
  return PushVariable(number, index, l.kind, mode_ == kInteger || mode_ == kTextInteger || level_ > 0);
}

// Tokens outside the arithmetic core: text literals, brackets, whole-variable
// references, negation and the conversions. Works on top_.
bool Evaluator::Other(uint8_t op, const uint8_t* a, uint32_t n, bool ia) {
  switch (op) {
    case 'F': {
      // The 8 argument bytes are the little-endian bit pattern of a double.
      if (n < 8) return Malformed();
      const uint64_t bits = U64(a);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return PushFloat(ia, d);
    }
    case 'M':
      return TextLiteral(a, n);
    case 'V': {
      // Variable access fails at load time without a report. A placeholder cell marks where the
      // subscripts begin, and CloseBracket later replaces it with the variable's value.
      if (n < 3) return Malformed();
      if (load_time_) return false;
      if (level_ >= kMaxSubscriptLevels) return Malformed();
      levels_[level_] = Level{static_cast<uint16_t>(top_), U16(a + 1), KindOf(a[0])};
      if (!PushNumber(true, 0)) return false;
      ++level_;
      return true;
    }
    case ')':
      return CloseBracket();
    case 'v':
      // A whole-variable reference only records the variable in ref_ and pushes 0 as its value.
      if (n < 3) return Malformed();
      if (load_time_) return false;
      ref_.number = U16(a + 1);
      ref_.element = 0;
      ref_.kind = KindOf(a[0]);
      ref_.whole = 1;
      return PushNumber(ia, 0);
    case 'R': {
      // Negation goes through unsigned arithmetic, so the smallest int64 negates to itself without
      // overflow. Clearing slot turns a text cell into a number first.
      if (top_ < 1) return Malformed();
      Cell& c = cells_[top_ - 1];
      c.slot = 0;
      if (ia) {
        c.i = static_cast<int64_t>(0 - static_cast<uint64_t>(c.i));
      } else {
        c.f = -c.f;
      }
      return true;
    }
    case 's':
      return ToText(ia);
    case 'i':
      return ToNumber(ia);
    default:
      return Malformed();
  }
}

// '+' of two texts: the right text is appended while the result stays below
// 4096 bytes; otherwise the left text is kept as it is.
void Evaluator::Concatenate(uint16_t left, uint16_t right) {
  // The left buffer is extended in place. A join that would pass kMaxText leaves the left text
  // untouched rather than cutting it.
  const uint16_t ln = slot_lengths_[left], rn = slot_lengths_[right];
  if (static_cast<size_t>(ln) + rn > kMaxText) return;
  std::memcpy(SlotBuffer(left) + ln, SlotBuffer(right), rn);
  SlotBuffer(left)[ln + rn] = 0;
  slot_lengths_[left] = static_cast<uint16_t>(ln + rn);
}

// Compares byte by byte over the full length, so embedded zero bytes also count.
bool Evaluator::TextsEqual(uint16_t left, uint16_t right) {
  const uint16_t ln = slot_lengths_[left];
  return ln == slot_lengths_[right] && std::memcmp(SlotBuffer(left), SlotBuffer(right), ln) == 0;
}

// The number operators on the two top cells. A missing operand makes `top`
// negative, which the caller reports as a malformed expression.
template <class IntegerOp, class FloatOp>
inline void Evaluator::Arithmetic(Cell* cells, int& top, bool integer, IntegerOp int_op, FloatOp float_op) {
  if (top < 2) {
    top = -1;
    return;
  }
  Cell& l = cells[top - 2];
  const Cell& r = cells[top - 1];
  --top;
  l.slot = 0;
  if (integer) {
    l.i = int_op(l.i, r.i);
  } else {
    l.f = float_op(l.f, r.f);
  }
}

// '%' and the bit operators: under float arithmetic the left operand stays.
template <class IntegerOp>
inline void Evaluator::IntegerOnly(Cell* cells, int& top, bool integer, IntegerOp int_op) {
  if (top < 2) {
    top = -1;
    return;
  }
  Cell& l = cells[top - 2];
  const Cell& r = cells[top - 1];
  --top;
  // In float mode only the pop happens, so 7.5 % 2 leaves 7.5.
  if (integer) {
    l.slot = 0;
    l.i = int_op(l.i, r.i);
  }
}

template <class IntegerCompare, class FloatCompare>
inline void Evaluator::Comparison(Cell* cells, int& top, bool integer, IntegerCompare int_compare,
                                  FloatCompare float_compare) {
  // The right operand is popped, and the truth value replaces the left cell through Store in the
  // current mode.
  if (top < 2) {
    top = -1;
    return;
  }
  Cell& l = cells[top - 2];
  const Cell& r = cells[top - 1];
  --top;
  Store(l, integer, integer ? int_compare(l.i, r.i) != 0 : float_compare(l.f, r.f));
}

// The token loop. The stack top lives in a local while the arithmetic core
// runs; it is written back to top_ around every out-of-line helper.
template <bool kIntegerMode>
bool Evaluator::Run(const uint8_t* p, const uint8_t* const end) {
  Cell* const cells = cells_;
  // top goes negative only through the operator helpers, and the malformed path clamps it back to
  // 0.
  int top = top_;
  while (p < end) {
    // Each token is an op byte, a 16-bit little-endian length n, and n argument bytes. A header or
    // argument that runs past end is malformed.
    if (end - p < 3) goto malformed;
    {
      const uint8_t op = p[0];
      const uint32_t n = U16(p + 1);
      const uint8_t* const a = p + 3;
      if (n > static_cast<size_t>(end - a)) goto malformed;
      p = a + n;
      // Inside a bracket the arithmetic is always integer, because the result becomes a subscript.
      const bool ia = kIntegerMode || level_ > 0;
      int64_t value;
      switch (op) {
        case 'B':
          if (n < 1) goto malformed;
          value = static_cast<int8_t>(a[0]);
          goto push;
        case 'W':
          if (n < 2) goto malformed;
          value = static_cast<int16_t>(U16(a));
          goto push;
        case 'I':
          if (n < 4) goto malformed;
          // Built from two 16-bit halves and then sign-extended, so the bytes ff ff ff ff give -1.
          value = static_cast<int32_t>(U16(a) | U16(a + 2) << 16);
          goto push;
        case 'L':
          if (n < 8) goto malformed;
          value = static_cast<int64_t>(U64(a));
          goto push;
        case 'H': {
          if (n < 3) goto malformed;
          // The common case first: the value of a script integer variable,
          // outside the declaration and load-time modes.
          if (a[0] == 0 && !special_mode_) {
            const uint32_t number = U16(a + 1);
            ref_.number = number;
            ref_.element = 0;
            ref_.kind = 0;
            // Only a script integer variable with at least one element takes this inline path.
            // Anything else goes through PushVariable with element 0.
            if (number >= kFirstScriptVariable && number < vars_size_) {
              const Variable& v = vars_data_[number];
              if (v.type == kTypeInteger && v.count > 0) {
                value = v.ints[0];
                goto push;
              }
            }
            // top_ is written before each helper and read back after it, because the helpers work
            // on top_ and not on the local copy.
            top_ = top;
            if (!PushVariable(number, 0, 0, ia)) return false;
            top = top_;
            continue;
          }
          if (load_time_) {
            top_ = top;
            return false;
          }
          const uint32_t number = U16(a + 1);
          const uint8_t kind = KindOf(a[0]);
          ref_.number = number;
          ref_.element = 0;
          ref_.kind = kind;
          // In declaration mode, an unbracketed variable only records ref_ and pushes nothing.
          if (declaration_ && level_ == 0) continue;
          top_ = top;
          if (!PushVariable(number, 0, kind, ia)) return false;
          top = top_;
          continue;
        }
        case ',':
          continue;
        // Binary operators: the right operand is popped, the result goes into
        // the left operand's cell. A text cell counts as the number 0 except
        // for '+', '=' and '!', which compare or join two texts.
        case '+': {
          if (top < 2) goto malformed;
          Cell& l = cells[top - 2];
          const Cell& r = cells[top - 1];
          --top;
          // A text combined with a number is an error. Two texts are joined in the left slot.
          if ((l.slot | r.slot) != 0) {
            if (l.slot == 0 || r.slot == 0) goto text_where_number;
            Concatenate(l.slot, r.slot);
          } else if (ia) {
            l.i = OpAdd(l.i, r.i);
          } else {
            l.f += r.f;
          }
          continue;
        }
        case '=':
        case '!': {
          if (top < 2) goto malformed;
          Cell& l = cells[top - 2];
          const Cell& r = cells[top - 1];
          --top;
          bool equal;
          if ((l.slot | r.slot) != 0) {
            if (l.slot == 0 || r.slot == 0) goto text_where_number;
            equal = TextsEqual(l.slot, r.slot);
          } else {
            equal = ia ? OpEqual(l.i, r.i) != 0 : l.f == r.f;
          }
          // '=' stores whether the operands are equal, and '!' stores whether they differ.
          Store(l, ia, (op == '=') == equal);
          continue;
        }
        case '-': Arithmetic(cells, top, ia, [](int64_t x, int64_t y) { return OpSub(x, y); }, [](double x, double y) { return x - y; }); if (top < 0) goto malformed; continue;
        case '*': Arithmetic(cells, top, ia, [](int64_t x, int64_t y) { return OpMul(x, y); }, [](double x, double y) { return x * y; }); if (top < 0) goto malformed; continue;
        // Float division by zero gives 0.0 instead of an infinity. Integer division is left to
        // OpDiv.
        case '/': Arithmetic(cells, top, ia, [](int64_t x, int64_t y) { return OpDiv(x, y); }, [](double x, double y) { return y == 0 ? 0.0 : x / y; }); if (top < 0) goto malformed; continue;
        case '%': IntegerOnly(cells, top, ia, [](int64_t x, int64_t y) { return OpMod(x, y); }); if (top < 0) goto malformed; continue;
        case 'A': IntegerOnly(cells, top, ia, [](int64_t x, int64_t y) { return OpBitAnd(x, y); }); if (top < 0) goto malformed; continue;
        case 'O': IntegerOnly(cells, top, ia, [](int64_t x, int64_t y) { return OpBitOr(x, y); }); if (top < 0) goto malformed; continue;
        case '^': IntegerOnly(cells, top, ia, [](int64_t x, int64_t y) { return OpBitXor(x, y); }); if (top < 0) goto malformed; continue;
        case '<': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpLess(x, y); }, [](double x, double y) { return x < y; }); if (top < 0) goto malformed; continue;
        case '>': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpGreater(x, y); }, [](double x, double y) { return x > y; }); if (top < 0) goto malformed; continue;
        case 'S': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpLessEqual(x, y); }, [](double x, double y) { return x <= y; }); if (top < 0) goto malformed; continue;
        case 'Z': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpGreaterEqual(x, y); }, [](double x, double y) { return x >= y; }); if (top < 0) goto malformed; continue;
        case '&': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpLogicalAnd(x, y); }, [](double x, double y) { return x != 0 && y != 0; }); if (top < 0) goto malformed; continue;
        case '|': Comparison(cells, top, ia, [](int64_t x, int64_t y) { return OpLogicalOr(x, y); }, [](double x, double y) { return x != 0 || y != 0; }); if (top < 0) goto malformed; continue;
        default:
          top_ = top;
          if (!Other(op, a, n, ia)) return false;
          top = top_;
          // finished_ is set by the outer bracket of a declaration. Evaluation stops there, and
          // the remaining tokens are not read.
          if (finished_) return true;
          continue;
      }
    push:
      if (top >= kValueStackSize) goto malformed;
      Cell& c = cells[top++];
      c.slot = 0;
      if (ia) {
        c.i = value;
      } else {
        c.f = static_cast<double>(value);
      }
    }
  }
  top_ = top;
  return true;
malformed:
  // A negative top is clamped so that top_ stays a valid count.
  top_ = top < 0 ? 0 : top;
  return Malformed();
text_where_number:
  top_ = top;
  return Fail(kErrorTextWhereNumber);
}

// Explicit instantiations of the two modes that Evaluate selects.
template bool Evaluator::Run<true>(const uint8_t*, const uint8_t*);
template bool Evaluator::Run<false>(const uint8_t*, const uint8_t*);

}  // namespace kr::vm
