// The window movie commands (70..72) and the Flash commands (22..24).
#include "movie/movie_commands.h"
#include "movie/movie_system.h"
#include "movie/window_movie.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::movie {
namespace {

// Both commands take the same ids.
MovieWindowRequest ReadRequest(const vm::ArgumentTable& a) {
  MovieWindowRequest r;
  r.file = vm::GivenText(a, 0);
  r.play = vm::GivenNumber(a, 1);
  r.x = vm::GivenNumber(a, 2);
  r.y = vm::GivenNumber(a, 3);
  r.width = vm::GivenNumber(a, 4);
  r.height = vm::GivenNumber(a, 5);
  r.value = vm::GivenNumber(a, 6);
  return r;
}

// window_movie (70): 0 file, 1 play (1) or stop (0), 2..5 x, y, width,
// height, 6 volume.
uint8_t WindowMoviePlay(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<MovieSystem*>(owner)->window_movie().Play(ReadRequest(m.args())) < 0 ? vm::kYieldError
                                                                                          : vm::kContinue;
}

// window_movie_close (71): the movie goes; name, playing flag and volume
// are reset.
uint8_t WindowMovieClose(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<MovieSystem*>(owner)->window_movie().Close();
  return vm::kContinue;
}

// window_movie_info (72): the first given of 0 playing, 1 x, 2 y, 3 width,
// 4 height, 5 volume, 6 MPEG kind of a file, into 7.
uint8_t WindowMovieInfo(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  for (int id = 0; id <= 6; ++id) {
    if (!a.Given(id)) continue;
    const std::string file = id == 6 ? std::string(a.Text(6)) : std::string();
    return StoreAnswer(m, 7, static_cast<MovieSystem*>(owner)->WindowMovieInfo(id, file));
  }
  return vm::kContinue;
}

// flash_play (22): 0 file, 1 start, 2..5 placement, 6 a stored value.
uint8_t FlashPlay(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<MovieSystem*>(owner)->flash().Play(ReadRequest(m.args())) < 0 ? vm::kYieldError
                                                                                   : vm::kContinue;
}

// flash_close (23).
uint8_t FlashClose(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<MovieSystem*>(owner)->flash().Close();
  return vm::kContinue;
}

// flash_info (24): the first given of ids 0..8, into 9.
uint8_t FlashInfo(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  for (int id = 0; id <= 8; ++id)
    if (a.Given(id)) return StoreAnswer(m, 9, static_cast<MovieSystem*>(owner)->flash().Info(id));
  return vm::kContinue;
}

}  // namespace

void RegisterWindowMovieCommands(vm::Machine& machine, MovieSystem& movies) {
  machine.RegisterCommand(kWindowMoviePlayCommand, WindowMoviePlay, &movies);
  machine.RegisterCommand(kWindowMovieCloseCommand, WindowMovieClose, &movies);
  machine.RegisterCommand(kWindowMovieInfoCommand, WindowMovieInfo, &movies);
  machine.RegisterCommand(kFlashPlayCommand, FlashPlay, &movies);
  machine.RegisterCommand(kFlashCloseCommand, FlashClose, &movies);
  machine.RegisterCommand(kFlashInfoCommand, FlashInfo, &movies);
}

}  // namespace kr::movie
