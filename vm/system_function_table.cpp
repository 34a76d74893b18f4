// The system function command (116) and the text operands of its
// functions; the functions themselves live with the subsystems that own
// them (see vm/system_function_table.h).
#include "vm/system_function_table.h"

#include "vm/commands_internal.h"

namespace kr::vm {

std::string SystemFunctionText(Machine& m, int id) {
  if (!m.args().Given(id)) return std::string();
  std::string t = detail::TextOf(m, detail::ArgRef(m, id));
  if (t.size() > kMaxSystemFunctionText) t.resize(kMaxSystemFunctionText);
  return t;
}

std::string SystemFunctionName(Machine& m, int id) { return detail::BackslashSeparated(SystemFunctionText(m, id)); }

int64_t SystemFunctionInteger(Machine& m, int id) {
  if (!m.args().Given(id)) return 0;
  const VarRef ref = detail::ArgRef(m, id);
  if (ref.number < kFirstScriptVariable) return m.SystemInteger(ref.number, ref.element);
  return m.vars().Integer(ref.number, ref.element);
}

uint8_t StoreSystemFunctionResult(Machine& m, int64_t value) {
  if (!m.args().Given(kSystemFunctionOutput)) return kContinue;
  return m.StoreInteger(m.ArgumentRef(kSystemFunctionOutput), value) ? kContinue : kYieldError;
}

uint8_t StoreSystemFunctionResult(Machine& m, std::string_view text) {
  if (!m.args().Given(kSystemFunctionOutput)) return kContinue;
  return m.StoreText(m.ArgumentRef(kSystemFunctionOutput), text) ? kContinue : kYieldError;
}

namespace detail {
namespace {

// system function command (116): 0 function number, 1 output, 2..5 integer
// operand variables, 22..24 text operand variables; runs the handler
// registered for the number, if any.
uint8_t SystemFunction(Machine& m, void*) {
  if (m.ParseArguments() != 0) return kYieldError;
  if (const CommandEntry* entry = m.system_functions().Find(m.args().Number(kSystemFunctionNumber)))
    return entry->handler(m, entry->owner);
  return kContinue;
}

}  // namespace

void RegisterSystemFunctionCommand(Machine& m) {
  m.RegisterCommand(kSystemFunctionCommand, SystemFunction, nullptr);
}

}  // namespace detail
}  // namespace kr::vm
