// Runs krpack's commands in-process, for its tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/krpack/krpack.h"

namespace kr::krpack {

struct Ran {
  int status;
  std::string out, err;
};

// `args` without the program name.
inline Ran RunKrpack(std::vector<std::string> args) {
  args.insert(args.begin(), "krpack");
  std::ostringstream out, err;
  const int status = Main(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace kr::krpack
