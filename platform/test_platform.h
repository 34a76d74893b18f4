// A platform double for tests: a fixed clock, dialogs that record what they
// were asked and answer from a script, windows that record what they were
// shown, a host whose locks live in a state several doubles can share
// (two "processes" in one test), and a sound output that keeps what it was
// given and can fail or go away on request.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/memory_storage.h"
#include "platform/memory_video.h"
#include "platform/platform.h"
#include "platform/tray.h"

namespace kr::platform {

class RecordingDialogs final : public Dialogs {
 public:
  struct Box {
    std::string caption, text;
  };
  Answer ShowMessageBox(const MessageBoxSpec& spec) override;
  ErrorDialogAnswer ErrorDialog(const ErrorDialogSpec& spec) override;
  TextAnswer InputText(const TextInputSpec& spec) override;
  TextAnswer SaveFile(const SaveFileSpec& spec) override;
  TextAnswer BrowseFolder(const FolderSpec& spec) override;

  std::vector<Box> boxes;          // every message box, in order
  std::vector<MessageBoxSpec> specs;  // the same boxes with their buttons and icons
  std::vector<Box> error_dialogs;  // every error dialog (title, message)
  std::vector<ErrorDialogSpec> error_specs;  // the same with the location and the debug flag
  // Answers of the error dialog; its default button when empty.
  std::deque<ErrorDialogAnswer> error_answers;
  // Called as each error dialog opens (to look at the engine meanwhile).
  std::function<void()> on_error_dialog;
  // Answers for boxes with more than one button; the default button's
  // answer when empty. kUnavailable makes the box one that could not be shown.
  std::deque<Answer> answers;
  // Answers of the text, file and folder dialogs, in order; unavailable
  // (so the engine's own dialog is used) when empty.
  std::deque<TextAnswer> text_answers;
  std::vector<TextInputSpec> text_inputs;
  std::vector<SaveFileSpec> save_files;
  std::vector<FolderSpec> folders;
};

// Windows, displays and input devices in memory; every presentation is
// drawn into the window's canvas (Window::last_picture) so that tests can
// look at what the player would see.
class FakeVideo final : public MemoryVideo {
 public:
  FakeVideo() : MemoryVideo(true) {}
};

// Locks and forward requests shared by every FakeHost made over it.
struct FakeHostState {
  std::set<std::string> held;
  std::map<std::string, int> forward_requests;  // per listening name
  std::set<std::string> listening;
};

class FakeHost final : public Host {
 public:
  explicit FakeHost(std::shared_ptr<FakeHostState> state = std::make_shared<FakeHostState>())
      : state_(std::move(state)) {}
  std::unique_ptr<NamedLock> TryLock(const std::string& name, bool* held_elsewhere) override;
  std::unique_ptr<ForwardListener> ListenForward(const std::string& name) override;
  bool SendForward(const std::string& name) override;
  std::string ExecutablePath() override { return executable; }
  std::string ApplicationDataFolder() override { return app_data; }
  std::string DocumentsFolder() override { return documents; }
  std::string ConfigFolder() override { return config; }
  bool SetCurrentFolder(const std::string& folder) override;
  std::string CurrentFolder() override { return current; }
  int ProcessorCount() override { return processors; }
  MemoryStatus Memory() override { return memory; }
  bool Spawn(const std::string& program, const std::vector<std::string>& args) override;
  bool Open(const std::string& target, const std::vector<std::string>& args, bool wait) override;
  std::string AssociatedProgram(const std::string& host_path) override;
  bool OpenInBrowser(const std::string& target) override {
    browsed.push_back(target);
    return open_succeeds;
  }
  uint64_t FreeBytes(const std::string& host_path) override {
    free_bytes_asked.push_back(host_path);
    return free_bytes;
  }
  bool IsAdministrator() override { return administrator; }
  std::string FindProgram(const std::string& name) override {
    auto it = on_path.find(name);
    return it == on_path.end() ? std::string() : it->second;
  }

  std::string executable = "/opt/game/kirano";
  std::string app_data = "/home/player/.local/share";
  std::string documents = "/home/player/Documents";
  std::string config = "/home/player/.config";
  std::string current = "/";
  int processors = 4;
  MemoryStatus memory{uint64_t{8} << 30, uint64_t{6} << 30, 25};
  bool really_change_folder = false;  // also chdir (tests with real files)
  std::vector<std::vector<std::string>> spawned;
  struct Opened {
    std::string target;
    std::vector<std::string> args;
    bool wait = false;
  };
  std::vector<Opened> opened;  // every Open
  bool open_succeeds = true;
  std::map<std::string, std::string> programs;  // AssociatedProgram answers by path
  std::vector<std::string> browsed;              // every OpenInBrowser
  uint64_t free_bytes = uint64_t{50} << 30;
  std::vector<std::string> free_bytes_asked;
  bool administrator = false;
  std::map<std::string, std::string> on_path;   // FindProgram answers by name

 private:
  std::shared_ptr<FakeHostState> state_;
};

// A sound output paced by the test's fixed clock, like the headless one,
// that keeps every frame written. Open answers `open_result` (after calling
// `on_open`, which may block to play a hanging driver); setting `lost`
// makes the device disappear until the next Open.
class FakeAudioOutput final : public AudioOutput {
 public:
  explicit FakeAudioOutput(Clock& clock) : paced_(clock) {}
  AudioOpenResult Open(int rate) override;
  void Close() override;
  int64_t FramesWanted() override;
  void Write(const int16_t* frames, size_t count) override;
  bool Lost() override { return lost.load(); }
  bool PacedByEngineClock() const override { return true; }

  // Copies of what was played, for the test thread.
  std::vector<int16_t> Played();
  int opens() const { return opens_.load(); }

  AudioOpenResult open_result = AudioOpenResult::kOpened;
  std::function<void()> on_open;
  std::atomic<bool> lost{false};
  bool keep_frames = true;

 private:
  VirtualAudioOutput paced_;
  std::mutex mutex_;
  std::vector<int16_t> played_;
  std::atomic<int> opens_{0};
  bool open_ = false;
};

// Converts nothing unless a test gives it an answer.
class FakeWavConverter final : public WavConverter {
 public:
  bool Convert(std::span<const uint8_t> image, ConvertedPcm* out) override {
    ++calls;
    if (!answer) return false;
    (void)image;
    *out = *answer;
    return true;
  }
  std::optional<ConvertedPcm> answer;
  int calls = 0;
};

class TestPlatform final : public Platform {
 public:
  explicit TestPlatform(std::shared_ptr<FakeHostState> host_state = std::make_shared<FakeHostState>())
      : fake_host(std::move(host_state)) {}
  Clock& clock() override { return fixed_clock; }
  Dialogs& dialogs() override { return recording_dialogs; }
  Video& video() override { return fake_video; }
  Host& host() override { return fake_host; }
  // Files in memory unless a test hands over another storage.
  Storage& storage() override { return storage_override != nullptr ? *storage_override : memory_storage; }
  AudioOutput& audio() override { return fake_audio; }
  WavConverter& wav_converter() override { return fake_converter; }
  Clipboard& clipboard() override { return memory_clipboard; }
  Tray& tray() override { return memory_tray; }

  FixedClock fixed_clock;
  FakeAudioOutput fake_audio{fixed_clock};
  FakeWavConverter fake_converter;
  RecordingDialogs recording_dialogs;
  FakeVideo fake_video;
  FakeHost fake_host;
  MemoryStorage memory_storage;
  Storage* storage_override = nullptr;
  MemoryClipboard memory_clipboard;
  MemoryTray memory_tray;
};

}  // namespace kr::platform
