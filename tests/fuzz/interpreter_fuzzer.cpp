// A fuzzed script file run by the interpreter with the base game's other
// files, for a bounded number of instructions: each pass stops at the
// instruction limit and the run ends after a few frames.
#include "tests/fuzz/vm_fuzz_game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto files = kr::fuzz::PlainFiles(kr::fuzz::BaseGame());
  files[kr::vm::ScriptFileName(0)].assign(data, data + size);
  kr::fuzz::FuzzHarness h(5000);
  if (h.LoadFiles(files)) h.Frame(4);
  return 0;
}
