/*
 * Decodes picture files into a Picture. DecodePicture clears the picture, hands the bytes to the
 * decoder for `kind`, and clears it again after a failure. PNG and WebP compare the sides stated
 * in the file with kMaxPictureSide before calling the codec, so an oversized picture is reported
 * as too large rather than as damaged. SniffPictureKind picks a kind from the leading bytes.
 */
#include "resources/image_decoders.h"

#include <cstring>
#include <optional>

#include "base/bytes.h"
#include "resources/codecs.h"
#include "resources/file_access.h"
#include "resources/kcg_format.h"

namespace kr::resources {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Big-endian; the caller must make sure four bytes are readable at `p`.
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// A little-endian 24-bit field (the WebP canvas sides).
uint32_t U24(ByteReader& r) {
  // The first two bytes give the low 16 bits and the third byte gives bits 16 to 23.
  const uint32_t low = r.U16();
  return low | uint32_t{r.U8()} << 16;
}

// A file too short to hold `n` bytes at `at` does not match, so no byte past the end is compared.
bool StartsWith(std::span<const uint8_t> file, const void* prefix, size_t n, size_t at = 0) {
  return file.size() >= at + n && std::memcmp(file.data() + at, prefix, n) == 0;
}

struct CanvasInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;
};

// The canvas of a WebP file from its first chunk (VP8X, VP8L or VP8), read
// before the codec is asked: the codec refuses sides above 8192 without
// saying why, and the engine reports those as too large.
std::optional<CanvasInfo> WebpCanvas(std::span<const uint8_t> file) {
  // Thirty bytes cover every fixed offset read below; the furthest are the VP8 sides at 26 to 29
  // and the VP8X sides at 24 to 29.
  if (file.size() < 30) return std::nullopt;
  const uint8_t* c = file.data() + 12;
  ByteReader r(file);
  CanvasInfo info;
  if (std::memcmp(c, "VP8X", 4) == 0) {
    // VP8X keeps its flags at byte 20, with 0x10 marking alpha. Each side is stored minus one.
    info.alpha = (file[20] & 0x10) != 0;
    r.Seek(24);
    info.width = 1 + U24(r);
    info.height = 1 + U24(r);
    return info;
  }
  if (std::memcmp(c, "VP8L", 4) == 0) {
    // After the 0x2F byte come width−1 in 14 bits, height−1 in the next 14 bits, and the alpha bit
    // at bit 28. For example, bits 0xFC07F give width 1+0x7F = 128 and height 1+63 = 64.
    if (file[20] != 0x2F) return std::nullopt;
    r.Seek(21);
    const uint32_t bits = r.U32();
    info.width = 1 + (bits & 0x3FFF);
    info.height = 1 + ((bits >> 14) & 0x3FFF);
    info.alpha = ((bits >> 28) & 1) != 0;
    return info;
  }
  if (std::memcmp(c, "VP8 ", 4) == 0) {
    // A lossy frame must carry the start code at 23 to 25. Its sides follow, and masking with
    // 0x3FFF drops the two scale bits.
    if (file[23] != 0x9D || file[24] != 0x01 || file[25] != 0x2A) return std::nullopt;
    r.Seek(26);
    info.width = r.U16() & 0x3FFFu;
    info.height = r.U16() & 0x3FFFu;
    return info;
  }
  return std::nullopt;
}

}  // namespace

DecodeOutcome DecodePng(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  // The size in the header chunk is checked first, so that a picture too
  // large is reported as such and not as a damaged file.
  if (StartsWith(file, kPngSignature, 8) && StartsWith(file, "IHDR", 4, 12) && file.size() >= 24) {
    // The IHDR width sits at bytes 16 to 19 and the height at 20 to 23. The size check above makes
    // sure both are present.
    if (Be32(file.data() + 16) > static_cast<uint32_t>(kMaxPictureSide) ||
        Be32(file.data() + 20) > static_cast<uint32_t>(kMaxPictureSide))
      return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
  }
  codecs::PngDecoder png;
  int32_t width = 0, height = 0;
  bool no_alpha = true;
  // Preload reports the size and alpha without decoding; a nonzero result means the file is
  // refused.
  if (png.Preload(file, &width, &height, &no_alpha) != 0)
    return DecodeOutcome::Failed(kErrorPngFailed, options.name);
  DecodeOutcome failure;
  if (!AllocatePicture(picture, width, height, options.name, &failure)) return failure;
  picture.has_alpha = no_alpha ? 0 : 1;
  const int32_t loaded =
      png.Load(std::span<uint8_t>(picture.pixels.data(), picture.pixels.bytes()), height, width * 4);
  // End runs before the Load result is checked, so it is called on both the success and failure
  // paths.
  png.End();
  if (loaded != 0) return DecodeOutcome::Failed(kErrorPngFailed, options.name);
  return DecodeOutcome::Ok();
}

DecodeOutcome DecodeWebp(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  if (!StartsWith(file, "RIFF", 4) || !StartsWith(file, "WEBP", 4, 8))
    return DecodeOutcome::Message("File Check Error.");
  const std::optional<CanvasInfo> canvas = WebpCanvas(file);
  if (canvas && (canvas->width > static_cast<uint32_t>(kMaxPictureSide) ||
                 canvas->height > static_cast<uint32_t>(kMaxPictureSide)))
    return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
  int32_t width = 0, height = 0;
  if (!codecs::WebpGetInfo(file, &width, &height)) return DecodeOutcome::Silent();
  DecodeOutcome failure;
  if (!AllocatePicture(picture, width, height, options.name, &failure)) return failure;
  // Alpha comes only from the parsed canvas; if the canvas could not be read, the picture is
  // marked opaque.
  picture.has_alpha = canvas && canvas->alpha ? 1 : 0;
  if (!codecs::WebpDecode(file, std::span<uint8_t>(picture.pixels.data(), picture.image_bytes()), width * 4))
    return DecodeOutcome::Silent();
  return DecodeOutcome::Ok();
}

DecodeOutcome DecodePsd(std::span<const uint8_t>, Picture&, const DecodeOptions& options) {
  return DecodeOutcome::Failed(kErrorPsdNotSupported, options.name);
}

DecodeOutcome DecodePsb(std::span<const uint8_t>, Picture& picture, const DecodeOptions& options) {
  // E-mote data goes to the E-mote player where one exists; the layer shows
  // a small transparent placeholder.
  DecodeOutcome failure;
  if (!AllocatePicture(picture, 2, 2, options.name, &failure)) return failure;
  // Transparent pixels only count as transparent with the alpha flag set.
  picture.has_alpha = 1;
  return DecodeOutcome::Ok();
}

DecodeOutcome DecodePicture(uint8_t kind, std::span<const uint8_t> file, Picture& picture,
                            const DecodeOptions& options) {
  // Starting from an empty picture means a decoder that never allocates, or an unknown kind,
  // leaves no pixels behind.
  picture.pixels.Reset();
  picture.width = 0;
  picture.height = 0;
  picture.has_alpha = 0;
  DecodeOutcome outcome;
  switch (kind) {
    case kKindBmp:
      outcome = DecodeBmp(file, picture, options);
      break;
    case kKindPng:
      outcome = DecodePng(file, picture, options);
      break;
    case kKindJpg:
      outcome = DecodeJpeg(file, picture, options);
      break;
    case kKindGif:
      outcome = DecodeGif(file, picture, options);
      break;
    case kKindPsd:
      outcome = DecodePsd(file, picture, options);
      break;
    case kKindKcg:
      outcome = DecodeKcg(file, picture, options);
      break;
    case kKindPsb:
      outcome = DecodePsb(file, picture, options);
      break;
    case kKindWebp:
      outcome = DecodeWebp(file, picture, options);
      break;
    default:
      outcome = DecodeOutcome::Silent();
      break;
  }
  // A decoder that reports success but allocated no pixels is also turned into a failure.
  if (!outcome.ok || !picture.pixels) {
    // A failed decode leaves a picture without pixels.
    picture.pixels.Reset();
    picture.width = 0;
    picture.height = 0;
    picture.has_alpha = 0;
    outcome.ok = false;
    return outcome;
  }
  NormaliseTransparent(picture.pixels.data(), picture.image_bytes() / 4);
  return outcome;
}

uint8_t SniffPictureKind(std::span<const uint8_t> file) {
  if (StartsWith(file, kPngSignature, 8)) return kKindPng;
  if (StartsWith(file, "BM", 2)) return kKindBmp;
  if (StartsWith(file, "\xFF\xD8\xFF", 3)) return kKindJpg;
  if (StartsWith(file, "GIF8", 4)) return kKindGif;
  if (StartsWith(file, "RIFF", 4) && StartsWith(file, "WEBP", 4, 8)) return kKindWebp;
  if (StartsWith(file, kKcgMagic, 4)) return kKindKcg;
  if (StartsWith(file, "8BPS", 4)) return kKindPsd;
  // Any other bytes give kKindOther, which DecodePicture answers with a silent failure.
  return kKindOther;
}

}  // namespace kr::resources
