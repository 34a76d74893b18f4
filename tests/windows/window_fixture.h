// A window system over the test platform with window 0 created, and helpers
// that feed it platform events the way the main loop does.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "display/display.h"
#include "platform/test_platform.h"
#include "tests/support/recorded_reports.h"
#include "windows/input_state.h"
#include "windows/message_queue.h"
#include "windows/window_system.h"

namespace kr::windows::testing {

struct WindowFixture {
  platform::TestPlatform platform;
  platform::FakeVideo& video = platform.fake_video;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{platform.recording_dialogs, stop};
  std::vector<std::string> lines;  // "error <number>: ..." lines
  MessageQueue queue;
  display::Display display{video, errors};
  WindowSystem windows{video, platform.recording_dialogs, queue, display};
  InputState input{video, windows};
  bool quit = false;

  // Window 0 shows a `width` x `height` picture in a client area of the
  // same size (unless given).
  explicit WindowFixture(int width = 800, int height = 600, int client_w = 0, int client_h = 0) {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
    auto r = std::make_unique<WindowRecord>();
    r->screen_width = width;
    r->screen_height = height;
    r->title = "game";
    r->resizable = true;
    windows.Create(0, std::move(r), client_w, client_h);
  }

  platform::WindowHandle handle(int n) { return windows.record(n)->handle; }
  platform::FakeVideo::Window& w(int n) { return video.windows.at(handle(n)); }

  // Delivers an event of window `n` and runs the messages it leads to.
  void Send(platform::WindowEvent e, int n = 0) {
    e.window = handle(n);
    windows.Translate(e);
    Drain();
  }
  void Post(Message m) {
    queue.Post(m);
    Drain();
  }
  void Drain() {
    Message m;
    while (queue.Pop(&m)) {
      if (m.kind == Message::Kind::kQuit) {
        quit = true;
        continue;
      }
      windows.Handle(m);
    }
  }
  // One main-loop turn and frame of input.
  void Frame(uint32_t now = 0) {
    input.Poll();
    input.Step(now);
  }

  bool HasError(int number) const { return kr::testing::ErrorLineCount(lines, number) > 0; }
};

}  // namespace kr::windows::testing
