// Data carried by the executable: the marker block compiled into the engine
// holds the offset R at which an appended payload starts ("KRER" header,
// optional screen-saver preview picture, then a pack). The pack tool's
// embed command appends the payload to a copy of the engine and patches R;
// an engine as built holds R = 4, which means nothing is appended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "resources/pack_format.h"

namespace kr::resources {

// R as this program carries it. The block is read where the program was
// loaded from its file, so a patched executable sees its patched value.
uint32_t AppendedDataOffset();
// The whole marker block as this program carries it (R and the carried files).
MarkerBlock OwnMarkerBlock();

enum class AppendedData {
  kNone,             // nothing appended: packs are searched for in the game folder
  kPack,             // embedded-pack mode
  kMissingResource,  // R is 0, or the executable cannot be read to find the payload
};

struct EmbeddedPayload {
  AppendedData kind = AppendedData::kNone;
  uint64_t payload_offset = 0;  // R
  uint64_t pack_base = 0;       // where the pack starts in the executable
  uint64_t preview_offset = 0;  // the screen-saver preview picture (R + 16)
  uint32_t preview_size = 0;    // non-zero: the executable runs as a screen saver
};

// Looks at the executable file for the payload that `offset` (R) points at.
// R = 4, an empty file or a file that ends at R mean no payload; so does a
// file whose bytes at R are not the payload header.
EmbeddedPayload DetectAppendedData(const std::filesystem::path& executable, uint32_t offset);

// The bytes of a file the payload at `payload_offset` carries (see
// MarkerBlock); nullopt when none is carried, it is larger than
// kMaxCarriedFileSize or it cannot be read.
std::optional<std::vector<uint8_t>> ReadCarriedFile(const std::filesystem::path& executable,
                                                    uint64_t payload_offset, const CarriedFile& file);

}  // namespace kr::resources
