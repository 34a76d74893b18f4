/*
 * WatchForeignWindow adds structure and expose events to this client's event mask on the window,
 * and turns on SDL's pass-through of raw window-system events. That pass-through is what lets
 * DestroyedForeignWindow find a DestroyNotify among SDL's events. ForeignWindowExists probes an id
 * over a display connection of its own, with a temporary error handler that records whether the
 * request failed. Builds without the X11 driver watch nothing, see no destruction and take every
 * id as existing.
 */
#include "platform/x11_windows.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

namespace kr::platform {

bool WatchForeignWindow(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // Event masks are kept per client: adding ours leaves the owner's alone.
  XWindowAttributes a;
  if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a)) return false;
  // The current mask is read first and widened, so events this client already selected on the
  // window stay selected.
  XSelectInput(info.info.x11.display, info.info.x11.window,
               a.your_event_mask | StructureNotifyMask | ExposureMask);
  XFlush(info.info.x11.display);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
#else
  (void)window;
  return false;
#endif
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
bool g_x_request_failed = false;
int NoteXError(Display*, XErrorEvent*) {
  g_x_request_failed = true;
  return 0;
}
}  // namespace
#endif

bool ForeignWindowExists(uint64_t id) {
#if defined(SDL_VIDEO_DRIVER_X11)
  const char* driver = SDL_GetCurrentVideoDriver();
  // Under another video driver there is no X server here to ask, so the id is let through.
  if (!driver || std::strcmp(driver, "x11") != 0) return true;
  // A connection of its own, so the failed request is ours alone.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  g_x_request_failed = false;
  XErrorHandler before = XSetErrorHandler(NoteXError);
  XWindowAttributes a;
  const bool found = XGetWindowAttributes(d, static_cast<Window>(id), &a) != 0;
  // XSync makes sure any error from the request has been handled by NoteXError before the previous
  // handler is put back.
  XSync(d, False);
  XSetErrorHandler(before);
  XCloseDisplay(d);
  return found && !g_x_request_failed;
#else
  (void)id;
  return true;
#endif
}

uint64_t DestroyedForeignWindow(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != DestroyNotify) return 0;
  return x.xdestroywindow.window;
#else
  (void)event;
  return 0;
#endif
}

}  // namespace kr::platform
