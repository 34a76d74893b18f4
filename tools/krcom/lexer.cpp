/*
 * Turns UTF-8 script source into a token vector, converting text literals and message lines to
 * Shift-JIS on the way and reporting problems to a Diagnostics sink. Lex builds one Lexer per
 * file, and Run calls Step until the input is used up or the diagnostics are full. Step looks at
 * the next character and hands off to Identifier, Number, Text, Message or Punct, each of which
 * consumes its token and appends it to out_. All of these share the position fields i_, line_ and
 * col_, which move only through Advance and AdvanceByte. depth_ and line_start_ carry bracket
 * nesting and start-of-statement state between steps, deciding when a line break becomes kNewline
 * and when '>' opens a message. ToShiftJis applies the same conversion to a standalone string.
 */
#include "tools/krcom/lexer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/sjis.h"

namespace kr::krcom {
namespace {

// One UTF-8 sequence at s[i]: its code point and length; a malformed
// sequence gives length 0.
uint32_t DecodeUtf8(const std::string& s, size_t i, int* length) {
  // ASCII bytes stand for themselves. Otherwise the top bits of the lead byte give the number of
  // continuation bytes: 0xE3 matches 1110xxxx, so extra is 2 and the sequence is three bytes long.
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) {
    *length = 1;
    return b;
  }
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  *length = 0;
  // Rejects a sequence whose last byte would lie at or past the end of the string, before any
  // continuation byte is read. Length stays 0 for this and every later rejection.
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return 0;
  // The lead byte keeps fewer payload bits as the sequence grows: 0x3F >> 1 = 0x1F keeps five bits
  // for two bytes, 0x0F four bits for three, and 0x07 three bits for four.
  uint32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0 with extra 1, which is below kMin[1] = 0x80, so this two-byte
  // form of NUL is refused.
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *length = extra + 1;
  return cp;
}

// Appends the Shift-JIS bytes for cp: a code below 0x100 is one byte, anything larger is written
// high byte first. NUL, and any character sjis::EncodeChar cannot encode, returns false before out
// is touched.
bool AppendShiftJis(uint32_t cp, std::string* out) {
  if (cp == 0) return false;
  int32_t code = sjis::EncodeChar(cp);
  if (code < 0) return false;
  if (code < 0x100) {
    *out += static_cast<char>(code);
  } else {
    *out += static_cast<char>(code >> 8);
    *out += static_cast<char>(code & 0xFF);
  }
  return true;
}

// Formats a code point for diagnostics with at least four hex digits: 0x3000 gives U+3000 and 0x41
// gives U+0041.
std::string CodePointName(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", cp);
  return buf;
}

// Every code point from 0x80 up can start an identifier, except the ideographic space and the
// byte-order mark, which Step skips as blanks.
bool IsIdentStart(uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' ||
         (cp >= 0x80 && cp != 0x3000 && cp != 0xFEFF);
}
bool IsIdentChar(uint32_t cp) { return IsIdentStart(cp) || (cp >= '0' && cp <= '9'); }

class Lexer {
 public:
  // Keeps references to text and diag, so both must outlive the Lexer. Lex makes one Run on it.
  Lexer(const std::string& text, int file, Diagnostics& diag) : s_(text), file_(file), diag_(diag) {}

  std::vector<Token> Run() {
    // A byte-order mark at the start is not part of the text.
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) i_ = 3;
    while (i_ < s_.size() && !diag_.full()) Step();
    Token end;
    end.kind = TokenKind::kNewline;
    end.pos = Here();
    // The list always ends in kNewline followed by kEnd, so the last statement is closed even
    // without a trailing line break. An empty input gives just these two tokens.
    if (out_.empty() || out_.back().kind != TokenKind::kNewline) out_.push_back(end);
    end.kind = TokenKind::kEnd;
    out_.push_back(end);
    // Moves out_ away, so a Lexer can be run only once.
    return std::move(out_);
  }

 private:
  Pos Here() const { return {file_, line_, col_}; }
  // Returns NUL past the end, so look-ahead tests such as Peek(1) == '/' need no bounds check.
  char Peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  void Advance(size_t bytes) {
    // Every call steps over whole characters; columns count characters.
    while (bytes > 0 && i_ < s_.size()) {
      int len = 1;
      // Only the length is used here. A malformed byte is counted as one column, the same as a
      // valid one-byte character.
      DecodeUtf8(s_, i_, &len);
      if (len == 0) len = 1;
      if (s_[i_] == '\n') {
        ++line_;
        col_ = 1;
      } else {
        ++col_;
      }
      i_ += static_cast<size_t>(len);
      // For example, Advance(2) over a three-byte character moves three bytes and one column and
      // then stops, because bytes drops to 0.
      bytes = bytes > static_cast<size_t>(len) ? bytes - static_cast<size_t>(len) : 0;
    }
  }
  // Steps exactly one byte and one column without decoding, for bytes already known to be single
  // ASCII characters or malformed bytes to skip.
  void AdvanceByte() {
    if (s_[i_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++i_;
  }

  // Every emitted token clears the line-start state, so a '>' that follows any token on the line
  // is read as punctuation, not a message.
  void Emit(TokenKind kind, Pos pos, std::string text = {}) {
    Token t;
    t.kind = kind;
    t.pos = pos;
    t.text = std::move(text);
    out_.push_back(std::move(t));
    line_start_ = false;
  }
  // Collapses runs of statement ends into one kNewline and drops any before the first token, so
  // blank lines and repeated ';' produce nothing.
  void EmitNewline(Pos pos) {
    if (!out_.empty() && out_.back().kind == TokenKind::kNewline) return;
    if (out_.empty()) return;
    Emit(TokenKind::kNewline, pos);
  }

  void Step() {
    const char c = Peek();
    if (c == '\n') {
      // Inside ( or [ a line break only moves the position, which lets an expression continue on
      // the next line.
      if (depth_ == 0) EmitNewline(Here());
      AdvanceByte();
      // Set even inside brackets, but Step opens a message only when depth_ is 0.
      line_start_ = true;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      AdvanceByte();
      return;
    }
    if (c == '/' && Peek(1) == '/') {
      while (i_ < s_.size() && s_[i_] != '\n') Advance(1);
      return;
    }
    if (c == '/' && Peek(1) == '*') {
      Pos start = Here();
      Advance(2);
      while (i_ < s_.size() && !(s_[i_] == '*' && Peek(1) == '/')) Advance(1);
      if (i_ >= s_.size()) {
        diag_.Error(start, "unterminated comment");
        return;
      }
      Advance(2);
      return;
    }
    int len = 0;
    const uint32_t cp = DecodeUtf8(s_, i_, &len);
    // A malformed byte is reported and skipped on its own, so decoding resumes at the very next
    // byte.
    if (len == 0) {
      diag_.Error(Here(), "invalid UTF-8 byte in the source");
      AdvanceByte();
      return;
    }
    if (cp == 0x3000 || cp == 0xFEFF) {  // ideographic space
      Advance(static_cast<size_t>(len));
      return;
    }
    // '>' starts a message only when it opens a statement (at the start of a line or after ';')
    // and is outside brackets. Anywhere else it falls through to Punct.
    if (c == '>' && line_start_ && depth_ == 0) {
      Message();
      return;
    }
    // Identifiers are tested before numbers. IsIdentStart excludes digits, so a leading digit
    // always goes to Number.
    if (IsIdentStart(cp)) {
      Identifier();
      return;
    }
    if (c >= '0' && c <= '9') {
      Number();
      return;
    }
    if (c == '"' || c == '\'') {
      Text(c);
      return;
    }
    Punct();
  }

  void Identifier() {
    Pos pos = Here();
    size_t start = i_;
    while (i_ < s_.size()) {
      int len = 0;
      uint32_t cp = DecodeUtf8(s_, i_, &len);
      if (len == 0 || !IsIdentChar(cp)) break;
      Advance(static_cast<size_t>(len));
    }
    Emit(TokenKind::kIdentifier, pos, s_.substr(start, i_ - start));
  }

  void Number() {
    Pos pos = Here();
    size_t start = i_;
    Token t;
    t.pos = pos;
    // A leading 0 followed by x or b, in either case, selects base 16 or base 2. Every other
    // number, including one with a leading 0, is read as decimal.
    if (Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X' || Peek(1) == 'b' || Peek(1) == 'B')) {
      const int base = (Peek(1) == 'x' || Peek(1) == 'X') ? 16 : 2;
      Advance(2);
      uint64_t v = 0;
      int digits = 0;
      bool big = false;
      while (i_ < s_.size()) {
        char d = s_[i_];
        // Characters outside 0-9, a-f and A-F map to 99, and in base 2 every digit above 1 is also
        // at least the base. So the loop stops at the first non-digit without consuming it.
        int value = d >= '0' && d <= '9'   ? d - '0'
                    : d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                           : 99;
        if (value >= base) break;
        // Overflow is detected before multiplying: in base 16, any v above UINT64_MAX >> 4 would
        // lose its top bits when multiplied by 16.
        if (v > (UINT64_MAX >> (base == 16 ? 4 : 1))) big = true;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(value);
        ++digits;
        AdvanceByte();
      }
      if (digits == 0) diag_.Error(pos, "a number needs digits after its base prefix");
      if (big) diag_.Error(pos, "the number does not fit in 64 bits");
      // Hexadecimal and binary literals give the 64-bit pattern as written.
      t.kind = TokenKind::kInteger;
      t.integer = v;
      t.too_big = false;
      t.text = s_.substr(start, i_ - start);
      // For example, 0b102 stops before the 2. IsIdentChar accepts the 2, so it is reported here
      // instead of being read as a second number.
      if (i_ < s_.size() && IsIdentChar(static_cast<uint8_t>(s_[i_])))
        diag_.Error(Here(), "unexpected character after a number");
      out_.push_back(std::move(t));
      line_start_ = false;
      return;
    }
    while (Peek() >= '0' && Peek() <= '9') AdvanceByte();
    bool real = false;
    // A dot makes the number a float only when a digit follows it. In 1.x the dot is left for
    // Punct.
    if (Peek() == '.' && Peek(1) >= '0' && Peek(1) <= '9') {
      real = true;
      AdvanceByte();
      while (Peek() >= '0' && Peek() <= '9') AdvanceByte();
    }
    // An exponent needs a digit after e, with at most one sign in between: 1e5 and 2E-3 are
    // floats. In 1e the e is left over and reported by the check after the number.
    if ((Peek() == 'e' || Peek() == 'E') &&
        ((Peek(1) >= '0' && Peek(1) <= '9') ||
         ((Peek(1) == '+' || Peek(1) == '-') && Peek(2) >= '0' && Peek(2) <= '9'))) {
      real = true;
      AdvanceByte();
      if (Peek() == '+' || Peek() == '-') AdvanceByte();
      while (Peek() >= '0' && Peek() <= '9') AdvanceByte();
    }
    t.text = s_.substr(start, i_ - start);
    if (real) {
      t.kind = TokenKind::kFloat;
      // strtod reads the exact token text, which holds only digits, a dot and an exponent. A value
      // beyond double range comes back infinite and is reported.
      t.real = std::strtod(t.text.c_str(), nullptr);
      if (!std::isfinite(t.real)) diag_.Error(pos, "the number is too large for a float");
    } else {
      t.kind = TokenKind::kInteger;
      uint64_t v = 0;
      bool overflow = false;
      for (char d : t.text) {
        uint64_t digit = static_cast<uint64_t>(d - '0');
        // The test runs before v is multiplied, so overflow is caught even though v then wraps.
        // Any value above 18446744073709551615 sets the flag.
        if (v > (UINT64_MAX - digit) / 10) overflow = true;
        v = v * 10 + digit;
      }
      // 2^63 itself passes, since it fits only as the magnitude of -2^63, and too_big flags it.
      // 9223372036854775809 and anything larger is an error and yields 0.
      if (overflow || v > (1ull << 63)) {
        diag_.Error(pos, "the number does not fit in 64 bits");
        v = 0;
      }
      t.integer = v;
      t.too_big = v == (1ull << 63);
    }
    if (i_ < s_.size() && IsIdentChar(static_cast<uint8_t>(s_[i_]))) diag_.Error(Here(), "unexpected character after a number");
    out_.push_back(std::move(t));
    line_start_ = false;
  }

  // Reads a literal in either quote character. The closing quote must match the opening one, and
  // the literal may not cross a line break. The value is built directly in Shift-JIS.
  void Text(char quote) {
    Pos pos = Here();
    AdvanceByte();
    std::string value;
    while (true) {
      if (i_ >= s_.size() || s_[i_] == '\n') {
        diag_.Error(pos, "unterminated text");
        // The partial value is dropped and no token is emitted. The error points at the opening
        // quote.
        return;
      }
      const char c = s_[i_];
      if (c == quote) {
        AdvanceByte();
        break;
      }
      if (c == '\\') {
        Pos esc = Here();
        AdvanceByte();
        const char e = Peek();
        switch (e) {
          case 'n': value += '\n'; AdvanceByte(); continue;
          case 't': value += '\t'; AdvanceByte(); continue;
          case '\\': value += '\\'; AdvanceByte(); continue;
          case '"': value += '"'; AdvanceByte(); continue;
          case '\'': value += '\''; AdvanceByte(); continue;
          case 'x': {
            AdvanceByte();
            int v = 0, digits = 0;
            while (digits < 2) {
              char d = Peek();
              int value_of = d >= '0' && d <= '9'   ? d - '0'
                             : d >= 'a' && d <= 'f' ? d - 'a' + 10
                             : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                    : -1;
              if (value_of < 0) break;
              v = v * 16 + value_of;
              ++digits;
              AdvanceByte();
            }
            // Exactly two hex digits are required, so \x4 followed by a non-hex character is an
            // error. A zero byte is refused as well.
            if (digits != 2 || v == 0) {
              diag_.Error(esc, "\\x needs two hexadecimal digits of a byte other than 00");
            } else {
              value += static_cast<char>(v);
            }
            continue;
          }
          default:
            diag_.Error(esc, "unknown escape in a text (use \\n \\t \\\\ \\\" \\' or \\xHH)");
            // The character after the backslash is not consumed here, so the next pass reads it
            // into the value as an ordinary character.
            continue;
        }
      }
      int len = 0;
      uint32_t cp = DecodeUtf8(s_, i_, &len);
      if (len == 0) {
        diag_.Error(Here(), "invalid UTF-8 byte in a text");
        AdvanceByte();
        continue;
      }
      // An unencodable character is reported but still stepped over, so lexing goes on and the
      // token is emitted without that character.
      if (!AppendShiftJis(cp, &value))
        diag_.Error(Here(), "character " + CodePointName(cp) + " has no Shift-JIS (code page 932) code");
      Advance(static_cast<size_t>(len));
    }
    // A \x lead byte with nothing after it would pair with the closing quote
    // when the engine reads the text back.
    size_t k = 0;
    while (k < value.size()) k += sjis::IsLeadByte(static_cast<uint8_t>(value[k])) ? 2 : 1;
    if (k > value.size()) diag_.Error(pos, "the text ends in the first byte of a two-byte character");
    Emit(TokenKind::kText, pos, std::move(value));
  }

  // "> text" up to the end of the line; one blank after '>' is not part of
  // the text, trailing blanks are dropped. \n, \t and \\ are escapes.
  void Message() {
    Pos pos = Here();
    AdvanceByte();
    if (Peek() == ' ') AdvanceByte();
    std::string value;
    size_t keep = 0;  // length without trailing blanks
    while (i_ < s_.size() && s_[i_] != '\n') {
      const char c = s_[i_];
      if (c == '\\' && (Peek(1) == 'n' || Peek(1) == 't' || Peek(1) == '\\')) {
        value += Peek(1) == 'n' ? '\n' : Peek(1) == 't' ? '\t' : '\\';
        keep = value.size();
        Advance(2);
        continue;
      }
      int len = 0;
      uint32_t cp = DecodeUtf8(s_, i_, &len);
      if (len == 0) {
        diag_.Error(Here(), "invalid UTF-8 byte in a message");
        AdvanceByte();
        continue;
      }
      // A carriage return just before the line break, or at the end of the input, is dropped, so
      // CRLF files give the same message as LF files. Any other carriage return is kept.
      if (cp == '\r' && (i_ + 1 >= s_.size() || s_[i_ + 1] == '\n')) {
        AdvanceByte();
        continue;
      }
      if (!AppendShiftJis(cp, &value)) {
        diag_.Error(Here(), "character " + CodePointName(cp) + " has no Shift-JIS (code page 932) code");
      } else if (cp != ' ' && cp != '\t' && cp != 0x3000) {
        keep = value.size();
      }
      Advance(static_cast<size_t>(len));
    }
    value.resize(keep);
    Emit(TokenKind::kMessage, pos, std::move(value));
  }

  void Punct() {
    // Two-character operators are tried first, so <= becomes one token rather than < followed by
    // =.
    static const char* const kTwo[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "==", "!=",
                                       "<=", ">=", "&&", "||", "++", "--"};
    Pos pos = Here();
    for (const char* p : kTwo) {
      if (Peek() == p[0] && Peek(1) == p[1]) {
        Advance(2);
        Emit(TokenKind::kPunct, pos, p);
        return;
      }
    }
    const char c = Peek();
    static const std::string kOne = "()[]{},.=+-*/%<>&|^!~`#:;";
    // Anything outside the operator set is reported and skipped as a whole character. Printable
    // ASCII is shown in quotes, everything else as U+XXXX.
    if (kOne.find(c) == std::string::npos) {
      int len = 0;
      uint32_t cp = DecodeUtf8(s_, i_, &len);
      diag_.Error(pos, "unexpected character " + (cp >= 0x20 && cp < 0x7F ? "'" + std::string(1, c) + "'"
                                                                           : CodePointName(cp)));
      Advance(len > 0 ? static_cast<size_t>(len) : 1);
      return;
    }
    AdvanceByte();
    // ';' yields no token of its own. It ends the statement like a line break, even inside
    // brackets, and lets a message start right after it.
    if (c == ';') {
      EmitNewline(pos);
      line_start_ = true;
      return;
    }
    // Closing brackets never take depth_ below zero, so a stray ) cannot cause later line breaks
    // to be swallowed.
    if (c == '(' || c == '[') ++depth_;
    if ((c == ')' || c == ']') && depth_ > 0) --depth_;
    // A line break inside brackets continues the statement; a brace ends
    // any bracket a broken statement left open, so later lines are read
    // normally again.
    if (c == '{' || c == '}') depth_ = 0;
    Emit(TokenKind::kPunct, pos, std::string(1, c));
  }

  const std::string& s_;
  int file_;
  Diagnostics& diag_;
  size_t i_ = 0;
  int line_ = 1, col_ = 1;
  int depth_ = 0;
  bool line_start_ = true;
  std::vector<Token> out_;
};

}  // namespace

// Each call lexes one file, and file_index goes into every token position.
std::vector<Token> Lex(const std::string& text, int file_index, Diagnostics& diag) {
  return Lexer(text, file_index, diag).Run();
}

// Positions advance per code point, as in the lexer. On an error the byte or character is skipped
// and conversion goes on, so out holds every convertible character and each bad one is reported.
bool ToShiftJis(const std::string& utf8, Pos pos, Diagnostics& diag, std::string* out) {
  out->clear();
  bool ok = true;
  for (size_t i = 0; i < utf8.size();) {
    int len = 0;
    uint32_t cp = DecodeUtf8(utf8, i, &len);
    if (len == 0 || !AppendShiftJis(cp, out)) {
      diag.Error(pos, len == 0 ? "invalid UTF-8 byte" : "character " + CodePointName(cp) +
                                                            " has no Shift-JIS (code page 932) code");
      ok = false;
      len = len == 0 ? 1 : len;
    }
    // Tests the first byte of the sequence, which equals '\n' only for a one-byte line break.
    if (utf8[i] == '\n') {
      ++pos.line;
      pos.col = 1;
    } else {
      ++pos.col;
    }
    i += static_cast<size_t>(len);
  }
  return ok;
}

}  // namespace kr::krcom
