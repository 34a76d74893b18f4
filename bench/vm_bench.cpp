// The interpreter's speed: a counted loop of ten million iterations that
// does integer arithmetic and an assignment, compiled into a script file
// with the engine's own writers and run as one frame of the SYSTEM task,
// beside Lua 5.4 running the same loop in the same process.
//
//   script:  loop 10000000 { x = x + y * 3 - 1 }     (x, y script variables)
//   Lua:     for i = 1, 10000000 do x = x + y * 3 - 1 end
//
// Compare the per_iteration counters of BM_VmCountedLoop and
// BM_Lua54CountedLoop (global x, y: like the script's variables, which live
// in the engine's variable table) or BM_Lua54CountedLoopLocals.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lua5.4/lua.hpp>

#include "base/hash.h"
#include "core/error_report.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"
#include "vm/compiled_files.h"
#include "vm/machine.h"

namespace {

using namespace kr;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kIterations = 10000000;
const uint32_t kKey = Crc32("KIRANO");

Bytes Tok(char op, const Bytes& operand = {}) {
  Bytes b;
  b.reserve(3 + operand.size());
  b.push_back(static_cast<uint8_t>(op));
  b.push_back(static_cast<uint8_t>(operand.size()));
  b.push_back(static_cast<uint8_t>(operand.size() >> 8));
  for (uint8_t x : operand) b.push_back(x);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Var(uint16_t n) { return Tok('H', {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}); }
Bytes Byte(int8_t v) { return Tok('B', {static_cast<uint8_t>(v)}); }
Bytes Int32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return Tok('I', {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                   static_cast<uint8_t>(u >> 24)});
}
Bytes Text(const std::string& s) {
  Bytes b = {'"'};
  b.insert(b.end(), s.begin(), s.end());
  b.push_back('"');
  return Tok('M', b);
}

// The compiled game: SYSTEM_START: x = 0; loop N { x = x + y * 3 - 1 }; wait 1; jump SYSTEM_START.
std::map<std::string, Bytes> Game() {
  vm::ScriptFile script;
  auto expr = [&](const Bytes& e) {
    const uint32_t offset = static_cast<uint32_t>(script.expressions.size());
    script.expressions.insert(script.expressions.end(), e.begin(), e.end());
    return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(e.size()), offset);
  };
  auto record = [&](uint8_t id, const Bytes& e, uint8_t selector = 1) {
    auto [length, offset] = expr(e);
    return vm::ArgumentRecord{id, 0, selector, 0, length, offset};
  };
  auto target = [](uint8_t id, uint32_t index) { return vm::ArgumentRecord{id, 0, 0, 0, index, 0}; };
  script.instructions = {
      {53, 0, 1, {record(0, Var(1000)), record(1, Byte(0))}},                                   // 0: x = 0
      {55, 0, 2, {record(0, Byte(0)), record(1, Int32(kIterations)), target(2, 3)}},           // 1: loop N
      {53, 0, 3, {record(0, Var(1000)), record(1, Cat({Var(1000), Var(1001), Byte(3), Tok('*'), Tok('+'), Byte(1), Tok('-')}))}},
      {58, 0, 4, {}},                                                                           // 3: loop end
      {104, 0, 5, {record(0, Byte(1))}},                                                        // 4: wait 1
      {42, 0, 6, {record(0, Text("SYSTEM_START"), 3)}},                                         // 5: jump
  };
  vm::CommandList commands;
  commands.commands.resize(vm::kCommandSlots);
  commands.commands[42].arguments = {{"label", vm::kArgText, 0}};
  commands.commands[104].arguments = {{"frames", vm::kArgNumber, 0}, {"ms", vm::kArgNumber, 0}};
  vm::VariableDefinitions defs;
  vm::VariableDefinition x;
  x.number = 1000;
  vm::VariableDefinition y = x;
  y.number = 1001;
  y.int_value = 5;
  defs.records = {x, y};
  vm::ScriptList list;
  list.entries = {{0, "bench.txt", {}, 0}};
  vm::VariableTableInfo info;
  info.highest_variable = 1001;
  std::map<std::string, Bytes> files;
  files[vm::kErrorTextFileName] = vm::WriteErrorTexts({});
  files[vm::kCommandListFileName] = vm::WriteCommandList(commands);
  files[vm::kVariableTableFileName] = vm::WriteVariableTableInfo(info);
  files[vm::kScriptListFileName] = vm::WriteScriptList(list);
  files[vm::kVariableDefinitionsFileName] = vm::WriteVariableDefinitions(defs);
  files[vm::kLabelFileName] = vm::WriteLabelFile(vm::BuildLabelFile({{"SYSTEM_START", 0, 0, 0, 0, 0}}));
  files[vm::ScriptFileName(0)] = vm::WriteScriptFile(script, kKey);
  return files;
}

struct Setup {
  platform::TestPlatform platform;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{platform.recording_dialogs, stop};
  resources::FileAccess files{errors, resources::SearchSettings{}};
  vm::TaskTree tree;
  vm::Machine machine{errors, platform.fixed_clock, platform.recording_dialogs, stop};

  bool Load() {
    std::vector<resources::MemoryFile> memory;
    for (auto& [name, bytes] : Game()) memory.push_back({name, bytes});
    files.SetCompilerMemoryFiles(std::move(memory));
    vm::MachineEnvironment env;
    env.script_key = kKey;
    machine.SetEnvironment(env);
    machine.SetFileAccess(&files);
    machine.SetTaskTree(&tree);
    (void)tree.Create("SYSTEM", false, 100);
    return machine.LoadCompiledScript() && machine.StartSystemTask();
  }
};

// Time per loop iteration (printed in seconds with an SI prefix: "20n" is
// 20 ns).
void ReportPerIteration(benchmark::State& state) {
  state.counters["per_iteration"] = benchmark::Counter(static_cast<double>(state.iterations()) * kIterations,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VmCountedLoop(benchmark::State& state) {
  Setup s;
  if (!s.Load()) {
    state.SkipWithError("the compiled game did not load");
    return;
  }
  for (auto _ : state) {
    // One frame: the loop runs to its end, then the task waits.
    s.machine.RunPass();
    s.machine.EndFrame();
    s.platform.fixed_clock.Advance(16);
  }
  if (s.stop.load() || s.machine.vars().Integer(1000, 0) != kIterations * 14) state.SkipWithError("wrong result");
  ReportPerIteration(state);
}
BENCHMARK(BM_VmCountedLoop)->Unit(benchmark::kMillisecond);

void RunLua(benchmark::State& state, const char* chunk) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, chunk) != LUA_OK) {
    state.SkipWithError("the Lua chunk did not compile");
    lua_close(L);
    return;
  }
  const int function = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tointeger(L, -1) != kIterations * 14) state.SkipWithError("wrong result");
    lua_pop(L, 1);
  }
  lua_close(L);
  ReportPerIteration(state);
}

void BM_Lua54CountedLoop(benchmark::State& state) {
  RunLua(state, "x = 0 y = 5 for i = 1, 10000000 do x = x + y * 3 - 1 end return x");
}
BENCHMARK(BM_Lua54CountedLoop)->Unit(benchmark::kMillisecond);

void BM_Lua54CountedLoopLocals(benchmark::State& state) {
  RunLua(state, "local x = 0 local y = 5 for i = 1, 10000000 do x = x + y * 3 - 1 end return x");
}
BENCHMARK(BM_Lua54CountedLoopLocals)->Unit(benchmark::kMillisecond);

}  // namespace
