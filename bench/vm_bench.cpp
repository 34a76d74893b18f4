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
//
// The typical script paths follow, each a script compiled with krcom's own
// compiler and run the same way, beside the closest Lua 5.4 form with local
// variables: a command with named arguments, text assignment and joining, a
// sub call with arguments and a return value, and array element reads and
// writes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lua5.4/lua.hpp>

#include "base/hash.h"
#include "core/error_report.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"
#include "tools/krcom/compiler.h"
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

  bool Load(const std::map<std::string, Bytes>& game = Game()) {
    std::vector<resources::MemoryFile> memory;
    for (auto& [name, bytes] : game) memory.push_back({name, bytes});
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
void ReportPerIteration(benchmark::State& state, int64_t loop_iterations = kIterations) {
  state.counters["per_iteration"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * loop_iterations,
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

void RunLua(benchmark::State& state, const char* chunk, int64_t loop_iterations = kIterations,
            int64_t expected = kIterations * 14) {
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
    if (lua_pcall(L, 0, 1, 0) != LUA_OK || lua_tointeger(L, -1) != expected)
      state.SkipWithError("wrong result");
    lua_pop(L, 1);
  }
  lua_close(L);
  ReportPerIteration(state, loop_iterations);
}

void BM_Lua54CountedLoop(benchmark::State& state) {
  RunLua(state, "x = 0 y = 5 for i = 1, 10000000 do x = x + y * 3 - 1 end return x");
}
BENCHMARK(BM_Lua54CountedLoop)->Unit(benchmark::kMillisecond);

void BM_Lua54CountedLoopLocals(benchmark::State& state) {
  RunLua(state, "local x = 0 local y = 5 for i = 1, 10000000 do x = x + y * 3 - 1 end return x");
}
BENCHMARK(BM_Lua54CountedLoopLocals)->Unit(benchmark::kMillisecond);

// --- The typical script paths ----------------------------------------------

constexpr int64_t kPathIterations = 1000000;

// A game of one script, compiled by krcom, as the engine's compiled files.
// `source` holds "%N" for the loop count; its body runs kPathIterations
// times a frame, then the task waits a frame.
struct CompiledPath {
  std::map<std::string, Bytes> files;
  std::map<std::string, uint32_t> variables;  // by name
};

std::optional<CompiledPath> CompilePath(std::string source) {
  const size_t at = source.find("%N");
  if (at != std::string::npos) source.replace(at, 2, std::to_string(kPathIterations));
  krcom::MemoryReader reader;
  reader.Add("/game/main.krs", source);
  krcom::CompileInput input;
  input.sources = {"/game/main.krs"};
  input.base_folder = "/game";
  std::vector<krcom::SourceFile> sources;
  krcom::Diagnostics diag;
  const auto game = krcom::Compile(input, reader, &sources, diag);
  if (!game) {
    std::fprintf(stderr, "%s", diag.Format(sources).c_str());
    return std::nullopt;
  }
  CompiledPath out;
  out.files[vm::kErrorTextFileName] = vm::WriteErrorTexts(game->errors);
  out.files[vm::kCommandListFileName] = vm::WriteCommandList(game->commands);
  out.files[vm::kVariableTableFileName] = vm::WriteVariableTableInfo(game->table);
  out.files[vm::kScriptListFileName] = vm::WriteScriptList(game->script_list);
  out.files[vm::kVariableDefinitionsFileName] = vm::WriteVariableDefinitions(game->variables);
  out.files[vm::kLabelFileName] = vm::WriteLabelFile(game->labels);
  for (size_t k = 0; k < game->scripts.size(); ++k)
    out.files[vm::ScriptFileName(static_cast<uint32_t>(k))] =
        vm::WriteScriptFile(game->scripts[k], game->script_key);
  for (const krcom::SymbolEntry& e : game->symbols)
    if (e.kind == "var") out.variables[e.name] = e.number;
  return out;
}

// Runs the compiled path one frame per benchmark iteration; `check` sees
// the machine after the last frame and the number of frames run.
template <class Check>
void RunPath(benchmark::State& state, const char* source, Check check) {
  const auto path = CompilePath(source);
  Setup s;
  if (!path || !s.Load(path->files)) {
    state.SkipWithError("the compiled game did not load");
    return;
  }
  for (auto _ : state) {
    s.machine.RunPass();
    s.machine.EndFrame();
    s.platform.fixed_clock.Advance(16);
  }
  auto var = [&](const std::string& name) { return path->variables.at(name); };
  if (s.stop.load() || !check(s.machine.vars(), var, static_cast<int64_t>(state.iterations())))
    state.SkipWithError("wrong result");
  ReportPerIteration(state, kPathIterations);
}

// A command with named arguments: argument parsing, a number argument the
// command evaluates itself, and the result stored through a variable
// reference.
void BM_VmCommandArguments(benchmark::State& state) {
  RunPath(state,
          "int r, y = -5, n\n"
          "*again\n"
          "loop %N {\n"
          "  math(out = r, abs, x = y)\n"
          "  n += r\n"
          "}\n"
          "wait(frames = 1)\n"
          "jump again\n",
          [](const vm::VariableStore& v, auto var, int64_t frames) {
            return v.Integer(var("n"), 0) == frames * kPathIterations * 5;
          });
}
BENCHMARK(BM_VmCommandArguments)->Unit(benchmark::kMillisecond);

void BM_Lua54CommandArguments(benchmark::State& state) {
  RunLua(state,
         "local abs = math.abs local r, y, n = 0, -5, 0 "
         "for i = 1, 1000000 do r = abs(y) n = n + r end return n",
         kPathIterations, kPathIterations * 5);
}
BENCHMARK(BM_Lua54CommandArguments)->Unit(benchmark::kMillisecond);

// Text variables: a literal assigned, then joined with another literal.
void BM_VmTextAssignment(benchmark::State& state) {
  RunPath(state,
          "str a, b\n"
          "*again\n"
          "loop %N {\n"
          "  a = \"abcdef\"\n"
          "  b = a + \"ghij\"\n"
          "}\n"
          "wait(frames = 1)\n"
          "jump again\n",
          [](const vm::VariableStore& v, auto var, int64_t) {
            const std::string* b = v.Text(var("b"), 0);
            return b && *b == "abcdefghij";
          });
}
BENCHMARK(BM_VmTextAssignment)->Unit(benchmark::kMillisecond);

void BM_Lua54TextAssignment(benchmark::State& state) {
  RunLua(state,
         "local a, b for i = 1, 1000000 do a = 'abcdef' b = a .. 'ghij' end "
         "return b == 'abcdefghij' and 1 or 0",
         kPathIterations, 1);
}
BENCHMARK(BM_Lua54TextAssignment)->Unit(benchmark::kMillisecond);

// A sub call with two arguments and a return value.
void BM_VmSubCall(benchmark::State& state) {
  RunPath(state,
          "int r\n"
          "*again\n"
          "loop %N {\n"
          "  r = call add(r, 1)\n"
          "}\n"
          "wait(frames = 1)\n"
          "jump again\n"
          "sub add(int a, int b) {\n"
          "  return a + b\n"
          "}\n",
          [](const vm::VariableStore& v, auto var, int64_t frames) {
            return v.Integer(var("r"), 0) == frames * kPathIterations;
          });
}
BENCHMARK(BM_VmSubCall)->Unit(benchmark::kMillisecond);

void BM_Lua54SubCall(benchmark::State& state) {
  RunLua(state,
         "local function add(a, b) return a + b end local r = 0 "
         "for i = 1, 1000000 do r = add(r, 1) end return r",
         kPathIterations, kPathIterations);
}
BENCHMARK(BM_Lua54SubCall)->Unit(benchmark::kMillisecond);

// Array elements: one read and one write at computed subscripts.
void BM_VmArrayElements(benchmark::State& state) {
  RunPath(state,
          "int a[100], k\n"
          "*again\n"
          "loop %N {\n"
          "  a[k % 100] = a[(k + 1) % 100] + 1\n"
          "  k += 1\n"
          "}\n"
          "wait(frames = 1)\n"
          "jump again\n",
          [](const vm::VariableStore& v, auto var, int64_t frames) {
            return v.Integer(var("k"), 0) == frames * kPathIterations;
          });
}
BENCHMARK(BM_VmArrayElements)->Unit(benchmark::kMillisecond);

void BM_Lua54ArrayElements(benchmark::State& state) {
  RunLua(state,
         "local a = {} for i = 1, 100 do a[i] = 0 end local k = 0 "
         "for i = 1, 1000000 do a[k % 100 + 1] = a[(k + 1) % 100 + 1] + 1 k = k + 1 end return k",
         kPathIterations, kPathIterations);
}
BENCHMARK(BM_Lua54ArrayElements)->Unit(benchmark::kMillisecond);

}  // namespace
