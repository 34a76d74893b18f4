/*
 * Reads and writes the fields of a shared control block and a block of compiled files. LoadField
 * and StoreField access 32-bit fields with acquire and release ordering, so data written before a
 * store is visible to a reader whose load sees that store. The folder field is a zero-terminated
 * string running from kFolderOffset to the end of the control block. Compiled files are records
 * made of a 32-bit name length, the name, a 32-bit data length and the data; WriteCompiledFiles
 * emits them and ParseCompiledFiles checks them one by one.
 */
#include "resources/compiler_exchange.h"

#include <atomic>
#include <cstring>

#include "base/bytes.h"

namespace kr::resources {

uint32_t LoadField(const uint8_t* block, size_t offset) {
  // Fields lie on 4-byte offsets of a page-aligned mapping.
  auto* p = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(block + offset));
  return std::atomic_ref<uint32_t>(*p).load(std::memory_order_acquire);
}

void StoreField(uint8_t* block, size_t offset, uint32_t value) {
  auto* p = reinterpret_cast<uint32_t*>(block + offset);
  std::atomic_ref<uint32_t>(*p).store(value, std::memory_order_release);
}

std::optional<std::string> ReadExchangeFolder(std::span<const uint8_t> control) {
  if (control.size() < kControlBlockSize) return std::nullopt;
  const uint8_t* start = control.data() + kFolderOffset;
  // No zero byte within the field means the folder is unreadable, so nullopt is returned.
  const void* end = std::memchr(start, 0, kControlBlockSize - kFolderOffset);
  if (end == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(end) - start);
}

bool WriteExchangeFolder(std::span<uint8_t> control, std::string_view folder) {
  if (control.size() < kControlBlockSize || folder.size() > kMaxExchangeFolder ||
      folder.find('\0') != std::string_view::npos)
    return false;
  // The whole field is zeroed first, so no bytes of an earlier, longer folder remain after the new
  // one.
  std::memset(control.data() + kFolderOffset, 0, kControlBlockSize - kFolderOffset);
  std::memcpy(control.data() + kFolderOffset, folder.data(), folder.size());
  return true;
}

std::optional<std::vector<MemoryFile>> ParseCompiledFiles(std::span<const uint8_t> block, uint32_t count,
                                                          std::string* why) {
  auto refuse = [&](uint32_t k, const std::string& what) -> std::optional<std::vector<MemoryFile>> {
    if (why) *why = "record " + std::to_string(k + 1) + " of " + std::to_string(count) + ": " + what;
    return std::nullopt;
  };
  // Every record takes at least 8 bytes, so a count beyond that is a lie
  // found before anything is set aside for it.
  if (count > block.size() / 8) return refuse(0, "more records than the block can hold");
  ByteReader r(block);
  std::vector<MemoryFile> files;
  files.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t name_length = r.U32();
    if (r.failed()) return refuse(k, "the block ends before the name length");
    // Empty names and names over kMaxCompiledName bytes are refused before any copy is made.
    if (name_length == 0 || name_length > kMaxCompiledName) return refuse(k, "a name of " + std::to_string(name_length) + " bytes");
    if (name_length > r.remaining()) return refuse(k, "the name runs past the end of the block");
    MemoryFile f;
    f.name.assign(reinterpret_cast<const char*>(block.data() + r.pos()), name_length);
    r.Skip(name_length);
    // A zero byte inside the name is refused because the name would be cut short when used as a C
    // string.
    if (f.name.find('\0') != std::string::npos) return refuse(k, "a name holding a zero byte");
    const uint32_t data_length = r.U32();
    if (r.failed()) return refuse(k, "the block ends before the data length");
    if (data_length > r.remaining()) return refuse(k, "the data of " + std::to_string(data_length) + " bytes runs past the end of the block");
    // The data is copied out, so the parsed files do not depend on the block staying alive.
    f.bytes.assign(block.data() + r.pos(), block.data() + r.pos() + data_length);
    r.Skip(data_length);
    files.push_back(std::move(f));
  }
  return files;
}

std::vector<uint8_t> WriteCompiledFiles(std::span<const MemoryFile> files) {
  ByteWriter w;
  for (const MemoryFile& f : files) {
    // Each length is written as 32 bits, the width ParseCompiledFiles reads back.
    w.U32(static_cast<uint32_t>(f.name.size()));
    w.Bytes(f.name.data(), f.name.size());
    w.U32(static_cast<uint32_t>(f.bytes.size()));
    w.Bytes(f.bytes.data(), f.bytes.size());
  }
  return w.Take();
}

}  // namespace kr::resources
