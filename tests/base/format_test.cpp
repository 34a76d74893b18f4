#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/truncate.h"

namespace kr {
namespace {

std::string F(std::string_view fmt, std::vector<FormatArg> args) { return FormatText(fmt, args); }

TEST(FormatText, FormatsLikePrintf) {
  struct Case {
    std::string_view fmt;
    std::vector<FormatArg> args;
    std::string expected;
  } cases[] = {
      {"[%s] %d", {std::string("a.png"), int64_t{42}}, "[a.png] 42"},
      {"%5d|%-4s|%03d", {int64_t{7}, std::string("ab"), int64_t{5}}, "    7|ab  |005"},
      {"%x %X %u", {int64_t{255}, int64_t{255}, int64_t{-1}}, "ff FF 4294967295"},
      {"%.2f %c %%", {0.126, int64_t{'A'}}, "0.13 A %"},
      {"%lld %I64d", {int64_t{1} << 40, int64_t{-3}}, "1099511627776 -3"},
      {"%.3s", {std::string("abcdef")}, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(F(c.fmt, c.args), c.expected) << c.fmt;
}

TEST(FormatText, HostileFormatsStayHarmless) {
  // Missing and mistyped arguments print nothing; %n is copied, never run;
  // a huge width is capped instead of allocating.
  EXPECT_EQ(F("%s%s%d|%n", {}), "|%n");
  EXPECT_EQ(F("%d", {std::string("text")}), "");
  EXPECT_EQ(F("%999999999d", {int64_t{1}}).size(), 4096u);
  EXPECT_EQ(F("trailing %", {}), "trailing %");
}

// A float for an integer conversion is truncated; NaN, infinities and
// values beyond 64 bits give INT64_MIN instead of an undefined conversion.
TEST(FormatText, FloatsForIntegerConversionsTruncateSafely) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string expected;
  } cases[] = {
      {-2.9, "-2"}, {kNaN, "-9223372036854775808"}, {kInf, "-9223372036854775808"},
      {-kInf, "-9223372036854775808"}, {1e300, "-9223372036854775808"}, {9223372036854775808.0, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(F("%lld", {c.value}), c.expected) << c.value;
  static_assert(TruncateToInteger(kNaN) == INT64_MIN && TruncateToInteger(-1e19) == INT64_MIN);
  static_assert(TruncateToInteger(-9223372036854775808.0) == INT64_MIN && TruncateToInteger(2.5) == 2);
}

}  // namespace
}  // namespace kr
