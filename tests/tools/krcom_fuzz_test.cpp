// Damaged and random sources end in errors, never in a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "tests/tools/krcom_test_util.h"

namespace kr::krcom {
namespace {

// Covers constants, arrays, a Shift-JIS text, a label, loop, if/elif/else, while, a call with
// named and += arguments, a message line and a sub, so truncation cuts through each construct in
// turn.
const char kSample[] =
    "const N = 3\n"
    "int total, grid[N, 2]\n"
    "str name = \"名前\"\n"
    "*SYSTEM_START\n"
    "loop N {\n"
    "  if total > 2 { break } elif total == 1 { total += 2 } else { total++ }\n"
    "}\n"
    "while total < 10 { total = total * 2 + grid[1, 1] }\n"
    "layer(name = \"bg\", image = \"bg\" + str(total), priority = 1, x += 4)\n"
    "> テキスト\\n\n"
    "message_end()\n"
    "total = call add(1, 2.5, name)\n"
    "sub add(int a, float b, str c) {\n"
    "  block { if a { return a + b } }\n"
    "  return 0\n"
    "}\n";

TEST(KrcomFuzz, EveryTruncationOfAValidScriptCompilesOrFailsCleanly) {
  const std::string source = kSample;
  // The untruncated source must compile, so a failure later on comes from the cut and not from the
  // sample itself.
  ASSERT_TRUE(testing::CompileText(source).game) << testing::CompileText(source).errors;
  // n runs from 0 (empty source) to size-1, so every proper prefix is tried, including cuts inside
  // multibyte UTF-8 characters.
  for (size_t n = 0; n < source.size(); ++n) {
    auto c = testing::CompileText(source.substr(0, n));
    // A prefix can still be valid, for example one ending at a line break, so only failed compiles
    // are required to carry a message.
    if (!c.game) {
      EXPECT_FALSE(c.errors.empty()) << n;
    }
  }
}

TEST(KrcomFuzz, RandomBytesAndMutationsNeverCrash) {
  // The fixed seed makes every round reproducible, and the failing round number is printed with
  // the expectation.
  std::mt19937 rng(1234);
  const std::string sample = kSample;
  const std::string alphabet = "{}()[]<>=+-*/%&|^!~`#,.;:\"'\\\n >*xyzif loop sub call return 0123456789";
  // round % 3 cycles the three modes, giving 134 rounds of random bytes and 133 of each other
  // mode.
  for (int round = 0; round < 400; ++round) {
    std::string text;
    switch (round % 3) {
      case 0:  // random bytes
        // Between 0 and 199 bytes, so an empty source is also tried.
        for (int k = static_cast<int>(rng() % 200); k > 0; --k) text += static_cast<char>(rng() % 256);
        break;
      case 1:  // random tokens of the language
        for (int k = static_cast<int>(rng() % 300); k > 0; --k) text += alphabet[rng() % alphabet.size()];
        break;
      default: {  // the sample with a few bytes changed
        text = sample;
        // Four random positions are overwritten, possibly the same one twice, which can split
        // UTF-8 sequences in the Japanese texts.
        for (int k = 0; k < 4; ++k) text[rng() % text.size()] = static_cast<char>(rng() % 256);
        break;
      }
    }
    auto c = testing::CompileText(text);
    if (!c.game) {
      EXPECT_FALSE(c.errors.empty()) << round;
    }
  }
}

TEST(KrcomFuzz, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // 100000 opening parentheses that are never closed; a parser recursing once per level would
  // overflow the stack long before reaching the end.
  std::string parens(100000, '(');
  auto c = testing::CompileText("int x\nx = " + parens + "\n");
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("nested too deeply"), std::string::npos) << c.errors.substr(0, 200);
  std::string blocks;
  // 5000 unclosed blocks only have to fail; no particular message is required.
  for (int k = 0; k < 5000; ++k) blocks += "block {\n";
  c = testing::CompileText(blocks);
  EXPECT_FALSE(c.game);
  // 100000 unary minus signs in a row before a single operand.
  std::string minus(100000, '-');
  c = testing::CompileText("int x\nx = " + minus + "1\n");
  EXPECT_FALSE(c.game);
}

// "1 + 1 + ... + 1" with `terms` terms.
std::string Sum(int terms, const std::string& first = "1") {
  // Sum(3) gives "1 + 1 + 1"; Sum(3, "d1") gives "d1 + 1 + 1"; a count below 2 returns just
  // `first`.
  std::string s = first;
  for (int k = 1; k < terms; ++k) s += " + 1";
  return s;
}

// Accepting 1000 terms and refusing 1001 pins the depth limit to exactly that boundary.
TEST(KrcomFuzz, LongFlatExpressionsAreRefusedWithoutExhaustingTheStack) {
  // A left-associative chain builds a tree as deep as it is long.
  EXPECT_TRUE(testing::CompileText("int x\nx = " + Sum(1000) + "\n").game);
  auto c = testing::CompileText("int x\nx = " + Sum(1001) + "\n");
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("main.krs:2:"), std::string::npos) << c.errors.substr(0, 200);
  EXPECT_NE(c.errors.find("error: the expression is nested too deeply"), std::string::npos) << c.errors.substr(0, 200);
  // The same refusal is required in an assignment, a constant definition and an if condition.
  for (const std::string& source : {"int x\nx = " + Sum(100000) + "\n", "const C = " + Sum(100000) + "\n",
                                    "int x\nif " + Sum(100000) + " { x = 1 }\n"}) {
    c = testing::CompileText(source);
    EXPECT_FALSE(c.game);
    EXPECT_NE(c.errors.find("nested too deeply"), std::string::npos) << c.errors.substr(0, 200);
  }
}

TEST(KrcomFuzz, LongChainsOfConstantsAreRefusedWithoutExhaustingTheStack) {
  // Declared from the top of the chain down, so evaluating the first one
  // recurses through all the others.
  auto chain = [](int length) {
    std::string s;
    // chain(3) gives "const c3 = c2 + 1", "const c2 = c1 + 1", "const c1 = c0 + 1", "const c0 =
    // 0", then "x = c3", so every constant refers to one declared after it.
    for (int k = length; k > 0; --k) s += "const c" + std::to_string(k) + " = c" + std::to_string(k - 1) + " + 1\n";
    return s + "const c0 = 0\nint x\nx = c" + std::to_string(length) + "\n";
  };
  auto c = testing::CompileText(chain(1000));
  ASSERT_TRUE(c.game) << c.errors.substr(0, 200);
  // 20000 links must be refused with the chain message and not crash.
  c = testing::CompileText(chain(20000));
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("is built on a chain of constants that is too long"), std::string::npos)
      << c.errors.substr(0, 200);
  // Deep expressions along the chain count too: each of these constants
  // names the next at the bottom of a 1000-level tree.
  std::string deep;
  // Only 51 constants, far fewer than the 1000 that chain(1000) accepts, so the refusal must come
  // from the expression depth added up along the chain.
  for (int k = 0; k < 50; ++k)
    deep += "const d" + std::to_string(k) + " = " + Sum(1000, "d" + std::to_string(k + 1)) + "\n";
  deep += "const d50 = 0\n";
  c = testing::CompileText(deep);
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("chain of constants that is too long"), std::string::npos) << c.errors.substr(0, 200);
}

TEST(KrcomFuzz, BracketsAndSubscriptsNestAsDeepAsTheEngineAllows) {
  // brackets(2) gives "int x\nx = ((1))\n".
  auto brackets = [](int depth) {
    return "int x\nx = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
  };
  // 150 levels of parentheses must still compile.
  EXPECT_TRUE(testing::CompileText(brackets(150)).game) << testing::CompileText(brackets(150)).errors.substr(0, 200);
  // The engine reads subscripts nested 128 deep; one more is refused.
  auto subscripts = [](int depth) {
    std::string e = "0";
    // subscripts(2) gives "a[a[0]]"; every index evaluates to 0, which lies inside a[2].
    for (int k = 0; k < depth; ++k) e = "a[" + e + "]";
    return "int a[2], x\nx = " + e + "\n";
  };
  auto c = testing::CompileText(subscripts(128));
  EXPECT_TRUE(c.game) << c.errors.substr(0, 200);
  c = testing::CompileText(subscripts(129));
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("subscripts are nested more than 128 deep"), std::string::npos) << c.errors.substr(0, 200);
}

}  // namespace
}  // namespace kr::krcom
