// The script thread posts operations, reads records and deletes sounds
// while the sound thread serves in real time and a window thread changes
// the focus and the pause request. Built with ThreadSanitizer (see
// CMakeLists.txt) it shows the hand-offs between the threads are clean; in
// the normal builds it checks that nothing hangs or crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/test_platform.h"
#include "sound/sound_commands.h"
#include "sound/sound_system.h"
#include "tools/tones/tone_writer.h"
#include "core/error_report.h"

namespace kr::sound {
namespace {

// Runs 4000 random script operations against the sound thread while a second thread flips the
// focus, the pause request and the background mode every 2 ms.
TEST(SoundStress, PostingWhileTheSoundThreadServes) {
  platform::SteadyClock clock;
  platform::VirtualAudioOutput output(clock);
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors(dialogs, stop);
  errors.SetLineSink([](const std::string&) {});
  // Every script path is made below the group S0, created here before the sound system sees the
  // tree.
  SoundTree tree;
  (void)tree.Create("S0", true, 0, std::make_unique<SoundRecord>());
  std::map<std::string, std::vector<uint8_t>> files;
  // Three sources of different rates, channel counts and sample sizes (16-bit stereo at 22050,
  // 8-bit mono at 8000, Ogg stereo at 44100), so each load can change the sound's format.
  files["a.wav"] = tones::WavFile(tones::Sine(441, 700, 22050, 2));
  files["b.wav"] = tones::WavFile(tones::Sine(300, 400, 8000, 1), 8);
  files["c.ogg"] = tones::OggFile(tones::Sine(660, 900, 44100, 2));

  SoundSystemContext c;
  c.clock = &clock;
  c.dialogs = &dialogs;
  c.errors = &errors;
  c.output = &output;
  c.tree = &tree;
  c.stop_flag = &stop;
  c.read_file = [&files](std::string_view name, std::vector<uint8_t>* bytes) {
    auto it = files.find(std::string(name));
    if (it == files.end()) return false;
    *bytes = it->second;
    return true;
  };
  SoundSystemOptions o;
  o.mode = 1;
  SoundSystem sound(std::move(c), o);
  ASSERT_EQ(sound.Start(), 0);
  SoundCommands commands(sound, nullptr, errors);

  std::atomic<bool> done{false};
  // These setters are called without the sound lock; the seeded draws make the window active three
  // times in four and request a pause once in eight.
  std::thread window([&] {
    std::mt19937 random(7);
    while (!done.load()) {
      sound.SetMainWindowActive(random() % 4 != 0);
      sound.SetPauseRequest(random() % 8 == 0);
      sound.SetBackgroundMode(random() % 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  // Fixed seeds repeat the same operation sequence each run; only the thread interleaving varies.
  std::mt19937 random(11);
  const char* names[] = {"a.wav", "b.wav", "c.ogg"};
  int64_t checksum = 0;
  for (int i = 0; i < 4000; ++i) {
    // For example "S0/g2/s4": the first five characters are its group "S0/g2", from the fourth on
    // its name "g2/s4" below S0, and three characters from there the group "g2/"; that is 15
    // sounds in 3 groups.
    const std::string path = "S0/g" + std::to_string(random() % 3) + "/s" + std::to_string(random() % 5);
    SoundNode* node;
    {
      // The group's creation may fail because it exists; that is ignored. Both steps need the
      // lock, since the sound thread walks the tree.
      std::lock_guard lock(sound.lock());
      (void)tree.Create(path.substr(0, 5), true, kScriptSoundOrder, std::make_unique<SoundRecord>());
      node = tree.Find(path);
      if (node == nullptr) {
        Result<SoundNode*> made = tree.Create(path, false, kScriptSoundOrder, std::make_unique<SoundRecord>());
        ASSERT_TRUE(made.ok());
        node = *made;
      }
    }
    switch (random() % 10) {
      case 0: {
        const char* file = names[random() % 3];
        {
          std::lock_guard lock(sound.lock());
          // The kind is written under the lock because the sound thread reads the record; unload
          // and load are awaited so the load starts from an idle record.
          node->payload->kind = std::string(file).ends_with(".ogg") ? kKindOgg : kKindWav;
        }
        sound.WaitForOperation(sound.Post(node, kOpUnload, 0));
        sound.WaitForOperation(sound.Post(node, kOpLoad, 0, file));
        sound.Post(node, kOpSetLoopCount, static_cast<int32_t>(random() % 3));
        sound.Post(node, kOpPlay, static_cast<int32_t>(random() % 300));
        break;
      }
      case 1: sound.Post(node, kOpStop, static_cast<int32_t>(random() % 200)); break;
      case 2: sound.Post(node, kOpPause, static_cast<int32_t>(random() % 2)); break;
      case 3: sound.Post(node, kOpSetVolume, static_cast<int32_t>(random() % 257)); break;
      case 4: sound.Post(node, kOpSetPan, static_cast<int32_t>(random() % 513)); break;
      case 5: sound.Post(node, kOpSetFrequency, static_cast<int32_t>(random() % 513)); break;
      // Loop starts range from -100 to 399.
      case 6: sound.Post(node, kOpSetLoopStart, static_cast<int32_t>(random() % 500) - 100); break;
      case 7: {
        SoundInfoRequest r;
        r.name = path.substr(3);
        // One of the items 1 to 22 is asked for.
        r.given[static_cast<size_t>(1 + random() % 22)] = true;
        SoundInfoAnswer answer;
        commands.Info(r, &answer);
        checksum += answer.number;
        break;
      }
      // Deleting the group removes all its sounds; the next iteration that draws it creates them
      // again.
      case 8: commands.Delete(path.substr(3, 3));  // the whole group
        break;
      default: {
        SoundSetRequest r;
        r.name = path.substr(3, 3);
        r.value[sound_arg::kSwitch] = random() % 2;
        r.value[sound_arg::kVolume] = random() % 257;
        commands.Set(r);
        break;
      }
    }
    // A 1 ms pause every 20 operations gives the sound thread turns at the lock.
    if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The window thread is joined before Stop, so no setter runs after the sound thread ends.
  done = true;
  window.join();
  sound.Stop();
  // More than ten cycles show the sound thread served during the run.
  EXPECT_GT(sound.cycles(), 10u);
  EXPECT_GT(output.frames_written(), 0);
  (void)checksum;
}

}  // namespace
}  // namespace kr::sound
