// The hand-over of window-system calls to the main thread.
#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/test_platform.h"

namespace kr::platform {
namespace {

// The test platform, with a clipboard that notes the thread it is used on.
class NotingClipboard final : public Clipboard {
 public:
  bool SetText(std::string_view text) override {
    thread = std::this_thread::get_id();
    text_ = std::string(text);
    return true;
  }
  std::optional<std::string> Text() override {
    thread = std::this_thread::get_id();
    return text_;
  }
  std::thread::id thread;

 private:
  std::string text_;
};

class NotingPlatform final : public Platform {
 public:
  Clock& clock() override { return inner.clock(); }
  Dialogs& dialogs() override { return inner.dialogs(); }
  Video& video() override { return inner.video(); }
  Host& host() override { return inner.host(); }
  Storage& storage() override { return inner.storage(); }
  AudioOutput& audio() override { return inner.audio(); }
  WavConverter& wav_converter() override { return inner.wav_converter(); }
  Clipboard& clipboard() override { return clipboard_; }
  Tray& tray() override { return inner.tray(); }

  TestPlatform inner;
  NotingClipboard clipboard_;
};

// Runs `body` on a thread of its own while this (the main) thread serves it.
template <typename F>
void OnFrameThread(MainThreadCalls& calls, bool frame_thread, F body) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    if (frame_thread) calls.SetFrameThread(std::this_thread::get_id());
    body();
    done = true;
  });
  while (!done) calls.ServeFor(std::chrono::milliseconds(1));
  t.join();
}

TEST(MainThreadCalls, TheFrameThreadsCallsRunOnTheMainThreadAndReturnTheirResults) {
  NotingPlatform inner;
  MainThreadCalls calls;
  MainThreadPlatform platform(inner, calls);
  inner.inner.recording_dialogs.answers = {Answer::kNo};
  std::optional<std::string> text;
  WindowHandle window = kNoWindow;
  Answer answer = Answer::kUnavailable;
  OnFrameThread(calls, true, [&] {
    platform.clipboard().SetText("abc");
    text = platform.clipboard().Text();
    WindowDesc desc;
    desc.client_width = 64;
    desc.client_height = 32;
    window = platform.video().CreateWindow(desc);
    answer = platform.dialogs().MessageBox("", "?", Buttons::kYesNo);
  });
  EXPECT_EQ(inner.clipboard_.thread, std::this_thread::get_id());
  EXPECT_EQ(text, "abc");
  EXPECT_NE(window, kNoWindow);
  EXPECT_EQ(inner.inner.fake_video.windows.size(), 1u);
  // The frame thread waited for the user's answer.
  EXPECT_EQ(answer, Answer::kNo);
  EXPECT_EQ(inner.inner.recording_dialogs.boxes.size(), 1u);
}

// A loader or the sound thread never waits for a box: it goes on with the
// default answer, and the box is shown in the main thread's message turn.
TEST(MainThreadCalls, BackgroundBoxesAreShownInTheMainThreadsMessageTurn) {
  NotingPlatform inner;
  MainThreadCalls calls;
  MainThreadPlatform platform(inner, calls);
  inner.inner.recording_dialogs.answers = {Answer::kNo};
  Answer answer = Answer::kUnavailable;
  ErrorDialogAnswer error_answer = ErrorDialogAnswer::kEdit;
  std::thread t([&] {
    MessageBoxSpec spec;
    spec.text = "loader";
    spec.buttons = Buttons::kYesNo;
    answer = platform.dialogs().ShowMessageBox(spec);
    ErrorDialogSpec error;
    error.title = "title";
    error.message = "broken";
    error.script_name = "main.krs";
    error.debug_mode = true;  // Edit would be the default if a player were asked
    error_answer = platform.dialogs().ErrorDialog(error);
  });
  t.join();  // without the main thread serving it
  EXPECT_EQ(answer, Answer::kYes);
  EXPECT_EQ(error_answer, ErrorDialogAnswer::kClose);  // the editor never starts unasked
  EXPECT_TRUE(inner.inner.recording_dialogs.boxes.empty());
  // Serving the waiting calls leaves the posted boxes for the message turn.
  EXPECT_EQ(calls.Serve(), 0);
  EXPECT_TRUE(inner.inner.recording_dialogs.boxes.empty());
  EXPECT_EQ(calls.Serve(true), 2);
  ASSERT_EQ(inner.inner.recording_dialogs.boxes.size(), 1u);
  EXPECT_EQ(inner.inner.recording_dialogs.boxes[0].text, "loader");
  ASSERT_EQ(inner.inner.recording_dialogs.error_dialogs.size(), 1u);
  EXPECT_EQ(inner.inner.recording_dialogs.error_dialogs[0].text, "broken");
}

TEST(MainThreadCalls, CallsOnTheMainThreadRunAtOnce) {
  MainThreadCalls calls;
  int runs = 0;
  calls.Run([&] { ++runs; });
  calls.Post([&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(calls.Serve(true), 0);
}

}  // namespace
}  // namespace kr::platform
