/*
 * Holds helpers shared by the image decoders: a pixel read that checks bounds, the constructors of
 * failure outcomes, the allocation every decoded picture goes through, and the rewrite of fully
 * transparent pixels to one value.
 */
#include "resources/picture.h"

#include <cstring>

#include "base/sjis.h"

namespace kr::resources {

uint32_t Picture::PixelAt(int32_t x, int32_t y) const {
  // A read outside the picture, or from a picture without pixels, gives 0.
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0;
  return core::PixelAt(pixels.data(), width, x, y);
}

DecodeOutcome DecodeOutcome::Failed(int32_t error, std::string_view name, bool fatal) {
  DecodeOutcome o{false, {}};
  o.reports.push_back(DecodeReport{{}, error, fatal, {std::string(name)}});
  return o;
}

DecodeOutcome DecodeOutcome::Message(const char* utf8) {
  DecodeOutcome o{false, {}};
  o.reports.push_back(DecodeReport{sjis::FromUtf8(utf8), 0, false, {}});
  return o;
}

bool AllocatePicture(Picture& picture, int32_t width, int32_t height, std::string_view name,
                     DecodeOutcome* failure) {
  // The picture is emptied first, so any failure below leaves it with no pixels and size 0.
  picture.pixels.Reset();
  picture.width = 0;
  picture.height = 0;
  // A width above kMaxPictureSide, or a side of zero or less, gives the size message with both
  // sides and kErrorOutOfMemory.
  if (width > kMaxPictureSide || width <= 0 || height <= 0) {
    DecodeOutcome o{false, {}};
    const FormatArg size[] = {int64_t{width}, int64_t{height}};
    o.reports.push_back(DecodeReport{FormatText(sjis::FromUtf8(core::kImageTooLargeText), size),
                                     kErrorOutOfMemory,
                                     false,
                                     {}});
    *failure = std::move(o);
    return false;
  }
  picture.pixels = core::PixelBuffer::Allocate(core::PixelBufferBytes(width, height));
  if (!picture.pixels) {
    *failure = name.empty() ? DecodeOutcome::Failed(kErrorOutOfMemory, name)
                            : DecodeOutcome::Failed(kErrorFileMemory, name);
    // Without a file name the report carries no argument, instead of an empty name.
    if (name.empty()) failure->reports.back().args.clear();
    return false;
  }
  picture.width = width;
  picture.height = height;
  return true;
}

void NormaliseTransparent(uint8_t* pixels, size_t pixel_count) {
  if (pixels == nullptr) return;
  for (size_t i = 0; i < pixel_count; ++i) {
    // Pixel i starts at byte i * 4, and p[3] is its alpha in the B, G, R, A order. The replacement
    // value is copied as a native 32-bit word.
    uint8_t* p = pixels + i * 4;
    if (p[3] == 0) {
      const uint32_t v = kTransparentPixel;
      std::memcpy(p, &v, 4);
    }
  }
}

}  // namespace kr::resources
