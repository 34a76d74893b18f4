// The game of docs/first-game.md, built from the page's own code blocks the
// way the page says: compiled with krcom, packed with krpack and played
// headless with script arguments. A page that no longer matches
// docs/first-game/ or a step that no longer works fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "tests/support/game_folder.h"
#include "tests/support/picture_compare.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string ReadText(const fs::path& p) {
  const std::vector<uint8_t> bytes = testing::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// The code blocks that follow a "<!-- file: NAME -->" line, by NAME.
std::map<std::string, std::string> FileBlocks(const std::string& page) {
  std::map<std::string, std::string> out;
  const std::string marker = "<!-- file: ";
  for (size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const size_t name_end = page.find(" -->", at);
    const std::string name = page.substr(at + marker.size(), name_end - at - marker.size());
    const size_t open = page.find("```\n", name_end);
    const size_t close = page.find("\n```", open + 4);
    if (open == std::string::npos || close == std::string::npos) continue;
    out[name] = page.substr(open + 4, close - open - 4 + 1);
  }
  return out;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome RunTool(std::vector<std::string> argv) {
  platform::Subprocess::Options o;
  o.argv = std::move(argv);
  Outcome r;
  r.status = platform::RunProgram(o, 120000, &r.out, &r.err);
  return r;
}

// The "# name" / "v<number> ..." pairs of a dump, by name.
std::map<std::string, std::string> NamedValues(const std::string& dump) {
  std::map<std::string, std::string> out;
  std::string name;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(start, end - start);
    if (line.rfind("# ", 0) == 0) name = line.substr(2);
    else if (!name.empty() && line.rfind("v", 0) == 0) out[name] = line.substr(line.find(" : ") + 3);
    start = end + 1;
  }
  return out;
}

TEST(FirstGame, ThePageBuildsPacksAndPlays) {
  const fs::path docs(KR_DOCS_DIR);
  const std::map<std::string, std::string> blocks = FileBlocks(ReadText(docs / "first-game.md"));
  const std::vector<std::string> files = {"game.krp", "message_window.krs", "main.krs"};
  ASSERT_EQ(blocks.size(), files.size());

  TempFolder dir("first-game");
  const fs::path game = dir.path() / "first-game";
  for (const std::string& name : files) {
    ASSERT_TRUE(blocks.count(name)) << "docs/first-game.md shows no " << name;
    EXPECT_EQ(blocks.at(name), ReadText(docs / "first-game" / name))
        << "docs/first-game.md and docs/first-game/" << name << " differ";
    testing::WriteFile(game / name, blocks.at(name));
  }

  Outcome compiled = RunTool({KRCOM_BINARY, "-q", "--symbols", (game / "krsym.txt").string(), (game / "game.krp").string()});
  ASSERT_EQ(compiled.status, 0) << compiled.err;

  // Packed as the page shows: the compiled scripts in data.kpf, the two
  // settings files loose beside it.
  const fs::path dist = dir.path() / "dist";
  fs::create_directories(dir.path() / "pack");
  fs::create_directories(dist);
  fs::copy(game / "krbin", dir.path() / "pack" / "krbin", fs::copy_options::recursive);
  Outcome packed = RunTool({KRPACK_BINARY, "create", (dist / "data.kpf").string(), (dir.path() / "pack").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  for (const char* name : {"krcfg.dat", "krgame.txt", "krsym.txt"}) fs::copy_file(game / name, dist / name);

  struct Case {
    std::vector<std::string> args;
    int frames;
    const char* route;
    const char* pages;
    bool first_page_broken;  // still on the first page, which needs three lines
  } cases[] = {
      {{"auto", "1"}, 600, "1", "3", false},
      {{"auto", "2"}, 600, "2", "3", false},
      // Nobody clicks: at 2 frames a character the long first page is
      // drawn to its end and broken at the window's edge, then waits.
      {{}, 400, "0", "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " " + c.args[1]);
    const fs::path vars = dir.path() / "vars.txt";
    const fs::path shot = dir.path() / "shot.png";
    std::vector<std::string> argv = {KIRANO_BINARY, "--headless", "--fixed-clock", "--frames",
                                     std::to_string(c.frames), "--dump-vars", vars.string(),
                                     "--screenshot", shot.string(), dist.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome played = RunTool(argv);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err.find("error "), std::string::npos) << played.err;
    EXPECT_EQ(played.err.find("warning:"), std::string::npos) << played.err;

    std::map<std::string, std::string> v = NamedValues(ReadText(vars));
    EXPECT_EQ(v["route"], c.route);
    EXPECT_EQ(v["pages"], c.pages);
    if (c.first_page_broken) {
      // Characters of 11 pixels on lines from x 16 to 584 hold 51 of them,
      // which would end the first line in "lon|g". Broken between words the
      // lines are "Welcome ... This line is ", "long enough ... it at " and
      // "its right edge.": the pen stops after 15 characters of the third.
      EXPECT_EQ(v["mw_y"], "76");
      EXPECT_EQ(v["mw_x"], std::to_string(16 + 15 * 11));
      EXPECT_EQ(std::stoi(v["mw_i"]), std::stoi(v["mw_count"]) + 1);
    }

    // The blank layer filled sky blue above the window, the dark window box.
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    ASSERT_TRUE(testing::ReadPngPixels(shot, &w, &h, &px));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
    EXPECT_EQ(at(5, 5)[0], 0xEB);
    EXPECT_EQ(at(5, 5)[1], 0xCE);
    EXPECT_EQ(at(5, 5)[2], 0x87);
    EXPECT_LT(at(600, 450)[2], 0x60);  // inside the box, below the text
    if (c.first_page_broken) {
      // Where "lon" would end the first line (characters 49 to 51, text
      // rows 16 to 38 of the window at (20, 330)) the box shows no text;
      // the third line has text where its 11th to 15th characters stand.
      auto has_text = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x)
            if (at(x, y)[0] > 0xA0) return true;
        return false;
      };
      EXPECT_FALSE(has_text(20 + 16 + 48 * 11, 20 + 16 + 51 * 11, 330 + 16, 330 + 38));
      EXPECT_TRUE(has_text(20 + 16 + 10 * 11, 20 + 16 + 15 * 11, 330 + 76, 330 + 98));
    }
  }
}

}  // namespace
}  // namespace kr
