/*
 * Reads, checks, unpacks and writes KCG pictures. Decoding goes from ReadKcgHeader, which pulls
 * the fields from their fixed offsets, to DecodeKcg, which checks every size against the file and
 * the picture before it allocates. DecodeKcg then fills a KcgHalvesJob with a source and a
 * destination span for each half. It either passes that job to options.halves under job code 1000
 * + method or calls UnpackKcgHalf for half 0 and then half 1, and it reads both statuses at the
 * end. Encoding splits the pixels, packs each half with PackHalf and writes the header before the
 * two parts.
 */
#include "resources/kcg_format.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "resources/codecs.h"
#include "resources/image_decoders.h"

namespace kr::resources {
namespace {

constexpr int32_t kJobFirstHalves = 1000;  // + method: 1000 copy, 1001 zlib, 1002 Snappy, 1003 WebP

// Compresses one half with the method's codec; empty on failure.
std::optional<std::vector<uint8_t>> PackHalf(std::span<const uint8_t> half, KcgMethod method,
                                             int32_t half_width, int32_t half_height, int32_t quality) {
  std::vector<uint8_t> out;
  size_t written = 0;
  switch (method) {
    case KcgMethod::kRaw:
      return std::vector<uint8_t>(half.begin(), half.end());
    case KcgMethod::kZlib:
      // The buffer is sized to the codec's worst case first, then shrunk to the bytes actually
      // written.
      out.resize(codecs::ZlibCompressBound(half.size()));
      if (codecs::ZlibCompress(half, out, &written) != codecs::kZlibOk) return std::nullopt;
      out.resize(written);
      return out;
    case KcgMethod::kSnappy:
      out.resize(codecs::SnappyCompressedLength(half.size()));
      if (codecs::SnappyCompress(half, out, &written) != codecs::kSnappyOk) return std::nullopt;
      out.resize(written);
      return out;
    case KcgMethod::kWebp:
      // The WebP encoder is given the half's own width and height, so the half's bytes must form
      // whole rows of that width; an empty result counts as failure.
      out = codecs::WebpEncode(half, half_width, half_height, quality);
      if (out.empty()) return std::nullopt;
      return out;
  }
  // Reached only for a method value outside the enumeration.
  return std::nullopt;
}

DecodeOutcome CheckFailed() { return DecodeOutcome::Message("File Check Error."); }

}  // namespace

std::optional<KcgHeader> ReadKcgHeader(std::span<const uint8_t> file) {
  if (file.size() < kKcgHeaderSize || std::memcmp(file.data(), kKcgMagic, 4) != 0) return std::nullopt;
  ByteReader r(file);
  KcgHeader h;
  r.Skip(4);
  h.width = r.I32();
  h.height = r.I32();
  // Bytes 12..15 and 20..31 are skipped; the reader never checks that they are zero.
  r.Seek(16);
  h.method = r.U32();
  r.Seek(32);
  h.part1_size = r.U32();
  h.part1_stored = r.U32();
  r.Seek(48);
  h.part2_size = r.U32();
  h.part2_stored = r.U32();
  return h;
}

std::optional<std::vector<uint8_t>> EncodeKcg(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                              const KcgEncodeOptions& options, std::string* error) {
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    *error = "the picture's size is outside 1..8192";
    return std::nullopt;
  }
  const size_t row = static_cast<size_t>(width) * 4;
  const size_t total = row * static_cast<size_t>(height);
  if (pixels.size() < total) {
    *error = "fewer pixels than the size needs";
    return std::nullopt;
  }
  // Halves on a row boundary; a picture of one row splits its row.
  int32_t w1 = width, h1 = height / 2, w2 = width, h2 = height - height / 2;
  // For example, a 5 x 1 picture gives halves of 2 and 3 pixels, while a 5 x 5 picture gives
  // halves of 2 and 3 rows, so split is 5 * 4 * 2 = 40 bytes.
  if (height == 1) {
    w1 = width / 2;
    w2 = width - w1;
    h1 = h2 = 1;
  }
  const size_t split = static_cast<size_t>(w1) * 4 * static_cast<size_t>(h1);
  // Only a 1 x 1 picture reaches this, because w1 becomes 0. The other methods store an empty
  // first half without complaint.
  if (options.method == KcgMethod::kWebp && (w1 == 0 || h1 == 0)) {
    *error = "a 1 x 1 picture cannot be stored as two WebP halves";
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> part1 =
      PackHalf(pixels.subspan(0, split), options.method, w1, h1, options.webp_quality);
  std::optional<std::vector<uint8_t>> part2 =
      PackHalf(pixels.subspan(split, total - split), options.method, w2, h2, options.webp_quality);
  if (!part1 || !part2) {
    *error = "the codec failed";
    return std::nullopt;
  }

  ByteWriter w;
  w.Bytes(kKcgMagic, 4);
  w.I32(width);
  w.I32(height);
  // The zero runs here and below fill the reserved header bytes, so part 1 starts at byte 56,
  // which is kKcgHeaderSize.
  w.Zeros(4);
  w.U32(static_cast<uint32_t>(options.method));
  w.Zeros(12);
  // The size fields hold unpacked byte counts, while the stored fields hold each part's packed
  // length.
  w.U32(static_cast<uint32_t>(split));
  w.U32(static_cast<uint32_t>(part1->size()));
  w.Zeros(8);
  w.U32(static_cast<uint32_t>(total - split));
  w.U32(static_cast<uint32_t>(part2->size()));
  w.Bytes(part1->data(), part1->size());
  w.Bytes(part2->data(), part2->size());
  return w.Take();
}

void UnpackKcgHalf(KcgHalvesJob& job, int half) {
  if (half < 0 || half > 1) return;
  const std::span<const uint8_t> src = job.source[half];
  const std::span<uint8_t> dst = job.dest[half];
  int32_t& status = job.status[half];
  // Every early return below leaves this 1, so a rejected half always reads as failed. The
  // struct's -1 marks a half that was never run.
  status = 1;
  size_t written = 0;
  switch (static_cast<KcgMethod>(job.method)) {
    case KcgMethod::kRaw:
      // A raw half must match its destination exactly; a shorter or longer source is refused.
      if (src.size() != dst.size()) return;
      if (!dst.empty()) std::memcpy(dst.data(), src.data(), dst.size());
      status = 0;
      return;
    case KcgMethod::kZlib: {
      const int32_t r = codecs::ZlibUncompress(src, dst, &written);
      // A stream that unpacks to fewer bytes than the half would leave
      // part of the picture unwritten: that counts as a failure as well.
      status = r != codecs::kZlibOk ? r : written == dst.size() ? 0 : 1;
      return;
    }
    case KcgMethod::kSnappy: {
      size_t length = 0;
      // The length that Snappy declares is compared with the destination before anything is
      // written.
      if (src.empty() || codecs::SnappyUncompressedLength(src, &length) != codecs::kSnappyOk ||
          length != dst.size())
        return;
      const int32_t r = codecs::SnappyUncompress(src, dst, &written);
      status = r != codecs::kSnappyOk ? r : written == dst.size() ? 0 : 1;
      return;
    }
    case KcgMethod::kWebp: {
      int32_t w = 0, h = 0;
      // The half's own size must cover exactly its bytes of the picture.
      if (!codecs::WebpGetInfo(src, &w, &h)) return;
      // The WebP picture is decoded with a stride of w * 4 bytes, which matches the unpadded layer
      // rows.
      if (static_cast<size_t>(w) * 4 * static_cast<size_t>(h) != dst.size()) return;
      status = codecs::WebpDecode(src, dst, w * 4) ? 0 : 1;
      return;
    }
  }
}

void RunPictureHalf(int32_t half, const void* params) {
  // Adapts the (half, params) callback shape to UnpackKcgHalf. The const_cast is needed because
  // the job's statuses and destinations are written.
  if (params != nullptr) UnpackKcgHalf(*static_cast<KcgHalvesJob*>(const_cast<void*>(params)), half);
}

DecodeOutcome DecodeKcg(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  const std::optional<KcgHeader> header = ReadKcgHeader(file);
  if (!header) return CheckFailed();
  // Too large is checked before non-positive, so an oversized side gets its own error instead of
  // the file check message.
  if (header->width > kMaxPictureSide || header->height > kMaxPictureSide)
    return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
  if (header->width <= 0 || header->height <= 0) return CheckFailed();

  // Every size is checked against the file and the picture before the
  // pixels are allocated: a damaged header never leads to a read or write
  // outside either.
  const size_t total = static_cast<size_t>(header->width) * 4 * static_cast<size_t>(header->height);
  const std::span<const uint8_t> data = file.subspan(kKcgHeaderSize);
  KcgHalvesJob job;
  job.method = header->method;
  switch (static_cast<KcgMethod>(header->method)) {
    case KcgMethod::kRaw:
      // Raw data needs at least the pixel bytes; anything after them is ignored.
      if (data.size() < total) return CheckFailed();
      break;
    case KcgMethod::kZlib:
    case KcgMethod::kSnappy:
    case KcgMethod::kWebp:
      // The sum is taken in 64 bits so two large fields cannot wrap; for example, 0xFFFFFFFF + 1
      // would otherwise become 0.
      if (uint64_t{header->part1_size} + header->part2_size != total) return CheckFailed();
      if (uint64_t{header->part1_stored} + header->part2_stored > data.size()) return CheckFailed();
      break;
    // An unknown method passes these checks, and after allocation it returns Ok.
    default:
      break;
  }

  DecodeOutcome failure;
  if (!AllocatePicture(picture, header->width, header->height, options.name, &failure)) return failure;
  picture.has_alpha = 1;
  const std::span<uint8_t> pixels(picture.pixels.data(), total);
  switch (static_cast<KcgMethod>(header->method)) {
    case KcgMethod::kRaw: {
      // Raw halves split at the byte midpoint rather than on a row boundary; a 3 x 1 picture, for
      // example, has 12 bytes split 6 and 6.
      const size_t half = total / 2;
      job.source[0] = data.subspan(0, half);
      job.source[1] = data.subspan(half, total - half);
      job.dest[0] = pixels.subspan(0, half);
      job.dest[1] = pixels.subspan(half);
      break;
    }
    case KcgMethod::kZlib:
    case KcgMethod::kSnappy:
    case KcgMethod::kWebp:
      // These subspans stay inside data and pixels because of the sums checked above.
      job.source[0] = data.subspan(0, header->part1_stored);
      job.source[1] = data.subspan(header->part1_stored, header->part2_stored);
      job.dest[0] = pixels.subspan(0, header->part1_size);
      job.dest[1] = pixels.subspan(header->part1_size, header->part2_size);
      break;
    default:
      // An unknown method leaves the pixels as allocated.
      return DecodeOutcome::Ok();
  }

  if (options.halves != nullptr && options.halves->workers() >= 2) {
    options.halves->RunHalves(kJobFirstHalves + static_cast<int32_t>(header->method), &job);
  } else {
    UnpackKcgHalf(job, 0);
    UnpackKcgHalf(job, 1);
  }
  // The statuses of both halves are checked, also when workers unpacked
  // them: a damaged half must not pass for a picture.
  const bool snappy = header->method == static_cast<uint32_t>(KcgMethod::kSnappy);
  if (job.status[0] != 0) return DecodeOutcome::Message("Uncompress Status Error 1.");
  if (job.status[1] != 0)
    return DecodeOutcome::Message(snappy ? "Uncompress Status Error 1." : "Uncompress Status Error 2.");
  return DecodeOutcome::Ok();
}

}  // namespace kr::resources
