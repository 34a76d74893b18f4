// A pack file: the header, the entry table, and every entry read with the
// hash check and the repair from its parity record, as the engine's pack
// registry and krpack's verify read them.
#include <cstdint>
#include <span>
#include <vector>

#include "resources/pack_reader.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kr::resources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = PackFile::Open(kr::fuzz::InputFile({data, size}));
  if (!file) return 0;
  PackHeader header;
  if (ReadPackHeader(*file, &header) != PackStatus::kOk) return 0;
  std::vector<PackEntry> entries;
  if (ReadPackTable(*file, header, &entries) != PackStatus::kOk) return 0;
  int read = 0;
  for (const PackEntry& e : entries) {
    if (++read > 64) break;
    (void)ReadPackEntry(*file, e.tail_position(), read % 2 == 0);
  }
  return 0;
}
