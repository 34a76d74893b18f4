// Path rules of the named object trees: normalising a script-given path
// against a base path. Also used by the file layer to normalise file names.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kr::core {

struct NormalisedPath {
  std::string path;    // absolute within its tree, no trailing '/'
  bool group = false;  // the path ended with '/'
};

// Normalises `path` against `base` (an absolute tree path such as "W0" or
// ""). A blank inside a component is engine error 100242 unless
// `allow_blanks`. Shift-JIS characters are copied whole.
Result<NormalisedPath> NormalisePath(std::string_view path, std::string_view base, bool allow_blanks = false);

}  // namespace kr::core
