// Every engine thread at work at once, for the ThreadSanitizer build
// (docs/thread-sanitizer.md): a scene in frame-thread mode whose script
// loads pictures every frame (the decoder thread), announces others for
// preloading (the preload thread), moves layers (the image workers compose
// them) and starts sounds (the sound thread, on its own clock), while other
// starts of the same game knock on the running one's bring-forward socket
// (read by the main thread). The run must end cleanly; under
// ThreadSanitizer a race makes the run fail with its report.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/subprocess.h"
#include "tests/support/game_folder.h"
#include "tools/tones/tone_writer.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr char kScene[] = R"(// The stress scene.
int n
str pictures[4]
pictures[0] = "chara.png"
pictures[1] = "chara.webp"
pictures[2] = "tile.gif"
pictures[3] = "tile.bmp"
sound(name = "music", file = "music.ogg", count = 0, play = 1)
loop {
  n = n + 1
  file(file = pictures[(n + 1) % 4], preload = 1)
  layer(name = "bg", image = "bg.jpg", priority = 1, x = n % 7)
  layer(name = "stage/", width = 160, height = 120, priority = 5, x = n % 20, opacity = 128 + n % 128)
  layer(name = "stage/chara", image = pictures[n % 4], priority = 10, x = n % 50, y = 40)
  layer(name = "stage/copy", share = "stage/chara", priority = 11, x = 60 - n % 50, y = 10, blend = n % 3)
  if n % 5 == 0 {
    sound(name = "beep" + str(n % 3), file = "beep.wav", count = 1, play = 1, pan = n % 512)
  }
  wait(frames = 1)
}
)";

struct Outcome {
  int exit_code = -1;
  std::string err;
};

class ThreadStress : public ::testing::Test {
 protected:
  TempFolder game{"kirano-stress"};
  TempFolder runtime{"kirano-stress-run"};

  platform::Subprocess::Options Kirano(std::vector<std::string> args) const {
    platform::Subprocess::Options o;
    o.argv = {KIRANO_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // A real (SDL) run without a screen or a sound card: the folder guard
    // and its bring-forward socket exist only outside --headless.
    o.environment = {{"XDG_RUNTIME_DIR", runtime.str()},
                     {"SDL_VIDEODRIVER", "dummy"},
                     {"SDL_AUDIODRIVER", "dummy"},
                     {"HOME", runtime.str()},
                     {"LSAN_OPTIONS", "suppressions=" + std::string(KR_SOURCE_DIR) + "/tests/stress/lsan.supp"}};
    return o;
  }
};

TEST_F(ThreadStress, AFrameThreadSceneWithEveryThreadBusyEndsCleanly) {
  const fs::path pictures = fs::path(KR_SOURCE_DIR) / "tests/scripts/pictures/scene";
  for (const char* name : {"bg.jpg", "chara.png", "chara.webp", "tile.gif", "tile.bmp"})
    fs::copy_file(pictures / name, game.path() / name);
  testing::WriteFile(game.path() / "beep.wav", tones::WavFile(tones::Sine(880, 120)));
  testing::WriteFile(game.path() / "music.ogg", tones::OggFile(tones::Sine(441, 2000, 44100, 2)));
  testing::WriteFile(game.path() / "main.krs", std::string(kScene));
  {
    platform::Subprocess::Options c;
    c.argv = {KRCOM_BINARY, "-q", "--set", "frame_thread=1", "--set", "screen=160 120", "-o", game.str(),
              (game.path() / "main.krs").string()};
    std::string err;
    ASSERT_EQ(platform::RunProgram(c, 120000, nullptr, &err), 0) << err;
  }

  // The scene runs for 600 frames (about ten seconds at 60 frames per
  // second); meanwhile the game is started again and again.
  Outcome main_run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    main_run.exit_code = platform::RunProgram(Kirano({"--frames", "600", game.str()}), 600000, nullptr, &main_run.err);
    ended = true;
  });
  // The knocks begin once the running game listens (its socket exists);
  // one that comes after it ended runs two frames of its own.
  auto listening = [&] {
    for (const auto& e : fs::directory_iterator(runtime.path()))
      if (e.path().extension() == ".sock") return true;
    return false;
  };
  while (!ended && !listening()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int knocks = 0;
  std::string knock_errors;
  while (!ended) {
    std::string err;
    const int status = platform::RunProgram(Kirano({"--frames", "2", game.str()}), 120000, nullptr, &err);
    ++knocks;
    if (status != 0 || err.find("ThreadSanitizer") != std::string::npos) knock_errors += err;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  runner.join();
  RecordProperty("knocks", knocks);
  EXPECT_EQ(main_run.exit_code, 0) << main_run.err;
  EXPECT_EQ(main_run.err.find("ThreadSanitizer"), std::string::npos) << main_run.err;
  EXPECT_EQ(main_run.err.find("error "), std::string::npos) << main_run.err;
  EXPECT_EQ(main_run.err.find("already running"), std::string::npos) << main_run.err;
  EXPECT_TRUE(knock_errors.empty()) << knock_errors;
}

}  // namespace
}  // namespace kr
