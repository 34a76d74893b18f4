// The syntax tree of one source file, as the parser builds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/krcom/catalogue.h"
#include "tools/krcom/source.h"

namespace kr::krcom {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

enum class ExprKind : uint8_t {
  kInteger,   // integer
  kFloat,     // real
  kText,      // text (Shift-JIS)
  kVariable,  // name (or sys.name), optional subscripts, reference prefix, whole form
  kUnary,     // op: "-", "!", "~"; operands[0]
  kBinary,    // op; operands[0], operands[1]
  kConvert,   // op: "str" (number to text) or "num" (text to number); operands[0]
};

struct Expr {
  ExprKind kind = ExprKind::kInteger;
  Pos pos;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  // kVariable
  std::string name;            // UTF-8 identifier
  bool system = false;         // written sys.name
  char prefix = 0;             // '`' or '#' for a reference value, else 0
  bool whole = false;          // name[]
  bool subscripted = false;    // name[...]
  std::string op;
  std::vector<ExprPtr> operands;  // subscripts of a variable, or operator operands
  int depth = 1;                  // levels of the tree from this node down (a leaf is 1)
};

// One argument of a command: name, operator and value; a bare name has no
// value (it means 1).
struct Argument {
  std::string name;
  Pos pos;
  std::string op = "=";
  ExprPtr value;
};

enum class Scope : uint8_t { kGlobal = 1, kLocal = 2, kPersistent = 3 };

struct DeclItem {
  std::string name;
  Pos pos;
  std::vector<ExprPtr> dims;
  ExprPtr init;
};

struct Param {
  ValueType type = ValueType::kInt;
  std::string name;
  Pos pos;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

enum class StmtKind : uint8_t {
  kLabel,     // *name
  kMessage,   // > text
  kDecl,      // [scope] [class n] type name[dims] [= init], ...
  kConst,     // [local] const NAME = value
  kInclude,   // include "file"
  kSub,       // sub name(params) { body }
  kIf,        // if / elif / else
  kWhile,     // while cond { body }
  kLoop,      // loop [count] { body }
  kBlock,     // block { body }
  kBreak,     // break [n]
  kContinue,  // continue [n]
  kExit,      // exit
  kLeave,     // leave [n]
  kRedo,      // redo [n]
  kJump,      // jump target
  kCall,      // [target =] call target(args)
  kReturn,    // return [values]
  kRedim,     // redim [type] name[dims] = value
  kAssign,    // target op value
  kCommand,   // name(args)
};

struct Branch {
  ExprPtr condition;  // null for else
  Pos pos;
  Body body;
};

struct Stmt {
  StmtKind kind = StmtKind::kCommand;
  Pos pos;
  std::string name;   // label, command, sub, const name, include path; jump/call label identifier
  std::string text;   // message text (Shift-JIS)
  ExprPtr expr;       // condition, loop count, levels, computed jump/call target, const value, redim value
  ExprPtr target;     // assignment target, call result target, redim variable
  std::string op;     // assignment operator
  std::vector<ExprPtr> values;  // call arguments, return values
  std::vector<Argument> args;   // command arguments
  Body body;
  std::vector<Branch> branches;  // if / elif / else
  // Declarations.
  Scope scope = Scope::kGlobal;
  int cls = 0;
  ValueType type = ValueType::kNone;
  std::vector<DeclItem> items;
  std::vector<Param> params;
  bool local = false;  // local const
};

struct ParsedFile {
  Body body;
};

}  // namespace kr::krcom
