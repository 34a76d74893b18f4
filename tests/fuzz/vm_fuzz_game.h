// The small compiled game the script-side fuzz targets start from, and the
// layout of their inputs. Script files are written with key 0 (the
// scrambling is then the identity), so the fuzzer mutates the plain
// instructions and expressions.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/vm/vm_harness.h"

namespace kr::fuzz {

using vm::test::Bytes;

// A game with integer, float and text variables, a few labels, a loop, a
// sub call and a frame wait.
inline vm::test::TestGame BaseGame() {
  using namespace vm::test;
  TestGame g;
  g.definitions = {IntVar(1000, {4}), FloatVar(1001, {2}, 0.5), TextVar(1002, {3}, "abc"), IntVar(1003, {2, 3}, 7)};
  g.error_texts = {{1, "one"}};
  ScriptBuilder& s = g.Script(0);
  s.Label("SYSTEM_START");
  s.Assign(Elem(1000, {Int(1)}), Int(-5));
  s.Label("FRAME");
  s.Assign(Elem(1000, {Int(0)}), Elem(1000, {Int(0)}) + Int(1) + Op('+'));
  s.Assign(Var(1001), Flt(2.5) + Elem(1000, {Int(1)}) + Op('*'), 0, 2);
  s.Assign(Elem(1002, {Int(2)}), Str("x") + Elem(1002, {Int(0)}) + Op('+'), 0, 3);
  s.Assign(Elem(1003, {Int(1), Int(2)}), Elem(1000, {Int(0)}) + Int(3) + Op('%'));
  s.WaitFrames(1);
  s.Jump("FRAME");
  return g;
}

// The game's files with its script files written with key 0.
inline std::map<std::string, Bytes> PlainFiles(const vm::test::TestGame& game) {
  std::map<std::string, Bytes> files = game.Files();
  for (const auto& s : game.scripts) files[vm::ScriptFileName(s.number())] = vm::WriteScriptFile(s.Build(), 0);
  return files;
}

// The files a compiled-set input holds, in order.
inline std::vector<std::string> CompiledSetNames() {
  return {vm::kErrorTextFileName,          vm::kCommandListFileName, vm::kVariableTableFileName,
          vm::kScriptListFileName,         vm::kVariableDefinitionsFileName, vm::kLabelFileName,
          vm::ScriptFileName(0)};
}

// A compiled-set input: each file as u32 length + bytes, in CompiledSetNames order.
inline Bytes PackCompiledSet(const std::map<std::string, Bytes>& files) {
  Bytes out;
  for (const std::string& name : CompiledSetNames()) {
    const Bytes& f = files.at(name);
    const uint32_t n = static_cast<uint32_t>(f.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The files of an input; a file the input does not reach stays the base game's.
inline std::map<std::string, Bytes> UnpackCompiledSet(std::span<const uint8_t> in) {
  std::map<std::string, Bytes> files = PlainFiles(BaseGame());
  for (const std::string& name : CompiledSetNames()) {
    if (in.size() < 4) break;
    const uint32_t n = TakeU32(in);
    const size_t take = std::min<size_t>(n, in.size());
    files[name].assign(in.begin(), in.begin() + take);
    in = in.subspan(take);
  }
  return files;
}

// A harness that reads script files with key 0 and stops a pass after
// `limit` instructions.
struct FuzzHarness : vm::test::Harness {
  explicit FuzzHarness(int64_t limit) {
    vm::MachineEnvironment env = vm->environment();
    env.script_key = 0;
    vm->SetEnvironment(env);
    vm->SetInstructionLimit(limit);
  }
};

}  // namespace kr::fuzz
