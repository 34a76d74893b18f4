/*
 * Registers the machine's own command groups and holds helpers the handlers share: finding the
 * variable an argument names, reading arguments as floats, reading a variable element's text,
 * converting path separators and storing a type's zero. The argument helpers read the current
 * slot's parsed argument table, so they are called after parsing.
 */
#include "vm/commands_internal.h"

#include "base/sjis.h"

namespace kr::vm {

void RegisterVmCommands(Machine& m) {
  detail::RegisterControlCommands(m);
  detail::RegisterTaskCommands(m);
  detail::RegisterUtilityCommands(m);
  detail::RegisterVariableCommands(m);
  detail::RegisterSystemFunctionCommand(m);
  detail::RegisterVmSystemFunctions(m);
}

namespace detail {

VarRef ArgRef(Machine& m, int id) {
  const ArgumentTable& a = m.args();
  // An argument that was not given yields a default-constructed VarRef instead of an error.
  if (!a.Given(id)) return VarRef{};
  const int code = m.current_slot().command;
  if (m.ArgumentKind(code, id) == kArgRaw) {
    int64_t ignored;
    // A raw argument is evaluated only for the reference it leaves in the evaluator; the integer
    // result is thrown away.
    if (!m.EvalInteger(a.Raw(id), &ignored)) return VarRef{};
    return m.evaluator().last_ref();
  }
  return a.Ref(id);
}

bool ArgFloat(Machine& m, int id, double* out) {
  const ArgumentTable& a = m.args();
  if (!a.Given(id)) {
    *out = 0;
    return true;
  }
  if (m.ArgumentKind(m.current_slot().command, id) == kArgRaw) return m.EvalFloat(a.Raw(id), out);
  *out = static_cast<double>(a.Number(id));
  return true;
}

bool ArgFloatMode(Machine& m, int id, double* out) {
  const ArgumentTable& a = m.args();
  if (!a.Given(id) || m.ArgumentKind(m.current_slot().command, id) != kArgRaw) return ArgFloat(m, id, out);
  Expression e = a.Raw(id);
  e.selector = kFloatEntrySelector;
  return m.EvalFloat(e, out);
}

std::string TextOf(Machine& m, const VarRef& ref) {
  if (ref.number < kFirstScriptVariable) {
    if (m.TypeOf(ref.number) != kTypeText) return {};
    std::string out;
    m.SystemText(ref.number, ref.element, &out);
    return out;
  }
  const std::string* s = m.vars().Text(ref.number, ref.element);
  return s ? *s : std::string();
}

std::string BackslashSeparated(std::string name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // A lead byte skips its trail byte too, so a trail byte equal to '/' inside a double-byte
    // character is left as it is.
    if (sjis::IsLeadByte(name[i])) {
      ++i;
    } else if (name[i] == '/') {
      name[i] = '\\';
    }
  }
  return name;
}

bool StoreZero(Machine& m, const VarRef& ref) {
  switch (m.TypeOf(ref.number)) {
    case kTypeText:
      return m.StoreText(ref, "");
    case kTypeFloat:
      return m.StoreFloat(ref, 0.0);
    default:
      return m.StoreInteger(ref, 0);
  }
}

}  // namespace detail
}  // namespace kr::vm
