/*
 * Test doubles that record what they are asked. RecordingDialogs answers from queues the test
 * fills. FakeHost keeps locks, listeners and forward counts in a FakeHostState shared by pointer,
 * so two hosts over one state behave like two processes; FakeLock and FakeListener remove their
 * entries when destroyed. FakeAudioOutput counts opens, can fail on request, and passes writes
 * under a mutex to a VirtualAudioOutput while keeping the samples.
 */
#include "platform/test_platform.h"

#include <filesystem>
#include <utility>

namespace kr::platform {

Answer RecordingDialogs::ShowMessageBox(const MessageBoxSpec& spec) {
  boxes.push_back({spec.caption, spec.text});
  specs.push_back(spec);
  // An OK-only box answers kOk without using the queue, unless the head is kUnavailable; that one
  // is popped and returned below. E.g. with answers {kUnavailable}, an OK box returns kUnavailable
  // and empties the queue.
  if (spec.buttons == Buttons::kOk && (answers.empty() || answers.front() != Answer::kUnavailable))
    return Answer::kOk;
  if (answers.empty()) return DefaultAnswer(spec);
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

namespace {
TextAnswer Next(std::deque<TextAnswer>& answers) {
  if (answers.empty()) return {};
  TextAnswer a = answers.front();
  answers.pop_front();
  return a;
}
}  // namespace

// Text, save and folder dialogs share one queue, so answers must be queued in the order the
// dialogs open.
TextAnswer RecordingDialogs::InputText(const TextInputSpec& spec) {
  text_inputs.push_back(spec);
  return Next(text_answers);
}

TextAnswer RecordingDialogs::SaveFile(const SaveFileSpec& spec) {
  save_files.push_back(spec);
  return Next(text_answers);
}

TextAnswer RecordingDialogs::BrowseFolder(const FolderSpec& spec) {
  folders.push_back(spec);
  return Next(text_answers);
}

ErrorDialogAnswer RecordingDialogs::ErrorDialog(const ErrorDialogSpec& spec) {
  error_dialogs.push_back({spec.title, spec.message});
  error_specs.push_back(spec);
  // Runs after the dialog is recorded and before an answer is taken, so the callback sees this
  // dialog in error_dialogs.
  if (on_error_dialog) on_error_dialog();
  if (error_answers.empty()) return DefaultErrorAnswer(spec);
  const ErrorDialogAnswer a = error_answers.front();
  error_answers.pop_front();
  return a;
}

namespace {
class FakeLock final : public NamedLock {
 public:
  FakeLock(std::shared_ptr<FakeHostState> s, std::string n) : state_(std::move(s)), name_(std::move(n)) {}
  ~FakeLock() override { state_->held.erase(name_); }

 private:
  std::shared_ptr<FakeHostState> state_;
  std::string name_;
};

class FakeListener final : public ForwardListener {
 public:
  FakeListener(std::shared_ptr<FakeHostState> s, std::string n) : state_(std::move(s)), name_(std::move(n)) {}
  ~FakeListener() override { state_->listening.erase(name_); }
  // Returns the requests counted since the last Poll and resets them; e.g. two SendForward calls
  // then Poll gives 2, and the next Poll gives 0.
  int Poll() override { return std::exchange(state_->forward_requests[name_], 0); }

 private:
  std::shared_ptr<FakeHostState> state_;
  std::string name_;
};
}  // namespace

std::unique_ptr<NamedLock> FakeHost::TryLock(const std::string& name, bool* held_elsewhere) {
  *held_elsewhere = state_->held.count(name) != 0;
  if (*held_elsewhere) return nullptr;
  state_->held.insert(name);
  return std::make_unique<FakeLock>(state_, name);
}

std::unique_ptr<ForwardListener> FakeHost::ListenForward(const std::string& name) {
  state_->listening.insert(name);
  return std::make_unique<FakeListener>(state_, name);
}

bool FakeHost::SendForward(const std::string& name) {
  // A request counts only while some listener for the name exists.
  if (!state_->listening.count(name)) return false;
  ++state_->forward_requests[name];
  return true;
}

bool FakeHost::SetCurrentFolder(const std::string& folder) {
  // Without really_change_folder only `current` changes; if the real chdir fails, `current` keeps
  // its old value.
  if (really_change_folder) {
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) return false;
  }
  current = folder;
  return true;
}

bool FakeHost::Open(const std::string& target, const std::vector<std::string>& args, bool wait) {
  opened.push_back({target, args, wait});
  return open_succeeds;
}

std::string FakeHost::AssociatedProgram(const std::string& host_path) {
  auto it = programs.find(host_path);
  return it == programs.end() ? std::string() : it->second;
}

bool FakeHost::Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> call{program};
  // Recorded as one argv-like list: program first, then its arguments.
  call.insert(call.end(), args.begin(), args.end());
  spawned.push_back(std::move(call));
  return true;
}

}  // namespace kr::platform

namespace kr::platform {

AudioOpenResult FakeAudioOutput::Open(int rate) {
  ++opens_;
  if (on_open) on_open();
  // A failing result returns before `lost` is cleared, so an earlier loss stays reported. on_open
  // runs outside the mutex, so a blocking callback holds no lock.
  if (open_result != AudioOpenResult::kOpened) return open_result;
  lost = false;
  std::lock_guard lock(mutex_);
  open_ = true;
  return paced_.Open(rate);
}

void FakeAudioOutput::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  paced_.Close();
}

int64_t FakeAudioOutput::FramesWanted() {
  std::lock_guard lock(mutex_);
  // A closed output asks for no frames.
  return open_ ? paced_.FramesWanted() : 0;
}

void FakeAudioOutput::Write(const int16_t* frames, size_t count) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  paced_.Write(frames, count);
  // Each frame holds two int16 values, so 100 frames add 200 samples.
  if (keep_frames) played_.insert(played_.end(), frames, frames + count * 2);
}

std::vector<int16_t> FakeAudioOutput::Played() {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the test thread can read while writes continue.
  return played_;
}

}  // namespace kr::platform
