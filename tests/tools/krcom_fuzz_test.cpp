// Damaged and random sources end in errors, never in a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "tests/tools/krcom_test_util.h"

namespace kr::krcom {
namespace {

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
  ASSERT_TRUE(testing::CompileText(source).game) << testing::CompileText(source).errors;
  for (size_t n = 0; n < source.size(); ++n) {
    auto c = testing::CompileText(source.substr(0, n));
    if (!c.game) {
      EXPECT_FALSE(c.errors.empty()) << n;
    }
  }
}

TEST(KrcomFuzz, RandomBytesAndMutationsNeverCrash) {
  std::mt19937 rng(1234);
  const std::string sample = kSample;
  const std::string alphabet = "{}()[]<>=+-*/%&|^!~`#,.;:\"'\\\n >*xyzif loop sub call return 0123456789";
  for (int round = 0; round < 400; ++round) {
    std::string text;
    switch (round % 3) {
      case 0:  // random bytes
        for (int k = static_cast<int>(rng() % 200); k > 0; --k) text += static_cast<char>(rng() % 256);
        break;
      case 1:  // random tokens of the language
        for (int k = static_cast<int>(rng() % 300); k > 0; --k) text += alphabet[rng() % alphabet.size()];
        break;
      default: {  // the sample with a few bytes changed
        text = sample;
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
  std::string parens(100000, '(');
  auto c = testing::CompileText("int x\nx = " + parens + "\n");
  EXPECT_FALSE(c.game);
  EXPECT_NE(c.errors.find("nested too deeply"), std::string::npos) << c.errors.substr(0, 200);
  std::string blocks;
  for (int k = 0; k < 5000; ++k) blocks += "block {\n";
  c = testing::CompileText(blocks);
  EXPECT_FALSE(c.game);
  std::string minus(100000, '-');
  c = testing::CompileText("int x\nx = " + minus + "1\n");
  EXPECT_FALSE(c.game);
}

}  // namespace
}  // namespace kr::krcom
