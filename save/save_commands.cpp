// The save data commands: save (86), load (54) and save-discard (87).
#include "save/save_data.h"
#include "vm/machine.h"

namespace kr::save {
namespace {

namespace sa = save_arg;

template <class Request>
Request ReadCommonArguments(vm::Machine& m) {
  const vm::ArgumentTable& a = m.args();
  Request r;
  if (a.Given(sa::kFile)) r.file = std::string(a.Text(sa::kFile));
  if (a.Given(sa::kSlot)) r.slot = a.Number(sa::kSlot);
  if (a.Given(sa::kBlock)) r.block = a.Number(sa::kBlock);
  if (a.Given(sa::kVariable)) r.variable = m.ArgumentRef(sa::kVariable);
  if (a.Given(sa::kLayer)) r.layer = std::string(a.Text(sa::kLayer));
  if (a.Given(sa::kLayerNumber)) r.layer_number = a.Number(sa::kLayerNumber);
  return r;
}

// save (86): 0 file, 1 memory slot (99999: all slots into block 1024),
// 2 block, 3 variable (element or whole), 4 layer, 5 layer number, 6..17
// the variables of a class (1..4) and type (integer, float, text). Builds
// the block, and writes every pending block when a file or slot is named.
uint8_t SaveHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  SaveRequest r = ReadCommonArguments<SaveRequest>(m);
  for (int id = sa::kFirstSelector; id <= sa::kLastSelector; ++id) {
    if (!m.args().Given(id)) continue;
    const int k = id - sa::kFirstSelector;
    r.set_type = static_cast<uint8_t>(1 + k / 4);
    r.set_class = static_cast<uint8_t>(1 + k % 4);
    break;
  }
  return static_cast<SaveData*>(owner)->Save(r);
}

// load (54): 0 file, 1 memory slot, 2 block, 3 target variable, 4 layer,
// 5 layer number. Continues, or yields after loading a variable set.
uint8_t LoadHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  return static_cast<SaveData*>(owner)->Load(ReadCommonArguments<LoadRequest>(m));
}

// save_discard (87): drops the pending blocks unwritten.
uint8_t SaveDiscardHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  static_cast<SaveData*>(owner)->Discard();
  return vm::kContinue;
}

}  // namespace

void RegisterSaveCommands(vm::Machine& machine, SaveData* data) {
  machine.RegisterCommand(kSaveCommand, SaveHandler, data);
  machine.RegisterCommand(kLoadCommand, LoadHandler, data);
  machine.RegisterCommand(kSaveDiscardCommand, SaveDiscardHandler, data);
}

}  // namespace kr::save
