// The bundled demo, as a newcomer meets it: `kirano` started with no game
// folder finds the demo beside itself, plays its opening movie and shows
// its first page; and a player who clicks through it (the first click skips
// the movie) reaches the choice and answers it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/sjis.h"
#include "engine/engine.h"
#include "platform/posix_storage.h"
#include "platform/subprocess.h"
#include "platform/test_platform.h"
#include "sound/sound_system.h"
#include "tests/support/game_folder.h"
#include "tests/support/picture_compare.h"
#include "vm/machine.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The variable numbers krcom gave the demo's globals, from its symbol file.
std::map<std::string, uint16_t> DemoVariables() {
  std::map<std::string, uint16_t> numbers;
  std::ifstream in(KR_DEMO_SYMBOLS);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, name, number;
    words >> kind >> name >> number;
    if (kind == "var" && number.size() > 1 && number[0] == 'v')
      numbers[name] = static_cast<uint16_t>(std::stoi(number.substr(1)));
  }
  return numbers;
}

TEST(Demo, StartedWithoutAGameFolderShowsTheFirstPage) {
  TempFolder runtime{"kirano-demo-run"};
  const fs::path shot = runtime.path() / "first_page.png";
  platform::Subprocess::Options o;
  // 2.5 s of opening movie, 3 s of title, then the first page.
  o.argv = {KIRANO_BINARY, "--headless", "--fixed-clock", "--frames", "510", "--screenshot", shot.string()};
  o.environment = {{"XDG_RUNTIME_DIR", runtime.str()}, {"SDL_VIDEODRIVER", "dummy"}};
  o.working_folder = runtime.str();  // no game here: the demo beside the engine is found
  std::string out, err;
  ASSERT_EQ(platform::RunProgram(o, 120000, &out, &err), 0) << err;
  EXPECT_EQ(err.find("error "), std::string::npos) << err;
  const fs::path golden = fs::path(KR_DEMO_GOLDEN_DIR) / "first_page.png";
  if (std::getenv("KR_UPDATE_GOLDEN") != nullptr) fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
  // The pictures are drawn with floating point at build time; allow the
  // last bit of a channel to differ between builds.
  const std::string difference = testing::ComparePngFiles(golden, shot, 2);
  EXPECT_TRUE(difference.empty()) << difference << " (KR_UPDATE_GOLDEN=1 rewrites " << golden << ")";
}

// A player on the test platform: presses Enter (or clicks) every few frames
// to turn the pages; at the choice, either presses Down and Enter or clicks
// the first answer; then takes the hands off.
class DemoPlayer {
 public:
  enum class Hand { kKeyboard, kMouse };

  DemoPlayer(Hand hand, platform::FakeVideo& video) : hand_(hand), video_(video) {}

  void Act(engine::Engine& engine, uint16_t answer_var, uint16_t choosing_var) {
    const int64_t frame = engine.frames_run();
    if (frame == last_frame_ || engine.vm() == nullptr) return;
    last_frame_ = frame;
    if (frame >= release_at_) {
      video_.keys.fill(0);
      video_.cursor.buttons = 0;
    }
    if (frame < next_at_ || frame < 10) return;
    const vm::VariableStore& vars = engine.vm()->vars();
    if (vars.Integer(answer_var, 0) != 0) return;
    const bool choosing = vars.Integer(choosing_var, 0) != 0;
    if (hand_ == Hand::kKeyboard) {
      uint8_t key = 0x0D;  // Enter
      if (choosing && !moved_down_) {
        key = 0x28;  // Down
        moved_down_ = true;
      }
      video_.keys[key] = 0x80;
    } else {
      // The first answer's button is 460 x 52 at (170, 250) of the 800 x 600
      // screen; pages turn with a click anywhere.
      const platform::Rect client = video_.windows.begin()->second.client;
      const int x = choosing ? 170 + 230 : 400, y = choosing ? 250 + 26 : 520;
      video_.cursor.x = client.x + x;
      video_.cursor.y = client.y + y;
      video_.cursor.buttons = platform::kMouseLeft;
      video_.keys[1] = 0x80;
    }
    release_at_ = frame + 2;
    next_at_ = frame + 6;
  }

 private:
  Hand hand_;
  platform::FakeVideo& video_;
  int64_t last_frame_ = -1, release_at_ = 0, next_at_ = 0;
  bool moved_down_ = false;
};

TEST(Demo, APlayerReachesTheChoiceAndTheAnswerIsRecorded) {
  // The window shows the demo's caption; the answer lands in `answer`.
  const std::map<std::string, uint16_t> vars = DemoVariables();
  ASSERT_TRUE(vars.count("answer") && vars.count("choosing")) << "no symbols in " << KR_DEMO_SYMBOLS;
  struct Case {
    DemoPlayer::Hand hand;
    int64_t expected_answer;
  } cases[] = {{DemoPlayer::Hand::kKeyboard, 2}, {DemoPlayer::Hand::kMouse, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hand == DemoPlayer::Hand::kKeyboard ? "keyboard" : "mouse");
    platform::TestPlatform platform;
    engine::CommandLine cl;
    cl.game_dir = KR_DEMO_FOLDER;
    cl.frames = 900;
    cl.fixed_clock = true;
    engine::Engine engine(platform, cl);
    std::vector<std::string> errors;
    engine.errors().SetLineSink([&](const std::string& l) { errors.push_back(l); });
    DemoPlayer player(c.hand, platform.fake_video);
    platform.fake_video.pending.push_back({platform::WindowEvent::Type::kActivated, 1});
    platform.fake_video.on_poll = [&] { player.Act(engine, vars.at("answer"), vars.at("choosing")); };
    ASSERT_EQ(engine.Run(), engine::kExitNormal);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    ASSERT_NE(engine.vm(), nullptr);
    EXPECT_EQ(engine.vm()->vars().Integer(vars.at("answer"), 0), c.expected_answer);
    EXPECT_EQ(engine.vm()->vars().Integer(vars.at("choosing"), 0), 0);
    ASSERT_FALSE(platform.fake_video.windows.empty());
    EXPECT_EQ(sjis::ToUtf8(platform.fake_video.windows.begin()->second.desc.title), "桜の道 - Kirano デモ");
  }
}

// A reader who finishes the story (choosing the second answer) leaves a
// bookmark on the end card; back on the title, C continues: the answer and
// the place after the choice come back from the save file.
TEST(Demo, TheEndCardSavesABookmarkThatContinueGoesOnFrom) {
  const std::map<std::string, uint16_t> vars = DemoVariables();
  for (const char* name : {"answer", "choosing", "saved", "resumed", "mw_text"})
    ASSERT_TRUE(vars.count(name)) << name << " is not in " << KR_DEMO_SYMBOLS;
  platform::TestPlatform platform;
  engine::CommandLine cl;
  cl.game_dir = KR_DEMO_FOLDER;
  cl.frames = 2400;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  std::vector<std::string> errors;
  engine.errors().SetLineSink([&](const std::string& l) { errors.push_back(l); });
  platform::FakeVideo& video = platform.fake_video;
  video.pending.push_back({platform::WindowEvent::Type::kActivated, 1});

  enum class Phase { kReading, kLeavingEndCard, kAtTitle, kContinued } phase = Phase::kReading;
  int64_t last = -1, next_at = 10, release_at = 0, title_since = 0;
  bool moved_down = false;
  video.on_poll = [&] {
    const int64_t frame = engine.frames_run();
    if (frame == last || engine.vm() == nullptr) return;
    last = frame;
    if (frame >= release_at) video.keys.fill(0);
    const vm::VariableStore& v = engine.vm()->vars();
    const bool saved = v.Integer(vars.at("saved"), 0) != 0;
    const int64_t answer = v.Integer(vars.at("answer"), 0);
    if (phase == Phase::kReading && saved) phase = Phase::kLeavingEndCard;
    if (phase == Phase::kLeavingEndCard && answer == 0) {
      phase = Phase::kAtTitle;
      title_since = frame;
    }
    if (phase == Phase::kContinued || frame < next_at) return;
    uint8_t key = 0x0D;  // Enter turns pages and leaves the end card
    if (phase == Phase::kReading && v.Integer(vars.at("choosing"), 0) != 0 && !moved_down) {
      key = 0x28;  // Down: the second answer
      moved_down = true;
    }
    if (phase == Phase::kAtTitle) {
      if (frame < title_since + 10) return;
      key = 'C';
      phase = Phase::kContinued;
    }
    video.keys[key] = 0x80;
    release_at = frame + 2;
    next_at = frame + 6;
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  ASSERT_EQ(phase, Phase::kContinued) << "the reader never got back to the title";
  ASSERT_NE(engine.vm(), nullptr);
  const vm::VariableStore& v = engine.vm()->vars();
  EXPECT_EQ(v.Integer(vars.at("resumed"), 0), 1);
  EXPECT_EQ(v.Integer(vars.at("answer"), 0), 2);  // the title had set it to 0
  // The page on the screen is the first one after the second answer.
  const std::string* page = v.Text(vars.at("mw_text"), 0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(sjis::ToUtf8(*page).rfind("カフェかあ", 0), 0u) << sjis::ToUtf8(*page);
  // The save file lies in the application-data folder (krsfs.dat says 1).
  EXPECT_TRUE(platform.memory_storage.Exists("/home/player/.local/share/KIRANO_SaveData/KIRANO/save/demo.sd"));
}

// The bookmark outlives the run: a reader finishes the story (the second
// answer) and leaves; the next run, sharing the save folder on disk, offers
// C on the title and continues after the choice.
TEST(Demo, ABookmarkFromAnEarlierRunIsOfferedAndContinued) {
  const std::map<std::string, uint16_t> vars = DemoVariables();
  for (const char* name : {"answer", "choosing", "saved", "resumed", "mw_text"})
    ASSERT_TRUE(vars.count(name)) << name << " is not in " << KR_DEMO_SYMBOLS;
  TempFolder app_data{"kirano-demo-bookmark"};
  platform::PosixStorage disk;

  // Each run: a fresh engine on the same save folder; `act` presses keys,
  // `after` looks at the engine when the run is over.
  using Act = std::function<void(engine::Engine&, platform::FakeVideo&, int64_t)>;
  auto run = [&](int64_t frames, const Act& act, const std::function<void(engine::Engine&)>& after) {
    platform::TestPlatform platform;
    platform.fake_host.app_data = app_data.str();
    platform.storage_override = &disk;
    engine::CommandLine cl;
    cl.game_dir = KR_DEMO_FOLDER;
    cl.frames = frames;
    cl.fixed_clock = true;
    engine::Engine engine(platform, cl);
    std::vector<std::string> errors;
    engine.errors().SetLineSink([&](const std::string& l) { errors.push_back(l); });
    platform.fake_video.pending.push_back({platform::WindowEvent::Type::kActivated, 1});
    int64_t last = -1;
    platform.fake_video.on_poll = [&] {
      const int64_t frame = engine.frames_run();
      if (frame == last || engine.vm() == nullptr) return;
      last = frame;
      act(engine, platform.fake_video, frame);
    };
    EXPECT_EQ(engine.Run(), engine::kExitNormal);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
    ASSERT_NE(engine.vm(), nullptr);
    after(engine);
  };

  // Run 1: Enter every six frames (Down once at the choice) until the end
  // card has saved the bookmark, then hands off.
  int64_t next_at = 10;
  bool moved_down = false, saved = false;
  run(400, [&](engine::Engine& e, platform::FakeVideo& video, int64_t frame) {
    if (frame == next_at - 4) video.keys.fill(0);
    const vm::VariableStore& v = e.vm()->vars();
    saved = saved || v.Integer(vars.at("saved"), 0) != 0;
    if (saved || frame < next_at) return;
    uint8_t key = 0x0D;
    if (v.Integer(vars.at("choosing"), 0) != 0 && !moved_down) {
      key = 0x28;
      moved_down = true;
    }
    video.keys[key] = 0x80;
    next_at = frame + 6;
  }, [](engine::Engine&) {});
  ASSERT_TRUE(saved) << "the first run never reached the end card";
  ASSERT_TRUE(fs::exists(app_data.path() / "KIRANO_SaveData" / "KIRANO" / "save" / "demo.sd"));

  // Run 2: C on the title, after the movie has been skipped with Enter.
  run(
      300,
      [&](engine::Engine&, platform::FakeVideo& video, int64_t frame) {
        video.keys.fill(0);
        if (frame == 20) video.keys[0x0D] = 0x80;  // skips the movie
        if (frame >= 60 && frame < 63) video.keys['C'] = 0x80;
      },
      [&](engine::Engine& e) {
        const vm::VariableStore& v = e.vm()->vars();
        EXPECT_EQ(v.Integer(vars.at("saved"), 0), 1);
        EXPECT_EQ(v.Integer(vars.at("resumed"), 0), 1);
        EXPECT_EQ(v.Integer(vars.at("answer"), 0), 2);
        const std::string* page = v.Text(vars.at("mw_text"), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(sjis::ToUtf8(*page).rfind("カフェかあ", 0), 0u) << sjis::ToUtf8(*page);
      });
}

// The music fades in at the title, plays through the story and fades out
// over the end card; a page turn ticks.
TEST(Demo, TheMusicPlaysThroughTheStoryAndFadesOutAtTheEnd) {
  platform::TestPlatform platform;
  engine::CommandLine cl;
  cl.game_dir = KR_DEMO_FOLDER;
  cl.frames = 2400;
  cl.fixed_clock = true;
  engine::Engine engine(platform, cl);
  std::vector<std::string> errors;
  engine.errors().SetLineSink([&](const std::string& l) { errors.push_back(l); });
  platform.fake_video.pending.push_back({platform::WindowEvent::Type::kActivated, 1});
  // Enter every six frames until the music starts to fade out.
  int64_t fade_frame = -1;
  platform.fake_video.on_poll = [&] {
    const int64_t frame = engine.frames_run();
    platform.fake_video.keys.fill(0);
    if (fade_frame >= 0 || engine.sound() == nullptr || engine.trees() == nullptr) return;
    {
      std::lock_guard lock(engine.sound()->lock());
      sound::SoundNode* theme = engine.trees()->sounds.Find("S0/bgm/theme");
      if (theme && theme->payload->state == sound::kStateStopping) fade_frame = frame;
    }
    if (fade_frame < 0 && frame % 6 == 0) platform.fake_video.keys[0x0D] = 0x80;
  };
  ASSERT_EQ(engine.Run(), engine::kExitNormal);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  ASSERT_GT(fade_frame, 0) << "the end card was not reached";
  const std::vector<int16_t> played = platform.fake_audio.Played();
  auto peak = [&](int64_t from_frame, int64_t to_frame) {
    int p = 0;
    for (size_t i = static_cast<size_t>(from_frame * 735); i < static_cast<size_t>(to_frame * 735) && 2 * i + 1 < played.size(); ++i)
      p = std::max({p, std::abs(int(played[2 * i])), std::abs(int(played[2 * i + 1]))});
    return p;
  };
  // 735 frames of sound per frame at 60 frames a second.
  EXPECT_GT(peak(120, fade_frame), 3000);
  EXPECT_EQ(peak(fade_frame + 190, 2400), 0);
}

}  // namespace
}  // namespace kr
