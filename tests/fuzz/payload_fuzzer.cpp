// The payload an executable carries: the marker block scan krpack does on
// an executable's bytes, and the engine's look at the bytes at R with the
// files the marker block says are carried.
#include <cstdint>
#include <span>

#include "resources/embedded_pack.h"
#include "resources/pack_format.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kr::resources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (size_t at : FindMarkerBlocks(bytes)) {
    if (at + kMarkerBlockSize > size) __builtin_trap();
    const MarkerBlock block = ParseMarkerBlock(bytes.subspan(at, kMarkerBlockSize));
    const auto& path = kr::fuzz::InputFile(bytes);
    const EmbeddedPayload payload = DetectAppendedData(path, block.offset);
    if (payload.kind == AppendedData::kPack) {
      (void)ReadCarriedFile(path, payload.payload_offset, block.game_file);
      (void)ReadCarriedFile(path, payload.payload_offset, block.settings);
    }
  }
  // R as the first four bytes say, over the rest.
  std::span<const uint8_t> rest = bytes;
  const uint32_t r = kr::fuzz::TakeU32(rest);
  (void)DetectAppendedData(kr::fuzz::InputFile(rest), r);
  return 0;
}
