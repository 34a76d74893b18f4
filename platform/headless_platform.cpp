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
class HeadlessVideo : public MemoryVideo {
 public:
  explicit HeadlessVideo(bool keep_canvas = false) : MemoryVideo(keep_canvas) { work_area = {0, 0, 1920, 1080}; }
  // Nothing else competes for the input focus: a new window is the active one.
  WindowHandle CreateWindow(const WindowDesc& desc) override {
    WindowHandle h = MemoryVideo::CreateWindow(desc);
    if (h != kNoWindow) pending.push_back({WindowEvent::Type::kActivated, h});
    return h;
  }
};

// The same windows, each with a canvas every presentation is copied into,
// as a real window's picture is uploaded: what a frame costs on a screen.
class CanvasVideo final : public HeadlessVideo {
 public:
  CanvasVideo() : HeadlessVideo(true) {}
};

}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(bool fixed_clock, bool keep_canvas) {
  // No sound device: the mixer's output is consumed as the engine clock
  // moves, so every sound plays (and --audio-out records it) as it would.
  auto make_audio = [](Clock& clock) { return std::make_unique<VirtualAudioOutput>(clock); };
  if (keep_canvas)
    return std::make_unique<BasicPlatform<HeadlessDialogs, CanvasVideo, MemoryClipboard, MemoryTray>>(
        fixed_clock, make_audio, CreateSdlWavConverter());
  return std::make_unique<BasicPlatform<HeadlessDialogs, HeadlessVideo, MemoryClipboard, MemoryTray>>(
      fixed_clock, make_audio, CreateSdlWavConverter());
}

}  // namespace kr::platform
