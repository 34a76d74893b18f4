// What SDL does not tell about X11 windows of other programs: the engine
// draws into such a window (a screen saver's preview), and must learn when
// its owner destroys it.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace kr::platform {

// Asks the X server to report when the window SDL made from a window of
// another program is destroyed, exposed or resized, and has SDL pass the X
// server's own events on. False when the window is not an X11 window.
bool WatchForeignWindow(SDL_Window* window);

// Whether `id` names a window on the X server SDL's X11 driver uses (true
// under any other driver: it has its own say). Asked before SDL is given the
// id, whose X11 driver would end the program over a window that is not
// there.
bool ForeignWindowExists(uint64_t id);

// The X11 id of the window an SDL event reports destroyed; 0 for any other
// event.
uint64_t DestroyedForeignWindow(const SDL_Event& event);

}  // namespace kr::platform
