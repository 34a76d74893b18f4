#include "platform/headless_platform.h"

#include <cstdio>
#include <map>

#include "base/sjis.h"
#include "platform/basic_platform.h"

namespace kr::platform {

void PrintMessageBox(std::string_view caption, std::string_view text) {
  std::string out = "kirano: ";
  if (!caption.empty()) out += sjis::ToUtf8(caption) + ": ";
  out += sjis::ToUtf8(text);
  out += '\n';
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

namespace {

class HeadlessDialogs final : public Dialogs {
 public:
  Answer MessageBox(std::string_view caption, std::string_view text, Buttons buttons) override {
    PrintMessageBox(caption, text);
    return buttons == Buttons::kYesNo ? Answer::kYes : Answer::kOk;
  }
  // Every report already printed its "error <number>:" line to stderr; the
  // dialog adds nothing in a run without a screen.
  void ErrorDialog(std::string_view, std::string_view) override {}
};

class HeadlessVideo final : public Video {
 public:
  WindowHandle CreateWindow(const WindowDesc&) override { return next_++; }
  void DestroyWindow(WindowHandle) override {}
  void SetTitle(WindowHandle, const std::string&) override {}
  void Show(WindowHandle, bool) override {}
  void Raise(WindowHandle) override {}
  Rect WorkArea() override { return {0, 0, 1920, 1080}; }
  void Present(WindowHandle, const uint8_t*, int, int, int) override {}
  int PollEvents(std::vector<WindowEvent>*) override { return 0; }

 private:
  WindowHandle next_ = 1;
};


}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(bool fixed_clock) {
  return std::make_unique<BasicPlatform<HeadlessDialogs, HeadlessVideo>>(fixed_clock);
}

}  // namespace kr::platform
