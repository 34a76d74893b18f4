// The E-mote control command (12): timeline, player values, coefficients
// and named variables for the E-mote player of a layer.
#include <algorithm>

#include "movie/emote.h"
#include "movie/movie_commands.h"
#include "movie/movie_system.h"
#include "vm/command_table.h"
#include "vm/machine.h"

namespace kr::movie {
namespace {

constexpr size_t kMaxVariablePairs = 256;

// The (name, value) pairs of ids 15 (a text array) and 16 (a float array),
// as many as id 17 says and both arrays hold, at most 256, ending at the
// first pair without a name.
void CollectVariables(vm::Machine& m, EmoteRequest* r) {
  const vm::ArgumentTable& a = m.args();
  if (!a.Given(15) || !a.Given(16)) return;
  r->has_variables = true;
  const vm::VarRef names = m.ArgumentRef(15), values = m.ArgumentRef(16);
  const vm::Variable* nv = m.vars().Find(names.number);
  const vm::Variable* vv = m.vars().Find(values.number);
  if (nv == nullptr || vv == nullptr) return;
  const int64_t count =
      std::min({a.Number(17), nv->count, vv->count, static_cast<int64_t>(kMaxVariablePairs)});
  for (int64_t i = 0; i < count; ++i) {
    const std::string* name = m.vars().Text(names.number, i);
    if (name == nullptr || name->empty()) break;
    r->variables.emplace_back(*name, static_cast<float>(m.vars().Float(values.number, i)));
  }
}

// emote (12): 0 layer, 1 number, 2..4 player values, 5..10 coefficients,
// 11 stop, 12/13 timeline and its flag, 14 time, 15..17 variables.
uint8_t Emote(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  auto& movies = *static_cast<MovieSystem*>(owner);
  EmoteRequest r;
  r.name = std::string(a.Text(0));
  r.number = vm::GivenNumber(a, 1);
  r.value1 = vm::GivenNumber(a, 2);
  r.value2 = vm::GivenNumber(a, 3);
  r.value3 = vm::GivenNumber(a, 4);
  r.coefficients = vm::GivenNumber(a, 5);
  for (int i = 0; i < 5; ++i) r.coef[i] = vm::GivenNumber(a, 6 + i);
  r.stop = vm::GivenNumber(a, 11);
  r.timeline = vm::GivenText(a, 12);
  r.timeline_flag = vm::GivenNumber(a, 13);
  r.time = vm::GivenNumber(a, 14);
  // The pairs matter only to a player, and there is none without E-mote.
  if (movies.emote().available()) CollectVariables(m, &r);
  return EmoteControl(movies.emote(), r) < 0 ? vm::kYieldError : vm::kContinue;
}

}  // namespace

void RegisterEmoteCommand(vm::Machine& machine, MovieSystem& movies) {
  machine.RegisterCommand(kEmoteCommand, Emote, &movies);
}

}  // namespace kr::movie
