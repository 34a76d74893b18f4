// An argument as a value only when the script gave it, for commands whose
// omitted arguments leave a setting as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vm/arguments.h"

namespace kr::vm {

inline std::optional<int64_t> GivenNumber(const ArgumentTable& a, int id) {
  return a.Given(id) ? std::optional<int64_t>(a.Number(id)) : std::nullopt;
}

inline std::optional<std::string> GivenText(const ArgumentTable& a, int id) {
  return a.Given(id) ? std::optional<std::string>(std::string(a.Text(id))) : std::nullopt;
}

}  // namespace kr::vm
