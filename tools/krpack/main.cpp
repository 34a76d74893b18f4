// `krpack`: the pack tool.
#include <iostream>
#include <string>
#include <vector>

#include "tools/krpack/krpack.h"

// Hands the whole command line to krpack's Main with the standard streams and returns its exit
// code.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return kr::krpack::Main(args, std::cout, std::cerr);
}
