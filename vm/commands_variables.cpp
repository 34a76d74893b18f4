// The variable utility command (conversions, text extraction and removal,
// width and case conversion, resize, insert, delete, reset by class) and
// the variable information command.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/sjis.h"
#include "vm/commands_internal.h"

namespace kr::vm::detail {
namespace {

// The longest text a slot holds without its terminator; it caps full-width results, which can grow
// in bytes.
constexpr size_t kMaxText = kTextSlotSize - 1;

size_t CharLength(std::string_view text, size_t pos) {
  // A lead byte in the last position counts as one byte, so reading never runs past the end.
  return sjis::IsLeadByte(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

// Steps over `count` characters from *pos; false when the end of the text
// is met before a step.
bool StepChars(std::string_view text, int64_t count, size_t* pos) {
  for (int64_t k = 0; k < count; ++k) {
    // The check comes before each step, so stepping exactly to the end succeeds: "ab" with count 2
    // ends at 2, and count 3 fails.
    if (*pos >= text.size()) return false;
    *pos += CharLength(text, *pos);
  }
  return true;
}

size_t CountChars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); pos += CharLength(text, pos)) ++n;
  return n;
}

// Cuts a text to at most `limit` bytes without splitting a character.
std::string CutText(std::string text, size_t limit) {
  // With limit 2 and a text of "a" followed by two-byte pairs, only "a" is kept, so no pair is
  // ever cut in half.
  if (text.size() <= limit) return text;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t next = pos + CharLength(text, pos);
    if (next > limit) break;
    pos = next;
  }
  text.resize(pos);
  return text;
}

// The box has an empty title, and its UTF-8 text is converted to Shift-JIS.
void ShowBox(Machine& m, const char* utf8) { m.errors().MessageBox("", sjis::FromUtf8(utf8)); }

// The element a text operation reads and the variable it writes.
struct TextOperands {
  VarRef a, b;
  bool has_b = false;
};

bool CheckTextOperands(Machine& m, const TextOperands& o) {
  // B is checked only when it is given.
  if (m.TypeOf(o.a.number) != kTypeText || (o.has_b && m.TypeOf(o.b.number) != kTypeText)) {
    m.Fail(kErrorNotText);
    return false;
  }
  return true;
}

// Copies A's element into B's element across types.
uint8_t Convert(Machine& m, const TextOperands& o) {
  const uint8_t ta = m.TypeOf(o.a.number), tb = m.TypeOf(o.b.number);
  // Exactly one side must be text: text to number or number to text. Conversions between integer
  // and float are rejected.
  if (ta == tb || (ta != kTypeText && tb != kTypeText)) return m.Fail(kErrorConvertTypes);
  bool ok;
  if (ta == kTypeText) {
    const std::string text = TextOf(m, o.a);
    const ParsedNumber r = ParseTextNumber(text);
    if (r.outcome != ParsedNumber::kOk) return m.Fail(kErrorNotANumber, {text});
    // B receives a float or an integer according to how the text parsed.
    ok = r.is_float ? m.StoreFloat(o.b, r.f) : m.StoreInteger(o.b, r.i);
  } else {
    char buf[400];
    int n;
    if (ta == kTypeFloat) {
      const double v = o.a.number < kFirstScriptVariable ? m.SystemFloat(o.a.number, o.a.element)
                                                         : m.vars().Float(o.a.number, o.a.element);
      // "%f" prints six decimals, so 1.5 becomes "1.500000".
      n = std::snprintf(buf, sizeof buf, "%f", v);
    } else {
      const int64_t v = o.a.number < kFirstScriptVariable ? m.SystemInteger(o.a.number, o.a.element)
                                                          : m.vars().Integer(o.a.number, o.a.element);
      n = std::snprintf(buf, sizeof buf, "%" PRId64, v);
    }
    ok = m.StoreText(o.b, std::string_view(buf, std::min(sizeof buf - 1, static_cast<size_t>(std::max(n, 0)))));
  }
  return ok ? kContinue : kYieldError;
}

// Extraction (remove = false) or removal of n characters from position s.
uint8_t ExtractOrRemove(Machine& m, const TextOperands& o, bool remove) {
  if (!CheckTextOperands(m, o)) return kYieldError;
  const ArgumentTable& a = m.args();
  const std::string text = TextOf(m, o.a);
  // s is a 1-based character position, with 0 and 1 both meaning the first character; for "abcde"
  // with s = 2 and n = 2, extraction gives "bc" and removal gives "ade".
  const int64_t s = a.Number(4, 0), n = a.Number(5, 0);
  size_t start = 0;
  // A start just past the last character is allowed ("abc" with s = 4 starts at byte 3); anything
  // beyond that fails.
  if (s >= 2 && !StepChars(text, s - 1, &start)) return m.Fail(remove ? kErrorRemoveStart : kErrorExtractStart);
  size_t end = start;
  // A count of 0 or less extracts an empty text, or removes nothing.
  if (n > 0 && !StepChars(text, n, &end)) return m.Fail(remove ? kErrorRemoveCount : kErrorExtractCount);
  const std::string result =
      remove ? text.substr(0, start) + text.substr(std::min(end, text.size())) : text.substr(start, end - start);
  // The result goes to B when it is given, otherwise back into A.
  return m.StoreText(o.has_b ? o.b : o.a, result) ? kContinue : kYieldError;
}

bool OneDimensional(Machine& m, uint32_t number, const char* message) {
  const Variable* v = m.vars().Find(number);
  // A missing, untyped or multi-dimensional variable shows the message box and gives false.
  if (v && v->type != kTypeNone && v->dim_count == 1) return true;
  ShowBox(m, message);
  return false;
}

void ClearElement(Variable& v, size_t i) {
  switch (v.type) {
    case kTypeInteger: v.ints[i] = 0; break;
    case kTypeFloat: v.floats[i] = 0; break;
    case kTypeText: v.texts[i].clear(); break;
    default: break;
  }
}

void MoveElement(Variable& v, size_t to, size_t from) {
  switch (v.type) {
    case kTypeInteger: v.ints[to] = v.ints[from]; break;
    case kTypeFloat: v.floats[to] = v.floats[from]; break;
    // Texts are swapped, not copied; the element that receives the old value is cleared afterward
    // by InsertOrDelete.
    case kTypeText: v.texts[to].swap(v.texts[from]); break;
    default: break;
  }
}

// Insert (delete = false) or delete at position p; the count is kept.
void InsertOrDelete(Variable& v, int64_t p, bool remove) {
  // p is 0-based. For [a,b,c,d], inserting at 1 gives [a,"",b,c] and deleting at 1 gives
  // [a,c,d,""].
  const int64_t count = v.count;
  if (count <= 0) return;
  if (p < 0) p = 0;
  // A position at or past the last index only clears the last element; negative positions count as
  // 0.
  if (p >= count - 1) {
    ClearElement(v, static_cast<size_t>(count - 1));
    return;
  }
  if (remove) {
    for (int64_t i = p; i < count - 1; ++i) MoveElement(v, static_cast<size_t>(i), static_cast<size_t>(i + 1));
    ClearElement(v, static_cast<size_t>(count - 1));
  } else {
    for (int64_t i = count - 1; i > p; --i) MoveElement(v, static_cast<size_t>(i), static_cast<size_t>(i - 1));
    ClearElement(v, static_cast<size_t>(p));
  }
}

// Reset by class: the start-up definitions of scope 1, each re-applied when
// its class (1..4) is selected for its type, or always for other classes.
uint8_t ResetByClass(Machine& m) {
  const ArgumentTable& a = m.args();
  for (const auto& d : m.definitions().records) {
    if (d.scope != kScopeGlobal) continue;
    if (d.cls >= 1 && d.cls <= 4) {
      // Class arguments start at 17 for integers, 21 for floats and 25 for any other type, so an
      // integer of class 2 depends on argument 18.
      const int base = d.type == kTypeInteger ? 17 : d.type == kTypeFloat ? 21 : 25;
      if (!a.Given(base + d.cls - 1)) continue;
    }
    // The first failing definition stops the reset, and the definitions before it stay applied.
    if (!m.ApplyDefinition(d)) return kYieldError;
  }
  return kContinue;
}

// variable utility command (102): 0 variable A, 1 variable B, 2..28 the operations.
uint8_t VariableUtility(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  TextOperands o;
  o.a = ArgRef(m, 0);
  o.has_b = a.Given(1);
  if (o.has_b) o.b = ArgRef(m, 1);
  // Conversion, extraction and removal each end the command; the operations after them can run
  // together within one command.
  if (a.Given(6)) return o.has_b ? Convert(m, o) : m.Fail(kErrorConvertTypes);
  if (a.Given(3)) return ExtractOrRemove(m, o, false);
  if (a.Given(2)) return ExtractOrRemove(m, o, true);

  // The conversions store into B, or back into A when B is not given.
  const VarRef target = o.has_b ? o.b : o.a;
  // Each conversion reads A again: without B they chain on A's text, while with B each one
  // overwrites B, so the last one given in this order wins.
  for (int id : {11, 12, 7, 8, 9, 10}) {
    if (!a.Given(id)) continue;
    if (!CheckTextOperands(m, o)) return kYieldError;
    const std::string text = TextOf(m, o.a);
    std::string result;
    switch (id) {
      case 11: result = CutText(sjis::ToFullWidth(text), kMaxText); break;
      case 12: result = sjis::ToHalfWidth(text); break;
      case 7: result = sjis::ToUpperAscii(text); break;
      case 8: result = sjis::ToUpperCase(text); break;
      case 9: result = sjis::ToLowerAscii(text); break;
      default: result = sjis::ToLowerCase(text); break;
    }
    if (!m.StoreText(target, result)) return kYieldError;
  }
  if (a.Given(13)) {
    if (!OneDimensional(m, o.a.number,
                        "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"))
      return kYield;
    const int64_t current = m.vars().Find(o.a.number)->count;
    // Any size beyond the limit is as good as the limit + 1, and keeps the
    // sums below from overflowing.
    const int64_t v = std::clamp<int64_t>(a.Number(13), -(kMaxElements + 1), kMaxElements + 1);
    int64_t count = current;
    // op 0 sets the size, 1 adds, 2 subtracts, 3 multiplies, 4 divides.
    switch (a.ById(13).op) {
      case 0: count = v; break;
      case 1: count = current + v; break;
      case 2: count = current - v; break;
      // When current exceeds kMaxElements / |v| the product would pass the limit, so the count is
      // set to the limit + 1 to trigger the error below.
      case 3: count = v != 0 && (current > kMaxElements / (v < 0 ? -v : v)) ? kMaxElements + 1 : current * v; break;
      // Dividing by 0 leaves the size unchanged.
      case 4: if (v != 0) count = current / v; break;
      default: break;
    }
    // A result below 1, for example current 3 minus 5, shows a message and yields.
    if (count < 1) {
      ShowBox(m, "変更後の配列サイズが不正です。");
      return kYield;
    }
    if (count > kMaxElements) return m.Fail(kErrorTooManyElements, {int64_t{kMaxElements}});
    if (count != current) m.vars().Resize(o.a.number, count);
  }
  // Insert and delete may both run in one command, with insert first.
  if (a.Given(14) && OneDimensional(m, o.a.number,
                                    "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"))
    InsertOrDelete(*m.vars().Find(o.a.number), a.Number(14), false);
  if (a.Given(15) && OneDimensional(m, o.a.number,
                                    "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。"))
    InsertOrDelete(*m.vars().Find(o.a.number), a.Number(15), true);
  if (a.Given(16)) return ResetByClass(m);
  return kContinue;
}

// variable information command (103): 0 variable A (with element), 1
// output, 2..16 the query, 17..21 search operands.
uint8_t VariableInformation(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  const ArgumentTable& a = m.args();
  const VarRef var = ArgRef(m, 0);
  const VarRef out = ArgRef(m, 1);
  const Variable* v = m.vars().Find(var.number);
  auto store = [&](int64_t value) { return m.StoreInteger(out, value) ? kContinue : kYieldError; };
  // Queries 2..13 are tried in ascending order; the first one given stores its answer and returns.
  for (int id = 2; id <= 13; ++id) {
    if (!a.Given(id)) continue;
    switch (id) {
      case 2:
        return store(m.TypeOf(var.number));
      case 3: {
        const std::string text = TextOf(m, var);
        // An empty text is reported with this command's name and the name of its argument.
        if (text.empty()) return m.Fail(kErrorEmptyText, {Name(m, 103), std::string(m.ArgumentName(103, 3))});
        return store(sjis::IsLeadByte(text[0]) ? 2 : 1);
      }
      case 4:
        return store(v ? v->dim_count : 0);
      case 13:
        if (m.TypeOf(var.number) != kTypeText) return m.Fail(kErrorNotText);
        return store(static_cast<int64_t>(CountChars(TextOf(m, var))));
      default:
        // Ids 5..12 give the size of dimension id - 5; a dimension the variable lacks gives 0.
        return store(v && id - 5 < v->dim_count ? v->dims[static_cast<size_t>(id - 5)] : 0);
    }
  }
  // The linear search starts at argument 20 (negative counts as 0) and stores -1 when nothing
  // matches, or 0 when the variable is missing or untyped; a float element is compared with an
  // integer argument converted to double.
  if (a.Given(14)) {
    int64_t found = 0;
    if (v && v->type != kTypeNone) {
      found = -1;
      const int64_t size = std::min<int64_t>(v->dims[0], v->count);
      for (int64_t i = std::max<int64_t>(a.Number(20, 0), 0); i < size; ++i) {
        const size_t k = static_cast<size_t>(i);
        const bool equal = v->type == kTypeInteger ? v->ints[k] == a.Number(17)
                           : v->type == kTypeFloat ? v->floats[k] == static_cast<double>(a.Number(18))
                                                   : v->texts[k] == a.Text(19);
        if (equal) {
          found = i;
          break;
        }
      }
    }
    if (store(found) != kContinue) return kYieldError;
  }
  // The comparison is bytewise and strict, so the first of equal texts wins: ["b","a","a"] gives
  // 1. When the range is empty nothing is stored.
  if (a.Given(15) && v && v->type == kTypeText && v->count > 0) {
    // The end index is kept inside the array; without one the scan runs to the last element.
    const int64_t first = std::max<int64_t>(a.Number(20, 0), 0);
    const int64_t last = std::min<int64_t>(a.Given(21) ? a.Number(21) : v->count - 1, v->count - 1);
    if (first <= last) {
      int64_t best = first;
      for (int64_t i = first + 1; i <= last; ++i)
        if (v->texts[static_cast<size_t>(i)] < v->texts[static_cast<size_t>(best)]) best = i;
      if (store(best) != kContinue) return kYieldError;
    }
  }
  if (a.Given(16)) {
    const std::string text = TextOf(m, var);
    int64_t code = 0;
    if (!text.empty()) {
      const uint8_t b0 = static_cast<uint8_t>(text[0]);
      // A two-byte character gives lead << 8 | trail, so 0x88 followed by 0x9F gives 0x889F; a
      // single byte gives its own value, and an empty text gives 0.
      code = sjis::IsLeadByte(b0) && text.size() > 1 ? (b0 << 8) | static_cast<uint8_t>(text[1]) : b0;
    }
    if (store(code) != kContinue) return kYieldError;
  }
  // Queries 14, 15 and 16 all store into the same output, so when several are given, the last one
  // stored is what remains.
  return kContinue;
}

}  // namespace

void RegisterVariableCommands(Machine& m) {
  m.RegisterCommand(102, VariableUtility, nullptr);
  m.RegisterCommand(103, VariableInformation, nullptr);
}

}  // namespace kr::vm::detail
