// The variable store: one table of typed arrays addressed by number. Numbers
// below 1000 are system variables whose values the engine supplies (their
// records only carry the type and dimensions); numbers from 1000 up are
// script variables held here. Every variable is an array; a scalar has one
// element.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/truncate.h"
#include "core/error_numbers.h"
#include "vm/compiled_files.h"

namespace kr::vm {

inline constexpr uint32_t kFirstScriptVariable = 1000;
inline constexpr int64_t kMaxElements = 4000000;

// The most bytes the texts of one definition may take together (every
// element a copy of the initial text and its terminator): 4,000,000 elements
// of a long text would otherwise ask for gigabytes at once.
inline constexpr int64_t kMaxTextArrayBytes = int64_t{256} << 20;

using core::kErrorOutOfMemory;
inline constexpr int32_t kErrorTooManyElements = 101100;  // with the limit as argument
inline constexpr int32_t kErrorNoElements = 101110;
inline constexpr int32_t kErrorTypeMismatch = 101140;

// A variable as the evaluator leaves it after a variable token: the number,
// the element (for the dereference variables a reference value), whether the
// whole variable was named, and the reference kind (0 value, 1 back-quote
// form, 2 hash form).
struct VarRef {
  uint32_t number = 0;
  int64_t element = 0;
  uint8_t whole = 0;
  uint8_t kind = 0;
};

struct Variable {
  uint8_t cls = 0;
  uint8_t type = kTypeNone;  // kTypeInteger, kTypeFloat, kTypeText; kTypeNone = never defined
  uint8_t dim_count = 0;
  std::array<uint32_t, 9> dims{};  // outermost first; entries beyond dim_count are 0
  int64_t count = 0;               // elements
  std::vector<int64_t> ints;       // type 1
  std::vector<double> floats;      // type 2
  std::vector<std::string> texts;  // type 3; element buffers grow and never shrink
};

// The value every element gets when a variable is defined.
struct InitialValue {
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

class VariableStore {
 public:
  // A table for numbers 0..size-1, every record undefined. Records for the
  // system numbers 0..999 exist even when the table is smaller.
  void Reset(uint32_t size);
  // The table size (V + 1 of krt.kbn).
  uint32_t size() const { return size_; }

  // The record of a number below size(), unchecked (the records of 0..999
  // exist in any case).
  Variable& At(uint32_t n) { return records_[n]; }
  const Variable& At(uint32_t n) const { return records_[n]; }
  // The record of a number, null beyond the table.
  Variable* Find(uint32_t n) { return n < records_.size() ? &records_[n] : nullptr; }
  const Variable* Find(uint32_t n) const { return n < records_.size() ? &records_[n] : nullptr; }

  // Element reads: an index outside the array, or a variable without
  // elements, reads 0, 0.0 or no text. An integer read of a float variable
  // truncates toward zero (TruncateToInteger); a float read of an integer
  // variable converts.
  int64_t Integer(uint32_t n, int64_t index) const {
    const Variable* v = Find(n);
    if (!v || index < 0 || index >= v->count) return 0;
    if (v->type == kTypeInteger) return v->ints[static_cast<size_t>(index)];
    if (v->type == kTypeFloat) return TruncateToInteger(v->floats[static_cast<size_t>(index)]);
    return 0;
  }
  double Float(uint32_t n, int64_t index) const;
  const std::string* Text(uint32_t n, int64_t index) const;

  // Element stores. Integer into a float variable converts; float into an
  // integer variable truncates toward zero; a number into a text variable or
  // a text into a number variable is engine error 101140 (returned). An
  // index outside the array is ignored. Returns 0 or the error number.
  int32_t SetInteger(uint32_t n, int64_t index, int64_t value) {
    Variable* v = Find(n);
    if (!v) return 0;
    if (v->type == kTypeInteger) {
      if (index >= 0 && index < v->count) v->ints[static_cast<size_t>(index)] = value;
      return 0;
    }
    return SetIntegerSlow(*v, index, value);
  }
  int32_t SetFloat(uint32_t n, int64_t index, double value);
  int32_t SetText(uint32_t n, int64_t index, std::string_view value);

  // (Re)defines a variable: class, type, dimensions (1..8 sizes; none is a
  // scalar) and every element set to the initial value. Errors: 101100 more
  // than 4,000,000 elements (argument: the limit), 101110 no elements,
  // 100010 a text array beyond kMaxTextArrayBytes. The variable is unchanged
  // after an error.
  Status Define(uint32_t n, uint8_t cls, uint8_t type, std::span<const uint32_t> dims, const InitialValue& initial);

  // Resizes a one-dimensional variable to `count` elements (>= 1), keeping
  // the first elements; new ones are 0, 0.0 or the empty text.
  void Resize(uint32_t n, int64_t count);

 private:
  int32_t SetIntegerSlow(Variable& v, int64_t index, int64_t value);

  std::vector<Variable> records_;
  uint32_t size_ = 0;
};

// The element count of a dimension list, or the error (101100 / 101110).
Result<int64_t> ElementCount(std::span<const uint32_t> dims);

}  // namespace kr::vm
