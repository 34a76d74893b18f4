// Internal to the image-operation command: what one command works on, shared
// by its flow (image_command.cpp) and its operations (image_operations.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "graphics/image_command.h"

namespace kr::graphics {

struct ImageCommands::Context {
  const ImageRequest& req;
  LayerNode* target = nullptr;
  LayerRecord* record = nullptr;
  std::array<LayerNode*, 4> layers{};  // [1..3]: the further layers given
  int64_t p = 0, q = 0;
  ImageRect rect;

  bool has_second() const { return layers[1] != nullptr; }
  LayerRecord* second() const { return RecordOf(layers[1]); }
  LayerRecord* third() const { return RecordOf(layers[2]); }
  // P where the operation checked its range: the low 32 bits.
  int32_t p32() const { return static_cast<int32_t>(static_cast<uint32_t>(p)); }
};

}  // namespace kr::graphics
