/*
 * Compiles a set of script source files into the engine's game files. Compiler::Run loads each
 * source and, depth first, every file it includes, numbering scripts in the order they are met. It
 * then walks all files once to record variables, constants, subs and labels in shared tables,
 * evaluates constants and array sizes, and compiles each file into instructions whose argument
 * records point into one expression byte pool per script. Assemble then builds the variable
 * definitions, script list, label file and symbol list from those tables. Any error recorded in
 * Diagnostics makes Run return no game, and GameFiles turns a CompiledGame into named file images.
 */
#include "tools/krcom/compiler.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/bytes.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "core/game_identity.h"
#include "tools/krcom/catalogue.h"
#include "tools/krcom/expression_code.h"
#include "tools/krcom/lexer.h"
#include "tools/krcom/parser.h"
#include "vm/argument_checks.h"

namespace kr::krcom {

// Returns false for a path that is not a regular file, cannot be opened, or whose size cannot be
// read. Otherwise it succeeds when all n requested bytes arrive, and an empty file also succeeds.
bool FileSystemReader::Read(const std::string& path, std::string* text) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte beyond the limit is enough for the compiler to refuse the file
  // as too large; nothing more is read.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  // Caps the read at kMaxSourceBytes + 1 bytes. A larger file is cut to that length, and LoadFile
  // then rejects it because the text is longer than the limit.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size), kMaxSourceBytes + 1));
  in.seekg(0);
  text->assign(n, '\0');
  in.read(text->data(), static_cast<std::streamsize>(n));
  // The n == 0 case succeeds even if reading zero bytes leaves the stream in a failed state.
  return static_cast<bool>(in) || n == 0;
}

// The lookup is an exact string match against the stored keys, with no path normalisation. A
// missing key behaves like an unreadable file.
bool MemoryReader::Read(const std::string& path, std::string* text) {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  *text = it->second;
  return true;
}

namespace {

namespace fs = std::filesystem;

// Script variables are numbered upward from here in the order Collect meets their declarations.
// Numbers below this are never given to script variables.
constexpr uint16_t kFirstUserVariable = 1000;
constexpr uint32_t kMaxVariableNumber = 65535;
// This bounds both a single dimension and the product of all dimensions of one variable.
constexpr int64_t kMaxElements = 4000000;
constexpr int kMaxOpenStructures = 63;  // the 64th nested block or loop is an engine error
constexpr int kMaxValues = 16;          // parameters or return values of one kind
// AddRecord refuses any further record once an instruction already holds this many.
constexpr int kMaxArgumentRecords = 103;
// This matches the 4096-byte bound that constant folding puts on a joined text.
constexpr size_t kMaxTextLiteral = 4095;
constexpr size_t kMaxMessageBytes = 8190;
// This is checked against the deepest simulated value stack that Emitter records for one
// expression.
constexpr int kValueStackCells = 1024;
// This is checked against the deepest nesting of subscript brackets that Emitter records.
constexpr int kMaxSubscriptLevels = 128;
constexpr int kMaxSubscripts = 8;
// A constant is evaluated with the constants it names, recursively: the
// depths of the expressions along such a chain add up on the stack, so their
// sum is bounded.
constexpr int kMaxConstDepth = 4000;
constexpr uint32_t kMaxLabels = 65535;  // call records keep label numbers in 16 bits

// A float as str() makes it a text ("%f"). Kept out of line: its buffer
// would otherwise sit in every frame of the recursive constant evaluation.
[[gnu::noinline]] std::string FloatText(double v) {
  // "%f" of the largest double needs 309 integer digits, a point and six decimals, so 512 bytes
  // always hold it.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Assignment operators as argument records store them.
int OperatorCode(const std::string& op) {
  // The result is the index into kAssignOperators, or -1 for an unknown operator. By their own
  // checks and messages, callers treat 0 as '=', 1 as '+=', and 2 to 4 as the other arithmetic
  // forms.
  for (int k = 0; k < static_cast<int>(std::size(kAssignOperators)); ++k)
    if (op == kAssignOperators[k]) return k;
  return -1;
}

const char* TypeName(ValueType t) {
  // Any type other than int, float or text is printed as "none".
  switch (t) {
    case ValueType::kInt: return "int";
    case ValueType::kFloat: return "float";
    case ValueType::kText: return "str";
    default: return "none";
  }
}

// A folded constant value. type decides whether i, f or s is meaningful, although unary '!' fills
// both i and f.
struct ConstValue {
  ValueType type = ValueType::kInt;
  int64_t i = 0;
  double f = 0;
  std::string s;  // Shift-JIS
  double AsFloat() const { return type == ValueType::kFloat ? f : static_cast<double>(i); }
  // A float becomes an integer by truncation toward zero, for example -2.7 gives -2.
  int64_t AsInt() const { return type == ValueType::kFloat ? Truncate(f) : i; }
  static int64_t Truncate(double v) {
    // Values outside the int64 range, and NaN (where both comparisons fail), give INT64_MIN
    // instead of undefined behaviour. For example, 1e19 gives INT64_MIN.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) return static_cast<int64_t>(v);
    return INT64_MIN;
  }
};

// One declared script variable. Collect fills in the number, and ResolveDeclarations replaces dims
// when the declaration gives sizes.
struct VarInfo {
  std::string name;
  Pos pos;
  int file = 0;
  Scope scope = Scope::kGlobal;
  int cls = 0;
  ValueType type = ValueType::kInt;
  // A variable declared without sizes is one element of one dimension.
  std::vector<uint32_t> dims = {1};
  uint16_t number = 0;
  // This points into the parsed syntax tree, which stays alive for the whole compilation in
  // parsed_.
  const DeclItem* item = nullptr;
};

// A named constant that is evaluated lazily. state detects cycles and remembers both success and
// failure, so each constant reports its errors once.
struct ConstInfo {
  std::string name;
  Pos pos;
  int file = 0;
  const Expr* expr = nullptr;
  enum State { kPending, kEvaluating, kDone, kFailed } state = kPending;
  ConstValue value;
};

// A name table entry. index points into consts_ when is_const is true, and into vars_ otherwise.
struct Symbol {
  bool is_const = false;
  size_t index = 0;
};

// A sub's parameters. For example, (int a, float b, int c) gives slot {1, 1, 2} and counts {2, 1,
// 0}.
struct SubInfo {
  std::string name;
  Pos pos;
  int file = 0;
  const Stmt* stmt = nullptr;
  std::vector<int> slot;  // per parameter: 1-based index within its kind
  int counts[3] = {0, 0, 0};  // int, float, text
};

// A jump target. Only labels with placed set reach the label file, and index is the instruction
// number within the label's own script.
struct LabelInfo {
  std::string name;  // UTF-8 as written (or the hidden name)
  std::string sjis;
  Pos pos;
  int file = 0;
  bool placed = false;
  uint32_t index = 0;
  // Open block and loop depths at the place the label sits. These go to the label file along with
  // the index.
  uint8_t block_depth = 0;
  uint8_t loop_depth = 0;
};

struct ExprType {
  ValueType type = ValueType::kInt;
  // Set when the engine would compute this value with float arithmetic, meaning a float appears
  // outside any subscript.
  bool float_arith = false;
  bool ok = true;
};

// What a variable expression names.
struct Resolved {
  // type and number stay at their defaults for kNone and kConst. A constant's type is read from
  // its ConstInfo instead.
  enum Kind { kNone, kUser, kSystem, kParam, kConst } kind = kNone;
  const VarInfo* var = nullptr;
  const SystemVariable* sys = nullptr;
  ConstInfo* constant = nullptr;
  ValueType type = ValueType::kInt;
  uint16_t number = 0;
  int param_slot = 0;  // kParam: index within the call frame (1-based)
};

// Maps int, float and text to slots 0, 1 and 2. Every other type also falls into the text slot.
int KindIndex(ValueType t) { return t == ValueType::kInt ? 0 : t == ValueType::kFloat ? 1 : 2; }

// Packs the three value counts into one word. ints go to bits 3 to 7, texts to bits 9 to 13, the
// high bits of floats to bits 0 to 2 and the low two float bits to bits 14 and 15. For example,
// (2, 5, 1) gives 16 | 1 | 16384 | 512 = 16913.
uint16_t CountWord(int ints, int floats, int texts) {
  return static_cast<uint16_t>((ints << 3) | (floats >> 2) | ((floats & 3) << 14) | (texts << 9));
}

// The engine's argument check on a number, as the argument parser applies it.
bool PassesCheck(uint8_t check, int64_t v, const core::EngineConfig& config, std::string* range) {
  // The check record is looked up by number. range is filled only for checks that can fail, and it
  // is used in the caller's error text.
  const vm::ArgumentCheck& c = vm::FindArgumentCheck(check);
  auto low32 = [&](int64_t lo, int64_t hi) {
    *range = std::to_string(lo) + ".." + std::to_string(hi);
    // low32 takes only the low 32 bits and tests them with one unsigned subtraction. With 0..639,
    // -1 becomes 4294967295 and fails, while 2^32 + 5 reduces to 5 and passes.
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(v));
    return static_cast<uint32_t>(low - static_cast<uint32_t>(lo)) <= static_cast<uint32_t>(hi - lo);
  };
  switch (c.kind) {
    case vm::CheckKind::kNone: return true;
    case vm::CheckKind::kAtLeast: *range = std::to_string(c.lo) + " or more"; return v >= c.lo;
    case vm::CheckKind::kLow32: return low32(c.lo, c.hi);
    // A screen size that is zero or negative in the project config disables the check, and then
    // range stays empty.
    case vm::CheckKind::kScreenWidth: return config.screen_width <= 0 || low32(0, config.screen_width - 1);
    case vm::CheckKind::kScreenHeight: return config.screen_height <= 0 || low32(0, config.screen_height - 1);
    case vm::CheckKind::kRange:
      *range = std::to_string(c.lo) + ".." + std::to_string(c.hi);
      return v >= c.lo && v <= c.hi;
  }
  return true;
}

// A single-use compiler. Its tables are filled in the order Run calls the passes, and Assemble
// moves the compiled scripts out, so Run must not be called twice.
class Compiler {
 public:
  Compiler(const CompileInput& input, SourceReader& reader, std::vector<SourceFile>* files, Diagnostics& diag)
      : in_(input), reader_(reader), files_(*files), diag_(diag) {}

  std::optional<CompiledGame> Run() {
    // Each named source is loaded together with its includes. Loading stops once Diagnostics
    // reports that it is full.
    for (const std::string& s : in_.sources) {
      LoadFile(s, std::nullopt);
      if (diag_.full()) break;
    }
    if (files_.empty()) {
      if (!diag_.has_errors()) diag_.Error({-1, 0, 0}, "no source files");
      return std::nullopt;
    }
    // Loading may have stopped early because too many errors were recorded, so no further pass
    // runs.
    if (diag_.full()) return std::nullopt;
    // locals_ gets one name table per loaded file. It can be sized only now because includes added
    // files during loading.
    locals_.resize(files_.size());
    for (size_t f = 0; f < files_.size(); ++f) Collect(static_cast<int>(f), parsed_[f].body, true, nullptr);
    if (diag_.full()) return std::nullopt;
    // Constant values and array sizes must be known before compiling, because CheckVariable
    // compares subscripts with dims and EmitVariable inlines constant values.
    ResolveDeclarations();
    // This runs after every label is declared, so an explicit SYSTEM_START label takes precedence.
    EnsureStartLabel();
    scripts_.resize(files_.size());
    for (size_t f = 0; f < files_.size() && !diag_.full(); ++f) CompileFile(static_cast<int>(f));
    // Compile errors stop the pipeline before Assemble. Assemble can still add errors of its own,
    // such as too many labels.
    if (diag_.has_errors()) return std::nullopt;
    CompiledGame game = Assemble();
    if (diag_.has_errors()) return std::nullopt;
    return game;
  }

 private:
  // ---------------------------------------------------------------- loading

  std::string ScriptName(const std::string& host_path) const {
    // The script name is made relative to base_folder when that gives a path that does not start
    // with "..". For example, base "game" and "game/sub/a.txt" give "sub\a.txt", while
    // "other/b.txt" keeps its own form "other\b.txt".
    fs::path p(host_path);
    std::string rel = p.generic_string();
    if (!in_.base_folder.empty()) {
      fs::path r = p.lexically_normal().lexically_relative(fs::path(in_.base_folder).lexically_normal());
      if (!r.empty() && r.native().find("..") != 0) rel = r.generic_string();
    }
    // Script names use backslash separators in the output.
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
  }

  void LoadFile(const std::string& path, std::optional<Pos> from) {
    // Files are identified by their normalised path. A file that is included twice, or included in
    // a cycle, is compiled once and silently skipped after that.
    const std::string key = fs::path(path).lexically_normal().generic_string();
    if (loaded_.count(key)) return;
    std::string text;
    if (!reader_.Read(path, &text)) {
      diag_.Error(from.value_or(Pos{-1, 0, 0}), "cannot read the source file '" + path + "'");
      return;
    }
    if (text.size() > kMaxSourceBytes) {
      diag_.Error(from.value_or(Pos{-1, 0, 0}), "the source file '" + path + "' is too large");
      return;
    }
    // Script numbers must fit in 16 bits, which is how the variable definitions and label records
    // store them.
    if (files_.size() >= 0xFFFF) {
      diag_.Error(from.value_or(Pos{-1, 0, 0}), "too many script files");
      return;
    }
    // The index is taken before lexing and before the includes are followed. This makes the file's
    // script number lower than the numbers of everything it includes.
    const int index = static_cast<int>(files_.size());
    loaded_[key] = index;
    files_.push_back({path, ScriptName(path), std::move(text)});
    std::vector<Token> tokens = Lex(files_.back().text, index, diag_);
    parsed_.push_back(Parse(tokens, diag_));
    // Includes are read at once, so scripts are numbered in the order a
    // reader meets them.
    for (const StmtPtr& s : parsed_[static_cast<size_t>(index)].body) {
      if (s->kind != StmtKind::kInclude) continue;
      // The include name is stored in Shift-JIS and is converted to UTF-8 to form the host path. A
      // relative path is resolved against the folder of the including file.
      fs::path target = sjis::ToUtf8(s->name);
      if (target.is_relative()) target = fs::path(path).parent_path() / target;
      LoadFile(target.lexically_normal().generic_string(), s->pos);
      if (diag_.full()) return;
    }
  }

  // ---------------------------------------------------------------- pass 1

  std::map<std::string, Symbol>& ScopeMap(int file, bool global) {
    // The global table is shared by all files, and each file has its own local table.
    return global ? globals_ : locals_[static_cast<size_t>(file)];
  }

  // A name may appear once per table. Because local and global tables are separate, a local name
  // can hide a global one, since Lookup tries the local table first.
  bool DeclareName(int file, bool global, const std::string& name, Pos pos, Symbol symbol) {
    auto& scope = ScopeMap(file, global);
    auto [it, inserted] = scope.emplace(name, symbol);
    if (!inserted) {
      Pos prev = it->second.is_const ? consts_[it->second.index].pos : vars_[it->second.index].pos;
      diag_.Error(pos, "'" + name + "' is already declared at " + Where(prev));
      return false;
    }
    return true;
  }

  std::string Where(Pos p) const {
    // A position without a valid file, such as {-1, 0, 0}, prints as "?".
    if (p.file < 0 || static_cast<size_t>(p.file) >= files_.size()) return "?";
    return files_[static_cast<size_t>(p.file)].path + ":" + std::to_string(p.line);
  }

  // First pass. It walks a body and every nested body, numbering variables in the order met and
  // registering constants (not yet evaluated), subs and labels. The nesting does not decide a
  // variable's table; the declaration's scope does.
  void Collect(int file, const Body& body, bool top, const SubInfo* sub) {
    for (const StmtPtr& sp : body) {
      const Stmt& s = *sp;
      switch (s.kind) {
        case StmtKind::kDecl:
          for (const DeclItem& item : s.items) {
            VarInfo v;
            v.name = item.name;
            v.pos = item.pos;
            v.file = file;
            v.scope = s.scope;
            v.cls = s.cls;
            v.type = s.type;
            v.item = &item;
            // When the numbers run out, only this body's walk stops. Enclosing walks continue and
            // hit the same check.
            if (next_number_ > kMaxVariableNumber) {
              diag_.Error(item.pos, "too many variables (numbers run out at 65535)");
              return;
            }
            v.number = static_cast<uint16_t>(next_number_++);
            vars_.push_back(std::move(v));
            // Only local declarations go into the file's own table. Every other scope is global.
            DeclareName(file, s.scope != Scope::kLocal, item.name, item.pos, {false, vars_.size() - 1});
          }
          break;
        case StmtKind::kConst: {
          ConstInfo c;
          c.name = s.name;
          c.pos = s.pos;
          c.file = file;
          c.expr = s.expr.get();
          consts_.push_back(std::move(c));
          DeclareName(file, !s.local, s.name, s.pos, {true, consts_.size() - 1});
          break;
        }
        case StmtKind::kSub: {
          // A sub inside another sub or inside any block is rejected, and its body is not
          // collected.
          if (!top || sub) {
            diag_.Error(s.pos, "a sub must be written at the top level of a file");
            break;
          }
          SubInfo info;
          info.name = s.name;
          info.pos = s.pos;
          info.file = file;
          info.stmt = &s;
          std::set<std::string> seen;
          for (const Param& p : s.params) {
            if (!seen.insert(p.name).second) diag_.Error(p.pos, "parameter '" + p.name + "' is given twice");
            int& count = info.counts[KindIndex(p.type)];
            // Going over the limit is reported, but the slot is still recorded, so later
            // parameters keep consistent slots.
            if (count >= kMaxValues) diag_.Error(p.pos, "a sub takes at most 16 parameters of each type");
            info.slot.push_back(++count);
          }
          // A sub whose name is already a label is not registered. Its body is still collected
          // with the temporary info, so the declarations inside still get numbers.
          const bool declared = DeclareLabel(s.name, s.pos, file);
          if (declared) subs_[s.name] = std::move(info);
          Collect(file, s.body, false, declared ? &subs_[s.name] : &info);
          break;
        }
        case StmtKind::kLabel:
          DeclareLabel(s.name, s.pos, file);
          break;
        case StmtKind::kIf:
          for (const Branch& b : s.branches) Collect(file, b.body, false, sub);
          break;
        case StmtKind::kWhile:
        case StmtKind::kLoop:
        case StmtKind::kBlock:
          Collect(file, s.body, false, sub);
          break;
        case StmtKind::kInclude:
          // An include inside a block or sub is only an error here. LoadFile has already read that
          // file because it scans every top-level statement.
          if (!top || sub) diag_.Error(s.pos, "include must be written at the top level of a file");
          break;
        default:
          break;
      }
      if (diag_.full()) return;
    }
  }

  // Labels and sub names share one namespace across all files, and only the first definition of a
  // name is kept.
  bool DeclareLabel(const std::string& name, Pos pos, int file) {
    auto it = label_index_.find(name);
    if (it != label_index_.end()) {
      diag_.Error(pos, "label '" + name + "' is already defined at " + Where(labels_[it->second].pos));
      return false;
    }
    LabelInfo l;
    l.name = name;
    l.pos = pos;
    l.file = file;
    // The label must convert to Shift-JIS. A conversion failure is reported by ToShiftJis and
    // leaves the label undeclared.
    if (!ToShiftJis(name, pos, diag_, &l.sjis)) return false;
    if (l.sjis.size() > 255) {
      diag_.Error(pos, "a label name may have at most 255 bytes in Shift-JIS");
      return false;
    }
    labels_.push_back(std::move(l));
    label_index_[name] = labels_.size() - 1;
    return true;
  }

  // Creates an unplaced label that is not in label_index_, so source code cannot name it. The
  // caller must place it. It is recorded in the current file_.
  size_t HiddenLabel(const std::string& kind) {
    LabelInfo l;
    // One counter serves every kind of hidden label and every file, so names such as "@idle0" and
    // "@return1" never collide. The '@' prefix also keeps them out of the symbol list.
    l.name = "@" + kind + std::to_string(hidden_count_++);
    l.sjis = l.name;
    l.file = file_;
    labels_.push_back(std::move(l));
    return labels_.size() - 1;
  }

  void EnsureStartLabel() {
    if (label_index_.count("SYSTEM_START")) return;
    // Without an explicit start label, the game starts at the top of the
    // first script.
    LabelInfo l;
    // The label is already placed at instruction 0 of the first script with depths 0. This is the
    // top of the first file's code.
    l.name = l.sjis = "SYSTEM_START";
    l.file = 0;
    l.placed = true;
    labels_.push_back(std::move(l));
    label_index_["SYSTEM_START"] = labels_.size() - 1;
  }

  void ResolveDeclarations() {
    // Every constant is evaluated up front, including unused ones, so each one's errors appear
    // even if nothing refers to it.
    for (ConstInfo& c : consts_) EvaluateConst(c);
    for (VarInfo& v : vars_) {
      const DeclItem& item = *v.item;
      if (!item.dims.empty()) {
        v.dims.clear();
        // More than 8 dimensions is reported, but all of them are still checked and kept.
        if (item.dims.size() > static_cast<size_t>(kMaxSubscripts))
          diag_.Error(item.pos, "a variable has at most 8 dimensions");
        int64_t total = 1;
        for (const ExprPtr& d : item.dims) {
          std::optional<ConstValue> value = Constant(*d, v.file, true);
          if (!value) continue;
          if (value->type != ValueType::kInt || value->i < 1 || value->i > kMaxElements) {
            diag_.Error(d->pos, "a dimension must be a constant integer from 1 to 4000000");
            continue;
          }
          // For example, sizes 3000 and 2000 give 6000000, which exceeds the bound. The running
          // product is then reset to 1, so later sizes are checked on their own.
          total *= value->i;
          if (total > kMaxElements) {
            diag_.Error(d->pos, "the variable has more than 4000000 elements");
            total = 1;
          }
          v.dims.push_back(static_cast<uint32_t>(value->i));
        }
        // If every size failed, the variable falls back to one element, so later passes never see
        // empty dims.
        if (v.dims.empty()) v.dims = {1};
      }
      // Only number variables are checked here. A text variable's initial value is compiled later
      // by TextInitialValue, once Assemble knows its file.
      if (item.init && v.type != ValueType::kText) {
        std::optional<ConstValue> value = Constant(*item.init, v.file, true);
        if (value && value->type == ValueType::kText)
          diag_.Error(item.init->pos, "a text cannot be the initial value of a number variable");
      }
    }
  }

  // ---------------------------------------------------------------- names

  Symbol* Lookup(const std::string& name, int file) {
    // Tries the file's local names first and then the global ones. Returns null when neither table
    // has the name.
    auto& local = locals_[static_cast<size_t>(file)];
    auto it = local.find(name);
    if (it != local.end()) return &it->second;
    it = globals_.find(name);
    if (it != globals_.end()) return &it->second;
    return nullptr;
  }

  Resolved Resolve(const Expr& e, int file, bool report) {
    Resolved r;
    // "sys." names are looked up only among system variables, so a script name never hides them.
    if (e.system) {
      const SystemVariable* sv = FindSystemVariable(e.name);
      if (!sv) {
        if (report) diag_.Error(e.pos, "unknown system variable 'sys." + e.name + "'");
        return r;
      }
      r.kind = Resolved::kSystem;
      r.sys = sv;
      r.type = TypeOf(*sv);
      r.number = sv->number;
      return r;
    }
    // Inside a sub, its parameters come before any local or global name of the same spelling.
    if (sub_) {
      const auto& params = sub_->stmt->params;
      for (size_t k = 0; k < params.size(); ++k) {
        if (params[k].name != e.name) continue;
        r.kind = Resolved::kParam;
        r.type = params[k].type;
        r.param_slot = sub_->slot[k];
        // A parameter is read through system variable 53, 54 or 55, chosen by type, with its slot
        // as subscript. r.sys carries that variable's entry, so Assign applies its write rules to
        // the parameter.
        r.number = r.type == ValueType::kInt ? 53 : r.type == ValueType::kFloat ? 54 : 55;
        r.sys = FindSystemVariable(r.number);
        return r;
      }
    }
    Symbol* s = Lookup(e.name, file);
    if (!s) {
      if (report) diag_.Error(e.pos, "unknown variable or constant '" + e.name + "'");
      return r;
    }
    if (s->is_const) {
      r.kind = Resolved::kConst;
      r.constant = &consts_[s->index];
      return r;
    }
    r.kind = Resolved::kUser;
    r.var = &vars_[s->index];
    r.type = r.var->type;
    r.number = r.var->number;
    return r;
  }

  // ---------------------------------------------------------------- constants

  bool EvaluateConst(ConstInfo& c) {
    // Results are remembered, so a constant used many times is evaluated once and reports its
    // errors once.
    if (c.state == ConstInfo::kDone) return true;
    if (c.state == ConstInfo::kFailed) return false;
    // Meeting a constant that is still being evaluated means a cycle. For const a = b and const b
    // = a, a reports "depends on itself" and fails, which then fails b, and finally a itself.
    if (c.state == ConstInfo::kEvaluating) {
      diag_.Error(c.pos, "constant '" + c.name + "' depends on itself");
      c.state = ConstInfo::kFailed;
      return false;
    }
    // Each nested evaluation adds its expression depth plus one to const_depth_. This bounds
    // native recursion, because the chain's depths add up on the stack.
    if (const_depth_ + c.expr->depth > kMaxConstDepth) {
      diag_.Error(c.pos, "constant '" + c.name + "' is built on a chain of constants that is too long");
      c.state = ConstInfo::kFailed;
      return false;
    }
    c.state = ConstInfo::kEvaluating;
    const_depth_ += c.expr->depth + 1;
    std::optional<ConstValue> v = Constant(*c.expr, c.file, true);
    const_depth_ -= c.expr->depth + 1;
    // A cycle that came back to this constant has already marked it failed, even if Constant still
    // returned a value.
    if (c.state == ConstInfo::kFailed) return false;
    if (!v) {
      c.state = ConstInfo::kFailed;
      return false;
    }
    c.value = *v;
    c.state = ConstInfo::kDone;
    return true;
  }

  // Whether the engine would compute the expression with float arithmetic:
  // any float value outside subscripts makes the whole expression float.
  bool UsesFloat(const Expr& e, int file) {
    // Looks at the same places the engine does: literals and names outside subscripts. A reference
    // value (prefix) is always an integer.
    switch (e.kind) {
      case ExprKind::kFloat: return true;
      case ExprKind::kVariable: {
        // Subscripts are not searched, because the engine computes them with integer arithmetic.
        if (e.prefix) return false;
        Resolved r = Resolve(e, file, false);
        if (r.kind == Resolved::kConst) {
          // A constant that has not been evaluated yet is evaluated here, because its type decides
          // the mode. A failed constant counts as not float.
          if (r.constant->state == ConstInfo::kPending) EvaluateConst(*r.constant);
          return r.constant->state == ConstInfo::kDone && r.constant->value.type == ValueType::kFloat;
        }
        return r.kind != Resolved::kNone && r.type == ValueType::kFloat;
      }
      default:
        for (const ExprPtr& o : e.operands)
          if (UsesFloat(*o, file)) return true;
        return false;
    }
  }

  std::optional<ConstValue> Constant(const Expr& e, int file, bool report) {
    // The arithmetic mode is decided once for the whole expression, as the engine does. For
    // example, 7 / 2 folds to 3, while 7 / 2 + 0.0 folds to 3.5.
    return ConstantIn(e, file, report, UsesFloat(e, file));
  }

  // Folds an expression to a value the way the engine would compute it. fl selects float
  // arithmetic for every number in the expression. Failures return nullopt and are reported only
  // when report is set.
  std::optional<ConstValue> ConstantIn(const Expr& e, int file, bool report, bool fl) {
    auto fail = [&](const std::string& why) -> std::optional<ConstValue> {
      if (report) diag_.Error(e.pos, why);
      return std::nullopt;
    };
    ConstValue v;
    switch (e.kind) {
      // In float mode an integer literal becomes a float, and i keeps the integer as well.
      case ExprKind::kInteger:
        v.i = e.integer;
        if (fl) {
          v.type = ValueType::kFloat;
          v.f = static_cast<double>(e.integer);
        }
        return v;
      case ExprKind::kFloat:
        // In integer mode a float literal is truncated, for example 2.9 gives 2.
        if (fl) {
          v.type = ValueType::kFloat;
          v.f = e.real;
        } else {
          v.i = ConstValue::Truncate(e.real);
        }
        return v;
      case ExprKind::kText:
        v.type = ValueType::kText;
        v.s = e.text;
        return v;
      // A name folds only if it resolves to a constant. System variables, script variables and
      // parameters are refused.
      case ExprKind::kVariable: {
        if (e.system) return fail("a system variable is not a constant");
        Resolved r = Resolve(e, file, report);
        if (r.kind == Resolved::kNone) return std::nullopt;
        if (r.kind != Resolved::kConst) return fail("'" + e.name + "' is a variable, not a constant");
        if (e.prefix || e.subscripted || e.whole) return fail("a constant takes no subscripts or reference marks");
        if (!EvaluateConst(*r.constant)) return std::nullopt;
        v = r.constant->value;
        if (v.type == ValueType::kText) return v;
        // The constant's stored type is adjusted to this expression's mode. For example, an int
        // constant 3 inside a float expression becomes 3.0.
        if (fl && v.type == ValueType::kInt) {
          v.type = ValueType::kFloat;
          v.f = static_cast<double>(v.i);
        } else if (!fl && v.type == ValueType::kFloat) {
          v.type = ValueType::kInt;
          v.i = ConstValue::Truncate(v.f);
        }
        return v;
      }
      case ExprKind::kConvert: {
        auto a = ConstantIn(*e.operands[0], file, report, fl);
        if (!a) return std::nullopt;
        // str() gives "%f" text for a float and decimal text for an integer. For example, 2.5
        // gives "2.500000" and 7 gives "7".
        if (e.op == "str") {
          if (a->type == ValueType::kText) return fail("str() takes a number");
          v.type = ValueType::kText;
          if (a->type == ValueType::kFloat) {
            v.s = FloatText(a->f);
          } else {
            v.s = std::to_string(a->i);
          }
          return v;
        }
        if (a->type != ValueType::kText) return fail("num() takes a text");
        // num() on a non-text value is refused here. A text is parsed by TextToNumber in the
        // current mode.
        return TextToNumber(a->s, fl, e, report);
      }
      case ExprKind::kUnary: {
        auto a = ConstantIn(*e.operands[0], file, report, fl);
        if (!a) return std::nullopt;
        if (a->type == ValueType::kText) return fail("'" + e.op + "' takes a number");
        v = *a;
        // Negation goes through uint64_t, so -INT64_MIN wraps to INT64_MIN instead of overflowing.
        if (e.op == "-") {
          if (v.type == ValueType::kFloat) v.f = -v.f;
          else v.i = static_cast<int64_t>(0 - static_cast<uint64_t>(v.i));
        } else if (e.op == "!") {
          // '!' keeps the operand's type and stores 1 or 0 in both fields, so it yields 1.0 or 0.0
          // in float mode.
          bool zero = v.type == ValueType::kFloat ? v.f == 0 : v.i == 0;
          v.i = zero ? 1 : 0;
          v.f = zero ? 1 : 0;
        } else {  // ~
          // '~' cannot fold in float mode, matching the IntegerOnlyOperator check done before code
          // is emitted.
          if (fl) return fail("'~' needs integer arithmetic, but this expression uses floats");
          v.i = ~v.i;
        }
        return v;
      }
      case ExprKind::kBinary: {
        auto a = ConstantIn(*e.operands[0], file, report, fl);
        if (!a) return std::nullopt;
        auto b = ConstantIn(*e.operands[1], file, report, fl);
        if (!b) return std::nullopt;
        const std::string& op = e.op;
        const bool ta = a->type == ValueType::kText, tb = b->type == ValueType::kText;
        if (ta || tb) {
          if (!(ta && tb)) return fail("a text and a number cannot be combined with '" + op + "'");
          // Joining texts whose total length would reach 4096 bytes keeps only the left text. For
          // example, 3000 bytes plus 2000 bytes gives the first 3000 bytes.
          if (op == "+") {
            v.type = ValueType::kText;
            v.s = a->s.size() + b->s.size() < 4096 ? a->s + b->s : a->s;
            return v;
          }
          // Text comparison gives 1 or 0, and the result becomes a float in float mode like any
          // other number.
          if (op == "==" || op == "!=") {
            bool eq = a->s == b->s;
            v.i = (op == "==") == eq ? 1 : 0;
            if (fl) {
              v.type = ValueType::kFloat;
              v.f = static_cast<double>(v.i);
            }
            return v;
          }
          return fail("'" + op + "' cannot be used on texts");
        }
        if (fl) {
          // In float mode, division by zero gives 0, and comparisons and logical operators give
          // 1.0 or 0.0.
          const double x = a->AsFloat(), y = b->AsFloat();
          v.type = ValueType::kFloat;
          if (op == "+") v.f = x + y;
          else if (op == "-") v.f = x - y;
          else if (op == "*") v.f = x * y;
          else if (op == "/") v.f = y == 0 ? 0 : x / y;
          else if (op == "==") v.f = x == y;
          else if (op == "!=") v.f = x != y;
          else if (op == "<") v.f = x < y;
          else if (op == ">") v.f = x > y;
          else if (op == "<=") v.f = x <= y;
          else if (op == ">=") v.f = x >= y;
          else if (op == "&&") v.f = (x != 0 && y != 0);
          else if (op == "||") v.f = (x != 0 || y != 0);
          else return fail("'" + op + "' needs integer arithmetic, but this expression uses floats");
          return v;
        }
        const int64_t x = a->i, y = b->i;
        // Addition, subtraction and multiplication go through uint64_t, so they wrap modulo 2^64
        // instead of overflowing.
        const auto ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
        // Division by zero gives 0. INT64_MIN / -1 is answered directly as INT64_MIN, and any % by
        // 0 or by -1 gives 0, so none of these reach undefined division.
        if (op == "+") v.i = static_cast<int64_t>(ux + uy);
        else if (op == "-") v.i = static_cast<int64_t>(ux - uy);
        else if (op == "*") v.i = static_cast<int64_t>(ux * uy);
        else if (op == "/") v.i = y == 0 ? 0 : (x == INT64_MIN && y == -1) ? INT64_MIN : x / y;
        else if (op == "%") v.i = y == 0 ? 0 : (y == -1) ? 0 : x % y;
        else if (op == "==") v.i = x == y;
        else if (op == "!=") v.i = x != y;
        else if (op == "<") v.i = x < y;
        else if (op == ">") v.i = x > y;
        else if (op == "<=") v.i = x <= y;
        else if (op == ">=") v.i = x >= y;
        else if (op == "&&") v.i = (x != 0 && y != 0);
        else if (op == "||") v.i = (x != 0 || y != 0);
        else if (op == "&") v.i = x & y;
        else if (op == "|") v.i = x | y;
        else if (op == "^") v.i = x ^ y;
        return v;
      }
    }
    return std::nullopt;
  }

  // Converts num()'s text argument. A "0x" prefix (lowercase x only) reads up to 16 hex digits and
  // ignores anything after them, so "0x1Fzz" gives 31. Other text may contain only digits, '.' and
  // '-'.
  std::optional<ConstValue> TextToNumber(const std::string& s, bool fl, const Expr& e, bool report) {
    auto fail = [&](const std::string& why) -> std::optional<ConstValue> {
      if (report) diag_.Error(e.pos, why);
      return std::nullopt;
    };
    ConstValue v;
    if (s.size() >= 2 && s[0] == '0' && s[1] == 'x') {
      size_t n = 2;
      uint64_t x = 0;
      while (n < s.size() && std::isxdigit(static_cast<unsigned char>(s[n]))) {
        x = x * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s[n])) ? s[n] - '0'
                                                                                          : (s[n] | 0x20) - 'a' + 10);
        ++n;
      }
      // "0x" with no digit, or more than 16 digits, is refused because the value would not fit in
      // 64 bits.
      if (n == 2 || n - 2 > 16) return fail("the text is not a hexadecimal number");
      v.i = static_cast<int64_t>(x);
    } else {
      // '-' is accepted anywhere in the text. strtoll and strtod stop at the first character they
      // cannot use, so "1-2" reads as 1.
      for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-')
          return fail("the text is not a number");
      // Text with a point is read as a double. It gives 3 for "3.75" in integer mode and 3.75 in
      // float mode.
      if (s.find('.') != std::string::npos) {
        double d = std::strtod(s.c_str(), nullptr);
        v.i = ConstValue::Truncate(d);
        if (fl) {
          v.type = ValueType::kFloat;
          v.f = d;
        }
        return v;
      }
      // Empty text gives 0. A value too large for strtoll is clamped by strtoll to the int64
      // limits.
      v.i = s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10);
    }
    if (fl) {
      v.type = ValueType::kFloat;
      v.f = static_cast<double>(v.i);
    }
    return v;
  }

  // ---------------------------------------------------------------- expressions

  // Checks an expression and works out its type. `in_subscript`: inside
  // subscript brackets, where the engine always uses integer arithmetic.
  ExprType Check(const Expr& e, bool in_subscript) {
    // Reports each problem where it occurs and returns ok = false. Parents then skip their own
    // checks, so one bad leaf gives one error.
    ExprType t;
    auto bad = [&](const std::string& why) {
      diag_.Error(e.pos, why);
      t.ok = false;
      return t;
    };
    switch (e.kind) {
      case ExprKind::kInteger: return t;
      case ExprKind::kFloat:
        t.type = ValueType::kFloat;
        t.float_arith = !in_subscript;
        return t;
      case ExprKind::kText:
        // The same 4095-byte limit is not applied to constant texts that are built by '+'. Those
        // are capped by folding instead.
        if (e.text.size() > kMaxTextLiteral) return bad("a text literal may have at most 4095 bytes");
        t.type = ValueType::kText;
        return t;
      case ExprKind::kVariable: return CheckVariable(e, in_subscript, false);
      case ExprKind::kConvert: {
        ExprType a = Check(*e.operands[0], in_subscript);
        if (!a.ok) return a;
        t.float_arith = a.float_arith;
        if (e.op == "str") {
          if (a.type == ValueType::kText) return bad("str() takes a number; this is already a text");
          t.type = ValueType::kText;
        } else {
          if (a.type != ValueType::kText) return bad("num() takes a text");
          t.type = ValueType::kInt;
        }
        return t;
      }
      case ExprKind::kUnary: {
        ExprType a = Check(*e.operands[0], in_subscript);
        if (!a.ok) return a;
        if (a.type == ValueType::kText) return bad("'" + e.op + "' takes a number, not a text");
        t.float_arith = a.float_arith;
        // '-' keeps the operand's type, while '!' and '~' always give an integer.
        t.type = e.op == "-" ? a.type : ValueType::kInt;
        return t;
      }
      case ExprKind::kBinary: {
        ExprType a = Check(*e.operands[0], in_subscript);
        // Both operands are checked before either result is looked at, so errors in both sides are
        // reported.
        ExprType b = Check(*e.operands[1], in_subscript);
        if (!a.ok || !b.ok) {
          t.ok = false;
          return t;
        }
        t.float_arith = a.float_arith || b.float_arith;
        const bool ta = a.type == ValueType::kText, tb = b.type == ValueType::kText;
        const std::string& op = e.op;
        if (ta != tb) return bad("a text and a number cannot be combined with '" + op + "' (use str() or num())");
        if (ta) {
          if (op == "+") {
            t.type = ValueType::kText;
            return t;
          }
          if (op == "==" || op == "!=") return t;
          return bad("'" + op + "' cannot be used on texts");
        }
        // Only the four arithmetic operators can give a float. Comparisons, logical and bitwise
        // operators give an integer, so 1.5 < 2 is an int computed with float arithmetic.
        if (op == "+" || op == "-" || op == "*" || op == "/")
          t.type = (a.type == ValueType::kFloat || b.type == ValueType::kFloat) ? ValueType::kFloat : ValueType::kInt;
        return t;
      }
    }
    return t;
  }

  // The whole expression: its type, and a check that no operator that needs
  // integer arithmetic ends up computed in float arithmetic.
  ExprType CheckTop(const Expr& e) {
    // Type checking finishes first. The scan for integer-only operators runs only when the whole
    // expression is float.
    ExprType t = Check(e, false);
    if (t.ok && t.float_arith) {
      if (const Expr* bad = IntegerOnlyOperator(e)) {
        diag_.Error(bad->pos, "'" + bad->op +
                                  "' needs integer arithmetic, but this expression is computed with floats "
                                  "(it contains a float value)");
        t.ok = false;
      }
    }
    return t;
  }

  // Returns the first integer-only operator found left to right, outside subscripts. For example,
  // a[x % 2] + 1.5 passes, while (x % 2) + 1.5 returns the '%' node.
  const Expr* IntegerOnlyOperator(const Expr& e) {
    if (e.kind == ExprKind::kVariable) return nullptr;  // subscripts use integer arithmetic
    if ((e.kind == ExprKind::kBinary && (e.op == "%" || e.op == "&" || e.op == "|" || e.op == "^")) ||
        (e.kind == ExprKind::kUnary && e.op == "~"))
      return &e;
    for (const ExprPtr& o : e.operands)
      if (const Expr* b = IntegerOnlyOperator(*o)) return b;
    return nullptr;
  }

  // Checks a variable reference and works out its type. allow_whole admits the name[] form, which
  // is used for assignment targets and command variable arguments. Subscripts are checked first,
  // in integer mode, and each one must be a number.
  ExprType CheckVariable(const Expr& e, bool in_subscript, bool allow_whole) {
    ExprType t;
    auto bad = [&](const std::string& why) {
      diag_.Error(e.pos, why);
      t.ok = false;
      return t;
    };
    // Names are resolved in the file being compiled (file_), so file_ must be set before this is
    // called.
    Resolved r = Resolve(e, file_, true);
    if (r.kind == Resolved::kNone) {
      t.ok = false;
      return t;
    }
    for (const ExprPtr& s : e.operands) {
      ExprType st = Check(*s, true);
      if (!st.ok) {
        t.ok = false;
      } else if (st.type == ValueType::kText) {
        diag_.Error(s->pos, "a subscript must be a number");
        t.ok = false;
      }
    }
    if (!t.ok) return t;
    if (e.whole && !allow_whole) return bad("the whole-variable form '" + e.name + "[]' can only be assigned to or given to a command");
    // The 8-subscript limit covers every kind of name, including system variables.
    if (e.operands.size() > static_cast<size_t>(kMaxSubscripts)) return bad("at most 8 subscripts");
    switch (r.kind) {
      case Resolved::kConst:
        if (e.prefix || e.subscripted || e.whole) return bad("constant '" + e.name + "' takes no subscripts or reference marks");
        if (!EvaluateConst(*r.constant)) {
          t.ok = false;
          return t;
        }
        t.type = r.constant->value.type;
        t.float_arith = t.type == ValueType::kFloat && !in_subscript;
        return t;
      case Resolved::kParam:
        if (e.prefix || e.subscripted || e.whole) return bad("parameter '" + e.name + "' takes no subscripts or reference marks");
        break;
      case Resolved::kSystem:
        if (e.prefix) return bad("a reference to a system variable is always 0");
        // A system variable marked dereference needs subscripts. Any other system variable takes
        // at most one subscript.
        if (r.sys->dereference) {
          if (!e.subscripted) return bad("sys." + r.sys->name + " needs a reference value as its first subscript");
        } else if (e.operands.size() > 1) {
          return bad("sys." + r.sys->name + " takes one subscript");
        }
        if (e.whole) return bad("sys." + r.sys->name + " has no whole-variable form");
        break;
      case Resolved::kUser:
        // A user variable written with subscripts needs exactly one per dimension. Without
        // subscripts any variable is allowed.
        if (e.subscripted && e.operands.size() != r.var->dims.size())
          return bad("'" + e.name + "' has " + std::to_string(r.var->dims.size()) + " dimension(s), but " +
                     std::to_string(e.operands.size()) + " subscript(s) are given");
        break;
      default:
        break;
    }
    if (e.prefix) {
      t.type = ValueType::kInt;  // a reference value
      return t;
    }
    t.type = r.type;
    // System variable 70 reads as an integer whatever its declared type.
    if (r.sys && r.sys->number == 70) t.type = ValueType::kInt;
    t.float_arith = t.type == ValueType::kFloat && !in_subscript;
    return t;
  }

  // Writes expression tokens while simulating the engine's value stack. depth and levels are the
  // current stack height and bracket nesting, and the max fields are what EmitTop compares with
  // the limits.
  struct Emitter {
    ExpressionWriter w;
    int depth = 0, max_depth = 0, levels = 0, max_levels = 0;
    void Push(int n = 1) {
      depth += n;
      max_depth = std::max(max_depth, depth);
    }
  };

  // Writes the tokens of an expression that Check accepted.
  void Emit(const Expr& e, Emitter& em) {
    // Writes in postfix order: operands first, then the operator. Each operator adjusts depth by
    // its net effect, so max_depth ends up as the stack peak.
    switch (e.kind) {
      case ExprKind::kInteger:
        em.w.Integer(e.integer);
        em.Push();
        return;
      case ExprKind::kFloat:
        em.w.Float(e.real);
        em.Push();
        return;
      case ExprKind::kText:
        if (!em.w.Text(e.text)) diag_.Error(e.pos, "this text uses every byte that could quote it; split it with +");
        em.Push();
        return;
      case ExprKind::kVariable:
        EmitVariable(e, em);
        return;
      case ExprKind::kConvert:
        Emit(*e.operands[0], em);
        em.w.Op(e.op == "str" ? 's' : 'i');
        return;
      case ExprKind::kUnary:
        Emit(*e.operands[0], em);
        if (e.op == "-") {
          em.w.Op('R');
        } else if (e.op == "!") {
          // '!' is written as x == 0, and '~' as x ^ -1. Each pushes one literal that the operator
          // then consumes, so !a peaks at depth 2.
          em.w.Integer(0);
          em.Push();
          em.w.Op('=');
          em.depth--;
        } else {
          em.w.Integer(-1);
          em.Push();
          em.w.Op('^');
          em.depth--;
        }
        return;
      case ExprKind::kBinary: {
        Emit(*e.operands[0], em);
        Emit(*e.operands[1], em);
        static const std::map<std::string, char> kOps = {
            {"+", '+'}, {"-", '-'}, {"*", '*'}, {"/", '/'}, {"%", '%'}, {"==", '='}, {"!=", '!'}, {"<", '<'},
            {">", '>'}, {"<=", 'S'}, {">=", 'Z'}, {"&&", '&'}, {"||", '|'}, {"&", 'A'}, {"|", 'O'}, {"^", '^'}};
        // Each binary operator pops two values and pushes one, so the depth drops by one.
        em.w.Op(kOps.at(e.op));
        em.depth--;
        return;
      }
    }
  }

  void EmitVariable(const Expr& e, Emitter& em) {
    // Constants become literals of their folded value, so nothing refers to them at run time.
    Resolved r = Resolve(e, file_, false);
    if (r.kind == Resolved::kConst) {
      const ConstValue& c = r.constant->value;
      if (c.type == ValueType::kInt) {
        em.w.Integer(c.i);
      } else if (c.type == ValueType::kFloat) {
        em.w.Float(c.f);
      } else if (!em.w.Text(c.s)) {
        diag_.Error(e.pos, "this text uses every byte that could quote it");
      }
      em.Push();
      return;
    }
    const uint8_t prefix = static_cast<uint8_t>(e.prefix);
    if (r.kind == Resolved::kParam) {
      // A parameter is written as system variable 53, 54 or 55 with its slot as the only
      // subscript. Two pushes close into one value.
      em.w.Variable('V', 0, r.number);
      em.Push();
      em.w.Integer(r.param_slot);
      em.Push();
      em.w.Op(')');
      em.depth -= 1;
      return;
    }
    if (e.whole) {
      em.w.Variable('v', prefix, r.number);
      em.Push();
      return;
    }
    if (!e.subscripted) {
      em.w.Variable('H', prefix, r.number);
      em.Push();
      return;
    }
    em.w.Variable('V', prefix, r.number);
    // Whatever the number of subscripts, the closing bracket leaves exactly one value above base.
    // For example, a[i, j] from depth 0 peaks at 3 and ends at 1.
    const int base = em.depth;
    em.Push();
    // levels counts only the brackets of subscripted variables. These are the brackets limited to
    // 128 deep.
    if (++em.levels > em.max_levels) em.max_levels = em.levels;
    for (const ExprPtr& s : e.operands) Emit(*s, em);
    em.w.Op(')');
    em.levels--;
    em.depth = base + 1;
  }

  // Emits a checked expression; false (after a report) when the engine's
  // stack or bracket limits would be exceeded.
  bool EmitTop(const Expr& e, std::vector<uint8_t>* out, bool to_text = false) {
    // to_text appends a str() conversion so that a number can fill a text record. The conversion
    // does not change the depth.
    Emitter em;
    Emit(e, em);
    if (to_text) em.w.Op('s');
    if (em.max_depth > kValueStackCells) {
      diag_.Error(e.pos, "the expression needs more than 1024 value cells");
      return false;
    }
    if (em.max_levels > kMaxSubscriptLevels) {
      diag_.Error(e.pos, "subscripts are nested more than 128 deep");
      return false;
    }
    *out = em.w.Take();
    return true;
  }

  // ---------------------------------------------------------------- instructions

  size_t EmitInstruction(uint8_t command, Pos pos, uint16_t word = 0) {
    // Appends to the script of the file being compiled (out_) and returns the instruction's index.
    // Records and patches use that index. A negative line is stored as 0.
    vm::ScriptInstruction ins;
    ins.command = command;
    ins.word = word;
    ins.line = static_cast<uint32_t>(std::max(pos.line, 0));
    out_->instructions.push_back(std::move(ins));
    return out_->instructions.size() - 1;
  }

  // The index of the instruction about to be emitted. Labels and jump targets are placed with it.
  uint32_t NextIndex() const { return static_cast<uint32_t>(out_->instructions.size()); }

  // Callers use selector 0 for raw bytes, 1 or 2 for a number computed with integer or float
  // arithmetic, and 3 or 4 for a text computed the same two ways.
  void AddRecord(size_t ins, uint8_t id, uint8_t selector, uint8_t op, const std::vector<uint8_t>& bytes) {
    vm::ArgumentRecord rec;
    rec.id = id;
    rec.selector = selector;
    rec.op = op;
    rec.offset = static_cast<uint32_t>(out_->expressions.size());
    rec.length = static_cast<uint32_t>(bytes.size());
    out_->expressions.insert(out_->expressions.end(), bytes.begin(), bytes.end());
    auto& args = out_->instructions[ins].args;
    // The 103-record limit is reported once per statement, because CompileBody clears the flag
    // before each one. The bytes are appended to the pool before this check.
    if (args.size() >= static_cast<size_t>(kMaxArgumentRecords)) {
      if (!args_overflow_reported_)
        diag_.Error(current_pos_, "an instruction may carry at most 103 arguments");
      args_overflow_reported_ = true;
      return;
    }
    args.push_back(rec);
  }

  // A record whose length field is a jump target (patched later).
  size_t AddTarget(size_t ins, uint8_t id) {
    // A target record has no bytes. Its length field is later set by Patch to an instruction
    // index. This path does not count toward the 103-record limit.
    vm::ArgumentRecord rec;
    rec.id = id;
    rec.selector = 0;
    auto& args = out_->instructions[ins].args;
    args.push_back(rec);
    return args.size() - 1;
  }
  void Patch(size_t ins, size_t rec, uint32_t target) { out_->instructions[ins].args[rec].length = target; }

  // A number argument record: the expression must be a number.
  bool NumberRecord(size_t ins, uint8_t id, const Expr& e, uint8_t op = 0, const char* what = "a number") {
    // op carries an assignment operator for command arguments, and what names the expected value
    // in the error text.
    ExprType t = CheckTop(e);
    if (!t.ok) return false;
    if (t.type == ValueType::kText) {
      diag_.Error(e.pos, std::string("expected ") + what + ", found a text (use num() to convert)");
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!EmitTop(e, &bytes)) return false;
    AddRecord(ins, id, t.float_arith ? 2 : 1, op, bytes);
    return true;
  }

  // A text argument record; numbers are converted with str().
  bool TextRecord(size_t ins, uint8_t id, const Expr& e, bool integer_only = false) {
    // integer_only refuses expressions that need float arithmetic, for places where the text must
    // be computed with integer arithmetic. A number is turned into text by appending str().
    ExprType t = CheckTop(e);
    if (!t.ok) return false;
    if (integer_only && t.float_arith) {
      diag_.Error(e.pos, "this text is computed with integer arithmetic here; compute float texts into a variable first");
      return false;
    }
    std::vector<uint8_t> bytes;
    if (!EmitTop(e, &bytes, t.type != ValueType::kText)) return false;
    AddRecord(ins, id, t.float_arith ? 4 : 3, 0, bytes);
    return true;
  }

  void ConstantRecord(size_t ins, uint8_t id, int64_t value) {
    // Writes a literal integer as a number record computed with integer arithmetic.
    ExpressionWriter w;
    w.Integer(value);
    AddRecord(ins, id, 1, 0, w.bytes());
  }

  std::vector<uint8_t> LabelText(const std::string& sjis) {
    // Wraps a Shift-JIS name as a text literal expression. This is how label names are passed to
    // jump, call and label arguments.
    ExpressionWriter w;
    w.Text(sjis);
    return w.Take();
  }

  // ---------------------------------------------------------------- statements

  struct Structure {
    // One open block (loop false) or loop (loop true). structs_ holds them innermost last.
    bool loop = false;
  };

  int OpenBlocks() const {
    return static_cast<int>(std::count_if(structs_.begin(), structs_.end(), [](const Structure& s) { return !s.loop; }));
  }
  int OpenLoops() const { return static_cast<int>(structs_.size()) - OpenBlocks(); }

  bool Open(bool loop, Pos pos) {
    // Blocks and loops are limited separately, 63 of each. On failure nothing is pushed, and the
    // callers return without compiling the body.
    if ((loop ? OpenLoops() : OpenBlocks()) >= kMaxOpenStructures) {
      diag_.Error(pos, loop ? "loops are nested more than 63 deep" : "blocks are nested more than 63 deep");
      return false;
    }
    structs_.push_back({loop});
    return true;
  }

  void PlaceLabel(LabelInfo& l) {
    // Records the next instruction index and the current open depths. Return relies on a label's
    // depths to set the task's depths when it is jumped to.
    l.placed = true;
    l.index = NextIndex();
    l.block_depth = static_cast<uint8_t>(OpenBlocks());
    l.loop_depth = static_cast<uint8_t>(OpenLoops());
  }

  void CompileFile(int file) {
    // Per-file state is reset here. Labels, subs and variable tables stay shared across files.
    file_ = file;
    out_ = &scripts_[static_cast<size_t>(file)];
    structs_.clear();
    sub_ = nullptr;
    // Top-level code first, then a guard that keeps a task that runs off
    // its end waiting, then the subs.
    CompileBody(parsed_[static_cast<size_t>(file)].body, true);
    const Pos end{file, LastLine(file), 1};
    // The guard waits with the value 60 and jumps back to itself, so a task that reaches it stays
    // there.
    size_t idle = HiddenLabel("idle");
    labels_[idle].file = file;
    PlaceLabel(labels_[idle]);
    size_t wait = EmitInstruction(code::kWait, end);
    ConstantRecord(wait, 0, 60);
    size_t jump = EmitInstruction(code::kJump, end);
    AddRecord(jump, 0, 3, 0, LabelText(labels_[idle].sjis));
    for (const StmtPtr& s : parsed_[static_cast<size_t>(file)].body) {
      if (s->kind != StmtKind::kSub) continue;
      auto it = subs_.find(s->name);
      // Only the sub that won its name in Collect is compiled. A later duplicate with the same
      // name is skipped.
      if (it == subs_.end() || it->second.stmt != s.get()) continue;
      sub_ = &it->second;
      structs_.clear();
      current_pos_ = s->pos;
      // The sub's label is placed at its first instruction with depths 0, because structs_ was
      // just cleared.
      PlaceLabel(labels_[label_index_.at(s->name)]);
      CompileBody(s->body, false);
      // Running off the end of a sub returns with no values.
      Pos close = s->body.empty() ? s->pos : s->body.back()->pos;
      EmitInstruction(code::kReturn, close);
      sub_ = nullptr;
    }
    if (out_->instructions.size() > 0x7FFFFFFF) diag_.Error(end, "the file has too many instructions");
  }

  // The number of lines of a file (a last line without a line break counts).
  int LastLine(int file) const {
    // For example, "a\nb" has 2 lines, "a\n" has 1, and an empty file still counts as 1 line.
    const std::string& t = files_[static_cast<size_t>(file)].text;
    const int breaks = static_cast<int>(std::count(t.begin(), t.end(), '\n'));
    return std::max(1, t.empty() || t.back() == '\n' ? breaks : breaks + 1);
  }

  void CompileBody(const Body& body, bool top) {
    // Compilation stops as soon as Diagnostics is full. At the top level, subs are skipped because
    // CompileFile compiles them after the guard.
    for (const StmtPtr& s : body) {
      if (diag_.full()) return;
      if (top && s->kind == StmtKind::kSub) continue;
      current_pos_ = s->pos;
      args_overflow_reported_ = false;
      Statement(*s);
    }
  }

  void Statement(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::kLabel: {
        auto it = label_index_.find(s.name);
        // Only the label declared at this exact position is placed. A second definition with the
        // same name, which Collect rejected, does not move the first one.
        if (it != label_index_.end() && labels_[it->second].pos.file == file_ &&
            labels_[it->second].pos.line == s.pos.line && labels_[it->second].pos.col == s.pos.col)
          PlaceLabel(labels_[it->second]);
        return;
      }
      case StmtKind::kMessage: {
        if (s.text.size() > kMaxMessageBytes) {
          diag_.Error(s.pos, "a message line may have at most 8190 bytes");
          return;
        }
        size_t ins = EmitInstruction(code::kMessageText, s.pos);
        // A message line is stored as raw bytes with selector 0, not as an expression.
        AddRecord(ins, 0, 0, 0, std::vector<uint8_t>(s.text.begin(), s.text.end()));
        return;
      }
      case StmtKind::kDecl:  // written to krv.kbn
      case StmtKind::kConst:
      case StmtKind::kInclude:
        return;
      case StmtKind::kSub:
        diag_.Error(s.pos, "a sub must be written at the top level of a file");
        return;
      case StmtKind::kIf: return If(s);
      case StmtKind::kBlock: return Block(s);
      case StmtKind::kWhile: return While(s);
      case StmtKind::kLoop: return Loop(s);
      case StmtKind::kBreak:
      case StmtKind::kContinue:
      case StmtKind::kLeave:
      case StmtKind::kRedo: return Levels(s);
      case StmtKind::kExit: return Exit(s);
      case StmtKind::kJump: return Jump(s);
      case StmtKind::kCall: return Call(s);
      case StmtKind::kReturn: return Return(s);
      case StmtKind::kRedim: return Redim(s);
      case StmtKind::kAssign: return Assign(*s.target, s.op, *s.expr, s.pos);
      case StmtKind::kCommand: return Command(s);
    }
  }

  void If(const Stmt& s) {
    // Emits BlockBegin with the condition (id 0), a target for the next branch (id 1) and a target
    // for the end (id 2). if/elif/else gives Begin, body, Exit, Branch with condition, body, Exit,
    // Branch, body, End, with each false target patched to the next Branch.
    size_t begin = EmitInstruction(code::kBlockBegin, s.pos);
    NumberRecord(begin, 0, *s.branches[0].condition, 0, "a condition");
    size_t else_rec = AddTarget(begin, 1);
    size_t end_rec = AddTarget(begin, 2);
    if (!Open(false, s.pos)) return;
    size_t pending_ins = begin, pending_rec = else_rec;
    for (size_t k = 0; k < s.branches.size(); ++k) {
      const Branch& b = s.branches[k];
      if (k > 0) {
        size_t branch = EmitInstruction(code::kBlockBranch, b.pos);
        Patch(pending_ins, pending_rec, static_cast<uint32_t>(branch));
        // An else branch has no condition, so after it no false target is left to patch.
        pending_ins = SIZE_MAX;
        if (b.condition) {
          NumberRecord(branch, 0, *b.condition, 0, "a condition");
          pending_ins = branch;
          pending_rec = AddTarget(branch, 1);
        }
      }
      CompileBody(b.body, false);
      // Every branch except the last ends with BlockExit. The last branch falls through to
      // BlockEnd.
      if (k + 1 < s.branches.size()) EmitInstruction(code::kBlockExit, b.pos);
    }
    structs_.pop_back();
    size_t end = EmitInstruction(code::kBlockEnd, s.pos);
    Patch(begin, end_rec, static_cast<uint32_t>(end));
  }

  void Block(const Stmt& s) {
    size_t begin = EmitInstruction(code::kBlockBegin, s.pos);
    // The condition is the constant 1, so the body always runs, and only the end target (id 2) is
    // patched.
    ConstantRecord(begin, 0, 1);
    AddTarget(begin, 1);
    size_t end_rec = AddTarget(begin, 2);
    if (!Open(false, s.pos)) return;
    CompileBody(s.body, false);
    structs_.pop_back();
    size_t end = EmitInstruction(code::kBlockEnd, s.pos);
    Patch(begin, end_rec, static_cast<uint32_t>(end));
  }

  size_t LoopBegin(Pos pos, const Expr* count, size_t* exit_rec) {
    // Record 0 holds no bytes, record 1 the count (-1 when none is written, as while does), and
    // record 2 the exit target. The caller patches record 2 to the LoopEnd.
    size_t begin = EmitInstruction(code::kLoopBegin, pos);
    AddRecord(begin, 0, 0, 0, {});
    if (count) {
      NumberRecord(begin, 1, *count, 0, "a loop count");
    } else {
      ConstantRecord(begin, 1, -1);
    }
    *exit_rec = AddTarget(begin, 2);
    return begin;
  }

  void Loop(const Stmt& s) {
    size_t exit_rec = 0;
    size_t begin = LoopBegin(s.pos, s.expr.get(), &exit_rec);
    if (!Open(true, s.pos)) return;
    CompileBody(s.body, false);
    structs_.pop_back();
    size_t end = EmitInstruction(code::kLoopEnd, s.pos);
    Patch(begin, exit_rec, static_cast<uint32_t>(end));
  }

  // while c { body } is loop { if !c { break } body }.
  void While(const Stmt& s) {
    // The test block is not pushed onto structs_, so code in the body sees only the loop when
    // counting levels for break or leave.
    size_t exit_rec = 0;
    size_t begin = LoopBegin(s.pos, nullptr, &exit_rec);
    if (!Open(true, s.pos)) return;
    size_t test = EmitInstruction(code::kBlockBegin, s.pos);
    ExprType t = CheckTop(*s.expr);
    std::vector<uint8_t> bytes;
    // A text condition is reported, and the block is emitted without a condition record, so the
    // body is still checked.
    if (t.ok && t.type == ValueType::kText) {
      diag_.Error(s.expr->pos, "expected a condition, found a text (use num() to convert)");
    } else if (t.ok && EmitTop(*s.expr, &bytes)) {
      // The test block is entered when the condition is 0.
      ExpressionWriter w;
      // Appending 0 = makes the record compute c == 0.
      w.Integer(0);
      w.Op('=');
      bytes.insert(bytes.end(), w.bytes().begin(), w.bytes().end());
      AddRecord(test, 0, t.float_arith ? 2 : 1, 0, bytes);
    }
    AddTarget(test, 1);
    size_t test_end = AddTarget(test, 2);
    EmitInstruction(code::kLoopLeave, s.pos);
    size_t test_close = EmitInstruction(code::kBlockEnd, s.pos);
    Patch(test, test_end, static_cast<uint32_t>(test_close));
    CompileBody(s.body, false);
    structs_.pop_back();
    size_t end = EmitInstruction(code::kLoopEnd, s.pos);
    Patch(begin, exit_rec, static_cast<uint32_t>(end));
  }

  void Levels(const Stmt& s) {
    // The level count must be a constant from 1 to 63. It is compared with the open loops for
    // break and continue, and with the open blocks for leave and redo.
    int64_t n = 1;
    if (s.expr) {
      auto v = Constant(*s.expr, file_, true);
      if (!v) return;
      if (v->type != ValueType::kInt || v->i < 1 || v->i > kMaxOpenStructures) {
        diag_.Error(s.expr->pos, "the number of levels must be a constant from 1 to 63");
        return;
      }
      n = v->i;
    }
    const bool loops = s.kind == StmtKind::kBreak || s.kind == StmtKind::kContinue;
    const char* word = s.kind == StmtKind::kBreak      ? "break"
                       : s.kind == StmtKind::kContinue ? "continue"
                       : s.kind == StmtKind::kLeave    ? "leave"
                                                       : "redo";
    const int open = loops ? OpenLoops() : OpenBlocks();
    // For example, break 2 inside a single loop reports that it needs 2 open loops but 1 is open.
    if (n > open) {
      diag_.Error(s.pos, std::string(word) + " " + std::to_string(n) + " needs " + std::to_string(n) + " open " +
                             (loops ? "loop(s)" : "block(s)") + ", but " + std::to_string(open) + " are open here");
      return;
    }
    const uint8_t code = s.kind == StmtKind::kBreak      ? code::kLoopLeave
                         : s.kind == StmtKind::kContinue ? code::kLoopNext
                         : s.kind == StmtKind::kLeave    ? code::kBlockLeave
                                                         : code::kBlockRepeat;
    size_t ins = EmitInstruction(code, s.pos);
    // A single level is the default, so only other counts get a record.
    if (n != 1) ConstantRecord(ins, 0, n);
  }

  void Exit(const Stmt& s) {
    // exit leaves only the innermost structure, which must be a block, not a loop.
    if (structs_.empty() || OpenBlocks() == 0) {
      diag_.Error(s.pos, "exit needs an open block");
      return;
    }
    if (structs_.back().loop) {
      diag_.Error(s.pos, "exit would leave a loop open; use 'leave' or 'break'");
      return;
    }
    EmitInstruction(code::kBlockExit, s.pos);
  }

  // The label record of jump and call: a literal name (checked here) or a
  // text computed at run time.
  bool LabelRecord(size_t ins, const Stmt& s) {
    // A literal name must already be a declared label. A computed name is a text evaluated at run
    // time, which must use integer arithmetic.
    if (!s.name.empty()) {
      auto it = label_index_.find(s.name);
      if (it == label_index_.end()) {
        diag_.Error(s.pos, "unknown label '" + s.name + "'");
        return false;
      }
      AddRecord(ins, 0, 3, 0, LabelText(labels_[it->second].sjis));
      return true;
    }
    return TextRecord(ins, 0, *s.expr, true);
  }

  void Jump(const Stmt& s) {
    size_t ins = EmitInstruction(code::kJump, s.pos);
    LabelRecord(ins, s);
  }

  void Call(const Stmt& s) {
    // Parameter types are known only for a literal name that is a sub. For a computed name, or a
    // plain label, each value's slot is counted by the value's own type.
    const SubInfo* target = nullptr;
    if (!s.name.empty()) {
      auto it = subs_.find(s.name);
      if (it != subs_.end()) target = &it->second;
    }
    size_t ins = EmitInstruction(code::kCall, s.pos);
    if (!LabelRecord(ins, s)) return;
    int counts[3] = {0, 0, 0};
    if (target && s.values.size() > target->stmt->params.size()) {
      diag_.Error(s.values[target->stmt->params.size()]->pos,
                  "sub '" + target->name + "' takes " + std::to_string(target->stmt->params.size()) + " value(s)");
      return;
    }
    for (size_t k = 0; k < s.values.size(); ++k) {
      const Expr& v = *s.values[k];
      ExprType t = CheckTop(v);
      if (!t.ok) continue;
      ValueType kind = target ? target->stmt->params[k].type : t.type;
      // For a known sub, each value takes its parameter's kind and slot. For example, f(int a,
      // float b) called with (1, 2) passes 2 as float slot 1.
      int slot = target ? target->slot[k] : ++counts[KindIndex(kind)];
      if (slot > kMaxValues) {
        diag_.Error(v.pos, "at most 16 values of each type can be passed");
        continue;
      }
      PassValue(ins, kind, slot, v, t, /*call=*/true);
    }
    // The count word describes the sub's declared parameters, even when fewer values are passed.
    uint16_t word = target ? CountWord(target->counts[0], target->counts[1], target->counts[2])
                           : CountWord(counts[0], counts[1], counts[2]);
    out_->instructions[ins].word = word;
    if (s.target) {
      // x = call f(...): the first return value of x's type.
      Expr ret;
      // The value is read from sys.ret_int[1], sys.ret_float[1] or sys.ret_str[1], chosen by the
      // target's type, and stored through Assign. A target that does not resolve reads ret_int,
      // and Assign then reports the name.
      ret.kind = ExprKind::kVariable;
      ret.system = true;
      ret.pos = s.pos;
      ret.subscripted = true;
      auto one = std::make_unique<Expr>();
      one->kind = ExprKind::kInteger;
      one->integer = 1;
      one->pos = s.pos;
      ret.operands.push_back(std::move(one));
      Resolved r = s.target->kind == ExprKind::kVariable ? Resolve(*s.target, file_, false) : Resolved{};
      ValueType type = r.kind == Resolved::kNone ? ValueType::kInt : r.type;
      ret.name = type == ValueType::kFloat ? "ret_float" : type == ValueType::kText ? "ret_str" : "ret_int";
      Assign(*s.target, "=", ret, s.pos);
    }
  }

  // A call parameter or return value of `kind` at 1-based `slot`.
  void PassValue(size_t ins, ValueType kind, int slot, const Expr& v, const ExprType& t, bool call) {
    // Call records put int slot i at id i, float at 16 + i and text at 32 + i. Return records are
    // one lower. For example, return 1, 2.5, "a" gives ids 0, 16 and 32.
    const int base = call ? 0 : -1;  // call: int i at id i; return: int i at id i - 1
    if (kind == ValueType::kText) {
      // Only call texts are limited to integer arithmetic. A returned text may be computed with
      // floats.
      TextRecord(ins, static_cast<uint8_t>(base + 32 + slot), v, call);
      return;
    }
    if (t.type == ValueType::kText) {
      diag_.Error(v.pos, std::string("expected a number for this ") + TypeName(kind) + " value, found a text");
      return;
    }
    if (kind == ValueType::kFloat) {
      // Float values are always computed with float arithmetic.
      if (const Expr* bad = IntegerOnlyOperator(v)) {
        diag_.Error(bad->pos, "'" + bad->op + "' needs integer arithmetic, but a float value is computed with floats");
        return;
      }
    }
    std::vector<uint8_t> bytes;
    if (!EmitTop(v, &bytes)) return;
    const uint8_t id = static_cast<uint8_t>(kind == ValueType::kInt ? base + slot : base + 16 + slot);
    AddRecord(ins, id, t.float_arith ? 2 : 1, 0, bytes);
  }

  // Returned values are typed by their own expressions, with slots counted per type in order. The
  // count word stores the totals.
  void Return(const Stmt& s) {
    if (!structs_.empty()) {
      // A return inside blocks or loops first jumps to a label right after
      // the jump whose depths are 0: the jump puts the task's block and loop
      // depths back to the caller's, which the return itself leaves alone.
      size_t label = HiddenLabel("return");
      size_t jump = EmitInstruction(code::kJump, s.pos);
      AddRecord(jump, 0, 3, 0, LabelText(labels_[label].sjis));
      LabelInfo& l = labels_[label];
      // The hidden label sits on the Return instruction itself, with depths 0.
      l.placed = true;
      l.index = NextIndex();
      l.block_depth = 0;
      l.loop_depth = 0;
    }
    size_t ins = EmitInstruction(code::kReturn, s.pos);
    int counts[3] = {0, 0, 0};
    for (const ExprPtr& v : s.values) {
      ExprType t = CheckTop(*v);
      if (!t.ok) continue;
      int slot = ++counts[KindIndex(t.type)];
      if (slot > kMaxValues) {
        diag_.Error(v->pos, "at most 16 values of each type can be returned");
        continue;
      }
      PassValue(ins, t.type, slot, *v, t, /*call=*/false);
    }
    out_->instructions[ins].word = CountWord(counts[0], counts[1], counts[2]);
  }

  void Redim(const Stmt& s) {
    // Only a script variable can be resized. An optional type must match the declared type, and
    // the target must carry one new size per dimension as its subscripts.
    const Expr& target = *s.target;
    Resolved r = Resolve(target, file_, true);
    if (r.kind == Resolved::kNone) return;
    if (r.kind != Resolved::kUser) {
      diag_.Error(target.pos, "redim needs a script variable");
      return;
    }
    if (s.type != ValueType::kNone && s.type != r.type) {
      diag_.Error(s.pos, "'" + target.name + "' is declared " + TypeName(r.type) + "; redim keeps the type");
      return;
    }
    if (target.operands.size() != r.var->dims.size()) {
      diag_.Error(target.pos, "redim keeps the number of dimensions: '" + target.name + "' has " +
                                  std::to_string(r.var->dims.size()));
      return;
    }
    ExprType tt = CheckVariable(target, false, false);
    if (!tt.ok) return;
    const uint8_t code = r.type == ValueType::kInt     ? code::kIntegerRedefine
                         : r.type == ValueType::kFloat ? code::kFloatRedefine
                                                       : code::kTextRedefine;
    size_t ins = EmitInstruction(code, s.pos);
    std::vector<uint8_t> bytes;
    // Record 0 is the variable with its new sizes, and record 1 is the value given with redim: a
    // text for a text variable, a number otherwise.
    if (!EmitTop(target, &bytes)) return;
    AddRecord(ins, 0, 1, 0, bytes);
    if (r.type == ValueType::kText) {
      TextRecord(ins, 1, *s.expr, true);
    } else {
      NumberRecord(ins, 1, *s.expr);
    }
  }

  void Assign(const Expr& target, const std::string& op, const Expr& value, Pos pos) {
    // Reference values (prefix) and non-variable expressions cannot be assigned to.
    if (target.kind != ExprKind::kVariable || target.prefix) {
      diag_.Error(target.pos, "only a variable can be assigned to");
      return;
    }
    Resolved r = Resolve(target, file_, true);
    if (r.kind == Resolved::kNone) return;
    if (r.kind == Resolved::kConst) {
      diag_.Error(target.pos, "'" + target.name + "' is a constant");
      return;
    }
    ExprType tt = CheckVariable(target, false, true);
    if (!tt.ok) return;
    const int code = OperatorCode(op);
    ValueType type = r.type;
    if (r.kind == Resolved::kSystem || r.kind == Resolved::kParam) {
      const SystemVariable& sv = *r.sys;
      // For system variables and parameters, writable 0 forbids assignment and writable 2 allows
      // only '='. Variable 54 allows only codes 0 to 4, and variable 70 cannot be assigned at all.
      if (sv.writable == 0) {
        diag_.Error(target.pos, r.kind == Resolved::kParam ? "a text parameter cannot be assigned to"
                                                           : "sys." + sv.name + " cannot be assigned to");
        return;
      }
      if (sv.writable == 2 && code != 0) {
        diag_.Error(pos, "sys." + sv.name + " takes the value as it is; use '='");
        return;
      }
      if (sv.number == 54 && code > 4) {
        diag_.Error(pos, "a float parameter takes only = += -= *= /=");
        return;
      }
      if (sv.number == 70) {
        diag_.Error(target.pos, "sys.ref_type cannot be assigned to");
        return;
      }
    }
    // A whole variable (name[]) can only be set with '='.
    if (target.whole && code != 0) {
      diag_.Error(pos, "a whole variable can only be set with '='");
      return;
    }
    // A text variable accepts only codes 0 and 1, which are '=' and the append form.
    if (type == ValueType::kText && code > 1) {
      diag_.Error(pos, "a text takes only '=' and '+=' (append)");
      return;
    }
    ExprType vt = CheckTop(value);
    if (!vt.ok) return;
    size_t ins = EmitInstruction(code::kAssign, pos);
    std::vector<uint8_t> bytes;
    if (!EmitTop(target, &bytes)) return;
    // The operator code travels in the target record's op field. The value is record 1.
    AddRecord(ins, 0, 1, static_cast<uint8_t>(code), bytes);
    if (type == ValueType::kText) {
      std::vector<uint8_t> vb;
      // A number stored in a text variable is converted with str(), and its selector tells whether
      // it is computed with integer or float arithmetic.
      if (!EmitTop(value, &vb, vt.type != ValueType::kText)) return;
      AddRecord(ins, 1, vt.float_arith ? 4 : 3, 0, vb);
    } else {
      if (vt.type == ValueType::kText) {
        diag_.Error(value.pos, "a text cannot be stored in a number variable (use num())");
        return;
      }
      std::vector<uint8_t> vb;
      if (!EmitTop(value, &vb)) return;
      AddRecord(ins, 1, vt.float_arith ? 2 : 1, 0, vb);
    }
  }

  void Command(const Stmt& s) {
    // An unknown name that is a sub gets a hint to use call.
    const CommandDef* c = FindCommand(s.name);
    if (!c) {
      if (subs_.count(s.name)) {
        diag_.Error(s.pos, "'" + s.name + "' is a sub: write 'call " + s.name + "(...)'");
      } else {
        diag_.Error(s.pos, "unknown command '" + s.name + "'");
      }
      return;
    }
    if (!c->callable) {
      diag_.Error(s.pos, "'" + s.name + "' is written as a statement, not called as a command");
      return;
    }
    // The instruction is emitted before the arguments are checked, so each argument becomes a
    // record of it.
    size_t ins = EmitInstruction(c->code, s.pos);
    WarnNoEffect(s.pos, *c, nullptr);
    if (c->code == code::kMessageEnd) {
      if (!s.args.empty()) diag_.Error(s.args[0].pos, "message_end takes no arguments");
      // The two message-marker words: a running message number (from 1,
      // across all files) and the source line.
      ByteWriter w;
      // message_serial_ is not reset between files, so message numbers keep rising across the
      // whole game.
      w.U32(++message_serial_);
      w.U32(static_cast<uint32_t>(s.pos.line));
      // The two 32-bit words are written as raw bytes with selector 0.
      AddRecord(ins, 0, 0, 0, w.data());
      return;
    }
    std::set<std::string> given;
    for (const Argument& a : s.args) {
      const ArgumentDef* def = FindArgument(*c, a.name);
      // Internal arguments cannot be written by scripts and are reported as unknown.
      if (!def || def->role == ArgRole::kInternal) {
        diag_.Error(a.pos, "command '" + c->name + "' has no argument '" + a.name + "'");
        continue;
      }
      if (!given.insert(a.name).second) {
        diag_.Error(a.pos, "argument '" + a.name + "' is given twice");
        continue;
      }
      WarnNoEffect(a.pos, *c, def);
      CommandArgument(ins, *c, *def, a);
    }
  }

  // The first use in a compilation of a command or argument that does
  // nothing on this platform is named, so the maker knows what will be
  // missing; the game still compiles.
  void WarnNoEffect(Pos pos, const CommandDef& c, const ArgumentDef* arg) {
    // Warnings are keyed by the text that names the command or argument, so each is named at most
    // once per compilation.
    const char* reason = NoEffectReason(c.code, arg ? arg->id : -1);
    if (reason == nullptr) return;
    const std::string what = arg ? "argument '" + arg->name + "' of " + c.name : "command '" + c.name + "'";
    if (!no_effect_warned_.insert(what).second) return;
    diag_.Warning(pos, what + " has no effect on this platform: " + reason);
  }

  void CommandArgument(size_t ins, const CommandDef& c, const ArgumentDef& def, const Argument& a) {
    // Only number arguments take compound operators, and only codes 1 to 4. Every other role needs
    // '=' and a value.
    const int op = OperatorCode(a.op);
    if (def.role != ArgRole::kNumber && op != 0) {
      diag_.Error(a.pos, "argument '" + a.name + "' takes only '='");
      return;
    }
    if (op > 4) {
      diag_.Error(a.pos, "an argument takes = += -= *= or /=");
      return;
    }
    if (!a.value && def.role != ArgRole::kNumber) {
      diag_.Error(a.pos, "argument '" + a.name + "' needs a value");
      return;
    }
    switch (def.role) {
      case ArgRole::kNumber: {
        if (!a.value) {
          // A number argument written without a value gets the constant 1.
          ConstantRecord(ins, def.id, 1);
          return;
        }
        if (!NumberRecord(ins, def.id, *a.value, static_cast<uint8_t>(op))) return;
        // The range check runs only for a plain '=' with a value that folds to a constant. For
        // example, 700 against 0..639 reports "must be 0..639, not 700". A value that does not
        // fold is left unchecked.
        if (def.kind == kKindNumber && def.check != kNoCheck && op == 0) {
          std::optional<ConstValue> v = Constant(*a.value, file_, false);
          std::string range;
          if (v && v->type != ValueType::kText && !PassesCheck(def.check, v->AsInt(), in_.project.config, &range))
            diag_.Error(a.value->pos, "argument '" + a.name + "' of " + c.name + " must be " + range + ", not " +
                                          std::to_string(v->AsInt()));
        }
        return;
      }
      case ArgRole::kText:
        TextRecord(ins, def.id, *a.value);
        return;
      case ArgRole::kLabel: {
        const Expr& v = *a.value;
        // A bare name that is not a script variable but is a label becomes that label's literal
        // name. A bare name that resolves to nothing is an unknown label. Anything else is a text
        // computed at run time.
        if (v.kind == ExprKind::kVariable && !v.system && !v.prefix && !v.subscripted && !v.whole &&
            !Resolve(v, file_, false).var && label_index_.count(v.name)) {
          AddRecord(ins, def.id, 3, 0, LabelText(labels_[label_index_.at(v.name)].sjis));
          return;
        }
        if (v.kind == ExprKind::kVariable && !v.system && !v.prefix && Resolve(v, file_, false).kind == Resolved::kNone) {
          diag_.Error(v.pos, "unknown label '" + v.name + "'");
          return;
        }
        TextRecord(ins, def.id, v);
        return;
      }
      case ArgRole::kVariable: {
        const Expr& v = *a.value;
        if (v.kind != ExprKind::kVariable || v.prefix) {
          diag_.Error(v.pos, "argument '" + a.name + "' needs a variable");
          return;
        }
        Resolved r = Resolve(v, file_, true);
        if (r.kind == Resolved::kNone) return;
        if (r.kind == Resolved::kConst) {
          diag_.Error(v.pos, "argument '" + a.name + "' needs a variable, not a constant");
          return;
        }
        // The whole-variable form is allowed here, and the record holds the variable reference
        // itself with selector 1.
        ExprType t = CheckVariable(v, false, true);
        if (!t.ok) return;
        std::vector<uint8_t> bytes;
        if (!EmitTop(v, &bytes)) return;
        AddRecord(ins, def.id, 1, 0, bytes);
        return;
      }
      case ArgRole::kAny: {
        ExprType t = CheckTop(*a.value);
        if (!t.ok) return;
        // A text computed with floats is refused. A number is sent as a number with selector 1 or
        // 2, and a text with selector 3.
        if (t.type == ValueType::kText && t.float_arith) {
          diag_.Error(a.value->pos, "a text computed with floats cannot be appended; append the float by itself");
          return;
        }
        std::vector<uint8_t> bytes;
        if (!EmitTop(*a.value, &bytes)) return;
        AddRecord(ins, def.id, t.type == ValueType::kText ? 3 : t.float_arith ? 2 : 1, 0, bytes);
        return;
      }
      default:
        diag_.Error(a.pos, "argument '" + a.name + "' cannot be given");
        return;
    }
  }

  // The initial value of a text variable: a compiled text expression,
  // evaluated by the engine with integer arithmetic.
  std::vector<uint8_t> TextInitialValue(const DeclItem& item) {
    // Returns empty bytes after any error. It relies on file_ being the variable's file, which
    // Assemble sets before calling it.
    std::vector<uint8_t> bytes;
    const Expr& e = *item.init;
    ExprType t = CheckTop(e);
    if (!t.ok) return bytes;
    if (t.float_arith) {
      // Fold a constant float text; anything else would be computed wrongly.
      std::optional<ConstValue> v = Constant(e, file_, false);
      if (v) {
        ExpressionWriter w;
        std::string s = v->s;
        if (v->type != ValueType::kText) s = FloatText(v->AsFloat());
        w.Text(s);
        return w.Take();
      }
      diag_.Error(e.pos, "a text initial value is computed with integer arithmetic; this one uses floats");
      return bytes;
    }
    EmitTop(e, &bytes, t.type != ValueType::kText);
    // The limit of 0xFFFF bytes applies to the compiled initial value.
    if (bytes.size() > 0xFFFF) {
      diag_.Error(e.pos, "the initial value is too long");
      bytes.clear();
    }
    return bytes;
  }

  // ---------------------------------------------------------------- output

  CompiledGame Assemble() {
    // Builds the output tables from the compiler's state. Because scripts_ is moved out, this is
    // the last step.
    CompiledGame g;
    g.config = in_.project.config;
    g.settings = in_.project.settings;
    g.script_key = core::ScriptKey(in_.project.game_id);

    g.commands = BuiltInCommandList();
    std::vector<std::string> rt = RuntimeErrorTexts();
    // Only as many runtime error texts as both lists hold are copied.
    for (size_t k = 0; k < g.commands.runtime_error_texts.size() && k < rt.size(); ++k)
      g.commands.runtime_error_texts[k] = rt[k];
    std::vector<uint8_t> keys = KeyNameTable();
    std::copy(keys.begin(), keys.end(), g.commands.key_names.begin());

    for (const EngineErrorText& e : EngineErrorTexts()) g.errors.texts.emplace_back(e.number, e.text);

    // System variables first, then the script's in declaration order.
    uint32_t highest = 0;
    // Every system variable is defined as a kept global with its element count as a single
    // dimension. Text ones start as empty text.
    for (const SystemVariable& sv : SystemVariables()) {
      vm::VariableDefinition d;
      d.scope = vm::kScopeGlobalKept;
      d.number = sv.number;
      d.type = sv.type;
      d.dims = {sv.elements};
      if (TypeOf(sv) == ValueType::kText) d.text_expression = LabelText("");
      g.variables.records.push_back(std::move(d));
      highest = std::max<uint32_t>(highest, sv.number);
    }
    for (const VarInfo& v : vars_) {
      vm::VariableDefinition d;
      d.scope = static_cast<uint8_t>(v.scope);
      d.cls = static_cast<uint8_t>(v.cls);
      // Only local variables record their script number. Every other scope stores 0.
      d.script = v.scope == Scope::kLocal ? static_cast<uint16_t>(v.file) : 0;
      d.number = v.number;
      d.type = static_cast<uint8_t>(v.type);
      d.dims = v.dims;
      if (v.item->init) {
        // file_ and sub_ are set so that names in the initial value resolve in the variable's own
        // file, with no sub parameters in view.
        file_ = v.file;
        sub_ = nullptr;
        if (v.type == ValueType::kText) {
          d.text_expression = TextInitialValue(*v.item);
        } else if (auto c = Constant(*v.item->init, v.file, false)) {
          if (v.type == ValueType::kInt) d.int_value = c->AsInt();
          else d.float_value = c->AsFloat();
        }
      } else if (v.type == ValueType::kText) {
        d.text_expression = LabelText("");
      }
      g.variables.records.push_back(std::move(d));
      highest = std::max<uint32_t>(highest, v.number);
    }
    if (g.variables.records.size() > 0xFFFF) diag_.Error({-1, 0, 0}, "too many variable definitions");
    // highest is the largest variable number in use, system or script.
    g.table.highest_variable = highest;
    g.table.reported_count = static_cast<uint32_t>(files_.size());

    for (size_t f = 0; f < files_.size(); ++f) {
      vm::ScriptListEntry e;
      e.number = static_cast<uint32_t>(f);
      std::string name;
      ToShiftJis(files_[f].name, {static_cast<int>(f), 1, 1}, diag_, &name);
      e.name = name;
      // The 16 bytes the engine does not read: CRC-32 and size of the source.
      const std::string& text = files_[f].text;
      // Both values are stored least significant byte first in the 8 bytes of extra that this loop
      // fills.
      const uint32_t crc = Crc32(text);
      const uint32_t size = static_cast<uint32_t>(text.size());
      for (int k = 0; k < 4; ++k) {
        e.extra[static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
        e.extra[static_cast<size_t>(4 + k)] = static_cast<uint8_t>(size >> (8 * k));
      }
      // The entry's value is the file's line count as LastLine counts it.
      e.value = static_cast<uint32_t>(LastLine(static_cast<int>(f)));
      g.script_list.entries.push_back(std::move(e));
    }

    std::vector<vm::LabelRecord> records;
    for (const LabelInfo& l : labels_) {
      // Unplaced labels, such as a sub rejected as a duplicate, are left out of the label file.
      if (!l.placed) continue;
      vm::LabelRecord r;
      r.name = l.sjis;
      r.index = l.index;
      r.script = static_cast<uint16_t>(l.file);
      r.block_depth = l.block_depth;
      r.loop_depth = l.loop_depth;
      records.push_back(std::move(r));
    }
    if (records.size() > kMaxLabels) diag_.Error({-1, 0, 0}, "too many labels (at most 65535)");
    g.labels = vm::BuildLabelFile(std::move(records));
    g.scripts = std::move(scripts_);

    for (const VarInfo& v : vars_) {
      SymbolEntry s;
      s.kind = "var";
      s.name = v.name;
      s.number = v.number;
      s.type = TypeName(v.type);
      s.dims = v.dims;
      s.scope = static_cast<int>(v.scope);
      s.file = files_[static_cast<size_t>(v.file)].name;
      g.symbols.push_back(std::move(s));
    }
    for (const LabelInfo& l : labels_) {
      // Hidden '@' labels are left out of the symbol list. A label's type field carries its script
      // number.
      if (!l.placed || l.name.empty() || l.name[0] == '@') continue;
      SymbolEntry s;
      s.kind = "label";
      s.name = l.name;
      s.number = l.index;
      s.type = std::to_string(l.file);
      s.file = files_[static_cast<size_t>(l.file)].name;
      g.symbols.push_back(std::move(s));
    }
    return g;
  }

  const CompileInput& in_;
  SourceReader& reader_;
  std::vector<SourceFile>& files_;
  Diagnostics& diag_;
  // Maps a normalised path to its script index, so a file reached twice is loaded once.
  std::map<std::string, int> loaded_;
  // parsed_[k] is the syntax tree of files_[k]. Declarations keep pointers into it.
  std::vector<ParsedFile> parsed_;

  std::vector<VarInfo> vars_;
  std::vector<ConstInfo> consts_;
  std::map<std::string, Symbol> globals_;
  // One local name table per file, indexed by script number.
  std::vector<std::map<std::string, Symbol>> locals_;
  std::map<std::string, SubInfo> subs_;
  std::vector<LabelInfo> labels_;
  // Holds declared names only. Hidden labels and the implicit SYSTEM_START added later sit in
  // labels_ without an entry here, except SYSTEM_START, which EnsureStartLabel registers.
  std::map<std::string, size_t> label_index_;
  uint32_t next_number_ = kFirstUserVariable;
  int hidden_count_ = 0;
  uint32_t message_serial_ = 0;
  std::set<std::string> no_effect_warned_;  // commands and arguments already named

  std::vector<vm::ScriptFile> scripts_;
  // file_, out_, structs_ and sub_ describe the place being compiled. CompileFile resets them per
  // file and per sub.
  int file_ = 0;
  vm::ScriptFile* out_ = nullptr;
  std::vector<Structure> structs_;
  int const_depth_ = 0;  // summed expression depths of the constants being evaluated
  const SubInfo* sub_ = nullptr;
  // The position reported when an instruction gets too many argument records.
  Pos current_pos_;
  bool args_overflow_reported_ = false;
};

}  // namespace

std::optional<CompiledGame> Compile(const CompileInput& input, SourceReader& reader, std::vector<SourceFile>* files,
                                    Diagnostics& diag) {
  // Each call builds a new Compiler, so no state carries over between compilations.
  return Compiler(input, reader, files, diag).Run();
}

std::string KrbinName(std::string_view engine_name) {
  // Keeps the part after the last backslash. For example, "data\\x.bin" gives "x.bin", and a name
  // without a backslash is kept whole.
  const size_t slash = engine_name.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? engine_name : engine_name.substr(slash + 1));
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> GameFiles(const CompiledGame& g) {
  // Produces fixed tables first, then one file per script in script order written with the game's
  // script key, then the engine config.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  out.emplace_back(KrbinName(vm::kCommandListFileName), vm::WriteCommandList(g.commands));
  out.emplace_back(KrbinName(vm::kVariableTableFileName), vm::WriteVariableTableInfo(g.table));
  out.emplace_back(KrbinName(vm::kScriptListFileName), vm::WriteScriptList(g.script_list));
  out.emplace_back(KrbinName(vm::kVariableDefinitionsFileName), vm::WriteVariableDefinitions(g.variables));
  out.emplace_back(KrbinName(vm::kLabelFileName), vm::WriteLabelFile(g.labels));
  out.emplace_back(KrbinName(vm::kErrorTextFileName), vm::WriteErrorTexts(g.errors));
  for (size_t k = 0; k < g.scripts.size(); ++k)
    out.emplace_back(KrbinName(vm::ScriptFileName(static_cast<uint32_t>(k))),
                     vm::WriteScriptFile(g.scripts[k], g.script_key));
  out.emplace_back(KrbinName(core::kEngineConfigFileName), core::WriteEngineConfig(g.config));
  return out;
}

std::vector<uint8_t> SettingsFileImage(const std::array<uint32_t, 32>& values) {
  // The 32 values are written in order, each as four bytes, so the image is always 128 bytes.
  ByteWriter w;
  for (uint32_t v : values) w.U32(v);
  return w.Take();
}

std::string FormatSymbols(const CompiledGame& g) {
  // One line per symbol. For example, "var score v1000 int 10,20 scope0 main.txt" or "label start
  // script0 index12 main.txt", where the scope is the enum's numeric value.
  std::string out;
  for (const SymbolEntry& s : g.symbols) {
    if (s.kind == "var") {
      std::string dims;
      for (size_t k = 0; k < s.dims.size(); ++k) dims += (k ? "," : "") + std::to_string(s.dims[k]);
      out += "var " + s.name + " v" + std::to_string(s.number) + " " + s.type + " " + dims + " scope" +
             std::to_string(s.scope) + " " + s.file + "\n";
    } else {
      out += "label " + s.name + " script" + s.type + " index" + std::to_string(s.number) + " " + s.file + "\n";
    }
  }
  return out;
}

}  // namespace kr::krcom
