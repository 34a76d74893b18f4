// The layout of the exchange between the engine and the script compiler:
// two named shared blocks. The control block (512 bytes) carries flags,
// the result and a folder; the data block carries every compiled file as
// a record. The engine and krcom both use these definitions, so the two
// sides cannot drift apart.
//
// Control block (little-endian u32 unless stated):
//     0  compiler  1 = finished; the fields below describe the results
//     4  engine    1 = the data block exists and may be filled
//    12  compiler  result: 1 = success
//    16  compiler  number of records in the data block
//    20  compiler  size of the data block in bytes (0 means 16)
//   128  engine    555
//   132  both      zero-terminated folder: the engine's game folder on the
//                  way in, the game folder to run on the way out
// Data block records, back to back: u32 name length, name bytes, u32 data
// length, data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/file_access.h"

namespace kr::resources {

inline constexpr char kControlBlockName[] = "KIRANOCompilerFileMapObject";
inline constexpr char kDataBlockName[] = "KIRANOCompilerFileMapObject2";
inline constexpr size_t kControlBlockSize = 512;
inline constexpr size_t kFinishedOffset = 0;
inline constexpr size_t kDataReadyOffset = 4;
inline constexpr size_t kResultOffset = 12;
inline constexpr size_t kRecordCountOffset = 16;
inline constexpr size_t kDataSizeOffset = 20;
inline constexpr size_t kMarkerOffset = 128;
inline constexpr size_t kFolderOffset = 132;
inline constexpr uint32_t kExchangeMarker = 555;
inline constexpr uint32_t kResultSuccess = 1;
inline constexpr size_t kSmallestDataBlock = 16;
// The longest folder the control block holds, terminator excluded.
inline constexpr size_t kMaxExchangeFolder = kControlBlockSize - kFolderOffset - 1;
// A data block larger than this is refused before anything is mapped: no
// game's compiled scripts come near it, and a size that lies must not make
// the engine set aside gigabytes.
inline constexpr uint32_t kMaxDataBlockSize = 256u << 20;
// Names of compiled files are relative engine names ("krbin\krc.kbn").
inline constexpr size_t kMaxCompiledName = 259;

// The compiler's messages (UTF-8) travel as one more record of this name;
// the engine shows them when the result is not success.
inline constexpr char kCompilerMessagesName[] = "krcom-messages.txt";

// The 32-bit fields of a mapped block, read and written whole, so that the
// other process never sees half a value.
uint32_t LoadField(const uint8_t* block, size_t offset);
void StoreField(uint8_t* block, size_t offset, uint32_t value);

// The folder at offset 132: nullopt when its terminator is missing.
std::optional<std::string> ReadExchangeFolder(std::span<const uint8_t> control);
// False when the folder does not fit (the block is left unchanged).
bool WriteExchangeFolder(std::span<uint8_t> control, std::string_view folder);

// Exactly `count` records from `block`. Nullopt, with a reason in English,
// when a length runs past the block's end or a name is empty, too long or
// holds a zero byte. Bytes after the last record are ignored.
std::optional<std::vector<MemoryFile>> ParseCompiledFiles(std::span<const uint8_t> block, uint32_t count,
                                                          std::string* why = nullptr);
// The data block image of `files`.
std::vector<uint8_t> WriteCompiledFiles(std::span<const MemoryFile> files);

}  // namespace kr::resources
