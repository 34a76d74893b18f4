// krcom on a fuzzed main script: lexer, parser and compiler, and the
// compiled files written out.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/krcom/compiler.h"

using namespace kr::krcom;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryReader reader;
  reader.Add("/game/main.krs", std::string(reinterpret_cast<const char*>(data), size));
  reader.Add("/game/lib.krs", "int shared\nsub twice(int a) {\n  return a * 2\n}\n");
  CompileInput input;
  input.sources = {"/game/main.krs"};
  input.base_folder = "/game";
  std::vector<SourceFile> sources;
  Diagnostics diag;
  auto game = Compile(input, reader, &sources, diag);
  if (game) (void)GameFiles(*game);
  (void)diag.Format(sources);
  return 0;
}
