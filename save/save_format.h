// The save file format: a container of up to 1024 numbered blocks, each one
// variable (whole or one element), a set of variables, or a layer picture.
// Memory slots hold the same image, and block 1024 can carry all 500 memory
// slots. This module reads and writes file images and their payloads; it
// knows nothing of the script machine or the layer tree, which the save
// commands (save_data.h) translate from and to.
//
// File (little-endian):
//   0     "KRSD"
//   4     u32 version 480
//   8     u32 number of blocks present
//   12    u32 1024 (highest block number)
//   16    1024 x u32 block table: block n's file offset at 12 + 4n, 0 = absent
//   4112  blocks: u32 block number, then the block body
// Block body:
//   0 u8 kind (0 variable, 1 layer picture, 2 variable set), 1 u8 format 1,
//   2 u16 variable number (kind 0), 4 u32 stored size S, 8 u32 uncompressed
//   size, 12 S bytes: kinds 0 and 1 the compressed payload (Snappy for
//   variables, zlib level 9 for pictures); kind 2 a sequence of kind-0
//   bodies, S being their total (the uncompressed size repeats it).
// Block 1024 may be the memory-slot archive instead: u8 0, u8 1, u16 0,
//   u32 0, u32 sum of (slot length + 8), then for each slot 0..499 u32 used
//   length, u32 stored length and the slot image deflated at level 1.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kr::save {

inline constexpr uint32_t kSaveVersion = 480;
inline constexpr uint32_t kMaxBlock = 1024;
inline constexpr uint32_t kArchiveBlock = 1024;
inline constexpr uint32_t kBlockTableOffset = 16;
inline constexpr uint32_t kFirstBlockOffset = kBlockTableOffset + 4 * kMaxBlock;  // 4112
inline constexpr uint32_t kBlockHeaderSize = 12;

inline constexpr uint8_t kKindVariable = 0;
inline constexpr uint8_t kKindLayer = 1;
inline constexpr uint8_t kKindVariableSet = 2;
inline constexpr uint8_t kBlockFormat = 1;

inline constexpr uint8_t kTypeInteger = 1;
inline constexpr uint8_t kTypeFloat = 2;
inline constexpr uint8_t kTypeText = 3;
inline constexpr uint32_t kMaxDimensions = 8;

// The layer picture payload: u32 1680, u32 pixel bytes, a 1680-byte record
// (width and height as i32 at 136 and 140; nothing else is read back), the
// 32-bit pixels.
inline constexpr uint32_t kLayerRecordSize = 1680;
inline constexpr uint32_t kLayerWidthOffset = 136;
inline constexpr uint32_t kLayerHeightOffset = 140;

inline constexpr uint32_t kMaxVariableData = 40000000;  // bytes of one variable's data
inline constexpr uint32_t kMaxTextElement = 4096;       // bytes of one text element

inline constexpr int kMemorySlots = 500;
inline constexpr uint32_t kMaxSlotBlock = 1022;  // memory slots keep blocks 1..1022
inline constexpr int kPictureLevel = 9;
inline constexpr int kArchiveLevel = 1;

// A save file image is read into memory whole; its offsets are 32-bit.
inline constexpr uint64_t kMaxSaveFileBytes = 0xFFFFFFFFu;

// Engine errors of the format.
inline constexpr int32_t kErrorBlockMissing = 102110;    // (command, argument) added by the caller
inline constexpr int32_t kErrorTypeMismatch = 102120;    // (command, declaration command) added by the caller
inline constexpr int32_t kErrorBadMagic = 108030;        // not a save image, or its structure is damaged
inline constexpr int32_t kErrorBadVersion = 108040;
inline constexpr int32_t kErrorPictureIntoVariable = 108050;
inline constexpr int32_t kErrorDataTooLarge = 108070;
inline constexpr int32_t kErrorDimensionCount = 108080;
inline constexpr int32_t kErrorDimensionSize = 108090;
inline constexpr int32_t kErrorNotPicture = 108100;
inline constexpr int32_t kErrorLayerRecord = 108110;
inline constexpr int32_t kErrorDamaged = 900000;

// Failures that the engine shows as a plain message box instead of a
// numbered report (negative, so they never meet an engine error number).
inline constexpr int32_t kBoxSnappy = -1;          // "Snp Uncompress Error."
inline constexpr int32_t kBoxZlib = -2;            // "Uncompress Error."
inline constexpr int32_t kBoxTextTooLong = -3;     // the damaged-save warning, with the file name
inline constexpr int32_t kBoxBlockNumber = -4;     // "( DNO = %d ) ...", with the number
inline constexpr int32_t kBoxArchive = -5;         // "Load Error."
inline constexpr int32_t kBoxArchiveInflate = -6;  // "Uncompress Status Error 4."
inline constexpr int32_t kBoxMemory = -7;          // "[Load]メモリ不足エラーです。"

// The message box text of a kBox failure (Shift-JIS); `file` names the save
// for kBoxTextTooLong.
std::string BoxText(const Error& error, std::string_view file);

// --- Reading a save image ---------------------------------------------------

// Where an image is read from: a file, read at the offsets needed, or a
// memory slot.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly out.size() bytes at `offset`; false when they are not
  // all there.
  virtual bool Read(uint64_t offset, std::span<uint8_t> out) = 0;
};

class SpanSource final : public ImageSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

struct BlockHeader {
  uint8_t kind = 0;
  uint8_t format = 0;
  uint16_t variable = 0;
  uint32_t stored = 0;
  uint32_t uncompressed = 0;
};

// Where a block lies: `offset` is that of its u32 number, `size` counts the
// number, the body header and everything the body holds.
struct BlockSpan {
  uint32_t number = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct SaveIndex {
  std::array<uint32_t, kMaxBlock + 1> table{};  // [n] = offset of block n, 0 when absent
  std::vector<BlockSpan> blocks;                 // the present blocks in file order
  uint64_t size = 0;                             // of the image
  uint32_t count() const { return static_cast<uint32_t>(blocks.size()); }
};

// Checks an image and locates its blocks, reading its header, its table
// and the header of each block: the magic (108030), the version (108040),
// and that every table entry points at a block of that number (a number
// above 1024 is kBoxBlockNumber), lying whole inside the image and
// overlapping no other block (108030).
Result<SaveIndex> ReadSaveIndex(ImageSource& image);
Result<SaveIndex> ReadSaveIndex(std::span<const uint8_t> image);

// A block's header and the bytes after it.
struct BlockView {
  BlockHeader header;
  std::span<const uint8_t> body;    // the whole body (header included)
  std::span<const uint8_t> stored;  // the S bytes after the header (kind 2: the sub-blocks)
};

// A block read out of an image.
struct Block {
  std::vector<uint8_t> body;
  BlockView view() const;
};

// Reads block n; 102110 when absent.
Result<Block> ReadBlock(ImageSource& image, const SaveIndex& index, uint32_t number);

BlockHeader ReadBlockHeader(std::span<const uint8_t> body);

// True when block 1024's header is that of the memory-slot archive.
bool IsArchiveHeader(const BlockHeader& h);

// The payload of a kind-0 (Snappy) or kind-1 (zlib) block, uncompressed.
// The uncompressed size is checked against what the stored bytes can hold
// before anything is allocated; a stream that does not decompress to
// exactly that size is kBoxSnappy or kBoxZlib. Variable payloads larger than
// any variable can be are 108070.
Result<std::vector<uint8_t>> UncompressPayload(const BlockView& block);
Result<std::vector<uint8_t>> UncompressPayload(const BlockHeader& header, std::span<const uint8_t> stored);

// The kind-0 bodies of a variable set (kind 2) in order; 900000 when they
// do not fill the set exactly.
Result<std::vector<BlockView>> SplitVariableSet(std::span<const uint8_t> stored);

// --- Variable payloads ------------------------------------------------------

// A variable's values as the save holds them: the type, the dimension sizes
// (empty for the one-element form) and the elements of that type.
struct VariableData {
  uint8_t type = kTypeInteger;
  std::span<const uint32_t> dims;
  std::span<const int64_t> ints;
  std::span<const double> floats;
  std::span<const std::string> texts;
};

// Appends the uncompressed payload: u32 type; u32 D; D x u32 sizes; u32
// data size N; the data (8-byte values, or u32 length + bytes per text).
// The one-element form has D = 0 and exactly one value.
void AppendVariablePayload(const VariableData& v, std::vector<uint8_t>* out);

// The variable a payload is loaded into: its type, whether the argument
// named the whole variable, and its dimension sizes.
struct VariableTarget {
  uint8_t type = 0;
  bool whole = false;
  std::span<const uint32_t> dims;
};

// A checked payload: its data lies inside the payload and matches the
// target's shape, every text element within 4096 bytes.
struct VariablePayload {
  uint8_t type = 0;
  uint32_t dim_count = 0;
  int64_t count = 0;  // elements in the data
  std::span<const uint8_t> data;
};

// Checks a payload against its target, in this order: a type outside 1..3
// (900000), another type than the target's (102120), more than 8
// dimensions (900000), a data size above 40,000,000 (108070); the whole form
// needs the target's dimension count (108080) and sizes (108090), the
// one-element form none (108080); then the data must fill its size exactly
// (900000) with no text element over 4096 bytes (kBoxTextTooLong).
Result<VariablePayload> CheckVariablePayload(std::span<const uint8_t> payload, const VariableTarget& target);

// The elements of a checked payload.
int64_t PayloadInteger(const VariablePayload& p, int64_t i);
double PayloadFloat(const VariablePayload& p, int64_t i);
// Calls `each(index, text)` for every text element in order.
template <class F>
void ForEachPayloadText(const VariablePayload& p, F&& each) {
  size_t at = 0;
  for (int64_t i = 0; i < p.count; ++i) {
    uint32_t n = 0;
    for (int b = 0; b < 4; ++b) n |= static_cast<uint32_t>(p.data[at + static_cast<size_t>(b)]) << (8 * b);
    each(i, std::string_view(reinterpret_cast<const char*>(p.data.data()) + at + 4, n));
    at += 4 + size_t{n};
  }
}

// --- Layer pictures -----------------------------------------------------------

struct LayerPicture {
  int32_t width = 0, height = 0;
  std::span<const uint8_t> pixels;  // width x 4 x height bytes
};

// Checks a picture payload: the record size must be 1680 and the picture
// a positive width and height whose pixels fill the rest (108110).
Result<LayerPicture> ReadLayerPayload(std::span<const uint8_t> payload);

// --- Writing blocks -------------------------------------------------------------

// Builds block bodies. The compression buffers stay between blocks.
class BlockEncoder {
 public:
  // A kind-0 body: the variable's payload, Snappy-compressed.
  std::vector<uint8_t> VariableBlock(uint16_t variable, const VariableData& v);
  // The same body appended to `out` (a variable set being built).
  void AppendVariableBlock(uint16_t variable, const VariableData& v, std::vector<uint8_t>* out);
  // A kind-2 body is begun with StartVariableSet, gets its members with
  // AppendVariableBlock and is finished with FinishVariableSet.
  static void StartVariableSet(std::vector<uint8_t>* set);
  static void FinishVariableSet(std::vector<uint8_t>* set);
  // A kind-1 body: the picture's payload, deflated at level 9. Pixels are
  // width x 4 x height bytes of B, G, R, A. Empty when the picture is too
  // large for the 32-bit sizes of the format.
  std::vector<uint8_t> LayerBlock(int32_t width, int32_t height, std::span<const uint8_t> pixels);
  // A kind-2 body holding kind-0 bodies.
  static std::vector<uint8_t> VariableSetBlock(std::span<const std::vector<uint8_t>> bodies);
  // Block 1024: the archive of all memory slots (an empty slot is empty).
  std::vector<uint8_t> ArchiveBlock(std::span<const std::vector<uint8_t>> slots);

 private:
  std::vector<uint8_t> payload_, compressed_;
};

// The memory slots an archive holds, each an image or empty. Damaged
// structure is kBoxArchive, data that does not inflate to its length
// kBoxArchiveInflate.
Result<std::vector<std::vector<uint8_t>>> ReadArchive(std::span<const uint8_t> body);

// --- Writing images ------------------------------------------------------------

// Blocks waiting to be written, by number.
using PendingBlocks = std::map<uint32_t, std::vector<uint8_t>>;

// A new image holding the blocks in ascending number from offset 4112.
// Both builders leave it to the caller to refuse an image beyond
// kMaxSaveFileBytes, whose offsets 32 bits cannot hold.
std::vector<uint8_t> NewSaveImage(const PendingBlocks& blocks);

// The image after writing `blocks` into an existing one. When none of them
// is in the old image, they are appended at its end in ascending number
// and the old bytes stay as they were; otherwise the image is rebuilt:
// the old blocks in file order from offset 4112, each pending number
// replacing its old block in place, then the remaining pending blocks in
// ascending number. The table and the count follow. Only the old bytes that
// stay are read; 108030 when they cannot be.
Result<std::vector<uint8_t>> MergedSaveImage(ImageSource& old_image, const SaveIndex& old_index,
                                             const PendingBlocks& blocks);

}  // namespace kr::save
