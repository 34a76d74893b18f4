// The sound commands run by the engine on the test platform: the window
// losing the focus (an event of the test platform) pauses the game's sound
// in background mode 0 and getting it back resumes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.h"
#include "platform/test_platform.h"
#include "sound/sound_commands.h"
#include "tests/support/game_folder.h"
#include "tests/vm/vm_harness.h"
#include "tools/tones/tone_writer.h"

namespace kr::sound {
namespace {

using platform::WindowEvent;
namespace vt = vm::test;

// Peak of the left channel between two times (ms) of the output.
int Peak(const std::vector<int16_t>& played, int from_ms, int to_ms) {
  int peak = 0;
  for (size_t i = static_cast<size_t>(from_ms) * 441 / 10; i < static_cast<size_t>(to_ms) * 441 / 10 && 2 * i < played.size(); ++i)
    peak = std::max(peak, std::abs(int(played[2 * i])));
  return peak;
}

TEST(SoundInTheEngine, TheFocusPausesTheGamesSoundInBackgroundMode0) {
  testing::TempFolder folder("kirano-sound");
  core::EngineConfig config = testing::SmallConfig();
  config.sound_mode = 1;
  testing::WriteMinimalGame(folder.path(), config);
  testing::WriteFile(folder.path() / "tone.wav", tones::WavFile(tones::Sine(441, 3000)));

  vt::TestGame game;
  auto decl = [&](int code, int id, uint8_t kind) {
    auto& args = game.commands.commands[static_cast<size_t>(code)].arguments;
    if (args.size() <= static_cast<size_t>(id)) args.resize(static_cast<size_t>(id) + 1);
    args[static_cast<size_t>(id)] = {"a" + std::to_string(id), kind, 0};
  };
  for (int id = 0; id <= 13; ++id) decl(kSoundCommand, id, id == 0 || id == 2 ? vm::kArgText : vm::kArgNumber);
  for (int id = 0; id <= 7; ++id) decl(93, id, vm::kArgNumber);
  vt::ScriptBuilder& s = game.Script(0);
  s.Label("SYSTEM_START");
  s.Emit(93, {vt::A(1, vt::Int(0))});  // background mode 0, while the window is active
  s.Emit(kSoundCommand, {vt::A(0, vt::Str("bgm")), vt::A(2, vt::Str("tone.wav")), vt::A(3, vt::Int(1))});
  s.Stop();
  for (const auto& [name, bytes] : game.Files()) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    testing::WriteFile(folder.path() / path, bytes);
  }

  platform::TestPlatform platform;
  platform.fake_video.pending.push_back({WindowEvent::Type::kActivated, 1});
  int turn = 0;
  // The focus goes after 30 turns of the window's messages and comes back
  // 30 turns later; the scripts pause meanwhile too (background mode 0),
  // so the times are taken from the output as it stands then.
  int lost_ms = -1, back_ms = -1;
  auto output_ms = [&] { return static_cast<int>(platform.fake_audio.Played().size() / 2 * 10 / 441); };
  platform.fake_video.on_poll = [&] {
    ++turn;
    if (turn == 31) {
      lost_ms = output_ms();
      platform.fake_video.pending.push_back({WindowEvent::Type::kDeactivated, 1});
    }
    if (turn == 61) {
      back_ms = output_ms();
      platform.fake_video.pending.push_back({WindowEvent::Type::kActivated, 1});
    }
  };
  engine::CommandLine cl;
  cl.game_dir = folder.str();
  cl.frames = 90;
  cl.fixed_clock = true;
  std::vector<std::string> lines;
  {
    engine::Engine engine(platform, cl);
    engine.errors().SetLineSink([&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(engine.Run(), engine::kExitNormal);
  }
  EXPECT_TRUE(lines.empty());
  const std::vector<int16_t> played = platform.fake_audio.Played();
  // With a fixed clock the sound is stepped once a frame, and no frame
  // runs while the scripts are paused: the output holds for as long as the
  // focus is away, and the sound goes on when it comes back.
  ASSERT_GT(lost_ms, 300);
  EXPECT_LT(back_ms - lost_ms, 50);
  ASSERT_GE(played.size(), 2u * 441 * static_cast<size_t>(back_ms + 400) / 10);
  EXPECT_GT(Peak(played, 100, lost_ms - 50), 16000);
  EXPECT_GT(Peak(played, back_ms + 100, back_ms + 400), 16000);
}

}  // namespace
}  // namespace kr::sound
