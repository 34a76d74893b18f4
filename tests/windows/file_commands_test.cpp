// Where the file command may write, and how it runs programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/sjis.h"
#include "platform/test_platform.h"
#include "resources/image_writers.h"
#include "tests/support/game_folder.h"
#include "windows/file_commands.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;

// The game folder holds Pictures and two links: one to the save folder and one to a folder that is
// not allowed. ScriptPaths gets the game folder plus the save folder as the places a name may
// resolve into.
struct PathsFixture {
  testing::TempFolder root{"kirano-paths"};
  fs::path game = root.path() / "game";
  fs::path save = root.path() / "data" / "save";
  fs::path elsewhere = root.path() / "elsewhere";
  ScriptPaths paths;
  PathsFixture() {
    fs::create_directories(game / "Pictures");
    fs::create_directories(save);
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, game / "out_link");
    fs::create_symlink(save, game / "save_link");
    paths = ScriptPaths(game, {save});
  }
  // The engine form of a host path.
  static std::string Engine(const fs::path& p) {
    // Converts a host path into the form scripts write: Shift-JIS with backslashes.
    std::string s = sjis::FromUtf8(p.string());
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
};

TEST(ScriptPaths, NamesStayInsideTheAllowedFolders) {
  PathsFixture f;
  struct Case {
    std::string name;
    bool allowed;
  };
  // Relative names resolve under the game folder. "..", links leading out, foreign absolute paths,
  // drive letters, server shares, the empty name and a name with an embedded NUL all resolve to
  // nothing.
  const Case cases[] = {
      {"a.png", true},
      {"new\\folder\\a.png", true},
      {"pictures\\A.PNG", true},               // an existing folder is found without regard to case
      {PathsFixture::Engine(f.save / "s.dat"), true},  // absolute, inside the save folder
      {"save_link\\s.dat", true},               // a link to another allowed folder
      {"..\\a.png", false},
      {"pictures\\..\\..\\a.png", false},
      {"out_link\\a.png", false},               // a link leading outside
      {PathsFixture::Engine(f.elsewhere / "a.png"), false},
      {"C:\\Windows\\a.png", false},
      {"\\\\server\\share\\a.png", false},
      {"", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(f.paths.Resolve(c.name).has_value(), c.allowed) << c.name;
  // An existing folder keeps its case on disk while the file name keeps the case given. Shift-JIS
  // names come back as UTF-8 host paths.
  EXPECT_EQ(f.paths.Resolve("pictures\\a.png"), f.game / "Pictures" / "a.png");
  EXPECT_EQ(f.paths.Resolve(sjis::FromUtf8("画像/絵.png")), f.game / "画像" / "絵.png");
}

TEST(SplitParameters, BlanksSeparateAndQuotesKeepThemTogether) {
  EXPECT_EQ(SplitParameters("a  b\tc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitParameters("\"two words\" x"), (std::vector<std::string>{"two words", "x"}));
  // A backslash-escaped quote stays as a literal quote, and an empty pair of quotes gives an empty
  // parameter.
  EXPECT_EQ(SplitParameters("say \\\"hi\\\" \"\""), (std::vector<std::string>{"say", "\"hi\"", ""}));
  EXPECT_EQ(SplitParameters(sjis::FromUtf8("名前 \"あ い\"")), (std::vector<std::string>{"名前", "あ い"}));
  EXPECT_TRUE(SplitParameters("   ").empty());
}

TEST(SaveSettings, QualitiesAndLevelsAreKeptInTheirRanges) {
  // Missing settings take defaults and others are clamped: PNG levels to 0..9, JPEG qualities to
  // 1..100, WebP qualities to at most 101.
  EXPECT_EQ(PngLevel(std::nullopt), 5);
  EXPECT_EQ(PngLevel(12), 9);
  EXPECT_EQ(PngLevel(-3), 0);
  EXPECT_EQ(JpegQuality(std::nullopt), 90);
  EXPECT_EQ(JpegQuality(0), 1);
  EXPECT_EQ(JpegQuality(500), 100);
  EXPECT_EQ(WebpQuality(std::nullopt), 90);
  EXPECT_EQ(WebpQuality(101), 101);
  EXPECT_EQ(WebpQuality(400), 101);
}

TEST(BmpWriter, TheFileTheFormatAsks) {
  // Two pixels wide, two high: rows of 6 bytes padded to 8, bottom row first.
  const std::vector<uint8_t> pixels = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  // Each input pixel is four bytes. The file keeps 24 bits per pixel, so the trailing 255 of each
  // pixel is not written.
  const std::vector<uint8_t> bmp = resources::EncodeBmp(pixels, 2, 2);
  ASSERT_EQ(bmp.size(), 54u + 16u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(bmp[2], 70);   // file size
  EXPECT_EQ(bmp[10], 54);  // data offset
  EXPECT_EQ(bmp[14], 40);  // info header size
  EXPECT_EQ(bmp[22], 2);   // positive height: bottom-up
  EXPECT_EQ(bmp[28], 24);
  // Bytes are copied in their given order. The bottom row (7 to 12) comes first, and each row is
  // padded with two zeros to 8 bytes.
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 54, bmp.end()),
            (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));
}

struct RunFixture {
  PathsFixture paths;
  platform::TestPlatform platform;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{platform.recording_dialogs, stop};
  // FileCommands gets the error reporter, the fake host that records what it opens, and the
  // allowed paths.
  FileCommands commands{{errors, platform.fake_host, paths.paths}};
};

TEST(FileCommand, RunsProgramsAndOpensAddressesButNothingOutside) {
  RunFixture f;
  testing::WriteFile(f.paths.game / "tool.sh", "#!/bin/sh\n");
  FileCommandRequest r;
  r.file = "tool.sh";
  r.run = true;
  r.parameters = "-v \"a b\"";
  ASSERT_TRUE(f.commands.Run(r, "file"));
  r = {};
  r.file = "https://example.org/?a=1";
  r.run_wait = true;
  ASSERT_TRUE(f.commands.Run(r, "file"));
  r = {};
  r.file = "..\\..\\bin\\sh";
  r.run = true;
  // A path leaving the game folder still returns true, yet nothing is opened, as the count of two
  // below shows.
  ASSERT_TRUE(f.commands.Run(r, "file"));
  const auto& opened = f.platform.fake_host.opened;
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].target, (f.paths.game / "tool.sh").string());
  // Parameters are split as SplitParameters does, so the quoted "a b" stays one argument; a plain
  // run does not wait.
  EXPECT_EQ(opened[0].args, (std::vector<std::string>{"-v", "a b"}));
  EXPECT_FALSE(opened[0].wait);
  EXPECT_EQ(opened[1].target, "https://example.org/?a=1");
  EXPECT_TRUE(opened[1].wait);
}

TEST(FileQuery, TheAssociatedProgramOfADataFile) {
  RunFixture f;
  testing::WriteFile(f.paths.game / "readme.txt", "x");
  f.platform.fake_host.programs[(f.paths.game / "readme.txt").string()] = "/usr/bin/mousepad";
  // The query of kind 1 finds readme.txt from "README.TXT ", with its different case and trailing
  // blank, and answers with the program the host associates with that file.
  FileQueryRequest q{1, "README.TXT ", 6};
  FileQueryAnswer a = f.commands.Query(q);
  EXPECT_TRUE(a.is_text);
  EXPECT_EQ(a.text, "/usr/bin/mousepad");
  // A disk path has no program: "".
  q.kind = 0;
  a = f.commands.Query(q);
  EXPECT_TRUE(a.is_text);
  EXPECT_EQ(a.text, "");
}

}  // namespace
}  // namespace kr::windows
