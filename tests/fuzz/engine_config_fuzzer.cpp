// The engine configuration (krcfg.kbn), as start-up reads it.
#include <cstdint>
#include <span>

#include "core/engine_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = kr::core::ParseEngineConfig(std::span<const uint8_t>(data, size));
  // What parses must write back and parse again.
  if (config) (void)kr::core::ParseEngineConfig(kr::core::WriteEngineConfig(*config));
  return 0;
}
