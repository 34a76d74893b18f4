// The JPEG frame-sequence commands: set (109), release (110), info (111).
#include "movie/frame_sequences.h"
#include "movie/movie_commands.h"
#include "movie/movie_system.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::movie {
namespace {

// sequence (109): 0 layer, 1 number, 2 file (attach), 3 frame (show).
uint8_t SequenceSet(vm::Machine& m, void* owner) {
  // Each handler parses its arguments first; a parse failure yields an error before the movie
  // system is touched.
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  SequenceSetRequest r;
  r.layer = std::string(a.Text(0));
  r.number = vm::GivenNumber(a, 1);
  r.file = vm::GivenText(a, 2);
  r.frame = vm::GivenNumber(a, 3);
  r.command_name = std::string(m.CommandName(kSequenceSetCommand));
  // A negative result from Set becomes an error yield; any other result lets the script continue.
  return static_cast<MovieSystem*>(owner)->sequences().Set(r) < 0 ? vm::kYieldError : vm::kContinue;
}

// sequence_release (110): 0 layer, 1 number.
uint8_t SequenceRelease(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  return static_cast<MovieSystem*>(owner)->sequences().Release(
             std::string(a.Text(0)), vm::GivenNumber(a, 1),
             std::string(m.CommandName(kSequenceReleaseCommand))) < 0
             ? vm::kYieldError
             : vm::kContinue;
}

// sequence_info (111): 0 layer, 1 number, into 2 the first given of
// 3 frame count, 4, 5, 6 the header values.
uint8_t SequenceInfoHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  // The selector is the lowest-numbered given argument among 3 to 6. With 4 and 6 given it is 4,
  // and that number is cast to a SequenceInfo.
  int selector = 0;
  for (int id = 3; id <= 6 && selector == 0; ++id)
    if (a.Given(id)) selector = id;
  int64_t value = 0;
  // When none of 3 to 6 is given, 0 is stored into argument 2 and the sequences are never asked.
  if (selector == 0) return StoreAnswer(m, 2, 0);
  if (static_cast<MovieSystem*>(owner)->sequences().Info(
          std::string(a.Text(0)), vm::GivenNumber(a, 1), static_cast<SequenceInfo>(selector),
          std::string(m.CommandName(kSequenceInfoCommand)), &value) < 0)
    return vm::kYieldError;
  return StoreAnswer(m, 2, value);
}

}  // namespace

// Each handler is registered with the movie system as its owner pointer, and each handler casts
// that pointer back to MovieSystem, so `movies` has to stay alive while the machine can call them.
void RegisterSequenceCommands(vm::Machine& machine, MovieSystem& movies) {
  machine.RegisterCommand(kSequenceSetCommand, SequenceSet, &movies);
  machine.RegisterCommand(kSequenceReleaseCommand, SequenceRelease, &movies);
  machine.RegisterCommand(kSequenceInfoCommand, SequenceInfoHandler, &movies);
}

}  // namespace kr::movie
