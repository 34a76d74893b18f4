// The real `kirano` on games whose compiled data lies in packs: a ".kpf"
// in the game folder, and the pack carried by an executable made with
// `krpack embed`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "vm/compiled_files.h"
#include "resources/pack_format.h"
#include "resources/pack_writer.h"
#include "tests/support/game_folder.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

Outcome RunProcess(const std::vector<std::string>& argv, const std::string& runtime_dir,
                   const std::string& working_folder = "") {
  platform::Subprocess::Options o;
  o.argv = argv;
  o.working_folder = working_folder;
  o.environment = {{"XDG_RUNTIME_DIR", runtime_dir}, {"SDL_VIDEODRIVER", "dummy"}};
  Outcome r;
  r.exit_code = platform::RunProgram(o, 60000, &r.out, &r.err);
  return r;
}

class PackedGame : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteMinimalGame(game.path()); }

  Outcome RunEngine(const std::string& executable = KIRANO_BINARY) {
    return RunProcess({executable, "--headless", "--fixed-clock", "--frames", "5", game.str()}, runtime.str());
  }

  // Every file below the game's krbin folder, by its name in the engine's form.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> CompiledFiles() const {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const auto& entry : fs::directory_iterator(game.path() / "krbin"))
      files.emplace_back("krbin\\" + entry.path().filename().string(), testing::ReadFile(entry.path()));
    return files;
  }

  TempFolder game{"kirano-packed"};
  TempFolder runtime{"kirano-run"};
};

TEST_F(PackedGame, StartsWithItsCompiledDataInAPack) {
  const std::vector<uint8_t> pack = resources::BuildPack(CompiledFiles());
  fs::remove_all(game.path() / "krbin");
  {
    Outcome r = RunEngine();
    EXPECT_EQ(r.exit_code, 1) << "nothing to start from: " << r.err;
  }
  testing::WriteFile(game.path() / "pac" / "data.kpf", pack);
  Outcome r = RunEngine();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;
}

TEST_F(PackedGame, TheSameNameInTwoPacksStopsStartUp) {
  const std::vector<uint8_t> pack = resources::BuildPack(CompiledFiles());
  testing::WriteFile(game.path() / "one.kpf", pack);
  testing::WriteFile(game.path() / "two.kpf", pack);
  Outcome r = RunEngine();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("error 104150:"), std::string::npos) << r.err;
}

TEST_F(PackedGame, AnEmbeddedExecutableRunsFromItsOwnPack) {
  // krpack packs a folder holding krbin.
  TempFolder stage{"kirano-stage"};
  fs::copy(game.path() / "krbin", stage.path() / "krbin", fs::copy_options::recursive);
  TempFolder output{"kirano-stage-out"};
  const std::string packed = (output.path() / "data.kpf").string();
  Outcome created = RunProcess({KRPACK_BINARY, "-q", "create", packed, stage.str()}, runtime.str());
  ASSERT_EQ(created.exit_code, 0) << created.err;

  const std::string engine = (game.path() / "game-engine").string();
  Outcome embedded = RunProcess({KRPACK_BINARY, "-q", "embed", "-o", engine, KIRANO_BINARY, packed}, runtime.str());
  ASSERT_EQ(embedded.exit_code, 0) << embedded.err;

  // A broken loose configuration beside it: in embedded-pack mode the
  // carried pack is searched first, so the loose one is never read.
  testing::WriteFile(game.path() / "krbin" / "krcfg.kbn",
                     core::WriteEngineConfig(testing::SmallConfig(100, 200)));
  Outcome plain = RunEngine();
  EXPECT_EQ(plain.exit_code, 1) << plain.err;
  EXPECT_NE(plain.err.find("error 901020:"), std::string::npos) << plain.err;

  Outcome r = RunEngine(engine);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;

  // Started from elsewhere without a game folder, it takes its own folder.
  Outcome own = RunProcess({engine, "--headless", "--fixed-clock", "--frames", "5"}, runtime.str(), runtime.str());
  EXPECT_EQ(own.exit_code, 0) << own.err;
}

// A game made with its own identifier travels as one file: the executable
// carries its krgame.txt and a default krcfg.dat, and every positional
// argument goes to the script.
TEST_F(PackedGame, AnEmbeddedGameCarriesItsIdentityAndDefaultSettings) {
  TempFolder stage{"kirano-stage"};
  testing::WriteMinimalGame(stage.path(), testing::SmallConfig(), "LIGHTHOUSE");
  // One script variable, v1000 = 7, and the symbols file that names it,
  // packed along with the compiled scripts.
  vm::VariableTableInfo table;
  table.highest_variable = 1000;
  testing::WriteFile(stage.path() / "krbin" / "krt.kbn", vm::WriteVariableTableInfo(table));
  vm::VariableDefinitions defs;
  defs.records.push_back({.number = 1000, .int_value = 7});
  testing::WriteFile(stage.path() / "krbin" / "krv.kbn", vm::WriteVariableDefinitions(defs));
  testing::WriteFile(stage.path() / "krsym.txt", std::string("var beacon v1000 i 1\n"));
  const fs::path settings = stage.path() / "krcfg.dat";
  fs::rename(settings, runtime.path() / "default-krcfg.dat");
  testing::WriteFile(runtime.path() / "krgame.txt", std::string("game_id = LIGHTHOUSE\nmaker = Harbour Lights\n"));
  const std::string packed = (runtime.path() / "data.kpf").string();
  ASSERT_EQ(RunProcess({KRPACK_BINARY, "-q", "create", packed, stage.str()}, runtime.str()).exit_code, 0);

  TempFolder shipped{"kirano-shipped"};
  const std::string engine = (shipped.path() / "lighthouse").string();
  auto embed = [&](const std::vector<std::string>& carried) {
    std::vector<std::string> argv = {KRPACK_BINARY, "-q", "embed", "-o", engine};
    argv.insert(argv.end(), carried.begin(), carried.end());
    argv.insert(argv.end(), {KIRANO_BINARY, packed});
    Outcome made = RunProcess(argv, runtime.str());
    ASSERT_EQ(made.exit_code, 0) << made.err;
  };
  auto play = [&] {
    return RunProcess({engine, "--headless", "--fixed-clock", "--frames", "5", "1", "1"}, runtime.str(),
                      shipped.str());
  };

  embed({"--identity", (runtime.path() / "krgame.txt").string(), "--settings",
         (runtime.path() / "default-krcfg.dat").string()});
  {
    // The folder beside it holds nothing but the executable; "1 1" are the
    // script's arguments, not a game folder.
    Outcome r = play();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;
    // The variable dump names the variables by the symbols file the pack
    // carries.
    Outcome dumped = RunProcess({engine, "--headless", "--fixed-clock", "--frames", "5", "--dump-vars", "-"},
                                runtime.str(), shipped.str());
    EXPECT_EQ(dumped.exit_code, 0) << dumped.err;
    EXPECT_EQ(dumped.out, "# beacon\nv1000 i 1 : 7\n");
  }
  {
    // A player's own krcfg.dat wins over the carried one: a damaged one
    // (a folder of that name cannot be read) stops start-up.
    fs::create_directory(shipped.path() / "krcfg.dat");
    Outcome r = play();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    fs::remove(shipped.path() / "krcfg.dat");
  }

  // Without the carried settings there is no game, and it says so.
  embed({"--identity", (runtime.path() / "krgame.txt").string()});
  {
    Outcome r = play();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("krcfg.dat is missing"), std::string::npos) << r.err;
  }

  // Without the carried identity the scripts cannot be read, and the
  // message names the identifier in use.
  embed({"--settings", (runtime.path() / "default-krcfg.dat").string()});
  {
    Outcome r = play();
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("error 104010:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--game-id"), std::string::npos) << r.err;
    // --game-id still overrides what the executable carries.
    Outcome given = RunProcess({engine, "--headless", "--fixed-clock", "--frames", "5", "--game-id", "LIGHTHOUSE"},
                               runtime.str(), shipped.str());
    EXPECT_EQ(given.exit_code, 0) << given.err;
  }
}

TEST_F(PackedGame, AnExecutableWhoseMarkerHoldsZeroStopsWithFS) {
  std::vector<uint8_t> image = testing::ReadFile(KIRANO_BINARY);
  const std::vector<size_t> markers = resources::FindMarkerBlocks(image);
  ASSERT_EQ(markers.size(), 1u);
  const auto block = resources::MakeMarkerBlock(0);
  std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(markers[0]));
  const fs::path engine = game.path() / "broken-engine";
  testing::WriteFile(engine, image);
  fs::permissions(engine, fs::perms::owner_all);
  Outcome r = RunEngine(engine.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("FS"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kr
