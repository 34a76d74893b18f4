// The sound thread: it owns the output device and the mixer, drains the
// queue of sound operations the script commands post, runs the volume
// fades, keeps every sound's play position and passes, refills the rings,
// and pauses the sound tree when the main window loses the focus or the
// engine is suspended.
//
// Sounds live in the sound tree below "S0" (scripts name them from there);
// groups carry a volume and a switch for everything below them. Beside "S0"
// the node "ROOT" plays a near-silent clip for the life of the engine.
//
// Threads. The script thread posts operations and reads or writes a few
// record fields; the sound thread does everything else. The engine lock
// guards the queue, the sound tree's shape and every record; the sound
// thread holds it for a whole service cycle (a few milliseconds), so a
// cycle's queue drain, fades, position updates, refills and mixing are
// atomic for the script thread. The script thread never holds it while it
// waits.
//
// Stepped mode. When the output is paced by a fixed engine clock, the
// sound thread serves a cycle only when the engine asks for one (Step, once
// per frame, and the waits of the sound commands), so a run with
// --fixed-clock mixes exactly the same output every time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine_lock.h"
#include "platform/audio.h"
#include "sound/mixer.h"
#include "sound/sound_record.h"
#include "sound/sound_source.h"

namespace kr::platform {
class Clock;
class Dialogs;
}  // namespace kr::platform

namespace kr::core {
class ErrorReporter;
}

namespace kr::sound {

class AudioRecorder;

// Operation codes of the queue.
enum SoundOp : uint8_t {
  kOpLoad = 1,            // text: file name
  kOpPlay = 2,            // fade-in time in ms
  kOpPause = 3,           // 1 pause, 0 resume
  kOpStop = 4,            // fade-out time in ms
  kOpSetVolume = 5,       // applied at once
  kOpSetTargetVolume = 6, // reached by the next play fade
  kOpSetLoopCount = 7,    // passes, 0 = endless
  kOpSetLoopEnd = 8,      // ms
  kOpSetStartPosition = 9,  // ms
  kOpSetLoopStart = 10,   // ms
  kOpSetPan = 11,         // 0..512
  kOpSetFrequency = 12,   // 0..512
  kOpMarker = 13,
  kOpUnload = 14,
};

inline constexpr int kQueueEntries = 1024;
inline constexpr int32_t kErrorQueueFull = 110200;          // "サウンドの命令キューがいっぱいです。"
inline constexpr int32_t kErrorCooperativeLevel = 110010;  // never met on this platform
inline constexpr int kMixRate = 44100;

struct SoundSystemContext {
  platform::Clock* clock = nullptr;
  platform::Dialogs* dialogs = nullptr;
  core::ErrorReporter* errors = nullptr;
  platform::AudioOutput* output = nullptr;
  platform::WavConverter* converter = nullptr;
  SoundTree* tree = nullptr;  // its root holds the group "S0"
  // The engine's stop flag: once it is set the sound thread silences
  // everything and ends.
  const std::atomic<uint8_t>* stop_flag = nullptr;
  // Reads a whole data file by its engine name (the file access layer).
  std::function<bool(std::string_view name, std::vector<uint8_t>* bytes)> read_file;
  // Receives the exact mixed output when set (--audio-out).
  AudioRecorder* recorder = nullptr;
  // The engine lock; the system has a lock of its own when none is given.
  core::EngineLock* engine_lock = nullptr;
  // Starts the sound thread running `body`; a plain std::thread when empty.
  // Like std::thread it throws std::system_error when no thread can be made.
  std::function<std::thread(std::function<void()> body)> start_thread;
};

struct SoundSystemOptions {
  int32_t mode = 0;  // from krcfg.kbn: 0 no sound, 1 sound wanted, 2 sound required
  // Serve cycles only when asked (see above). The engine sets it when the
  // output is paced by the engine clock and that clock is fixed.
  bool stepped = false;
  // How long start-up waits for the device to be created before it gives
  // up on the engine.
  uint32_t watchdog_ms = 3000;
  bool keep_decoder = true;  // see SourceContext::keep_decoder
};

// A PCM stream in the mixer for sound that another thread decodes (a
// movie's sound track), beside the sounds of the tree: it keeps its own
// volume, is not paused with the tree, and plays from when it is opened
// until it is destroyed. Write, Played and SetVolume of its stream never
// wait; opening and destroying take the engine lock for a moment.
class SoundStream {
 public:
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;
  PcmStream& pcm() { return *pcm_; }

 private:
  friend class SoundSystem;
  SoundStream(core::EngineLock& lock, std::unique_ptr<PcmStream> pcm) : lock_(lock), pcm_(std::move(pcm)) {}
  core::EngineLock& lock_;
  std::unique_ptr<PcmStream> pcm_;
};

class SoundSystem {
 public:
  SoundSystem(SoundSystemContext context, SoundSystemOptions options);
  ~SoundSystem();
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  // Start sound: starts the thread and waits until it has created the
  // device (telling the player when that failed) and is ready, then starts
  // the keep-alive sound. -1 when the engine must end: the device creation
  // froze, or the keep-alive node could not be made. A thread that cannot be
  // started is told to the player and the engine goes on without sound.
  int Start();
  // Ends the thread (after one last cycle in stepped mode, so the output
  // reaches the current time) and frees every sound. Safe to call twice.
  void Stop();
  // Stepped mode: serves one cycle and returns when it is done; otherwise
  // nothing.
  void Step();

  // 0 while there is no sound (none wanted, or the device failed): every
  // sound command then does nothing.
  int32_t mode() const { return mode_.load(); }
  bool stepped() const { return options_.stepped; }

  // What the engine tells the sound thread.
  void SetMainWindowActive(bool active) { window_active_.store(active); }
  void SetPauseRequest(bool request) { pause_request_.store(request); }
  void SetBackgroundMode(int64_t mode) { background_mode_.store(mode); }
  int64_t background_mode() const { return background_mode_.load(); }

  // --- For the sound commands (script thread) --------------------------------------
  // Queues an operation; never allocates. The index of the entry, or -1
  // (engine error 110200 reported) when the queue holds 1023 operations
  // not yet served: the new one is dropped, the queued ones stay.
  int Post(SoundNode* node, uint8_t code, int32_t param, std::string_view text = {});
  // Waits until the sound thread has served the entry (or has ended).
  void WaitForOperation(int index);
  // The engine lock; hold it to read or write a record, or to change the
  // sound tree's shape.
  core::EngineLock& lock() { return *lock_; }
  SoundTree& tree() { return *context_.tree; }
  // Under the lock: forgets every queued operation of `node` and of the
  // nodes below it (they are about to be deleted).
  void ForgetOperationsOf(const SoundNode* node);
  // Under the lock: frees whatever playing state a node about to be deleted
  // still holds.
  void ReleaseNode(SoundNode* node);

  // A stream of `channels` (1 or 2) channels at `rate` frames per second
  // into the mixer; null while there is no sound (mode 0) or for a format
  // the mixer cannot play. Streams must go before the system does.
  std::unique_ptr<SoundStream> OpenStream(int rate, int channels);

  // --- For tests --------------------------------------------------------------------
  uint64_t cycles() const { return cycles_.load(); }
  bool all_paused() const { return all_paused_; }

 private:
  struct Entry {
    SoundNode* node = nullptr;
    uint8_t code = 0;
    std::array<char, 256> text{};
    int32_t param = 0;
    int32_t done = 0;
  };

  void ThreadMain(platform::AudioOpenResult opened);
  void TellDeviceFailure(platform::AudioOpenResult result);
  // Waits for the next cycle: real time in free mode, a request in stepped
  // mode. False when the thread must end without one.
  bool WaitForTurn();
  void KeepDevice();
  void ServeCycle();
  void RunCycleAndWait();
  void AwaitAnyCycle();

  // Service steps (under the lock).
  void MixDue();
  void FocusRule();
  void Drain();
  void Handle(Entry& e);
  void FadeStep(uint32_t now);
  void PositionAndRefill();
  void Quit();

  // Operations.
  void Play(SoundNode* node, int32_t fade);
  void StopFade(SoundNode* node, int32_t fade);
  void Pause(SoundNode* node, int32_t value);
  void PauseOne(SoundNode* node);
  void ResumeOne(SoundNode* node);
  void PauseTree();
  void ResumeTree();
  bool PathAllowsResume(const SoundNode* node) const;

  // The volume model.
  int32_t GainOf(const SoundNode* node) const;
  void ApplyVolume(SoundNode* node, int32_t volume);
  void ApplyPan(SoundNode* node);
  void ApplyFrequency(SoundNode* node);

  SoundSystemContext context_;
  SoundSystemOptions options_;
  SourceContext source_;
  Mixer mixer_;
  platform::VirtualAudioOutput fallback_;  // paces the mixer while the device is away
  std::vector<int16_t> mix_buffer_;

  // The engine lock and what it guards here.
  core::EngineLock own_lock_;
  core::EngineLock* lock_;
  std::unique_ptr<Entry[]> queue_;
  int read_ = 0, write_ = 0;
  bool all_paused_ = false;
  uint32_t last_cycle_ms_ = 0;

  // Hand-offs between the threads.
  std::mutex signal_mutex_;
  std::condition_variable wake_;        // the sound thread's sleep
  std::condition_variable cycle_done_;  // waiters for a cycle
  std::condition_variable started_;     // start-up
  uint64_t requested_ = 0, served_ = 0;  // stepped mode
  bool quit_ = false;
  bool wake_requested_ = false;  // free mode: a waiter cut the sleep short
  bool device_created_ = false;
  bool not_ready_ = true;
  std::atomic<bool> serving_{false};
  std::atomic<uint64_t> cycles_{0};

  std::atomic<int32_t> mode_{0};
  std::atomic<bool> window_active_{true};
  std::atomic<bool> pause_request_{false};
  std::atomic<int64_t> background_mode_{1};

  // Device state (sound thread only).
  bool device_open_ = false;
  std::chrono::steady_clock::time_point next_reopen_{};

  std::thread thread_;
  // Set when start-up gave up on a device creation that never returned: the
  // thread is then left behind and must not touch this object again.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
  bool stopped_ = false;
};

}  // namespace kr::sound
