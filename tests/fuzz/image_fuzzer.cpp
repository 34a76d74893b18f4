// One picture decoder, through the dispatch the file layer uses. The
// target's KR_FUZZ_KIND picks the file kind (1 BMP, 2 PNG, 3 JPEG, 4 GIF,
// 8 KCG, 10 WebP).
#include <cstdint>
#include <span>

#include "resources/image_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kr::resources::Picture picture;
  kr::resources::DecodeOptions options;
  options.name = "fuzz";
  (void)kr::resources::DecodePicture(KR_FUZZ_KIND, std::span<const uint8_t>(data, size), picture, options);
  return 0;
}
