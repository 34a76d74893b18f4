/*
 * Writes and reads the expression byte code. ExpressionWriter appends tokens to one growing buffer
 * in the order they are called, which is postfix order: operands come before the operator or
 * closing bracket that uses them. The reading side undoes that. TextLiteralValue recovers a text
 * operand the way the engine reads it. DecodeExpression replays the tokens on a stack of text
 * fragments to build infix text, and reports damage as a marked string instead of failing.
 */
#include "tools/krcom/expression_code.h"

#include <cstdio>
#include <cstring>

#include "base/sjis.h"

namespace kr::krcom {

// Header is opcode, then the operand length as two little-endian bytes. For example, Op(')') gives
// the three bytes ')' 00 00.
void ExpressionWriter::Token(char opcode, const void* operand, size_t n) {
  bytes_.push_back(static_cast<uint8_t>(opcode));
  bytes_.push_back(static_cast<uint8_t>(n & 0xFF));
  bytes_.push_back(static_cast<uint8_t>(n >> 8));
  const auto* p = static_cast<const uint8_t*>(operand);
  bytes_.insert(bytes_.end(), p, p + n);
}

// The value's two's-complement bytes are laid out little-endian first, so each shorter form is
// just a prefix of them. For example, 300 (0x012C) does not fit int8 but fits int16, giving 'W' 02
// 00 2C 01; -1 gives 'B' 01 00 FF.
void ExpressionWriter::Integer(int64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  if (v >= INT8_MIN && v <= INT8_MAX) {
    Token('B', b, 1);
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    Token('W', b, 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    Token('I', b, 4);
  } else {
    Token('L', b, 8);
  }
}

// Always 8 operand bytes: the IEEE bits of the double, little-endian, with no shortening.
void ExpressionWriter::Float(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  Token('F', b, 8);
}

bool ExpressionWriter::Text(std::string_view sjis) {
  // The engine turns \\ into \, \n into a line feed and \t into a tab; a
  // backslash before any other byte is dropped. Escaping every backslash,
  // line feed and tab leaves no backslash in front of a quote byte.
  std::string body;
  // Marks bytes that stand alone in the escaped body. Trail bytes of double-byte characters are
  // skipped because the reader also skips them, so they can equal the quote byte without ending
  // the text.
  bool used[256] = {};
  for (size_t i = 0; i < sjis.size(); ++i) {
    const auto c = static_cast<uint8_t>(sjis[i]);
    if (sjis::IsLeadByte(c) && i + 1 < sjis.size()) {
      body += sjis[i];
      body += sjis[i + 1];
      ++i;
      continue;
    }
    if (c == '\\') {
      body += "\\\\";
    } else if (c == '\n') {
      body += "\\n";
    } else if (c == '\t') {
      body += "\\t";
    } else {
      body += static_cast<char>(c);
    }
  }
  for (size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<uint8_t>(body[i]);
    if (sjis::IsLeadByte(c) && i + 1 < body.size()) {
      ++i;
      continue;
    }
    used[c] = true;
  }
  int quote = -1;
  // Preferred quote bytes are tried first. For example, for the text say "hi" the double quote is
  // used, so ' becomes the quote.
  for (char candidate : std::string("\"'`|~^$@!?")) {
    if (!used[static_cast<uint8_t>(candidate)]) {
      quote = static_cast<uint8_t>(candidate);
      break;
    }
  }
  // Fallback to the first unused byte from 0x01 up. Backslash, 'n' and 't' are excluded because
  // the reader treats them as escapes before it checks for the quote.
  for (int b = 1; quote < 0 && b < 0x80; ++b) {
    if (!used[b] && b != '\\' && b != 'n' && b != 't') quote = b;
  }
  if (quote < 0) return false;
  std::string operand;
  operand += static_cast<char>(quote);
  operand += body;
  operand += static_cast<char>(quote);
  Token('M', operand.data(), operand.size());
  return true;
}

void ExpressionWriter::Variable(char opcode, uint8_t prefix, uint16_t number) {
  // Operand is the prefix byte, then the number little-endian: prefix '#' with number 5 gives 23
  // 05 00.
  uint8_t b[3] = {prefix, static_cast<uint8_t>(number & 0xFF), static_cast<uint8_t>(number >> 8)};
  Token(opcode, b, 3);
}

void ExpressionWriter::Op(char opcode) { Token(opcode, nullptr, 0); }

// ---- Reading ----

std::string TextLiteralValue(std::span<const uint8_t> operand) {
  std::string out;
  if (operand.empty()) return out;
  // The first operand byte names the quote. Reading stops at the first unescaped quote byte or at
  // the end of the operand.
  const uint8_t quote = operand[0];
  for (size_t i = 1; i < operand.size(); ++i) {
    const uint8_t c = operand[i];
    if (sjis::IsLeadByte(c) && i + 1 < operand.size()) {
      out += static_cast<char>(c);
      out += static_cast<char>(operand[++i]);
      continue;
    }
    if (c == quote) break;
    if (c == '\\' && i + 1 < operand.size()) {
      const uint8_t e = operand[++i];
      if (e == '\\') {
        out += '\\';
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 't') {
        out += '\t';
      } else if (e == quote) {
        break;
      } else {
        // The loop's ++i reads e again as an ordinary byte. So the two bytes \x yield x.
        --i;  // the backslash is dropped; the byte is read normally
      }
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

namespace {

std::string Quote(const std::string& sjis_text) {
  std::string out = "\"";
  // Converts to UTF-8 first, then escapes line feed, tab, double quote and backslash so the dump
  // shows the text on one line.
  for (char c : sjis::ToUtf8(sjis_text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string VariableName(uint8_t prefix, uint16_t number) {
  std::string s;
  // A prefix of 0 shows nothing: number 12 reads as v12, with '#' it reads as #v12.
  if (prefix == '`' || prefix == '#') s += static_cast<char>(prefix);
  return s + "v" + std::to_string(number);
}

// Returns null for an unknown opcode, which DecodeExpression reports as damage.
const char* BinaryName(char op) {
  switch (op) {
    case '+': return "+";
    case '-': return "-";
    case '*': return "*";
    case '/': return "/";
    case '%': return "%";
    case '=': return "==";
    case '!': return "!=";
    case '<': return "<";
    case '>': return ">";
    case 'S': return "<=";
    case 'Z': return ">=";
    case '&': return "&&";
    case '|': return "||";
    case 'A': return "&";
    case 'O': return "|";
    case '^': return "^";
    case ',': return ",";
    default: return nullptr;
  }
}

}  // namespace

std::string DecodeExpression(std::span<const uint8_t> code) {
  struct Item {
    std::string text;
    // False once an item is the result of a binary operator, so it is bracketed when used as an
    // operand.
    bool atom = true;
    int bracket = -1;  // open 'V' bracket: index into `brackets`
  };
  std::vector<Item> stack;
  std::vector<std::string> brackets;  // variable names of open brackets
  // The message also shows everything decoded so far, joined by spaces.
  auto bad = [&](const std::string& why) {
    std::string partial;
    for (const auto& it : stack) partial += (partial.empty() ? "" : " ") + it.text;
    return "<damaged expression: " + why + (partial.empty() ? "" : " after " + partial) + ">";
  };
  size_t i = 0;
  while (i < code.size()) {
    if (i + 3 > code.size()) return bad("token cut short");
    const char op = static_cast<char>(code[i]);
    const size_t n = static_cast<size_t>(code[i + 1]) | static_cast<size_t>(code[i + 2]) << 8;
    if (i + 3 + n > code.size()) return bad("operand cut short");
    std::span<const uint8_t> operand = code.subspan(i + 3, n);
    i += 3 + n;
    // Reads up to `bytes` bytes little-endian; a shorter operand leaves the upper bytes zero.
    auto le = [&](size_t bytes) {
      uint64_t v = 0;
      for (size_t k = 0; k < bytes && k < operand.size(); ++k) v |= static_cast<uint64_t>(operand[k]) << (8 * k);
      return v;
    };
    switch (op) {
      case 'B': stack.push_back({std::to_string(static_cast<int8_t>(le(1)))}); break;
      case 'W': stack.push_back({std::to_string(static_cast<int16_t>(le(2)))}); break;
      case 'I': stack.push_back({std::to_string(static_cast<int32_t>(le(4)))}); break;
      case 'L': stack.push_back({std::to_string(static_cast<int64_t>(le(8)))}); break;
      case 'F': {
        uint64_t bits = le(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        std::string s = buf;
        // Keeps a whole-valued float from reading like an integer: 2.0 prints as "2" and becomes
        // "2.0". The n also matches "inf" and "nan", so those are left as they are.
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        stack.push_back({s});
        break;
      }
      case 'M': stack.push_back({Quote(TextLiteralValue(operand))}); break;
      case 'H':
      case 'v': {
        if (n < 3) return bad("short variable token");
        // le(3) packs prefix, low and high bytes; shifting out the prefix leaves the number. For
        // 23 05 00 that is 0x000523 >> 8 = 5.
        std::string name = VariableName(operand[0], static_cast<uint16_t>(le(3) >> 8));
        stack.push_back({op == 'v' ? name + "[]" : name});
        break;
      }
      // Pushes an open-bracket mark; the subscripts that follow stack above it until ')'.
      case 'V': {
        if (n < 3) return bad("short variable token");
        brackets.push_back(VariableName(operand[0], static_cast<uint16_t>(le(3) >> 8)));
        Item mark;
        mark.text = brackets.back() + "[";
        mark.bracket = static_cast<int>(brackets.size()) - 1;
        stack.push_back(mark);
        break;
      }
      // Collects the items above the nearest mark as comma-separated subscripts. For example, V
      // v3, B 1, B 2, ')' gives v3[1, 2]. The nearest mark is always the last bracket opened,
      // which is why brackets.pop_back matches it.
      case ')': {
        size_t k = stack.size();
        while (k > 0 && stack[k - 1].bracket < 0) --k;
        if (k == 0) return bad("')' without a bracket");
        std::string s = brackets[static_cast<size_t>(stack[k - 1].bracket)] + "[";
        for (size_t j = k; j < stack.size(); ++j) s += (j > k ? ", " : "") + stack[j].text;
        s += "]";
        stack.resize(k - 1);
        brackets.pop_back();
        stack.push_back({s});
        break;
      }
      case 'R':
      case 's':
      case 'i': {
        // A bracket mark is not a value, so an operator applied straight to one counts as damage.
        if (stack.empty() || stack.back().bracket >= 0) return bad("operator without operand");
        Item& top = stack.back();
        if (op == 'R') {
          top.text = "-" + (top.atom ? top.text : "(" + top.text + ")");
        } else {
          top.text = std::string(op == 's' ? "str(" : "num(") + top.text + ")";
        }
        top.atom = true;
        break;
      }
      default: {
        const char* name = BinaryName(op);
        if (!name) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "unknown opcode 0x%02X", static_cast<uint8_t>(op));
          return bad(buf);
        }
        if (stack.size() < 2 || stack.back().bracket >= 0 || stack[stack.size() - 2].bracket >= 0)
          return bad(std::string("'") + name + "' without two operands");
        Item right = std::move(stack.back());
        stack.pop_back();
        Item& left = stack.back();
        // Only non-atomic operands are bracketed. For example, B 1, B 2, '+', B 3, '*' gives (1 +
        // 2) * 3.
        left.text = (left.atom ? left.text : "(" + left.text + ")") + " " + name + " " +
                    (right.atom ? right.text : "(" + right.text + ")");
        left.atom = false;
        break;
      }
    }
  }
  if (!brackets.empty()) return bad("unclosed bracket");
  std::string out;
  // Code that leaves several values is shown with each value separated by " ; ".
  for (size_t k = 0; k < stack.size(); ++k) out += (k ? " ; " : "") + stack[k].text;
  return out;
}

}  // namespace kr::krcom
