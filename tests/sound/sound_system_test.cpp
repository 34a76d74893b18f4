// The sound thread: device start-up and its messages, the watchdog, the
// keep-alive sound, the operation queue, the fade engine, the focus and
// pause rules, device loss. Stepped mode on the test clock makes every
// cycle happen where the test says.
#include "sound/sound_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include "base/sjis.h"
#include "core/engine_lock.h"
#include "platform/test_platform.h"
#include "tools/tones/tone_writer.h"
#include "core/error_report.h"

namespace kr::sound {
namespace {

using platform::AudioOpenResult;

struct Fixture {
  explicit Fixture(int32_t mode = 1, bool stepped = true, uint32_t watchdog_ms = 3000,
                   std::function<std::thread(std::function<void()>)> start_thread = {}) {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    (void)tree.Create("S0", true, 0, std::make_unique<SoundRecord>());
    files["tone.wav"] = tones::WavFile(tones::Sine(441, 3000));
    SoundSystemContext c;
    c.clock = &p.fixed_clock;
    c.dialogs = &p.recording_dialogs;
    c.errors = &errors;
    c.output = &p.fake_audio;
    c.converter = &p.fake_converter;
    c.tree = &tree;
    c.stop_flag = &stop;
    c.start_thread = std::move(start_thread);
    c.read_file = [this](std::string_view name, std::vector<uint8_t>* bytes) {
      ++reads;
      auto it = files.find(std::string(name));
      if (it == files.end()) return false;
      *bytes = it->second;
      return true;
    };
    SoundSystemOptions o;
    o.mode = mode;
    o.stepped = stepped;
    o.watchdog_ms = watchdog_ms;
    sound = std::make_unique<SoundSystem>(std::move(c), o);
  }
  ~Fixture() { sound->Stop(); }

  // A node below "S0" with a record; a group when the path ends with '/'.
  SoundNode* Make(std::string path) {
    const bool group = path.ends_with('/');
    if (group) path.pop_back();
    std::lock_guard lock(sound->lock());
    auto n = tree.Create("S0/" + path, group, kScriptSoundOrder, std::make_unique<SoundRecord>());
    return n.ok() ? *n : nullptr;
  }
  // A loaded sound (what sound set with a file does).
  SoundNode* Loaded(const std::string& path, const std::string& file = "tone.wav") {
    SoundNode* n = Make(path);
    {
      std::lock_guard lock(sound->lock());
      n->payload->kind = kKindWav;
    }
    sound->WaitForOperation(sound->Post(n, kOpLoad, 0, file));
    return n;
  }
  // Advances the clock and lets the sound thread serve one cycle.
  void Frame(uint32_t ms = 20) {
    p.fixed_clock.Advance(ms);
    sound->Step();
  }
  SoundRecord Copy(SoundNode* n) = delete;
  uint8_t State(SoundNode* n) {
    std::lock_guard lock(sound->lock());
    return n->payload->state;
  }
  int32_t Volume(SoundNode* n) {
    std::lock_guard lock(sound->lock());
    return n->payload->volume;
  }
  bool HasRing(SoundNode* n) {
    std::lock_guard lock(sound->lock());
    return n->payload->ring != nullptr;
  }
  // Peak of the left channel of the frames played from `from` on.
  int Peak(size_t from) {
    const std::vector<int16_t> played = p.fake_audio.Played();
    int peak = 0;
    for (size_t i = 2 * from; i < played.size(); i += 2) peak = std::max(peak, std::abs(int(played[i])));
    return peak;
  }
  size_t FramesPlayed() { return p.fake_audio.Played().size() / 2; }

  platform::TestPlatform p;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{p.recording_dialogs, stop};
  std::vector<std::string> lines;
  SoundTree tree;
  std::map<std::string, std::vector<uint8_t>> files;
  int reads = 0;
  std::unique_ptr<SoundSystem> sound;
};

TEST(SoundSystem, WithoutSoundNoDeviceIsOpened) {
  Fixture f(/*mode=*/0);
  ASSERT_EQ(f.sound->Start(), 0);
  EXPECT_EQ(f.sound->mode(), 0);
  EXPECT_EQ(f.p.fake_audio.opens(), 0);
  EXPECT_EQ(f.tree.Find("ROOT"), nullptr);
  EXPECT_TRUE(f.p.recording_dialogs.boxes.empty());
}

TEST(SoundSystem, ADeviceThatCannotOpenIsToldOnceAndTheEngineRunsSilently) {
  struct Case {
    AudioOpenResult result;
    int32_t mode;
    const char* text;  // null: no box
  } cases[] = {
      {AudioOpenResult::kNoDriver, 1, "サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。"},
      {AudioOpenResult::kNoDriver, 2,
       "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"},
      {AudioOpenResult::kBusy, 2,
       "サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。"},
      {AudioOpenResult::kOutOfMemory, 1, "メモリ不足です。"},
      {AudioOpenResult::kInvalidFormat, 1, "無効なパラメータです。"},
      {AudioOpenResult::kFailed, 1, nullptr},
  };
  for (const Case& c : cases) {
    Fixture f(c.mode);
    f.p.fake_audio.open_result = c.result;
    ASSERT_EQ(f.sound->Start(), 0);
    EXPECT_EQ(f.sound->mode(), 0);
    const auto& boxes = f.p.recording_dialogs.boxes;
    if (c.text == nullptr) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(sjis::ToUtf8(boxes[0].caption), "サウンド初期化エラー");
    EXPECT_EQ(sjis::ToUtf8(boxes[0].text), c.text);
  }
}

TEST(SoundSystem, AThreadThatCannotStartIsToldAndTheEngineRunsWithoutSound) {
  Fixture f(/*mode=*/2, true, 3000, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_EQ(f.sound->Start(), 0);
  EXPECT_EQ(f.sound->mode(), 0);
  EXPECT_EQ(f.p.fake_audio.opens(), 0);
  EXPECT_EQ(f.tree.Find("ROOT"), nullptr);
  const auto& boxes = f.p.recording_dialogs.boxes;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "");
  EXPECT_EQ(sjis::ToUtf8(boxes[0].text), "[エラー]\n\nSoundスレッドが作成できませんでした。");
  // Nothing waits for a thread that is not there.
  f.Frame();
  f.sound->Stop();
}

TEST(SoundSystem, ADeviceCreationThatNeverReturnsEndsTheEngine) {
  // The platform outlives the test on purpose (kept where the leak checker
  // sees it): the thread stuck in the device creation is left behind and
  // comes back into it after the test.
  static core::Event release(core::Event::Reset::kManual);
  static std::atomic<bool> returned{false};
  static Fixture* f = new Fixture(1, true, /*watchdog_ms=*/50);
  f->p.fake_audio.on_open = [] {
    release.Wait();
    returned = true;
  };
  f->p.fake_audio.open_result = AudioOpenResult::kFailed;
  EXPECT_EQ(f->sound->Start(), -1);
  ASSERT_EQ(f->p.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(f->p.recording_dialogs.boxes[0].caption, "");
  EXPECT_EQ(sjis::ToUtf8(f->p.recording_dialogs.boxes[0].text),
            "DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。");
  f->sound->Stop();  // returns at once: the thread is not waited for
  release.Set();
  while (!returned) std::this_thread::yield();
}

TEST(SoundSystem, TheKeepAliveSoundLoopsItsSilentClipBesideS0) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  f.Frame();
  f.Frame();
  SoundNode* root = f.tree.Find("ROOT");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent(), f.tree.root());
  EXPECT_EQ(root->order(), kKeepAliveOrder);
  EXPECT_EQ(f.reads, 0);
  std::lock_guard lock(f.sound->lock());
  const SoundRecord& r = *root->payload;
  EXPECT_EQ(r.file_name, " ");
  EXPECT_EQ(r.state, kStateSteady);
  EXPECT_EQ(r.volume, 2);
  EXPECT_EQ(r.play_count, 0);
  EXPECT_EQ(r.format.rate, 8000);
  ASSERT_TRUE(r.ring);
  EXPECT_TRUE(r.ring->playing());
}

TEST(SoundSystem, TheThousandTwentyFourthUnservedOperationIsRefused) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.Frame();
  for (int i = 1; i <= kQueueEntries - 1; ++i) ASSERT_GE(f.sound->Post(a, kOpSetVolume, i), 0) << i;
  EXPECT_TRUE(f.lines.empty());
  EXPECT_EQ(f.sound->Post(a, kOpSetVolume, 5000), -1);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0].rfind("error 110200:", 0), 0u);
  // What was queued is served, in order; the refused one is not.
  f.Frame();
  EXPECT_EQ(f.Volume(a), kQueueEntries - 1);
  EXPECT_GE(f.sound->Post(a, kOpSetVolume, 7), 0);
}

// The fade engine, case by case: each step posts an operation (or none),
// then advances the clock and serves one cycle.
TEST(SoundSystem, FadesMoveTheVolumeAndTheState) {
  struct Step {
    uint8_t op;  // 0: none
    int32_t param;
    uint32_t then_ms;
    uint8_t state;
    int32_t volume;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a fade of 0 ms reaches its target at the next cycle",
       {{kOpPlay, 0, 0, kStateFading, 0}, {0, 0, 20, kStateSteady, 256}}},
      {"a fade-in of 1000 ms to a target of 200: 200 x 1024 / 1000 = 204 per 1024 ms",
       {{kOpSetTargetVolume, 200, 0, kStateLoaded, 256},
        {kOpPlay, 1000, 0, kStateFading, 0},
        {0, 0, 500, kStateFading, 500 * 204 / 1024},
        {0, 0, 481, kStateFading, 981 * 204 / 1024},
        // 204 is 204.8 truncated: the target comes at 1004 ms.
        {0, 0, 22, kStateFading, 1003 * 204 / 1024},
        {0, 0, 1, kStateSteady, 200}}},
      {"a fade-out of 0 ms ends the sound at the next cycle, volumes back at 256",
       {{kOpPlay, 0, 0, kStateFading, 0},
        {0, 0, 20, kStateSteady, 256},
        {kOpSetVolume, 100, 0, kStateSteady, 100},
        {kOpStop, 0, 0, kStateStopping, 100},
        {0, 0, 20, kStateIdle, 256}}},
      {"a fade-out of 1000 ms from 256: -262 per 1024 ms",
       {{kOpPlay, 0, 0, kStateFading, 0},
        {0, 0, 20, kStateSteady, 256},
        {kOpStop, 1000, 0, kStateStopping, 256},
        {0, 0, 500, kStateStopping, 256 - 500 * 262 / 1024},
        {0, 0, 501, kStateIdle, 256}}},
      {"play during a fade-out ends the sound at once",
       {{kOpPlay, 0, 0, kStateFading, 0},
        {0, 0, 20, kStateSteady, 256},
        {kOpStop, 1000, 0, kStateStopping, 256},
        {0, 0, 300, kStateStopping, 256 - 300 * 262 / 1024},
        {kOpPlay, 0, 0, kStateIdle, 256 - 300 * 262 / 1024},
        // ... and the next play fades in to the level the fade-out left from.
        {kOpPlay, 0, 0, kStateFading, 0},
        {0, 0, 20, kStateSteady, 256}}},
      {"play while steady fades from the volume to the target",
       {{kOpPlay, 0, 0, kStateFading, 0},
        {0, 0, 20, kStateSteady, 256},
        {kOpSetTargetVolume, 128, 0, kStateSteady, 256},
        {kOpPlay, 1000, 0, kStateFading, 256},
        {0, 0, 500, kStateFading, 256 + 500 * ((128 - 256) * 1024 / 1000) / 1024},
        {0, 0, 520, kStateSteady, 128}}},
      {"set volume applies at once and becomes the target",
       {{kOpSetVolume, 64, 0, kStateLoaded, 64}, {kOpPlay, 0, 0, kStateFading, 0}, {0, 0, 20, kStateSteady, 64}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_EQ(f.sound->Start(), 0);
    SoundNode* s = f.Loaded("s");
    ASSERT_EQ(f.State(s), kStateLoaded) << c.what;
    int i = 0;
    for (const Step& st : c.steps) {
      if (st.op) f.sound->Post(s, st.op, st.param);
      f.Frame(st.then_ms);
      EXPECT_EQ(f.State(s), st.state) << c.what << ", step " << i;
      EXPECT_EQ(f.Volume(s), st.volume) << c.what << ", step " << i;
      ++i;
    }
  }
}

TEST(SoundSystem, FadeOutReturnsTheTargetToItsStartForTheNextPlay) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* s = f.Loaded("s");
  f.sound->Post(s, kOpSetVolume, 200);
  f.sound->Post(s, kOpPlay, 0);
  f.Frame();
  f.Frame();
  f.sound->Post(s, kOpStop, 2000);
  f.Frame(500);
  f.sound->Post(s, kOpPlay, 0);
  f.Frame();
  std::lock_guard lock(f.sound->lock());
  EXPECT_EQ(s->payload->state, kStateIdle);
  EXPECT_EQ(s->payload->target_volume, 200);
  EXPECT_FALSE(s->payload->ring);
}

// Background mode 0: losing the focus pauses every sound; getting it back
// resumes only the sounds whose switches are on all the way up and that no
// command paused.
TEST(SoundSystem, TheFocusPausesTheTreeAndResumesWhatShould) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  f.sound->SetBackgroundMode(0);
  SoundNode* a = f.Loaded("a");
  f.Make("muted/");
  SoundNode* b = f.Loaded("muted/b");
  SoundNode* c = f.Loaded("c");
  for (SoundNode* n : {a, b, c}) f.sound->Post(n, kOpPlay, 0);
  f.sound->Post(f.tree.Find("S0/muted", core::FindMode::kGroup), kOpSetVolume, 256);
  {
    std::lock_guard lock(f.sound->lock());
    f.tree.Find("S0/muted", core::FindMode::kGroup)->payload->switch_on = 0;
  }
  f.sound->Post(c, kOpPause, 1);
  f.Frame();
  f.Frame();
  EXPECT_TRUE(f.HasRing(a));
  EXPECT_FALSE(f.HasRing(c));

  f.sound->SetMainWindowActive(false);
  f.Frame();
  EXPECT_TRUE(f.sound->all_paused());
  for (SoundNode* n : {a, b, c}) {
    EXPECT_FALSE(f.HasRing(n));
    EXPECT_GE(f.State(n), kStateFading);  // paused, not ended
  }
  const size_t silent_from = f.FramesPlayed();
  f.Frame(200);
  EXPECT_EQ(f.Peak(silent_from), 0);

  f.sound->SetMainWindowActive(true);
  f.Frame();
  EXPECT_FALSE(f.sound->all_paused());
  EXPECT_TRUE(f.HasRing(a));
  EXPECT_FALSE(f.HasRing(b));  // its group's switch is off
  EXPECT_FALSE(f.HasRing(c));  // paused by command
  const size_t back_from = f.FramesPlayed();
  f.Frame(100);
  EXPECT_GT(f.Peak(back_from), 10000);
}

TEST(SoundSystem, InTheBackgroundModeOnlyThePauseRequestPauses) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.sound->Post(a, kOpPlay, 0);
  f.Frame();
  f.sound->SetMainWindowActive(false);
  f.Frame();
  EXPECT_TRUE(f.HasRing(a));
  f.sound->SetPauseRequest(true);
  f.Frame();
  EXPECT_FALSE(f.HasRing(a));
  f.sound->SetPauseRequest(false);
  f.Frame();
  EXPECT_TRUE(f.HasRing(a));
}

TEST(SoundSystem, PausingAGroupPausesTheSoundsBelowUntilItResumes) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* g = f.Make("g/");
  SoundNode* a = f.Loaded("g/a");
  f.sound->Post(a, kOpPlay, 0);
  f.Frame();
  f.sound->Post(g, kOpPause, 1);
  f.Frame();
  f.Frame(500);
  // Kept paused by the group: not served, not ended.
  EXPECT_FALSE(f.HasRing(a));
  EXPECT_GE(f.State(a), kStateFading);
  f.sound->Post(g, kOpPause, 0);
  f.Frame();
  EXPECT_TRUE(f.HasRing(a));
}

TEST(SoundSystem, ASoundPlayedWhilePausedWaitsPaused) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.sound->Post(a, kOpPause, 1);
  f.sound->Post(a, kOpPlay, 0);
  f.Frame();
  const size_t from = f.FramesPlayed();
  f.Frame(200);
  EXPECT_EQ(f.Peak(from), 0);
  EXPECT_EQ(f.State(a), kStateFading);
  f.sound->Post(a, kOpPause, 0);
  f.Frame();
  const size_t back = f.FramesPlayed();
  f.Frame(100);
  EXPECT_GT(f.Peak(back), 10000);
}

TEST(SoundSystem, ASoundsOwnSwitchSilencesIt) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.sound->Post(a, kOpPlay, 0);
  f.Frame();
  f.Frame();
  {
    std::lock_guard lock(f.sound->lock());
    a->payload->switch_on = 0;
  }
  f.sound->Post(a, kOpSetVolume, 256);
  f.Frame();
  const size_t from = f.FramesPlayed();
  f.Frame(100);
  EXPECT_EQ(f.Peak(from + Mixer::kRampFrames), 0);
}

TEST(SoundSystem, OperationsOfADeletedNodeAreForgotten) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  SoundNode* b = f.Loaded("b");
  f.sound->Post(a, kOpPlay, 0);
  f.sound->Post(b, kOpSetVolume, 99);
  {
    std::lock_guard lock(f.sound->lock());
    f.sound->ForgetOperationsOf(a);
    f.sound->ReleaseNode(a);
    auto gone = f.tree.Unlink(a);
  }
  f.Frame();
  EXPECT_EQ(f.Volume(b), 99);
}

TEST(SoundSystem, StepsRepeatExactly) {
  std::vector<int16_t> runs[2];
  for (auto& run : runs) {
    Fixture f;
    ASSERT_EQ(f.sound->Start(), 0);
    SoundNode* a = f.Loaded("a");
    f.sound->Post(a, kOpSetFrequency, 300);
    f.sound->Post(a, kOpPlay, 700);
    for (int i = 0; i < 40; ++i) f.Frame(16 + i % 2);
    f.sound->Post(a, kOpStop, 300);
    for (int i = 0; i < 40; ++i) f.Frame(17);
    f.sound->Stop();
    run = f.p.fake_audio.Played();
  }
  EXPECT_GT(runs[0].size(), 44100u);
  EXPECT_EQ(runs[0], runs[1]);
}

// A stream (a movie's sound track) is mixed as the output consumes frames:
// its position is exactly the source frames behind what the output took,
// at the stream's volume; it ends when it is destroyed.
TEST(SoundSystem, AStreamPlaysAsTheOutputConsumesIt) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  f.Frame();
  auto stream = f.sound->OpenStream(22050, 1);
  ASSERT_TRUE(stream);
  const std::vector<int16_t> in(22050, 8000);
  ASSERT_EQ(stream->pcm().Write(in.data(), 22050), 22050);
  stream->pcm().SetVolume(-602);  // half
  const size_t before = f.FramesPlayed();
  for (int i = 0; i < 10; ++i) f.Frame(i % 2 == 0 ? 16 : 17);
  const size_t consumed = f.FramesPlayed() - before;
  EXPECT_EQ(consumed, 165u * 441 / 10);  // 165 ms at 44100
  EXPECT_EQ(stream->pcm().Played(), static_cast<int64_t>(consumed / 2));
  const std::vector<int16_t> played = f.p.fake_audio.Played();
  for (size_t i = before; i < played.size() / 2; ++i) {
    ASSERT_NEAR(played[2 * i], 4000, 2) << i;
    ASSERT_NEAR(played[2 * i + 1], 4000, 2) << i;
  }
  // Gone: silence, and the output goes on.
  stream.reset();
  const size_t after = f.FramesPlayed();
  f.Frame();
  EXPECT_EQ(f.FramesPlayed(), after + 882);
  EXPECT_EQ(f.Peak(after), 0);
}

TEST(SoundSystem, WithoutSoundNoStreamOpens) {
  Fixture f(/*mode=*/0);
  ASSERT_EQ(f.sound->Start(), 0);
  EXPECT_FALSE(f.sound->OpenStream(22050, 2));
  Fixture g;
  ASSERT_EQ(g.sound->Start(), 0);
  EXPECT_FALSE(g.sound->OpenStream(22050, 6));
  EXPECT_TRUE(g.sound->OpenStream(22050, 2));
}

TEST(SoundSystem, TheStopFlagEndsTheThreadAndNothingWaitsForIt) {
  Fixture f;
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.sound->Post(a, kOpPlay, 0);
  f.Frame();
  f.stop = 1;
  f.Frame();
  EXPECT_FALSE(f.HasRing(a));
  EXPECT_EQ(f.State(a), kStateIdle);
  // Posting still works; waiting returns at once.
  f.sound->WaitForOperation(f.sound->Post(a, kOpLoad, 0, "tone.wav"));
  f.sound->Step();
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Free-running, as with a real device: when the device goes away the sound
// keeps its state, the mixer goes on against the clock, and the device is
// opened again.
TEST(SoundSystem, ALostDeviceIsOpenedAgainAndTheSoundsGoOn) {
  Fixture f(1, /*stepped=*/false);
  ASSERT_EQ(f.sound->Start(), 0);
  SoundNode* a = f.Loaded("a");
  f.sound->Post(a, kOpPlay, 0);
  // The fade of 0 ms ends once the clock has moved.
  ASSERT_TRUE(WaitUntil([&] {
    f.p.fixed_clock.Advance(1);
    return f.State(a) == kStateSteady;
  }));
  f.p.fixed_clock.Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return f.FramesPlayed() >= 4410; }));
  f.p.fake_audio.lost = true;
  ASSERT_TRUE(WaitUntil([&] { return f.p.fake_audio.opens() >= 2; }));
  EXPECT_EQ(f.State(a), kStateSteady);
  EXPECT_TRUE(f.HasRing(a));
  const size_t before = f.FramesPlayed();
  f.p.fixed_clock.Advance(100);
  ASSERT_TRUE(WaitUntil([&] { return f.FramesPlayed() >= before + 4410; }));
  EXPECT_GT(f.Peak(before), 10000);
}

}  // namespace
}  // namespace kr::sound
