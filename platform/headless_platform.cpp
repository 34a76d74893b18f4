#include "platform/headless_platform.h"

#include <cstdio>
#include <map>

#include "base/sjis.h"
#include "platform/basic_platform.h"
#include "platform/memory_video.h"
#include "platform/sdl_audio.h"

namespace kr::platform {

namespace {

// Nobody can answer: every dialog is printed and takes its default answer.
class HeadlessDialogs final : public Dialogs {
 public:
  Answer ShowMessageBox(const MessageBoxSpec& spec) override {
    PrintMessageBox(spec.caption, spec.text);
    return DefaultAnswer(spec);
  }
  // The text dialogs answer OK with their initial text; the file and folder
  // dialogs are cancelled.
  TextAnswer InputText(const TextInputSpec& spec) override {
    PrintMessageBox(spec.caption, spec.prompt);
    return {TextAnswer::Kind::kOk, spec.initial};
  }
  TextAnswer SaveFile(const SaveFileSpec& spec) override {
    PrintMessageBox(spec.title, spec.filter_label);
    return {TextAnswer::Kind::kCancel, {}};
  }
  TextAnswer BrowseFolder(const FolderSpec& spec) override {
    PrintMessageBox("", spec.prompt);
    return {TextAnswer::Kind::kCancel, {}};
  }
  // Every report already printed its "error <number>:" line to stderr; the
  // dialog adds nothing in a run without a screen and takes its default
  // button (Edit in debug mode with a known script, once).
  ErrorDialogAnswer ErrorDialog(const ErrorDialogSpec& spec) override { return DefaultErrorAnswer(spec); }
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
  return std::make_unique<BasicPlatform<HeadlessDialogs, HeadlessVideo, MemoryClipboard, MemoryTray>>(
      fixed_clock, [](Clock& clock) { return std::make_unique<VirtualAudioOutput>(clock); }, CreateSdlWavConverter());
}

}  // namespace kr::platform
