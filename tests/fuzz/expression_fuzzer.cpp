// One compiled expression, evaluated by the interpreter as the value of an
// assignment to each kind of variable. The first byte is the text
// selector, the rest the expression's tokens.
#include "tests/fuzz/vm_fuzz_game.h"

using namespace kr::vm::test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const Bytes expr(data + 1, data + size);
  TestGame g = kr::fuzz::BaseGame();
  ScriptBuilder s(0, "main.txt");
  s.Label("SYSTEM_START");
  s.Assign(Elem(1000, {Int(2)}), expr, 0, selector);
  s.Assign(Var(1001), expr, 0, selector);
  s.Assign(Elem(1002, {Int(1)}), expr, 0, 3);
  s.Assign(Elem(1003, {expr, Int(1)}), Int(1));
  s.Stop();
  g.scripts = {s};
  kr::fuzz::FuzzHarness h(1000);
  if (h.LoadFiles(kr::fuzz::PlainFiles(g))) h.Frame(2);
  return 0;
}
