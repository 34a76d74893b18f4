// Decoded expression programs: the integer-mode form of the expressions that
// hold only numbers, plain variable tokens and the number operators. A
// script file's expressions are decoded once when the file is loaded; the
// integer entry points then run the program instead of reading the tokens
// again.
//
// A program works like a stack machine whose top cell stays in a register;
// the cells below it are kept in a small array. Leaves (numbers, variables)
// are loaded into the top, or pushed when the top is in use; an operator
// whose operand is a number or a script variable takes it from the
// operation itself, and an operator on a variable and such an operand is
// one operation. So "x + y * 3 - 1" runs as: y times 3, plus x, minus 1.
//
// A program never reports anything: whenever it meets a value it does not
// handle (a text variable, a variable number beyond the table ...) it gives
// up before anything has changed, and the token loop evaluates the whole
// expression again and reports what there is to report.
#include <cstring>

#include "vm/expression.h"
#include "vm/integer_ops.h"
#include "vm/machine.h"

namespace kr::vm {
namespace {

// Stack cells a program may use; deeper expressions keep the token loop.
constexpr int kProgramStackCells = 64;

// Binary operators.
enum Binary : uint8_t {
  kAdd, kSub, kMul, kDiv, kMod, kBitAnd, kBitOr, kBitXor,
  kLess, kGreater, kLessEqual, kGreaterEqual, kEqual, kNotEqual, kLogicalAnd, kLogicalOr,
  kBinaryCount
};

// Operation codes.
constexpr int kEnd = 0;
constexpr int kLoadConst = 1;   // top = value (nothing in use yet)
constexpr int kLoadVar = 2;     // top = element 0 of script variable `number`
constexpr int kLoadSystem = 3;  // top = element 0 of system variable `number`
constexpr int kLoadRef = 4;     // top = the reference value of `number`
constexpr int kPush = 4;        // + kLoadConst .. kLoadRef: the same after pushing the top
constexpr int kNegate = 9;
constexpr int kOnStack = 10;                               // + Binary: top = popped OP top
constexpr int kWithConst = kOnStack + int{kBinaryCount};   // + Binary: top = top OP value
constexpr int kWithVar = kWithConst + int{kBinaryCount};   // + Binary: top = top OP variable `number`
constexpr int kConstFirst = kWithVar + int{kBinaryCount};  // + 0 sub, 1 div, 2 mod: top = value OP top
constexpr int kVarFirst = kConstFirst + 3;                 // the same with variable `number`
constexpr int kVarConst = kVarFirst + 3;                   // + Binary: top = variable `number` OP value
constexpr int kVarVar = kVarConst + int{kBinaryCount};     // + Binary: top = variable `number` OP `number2`
constexpr int kLoadSystemElement = kVarVar + int{kBinaryCount};  // top = system variable `number`[value]
constexpr int kPushSystemElement = kLoadSystemElement + 1;      // the same after pushing the top
constexpr int kCodeCount = kPushSystemElement + 1;

inline uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

int BinaryOf(uint8_t token) {
  switch (token) {
    case '+': return kAdd;
    case '-': return kSub;
    case '*': return kMul;
    case '/': return kDiv;
    case '%': return kMod;
    case 'A': return kBitAnd;
    case 'O': return kBitOr;
    case '^': return kBitXor;
    case '<': return kLess;
    case '>': return kGreater;
    case 'S': return kLessEqual;
    case 'Z': return kGreaterEqual;
    case '=': return kEqual;
    case '!': return kNotEqual;
    case '&': return kLogicalAnd;
    case '|': return kLogicalOr;
    default: return -1;
  }
}

// The Binary operators in their order. The program loop jumps to labels,
// which no template can make, so its operations are spelled out by macros
// over this list.
#define KR_FOR_EACH_BINARY(F) \
  F(Add) F(Sub) F(Mul) F(Div) F(Mod) F(BitAnd) F(BitOr) F(BitXor) \
  F(Less) F(Greater) F(LessEqual) F(GreaterEqual) F(Equal) F(NotEqual) F(LogicalAnd) F(LogicalOr)

// A read that did not find an integer; the value comes back in registers,
// so the callers' values stay there too.
struct Read {
  bool ok;
  int64_t value;
};

[[gnu::cold]] Read ReadOtherVariable(const Variable& v) {
  switch (v.type) {
    case kTypeFloat:
      return {true, v.count > 0 ? TruncateToInteger(v.floats[0]) : 0};
    case kTypeText:
      return {false, 0};
    default:
      return {true, 0};  // an integer variable without elements, or one never defined
  }
}

// Element 0 of a script variable as integer arithmetic reads it (at byte
// `offset` of the table); false for what the token loop has to handle (a
// number beyond the table, which it reports, or a text).
[[gnu::always_inline]] inline bool ReadVariable(const Variable* vars, uint32_t size, uint32_t number,
                                               uint32_t offset, int64_t* out) {
  if (__builtin_expect(number < size, 1)) {
    const Variable& v = *reinterpret_cast<const Variable*>(reinterpret_cast<const char*>(vars) + offset);
    if (__builtin_expect(v.type == kTypeInteger && v.count > 0, 1)) {
      *out = v.ints[0];
      return true;
    }
    const Read r = ReadOtherVariable(v);
    *out = r.value;
    return r.ok;
  }
  return false;
}

// The expression as a tree, built from the postfix tokens.
struct Node {
  enum Kind : uint8_t { kLeaf, kNegation, kBinary } kind = kLeaf;
  uint8_t op = 0;      // leaf: kLoadConst .. kLoadRef or kLoadSystemElement; binary: Binary
  uint32_t number = 0;  // leaf variable
  int64_t value = 0;    // leaf constant, or the subscript of a system variable element
  int left = -1, right = -1;
};

// Deeper trees keep the token loop (the code generator recurses).
constexpr int kMaxTreeDepth = 200;

class CodeGenerator {
 public:
  explicit CodeGenerator(const std::vector<Node>& nodes) : nodes_(nodes) {}

  // Emits code that leaves node's value in the top cell, with `live` cells
  // in use before it. False when the program would need too many cells.
  bool Emit(int node, int live, int level) {
    if (level > kMaxTreeDepth) return false;
    const Node& n = nodes_[static_cast<size_t>(node)];
    switch (n.kind) {
      case Node::kLeaf:
        if (live >= kProgramStackCells) return false;
        Put(live == 0 ? n.op : n.op == kLoadSystemElement ? kPushSystemElement : n.op + kPush, n);
        return true;
      case Node::kNegation:
        if (!Emit(n.left, live, level + 1)) return false;
        Put(kNegate);
        return true;
      case Node::kBinary:
        break;
    }
    const Node& l = nodes_[static_cast<size_t>(n.left)];
    const Node& r = nodes_[static_cast<size_t>(n.right)];
    const int swapped = Swapped(n.op);
    // A variable and an operand as the first value: one operation.
    if (live == 0 && Operand(l) && Operand(r)) {
      if (l.op == kLoadVar) {
        PutPair((r.op == kLoadConst ? kVarConst : kVarVar) + n.op, l, r);
        return true;
      }
      if (r.op == kLoadVar && swapped < kConstFirst) {
        PutPair(kVarConst + swapped, r, l);
        return true;
      }
    }
    // A number or a script variable on the right is the operator's operand.
    if (Operand(r)) {
      if (!Emit(n.left, live, level + 1)) return false;
      Put((r.op == kLoadConst ? kWithConst : kWithVar) + n.op, r);
      return true;
    }
    // On the left, the right side is computed first: every operand is read
    // either way and nothing is reported, so the order does not show.
    if (Operand(l)) {
      if (!Emit(n.right, live, level + 1)) return false;
      if (swapped >= kConstFirst) {
        Put(l.op == kLoadConst ? swapped : swapped - kConstFirst + kVarFirst, l);
      } else {
        Put((l.op == kLoadConst ? kWithConst : kWithVar) + swapped, l);
      }
      return true;
    }
    if (!Emit(n.left, live, level + 1) || !Emit(n.right, live + 1, level + 1)) return false;
    Put(kOnStack + n.op);
    return true;
  }

  std::vector<ProgramOp>& ops() { return ops_; }

 private:
  static bool Operand(const Node& n) { return n.kind == Node::kLeaf && (n.op == kLoadConst || n.op == kLoadVar); }
  // The operator that gives the same result with the operands exchanged:
  // a Binary, or kConstFirst + 0..2 for subtraction, division, remainder.
  static int Swapped(uint8_t op) {
    switch (op) {
      case kSub: return kConstFirst + 0;
      case kDiv: return kConstFirst + 1;
      case kMod: return kConstFirst + 2;
      case kLess: return kGreater;
      case kGreater: return kLess;
      case kLessEqual: return kGreaterEqual;
      case kGreaterEqual: return kLessEqual;
      default: return op;  // the others do not depend on the order
    }
  }
  void Put(int code, const Node& leaf) {
    ProgramOp op;
    op.code = static_cast<uint8_t>(code);
    op.number = leaf.number;
    op.offset = OffsetOf(leaf.number);
    op.value = leaf.value;
    ops_.push_back(op);
  }
  // The byte offset of a variable's record in the table.
  static uint32_t OffsetOf(uint32_t number) { return number * static_cast<uint32_t>(sizeof(Variable)); }
  // An operation on a variable (`first`) and a constant or a variable.
  void PutPair(int code, const Node& first, const Node& second) {
    ProgramOp op;
    op.code = static_cast<uint8_t>(code);
    op.number = first.number;
    op.offset = OffsetOf(first.number);
    op.value = second.value;
    op.number2 = second.number;
    ops_.push_back(op);
  }
  void Put(int code) {
    ProgramOp op;
    op.code = static_cast<uint8_t>(code);
    ops_.push_back(op);
  }

  const std::vector<Node>& nodes_;
  std::vector<ProgramOp> ops_;
};

}  // namespace

bool DecodeExpressionProgram(const uint8_t* data, uint32_t length, std::vector<ProgramOp>* ops,
                             ExpressionProgram* program) {
  if (data == nullptr) return false;
  ExpressionProgram info;
  std::vector<Node> nodes;
  std::vector<int> stack;  // the value stack of the tokens, as tree nodes
  const uint8_t* p = data;
  const uint8_t* const end = data + length;
  auto leaf = [&](Node n) {
    stack.push_back(static_cast<int>(nodes.size()));
    nodes.push_back(n);
  };
  while (p < end) {
    if (end - p < 3) return false;
    const uint8_t token = p[0];
    const uint32_t n = U16(p + 1);
    const uint8_t* const a = p + 3;
    if (n > static_cast<size_t>(end - a)) return false;
    p = a + n;
    Node node;
    node.op = kLoadConst;
    switch (token) {
      case 'B':
        if (n < 1) return false;
        node.value = static_cast<int8_t>(a[0]);
        leaf(node);
        continue;
      case 'W':
        if (n < 2) return false;
        node.value = static_cast<int16_t>(U16(a));
        leaf(node);
        continue;
      case 'I':
        if (n < 4) return false;
        node.value = static_cast<int32_t>(U16(a) | U16(a + 2) << 16);
        leaf(node);
        continue;
      case 'L': {
        if (n < 8) return false;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | a[i];
        node.value = static_cast<int64_t>(v);
        leaf(node);
        continue;
      }
      case 'F': {
        // Integer arithmetic truncates a float literal toward zero.
        if (n < 8) return false;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | a[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        node.value = TruncateToInteger(d);
        leaf(node);
        continue;
      }
      case 'H': {
        if (n < 3) return false;
        const uint8_t kind = a[0] == '`' ? 1 : a[0] == '#' ? 2 : 0;
        node.number = U16(a + 1);
        node.op = kind != 0 ? kLoadRef : node.number >= kFirstScriptVariable ? kLoadVar : kLoadSystem;
        if (node.op == kLoadSystem) info.calls_out = 1;
        info.names_variable = 1;
        info.last_ref = VarRef{node.number, 0, 0, kind};
        info.last_ref_subscripted = 0;
        leaf(node);
        continue;
      }
      case 'V': {
        // An element of a system variable at a constant subscript (a sub's
        // parameters, the values a call returned ...): 'V', one number
        // token, ')'.
        if (n < 3 || a[0] != 0) return false;
        node.number = U16(a + 1);
        const uint32_t number = node.number;
        if (number >= kFirstScriptVariable || number == 50 || number == 51 || number == 52 || number == 70)
          return false;  // script arrays and the dereferencing numbers keep the token loop
        if (end - p < 3) return false;
        const uint8_t sub = p[0];
        const uint32_t sn = U16(p + 1);
        const uint8_t* const sa = p + 3;
        if (sn > static_cast<size_t>(end - sa)) return false;
        if (sub == 'B' && sn >= 1) {
          node.value = static_cast<int8_t>(sa[0]);
        } else if (sub == 'W' && sn >= 2) {
          node.value = static_cast<int16_t>(U16(sa));
        } else if (sub == 'I' && sn >= 4) {
          node.value = static_cast<int32_t>(U16(sa) | U16(sa + 2) << 16);
        } else {
          return false;
        }
        p = sa + sn;
        if (end - p < 3 || p[0] != ')') return false;
        const uint32_t cn = U16(p + 1);
        if (cn > static_cast<size_t>(end - (p + 3))) return false;
        p += 3 + cn;
        node.op = kLoadSystemElement;
        info.calls_out = 1;
        info.names_variable = 1;
        info.last_ref = VarRef{node.number, node.value, 0, 0};  // element: made flat when settled
        info.last_ref_subscripted = 1;
        info.last_sub_count = 1;
        info.last_sub = node.value;
        leaf(node);
        continue;
      }
      case ',':
        continue;
      case 'R':
        if (stack.empty()) return false;
        node.kind = Node::kNegation;
        node.left = stack.back();
        stack.back() = static_cast<int>(nodes.size());
        nodes.push_back(node);
        continue;
      default: {
        const int binary = BinaryOf(token);
        if (binary < 0) return false;  // texts, subscripts, conversions ...
        if (stack.size() < 2) return false;
        node.kind = Node::kBinary;
        node.op = static_cast<uint8_t>(binary);
        node.right = stack.back();
        stack.pop_back();
        node.left = stack.back();
        stack.back() = static_cast<int>(nodes.size());
        nodes.push_back(node);
        continue;
      }
    }
  }
  // Only a single value: the token loop keeps what is left over, and
  // computes nothing for an empty expression.
  if (stack.size() != 1) return false;
  CodeGenerator gen(nodes);
  if (!gen.Emit(stack[0], 0, 0)) return false;
  info.count = static_cast<uint32_t>(gen.ops().size());
  info.run = info.calls_out ? &Evaluator::RunProgramFor<true> : &Evaluator::RunProgramFor<false>;
  ProgramOp end_op;
  end_op.code = kEnd;
  gen.ops().push_back(end_op);
  info.ops = nullptr;  // the caller points it at the stored ops
  ops->insert(ops->end(), gen.ops().begin(), gen.ops().end());
  *program = info;
  return true;
}

// Element `index` of system variable `number` as integer arithmetic reads
// it; false for a text.
bool Evaluator::ReadSystemAt(uint32_t number, int64_t index, int64_t* out) {
  switch (m_.TypeOf(number)) {
    case kTypeText:
      return false;
    case kTypeFloat:
      *out = TruncateToInteger(m_.SystemFloat(number, index));
      return true;
    default:
      *out = m_.SystemInteger(number, index);
      return true;
  }
}

// A system variable's element 0; false for a text.
bool Evaluator::ReadSystem(uint32_t number, int64_t* out) { return ReadSystemAt(number, 0, out); }

// Element `subscript` of system variable `number` (not one of the
// dereferencing numbers); false for a text or a subscript out of the
// variable's range, which the token loop reports.
bool Evaluator::ReadSystemElement(uint32_t number, int64_t subscript, int64_t* out) {
  int64_t index;
  return SystemElementIndex(number, subscript, &index) && ReadSystemAt(number, index, out);
}

// The program loop, threaded: every operation jumps straight to the next
// one's code. Programs without system variables (kCallsOut false) call
// nothing, so the loop keeps everything in registers.
template <bool kCallsOut>
bool Evaluator::RunProgramFor(Evaluator& e, const ExpressionProgram& p, int64_t* out) {
#define KR_LABELS(Name) &&on_stack_##Name,
#define KR_CONST_LABELS(Name) &&with_const_##Name,
#define KR_VAR_LABELS(Name) &&with_var_##Name,
#define KR_VAR_CONST_LABELS(Name) &&var_const_##Name,
#define KR_VAR_VAR_LABELS(Name) &&var_var_##Name,
  static const void* const kCode[kCodeCount] = {
      &&end, &&load_const, &&load_var, &&load_system, &&load_ref,
      &&push_const, &&push_var, &&push_system, &&push_ref, &&negate,
      KR_FOR_EACH_BINARY(KR_LABELS)
      KR_FOR_EACH_BINARY(KR_CONST_LABELS)
      KR_FOR_EACH_BINARY(KR_VAR_LABELS)
      &&const_first_sub, &&const_first_div, &&const_first_mod,
      &&var_first_sub, &&var_first_div, &&var_first_mod,
      KR_FOR_EACH_BINARY(KR_VAR_CONST_LABELS)
      KR_FOR_EACH_BINARY(KR_VAR_VAR_LABELS)
      &&load_system_element, &&push_system_element,
  };
#undef KR_LABELS
#undef KR_CONST_LABELS
#undef KR_VAR_LABELS
#undef KR_VAR_CONST_LABELS
#undef KR_VAR_VAR_LABELS

  // What an evaluation leaves behind besides the result (cell 0, the
  // subscripts, the variable reference) is settled from the program when
  // asked for. Noted first: when the program gives up, the token loop
  // settles it and then evaluates the expression anew.
  e.pending_ = &p;

  int64_t stack[kProgramStackCells];
  int64_t* sp = stack;
  int64_t tos = 0;
  int64_t v = 0, w = 0;
  const Variable* const vars = &e.m_.vars_.At(0);
  const uint32_t size = e.m_.vars_.size();
  const ProgramOp* op = p.ops;
#define KR_NEXT() goto *kCode[(++op)->code]
#define KR_READ(number, offset, into) \
  if (!ReadVariable(vars, size, number, offset, &into)) return false

  goto *kCode[op->code];

load_const:
  tos = op->value;
  KR_NEXT();
load_var:
  KR_READ(op->number, op->offset, v);
  tos = v;
  KR_NEXT();
load_system: {
  int64_t value;
  if (!kCallsOut || !e.ReadSystem(op->number, &value)) return false;
  tos = value;
  KR_NEXT();
}
load_system_element: {
  int64_t value;
  if (!kCallsOut || !e.ReadSystemElement(op->number, op->value, &value)) return false;
  tos = value;
  KR_NEXT();
}
push_system_element: {
  int64_t value;
  if (!kCallsOut || !e.ReadSystemElement(op->number, op->value, &value)) return false;
  *sp++ = tos;
  tos = value;
  KR_NEXT();
}
load_ref:
  // A reference to a system variable is 0.
  if (op->number >= kFirstScriptVariable && op->number >= size) return false;
  tos = op->number < kFirstScriptVariable ? 0 : static_cast<int64_t>(static_cast<uint64_t>(op->number) << 32);
  KR_NEXT();
push_const:
  *sp++ = tos;
  tos = op->value;
  KR_NEXT();
push_var:
  KR_READ(op->number, op->offset, v);
  *sp++ = tos;
  tos = v;
  KR_NEXT();
push_system: {
  int64_t value;
  if (!kCallsOut || !e.ReadSystem(op->number, &value)) return false;
  *sp++ = tos;
  tos = value;
  KR_NEXT();
}
push_ref:
  if (op->number >= kFirstScriptVariable && op->number >= size) return false;
  *sp++ = tos;
  tos = op->number < kFirstScriptVariable ? 0 : static_cast<int64_t>(static_cast<uint64_t>(op->number) << 32);
  KR_NEXT();
negate:
  tos = Wrap(0 - static_cast<uint64_t>(tos));
  KR_NEXT();

#define KR_BODIES(Name)                                                  \
  on_stack_##Name:                                                       \
  tos = Op##Name(*--sp, tos);                                            \
  KR_NEXT();                                                             \
  with_const_##Name:                                                     \
  tos = Op##Name(tos, op->value);                                        \
  KR_NEXT();                                                             \
  with_var_##Name:                                                       \
  KR_READ(op->number, op->offset, v);                                    \
  tos = Op##Name(tos, v);                                                \
  KR_NEXT();                                                             \
  var_const_##Name:                                                      \
  KR_READ(op->number, op->offset, v);                                    \
  tos = Op##Name(v, op->value);                                          \
  KR_NEXT();                                                             \
  var_var_##Name:                                                        \
  KR_READ(op->number, op->offset, v);                                    \
  KR_READ(op->number2, op->number2 * static_cast<uint32_t>(sizeof(Variable)), w); \
  tos = Op##Name(v, w);                                                  \
  KR_NEXT();
  KR_FOR_EACH_BINARY(KR_BODIES)
#undef KR_BODIES

const_first_sub:
  tos = OpSub(op->value, tos);
  KR_NEXT();
const_first_div:
  tos = OpDiv(op->value, tos);
  KR_NEXT();
const_first_mod:
  tos = OpMod(op->value, tos);
  KR_NEXT();
var_first_sub:
  KR_READ(op->number, op->offset, v);
  tos = OpSub(v, tos);
  KR_NEXT();
var_first_div:
  KR_READ(op->number, op->offset, v);
  tos = OpDiv(v, tos);
  KR_NEXT();
var_first_mod:
  KR_READ(op->number, op->offset, v);
  tos = OpMod(v, tos);
  KR_NEXT();
#undef KR_NEXT
#undef KR_READ

end:
  *out = tos;
  return true;
}

template bool Evaluator::RunProgramFor<true>(Evaluator&, const ExpressionProgram&, int64_t*);
template bool Evaluator::RunProgramFor<false>(Evaluator&, const ExpressionProgram&, int64_t*);

}  // namespace kr::vm
