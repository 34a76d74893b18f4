#include "platform/headless_platform.h"

#include <cstdio>
#include <map>

#include "base/sjis.h"
#include "platform/basic_platform.h"
#include "platform/memory_video.h"
#include "platform/sdl_audio.h"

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

// Windows exist only in memory: their geometry and styles are kept so that
// the window logic behaves as on a desktop, but nothing is drawn. One
// 1920 x 1080 display; no keys, no joysticks.
class HeadlessVideo final : public MemoryVideo {
 public:
  HeadlessVideo() : MemoryVideo(false) { work_area = {0, 0, 1920, 1080}; }
  // Nothing else competes for the input focus: a new window is the active one.
  WindowHandle CreateWindow(const WindowDesc& desc) override {
    WindowHandle h = MemoryVideo::CreateWindow(desc);
    if (h != kNoWindow) pending.push_back({WindowEvent::Type::kActivated, h});
    return h;
  }
};

}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(bool fixed_clock) {
  // No sound device: the mixer's output is consumed as the engine clock
  // moves, so every sound plays (and --audio-out records it) as it would.
  return std::make_unique<BasicPlatform<HeadlessDialogs, HeadlessVideo>>(
      fixed_clock, [](Clock& clock) { return std::make_unique<VirtualAudioOutput>(clock); }, CreateSdlWavConverter());
}

}  // namespace kr::platform
