// The system functions (command 116) of the movie subsystem: 27 and 28
// turn on and off composing and presenting the picture every frame while a
// window movie plays.
#include "movie/movie_commands.h"
#include "movie/movie_system.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::movie {
namespace {

constexpr int kKeepDrawingOn = 27;
constexpr int kKeepDrawingOff = 28;

uint8_t KeepDrawingOn(vm::Machine&, void* owner) {
  static_cast<MovieSystem*>(owner)->window_movie().SetKeepDrawing(true);
  return vm::kContinue;
}

uint8_t KeepDrawingOff(vm::Machine&, void* owner) {
  static_cast<MovieSystem*>(owner)->window_movie().SetKeepDrawing(false);
  return vm::kContinue;
}

}  // namespace

void RegisterMovieSystemFunctions(vm::Machine& machine, MovieSystem& movies) {
  machine.RegisterSystemFunction(kKeepDrawingOn, KeepDrawingOn, &movies);
  machine.RegisterSystemFunction(kKeepDrawingOff, KeepDrawingOff, &movies);
}

}  // namespace kr::movie
