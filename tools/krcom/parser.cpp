/*
 * Turns the lexer's token vector into a ParsedFile by recursive descent. Run reads top-level
 * statements, and Statement picks one method per statement kind from the leading word. Expressions
 * go down from Expression through Binary and Unary to Primary. Errors go to the Diagnostics, and
 * Fail also throws ParseError. ParseStatementInto catches it, restores the nesting count and calls
 * Recover to skip the broken statement, so one run can report several errors. Next never moves
 * past the last token, so every loop depends on a final kEnd token to stop; nesting_ and each
 * node's depth bound the recursion.
 */
#include "tools/krcom/parser.h"

#include <algorithm>
#include <set>
#include <utility>

namespace kr::krcom {
namespace {

// Deeper nesting of braces, brackets, subscripts and unary operators than
// this is refused before the parser's recursion can exhaust the stack.
constexpr int kMaxNesting = 200;
// The compiler walks expression trees recursively, so their depth is bounded
// too: a flat chain such as 1+1+...+1 deepens the tree by one level per
// operator without any brackets.
constexpr int kMaxTreeDepth = 1000;

// Thrown by Fail after the message is already in the Diagnostics, so it carries nothing;
// ParseStatementInto is the only place that catches it.
struct ParseError {};

class Parser {
 public:
  // Only references are kept, so the tokens and the diagnostics must outlive the parser; Parse
  // builds one for a single Run.
  Parser(const std::vector<Token>& tokens, Diagnostics& diag) : t_(tokens), diag_(diag) {}

  ParsedFile Run() {
    ParsedFile file;
    SkipNewlines();
    // Stops at the end token or once the diagnostics are full, so a file with very many errors is
    // left unread from that point.
    while (!At(TokenKind::kEnd) && !diag_.full()) {
      // Recover stops at an unmatched '}' without consuming it, so a stray one at the top level
      // must be reported and skipped here, or the loop would make no progress.
      if (Cur().Is("}")) {
        Error(Cur().pos, "'}' without a matching '{'");
        Next();
        SkipNewlines();
        continue;
      }
      // Cleared per top-level statement, so each top-level statement reports at most one unclosed
      // block, however many nested blocks it leaves open.
      unclosed_reported_ = false;
      ParseStatementInto(file.body);
      SkipNewlines();
    }
    return file;
  }

 private:
  const Token& Cur() const { return t_[i_]; }
  // Looks k tokens ahead, clamped to the last token, so lookahead near the end reads that token
  // instead of running off the vector.
  const Token& PeekTok(size_t k = 1) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
  bool At(TokenKind k) const { return Cur().kind == k; }
  // Stays on the last token, so calling Next at the end is harmless and At(kEnd) stays true.
  void Next() {
    if (i_ + 1 < t_.size()) ++i_;
  }
  void SkipNewlines() {
    while (At(TokenKind::kNewline)) Next();
  }
  // Reports and then unwinds to the nearest ParseStatementInto, which discards the statement being
  // built.
  [[noreturn]] void Fail(Pos pos, const std::string& message) {
    Error(pos, message);
    throw ParseError{};
  }
  void Error(Pos pos, const std::string& message) { diag_.Error(pos, message); }
  // Consumes the punctuation or fails with what was wanted and what was found, e.g. "expected ']',
  // found the end of the line".
  void Expect(const char* punct, const char* what) {
    if (!Cur().Is(punct)) Fail(Cur().pos, std::string("expected ") + what + Describe());
    Next();
  }
  // Returns a suffix that starts with a comma, so callers append it straight after the expected
  // part; an unlisted kind gives an empty suffix.
  std::string Describe() const {
    const Token& t = Cur();
    switch (t.kind) {
      case TokenKind::kEnd: return ", found the end of the file";
      case TokenKind::kNewline: return ", found the end of the line";
      case TokenKind::kIdentifier: return ", found '" + t.text + "'";
      case TokenKind::kInteger:
      case TokenKind::kFloat: return ", found a number";
      case TokenKind::kText: return ", found a text";
      case TokenKind::kMessage: return ", found a message line";
      case TokenKind::kPunct: return ", found '" + t.text + "'";
    }
    return {};
  }
  // Accepts only a non-keyword identifier, consumes it and returns its text; "what" fills both the
  // expected message and the keyword message.
  std::string Identifier(const char* what) {
    if (!At(TokenKind::kIdentifier)) Fail(Cur().pos, std::string("expected ") + what + Describe());
    std::string name = Cur().text;
    if (IsKeyword(name)) Fail(Cur().pos, "'" + name + "' is a keyword and cannot be " + what);
    Next();
    return name;
  }
  // '}' also ends a statement, so the last statement of a block may share the closing line, as in
  // { x = 1 }.
  bool AtStatementEnd() const { return At(TokenKind::kNewline) || At(TokenKind::kEnd) || Cur().Is("}"); }
  void EndStatement() {
    // Only checks the end; the newline or '}' is left for the caller's SkipNewlines or BracedBody.
    if (!AtStatementEnd()) Fail(Cur().pos, "expected the end of the statement" + Describe());
  }

  // Skips the rest of a broken statement, including any braced body it opened.
  void Recover() {
    // Counts the braces opened in the skipped text and returns at a newline outside them, at an
    // unmatched '}', or just after the '}' that balances them.
    int braces = 0;
    while (!At(TokenKind::kEnd)) {
      if (Cur().Is("{")) ++braces;
      if (Cur().Is("}")) {
        // An unmatched '}' belongs to the enclosing block, so it is left for BracedBody to close
        // normally.
        if (braces == 0) return;
        --braces;
        if (braces == 0) {
          Next();
          return;
        }
      }
      // A newline ends the skip only outside braces, so a broken line such as "while x {" also
      // skips the body it opened.
      if (At(TokenKind::kNewline) && braces == 0) return;
      Next();
    }
  }

  void ParseStatementInto(Body& body) {
    // Saved because a throw out of nested blocks, brackets or unary operators skips their
    // decrements of nesting_.
    const int nesting = nesting_;
    try {
      StmtPtr s = Statement();
      if (s) body.push_back(std::move(s));
    } catch (const ParseError&) {
      nesting_ = nesting;
      Recover();
    }
  }

  // A block that is never closed ends where the file ends or where the next
  // sub begins at the start of a line (subs stand only at the top level; one
  // written inside a block on an indented line is reported as such later):
  // it is reported once, at
  // the line that opened it, and the statements read so far are kept, so
  // their labels do not show up as unknown as well.
  Body BracedBody() {
    // The count is raised before the check; if Fail throws, ParseStatementInto puts it back.
    if (++nesting_ > kMaxNesting) Fail(Cur().pos, "statements are nested too deeply");
    const Pos opened = Cur().pos;
    Expect("{", "'{'");
    Body body;
    SkipNewlines();
    while (!Cur().Is("}")) {
      // A sub keyword in column 1 is taken as the next top-level sub, so an unclosed block does
      // not swallow the rest of the file.
      if (At(TokenKind::kEnd) || (Cur().IsWord("sub") && Cur().pos.col == 1)) {
        if (!unclosed_reported_)
          Error(opened, At(TokenKind::kEnd) ? "this '{' is never closed: '}' is missing before the end of the file"
                                            : "this '{' is never closed: '}' is missing before the sub at line " +
                                                  std::to_string(Cur().pos.line));
        unclosed_reported_ = true;
        // Returns without consuming anything, so the outer loop goes on to read the sub or reach
        // the end.
        --nesting_;
        return body;
      }
      // Throws without a message once the diagnostics are full; the enclosing ParseStatementInto
      // recovers, and Run's loop then stops.
      if (diag_.full()) throw ParseError{};
      ParseStatementInto(body);
      SkipNewlines();
    }
    Next();
    --nesting_;
    return body;
  }

  static bool IsTypeWord(const Token& t) { return t.IsWord("int") || t.IsWord("float") || t.IsWord("str"); }
  // Any word that is not int or float maps to kText, so every caller checks IsTypeWord first.
  static ValueType TypeOf(const Token& t) {
    return t.IsWord("int") ? ValueType::kInt : t.IsWord("float") ? ValueType::kFloat : ValueType::kText;
  }
  static bool IsAssignOp(const Token& t) {
    return t.kind == TokenKind::kPunct &&
           (t.text == "=" || t.text == "+=" || t.text == "-=" || t.text == "*=" || t.text == "/=" ||
            t.text == "%=" || t.text == "&=" || t.text == "|=" || t.text == "^=");
  }

  StmtPtr Make(StmtKind kind, Pos pos) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = pos;
    return s;
  }

  StmtPtr Statement() {
    // Still names the statement's first token after Next, because the token vector is never
    // changed.
    const Token& t = Cur();
    const Pos pos = t.pos;
    if (At(TokenKind::kMessage)) {
      auto s = Make(StmtKind::kMessage, pos);
      s->text = t.text;
      Next();
      EndStatement();
      return s;
    }
    // '*' followed by an identifier starts a label line; any other '*' falls through to the
    // assignment path below.
    if (t.Is("*") && PeekTok().kind == TokenKind::kIdentifier) {
      Next();
      auto s = Make(StmtKind::kLabel, pos);
      s->name = Identifier("a label name");
      EndStatement();
      return s;
    }
    if (At(TokenKind::kIdentifier)) {
      const std::string& w = t.text;
      // A scope, class or type word starts a declaration; "local const" is the one pairing that
      // makes a constant instead.
      if (w == "global" || w == "local" || w == "persistent" || w == "class" || IsTypeWord(t)) {
        if (w == "local" && PeekTok().IsWord("const")) {
          Next();
          return Const(pos, true);
        }
        return Declaration(pos);
      }
      if (w == "const") return Const(pos, false);
      if (w == "include") {
        Next();
        auto s = Make(StmtKind::kInclude, pos);
        if (!At(TokenKind::kText)) Fail(Cur().pos, "expected a file name in quotes" + Describe());
        s->name = Cur().text;
        Next();
        EndStatement();
        return s;
      }
      if (w == "sub") return Sub(pos);
      if (w == "if") return If(pos);
      // An elif or else reaching here was not taken by If, so it has no if before it.
      if (w == "elif" || w == "else") Fail(pos, "'" + w + "' without 'if'");
      if (w == "while") {
        Next();
        auto s = Make(StmtKind::kWhile, pos);
        s->expr = Expression();
        s->body = BracedBody();
        return s;
      }
      if (w == "loop") {
        Next();
        auto s = Make(StmtKind::kLoop, pos);
        // The count is optional: a '{' straight after the word gives a loop without an expression.
        if (!Cur().Is("{")) s->expr = Expression();
        s->body = BracedBody();
        return s;
      }
      if (w == "block") {
        Next();
        auto s = Make(StmtKind::kBlock, pos);
        s->body = BracedBody();
        return s;
      }
      if (w == "break" || w == "continue" || w == "leave" || w == "redo") {
        Next();
        auto s = Make(w == "break"      ? StmtKind::kBreak
                      : w == "continue" ? StmtKind::kContinue
                      : w == "leave"    ? StmtKind::kLeave
                                        : StmtKind::kRedo,
                      pos);
        // The optional value of break, continue, leave and redo is read only when the statement
        // does not end at once.
        if (!AtStatementEnd()) s->expr = Expression();
        EndStatement();
        return s;
      }
      if (w == "exit") {
        Next();
        EndStatement();
        return Make(StmtKind::kExit, pos);
      }
      if (w == "jump") {
        Next();
        auto s = Make(StmtKind::kJump, pos);
        Target(s.get());
        EndStatement();
        return s;
      }
      if (w == "call") return Call(pos, nullptr);
      if (w == "return") {
        Next();
        auto s = Make(StmtKind::kReturn, pos);
        if (!AtStatementEnd()) {
          s->values.push_back(Expression());
          while (Cur().Is(",")) {
            Next();
            s->values.push_back(Expression());
          }
        }
        EndStatement();
        return s;
      }
      if (w == "redim") {
        Next();
        auto s = Make(StmtKind::kRedim, pos);
        if (IsTypeWord(Cur())) {
          s->type = TypeOf(Cur());
          Next();
        }
        s->target = Primary();
        // Only a subscripted variable without a ` or # prefix is accepted, since the subscripts
        // give the new sizes.
        if (s->target->kind != ExprKind::kVariable || !s->target->subscripted || s->target->prefix)
          Fail(s->target->pos, "redim needs a variable with its new sizes, as in redim a[10, 20] = 0");
        Expect("=", "'=' and the fill value");
        s->expr = Expression();
        EndStatement();
        return s;
      }
      // An identifier directly followed by '(' is a command with named arguments; str( and num(
      // are left to Primary as conversions, and sys is excluded too.
      if (PeekTok().Is("(") && w != "sys" && w != "str" && w != "num") return Command(pos);
    }
    // Assignment (or a call whose first return value is assigned).
    ExprPtr target = Unary();
    // x++ becomes the assignment x += 1, with the literal 1 placed at the operator's position.
    if (Cur().Is("++") || Cur().Is("--")) {
      auto s = Make(StmtKind::kAssign, pos);
      s->op = Cur().Is("++") ? "+=" : "-=";
      auto one = std::make_unique<Expr>();
      one->kind = ExprKind::kInteger;
      one->integer = 1;
      one->pos = Cur().pos;
      Next();
      s->target = std::move(target);
      s->expr = std::move(one);
      EndStatement();
      return s;
    }
    if (!IsAssignOp(Cur())) Fail(Cur().pos, "expected a statement" + (i_ > 0 ? Describe() : std::string()));
    auto s = Make(StmtKind::kAssign, pos);
    s->op = Cur().text;
    Next();
    s->target = std::move(target);
    // Only plain '=' may take a call; the target moves into the call statement, whose position is
    // the 'call' word.
    if (Cur().IsWord("call")) {
      if (s->op != "=") Fail(Cur().pos, "only '=' can take the value of a call");
      return Call(Cur().pos, std::move(s->target));
    }
    s->expr = Expression();
    EndStatement();
    return s;
  }

  // jump/call target: a bare identifier names a label; anything else is a
  // text expression computed at run time.
  void Target(Stmt* s) {
    // The bare-label form needs a non-keyword identifier that ends the statement or is followed by
    // '(' or '}', without '.' or '['; so "jump home" names a label, while "jump home + n" is
    // computed.
    if (At(TokenKind::kIdentifier) && !IsKeyword(Cur().text) && !PeekTok().Is(".") && !PeekTok().Is("[") &&
        (PeekTok().kind == TokenKind::kNewline || PeekTok().kind == TokenKind::kEnd || PeekTok().Is("(") ||
         PeekTok().Is("}"))) {
      s->name = Cur().text;
      Next();
      return;
    }
    // A bracketed target is a computed one, so "call (t)(1)" computes t and then passes 1.
    if (Cur().Is("(")) {
      Next();
      s->expr = Expression();
      Expect(")", "')'");
      return;
    }
    s->expr = Expression();
  }

  // result_target is null for a plain call and the assigned variable for "a = call f".
  StmtPtr Call(Pos pos, ExprPtr result_target) {
    Next();  // call
    auto s = Make(StmtKind::kCall, pos);
    s->target = std::move(result_target);
    Target(s.get());
    // The value list is optional; "call f" and "call f()" both give an empty list.
    if (Cur().Is("(")) {
      Next();
      if (!Cur().Is(")")) {
        s->values.push_back(Expression());
        while (Cur().Is(",")) {
          Next();
          s->values.push_back(Expression());
        }
      }
      Expect(")", "')' after the call's values");
    }
    EndStatement();
    return s;
  }

  // Each argument is a name with an optional assignment operator and value; a bare name is kept
  // with an empty op and no value.
  StmtPtr Command(Pos pos) {
    auto s = Make(StmtKind::kCommand, pos);
    s->name = Cur().text;
    Next();
    Expect("(", "'('");
    if (!Cur().Is(")")) {
      while (true) {
        Argument a;
        a.pos = Cur().pos;
        if (!At(TokenKind::kIdentifier)) Fail(Cur().pos, "expected an argument name" + Describe());
        a.name = Cur().text;
        Next();
        if (IsAssignOp(Cur())) {
          a.op = Cur().text;
          Next();
          a.value = Expression();
        } else if (!Cur().Is(",") && !Cur().Is(")")) {
          Fail(Cur().pos, "expected '=', ',' or ')' after the argument name" + Describe());
        }
        s->args.push_back(std::move(a));
        if (Cur().Is(",")) {
          Next();
          continue;
        }
        break;
      }
    }
    Expect(")", "')' after the arguments");
    EndStatement();
    return s;
  }

  StmtPtr If(Pos pos) {
    auto s = Make(StmtKind::kIf, pos);
    Next();
    Branch first;
    first.pos = pos;
    first.condition = Expression();
    first.body = BracedBody();
    s->branches.push_back(std::move(first));
    while (true) {
      // Newlines are skipped while looking for elif or else on later lines; if neither follows, i_
      // is put back so nothing after the if is consumed.
      size_t save = i_;
      SkipNewlines();
      if (Cur().IsWord("elif")) {
        Branch b;
        b.pos = Cur().pos;
        Next();
        b.condition = Expression();
        b.body = BracedBody();
        s->branches.push_back(std::move(b));
        continue;
      }
      if (Cur().IsWord("else")) {
        Branch b;
        b.pos = Cur().pos;
        Next();
        // "else if" is refused here instead of being read as an else whose body is missing.
        if (Cur().IsWord("if")) Fail(Cur().pos, "write 'elif' instead of 'else if'");
        b.body = BracedBody();
        s->branches.push_back(std::move(b));
        // An else always closes the chain, so an elif after it is reported as having no if.
        break;
      }
      i_ = save;
      break;
    }
    return s;
  }

  StmtPtr Sub(Pos pos) {
    Next();
    auto s = Make(StmtKind::kSub, pos);
    s->name = Identifier("a sub name");
    Expect("(", "'(' and the parameters");
    // An empty list "()" gives a sub without parameters; otherwise each parameter is a type word
    // and a name.
    if (!Cur().Is(")")) {
      while (true) {
        Param p;
        p.pos = Cur().pos;
        if (!IsTypeWord(Cur())) Fail(Cur().pos, "expected a parameter type (int, float or str)" + Describe());
        p.type = TypeOf(Cur());
        Next();
        p.name = Identifier("a parameter name");
        s->params.push_back(std::move(p));
        if (Cur().Is(",")) {
          Next();
          continue;
        }
        break;
      }
    }
    Expect(")", "')' after the parameters");
    s->body = BracedBody();
    return s;
  }

  StmtPtr Const(Pos pos, bool local) {
    // For "local const", Statement has already skipped 'local', so this skips the 'const' word in
    // both forms.
    Next();  // const
    auto s = Make(StmtKind::kConst, pos);
    s->local = local;
    s->name = Identifier("a constant name");
    Expect("=", "'=' and the constant's value");
    s->expr = Expression();
    EndStatement();
    return s;
  }

  StmtPtr Declaration(Pos pos) {
    auto s = Make(StmtKind::kDecl, pos);
    bool scope_given = false, class_given = false;
    // Scope and class words may come in any order before the type, each at most once.
    while (true) {
      const Token& t = Cur();
      if (t.IsWord("global") || t.IsWord("local") || t.IsWord("persistent")) {
        if (scope_given) Fail(t.pos, "the scope is given twice");
        scope_given = true;
        s->scope = t.IsWord("global") ? Scope::kGlobal : t.IsWord("local") ? Scope::kLocal : Scope::kPersistent;
        Next();
        continue;
      }
      if (t.IsWord("class")) {
        if (class_given) Fail(t.pos, "the class is given twice");
        class_given = true;
        Next();
        // The class must be an integer literal no greater than 255.
        if (!At(TokenKind::kInteger) || Cur().integer > 255) Fail(Cur().pos, "expected a class number 0..255");
        s->cls = static_cast<int>(Cur().integer);
        Next();
        continue;
      }
      break;
    }
    if (!IsTypeWord(Cur())) Fail(Cur().pos, "expected the type int, float or str" + Describe());
    s->type = TypeOf(Cur());
    Next();
    while (true) {
      DeclItem item;
      item.pos = Cur().pos;
      item.name = Identifier("a variable name");
      // Each bracket group appends to dims, so a[2][3] and a[2, 3] both give two sizes, 2 and 3.
      while (Cur().Is("[")) {
        Next();
        item.dims.push_back(Expression());
        while (Cur().Is(",")) {
          Next();
          item.dims.push_back(Expression());
        }
        Expect("]", "']'");
      }
      if (Cur().Is("=")) {
        Next();
        item.init = Expression();
      }
      s->items.push_back(std::move(item));
      if (Cur().Is(",")) {
        Next();
        continue;
      }
      break;
    }
    EndStatement();
    return s;
  }

  // ---- Expressions ----

  // Sets the depth of a node from its operands; refuses a tree deeper than
  // the compiler may walk.
  void Deepen(Expr& e) {
    // A node's depth is one more than its deepest operand. In 1+1+1 the tree is (1+1)+1, so each
    // further '+' adds one level until kMaxTreeDepth is passed.
    for (const ExprPtr& o : e.operands) e.depth = std::max(e.depth, o->depth + 1);
    if (e.depth > kMaxTreeDepth) Fail(e.pos, "the expression is nested too deeply");
  }

  ExprPtr Expression() { return Binary(0); }

  // The precedence level of a binary operator (0 binds loosest), or -1.
  static int Level(const Token& t) {
    // Nine levels, with the index as precedence; in a || b && c, '||' is level 0 and '&&' is level
    // 1, so the && binds first.
    static const std::vector<std::vector<std::string>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"+", "-"}, {"*", "/", "%"}};
    if (t.kind != TokenKind::kPunct) return -1;
    for (size_t level = 0; level < kLevels.size(); ++level)
      for (const auto& op : kLevels[level])
        if (t.text == op) return static_cast<int>(level);
    return -1;
  }

  // Operators of `min_level` and tighter, left-associative. The loop keeps
  // the recursion for one bracket level to a few calls.
  ExprPtr Binary(int min_level) {
    ExprPtr left = Unary();
    // The right operand is read with level + 1, so operators of the same level chain to the left.
    // For a-b-c, Binary(8) returns only b at the second '-', giving (a-b) and then ((a-b)-c).
    for (int level = Level(Cur()); level >= min_level; level = Level(Cur())) {
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kBinary;
      e->pos = Cur().pos;
      e->op = Cur().text;
      Next();
      e->operands.push_back(std::move(left));
      e->operands.push_back(Binary(level + 1));
      Deepen(*e);
      left = std::move(e);
    }
    return left;
  }

  ExprPtr Unary() {
    // Prefix -, !, ~ and + are handled here; each one counts toward kMaxNesting, so a long run
    // such as - - - x is refused before it exhausts the stack.
    if (Cur().Is("-") || Cur().Is("!") || Cur().Is("~") || Cur().Is("+")) {
      if (++nesting_ > kMaxNesting) Fail(Cur().pos, "the expression is nested too deeply");
      Pos pos = Cur().pos;
      std::string op = Cur().text;
      Next();
      // A negative literal is one number, so -9223372036854775808 fits.
      if (op == "-" && At(TokenKind::kInteger)) {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::kInteger;
        e->pos = pos;
        e->integer = static_cast<int64_t>(0 - Cur().integer);
        Next();
        --nesting_;
        return e;
      }
      // A negative float literal is folded into one number as well, with no unary node.
      if (op == "-" && At(TokenKind::kFloat)) {
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::kFloat;
        e->pos = pos;
        e->real = -Cur().real;
        Next();
        --nesting_;
        return e;
      }
      ExprPtr operand = Unary();
      --nesting_;
      // Unary plus adds no node; the operand itself is returned.
      if (op == "+") return operand;
      auto e = std::make_unique<Expr>();
      e->kind = ExprKind::kUnary;
      e->pos = pos;
      e->op = op;
      e->operands.push_back(std::move(operand));
      Deepen(*e);
      return e;
    }
    return Primary();
  }

  ExprPtr Primary() {
    const Token& t = Cur();
    auto e = std::make_unique<Expr>();
    e->pos = t.pos;
    switch (t.kind) {
      case TokenKind::kInteger:
        // A literal that the lexer flagged as too big is refused here, where it is used as a
        // value.
        if (t.too_big) Fail(t.pos, "the number does not fit in 64 bits");
        e->kind = ExprKind::kInteger;
        e->integer = static_cast<int64_t>(t.integer);
        Next();
        return e;
      case TokenKind::kFloat:
        e->kind = ExprKind::kFloat;
        e->real = t.real;
        Next();
        return e;
      case TokenKind::kText:
        e->kind = ExprKind::kText;
        e->text = t.text;
        Next();
        return e;
      default:
        break;
    }
    // Brackets leave no node: the inner expression is returned as it is, and only the nesting
    // count guards the recursion.
    if (t.Is("(")) {
      if (++nesting_ > kMaxNesting) Fail(t.pos, "the expression is nested too deeply");
      Next();
      ExprPtr inner = Expression();
      Expect(")", "')'");
      --nesting_;
      return inner;
    }
    // A ` or # prefix marks a reference to one element. A whole-variable form a[] is refused, and
    // the node takes the prefix's position.
    if (t.Is("`") || t.Is("#")) {
      char prefix = t.text[0];
      Next();
      ExprPtr v = VariableRef();
      if (v->whole) Fail(v->pos, "a reference names an element, not a whole variable");
      v->prefix = prefix;
      v->pos = e->pos;
      return v;
    }
    if ((t.IsWord("str") || t.IsWord("num")) && PeekTok().Is("(")) {
      if (++nesting_ > kMaxNesting) Fail(t.pos, "the expression is nested too deeply");
      e->kind = ExprKind::kConvert;
      e->op = t.text;
      Next();
      // Skips the word and its '(' together; the lookahead above guaranteed the '('.
      Next();
      e->operands.push_back(Expression());
      Expect(")", "')'");
      --nesting_;
      Deepen(*e);
      return e;
    }
    if (At(TokenKind::kIdentifier)) return VariableRef();
    // Fail never returns, so no return statement follows.
    Fail(t.pos, "expected a value" + Describe());
  }

  ExprPtr VariableRef() {
    auto e = std::make_unique<Expr>();
    e->kind = ExprKind::kVariable;
    e->pos = Cur().pos;
    // After "sys." either an identifier or an integer is taken as the name, and keywords are not
    // refused there.
    if (Cur().IsWord("sys") && PeekTok().Is(".")) {
      Next();
      Next();
      if (!At(TokenKind::kIdentifier) && !At(TokenKind::kInteger))
        Fail(Cur().pos, "expected a system variable name after 'sys.'" + Describe());
      e->system = true;
      e->name = Cur().text;
      Next();
      // Key names such as sys.key_0 lex as "key_0"; nothing more to join.
    } else {
      e->name = Identifier("a variable name");
    }
    // "a[]" names the whole variable and takes no subscripts.
    if (Cur().Is("[") && PeekTok().Is("]")) {
      Next();
      Next();
      e->whole = true;
      return e;
    }
    // Further bracket groups append to the same operands, so a[1][2] parses like a[1, 2].
    while (Cur().Is("[")) {
      if (++nesting_ > kMaxNesting) Fail(Cur().pos, "the expression is nested too deeply");
      Next();
      e->subscripted = true;
      e->operands.push_back(Expression());
      while (Cur().Is(",")) {
        Next();
        e->operands.push_back(Expression());
      }
      Expect("]", "']'");
      --nesting_;
    }
    Deepen(*e);
    return e;
  }

  const std::vector<Token>& t_;
  Diagnostics& diag_;
  // Index of the current token; Next never lets it pass the last one.
  size_t i_ = 0;
  // Depth of open blocks, brackets, subscripts and unary operators, checked against kMaxNesting.
  int nesting_ = 0;
  bool unclosed_reported_ = false;  // an unclosed block of this top-level statement was reported
};

}  // namespace

bool IsKeyword(const std::string& word) {
  // Built once on first use; the lookup is exact and case-sensitive.
  static const std::set<std::string> kWords = {
      "global", "local", "persistent", "class", "int", "float", "str", "num", "const", "include", "sub",
      "if", "elif", "else", "while", "loop", "block", "break", "continue", "exit", "leave", "redo",
      "jump", "call", "return", "redim", "sys"};
  return kWords.count(word) != 0;
}

// A fresh Parser for each call, so no cursor or nesting state carries over between files.
ParsedFile Parse(const std::vector<Token>& tokens, Diagnostics& diag) { return Parser(tokens, diag).Run(); }

}  // namespace kr::krcom
