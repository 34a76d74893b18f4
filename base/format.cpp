/*
 * Interprets printf-style format texts by hand. FormatText walks the format, parses each
 * conversion into a Spec and takes arguments in order from the span. Only numeric conversions
 * reach snprintf, through FormatOne, with a format rebuilt from the parsed Spec. Texts are cut and
 * padded here instead. FormatPrintf is the plain varargs path for formats built into the engine.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/truncate.h"

namespace kr {
namespace {

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conv = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Formats one numeric conversion through snprintf with a format the engine
// built itself, so only the value comes from outside.
template <class V>
std::string FormatOne(const Spec& s, const char* length, V v) {
  std::string f = "%" + s.flags;
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  f += length;
  f += s.conv;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), v);
  if (n < 0) return {};
  // Most results fit the stack buffer; a longer one, such as a width of 600 or %f of a huge
  // double, is formatted again into a string of the exact size.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), v);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Only an integer or a float counts as an integer argument; a text sets *ok to false and yields 0.
int64_t AsInt(const FormatArg& a, bool* ok) {
  *ok = true;
  if (auto* i = std::get_if<int64_t>(&a)) return *i;
  if (auto* d = std::get_if<double>(&a)) return TruncateToInteger(*d);
  *ok = false;
  return 0;
}

}  // namespace

std::string FormatText(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  size_t next = 0;
  // A conversion that reads an argument moves past it even when its type is unusable, so later
  // conversions stay aligned; once the list is used up, this returns null.
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  constexpr int kMaxField = 4096;  // a width of "%999999999d" must not allocate gigabytes
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    size_t start = i++;
    if (i >= fmt.size()) {
      out += '%';
      break;
    }
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    Spec s;
    while (i < fmt.size() && IsFlag(fmt[i])) s.flags += fmt[i++];
    auto read_number = [&](int* dst) {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        bool ok = false;
        const FormatArg* a = take();
        int64_t v = a ? AsInt(*a, &ok) : 0;
        *dst = static_cast<int>(v < 0 ? 0 : (v > kMaxField ? kMaxField : v));
        return;
      }
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        int64_t v = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
          v = v * 10 + (fmt[i++] - '0');
          if (v > kMaxField) v = kMaxField;
        }
        *dst = static_cast<int>(v);
      }
    };
    read_number(&s.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A '.' with no digits after it means precision 0, as in printf: "%.f" prints no decimals.
      s.precision = 0;
      read_number(&s.precision);
    }
    // Length modifiers are accepted and ignored: every integer is 64-bit here.
    while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'I' || fmt[i] == 'q' ||
                              fmt[i] == 'z' || fmt[i] == 'j' || fmt[i] == 't' || fmt[i] == '6' ||
                              fmt[i] == '4' || fmt[i] == '3' || fmt[i] == '2'))
      ++i;
    if (i >= fmt.size()) {
      // A conversion cut off by the end of the format is copied out unchanged: "%-5" stays "%-5".
      out.append(fmt.substr(start));
      break;
    }
    s.conv = fmt[i];
    switch (s.conv) {
      case 'd':
      case 'i': {
        const FormatArg* a = take();
        bool ok = false;
        int64_t v = a ? AsInt(*a, &ok) : 0;
        if (a && ok) out += FormatOne(s, "ll", static_cast<long long>(v));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        // Example: -1 under %u passes through uint32_t and prints 4294967295.
        const FormatArg* a = take();
        bool ok = false;
        int64_t v = a ? AsInt(*a, &ok) : 0;
        // A 32-bit engine printed %u and %x of 32-bit values.
        if (a && ok) out += FormatOne(s, "", static_cast<unsigned>(static_cast<uint32_t>(v)));
        break;
      }
      case 'c': {
        const FormatArg* a = take();
        bool ok = false;
        int64_t v = a ? AsInt(*a, &ok) : 0;
        // Only the low byte is printed: 321 under %c becomes 65, printed as 'A'.
        if (a && ok) out += FormatOne(s, "", static_cast<int>(static_cast<unsigned char>(v)));
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        const FormatArg* a = take();
        if (!a) break;
        double v = 0;
        if (auto* d = std::get_if<double>(a))
          v = *d;
        else if (auto* n = std::get_if<int64_t>(a))
          v = static_cast<double>(*n);
        else
          break;
        out += FormatOne(s, "", v);
        break;
      }
      case 's': {
        const FormatArg* a = take();
        if (!a) break;
        std::string text;
        if (auto* t = std::get_if<std::string>(a))
          text = *t;
        else if (auto* n = std::get_if<int64_t>(a))
          text = std::to_string(*n);
        else
          break;
        // Precision cuts by bytes: "%.3s" of "abcdef" gives "abc".
        if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) text.resize(s.precision);
        // Padding is spaces only, so the '0' flag has no effect here. Width 6 on "abc" puts three
        // spaces before it, or after it with '-'.
        size_t pad = s.width > 0 && text.size() < static_cast<size_t>(s.width) ? s.width - text.size() : 0;
        bool left = s.flags.find('-') != std::string::npos;
        if (!left) out.append(pad, ' ');
        out += text;
        if (left) out.append(pad, ' ');
        break;
      }
      case 'p':
        // The argument is consumed so the following ones stay aligned, but nothing is printed.
        take();
        break;
      default:
        // Unknown conversions (also %n) are copied, never executed.
        out.append(fmt.substr(start, i - start + 1));
        break;
    }
  }
  return out;
}

std::string FormatPrintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  // This call only measures the result and uses up ap, hence the copy ap2 for the real write.
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A failed or empty format gives an empty string; n + 1 leaves room for the terminator that
  // vsnprintf writes, which the resize then drops.
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace kr
