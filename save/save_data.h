// Save data of a running game: the save (86), load (54) and save-discard
// (87) commands over the save file format, the blocks a save command has
// built but not yet written, and the 500 memory slots.
//
// A save command builds one block (a variable, the variables of a class
// and type, a layer picture, or the archive of all memory slots) and keeps
// it pending; a save command that names a file or a memory slot writes every
// pending block there and drops them. Files are rewritten whole through a
// temporary file (save_storage.h), so no failure ever damages a save that
// was there before; the layout of the result is the one the in-place append
// or rewrite of the format would give.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "save/save_format.h"
#include "vm/variables.h"

namespace kr::vm {
class Machine;
}
namespace kr::graphics {
class LayerSpace;
}
namespace kr::platform {
class Storage;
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

// The memory slot number that stands for "all memory slots" (block 1024).
inline constexpr int64_t kArchiveSlot = 99999;

inline constexpr int32_t kErrorArgumentRange = 101000;  // a slot outside 0..499
inline constexpr int32_t kErrorNameNotFound = 101250;   // (command, layer path)
inline constexpr int32_t kErrorFileMissing = 102100;    // (command, argument, file)
inline constexpr int32_t kErrorNameHasFolder = 102150;
inline constexpr int32_t kErrorNameTooLong = 102160;
inline constexpr int32_t kErrorBlockPending = 102170;  // (command, argument, number)
inline constexpr size_t kMaxSaveName = 32;

// The name a save file has in the save folder (Shift-JIS): everything up to
// a NUL, '/' taken as '\'. More than 32 bytes is 102160; a folder part, or
// a name of dots only (which would name a folder), is 102150. ".sd" is
// appended when the name has no extension.
Result<std::string> SaveFileName(std::string_view name);

struct SaveRequest {
  std::optional<std::string> file;  // as the script gave it
  std::optional<int64_t> slot;
  std::optional<int64_t> block;
  std::optional<vm::VarRef> variable;
  std::optional<std::string> layer;
  std::optional<int64_t> layer_number;
  // The first class/type selector given: class 1..4 and type 1..3, else 0.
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

class SaveData {
 public:
  // `save_folder` is the host path of the save folder; `layers` may be null
  // (no layer tree: layer arguments find nothing).
  SaveData(vm::Machine& machine, graphics::LayerSpace* layers, platform::Storage& storage, std::string save_folder);

  // The commands, after their arguments were parsed. They return what the
  // handler returns: vm::kContinue, vm::kYield (a loaded variable set), or
  // vm::kYieldError after a report or a message box. Numbered errors are
  // fatal; message boxes are not, and change nothing.
  uint8_t Save(const SaveRequest& request);
  uint8_t Load(const LoadRequest& request);
  void Discard() { pending_.clear(); }

  const PendingBlocks& pending() const { return pending_; }
  // Memory slot b (0..499): its save image, empty while nothing was saved
  // into it.
  const std::vector<uint8_t>& slot(int b) const { return slots_[static_cast<size_t>(b)]; }
  const std::string& save_folder() const { return folder_; }

 private:
  struct Target;
  struct CheckedPayload;
  struct SystemValues;

  // Argument and name checks; false after the report.
  bool CheckSlot(const std::optional<int64_t>& slot, int command, bool allow_archive);
  std::optional<uint32_t> BlockNumber(int64_t value, int command);

  // Block builders.
  void AppendVariableBody(const vm::VarRef& ref, std::vector<uint8_t>* out);
  std::vector<uint8_t> VariableSetBody(uint8_t cls, uint8_t type);

  // Writing the pending blocks.
  bool WriteFile(const std::string& name);
  void WriteSlot(int b);

  // Loading.
  uint8_t LoadPicture(const BlockView& block, void* node, const std::string& path);
  uint8_t LoadVariable(const BlockView& block, const vm::VarRef& ref);
  uint8_t LoadVariableSet(const BlockView& block);
  uint8_t LoadArchive(const BlockView& block);
  // The checks of a payload against the variable it goes into; reported
  // (or shown) when they fail.
  bool Check(std::span<const uint8_t> payload, const Target& target, CheckedPayload* out);
  void Store(const Target& target, const CheckedPayload& payload);

  // Reports of failures carried by a Result: numbered errors fatally, the
  // kBox ones as message boxes. Returns vm::kYieldError.
  uint8_t Fail(const Error& error);
  uint8_t ShowRuntimeError(int error_number);

  vm::Machine& m_;
  graphics::LayerSpace* layers_;
  platform::Storage& storage_;
  std::string folder_;
  BlockEncoder encoder_;
  PendingBlocks pending_;
  std::array<std::vector<uint8_t>, kMemorySlots> slots_;
  std::string current_name_;  // the file (or "(mem)") a load reads, for messages
  int command_ = kSaveCommand;  // the command running, for error texts
};

// Registers the three command handlers with the machine.
void RegisterSaveCommands(vm::Machine& machine, SaveData* data);

}  // namespace kr::save
