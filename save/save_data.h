// Save data of a running game: the blocks a save command has built but not
// yet written, the 500 memory slots, save files in the save folder, and
// layer pictures as blocks. The save commands (save_command_handlers.h)
// build blocks of variables and report what goes wrong; this part knows
// nothing of the script machine.
//
// A save command builds one block and keeps it pending; a save command that
// names a file or a memory slot writes every pending block there and drops
// them. Files are rewritten whole through a temporary file (save_storage.h),
// so no failure ever damages a save that was there before; the layout of
// the result is the one the in-place append or rewrite of the format would
// give (save_format.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "graphics/layer_tree.h"
#include "save/save_format.h"

namespace kr::platform {
class Storage;
}

namespace kr::save {

// The memory slot number that stands for "all memory slots" (block 1024).
inline constexpr int64_t kArchiveSlot = 99999;

inline constexpr int32_t kErrorNameNotFound = 101250;  // (command, layer path); the path comes with it
inline constexpr int32_t kErrorFileMissing = 102100;   // (command, argument, file)
inline constexpr int32_t kErrorNameHasFolder = 102150;
inline constexpr int32_t kErrorNameTooLong = 102160;
inline constexpr int32_t kErrorBlockPending = 102170;  // (command, argument, number)
inline constexpr size_t kMaxSaveName = 32;

// A save file that could not be written or opened for reading the way a
// save needs: shown as the C run-time text of the system error number that
// comes with it.
inline constexpr int32_t kBoxRuntime = -8;

// The name a save file has in the save folder (Shift-JIS): everything up to
// a NUL, '/' taken as '\'. More than 32 bytes is 102160; a folder part, or
// a name of dots only (which would name a folder), is 102150. ".sd" is
// appended when the name has no extension.
Result<std::string> SaveFileName(std::string_view name);

class SaveData {
 public:
  // `folder` is the host path of the save folder; `layers` may be null (no
  // layer tree: layer names find nothing).
  SaveData(graphics::LayerSpace* layers, platform::Storage& storage, std::string folder);

  // --- Building blocks --------------------------------------------------------
  bool IsPending(uint32_t number) const { return pending_.count(number) != 0; }
  void SetPending(uint32_t number, std::vector<uint8_t> body) { pending_[number] = std::move(body); }
  void Discard() { pending_.clear(); }
  const PendingBlocks& pending() const { return pending_; }
  BlockEncoder& encoder() { return encoder_; }

  // The layer (or, for a name ending in '/', the set) a command names,
  // resolved against the layer base path: the name's own errors, or 101250
  // with the path when nothing of that name exists. *path gets the path.
  Result<graphics::LayerNode*> FindLayer(std::string_view name, std::optional<int64_t> number, std::string* path);
  // The picture of a layer as a kind-1 body; 108070 when it is too large
  // for the format.
  Result<std::vector<uint8_t>> PictureBody(const graphics::LayerNode* layer);
  // Block 1024: every memory slot; 108070 when they are too large.
  Result<std::vector<uint8_t>> ArchiveBody();

  // --- Writing ------------------------------------------------------------------
  // Writes the pending blocks into the save file `name` (from SaveFileName)
  // as a new file or into the existing one. Errors: 108030, 108040 and the
  // DNO box for a damaged old file, 108070 for an image beyond 4 GiB,
  // kBoxRuntime with the system error when it cannot be written. The old
  // file is then as it was. The pending blocks stay; the caller drops them.
  Status WriteFile(const std::string& name);
  // Rebuilds memory slot b (0..499) from the pending blocks up to 1022.
  void WriteSlot(int b);

  // --- Reading ------------------------------------------------------------------
  // Block `number` of the save file `name`, or of memory slot b (a slot
  // never written holds no blocks). Errors: 102100 (file missing or
  // unreadable), 108030, 108040, the DNO box, 102110 (block absent).
  Result<Block> ReadFileBlock(const std::string& name, uint32_t number);
  Result<Block> ReadSlotBlock(int b, uint32_t number);
  // Block 1024 back into all memory slots: all of them or none.
  Status RestoreSlots(const BlockView& block);
  // A picture block into the layer `path` names (found by FindLayer): the
  // layer is deleted and made again in its place with the saved size and
  // pixels. Errors: 108100 (not a picture), 108110, the uncompress boxes,
  // and the picture allocation's errors (100010 for a width above 8192,
  // 104030), after which the layer is as it was.
  Status LoadPicture(const BlockView& block, graphics::LayerNode* layer, const std::string& path);

  const std::vector<uint8_t>& slot(int b) const { return slots_[static_cast<size_t>(b)]; }
  const std::string& folder() const { return folder_; }

 private:
  graphics::LayerSpace* layers_;
  platform::Storage& storage_;
  std::string folder_;
  BlockEncoder encoder_;
  PendingBlocks pending_;
  std::array<std::vector<uint8_t>, kMemorySlots> slots_;
};

}  // namespace kr::save
