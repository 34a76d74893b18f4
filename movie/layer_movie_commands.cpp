// The movie layer commands: start (73), stop (74), info (75) and the
// reserved slot 76.
#include "movie/layer_movie.h"
#include "movie/movie_commands.h"
#include "movie/movie_system.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::movie {

uint8_t StoreAnswer(vm::Machine& m, int id, int64_t value) {
  if (!m.args().Given(id)) return vm::kContinue;
  const vm::VarRef out = m.ArgumentRef(id);
  if (m.stopped()) return vm::kYieldError;
  return m.StoreInteger(out, value) ? vm::kContinue : vm::kYieldError;
}

namespace {

// movie (73): 0 layer, 1 number, 2 file, 4 width, 5 height. Plays the file
// into the layer from frame 0 on.
uint8_t MovieStart(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  LayerMovieRequest r;
  r.layer = vm::GivenText(a, 0);
  r.number = vm::GivenNumber(a, 1);
  r.file = vm::GivenText(a, 2);
  r.width = vm::GivenNumber(a, 4);
  r.height = vm::GivenNumber(a, 5);
  r.command_name = std::string(m.CommandName(kMovieStartCommand));
  return static_cast<MovieSystem*>(owner)->layer_movie().Start(r) < 0 ? vm::kYieldError : vm::kContinue;
}

// movie_stop (74): the movie, its decoders and its frame buffer go; the
// layer keeps the frame it shows.
uint8_t MovieStop(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<MovieSystem*>(owner)->layer_movie().Stop();
  return vm::kContinue;
}

// movie_info (75): the first given of 0 playing, 1 sample position, 2 movie
// height, 3 window movie volume, 4 MPEG kind of a file, into 5.
uint8_t MovieInfo(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  for (int id = 0; id <= 4; ++id) {
    if (!a.Given(id)) continue;
    const std::string file = id == 4 ? std::string(a.Text(4)) : std::string();
    return StoreAnswer(m, 5, static_cast<MovieSystem*>(owner)->LayerMovieInfo(id, file));
  }
  return vm::kContinue;
}

// movie_reserved76 (76): reads its arguments and does nothing.
uint8_t MovieReserved(vm::Machine& m, void*) {
  return m.ParseArguments() != 0 ? vm::kYieldError : vm::kContinue;
}

}  // namespace

void RegisterLayerMovieCommands(vm::Machine& machine, MovieSystem& movies) {
  machine.RegisterCommand(kMovieStartCommand, MovieStart, &movies);
  machine.RegisterCommand(kMovieStopCommand, MovieStop, &movies);
  machine.RegisterCommand(kMovieInfoCommand, MovieInfo, &movies);
  machine.RegisterCommand(kMovieReservedCommand, MovieReserved, &movies);
}

}  // namespace kr::movie
