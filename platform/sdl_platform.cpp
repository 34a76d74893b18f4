/*
 * Builds the desktop platform on SDL: message boxes and error reports, clipboard, windows and
 * their events, keyboard, mouse, joysticks and displays, joined with the SDL audio output in a
 * BasicPlatform. The headless platform is chosen instead when the options ask for it. SdlVideo
 * gives the engine small integer window handles and keeps the map to SDL windows, so a window can
 * be swapped underneath by shaping, or belong to another program, without the handle changing.
 * Each SDL subsystem is started by the first call that needs it and quit by the destructor of the
 * object that started it.
 */
#include "platform/sdl_platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include <SDL.h>
#include <SDL_shape.h>

#include "base/sjis.h"
#include "platform/basic_platform.h"
#include "platform/dialog_programs.h"
#include "platform/headless_platform.h"
#include "platform/sdl_audio.h"
#include "platform/sdl_keymap.h"
#include "platform/sni_tray.h"
#include "platform/x11_windows.h"

namespace kr::platform {
namespace {

// Message boxes through SDL (buttons, default button and icon as asked);
// text, file and folder dialogs through zenity or kdialog.
class SdlDialogs final : public Dialogs {
 public:
  // Button ids are 1-based positions in the spec's button set, so the id SDL returns goes straight
  // back through ButtonAnswer. A default button outside 1..count falls back to the first.
  Answer ShowMessageBox(const MessageBoxSpec& spec) override {
    std::string c = sjis::ToUtf8(spec.caption);
    std::string t = sjis::ToUtf8(spec.text);
    const int count = ButtonCount(spec.buttons);
    const int def = spec.default_button >= 1 && spec.default_button <= count ? spec.default_button : 1;
    SDL_MessageBoxButtonData b[3];
    for (int i = 1; i <= count; ++i) {
      const Answer a = ButtonAnswer(spec.buttons, i);
      Uint32 flags = 0;
      if (i == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
      // Escape answers Cancel, or No in a box without Cancel, or OK alone.
      const bool escape = a == Answer::kCancel || (a == Answer::kNo && spec.buttons == Buttons::kYesNo) ||
                          (spec.buttons == Buttons::kOk);
      if (escape) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      b[i - 1] = {flags, i, ButtonText(a)};
    }
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (spec.icon == Icon::kWarning) flags = SDL_MESSAGEBOX_WARNING;
    if (spec.icon == Icon::kError) flags = SDL_MESSAGEBOX_ERROR;
    SDL_MessageBoxData data{flags, nullptr, c.c_str(), t.c_str(), count, b, nullptr};
    int hit = -1;
    // Failing to show the box at all, for example without a display, is reported as kUnavailable
    // rather than as a choice.
    if (SDL_ShowMessageBox(&data, &hit) != 0) return Answer::kUnavailable;
    // Closing the box without a button is its Escape answer.
    if (hit < 1 || hit > count) {
      for (int i = 0; i < count; ++i)
        if (b[i].flags & SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT) hit = b[i].buttonid;
    }
    return ButtonAnswer(spec.buttons, hit);
  }
  // The report with its Edit button in debug mode ("編集", present but
  // doing nothing without a known script, as a disabled button would) and
  // its close button ("終了").
  ErrorDialogAnswer ErrorDialog(const ErrorDialogSpec& spec) override {
    // Edit has id 1 and Close has id 2. Every other id, including the one SDL returns for a box
    // closed without a button, counts as Close. Close always carries the Escape flag, and Return
    // goes to Edit only when DefaultErrorAnswer picks it.
    const std::string c = sjis::ToUtf8(spec.title);
    const std::string t = sjis::ToUtf8(spec.message);
    const bool edit_default = DefaultErrorAnswer(spec) == ErrorDialogAnswer::kEdit;
    SDL_MessageBoxButtonData b[2];
    int count = 0;
    if (spec.debug_mode) b[count++] = {edit_default ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0u, 1, "編集(E)"};
    b[count++] = {(edit_default ? 0u : SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                  2, "終了(X)"};
    SDL_MessageBoxData data{SDL_MESSAGEBOX_ERROR, nullptr, c.c_str(), t.c_str(), count, b, nullptr};
    int hit = 2;
    // Without a way to show the box, the report is printed and the answer is Close.
    if (SDL_ShowMessageBox(&data, &hit) != 0) {
      PrintMessageBox(spec.title, spec.message);
      return ErrorDialogAnswer::kClose;
    }
    return hit == 1 && spec.edit_enabled() ? ErrorDialogAnswer::kEdit : ErrorDialogAnswer::kClose;
  }
  // Text, file and folder dialogs are all delegated to DialogPrograms.
  TextAnswer InputText(const TextInputSpec& spec) override { return programs_.InputText(spec); }
  TextAnswer SaveFile(const SaveFileSpec& spec) override { return programs_.SaveFile(spec); }
  TextAnswer BrowseFolder(const FolderSpec& spec) override { return programs_.BrowseFolder(spec); }

 private:
  static const char* ButtonText(Answer a) {
    switch (a) {
      case Answer::kYes: return "Yes";
      case Answer::kNo: return "No";
      case Answer::kCancel: return "Cancel";
      default: return "OK";
    }
  }
  DialogPrograms programs_;
};

// The desktop's clipboard through SDL (which needs the video subsystem).
class SdlClipboard final : public Clipboard {
 public:
  // Quits only the init this object made. SDL counts subsystem inits, so SdlVideo's video
  // subsystem stays up.
  ~SdlClipboard() override {
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // The engine's Shift-JIS text is converted to UTF-8 for SDL. The answer is false when video
  // cannot start or SDL refuses.
  bool SetText(std::string_view sjis_text) override {
    if (!Init()) return false;
    return SDL_SetClipboardText(sjis::ToUtf8(sjis_text).c_str()) == 0;
  }
  // Empty or unavailable clipboard text gives nullopt. SDL's copy is freed after converting it
  // back to Shift-JIS.
  std::optional<std::string> Text() override {
    if (!Init() || !SDL_HasClipboardText()) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (!text) return std::nullopt;
    std::string out = sjis::FromUtf8(text);
    SDL_free(text);
    return out;
  }

 private:
  // After a failure this tries again on every call, unlike SdlVideo::Init.
  bool Init() {
    if (!initialised_) initialised_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return initialised_;
  }
  bool initialised_ = false;
};

// Windows, input and displays on one SDL video subsystem. windows_ maps the engine's handles to
// SDL windows, foreign_ tracks attached windows of other programs, and drop_paths_ and
// drop_window_ gather one file drop across several SDL events.
class SdlVideo final : public Video {
 public:
  // The cursor and joysticks are released before their subsystems quit, and windows are destroyed
  // before video is quit.
  ~SdlVideo() override {
    if (cursor_) SDL_FreeCursor(cursor_);
    for (SDL_Joystick* j : joysticks_)
      if (j) SDL_JoystickClose(j);
    if (joysticks_open_) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    for (auto& [h, w] : windows_) SDL_DestroyWindow(w);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  // --- Windows -----------------------------------------------------------------

  WindowHandle CreateWindow(const WindowDesc& desc) override {
    // Handles come from next_, start at 1 and are never reused, so a stale handle finds nothing.
    // Centring keeps the window inside the primary work area's top-left corner: a 1000-wide window
    // in an 800-wide area at x = 0 gives max(0, -100) = 0.
    if (!Init()) return kNoWindow;
    Uint32 flags = desc.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (!desc.framed) flags |= SDL_WINDOW_BORDERLESS;
    if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (desc.topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (desc.skip_taskbar) flags |= SDL_WINDOW_SKIP_TASKBAR;
    int x = desc.x, y = desc.y;
    if (desc.centre) {
      Rect wa = WorkArea();
      x = std::max(wa.x, wa.x + (wa.w - desc.client_width) / 2);
      y = std::max(wa.y, wa.y + (wa.h - desc.client_height) / 2);
    }
    std::string title = sjis::ToUtf8(desc.title);
    SDL_Window* w = SDL_CreateWindow(title.c_str(), x, y, std::max(1, desc.client_width),
                                     std::max(1, desc.client_height), flags);
    if (!w) return kNoWindow;
    // An opacity of 256 or more leaves the window fully opaque without asking SDL; lower values
    // are clamped to 0..255 and scaled to 0..1.
    if (desc.opacity < 256) SDL_SetWindowOpacity(w, static_cast<float>(std::clamp(desc.opacity, 0, 255)) / 255.0f);
    WindowHandle h = next_++;
    windows_[h] = w;
    return h;
  }

  void DestroyWindow(WindowHandle window) override {
    auto it = windows_.find(window);
    // Unknown handles are ignored.
    if (it == windows_.end()) return;
    // A window of another program is only let go of: SDL destroys the
    // window it made from it, and X11 windows it did not create are left
    // alone.
    SDL_DestroyWindow(it->second);
    windows_.erase(it);
  }

  void SetTitle(WindowHandle window, const std::string& title) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowTitle(w, sjis::ToUtf8(title).c_str());
  }

  void Show(WindowHandle window, bool shown) override {
    if (SDL_Window* w = Find(window)) shown ? SDL_ShowWindow(w) : SDL_HideWindow(w);
  }

  // A minimised window is restored first, so that raising it brings it on screen.
  void Raise(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) {
      if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
      SDL_RaiseWindow(w);
    }
  }

  // Display 0 is the only work area considered.
  Rect WorkArea() override { return DisplayWorkArea(0); }

  // An unknown handle gives an empty Rect.
  Rect ClientRect(WindowHandle window) override {
    SDL_Window* w = Find(window);
    if (!w) return {};
    Rect r;
    SDL_GetWindowPosition(w, &r.x, &r.y);
    SDL_GetWindowSize(w, &r.w, &r.h);
    return r;
  }

  // All zeros when SDL cannot report the frame, as for a borderless window.
  FrameSizes Borders(WindowHandle window) override {
    FrameSizes f;
    if (SDL_Window* w = Find(window))
      if (SDL_GetWindowBordersSize(w, &f.top, &f.left, &f.bottom, &f.right) != 0) f = {};
    return f;
  }

  void MoveWindow(WindowHandle window, int x, int y) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowPosition(w, x, y);
  }

  void SetClientSize(WindowHandle window, int width, int height) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowSize(w, std::max(1, width), std::max(1, height));
  }

  void SetSizeLimits(WindowHandle window, int min_w, int min_h, int max_w, int max_h) override {
    SDL_Window* w = Find(window);
    if (!w) return;
    // SDL knows no "no limit": a limit of 0 becomes the smallest or a very
    // large size.
    SDL_SetWindowMinimumSize(w, std::max(1, min_w), std::max(1, min_h));
    // For example, max_w = 0 becomes a 16384-pixel limit.
    SDL_SetWindowMaximumSize(w, max_w > 0 ? max_w : 16384, max_h > 0 ? max_h : 16384);
  }

  void SetBordered(WindowHandle window, bool framed) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowBordered(w, framed ? SDL_TRUE : SDL_FALSE);
  }

  void SetResizable(WindowHandle window, bool resizable) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
  }

  void SetTopmost(WindowHandle window, bool topmost) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowAlwaysOnTop(w, topmost ? SDL_TRUE : SDL_FALSE);
  }

  // False for an unknown handle or when SDL refuses opacity.
  bool SetOpacity(WindowHandle window, int alpha) override {
    SDL_Window* w = Find(window);
    return w && SDL_SetWindowOpacity(w, static_cast<float>(std::clamp(alpha, 0, 255)) / 255.0f) == 0;
  }

  void Minimise(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) SDL_MinimizeWindow(w);
  }
  void Maximise(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) SDL_MaximizeWindow(w);
  }
  void Restore(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) SDL_RestoreWindow(w);
  }

  WindowState State(WindowHandle window) override {
    WindowState s;
    if (SDL_Window* w = Find(window)) {
      Uint32 f = SDL_GetWindowFlags(w);
      s.shown = (f & SDL_WINDOW_SHOWN) != 0;
      s.minimised = (f & SDL_WINDOW_MINIMIZED) != 0;
      s.maximised = (f & SDL_WINDOW_MAXIMIZED) != 0;
      s.full_screen = (f & SDL_WINDOW_FULLSCREEN) != 0;
    }
    return s;
  }

  // Only two behaviours exist: a count of 1 or less flashes once, and more flashes until the
  // window gets focus.
  void Flash(WindowHandle window, int count) override {
    if (SDL_Window* w = Find(window)) SDL_FlashWindow(w, count > 1 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_BRIEFLY);
  }

  // The mask is transparent except for the listed rectangles, which are filled opaque white. An
  // empty list keeps the whole window. With alpha either 0 or 255, a cutoff of 1 keeps exactly the
  // filled rectangles.
  bool SetShape(WindowHandle window, int width, int height, const std::vector<Rect>& rects) override {
    auto it = windows_.find(window);
    if (it == windows_.end() || width <= 0 || height <= 0) return false;
    SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!mask) return false;
    SDL_FillRect(mask, nullptr, 0);
    const Uint32 opaque = SDL_MapRGBA(mask->format, 255, 255, 255, 255);
    if (rects.empty()) {
      SDL_FillRect(mask, nullptr, opaque);
    } else {
      for (const Rect& r : rects) {
        SDL_Rect sr{r.x, r.y, r.w, r.h};
        SDL_FillRect(mask, &sr, opaque);
      }
    }
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 1;
    SDL_Window* w = it->second;
    bool ok = false;
    if (SDL_IsShapedWindow(w)) {
      ok = SDL_SetWindowShape(w, mask, &mode) == 0;
    } else {
      // SDL shapes only windows made as shaped windows: the first shape
      // replaces the window by a shaped one at the same place (the handle
      // stays the same for the engine). The old window goes only once the
      // new one has its shape, so a refused shape leaves the window and its
      // frame as they were.
      int x = 0, y = 0, cw = 0, ch = 0;
      SDL_GetWindowPosition(w, &x, &y);
      SDL_GetWindowSize(w, &cw, &ch);
      // Only visibility and always-on-top carry over to the shaped window.
      const Uint32 keep =
          SDL_GetWindowFlags(w) & (SDL_WINDOW_SHOWN | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP);
      // Negative positions become 0, because this call takes unsigned coordinates.
      SDL_Window* shaped = SDL_CreateShapedWindow(
          SDL_GetWindowTitle(w), static_cast<unsigned>(std::max(x, 0)), static_cast<unsigned>(std::max(y, 0)),
          static_cast<unsigned>(cw), static_cast<unsigned>(ch), keep);
      if (shaped != nullptr && SDL_SetWindowShape(shaped, mask, &mode) == 0) {
        SDL_DestroyWindow(w);
        it->second = shaped;
        ok = true;
      } else if (shaped != nullptr) {
        SDL_DestroyWindow(shaped);
      }
    }
    SDL_FreeSurface(mask);
    return ok;
  }

  // An absent or empty frame paints the window black.
  void PresentFrame(WindowHandle window, const Frame& f) override {
    SDL_Window* w = Find(window);
    if (!w) return;
    SDL_Surface* s = SDL_GetWindowSurface(w);
    if (!s) return;
    const Uint32 black = SDL_MapRGB(s->format, 0, 0, 0);
    if (!f.pixels || f.width <= 0 || f.height <= 0) {
      SDL_FillRect(s, nullptr, black);
      SDL_UpdateWindowSurface(w);
      return;
    }
    // The picture arrives at its final size: it is copied 1:1 and never
    // scaled here.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(f.pixels), f.width, f.height, 32,
                                                          f.stride, SDL_PIXELFORMAT_ARGB8888);
    if (!src) return;
    // Without blending, the frame's pixels replace what is underneath instead of being mixed by
    // their alpha.
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    if (f.clear_outside) SDL_FillRect(s, nullptr, black);
    SDL_Rect from{f.source.x, f.source.y, f.source.w, f.source.h};
    SDL_Rect to{f.dst_x, f.dst_y, f.source.w, f.source.h};
    SDL_BlitSurface(src, &from, s, &to);  // clips both rectangles
    SDL_FreeSurface(src);
    // After a full clear the whole surface is updated; otherwise only `to`, which the blit has
    // clipped.
    if (f.clear_outside) {
      SDL_UpdateWindowSurface(w);
    } else if (to.w > 0 && to.h > 0) {
      SDL_UpdateWindowSurfaceRects(w, &to, 1);
    }
  }

  // Returns how many events were appended. The final FlushDrop emits a pending drop even if SDL's
  // completion event has not arrived in this batch.
  int PollEvents(std::vector<WindowEvent>* out) override {
    if (!initialised_) return 0;
    const size_t before = out->size();
    SDL_Event e;
    while (SDL_PollEvent(&e)) Translate(e, out);
    FlushDrop(out);
    return static_cast<int>(out->size() - before);
  }

  // --- Input -------------------------------------------------------------------

  void KeyboardState(uint8_t state[256]) override {
    // Before video starts, only zeros are reported.
    int count = 0;
    const Uint8* keys = initialised_ ? SDL_GetKeyboardState(&count) : nullptr;
    FillKeyboardState(keys, count, state);
    if (!initialised_) return;
    // The buttons as the mouse events to the engine's windows left them.
    const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    // Mouse buttons take the Windows codes 1 (left), 2 (right), 4 (middle), 5 and 6 (extra
    // buttons).
    if (b & SDL_BUTTON_LMASK) state[1] = 0x80;
    if (b & SDL_BUTTON_RMASK) state[2] = 0x80;
    if (b & SDL_BUTTON_MMASK) state[4] = 0x80;
    if (b & SDL_BUTTON_X1MASK) state[5] = 0x80;
    if (b & SDL_BUTTON_X2MASK) state[6] = 0x80;
  }

  Cursor CursorState() override {
    Cursor c;
    if (!initialised_) return c;
    // The position is in desktop coordinates, not relative to any window.
    SDL_GetGlobalMouseState(&c.x, &c.y);
    const Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    if (b & SDL_BUTTON_LMASK) c.buttons |= kMouseLeft;
    if (b & SDL_BUTTON_RMASK) c.buttons |= kMouseRight;
    if (b & SDL_BUTTON_MMASK) c.buttons |= kMouseMiddle;
    if (b & SDL_BUTTON_X1MASK) c.buttons |= kMouseX1;
    if (b & SDL_BUTTON_X2MASK) c.buttons |= kMouseX2;
    return c;
  }

  void ShowCursor(bool shown) override {
    if (Init()) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
  }

  void WarpCursor(int x, int y) override {
    if (Init()) SDL_WarpMouseGlobal(x, y);
  }

  void SetSystemCursor(SystemCursor shape) override {
    if (!Init()) return;
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
      case SystemCursor::kArrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case SystemCursor::kIBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
      case SystemCursor::kWait: id = SDL_SYSTEM_CURSOR_WAIT; break;
      case SystemCursor::kCross: id = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      // SDL has no upward arrow; the plain arrow is the nearest.
      case SystemCursor::kUpArrow: id = SDL_SYSTEM_CURSOR_ARROW; break;
      case SystemCursor::kSizeNWSE: id = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case SystemCursor::kSizeNESW: id = SDL_SYSTEM_CURSOR_SIZENESW; break;
      case SystemCursor::kSizeWE: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case SystemCursor::kSizeNS: id = SDL_SYSTEM_CURSOR_SIZENS; break;
      case SystemCursor::kSizeAll: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
      case SystemCursor::kNo: id = SDL_SYSTEM_CURSOR_NO; break;
      case SystemCursor::kHand: id = SDL_SYSTEM_CURSOR_HAND; break;
      case SystemCursor::kAppStarting: id = SDL_SYSTEM_CURSOR_WAITARROW; break;
      // No help cursor either: the arrow.
      case SystemCursor::kHelp: id = SDL_SYSTEM_CURSOR_ARROW; break;
    }
    // Shapes SDL lacks fall back to the arrow. A cursor SDL cannot create leaves the current one
    // in place.
    ReplaceCursor(SDL_CreateSystemCursor(id));
  }

  bool SetPictureCursor(const uint8_t* pixels, int width, int height, int stride, int hot_x, int hot_y) override {
    if (!Init() || !pixels || width <= 0 || height <= 0) return false;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels), width, height, 32, stride,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    // The hot spot is clamped into the picture: a hot_x of 40 on a 32-wide cursor becomes 31.
    SDL_Cursor* c = SDL_CreateColorCursor(s, std::clamp(hot_x, 0, width - 1), std::clamp(hot_y, 0, height - 1));
    SDL_FreeSurface(s);
    if (!c) return false;
    ReplaceCursor(c);
    return true;
  }

  bool SetWindowIcon(WindowHandle window, const uint8_t* pixels, int width, int height, int stride) override {
    SDL_Window* w = Find(window);
    if (!w || !pixels || width <= 0 || height <= 0) return false;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels), width, height, 32, stride,
                                                        SDL_PIXELFORMAT_ARGB8888);
    if (!s) return false;
    SDL_SetWindowIcon(w, s);  // SDL keeps its own copy
    SDL_FreeSurface(s);
    return true;
  }

  void StartTextInput(WindowHandle window, const Rect& caret) override {
    if (!Init()) return;
    // The caret rectangle, at least 1 by 1, tells the input method where to put its candidate
    // window. The window is raised so that the text input goes to it.
    SDL_Rect r{caret.x, caret.y, std::max(caret.w, 1), std::max(caret.h, 1)};
    if (SDL_Window* w = Find(window)) SDL_RaiseWindow(w);
    SDL_SetTextInputRect(&r);
    SDL_StartTextInput();
  }

  void StopTextInput() override {
    if (initialised_) SDL_StopTextInput();
  }

  bool Interactive() override { return true; }

  // Closes and reopens every joystick, up to 16. A failed open leaves a null entry, so indices
  // still match SDL's device numbers.
  int OpenJoysticks() override {
    if (!joysticks_open_) {
      if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return 0;
      joysticks_open_ = true;
    }
    for (SDL_Joystick* j : joysticks_)
      if (j) SDL_JoystickClose(j);
    joysticks_.clear();
    const int n = std::min(SDL_NumJoysticks(), 16);
    for (int i = 0; i < n; ++i) joysticks_.push_back(SDL_JoystickOpen(i));
    return n;
  }

  // Axes absent on the device keep JoystickState's defaults. Buttons beyond 32 are ignored so they
  // fit the bit mask.
  bool ReadJoystick(int index, JoystickState* out) override {
    if (index < 0 || static_cast<size_t>(index) >= joysticks_.size()) return false;
    SDL_Joystick* j = joysticks_[static_cast<size_t>(index)];
    if (!j || !SDL_JoystickGetAttached(j)) return false;
    SDL_JoystickUpdate();
    JoystickState s;
    if (SDL_JoystickNumAxes(j) >= 2) {
      s.x = AxisValue(SDL_JoystickGetAxis(j, 0));
      s.y = AxisValue(SDL_JoystickGetAxis(j, 1));
    }
    // Pads that report the cross key as a hat steer with it as well.
    if (SDL_JoystickNumHats(j) >= 1) {
      const Uint8 hat = SDL_JoystickGetHat(j, 0);
      if (hat & SDL_HAT_LEFT) s.x = 0;
      if (hat & SDL_HAT_RIGHT) s.x = 0xFFFF;
      if (hat & SDL_HAT_UP) s.y = 0;
      if (hat & SDL_HAT_DOWN) s.y = 0xFFFF;
    }
    const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
    for (int b = 0; b < buttons; ++b)
      if (SDL_JoystickGetButton(j, b)) s.buttons |= 1u << b;
    *out = s;
    return true;
  }

  // --- Displays ----------------------------------------------------------------

  int DisplayCount() override { return Init() ? std::max(SDL_GetNumVideoDisplays(), 0) : 0; }

  int WindowDisplay(WindowHandle window) override {
    SDL_Window* w = Find(window);
    if (!w) return 0;
    return std::max(SDL_GetWindowDisplayIndex(w), 0);
  }

  Rect DisplayBounds(int display) override {
    // Falls back to 1024 by 768 when video cannot start.
    SDL_Rect r{0, 0, 1024, 768};
    if (Init()) SDL_GetDisplayBounds(display, &r);
    return {r.x, r.y, r.w, r.h};
  }

  Rect DisplayWorkArea(int display) override {
    SDL_Rect r{0, 0, 1024, 768};
    if (Init()) SDL_GetDisplayUsableBounds(display, &r);
    return {r.x, r.y, r.w, r.h};
  }

  std::string DisplayName(int display) override {
    const char* name = Init() ? SDL_GetDisplayName(display) : nullptr;
    return name ? name : "DISPLAY";
  }

  DisplayMode DesktopMode(int display) override {
    SDL_DisplayMode m{};
    if (!Init() || SDL_GetDesktopDisplayMode(display, &m) != 0) return {};
    return FromSdl(m);
  }

  std::vector<DisplayMode> DisplayModes(int display) override {
    std::vector<DisplayMode> out;
    if (!Init()) return out;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
      SDL_DisplayMode m{};
      if (SDL_GetDisplayMode(display, i, &m) == 0) out.push_back(FromSdl(m));
    }
    return out;
  }

  // The window is first centred on the target display, so full screen lands there. Without a mode,
  // the desktop's own mode is used. With a mode, SDL's closest mode must match width and height
  // exactly, but the refresh rate may differ.
  FullScreenResult EnterFullScreen(WindowHandle window, int display, const DisplayMode* mode) override {
    SDL_Window* w = Find(window);
    if (!w) return FullScreenResult::kRefused;
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    if (!mode) {
      return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 ? FullScreenResult::kDone
                                                                            : FullScreenResult::kRefused;
    }
    SDL_DisplayMode want{}, got{};
    want.w = mode->width;
    want.h = mode->height;
    want.refresh_rate = mode->refresh_rate;
    if (!SDL_GetClosestDisplayMode(display, &want, &got) || got.w != mode->width || got.h != mode->height)
      return FullScreenResult::kNoSuchMode;
    if (SDL_SetWindowDisplayMode(w, &got) != 0 || SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN) != 0)
      return FullScreenResult::kRefused;
    return FullScreenResult::kDone;
  }

  void LeaveFullScreen(WindowHandle window) override {
    if (SDL_Window* w = Find(window)) SDL_SetWindowFullscreen(w, 0);
  }

  void SetScreenSaverAllowed(bool allowed) override {
    if (!Init()) return;
    allowed ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver();
  }

  WindowHandle AttachForeignWindow(uint64_t native_id) override {
    // The window's existence is checked first, so a dead id never reaches SDL.
    if (!Init() || native_id == 0 || !ForeignWindowExists(native_id)) return kNoWindow;
    // On X11 the id is the window's XID, which SDL takes as a pointer-sized value.
    SDL_Window* w = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(native_id)));
    if (!w) return kNoWindow;
    WindowHandle h = next_++;
    windows_[h] = w;
    // Its owner may destroy it at any time (a settings page closing): that
    // arrives as a close request.
    if (WatchForeignWindow(w)) foreign_[native_id] = h;
    return h;
  }

 private:
  // The new cursor is set before the old one is freed, so SDL never holds a freed cursor as
  // current. A null cursor changes nothing.
  void ReplaceCursor(SDL_Cursor* c) {
    if (!c) return;
    SDL_SetCursor(c);
    if (cursor_) SDL_FreeCursor(cursor_);
    cursor_ = c;
  }

  // A failure is sticky: init_failed_ is set before the attempt, so a missing display is tried
  // only once per object.
  bool Init() {
    if (initialised_) return true;
    if (init_failed_) return false;
    // Closing the last window is a close request like any other; it must
    // not also arrive as a request to quit the whole program.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    init_failed_ = true;  // until it succeeds: a display that is not there is asked for once
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    // Without a display SDL falls back to drivers that show nothing; a game
    // would then run where nobody can see it. Those drivers are used only
    // when asked for by name (SDL_VIDEODRIVER), as the tests do.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool invisible =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (invisible && (asked == nullptr || *asked == '\0')) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      return false;
    }
    initialised_ = true;
    init_failed_ = false;
    // SDL starts with text input on; it is on only while an edit box of the
    // engine has the keyboard, so input methods stay out of the game's way.
    SDL_StopTextInput();
    return true;
  }
  SDL_Window* Find(WindowHandle h) {
    auto it = windows_.find(h);
    return it == windows_.end() ? nullptr : it->second;
  }
  // A linear scan; windows SDL knows but windows_ does not give kNoWindow.
  WindowHandle FromId(Uint32 id) {
    for (auto& [h, w] : windows_)
      if (SDL_GetWindowID(w) == id) return h;
    return kNoWindow;
  }

  // -32768..32767 to 0..0xFFFF with rest (0) at exactly 0x7FFF.
  static uint32_t AxisValue(Sint16 v) {
    // For example, -32768 gives 0, 0 gives 0x7FFF, and 32767 gives 0x7FFF + 0x8000 = 0xFFFF. The
    // products stay within int.
    if (v <= 0) return static_cast<uint32_t>((v + 32768) * 0x7FFF / 32768);
    return static_cast<uint32_t>(0x7FFF + v * 0x8000 / 32767);
  }

  static DisplayMode FromSdl(const SDL_DisplayMode& m) {
    // Bits per pixel are the format's bytes times 8, for example 4 bytes giving 32.
    return {m.w, m.h, static_cast<int>(SDL_BYTESPERPIXEL(m.format)) * 8, m.refresh_rate};
  }

  // Extra buttons give 0, and their events are dropped, although KeyboardState still reports them.
  static int32_t ButtonCode(Uint8 button) {
    switch (button) {
      case SDL_BUTTON_LEFT: return 1;
      case SDL_BUTTON_RIGHT: return 2;
      case SDL_BUTTON_MIDDLE: return 4;
      default: return 0;
    }
  }

  void Translate(const SDL_Event& e, std::vector<WindowEvent>* out) {
    using T = WindowEvent::Type;
    switch (e.type) {
      case SDL_QUIT:
        out->push_back({T::kQuitRequested});
        return;
      case SDL_SYSWMEVENT: {
        // Only the destruction of a watched foreign window is translated. It becomes one close
        // request, and the id is then forgotten.
        auto it = foreign_.find(DestroyedForeignWindow(e));
        if (it == foreign_.end()) return;
        out->push_back({T::kCloseRequested, it->second});
        foreign_.erase(it);
        return;
      }
      case SDL_WINDOWEVENT: {
        WindowHandle h = FromId(e.window.windowID);
        if (h == kNoWindow) return;
        // data1 and data2 hold the new position or size for move and resize events; for other
        // events they carry whatever SDL supplies.
        WindowEvent ev{T::kExposed, h, e.window.data1, e.window.data2};
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: ev.type = T::kCloseRequested; break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: ev.type = T::kActivated; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: ev.type = T::kDeactivated; break;
          case SDL_WINDOWEVENT_EXPOSED: ev.type = T::kExposed; break;
          case SDL_WINDOWEVENT_MOVED: ev.type = T::kMoved; break;
          case SDL_WINDOWEVENT_SIZE_CHANGED: ev.type = T::kResized; break;
          case SDL_WINDOWEVENT_MINIMIZED: ev.type = T::kMinimised; break;
          case SDL_WINDOWEVENT_MAXIMIZED: ev.type = T::kMaximised; break;
          case SDL_WINDOWEVENT_RESTORED: ev.type = T::kRestored; break;
          default: return;
        }
        out->push_back(ev);
        return;
      }
      case SDL_KEYDOWN: {
        WindowHandle h = FromId(e.key.windowID);
        int vk = VirtualKeyFromScancode(e.key.keysym.scancode);
        int32_t mods = 0;
        if (e.key.keysym.mod & KMOD_SHIFT) mods |= kModShift;
        if (e.key.keysym.mod & KMOD_CTRL) mods |= kModControl;
        if (e.key.keysym.mod & KMOD_ALT) mods |= kModAlt;
        // Keys with no code, and keys for windows not in windows_, are dropped. Auto-repeat is
        // passed on as 1. Key releases are not translated.
        if (h != kNoWindow && vk != 0) out->push_back({T::kKeyDown, h, vk, e.key.repeat ? 1 : 0, mods});
        return;
      }
      case SDL_TEXTINPUT: {
        // Text events are kept even when the window is unknown; their handle is then kNoWindow.
        WindowEvent ev{T::kTextInput, FromId(e.text.windowID)};
        ev.text = e.text.text;
        out->push_back(std::move(ev));
        return;
      }
      case SDL_TEXTEDITING: {
        WindowEvent ev{T::kTextEditing, FromId(e.edit.windowID), e.edit.start};
        ev.text = e.edit.text;
        out->push_back(std::move(ev));
        return;
      }
      case SDL_MOUSEMOTION: {
        WindowHandle h = FromId(e.motion.windowID);
        if (h != kNoWindow) out->push_back({T::kMouseMove, h, e.motion.x, e.motion.y});
        return;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        WindowHandle h = FromId(e.button.windowID);
        int32_t code = ButtonCode(e.button.button);
        if (h == kNoWindow || code == 0) return;
        out->push_back({e.type == SDL_MOUSEBUTTONDOWN ? T::kMouseDown : T::kMouseUp, h, e.button.x, e.button.y, code});
        return;
      }
      case SDL_MOUSEWHEEL: {
        WindowHandle h = FromId(e.wheel.windowID);
        // Normalised so that a positive value always means the same direction. Each notch becomes
        // 120, so y = -1 gives -120.
        int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (h != kNoWindow && y != 0) out->push_back({T::kWheel, h, y * 120});
        return;
      }
      case SDL_FINGERDOWN: {
        WindowHandle h = FromId(e.tfinger.windowID);
        SDL_Window* w = Find(h);
        if (!w) return;
        int cw = 0, ch = 0;
        SDL_GetWindowSize(w, &cw, &ch);
        // SDL gives touch positions as fractions of the window, scaled here to pixels: x = 0.5 on
        // a 640-wide window gives 320.
        out->push_back({T::kTouch, h, static_cast<int32_t>(e.tfinger.x * static_cast<float>(cw)),
                        static_cast<int32_t>(e.tfinger.y * static_cast<float>(ch))});
        return;
      }
      case SDL_DROPBEGIN:
        // A drop still pending from before is emitted first, so two drops never merge.
        FlushDrop(out);
        drop_window_ = FromId(e.drop.windowID);
        return;
      case SDL_DROPFILE:
        if (e.drop.file) {
          // Without a DROPBEGIN, the window of the first file decides where the drop goes.
          if (drop_paths_.empty() && drop_window_ == kNoWindow) drop_window_ = FromId(e.drop.windowID);
          drop_paths_.emplace_back(e.drop.file);
          SDL_free(e.drop.file);
        }
        return;
      case SDL_DROPCOMPLETE:
        FlushDrop(out);
        return;
      default:
        return;
    }
  }

  // One drop becomes one event with all its names.
  void FlushDrop(std::vector<WindowEvent>* out) {
    // Without a known window, the drop goes to the lowest handle. With no windows at all it is
    // discarded. The state is reset either way.
    if (!drop_paths_.empty()) {
      WindowHandle h = drop_window_ != kNoWindow ? drop_window_ : (windows_.empty() ? kNoWindow : windows_.begin()->first);
      if (h != kNoWindow) {
        WindowEvent ev{WindowEvent::Type::kDropFiles, h};
        ev.paths = std::move(drop_paths_);
        out->push_back(std::move(ev));
      }
    }
    drop_paths_.clear();
    drop_window_ = kNoWindow;
  }

  // Also holds attached foreign windows and shaped replacements under their original handles.
  std::map<WindowHandle, SDL_Window*> windows_;
  std::map<uint64_t, WindowHandle> foreign_;  // X11 id -> windows of other programs
  WindowHandle next_ = 1;
  bool initialised_ = false;
  bool init_failed_ = false;
  bool joysticks_open_ = false;
  std::vector<SDL_Joystick*> joysticks_;
  std::vector<std::string> drop_paths_;
  WindowHandle drop_window_ = kNoWindow;
  SDL_Cursor* cursor_ = nullptr;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(bool fixed_clock) {
  // The audio factory ignores the Clock it is given.
  return std::make_unique<BasicPlatform<SdlDialogs, SdlVideo, SdlClipboard, SniTray>>(
      fixed_clock, [](Clock&) { return CreateSdlAudioOutput(); }, CreateSdlWavConverter());
}

std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options) {
  // The headless platform is chosen only when the options ask for it; otherwise the SDL platform
  // is built with the same clock setting.
  if (options.headless) return CreateHeadlessPlatform(options.fixed_clock);
  return CreateSdlPlatform(options.fixed_clock);
}

}  // namespace kr::platform
