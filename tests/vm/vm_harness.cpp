/*
 * Builds compiled game files in memory for the machine tests and runs them frame by frame. The
 * token helpers encode expressions as an operator byte, a two-byte little-endian length and the
 * operand bytes, and A and Target wrap them as argument records. ScriptBuilder collects
 * instructions and labels, and Build lays all argument bytes end to end in one expression pool.
 * TestGame::Files writes every file the machine loads, scripts included. Harness connects an error
 * reporter, in-memory file access, a machine and a task tree holding SYSTEM, then loads those
 * files and drives frames until the stop flag is set.
 */
#include "tests/vm/vm_harness.h"

#include <cstring>

namespace kr::vm::test {

Bytes Tok(char op, const Bytes& operand) {
  // The operand size is stored in two bytes, low byte first.
  Bytes b = {static_cast<uint8_t>(op), static_cast<uint8_t>(operand.size()), static_cast<uint8_t>(operand.size() >> 8)};
  return b + operand;
}

// Chooses the narrowest width that holds v, in two's complement. For example, -12 fits B as the
// byte 0xF4, while 200 needs W as C8 00.
Bytes Int(int64_t v) {
  auto le = [](uint64_t x, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return b;
  };
  const uint64_t u = static_cast<uint64_t>(v);
  if (v >= -128 && v <= 127) return Tok('B', le(u, 1));
  if (v >= -32768 && v <= 32767) return Tok('W', le(u, 2));
  if (v >= INT32_MIN && v <= INT32_MAX) return Tok('I', le(u, 4));
  return Tok('L', le(u, 8));
}

Bytes Flt(double v) {
  uint64_t u;
  // memcpy copies the IEEE bits of the double into an integer, which are then written low byte
  // first under the F token.
  std::memcpy(&u, &v, sizeof u);
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return Tok('F', b);
}

Bytes Str(const std::string& raw, char quote) {
  // The raw bytes go between two quote characters with no escaping; the machine handles any
  // escapes itself, as the tab test shows.
  Bytes b = {static_cast<uint8_t>(quote)};
  b.insert(b.end(), raw.begin(), raw.end());
  b.push_back(static_cast<uint8_t>(quote));
  return Tok('M', b);
}

Bytes Var(uint16_t n, char prefix) {
  return Tok('H', {static_cast<uint8_t>(prefix), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
}

Bytes Elem(uint16_t n, const std::vector<Bytes>& subscripts, char prefix) {
  // The V header is followed by each subscript expression in turn, and a ) token closes the list.
  Bytes b = Tok('V', {static_cast<uint8_t>(prefix), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
  for (const Bytes& s : subscripts) b = b + s;
  return b + Tok(')');
}

Bytes Whole(uint16_t n) { return Tok('v', {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}); }

Bytes Op(char op) { return Tok(op); }

Arg A(uint8_t id, Bytes expr, uint8_t selector, uint8_t op) {
  Arg a;
  a.id = id;
  a.expr = std::move(expr);
  a.selector = selector;
  a.op = op;
  return a;
}

// Build writes index into the record's length instead of adding expression bytes, so the record
// points at an instruction.
Arg Target(uint8_t id, uint32_t index) {
  Arg a;
  a.id = id;
  a.target = true;
  a.value = index;
  return a;
}

// The returned value is the instruction index that Patch and Target expect.
int ScriptBuilder::Emit(uint8_t command, std::vector<Arg> args, uint16_t word) {
  instructions_.push_back({command, word, std::move(args)});
  return next() - 1;
}

void ScriptBuilder::Label(const std::string& name, uint8_t block_depth, uint8_t loop_depth) {
  // The label targets the next instruction to be emitted, in this script's number.
  labels_.push_back({name, 0, static_cast<uint32_t>(next()), number_, block_depth, loop_depth});
}

void ScriptBuilder::Patch(int instruction, int record, uint32_t value) {
  // Turns an already emitted argument into a target, for jumps whose destination is emitted later.
  Arg& a = instructions_[static_cast<size_t>(instruction)].args[static_cast<size_t>(record)];
  a.target = true;
  a.value = value;
}

int ScriptBuilder::Assign(const Bytes& target, const Bytes& value, uint8_t op, uint8_t selector) {
  // The selector applies to both target and value, while the operator applies only to the target.
  return Emit(53, {A(0, target, selector, op), A(1, value, selector)});
}

int ScriptBuilder::WaitFrames(int64_t frames) { return Emit(104, {A(0, Int(frames))}); }

int ScriptBuilder::Jump(const std::string& label) { return Emit(42, {A(0, Str(label), 3)}); }

// An endless idle loop: wait one frame, then jump back to the label. Using next() in the name
// keeps the labels of several Stop calls distinct. The returned index is that of the wait.
int ScriptBuilder::Stop() {
  const std::string name = "__stop" + std::to_string(next());
  Label(name);
  const int at = WaitFrames(1);
  Jump(name);
  return at;
}

ScriptFile ScriptBuilder::Build() const {
  ScriptFile f;
  for (size_t i = 0; i < instructions_.size(); ++i) {
    const Instruction& in = instructions_[i];
    ScriptInstruction out;
    out.command = in.command;
    out.word = in.word;
    // Line numbers count from 1, following the order of emission.
    out.line = static_cast<uint32_t>(i + 1);
    for (const Arg& a : in.args) {
      ArgumentRecord r;
      r.id = a.id;
      r.selector = a.selector;
      r.op = a.op;
      if (a.target) {
        r.length = a.value;
      } else {
        r.length = static_cast<uint32_t>(a.expr.size());
        r.offset = static_cast<uint32_t>(f.expressions.size());
        f.expressions.insert(f.expressions.end(), a.expr.begin(), a.expr.end());
      }
      out.args.push_back(r);
    }
    f.instructions.push_back(std::move(out));
  }
  return f;
}

CommandList StandardCommands() {
  constexpr uint8_t N = kArgNumber, T = kArgText, R = kArgRaw;
  CommandList l;
  l.commands.resize(kCommandSlots);
  for (int c = 0; c < kCommandSlots; ++c) l.commands[static_cast<size_t>(c)].name = "c" + std::to_string(c);
  // Grows the command's argument list as needed, so ids may be declared in any order; gaps keep
  // default entries.
  auto decl = [&](int code, int id, uint8_t kind, uint8_t check = 0) {
    auto& args = l.commands[static_cast<size_t>(code)].arguments;
    if (args.size() <= static_cast<size_t>(id)) args.resize(static_cast<size_t>(id) + 1);
    args[static_cast<size_t>(id)] = {"a" + std::to_string(id), kind, check};
  };
  auto range = [&](int code, int first, int last, uint8_t kind) {
    for (int id = first; id <= last; ++id) decl(code, id, kind);
  };
  range(14, 0, 123, N);
  decl(28, 0, N, 16);
  decl(28, 1, N, 3);
  decl(42, 0, T);
  decl(43, 0, T);
  range(43, 1, 16, N);
  range(43, 17, 32, R);
  range(43, 33, 48, T);
  for (int c : {46, 47, 56, 57}) decl(c, 0, N);
  range(49, 0, 2, N);
  decl(52, 0, T);
  range(52, 1, 2, N);
  decl(60, 0, N);
  range(60, 1, 2, R);
  decl(60, 3, T);
  range(60, 4, 22, N);
  range(61, 0, 1, N);
  range(79, 0, 15, N);
  range(79, 16, 31, R);
  range(79, 32, 47, T);
  range(94, 0, 5, N);
  decl(95, 0, T);
  range(95, 1, 23, N);
  decl(95, 34, T);
  decl(95, 35, T);
  decl(95, 37, N);
  decl(96, 0, T);
  decl(97, 0, T);
  range(97, 1, 19, N);
  decl(98, 0, T);
  range(98, 1, 2, N);
  range(102, 0, 28, N);
  range(103, 0, 18, N);
  decl(103, 19, T);
  range(103, 20, 21, N);
  range(104, 0, 1, N);
  range(116, 0, 5, N);
  range(116, 22, 24, N);
  // Every slot is filled, so any runtime error number has a text.
  for (int i = 0; i < kRuntimeErrorTextCount; ++i) l.runtime_error_texts[static_cast<size_t>(i)] = "errno " + std::to_string(i);
  for (int k = 0; k < kKeyNameCount; ++k) l.key_names[static_cast<size_t>(k)] = static_cast<uint8_t>(k);
  return l;
}

VariableDefinition IntVar(uint16_t number, std::vector<uint32_t> dims, int64_t value, uint8_t cls) {
  VariableDefinition d;
  d.number = number;
  d.type = kTypeInteger;
  d.dims = std::move(dims);
  d.int_value = value;
  d.cls = cls;
  return d;
}

VariableDefinition FloatVar(uint16_t number, std::vector<uint32_t> dims, double value, uint8_t cls) {
  // FloatVar and TextVar start from an integer definition and then replace its type and initial
  // value.
  VariableDefinition d = IntVar(number, std::move(dims), 0, cls);
  d.type = kTypeFloat;
  d.float_value = value;
  return d;
}

VariableDefinition TextVar(uint16_t number, std::vector<uint32_t> dims, const std::string& value, uint8_t cls) {
  VariableDefinition d = IntVar(number, std::move(dims), 0, cls);
  d.type = kTypeText;
  // A text's initial value is stored as a quoted expression, not as raw bytes.
  d.text_expression = Str(value);
  return d;
}

ScriptBuilder& TestGame::Script(uint16_t number) {
  for (auto& s : scripts)
    if (s.number() == number) return s;
  // Script 0 is always main.txt, and any other number n is filen.txt.
  scripts.emplace_back(number, number == 0 ? "main.txt" : "file" + std::to_string(number) + ".txt");
  return scripts.back();
}

std::map<std::string, Bytes> TestGame::Files() const {
  std::map<std::string, Bytes> files;
  ErrorTextFile kre;
  kre.texts = error_texts;
  files[kErrorTextFileName] = WriteErrorTexts(kre);
  files[kCommandListFileName] = WriteCommandList(commands);
  VariableTableInfo info;
  info.highest_variable = highest_variable;
  info.reported_count = 7;
  files[kVariableTableFileName] = WriteVariableTableInfo(info);
  ScriptList list;
  std::vector<LabelRecord> labels;
  uint16_t count = 0;
  // The list runs from 0 to the highest script number. Gaps get unusedN.txt names, and every entry
  // carries the value 100 + n.
  for (const auto& s : scripts) count = std::max<uint16_t>(count, static_cast<uint16_t>(s.number() + 1));
  for (uint16_t n = 0; n < count; ++n) {
    std::string name = "unused" + std::to_string(n) + ".txt";
    for (const auto& s : scripts)
      if (s.number() == n) name = s.name();
    list.entries.push_back({n, name, {}, 100u + n});
  }
  files[kScriptListFileName] = WriteScriptList(list);
  VariableDefinitions defs;
  defs.records = definitions;
  files[kVariableDefinitionsFileName] = WriteVariableDefinitions(defs);
  for (const auto& s : scripts) {
    labels.insert(labels.end(), s.labels().begin(), s.labels().end());
    // Scripts are encoded with kTestKey, the same key the Harness puts into the machine's
    // environment.
    files[ScriptFileName(s.number())] = WriteScriptFile(s.Build(), kTestKey);
  }
  // Labels from every script go into one shared label file.
  files[kLabelFileName] = WriteLabelFile(BuildLabelFile(labels));
  return files;
}

Harness::Harness() : errors(platform.recording_dialogs, stop), files(errors, resources::SearchSettings{}) {
  // Every reported error line is collected in lines, which ErrorNumbers parses.
  errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
  vm = std::make_unique<Machine>(errors, platform.fixed_clock, platform.recording_dialogs, stop);
  errors.SetLocationSource(vm.get());
  MachineEnvironment env;
  env.script_key = kTestKey;
  env.screen_width = 640;
  env.screen_height = 480;
  env.desktop_width = 1920;
  env.desktop_height = 1080;
  vm->SetEnvironment(env);
  vm->SetFileAccess(&files);
  vm->SetTaskTree(&tree);
  (void)tree.Create("SYSTEM", false, 100);
}

// Detaches the machine from the error reporter so it is not asked for a location once it is gone.
Harness::~Harness() { errors.SetLocationSource(nullptr); }

bool Harness::LoadFiles(const std::map<std::string, Bytes>& game_files) {
  std::vector<resources::MemoryFile> memory;
  for (const auto& [name, bytes] : game_files) memory.push_back({name, bytes});
  files.SetCompilerMemoryFiles(std::move(memory));
  // The && skips starting the system task when loading fails.
  return vm->LoadCompiledScript() && vm->StartSystemTask();
}

bool Harness::Load(const TestGame& game) { return LoadFiles(game.Files()); }

// Each frame runs passes until RunPass returns false or the stop flag is set, then ends the frame
// and advances the fixed clock by 16.
void Harness::Frame(int count) {
  for (int i = 0; i < count; ++i) {
    if (stopped()) return;
    while (vm->RunPass()) {
      if (stopped()) break;
    }
    vm->EndFrame();
    platform.fixed_clock.Advance(16);
  }
}

std::vector<int32_t> Harness::ErrorNumbers() const {
  std::vector<int32_t> out;
  // Skips the six characters of the error prefix; a line with no digits there gives 0 from atoi.
  for (const std::string& l : lines) out.push_back(std::atoi(l.c_str() + 6));  // "error <number>: ..."
  return out;
}

}  // namespace kr::vm::test
