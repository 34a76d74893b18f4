#include "resources/embedded_pack.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "resources/pack_format.h"

namespace kr::resources {
namespace {

// The marker block. It lives in writable data so it is loaded from the file
// as it stands, is volatile so R is never folded into the code, and is kept
// by the linker even though nothing but AppendedDataOffset reads it. The
// pack tool finds it by its shape: the text, R, then 20 zero bytes.
[[gnu::used]] volatile uint8_t kResourceBlock[kMarkerBlockSize] = {
    'K', 'R', 'R', 'E', 'S', '2', '0', '1', kNoAppendedData, 0, 0, 0,
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

uint32_t AppendedDataOffset() {
  uint32_t r = 0;
  for (size_t i = 0; i < 4; ++i) r |= static_cast<uint32_t>(kResourceBlock[kMarkerOffsetField + i]) << (8 * i);
  return r;
}

MarkerBlock OwnMarkerBlock() {
  uint8_t bytes[kMarkerBlockSize];
  for (size_t i = 0; i < kMarkerBlockSize; ++i) bytes[i] = kResourceBlock[i];
  return ParseMarkerBlock(bytes);
}

std::optional<std::vector<uint8_t>> ReadCarriedFile(const std::filesystem::path& executable,
                                                    uint64_t payload_offset, const CarriedFile& file) {
  if (file.size == 0 || file.size > kMaxCarriedFileSize) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(executable.c_str(), "rb"));
  const uint64_t at = payload_offset + file.offset;
  if (!f || at > static_cast<uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0)
    return std::nullopt;
  std::vector<uint8_t> bytes(file.size);
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return std::nullopt;
  return bytes;
}

EmbeddedPayload DetectAppendedData(const std::filesystem::path& executable, uint32_t offset) {
  EmbeddedPayload out;
  if (offset == 0) {
    out.kind = AppendedData::kMissingResource;
    return out;
  }
  if (offset == kNoAppendedData) return out;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(executable.c_str(), "rb"));
  long length = -1;
  if (file && std::fseek(file.get(), 0, SEEK_END) == 0) length = std::ftell(file.get());
  if (length < 0) {
    // R promises a payload that cannot be reached.
    out.kind = AppendedData::kMissingResource;
    return out;
  }
  const uint64_t size = static_cast<uint64_t>(length);
  if (size == 0 || size <= offset) return out;
  uint8_t header[kPayloadHeaderSize];
  const size_t have = size - offset < kPayloadHeaderSize ? static_cast<size_t>(size - offset) : kPayloadHeaderSize;
  if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fread(header, 1, have, file.get()) != have)
    return out;
  std::optional<PayloadHeader> payload = ParsePayloadHeader(std::span<const uint8_t>(header, have));
  if (!payload) return out;
  out.kind = AppendedData::kPack;
  out.payload_offset = offset;
  out.pack_base = static_cast<uint64_t>(offset) + payload->pack_offset;
  out.preview_offset = static_cast<uint64_t>(offset) + kPayloadHeaderSize;
  out.preview_size = payload->preview_size;
  return out;
}

}  // namespace kr::resources
