// The save data commands: save (86), load (54) and save-discard (87). They
// read their arguments, turn variables into blocks and blocks back into
// variables, and report what goes wrong; the blocks, memory slots, files
// and layer pictures are SaveData's (save_data.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "save/save_data.h"
#include "vm/variables.h"

namespace kr::vm {
class Machine;
}

namespace kr::save {

inline constexpr int kSaveCommand = 86;
inline constexpr int kLoadCommand = 54;
inline constexpr int kSaveDiscardCommand = 87;

// Argument ids of the save and load commands.
namespace save_arg {
inline constexpr int kFile = 0;
inline constexpr int kSlot = 1;
inline constexpr int kBlock = 2;
inline constexpr int kVariable = 3;
inline constexpr int kLayer = 4;
inline constexpr int kLayerNumber = 5;
// 6..9 integer variables of class 1..4, 10..13 float, 14..17 text.
inline constexpr int kFirstSelector = 6;
inline constexpr int kLastSelector = 17;
}  // namespace save_arg

inline constexpr int32_t kErrorArgumentRange = 101000;  // a slot outside 0..499, a block outside 1..1024

struct SaveRequest {
  std::optional<std::string> file;  // as the script gave it
  std::optional<int64_t> slot;
  std::optional<int64_t> block;
  std::optional<vm::VarRef> variable;
  std::optional<std::string> layer;
  std::optional<int64_t> layer_number;
  // The selector with the lowest id given: class 1..4 and type 1..3, else 0.
  uint8_t set_class = 0;
  uint8_t set_type = 0;
};

struct LoadRequest {
  std::optional<std::string> file;
  std::optional<int64_t> slot;
  std::optional<int64_t> block;
  std::optional<vm::VarRef> variable;
  std::optional<std::string> layer;
  std::optional<int64_t> layer_number;
};

class SaveCommands {
 public:
  SaveCommands(vm::Machine& machine, SaveData& data) : m_(machine), data_(data) {}

  // The commands after their arguments were parsed. They return what the
  // handler returns: vm::kContinue, vm::kYield (a loaded variable set), or
  // vm::kYieldError after a report or a message box. Numbered errors are
  // fatal; message boxes are not, and leave every variable, layer and slot
  // as it was.
  uint8_t Save(const SaveRequest& request);
  uint8_t Load(const LoadRequest& request);
  void Discard() { data_.Discard(); }

  SaveData& data() { return data_; }

 private:
  struct Target;
  struct CheckedPayload;

  bool CheckSlot(const std::optional<int64_t>& slot, int command, bool allow_archive);
  std::optional<uint32_t> BlockNumber(int64_t value, int command);
  graphics::LayerNode* FindLayer(int command, const std::string& name, const std::optional<int64_t>& number,
                                 std::string* path);
  void AppendVariableBody(const vm::VarRef& ref, std::vector<uint8_t>* out);
  std::vector<uint8_t> VariableSetBody(uint8_t cls, uint8_t type);

  uint8_t LoadVariable(const BlockView& block, const vm::VarRef& ref);
  uint8_t LoadVariableSet(const BlockView& block);
  bool TargetOf(const vm::VarRef& ref, Target* out);
  bool Check(std::span<const uint8_t> payload, const Target& target, CheckedPayload* out);
  void Store(const Target& target, const CheckedPayload& payload);

  // Reports a failure carried by a Result: numbered errors fatally (with
  // the command and argument names their texts take), the boxes as message
  // boxes. Returns vm::kYieldError.
  uint8_t Fail(const Error& error);

  vm::Machine& m_;
  SaveData& data_;
  int command_ = kSaveCommand;  // the command running, for error texts
  std::string name_;            // the file (or "(mem)") a command reads or writes, for messages
};

// Registers the three command handlers with the machine.
void RegisterSaveCommands(vm::Machine& machine, SaveCommands* commands);

}  // namespace kr::save
