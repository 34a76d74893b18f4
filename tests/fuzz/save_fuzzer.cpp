// A save file image: the index, then every block the way loading reads it
// (variables, variable sets, layer pictures, the memory-slot archive and
// the images inside it).
#include <cstdint>
#include <span>
#include <vector>

#include "save/save_format.h"

using namespace kr::save;

namespace {

void ReadVariable(const BlockView& view) {
  auto payload = UncompressPayload(view);
  if (!payload) return;
  // As loaded into a whole two-dimensional variable, then into one element.
  static const uint32_t kDims[] = {4, 3};
  for (uint8_t type = 1; type <= 3; ++type) {
    auto whole = CheckVariablePayload(*payload, VariableTarget{type, true, kDims});
    if (whole) {
      for (int64_t i = 0; i < whole->count && whole->type != kTypeText; ++i)
        (void)(whole->type == kTypeInteger ? PayloadInteger(*whole, i) : PayloadFloat(*whole, i));
      if (whole->type == kTypeText) ForEachPayloadText(*whole, [](int64_t, std::string_view) {});
    }
    (void)CheckVariablePayload(*payload, VariableTarget{type, false, {}});
  }
}

void ReadImage(std::span<const uint8_t> image, int depth) {
  auto index = ReadSaveIndex(image);
  if (!index) return;
  SpanSource source(image);
  for (const BlockSpan& b : index->blocks) {
    auto block = ReadBlock(source, *index, b.number);
    if (!block) continue;
    const BlockView view = block->view();
    if (b.number == 1024 && IsArchiveHeader(view.header)) {
      auto slots = ReadArchive(view.body);
      if (slots && depth == 0)
        for (const auto& slot : *slots) ReadImage(slot, depth + 1);
      continue;
    }
    if (view.header.kind == 2) {
      auto members = SplitVariableSet(view.stored);
      if (members)
        for (const BlockView& m : *members) ReadVariable(m);
    } else if (view.header.kind == 1) {
      auto payload = UncompressPayload(view);
      if (payload) (void)ReadLayerPayload(*payload);
    } else {
      ReadVariable(view);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadImage(std::span<const uint8_t>(data, size), 0);
  return 0;
}
