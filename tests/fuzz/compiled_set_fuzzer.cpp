// The compiled files of a game read together at start-up (kre, krc, krt,
// krt_list, krv, krl and script 0), so references from one file into
// another are fuzzed as well; then a few frames run.
#include "tests/fuzz/vm_fuzz_game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kr::fuzz::FuzzHarness h(20000);
  if (h.LoadFiles(kr::fuzz::UnpackCompiledSet({data, size}))) h.Frame(3);
  return 0;
}
