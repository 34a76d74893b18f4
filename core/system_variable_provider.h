// The interface of a subsystem that answers system variables (numbers below
// 1000) for the script machine: the machine routes reads and stores of the
// numbers a provider is registered for (vm::Machine::ProvideSystemVariables)
// to it. It lives below the machine so that any subsystem can answer
// numbers without knowing the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kr::core {

class SystemVariableProvider {
 public:
  virtual ~SystemVariableProvider() = default;
  // Element n of the variable. Called only for the numbers registered.
  virtual int64_t GetInteger(uint32_t number, int64_t n) {
    (void)number, (void)n;
    return 0;
  }
  virtual double GetFloat(uint32_t number, int64_t n) {
    (void)number, (void)n;
    return 0;
  }
  virtual void GetText(uint32_t number, int64_t n, std::string* out) {
    (void)number, (void)n;
    out->clear();
  }
  // Stores into a writable number (the assignment command has already
  // checked writability and applies no operator: the value is as assigned).
  virtual void SetInteger(uint32_t number, int64_t n, int64_t value) { (void)number, (void)n, (void)value; }
  virtual void SetText(uint32_t number, int64_t n, std::string_view value) { (void)number, (void)n, (void)value; }
};

}  // namespace kr::core
