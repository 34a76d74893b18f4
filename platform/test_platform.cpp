#include "platform/test_platform.h"

#include <filesystem>
#include <utility>

namespace kr::platform {

Answer RecordingDialogs::MessageBox(std::string_view caption, std::string_view text, Buttons buttons) {
  boxes.push_back({std::string(caption), std::string(text)});
  if (buttons == Buttons::kOk) return Answer::kOk;
  if (answers.empty()) return Answer::kYes;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

void RecordingDialogs::ErrorDialog(std::string_view title, std::string_view message) {
  error_dialogs.push_back({std::string(title), std::string(message)});
}

WindowHandle FakeVideo::CreateWindow(const WindowDesc& desc) {
  if (fail_create) return kNoWindow;
  WindowHandle h = next_++;
  windows[h] = Window{desc, true, desc.visible};
  return h;
}

void FakeVideo::DestroyWindow(WindowHandle window) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.alive = false;
}

void FakeVideo::SetTitle(WindowHandle window, const std::string& title) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.desc.title = title;
}

void FakeVideo::Show(WindowHandle window, bool shown) {
  auto it = windows.find(window);
  if (it != windows.end()) it->second.shown = shown;
}

void FakeVideo::Raise(WindowHandle window) {
  auto it = windows.find(window);
  if (it != windows.end()) ++it->second.raised;
}

void FakeVideo::Present(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) {
  auto it = windows.find(window);
  if (it == windows.end()) return;
  ++it->second.presents;
  auto& pic = it->second.last_picture;
  pic.resize(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    std::copy(pixels + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * stride + width * 4,
              pic.begin() + static_cast<ptrdiff_t>(y) * width * 4);
}

int FakeVideo::PollEvents(std::vector<WindowEvent>* out) {
  int n = static_cast<int>(pending.size());
  for (auto& e : pending) out->push_back(e);
  pending.clear();
  return n;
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
  if (!state_->listening.count(name)) return false;
  ++state_->forward_requests[name];
  return true;
}

bool FakeHost::SetCurrentFolder(const std::string& folder) {
  if (really_change_folder) {
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) return false;
  }
  current = folder;
  return true;
}

bool FakeHost::Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> call{program};
  call.insert(call.end(), args.begin(), args.end());
  spawned.push_back(std::move(call));
  return true;
}

}  // namespace kr::platform
