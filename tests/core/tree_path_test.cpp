#include "core/tree_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kr::core {
namespace {

struct PathCase {
  const char* base;
  std::string path;
  std::string expected;
  bool group;
};

class NormalisePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(NormalisePathTest, Normalises) {
  const PathCase& c = GetParam();
  Result<NormalisedPath> r = NormalisePath(c.path, c.base);
  ASSERT_TRUE(r.ok()) << "error " << r.error().number;
  EXPECT_EQ(r->path, c.expected);
  EXPECT_EQ(r->group, c.group);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalisePathTest,
    ::testing::Values(
        // Plain names are joined to the base.
        PathCase{"W0", "bg", "W0/bg", false}, PathCase{"", "SYSTEM", "SYSTEM", false},
        PathCase{"W0", "", "W0", false},
        // Climbing and dropping.
        PathCase{"W0/b", "../a", "W0/a", false}, PathCase{"W0/b", "../../../a", "a", false},
        PathCase{"W0", "a/./b", "W0/a/b", false}, PathCase{"W0", "./a", "W0/a", false},
        PathCase{"W0", "a/b/../c", "W0/a/c", false}, PathCase{"", "b/../", "", false},
        // Two dots at the very end, and dots inside names, are copied.
        PathCase{"W0", "..", "W0/..", false}, PathCase{"W0", "a/..", "W0/a/..", false},
        PathCase{"W0", "...", "W0/...", false}, PathCase{"", "image/bg.png", "image/bg.png", false},
        // Absolute paths and a leading slash.
        PathCase{"W0", ":/x", "x", false}, PathCase{"W0", ":x", "x", false},
        PathCase{"W0", ":W1/x", "W1/x", false}, PathCase{"W0", "/x", "W0/x", false},
        PathCase{"", "/x", "x", false},
        // Repeated slashes are kept; a trailing slash names a group.
        PathCase{"W0", "a//b", "W0/a//b", false}, PathCase{"W0", "a/", "W0/a", true},
        PathCase{"W0", "a/./", "W0/a", true}, PathCase{"W0", "./", "W0", true},
        PathCase{"M0", ":/M1/sub/", "M1/sub", true},
        // Shift-JIS characters are copied whole: 0x5C and 0x2F after a lead
        // byte are trail bytes, not separators or reserved characters.
        PathCase{"W0", "\x95\x5C", "W0/\x95\x5C", false},
        PathCase{"W0", "a/\x95\x5C/", "W0/a/\x95\x5C", true},
        PathCase{"W0", "\x95/x/", "W0/\x95/x", true},
        PathCase{"W0/\x95/", "../a", "W0/a", false},
        // A lead byte cut off at the end stands alone.
        PathCase{"W0", "a/\x95", "W0/a/\x95", false}));

TEST(NormalisePathBlanks, BlankIsError100242) {
  for (const char* path : {"a b", "a/b c/", "../x y", " ", "a\tb"}) {
    Result<NormalisedPath> r = NormalisePath(path, "W0");
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().number, 100242) << path;
  }
}

TEST(NormalisePathBlanks, AllowedWhenAsked) {
  Result<NormalisedPath> r = NormalisePath("my pics/a b.png", "", /*allow_blanks=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, "my pics/a b.png");
  r = NormalisePath("x y", "W0", /*allow_blanks=*/true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->path, "W0/x y");
}

}  // namespace
}  // namespace kr::core
