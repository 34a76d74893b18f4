#include "windows/window_system.h"

namespace kr::windows {

bool WindowSystem::Create(int number, std::unique_ptr<WindowRecord> record, int client_width, int client_height) {
  if (number < 0 || number >= kWindowCount || !record) return false;
  platform::WindowDesc desc;
  desc.title = record->title.empty() ? std::string(" ") : record->title;
  desc.client_width = client_width > 0 ? client_width : record->screen_width;
  desc.client_height = client_height > 0 ? client_height : record->screen_height;
  desc.framed = record->framed;
  desc.resizable = record->resizable && record->framed;
  desc.visible = false;  // shown by the frame loop or the window command
  desc.centre = true;
  // The client area never exceeds the work area of the desktop.
  platform::Rect wa = video_.WorkArea();
  if (wa.w > 0 && desc.client_width > wa.w) desc.client_width = wa.w;
  if (wa.h > 0 && desc.client_height > wa.h) desc.client_height = wa.h;
  record->handle = video_.CreateWindow(desc);
  if (record->handle == platform::kNoWindow) return false;
  record->number = number;
  record->class_registered = 1;
  record->saved_width = record->screen_width;
  record->saved_height = record->screen_height;
  records_[number] = std::move(record);
  state_[number] = 1;
  return true;
}

void WindowSystem::Destroy(int number) {
  if (!exists(number)) return;
  video_.DestroyWindow(records_[number]->handle);
  records_[number]->handle = platform::kNoWindow;
  state_[number] = -1;
}

int WindowSystem::NumberOf(platform::WindowHandle h) const {
  for (int i = 0; i < kWindowCount; ++i)
    if (records_[i] && records_[i]->handle == h && state_[i] == 1) return i;
  return -1;
}

void WindowSystem::Translate(const platform::WindowEvent& e) {
  using T = platform::WindowEvent::Type;
  if (e.type == T::kQuitRequested) {
    queue_.Post({Message::Kind::kSystemClose, 0});
    return;
  }
  int n = NumberOf(e.window);
  if (n < 0) return;
  Message m{Message::Kind::kPaint, n, 0, e.a, e.b};
  switch (e.type) {
    case T::kCloseRequested: m.kind = Message::Kind::kSystemClose; break;
    case T::kActivated: m.kind = Message::Kind::kActivate; m.param = 1; break;
    case T::kDeactivated: m.kind = Message::Kind::kActivate; m.param = 0; break;
    case T::kExposed: m.kind = Message::Kind::kPaint; break;
    case T::kMoved: m.kind = Message::Kind::kMoved; break;
    case T::kResized: m.kind = Message::Kind::kResized; break;
    case T::kMinimised: m.kind = Message::Kind::kMinimised; break;
    case T::kMaximised: m.kind = Message::Kind::kMaximised; break;
    case T::kRestored: m.kind = Message::Kind::kRestored; break;
    case T::kQuitRequested: break;
  }
  queue_.Post(m);
}

void WindowSystem::Handle(const Message& m) {
  WindowRecord* r = record(m.window);
  if (!r || !exists(m.window)) return;
  switch (m.kind) {
    case Message::Kind::kSystemClose:
      // The close box. Until the full close modes arrive, closing window 0
      // ends the engine and a sub-window just closes.
      queue_.Post({Message::Kind::kClose, m.window});
      break;
    case Message::Kind::kClose: {
      Destroy(m.window);
      if (m.window == 0 && r->close_mode != 3) queue_.Post({Message::Kind::kQuit, 0, 0});
      break;
    }
    case Message::Kind::kActivate:
      r->active = m.param != 0;
      break;
    case Message::Kind::kBringForward:
      if (m.window == 0) {
        if (r->close_on_second_start)
          queue_.Post({Message::Kind::kClose, 0});
        else
          video_.Raise(r->handle);
      }
      break;
    case Message::Kind::kMinimised:
      r->active = 0;
      break;
    default:
      break;
  }
}

void WindowSystem::Show(int number, bool shown) {
  if (exists(number)) video_.Show(records_[number]->handle, shown);
}

void WindowSystem::Raise(int number) {
  if (exists(number)) video_.Raise(records_[number]->handle);
}

}  // namespace kr::windows
