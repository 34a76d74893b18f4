#include "sound/sound_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/sjis.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "sound/audio_recorder.h"
#include "core/error_report.h"

namespace kr::sound {
namespace {

using Clock = std::chrono::steady_clock;

// How often a device that went away is tried again.
constexpr auto kReopenInterval = std::chrono::milliseconds(2000);

bool IsPlaying(const SoundRecord& r) { return r.state >= kStateFading && r.state <= kStateStopping; }

// Rates are volume x 1024 / time; a time of 0 (or less) means at once.
int32_t FadeRate(int32_t delta, int32_t time) { return time > 0 ? delta * 1024 / time : delta * 1024; }

// The next node after `node` in a depth-first walk of the subtree under
// `top` (children before the next sibling), or null at the end.
SoundNode* NextInWalk(SoundNode* node, const SoundNode* top) {
  if (node->first_child()) return node->first_child();
  while (node != top) {
    if (node->next()) return node->next();
    node = node->parent();
  }
  return nullptr;
}

// Calls visit(node) for `top` and every node below it, depth first.
template <class Visit>
void Walk(SoundNode* top, Visit&& visit) {
  for (SoundNode* n = top; n != nullptr; n = NextInWalk(n, top)) visit(n);
}

std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

}  // namespace

SoundSystem::SoundSystem(SoundSystemContext context, SoundSystemOptions options)
    : context_(std::move(context)),
      options_(options),
      mixer_(kMixRate),
      fallback_(*context_.clock),
      mix_buffer_(static_cast<size_t>(Mixer::kMaxFrames) * 2),
      lock_(context_.engine_lock ? context_.engine_lock : &own_lock_),
      queue_(new Entry[kQueueEntries]) {
  source_.mixer = &mixer_;
  source_.converter = context_.converter;
  source_.read_file = context_.read_file;
  source_.keep_decoder = options_.keep_decoder;
  mode_.store(options_.mode);
  // Every node of the tree carries a record, groups included.
  if (context_.tree && !context_.tree->root()->payload) context_.tree->root()->payload = std::make_unique<SoundRecord>();
  if (context_.tree) {
    Walk(context_.tree->root(), [](SoundNode* n) {
      if (!n->payload) n->payload = std::make_unique<SoundRecord>();
    });
  }
}

SoundSystem::~SoundSystem() { Stop(); }

// --- Start-up and shutdown -----------------------------------------------------------

int SoundSystem::Start() {
  source_.sound_on = options_.mode != 0;
  platform::AudioOutput* output = context_.output;
  const bool want_device = options_.mode != 0 && output != nullptr;
  auto abandoned = abandoned_;
  std::function<void()> body = [this, output, want_device, abandoned] {
    // The device is created before anything else; start-up watches the
    // time this takes. Nothing of this object is touched before it returns
    // and the thread knows it is still wanted.
    platform::AudioOpenResult opened = platform::AudioOpenResult::kFailed;
    if (want_device) opened = output->Open(kMixRate);
    if (abandoned->load()) return;
    ThreadMain(opened);
  };
  try {
    thread_ = context_.start_thread ? context_.start_thread(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error&) {
    // No sound thread: the player is told, and the engine runs on silently
    // (every sound command does nothing while the mode is 0).
    if (context_.dialogs)
      context_.dialogs->MessageBox("", Sjis("[エラー]\n\nSoundスレッドが作成できませんでした。"), platform::Buttons::kOk);
    source_.sound_on = false;
    mode_.store(0);
    return 0;
  }

  // Wait until the thread is ready; only a device creation that has not
  // returned within the watchdog time gives up (on real time, so a fixed
  // test clock does not matter).
  const auto deadline = Clock::now() + std::chrono::milliseconds(options_.watchdog_ms);
  std::unique_lock lock(signal_mutex_);
  while (not_ready_) {
    if (!device_created_ && want_device && Clock::now() >= deadline) {
      abandoned_->store(true);
      lock.unlock();
      if (context_.dialogs)
        context_.dialogs->MessageBox("", Sjis("DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。"),
                                     platform::Buttons::kOk);
      return -1;
    }
    if (want_device && !device_created_)
      started_.wait_until(lock, deadline);
    else
      started_.wait(lock);
  }
  lock.unlock();

  if (mode_.load() == 0) return 0;
  // The keep-alive sound: one near-silent looping clip for the life of the
  // engine, beside "S0".
  SoundNode* keep_alive = nullptr;
  {
    std::lock_guard guard(*lock_);
    auto node = context_.tree->Create("ROOT", false, kKeepAliveOrder, std::make_unique<SoundRecord>());
    if (!node.ok()) return -1;
    keep_alive = *node;
    keep_alive->payload->file_name = " ";
    keep_alive->payload->kind = kKindWav;
  }
  Post(keep_alive, kOpSetVolume, 2);
  Post(keep_alive, kOpLoad, 0, " ");
  Post(keep_alive, kOpPlay, 0);
  return 0;
}

void SoundSystem::ThreadMain(platform::AudioOpenResult opened) {
  {
    std::lock_guard lock(signal_mutex_);
    device_created_ = true;
  }
  started_.notify_all();
  if (options_.mode != 0) {
    if (opened == platform::AudioOpenResult::kOpened) {
      device_open_ = true;
      mode_.store(1);
    } else {
      TellDeviceFailure(opened);
      mode_.store(0);
    }
  }
  {
    std::lock_guard lock(*lock_);
    last_cycle_ms_ = context_.clock->NowMs();
  }
  {
    std::lock_guard lock(signal_mutex_);
    not_ready_ = false;
    serving_.store(true);
  }
  started_.notify_all();

  for (;;) {
    if (!WaitForTurn()) break;
    KeepDevice();
    bool ending;
    {
      std::lock_guard lock(*lock_);
      ServeCycle();
      ending = context_.stop_flag && context_.stop_flag->load() != 0;
      cycles_.fetch_add(1);
    }
    {
      std::lock_guard lock(signal_mutex_);
      served_ = std::max(served_, requested_);
      if (quit_) ending = true;
    }
    cycle_done_.notify_all();
    if (ending) break;
  }

  {
    std::lock_guard lock(*lock_);
    Quit();
  }
  if (device_open_) context_.output->Close();
  device_open_ = false;
  {
    std::lock_guard lock(signal_mutex_);
    serving_.store(false);
    not_ready_ = true;
  }
  cycle_done_.notify_all();
}

// The start-up message for a device that could not be opened (once; the
// engine then runs on without sound). A failure without a known cause
// shows nothing.
void SoundSystem::TellDeviceFailure(platform::AudioOpenResult result) {
  using R = platform::AudioOpenResult;
  const bool required = options_.mode == 2;
  const char* text = nullptr;
  switch (result) {
    case R::kBusy:
      text = "サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。";
      break;
    case R::kNoDriver:
      text = required ? "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"
                      : "サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。";
      break;
    case R::kOutOfMemory: text = "メモリ不足です。"; break;
    case R::kInvalidFormat: text = "無効なパラメータです。"; break;
    default: break;
  }
  if (text && context_.dialogs)
    context_.dialogs->MessageBox(Sjis("サウンド初期化エラー"), Sjis(text), platform::Buttons::kOk);
}

void SoundSystem::Stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!thread_.joinable()) return;
  if (abandoned_->load()) {
    // The thread is stuck in the device creation; it ends by itself if
    // that ever returns, without touching this object.
    thread_.detach();
    return;
  }
  // In stepped mode the output is brought up to the current time first.
  if (options_.stepped && serving_.load()) RunCycleAndWait();
  {
    std::lock_guard lock(signal_mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool SoundSystem::WaitForTurn() {
  if (options_.stepped) {
    std::unique_lock lock(signal_mutex_);
    wake_.wait(lock, [&] { return quit_ || requested_ > served_; });
    return !quit_ || requested_ > served_;
  }
  // A queue with operations waiting is served sooner.
  bool waiting;
  {
    std::lock_guard guard(*lock_);
    waiting = read_ != write_;
  }
  std::unique_lock lock(signal_mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(waiting ? 3 : 20), [&] { return quit_ || wake_requested_; });
  wake_requested_ = false;
  return !quit_;
}

void SoundSystem::Step() {
  if (options_.stepped && serving_.load()) RunCycleAndWait();
}

void SoundSystem::RunCycleAndWait() {
  std::unique_lock lock(signal_mutex_);
  const uint64_t ticket = ++requested_;
  wake_.notify_all();
  cycle_done_.wait(lock, [&] { return served_ >= ticket || !serving_.load(); });
}

void SoundSystem::AwaitAnyCycle() {
  std::unique_lock lock(signal_mutex_);
  const uint64_t seen = cycles_.load();
  // Someone waits: the sound thread need not finish its sleep first (a
  // load would otherwise hold the script up to 20 ms).
  wake_requested_ = true;
  wake_.notify_all();
  cycle_done_.wait_for(lock, std::chrono::milliseconds(50),
                       [&] { return cycles_.load() != seen || !serving_.load(); });
}

// A device that went away is closed; until it can be opened again (tried
// every two seconds) the mixer runs on against the clock, so positions,
// passes and fades carry on as if it played.
void SoundSystem::KeepDevice() {
  if (mode_.load() == 0 || options_.stepped) return;
  platform::AudioOutput& out = *context_.output;
  if (device_open_ && out.Lost()) {
    out.Close();
    device_open_ = false;
    fallback_.Open(kMixRate);
    next_reopen_ = {};
  }
  if (device_open_) return;
  const auto now = Clock::now();
  if (now < next_reopen_) return;
  if (out.Open(kMixRate) == platform::AudioOpenResult::kOpened) {
    device_open_ = true;
    fallback_.Close();
  } else {
    out.Close();
    next_reopen_ = now + kReopenInterval;
  }
}

// --- The service cycle ------------------------------------------------------------

void SoundSystem::ServeCycle() {
  const uint32_t now = context_.clock->NowMs();
  if (context_.stop_flag && context_.stop_flag->load() != 0) {
    // The output still reaches the moment the engine stopped.
    MixDue();
    Quit();
    last_cycle_ms_ = now;
    return;
  }
  MixDue();
  FocusRule();
  Drain();
  FadeStep(now);
  PositionAndRefill();
  last_cycle_ms_ = now;
}

// Mixes what the output consumed since the last cycle, in slices short
// enough that no ring is ever played past what its refills have written:
// the position and refill steps run between the slices.
void SoundSystem::MixDue() {
  if (mode_.load() == 0) return;
  platform::AudioOutput& out = device_open_ ? *context_.output : fallback_;
  int64_t due = out.FramesWanted();
  while (due > 0) {
    const int n = static_cast<int>(std::min<int64_t>(due, Mixer::kMaxFrames));
    mixer_.Mix(mix_buffer_.data(), n);
    out.Write(mix_buffer_.data(), static_cast<size_t>(n));
    if (context_.recorder) context_.recorder->Write(mix_buffer_.data(), static_cast<size_t>(n));
    due -= n;
    if (due > 0) PositionAndRefill();
  }
}

void SoundSystem::FocusRule() {
  const bool request = pause_request_.load();
  const bool active = window_active_.load();
  if (background_mode_.load() == 0) {
    if (request || (!active && !all_paused_)) {
      if (!all_paused_) {
        all_paused_ = true;
        PauseTree();
      }
    } else if (active && all_paused_) {
      all_paused_ = false;
      ResumeTree();
    }
  } else if (request && !all_paused_) {
    all_paused_ = true;
    PauseTree();
  } else if (!request && all_paused_) {
    all_paused_ = false;
    ResumeTree();
  }
}

void SoundSystem::Drain() {
  while (read_ != write_) {
    Entry& e = queue_[static_cast<size_t>(read_)];
    if (e.node != nullptr) Handle(e);
    e.done = 1;
    read_ = (read_ + 1) % kQueueEntries;
  }
}

void SoundSystem::Handle(Entry& e) {
  SoundNode* node = e.node;
  SoundRecord& r = *node->payload;
  const int32_t v = e.param;
  // Settings of a sound's data wait for a loaded sound.
  if (e.code >= kOpSetLoopCount && e.code <= kOpSetFrequency && r.state == kStateIdle) return;
  switch (e.code) {
    case kOpLoad:
      LoadSound(source_, r, std::string_view(e.text.data()), node->order() == kKeepAliveOrder);
      break;
    case kOpPlay: Play(node, v); break;
    case kOpPause: Pause(node, v); break;
    case kOpStop: StopFade(node, v); break;
    case kOpSetVolume:
      r.volume = r.target_volume = r.origin_volume = v;
      ApplyVolume(node, v);
      break;
    case kOpSetTargetVolume:
      r.origin_volume = r.target_volume;
      r.target_volume = v;
      break;
    case kOpSetLoopCount: r.loops_left = v; break;
    case kOpSetLoopEnd: r.loop_end = v; break;
    case kOpSetStartPosition: r.start_position = v; break;
    case kOpSetLoopStart: r.loop_start = v; break;
    case kOpSetPan:
      r.pan = v;
      ApplyPan(node);
      break;
    case kOpSetFrequency:
      r.frequency = v;
      ApplyFrequency(node);
      break;
    case kOpMarker: break;
    case kOpUnload:
      if (r.state != kStateIdle) {
        r.file_name.clear();
        ReleaseAll(source_, r);
        r.state = kStateIdle;
      }
      break;
    default: break;
  }
}

void SoundSystem::Play(SoundNode* node, int32_t fade) {
  SoundRecord& r = *node->payload;
  r.fade_time = fade;
  const uint32_t now = context_.clock->NowMs();
  switch (r.state) {
    case kStateIdle:
    case kStateLoaded: {
      if (r.state == kStateIdle) {
        if (r.file_name.empty()) return;
        r.start_position = 0;
        r.played_bytes = 0;
        r.decode_position = r.source_position = 0;
        r.carry_count = 0;
        r.silence_due = 0;
        r.fade_start = now;
        // A sound played again after its end reads its file again; loop
        // points the script set stay.
        const int32_t loop_end = r.loop_end;
        if (ReloadSound(source_, r, node->order() == kKeepAliveOrder) < 0) return;
        if (loop_end != 0) r.loop_end = loop_end;
      } else {
        if (r.start_position >= r.loop_end) r.start_position = 0;
        r.fade_start = now;
      }
      if (StartPlayback(source_, r) < 0) return;
      ApplyVolume(node, 0);
      ApplyPan(node);
      ApplyFrequency(node);
      r.ring->Play();
      r.fade_from = 0;
      r.fade_rate = FadeRate(r.target_volume, fade);
      r.state = kStateFading;
      // A sound started while it or the whole tree is paused waits paused
      // (its ring would otherwise play without being refilled).
      if (r.paused == 1 || all_paused_) PauseOne(node);
      break;
    }
    case kStateFading:
      r.fade_start = now;
      r.fade_from = r.volume;
      r.fade_rate = FadeRate(r.target_volume - r.origin_volume, fade);
      break;
    case kStateSteady:
      r.fade_start = now;
      r.fade_from = r.volume;
      r.fade_rate = FadeRate(r.target_volume - r.volume, fade);
      r.state = kStateFading;
      break;
    case kStateStopping:
      // Play during a fade-out ends the sound at once; the next play fades
      // in to the level the fade-out started from.
      std::swap(r.fade_from, r.target_volume);
      ReleaseAll(source_, r);
      r.state = kStateIdle;
      break;
    default: break;
  }
}

void SoundSystem::StopFade(SoundNode* node, int32_t fade) {
  SoundRecord& r = *node->payload;
  r.fade_time = fade;
  if (r.state == kStateFading) {
    r.fade_rate = FadeRate(-r.origin_volume, fade);
  } else if (r.state == kStateSteady || r.state == kStateStopping) {
    r.fade_rate = FadeRate(-r.volume, fade);
  } else {
    return;
  }
  r.fade_start = context_.clock->NowMs();
  r.fade_from = r.volume;
  r.target_volume = 0;
  r.state = kStateStopping;
}

void SoundSystem::Pause(SoundNode* node, int32_t value) {
  node->payload->paused = static_cast<uint8_t>(value);
  if (value != 0 && value != 1) return;
  Walk(node, [&](SoundNode* n) {
    if (n->is_group()) return;
    if (value == 1) {
      PauseOne(n);
    } else if (!all_paused_ && PathAllowsResume(n)) {
      ResumeOne(n);
    }
  });
}

void SoundSystem::PauseOne(SoundNode* node) {
  SoundRecord& r = *node->payload;
  if (!IsPlaying(r) || r.pause_time != 0) return;
  if (PauseSound(source_, r, context_.clock->NowMs()) < 0) {
    // A playing sound without its ring cannot be kept: it ends.
    ReleaseAll(source_, r);
    r.state = kStateIdle;
  }
}

void SoundSystem::ResumeOne(SoundNode* node) {
  SoundRecord& r = *node->payload;
  if (!IsPlaying(r) || r.pause_time == 0) return;
  if (ResumeSound(source_, r) < 0) {
    // What cannot be prepared again ends instead of staying a playing
    // sound that never sounds.
    ReleaseAll(source_, r);
    r.pause_time = 0;
    r.state = kStateIdle;
    return;
  }
  // The sound comes back at the level it left at; a running fade goes on
  // from there at the next fade step.
  ApplyVolume(node, r.volume);
  ApplyPan(node);
  ApplyFrequency(node);
  r.ring->Play();
  r.pause_time = 0;
}

void SoundSystem::PauseTree() {
  Walk(context_.tree->root(), [&](SoundNode* n) {
    if (!n->is_group()) PauseOne(n);
  });
}

void SoundSystem::ResumeTree() {
  Walk(context_.tree->root(), [&](SoundNode* n) {
    if (!n->is_group() && PathAllowsResume(n)) ResumeOne(n);
  });
}

bool SoundSystem::PathAllowsResume(const SoundNode* node) const {
  for (const SoundNode* n = node; n != nullptr && n != context_.tree->root(); n = n->parent()) {
    const SoundRecord& r = *n->payload;
    if (r.switch_on != 1 || r.paused != 0) return false;
  }
  return true;
}

void SoundSystem::FadeStep(uint32_t now) {
  const uint32_t since_last = now - last_cycle_ms_;
  Walk(context_.tree->root(), [&](SoundNode* node) {
    if (node->is_group()) return;
    SoundRecord& r = *node->payload;
    if (r.state != kStateFading && r.state != kStateStopping) return;
    if (r.paused || all_paused_ || r.pause_time != 0) {
      // A paused fade does not advance.
      r.fade_start += since_last;
    } else {
      const int32_t t = static_cast<int32_t>(now - r.fade_start);
      if (r.state == kStateFading && t < 0) {
        ApplyVolume(node, 2);
      } else {
        int64_t v = int64_t{t} * r.fade_rate / 1024 + r.fade_from;
        if ((r.fade_rate < 0 && v <= r.target_volume) || (r.fade_rate >= 0 && v >= r.target_volume)) {
          r.fade_done = now != 0 ? now : 1;
          v = r.target_volume;
        }
        r.volume = static_cast<int32_t>(v);
        ApplyVolume(node, r.volume);
      }
    }
    if (r.fade_done != 0) {
      r.fade_done = 0;
      if (r.state == kStateFading) {
        r.state = kStateSteady;
      } else {
        r.volume = kFullVolume;
        r.fade_from = 0;
        r.target_volume = kFullVolume;
        r.origin_volume = kFullVolume;
        ReleaseAll(source_, r);
        r.state = kStateIdle;
      }
    }
  });
}

void SoundSystem::PositionAndRefill() {
  if (all_paused_) return;
  Walk(context_.tree->root(), [&](SoundNode* node) {
    if (node->is_group()) return;
    SoundRecord& r = *node->payload;
    if (!IsPlaying(r) || r.paused || r.pause_time != 0) return;
    if (!r.ring) {
      // Playing without a ring and not paused: nothing can ever sound, so
      // the sound ends rather than hold up the others.
      ReleaseAll(source_, r);
      r.state = kStateIdle;
      return;
    }
    if (PositionStep(source_, r) != StepOutcome::kServed) return;
    RefillStep(source_, r);
  });
}

// The stop flag: every sound is silenced and put to rest.
void SoundSystem::Quit() {
  Walk(context_.tree->root(), [&](SoundNode* node) {
    ReleaseAll(source_, *node->payload);
    node->payload->state = kStateIdle;
  });
}

// --- The volume model -----------------------------------------------------------

int32_t SoundSystem::GainOf(const SoundNode* node) const {
  // The top of the tree has no gain of its own.
  if (node == nullptr || node == context_.tree->root()) return kFullVolume;
  const SoundRecord& r = *node->payload;
  const int32_t own = r.switch_on == 1 ? r.volume : 0;
  return own * GainOf(node->parent()) >> 8;
}

void SoundSystem::ApplyVolume(SoundNode* node, int32_t volume) {
  if (node->is_group()) {
    Walk(node, [&](SoundNode* n) {
      if (n != node && !n->is_group()) ApplyVolume(n, n->payload->volume);
    });
    return;
  }
  SoundRecord& r = *node->payload;
  if (!r.ring) return;
  // A sound's own switch silences it like a group's does.
  const int32_t own = r.switch_on == 1 ? volume : 0;
  r.ring->SetVolume(VolumeToHundredthsDb(own * GainOf(node->parent()) >> 8));
}

void SoundSystem::ApplyPan(SoundNode* node) {
  SoundRecord& r = *node->payload;
  if (r.ring) r.ring->SetPan(PanToRingPan(r.pan));
}

void SoundSystem::ApplyFrequency(SoundNode* node) {
  SoundRecord& r = *node->payload;
  if (r.ring) r.ring->SetFrequency(FrequencyToHz(r.frequency, r.format.rate));
}

// --- Streams ----------------------------------------------------------------------

std::unique_ptr<SoundStream> SoundSystem::OpenStream(int rate, int channels) {
  if (mode_.load() == 0) return nullptr;
  std::unique_ptr<PcmStream> pcm = PcmStream::Create(rate, channels);
  if (!pcm) return nullptr;
  std::lock_guard lock(*lock_);
  mixer_.Attach(pcm.get());
  return std::unique_ptr<SoundStream>(new SoundStream(*lock_, std::move(pcm)));
}

SoundStream::~SoundStream() {
  // The mixer lets go of it under the lock it mixes under.
  std::lock_guard lock(lock_);
  pcm_.reset();
}

// --- Posting ----------------------------------------------------------------------

int SoundSystem::Post(SoundNode* node, uint8_t code, int32_t param, std::string_view text) {
  int index = -1;
  {
    std::lock_guard lock(*lock_);
    const int next = (write_ + 1) % kQueueEntries;
    if (next != read_) {
      Entry& e = queue_[static_cast<size_t>(write_)];
      e.node = node;
      e.code = code;
      e.param = param;
      const size_t n = std::min(text.size(), e.text.size() - 1);
      if (n > 0) std::memcpy(e.text.data(), text.data(), n);
      e.text[n] = '\0';
      e.done = 0;
      index = write_;
      write_ = next;
    }
  }
  // Reported outside the lock: the first report opens a dialog.
  if (index < 0 && context_.errors) context_.errors->Report(kErrorQueueFull, false);
  return index;
}

void SoundSystem::WaitForOperation(int index) {
  if (index < 0 || index >= kQueueEntries) return;
  for (;;) {
    {
      std::lock_guard lock(*lock_);
      if (queue_[static_cast<size_t>(index)].done) return;
    }
    if (!serving_.load()) return;
    if (options_.stepped)
      RunCycleAndWait();
    else
      AwaitAnyCycle();
  }
}

void SoundSystem::ForgetOperationsOf(const SoundNode* node) {
  for (int i = read_; i != write_; i = (i + 1) % kQueueEntries) {
    Entry& e = queue_[static_cast<size_t>(i)];
    for (const SoundNode* n = e.node; n != nullptr; n = n->parent()) {
      if (n == node) {
        e.node = nullptr;
        break;
      }
    }
  }
}

void SoundSystem::ReleaseNode(SoundNode* node) {
  Walk(node, [&](SoundNode* n) {
    ReleaseAll(source_, *n->payload);
    n->payload->state = kStateIdle;
  });
}

}  // namespace kr::sound
