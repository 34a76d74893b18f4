// The engine's own reader of Windows bitmaps.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/bytes.h"
#include "resources/image_decoders.h"

namespace kr::resources {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kCompressionNone = 0;

struct BmpHeader {
  uint32_t pixel_offset = 0;
  uint32_t info_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours_used = 0;
};

// Every bitmap report is fatal and names the file.
DecodeOutcome Refuse(int32_t error, const DecodeOptions& options) {
  return DecodeOutcome::Failed(error, options.name, /*fatal=*/true);
}

}  // namespace

DecodeOutcome DecodeBmp(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  // Sniff: the two headers, in the order their checks are reported.
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return Refuse(kErrorNotBitmap, options);
  ByteReader r(file);
  BmpHeader h;
  r.Skip(10);
  h.pixel_offset = r.U32();
  h.info_size = r.U32();
  h.width = r.I32();
  h.height = r.I32();
  r.U16();  // planes
  h.bits = r.U16();
  h.compression = r.U32();
  r.Skip(12);  // image size, resolution
  h.colours_used = r.U32();
  if (r.failed() || h.pixel_offset < 11 || h.info_size < kInfoHeaderSize)
    return Refuse(kErrorBitmapHeader, options);
  if (h.width > kMaxPictureSide || h.height > kMaxPictureSide) return Refuse(kErrorPictureTooLarge, options);
  if (h.height < 0) return Refuse(kErrorTopDownBitmap, options);
  if (h.width <= 0 || h.height == 0) return Refuse(kErrorBitmapHeader, options);
  if ((h.bits == 4 || h.bits == 8) && h.compression != kCompressionNone)
    return Refuse(kErrorCompressedBitmap, options);

  const bool paletted = h.bits == 1 || h.bits == 4 || h.bits == 8;
  // A depth the reader has no path for (16-bit and the like) would give a
  // picture of blank pixels; it is refused like any other header it cannot use.
  if (!paletted && h.bits != 24 && h.bits != 32) return Refuse(kErrorBitmapHeader, options);
  // Palette: it follows the info header; entries beyond the declared count
  // (and beyond the file) stay opaque black, indices can reach no further.
  std::array<uint32_t, 256> palette;
  palette.fill(0xFF000000u);
  if (paletted) {
    const uint64_t declared = h.colours_used != 0 ? h.colours_used : uint64_t{1} << h.bits;
    const uint64_t start = kFileHeaderSize + uint64_t{h.info_size};
    // A palette that the file is too short to hold is a damaged header.
    if (start + declared * 4 > file.size()) return Refuse(kErrorBitmapHeader, options);
    const size_t used = static_cast<size_t>(std::min<uint64_t>(declared, uint64_t{1} << h.bits));
    for (size_t i = 0; i < used; ++i) {
      const uint8_t* e = file.data() + start + i * 4;
      palette[i] = 0xFF000000u | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0];
    }
  }

  // Rows are padded to 4 bytes; all of them must lie inside the file.
  const uint64_t row_bytes = (uint64_t{static_cast<uint32_t>(h.width)} * h.bits + 31) / 32 * 4;
  if (uint64_t{h.pixel_offset} + row_bytes * static_cast<uint64_t>(h.height) > file.size())
    return Refuse(kErrorBitmapHeader, options);

  DecodeOutcome failure;
  if (!AllocatePicture(picture, h.width, h.height, options.name, &failure)) return failure;
  picture.has_alpha = h.bits == 32 ? 1 : 0;

  const size_t width = static_cast<size_t>(h.width);
  for (int32_t y = 0; y < h.height; ++y) {
    // Bottom-up in the file, top-down in the picture.
    const uint8_t* src = file.data() + h.pixel_offset + row_bytes * static_cast<uint64_t>(h.height - 1 - y);
    uint8_t* dst = picture.pixels.data() + static_cast<size_t>(y) * width * 4;
    switch (h.bits) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8u / h.bits;
        const unsigned mask = (1u << h.bits) - 1;
        for (size_t x = 0; x < width; ++x) {
          const unsigned shift = static_cast<unsigned>(8 - h.bits - (x % per_byte) * h.bits);
          const unsigned index = (src[x / per_byte] >> shift) & mask;
          std::memcpy(dst + x * 4, &palette[index], 4);
        }
        break;
      }
      case 24:
        for (size_t x = 0; x < width; ++x) {
          dst[x * 4 + 0] = src[x * 3 + 0];
          dst[x * 4 + 1] = src[x * 3 + 1];
          dst[x * 4 + 2] = src[x * 3 + 2];
          dst[x * 4 + 3] = 0xFF;
        }
        break;
      case 32:
        std::memcpy(dst, src, width * 4);
        break;
    }
  }
  return DecodeOutcome::Ok();
}

}  // namespace kr::resources
