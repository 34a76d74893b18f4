/*
 * Implements the store's element reads and stores, definition and resizing, and the element-count
 * check they rely on. Define checks dimensions through ElementCount and the text byte limit before
 * touching the record, so a failure leaves the variable unchanged. Reads and stores then go by the
 * record's type and count: out-of-range indices are no-ops, and numbers beyond the table count as
 * absent.
 */
#include "vm/variables.h"

#include <algorithm>

namespace kr::vm {

Result<int64_t> ElementCount(std::span<const uint32_t> dims) {
  int64_t count = 1;
  // Example: dims {2000, 3000}: count 2000 exceeds 4000000 / 3000 = 1333, so 101100 comes back
  // before anything is multiplied.
  for (uint32_t d : dims) {
    if (d == 0) return Error(kErrorNoElements);
    // Checked step by step, so no product of damaged sizes can overflow.
    if (count > kMaxElements / static_cast<int64_t>(d)) return Error(kErrorTooManyElements, {int64_t{kMaxElements}});
    count *= d;
  }
  if (count > kMaxElements) return Error(kErrorTooManyElements, {int64_t{kMaxElements}});
  return count;
}

void VariableStore::Reset(uint32_t size) {
  size_ = size;
  records_.clear();
  // clear before resize makes every record a fresh, undefined one. At least 1000 records exist, so
  // At on 0..999 stays in bounds while size_ keeps the requested size.
  records_.resize(std::max<uint32_t>(size, kFirstScriptVariable));
}

double VariableStore::Float(uint32_t n, int64_t index) const {
  const Variable* v = Find(n);
  if (!v || index < 0 || index >= v->count) return 0;
  if (v->type == kTypeFloat) return v->floats[static_cast<size_t>(index)];
  if (v->type == kTypeInteger) return static_cast<double>(v->ints[static_cast<size_t>(index)]);
  return 0;
}

const std::string* VariableStore::Text(uint32_t n, int64_t index) const {
  const Variable* v = Find(n);
  if (!v || v->type != kTypeText || index < 0 || index >= v->count) return nullptr;
  return &v->texts[static_cast<size_t>(index)];
}

int32_t VariableStore::SetIntegerSlow(Variable& v, int64_t index, int64_t value) {
  if (v.type == kTypeFloat) {
    // An out-of-range index is ignored but still reports success.
    if (index >= 0 && index < v.count) v.floats[static_cast<size_t>(index)] = static_cast<double>(value);
    return 0;
  }
  if (v.type == kTypeText) return kErrorTypeMismatch;
  return 0;  // never defined: nothing to store into
}

int32_t VariableStore::SetFloat(uint32_t n, int64_t index, double value) {
  Variable* v = Find(n);
  if (!v) return 0;
  if (v->type == kTypeText) return kErrorTypeMismatch;
  // The type is checked before the index, so a text variable reports 101140 even for an index
  // outside the array.
  if (index < 0 || index >= v->count) return 0;
  if (v->type == kTypeFloat) {
    v->floats[static_cast<size_t>(index)] = value;
  } else if (v->type == kTypeInteger) {
    v->ints[static_cast<size_t>(index)] = TruncateToInteger(value);
  }
  return 0;
}

int32_t VariableStore::SetText(uint32_t n, int64_t index, std::string_view value) {
  Variable* v = Find(n);
  if (!v) return 0;
  // Only a text variable takes a text; a variable that was never defined
  // is no text variable either.
  if (v->type != kTypeText) return kErrorTypeMismatch;
  if (index < 0 || index >= v->count) return 0;
  // assign keeps the element's buffer when it is large enough.
  v->texts[static_cast<size_t>(index)].assign(value.data(), value.size());
  return 0;
}

Status VariableStore::Define(uint32_t n, uint8_t cls, uint8_t type, std::span<const uint32_t> dims,
                             const InitialValue& initial) {
  Variable* v = Find(n);
  if (!v) return Status();
  static constexpr uint32_t kScalar[] = {1};
  // An empty list means one element; sizes beyond kMaxDimensions are dropped, not refused.
  if (dims.empty()) dims = kScalar;
  if (dims.size() > kMaxDimensions) dims = dims.first(kMaxDimensions);
  auto count = ElementCount(dims);
  if (!count) return count.error();
  // Bounds count * (text length + 1) by dividing instead of multiplying. Example: a 255-byte
  // initial text allows 268435456 / 256 = 1048576 elements.
  if (type == kTypeText && *count > kMaxTextArrayBytes / (static_cast<int64_t>(initial.text.size()) + 1))
    return Error(kErrorOutOfMemory);
  // The record is changed only from here on, which is why both error returns above leave the
  // variable as it was.
  v->cls = cls;
  v->type = type;
  v->dim_count = static_cast<uint8_t>(dims.size());
  // Zeroing first keeps every entry beyond dim_count at 0 when the new list is shorter.
  v->dims.fill(0);
  std::copy(dims.begin(), dims.end(), v->dims.begin());
  v->count = *count;
  const size_t elements = static_cast<size_t>(*count);
  // The arrays of the other types are released.
  if (type != kTypeInteger) std::vector<int64_t>().swap(v->ints);
  if (type != kTypeFloat) std::vector<double>().swap(v->floats);
  if (type != kTypeText) std::vector<std::string>().swap(v->texts);
  switch (type) {
    case kTypeInteger:
      v->ints.assign(elements, initial.integer);
      break;
    case kTypeFloat:
      v->floats.assign(elements, initial.real);
      break;
    case kTypeText:
      v->texts.assign(elements, std::string(initial.text));
      break;
    default:
      // An unknown type leaves a record with no elements, so every read yields 0 and every index
      // check fails.
      v->count = 0;
      break;
  }
  return Status();
}

void VariableStore::Resize(uint32_t n, int64_t count) {
  Variable* v = Find(n);
  // A bad count or a number beyond the table changes nothing and reports nothing.
  if (!v || count < 1 || count > kMaxElements) return;
  const size_t elements = static_cast<size_t>(count);
  switch (v->type) {
    case kTypeInteger:
      v->ints.resize(elements, 0);
      break;
    case kTypeFloat:
      v->floats.resize(elements, 0.0);
      break;
    case kTypeText:
      v->texts.resize(elements);
      break;
    default:
      return;
  }
  v->count = count;
  // Only the first size is rewritten; dim_count stays as it was.
  v->dims[0] = static_cast<uint32_t>(count);
}

}  // namespace kr::vm
