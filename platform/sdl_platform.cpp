#include "platform/sdl_platform.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/sjis.h"
#include "platform/headless_platform.h"
#include "platform/basic_platform.h"

namespace kr::platform {
namespace {

class SdlDialogs final : public Dialogs {
 public:
  Answer MessageBox(std::string_view caption, std::string_view text, Buttons buttons) override {
    std::string c = sjis::ToUtf8(caption);
    std::string t = sjis::ToUtf8(text);
    if (buttons == Buttons::kOk) {
      if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, c.c_str(), t.c_str(), nullptr) != 0)
        PrintMessageBox(caption, text);
      return Answer::kOk;
    }
    const SDL_MessageBoxButtonData b[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, nullptr, c.c_str(), t.c_str(), 2, b, nullptr};
    int hit = 1;
    if (SDL_ShowMessageBox(&data, &hit) != 0) {
      PrintMessageBox(caption, text);
      hit = 1;
    }
    return hit == 1 ? Answer::kYes : Answer::kNo;
  }
  void ErrorDialog(std::string_view title, std::string_view message) override {
    MessageBox(title, message, Buttons::kOk);
  }
};

class SdlVideo final : public Video {
 public:
  ~SdlVideo() override {
    for (auto& [h, w] : windows_) SDL_DestroyWindow(w);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  WindowHandle CreateWindow(const WindowDesc& desc) override {
    if (!Init()) return kNoWindow;
    Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    if (desc.centre) {
      Rect wa = WorkArea();
      x = std::max(wa.x, wa.x + (wa.w - desc.client_width) / 2);
      y = std::max(wa.y, wa.y + (wa.h - desc.client_height) / 2);
    }
    std::string title = sjis::ToUtf8(desc.title);
    SDL_Window* w = SDL_CreateWindow(title.c_str(), x, y, std::max(1, desc.client_width),
                                     std::max(1, desc.client_height), flags);
    if (!w) return kNoWindow;
    WindowHandle h = next_++;
    windows_[h] = w;
    return h;
  }

  void DestroyWindow(WindowHandle window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    SDL_DestroyWindow(it->second);
    windows_.erase(it);
  }

  void SetTitle(WindowHandle window, const std::string& title) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowTitle(w, sjis::ToUtf8(title).c_str());
  }

  void Show(WindowHandle window, bool shown) override {
    if (SDL_Window* w = Find(window)) shown ? SDL_ShowWindow(w) : SDL_HideWindow(w);
  }

  void Raise(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) {
      SDL_RestoreWindow(w);
      SDL_RaiseWindow(w);
    }
  }

  Rect WorkArea() override {
    SDL_Rect r{0, 0, 1024, 768};
    if (Init()) SDL_GetDisplayUsableBounds(0, &r);
    return {r.x, r.y, r.w, r.h};
  }

  void Present(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) override {
    SDL_Window* w = Find(window);
    if (!w) return;
    SDL_Surface* s = SDL_GetWindowSurface(w);
    if (!s) return;
    // The picture arrives already scaled to the client size; it is copied
    // 1:1 and never scaled here.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels), width, height, 32, stride,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    SDL_Rect dst{0, 0, width, height};
    SDL_BlitSurface(src, nullptr, s, &dst);
    SDL_FreeSurface(src);
    SDL_UpdateWindowSurface(w);
  }

  int PollEvents(std::vector<WindowEvent>* out) override {
    if (!initialised_) return 0;
    int n = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) {
        out->push_back({WindowEvent::Type::kQuitRequested});
        ++n;
        continue;
      }
      if (e.type != SDL_WINDOWEVENT) continue;
      WindowHandle h = FromId(e.window.windowID);
      if (h == kNoWindow) continue;
      WindowEvent ev{WindowEvent::Type::kExposed, h, e.window.data1, e.window.data2};
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: ev.type = WindowEvent::Type::kCloseRequested; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: ev.type = WindowEvent::Type::kActivated; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: ev.type = WindowEvent::Type::kDeactivated; break;
        case SDL_WINDOWEVENT_EXPOSED: ev.type = WindowEvent::Type::kExposed; break;
        case SDL_WINDOWEVENT_MOVED: ev.type = WindowEvent::Type::kMoved; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: ev.type = WindowEvent::Type::kResized; break;
        case SDL_WINDOWEVENT_MINIMIZED: ev.type = WindowEvent::Type::kMinimised; break;
        case SDL_WINDOWEVENT_MAXIMIZED: ev.type = WindowEvent::Type::kMaximised; break;
        case SDL_WINDOWEVENT_RESTORED: ev.type = WindowEvent::Type::kRestored; break;
        default: continue;
      }
      out->push_back(ev);
      ++n;
    }
    return n;
  }

 private:
  bool Init() {
    if (initialised_) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    initialised_ = true;
    return true;
  }
  SDL_Window* Find(WindowHandle h) {
    auto it = windows_.find(h);
    return it == windows_.end() ? nullptr : it->second;
  }
  WindowHandle FromId(Uint32 id) {
    for (auto& [h, w] : windows_)
      if (SDL_GetWindowID(w) == id) return h;
    return kNoWindow;
  }

  std::map<WindowHandle, SDL_Window*> windows_;
  WindowHandle next_ = 1;
  bool initialised_ = false;
};


}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(bool fixed_clock) { return std::make_unique<BasicPlatform<SdlDialogs, SdlVideo>>(fixed_clock); }

std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options) {
  if (options.headless) return CreateHeadlessPlatform(options.fixed_clock);
  return CreateSdlPlatform(options.fixed_clock);
}

}  // namespace kr::platform
