/*
 * Encodes and decodes the save format. An image starts with a magic, a version, a block count and
 * a table of offsets for blocks 1..kMaxBlock; each block follows as a 4-byte number, a header
 * (kind, format, variable id, stored and uncompressed sizes) and its stored bytes. Reading
 * validates the whole index first, then ReadBlock copies one block, UncompressPayload expands it
 * under size caps, and CheckVariablePayload or ReadLayerPayload checks the contents. Writing goes
 * through BlockEncoder, whose payload_ and compressed_ buffers are reused between blocks, and
 * NewSaveImage or MergedSaveImage lays the bodies into an image.
 */
#include "save/save_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "base/format.h"
#include "base/sjis.h"
#include "resources/codecs.h"

namespace kr::save {
namespace {

namespace codecs = resources::codecs;

constexpr char kMagic[4] = {'K', 'R', 'S', 'D'};
constexpr uint32_t kArchiveEntries = kMemorySlots;
// The largest uncompressed variable payload: type, dimension count, eight
// sizes, data size and the largest data a load accepts.
constexpr uint64_t kMaxVariablePayload = 4 + 4 + 4 * kMaxDimensions + 4 + uint64_t{kMaxVariableData};
// How much a compressed stream can grow when it is uncompressed: a Snappy
// copy element of 3 bytes yields at most 64, a deflate stream at most 1032
// bytes per byte. A size claimed beyond that is a lie, found before any
// memory is asked for it.
constexpr uint64_t kSnappyMaxRatio = 22;
constexpr uint64_t kDeflateMaxRatio = 1032;

// Reads 4 little-endian bytes at at; the caller must have checked that at + 4 fits in b.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Append32(std::vector<uint8_t>* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  Put32(out->data() + at, v);
}

// 8-byte little-endian values, copied whole on a little-endian machine.
template <class T>
void AppendValues(std::vector<uint8_t>* out, std::span<const T> values) {
  static_assert(sizeof(T) == 8);
  const size_t at = out->size();
  out->resize(at + values.size() * 8);
  uint8_t* p = out->data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    if (!values.empty()) std::memcpy(p, values.data(), values.size() * 8);
  } else {
    for (const T& v : values) {
      uint64_t bits;
      std::memcpy(&bits, &v, 8);
      for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(bits >> (8 * i));
    }
  }
}

uint64_t ReadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Layout: byte 0 kind, 1 format, 2..3 variable id, 4..7 stored size, 8..11 uncompressed size, all
// little-endian.
void PutHeader(uint8_t* p, const BlockHeader& h) {
  p[0] = h.kind;
  p[1] = h.format;
  p[2] = static_cast<uint8_t>(h.variable);
  p[3] = static_cast<uint8_t>(h.variable >> 8);
  Put32(p + 4, h.stored);
  Put32(p + 8, h.uncompressed);
}

// The bytes block 1024's archive takes after its header, which starts at
// `at`, walked entry by entry; 0 when the entries run past the end.
uint64_t ArchiveExtent(ImageSource& image, uint64_t at) {
  // Each entry is 8 bytes, the used and the stored size, followed by its stored bytes; at never
  // exceeds the image size, so the subtractions cannot wrap. With 500 slots all empty the extent
  // is 500 × 8 = 4000, and since every entry takes at least 8 bytes, 0 can only mean an overrun.
  const uint64_t start = at;
  for (uint32_t i = 0; i < kArchiveEntries; ++i) {
    uint8_t entry[8];
    if (image.size() - at < 8 || !image.Read(at, entry)) return 0;
    const uint32_t stored = Le32(entry, 4);
    at += 8;
    if (image.size() - at < stored) return 0;
    at += stored;
  }
  return at - start;
}

Error Damaged() { return Error(kErrorDamaged); }

}  // namespace

// Gives the message-box text for a box error number: fixed texts for the uncompress and archive
// failures, the file name or the block number filled into two others, and an empty string for any
// other number.
std::string BoxText(const Error& error, std::string_view file) {
  switch (error.number) {
    case kBoxSnappy:
      return "Snp Uncompress Error.";
    case kBoxZlib:
      return "Uncompress Error.";
    case kBoxTextTooLong: {
      // Built once and converted to Shift-JIS, with %s taking the file name.
      static const std::string text = sjis::FromUtf8(
          "※不正セーブファイルの可能性※\r\n\r\n[%s]\r\n\r\nこのままこのセーブファイルを読み込むと、予期せぬ動作をおこなう恐れが"
          "あります。\r\n読み込みを強制的に中断します。");
      const FormatArg args[] = {std::string(file)};
      return FormatText(text, args);
    }
    case kBoxBlockNumber: {
      static const std::string text = sjis::FromUtf8("( DNO = %d ) 不正なDNO番号を検出しました。");
      return FormatText(text, error.args);
    }
    case kBoxArchive:
      return "Load Error.";
    case kBoxArchiveInflate:
      return "Uncompress Status Error 4.";
    case kBoxMemory: {
      // With the block number and the two sizes when a memory slot ran out.
      static const std::string plain = sjis::FromUtf8("[Load]メモリ不足エラーです。");
      static const std::string slot = sjis::FromUtf8("[Load]メモリ不足エラーです。VAL_ID=%d :%u, %u");
      // The three-argument form is what ReadArchive gives for a slot that ran out of memory;
      // without exactly three arguments the plain text is used.
      return error.args.size() == 3 ? FormatText(slot, error.args) : plain;
    }
    default:
      return std::string();
  }
}

// --- Reading ---------------------------------------------------------------------

BlockHeader ReadBlockHeader(std::span<const uint8_t> body) {
  BlockHeader h;
  if (body.size() < kBlockHeaderSize) return h;
  h.kind = body[0];
  h.format = body[1];
  h.variable = static_cast<uint16_t>(body[2] | body[3] << 8);
  h.stored = Le32(body, 4);
  h.uncompressed = Le32(body, 8);
  return h;
}

bool IsArchiveHeader(const BlockHeader& h) {
  // A variable block always stores at least one byte, so a stored size of 0
  // tells the archive apart.
  return h.kind == kKindVariable && h.variable == 0 && h.stored == 0;
}

bool SpanSource::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset > bytes_.size() || bytes_.size() - offset < out.size()) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

Result<SaveIndex> ReadSaveIndex(std::span<const uint8_t> image) {
  SpanSource source(image);
  return ReadSaveIndex(source);
}

// Checks run in a fixed order: magic, then version, then the size range, so a short file with the
// right magic and a wrong version reports the version. head holds at most the header and table,
// fewer bytes when the file is shorter.
Result<SaveIndex> ReadSaveIndex(ImageSource& image) {
  const uint64_t size = image.size();
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kFirstBlockOffset)));
  if (!image.Read(0, head)) return Error(kErrorBadMagic);
  if (head.size() < 4 || std::memcmp(head.data(), kMagic, 4) != 0) return Error(kErrorBadMagic);
  if (head.size() < 8) return Error(kErrorBadMagic);
  if (Le32(head, 4) != kSaveVersion) return Error(kErrorBadVersion);
  if (size < kFirstBlockOffset || size > kMaxSaveFileBytes) return Error(kErrorBadMagic);
  SaveIndex index;
  index.size = size;
  for (uint32_t n = 1; n <= kMaxBlock; ++n) {
    // The entry for block n sits at 12 + 4n, so block 1's is at 16; head covers the whole table
    // once the size check above has passed.
    const uint32_t offset = Le32(head, 12 + 4 * size_t{n});
    if (offset == 0) continue;
    uint8_t first[4 + kBlockHeaderSize];
    if (offset < kFirstBlockOffset || offset > size || size - offset < sizeof first || !image.Read(offset, first))
      return Error(kErrorBadMagic);
    const uint32_t number = Le32(first, 0);
    // An entry must point past the table and leave room for the number and header; a stored number
    // above kMaxBlock gives the DNO box with that number, while a valid but different number gives
    // bad magic.
    if (number > kMaxBlock) return Error(kBoxBlockNumber, {int64_t{number}});
    if (number != n) return Error(kErrorBadMagic);
    const BlockHeader h = ReadBlockHeader(std::span<const uint8_t>(first).subspan(4));
    // A block spans its number, header and stored bytes: one storing 100 bytes takes 4 +
    // kBlockHeaderSize + 100. The archive stores 0, so its length is walked entry by entry
    // instead.
    uint64_t extent = 4 + kBlockHeaderSize + uint64_t{h.stored};
    if (n == kArchiveBlock && IsArchiveHeader(h)) {
      const uint64_t entries = ArchiveExtent(image, offset + uint64_t{4} + kBlockHeaderSize);
      if (entries == 0) return Error(kErrorBadMagic);
      extent = 4 + kBlockHeaderSize + entries;
    }
    if (extent > size - offset) return Error(kErrorBadMagic);
    index.table[n] = offset;
    index.blocks.push_back({n, offset, static_cast<uint32_t>(extent)});
  }
  // Sorted by offset, each block must end at or before the next begins; gaps are allowed. Example:
  // a block at 1000 spanning 116 bytes and one at 1100 overlap, since 1116 > 1100.
  std::sort(index.blocks.begin(), index.blocks.end(),
            [](const BlockSpan& a, const BlockSpan& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < index.blocks.size(); ++i) {
    const BlockSpan& before = index.blocks[i - 1];
    if (uint64_t{before.offset} + before.size > index.blocks[i].offset) return Error(kErrorBadMagic);
  }
  return index;
}

BlockView Block::view() const {
  BlockView v;
  v.body = body;
  v.header = ReadBlockHeader(body);
  v.stored = v.body.subspan(std::min<size_t>(kBlockHeaderSize, body.size()));
  // The stored part is cut to the header's stored size when it fits; the archive, whose stored
  // size is 0, keeps everything after its header.
  if (!IsArchiveHeader(v.header) && v.header.stored <= v.stored.size()) v.stored = v.stored.first(v.header.stored);
  return v;
}

Result<Block> ReadBlock(ImageSource& image, const SaveIndex& index, uint32_t number) {
  if (number < 1 || number > kMaxBlock || index.table[number] == 0) return Error(kErrorBlockMissing);
  for (const BlockSpan& s : index.blocks) {
    if (s.number != number) continue;
    Block b;
    try {
      // The copy leaves out the 4-byte number, so body starts at the header; an allocation failure
      // becomes the memory box.
      b.body.resize(s.size - size_t{4});
    } catch (const std::bad_alloc&) {
      return Error(kBoxMemory);
    }
    if (!image.Read(s.offset + uint64_t{4}, b.body)) return Error(kErrorBadMagic);
    return b;
  }
  return Error(kErrorBlockMissing);
}

Result<std::vector<uint8_t>> UncompressPayload(const BlockView& block) {
  return UncompressPayload(block.header, block.stored);
}

Result<std::vector<uint8_t>> UncompressPayload(const BlockHeader& header, std::span<const uint8_t> stored) {
  // Variable blocks are Snappy streams and layer blocks zlib streams; any other kind, or a format
  // other than kBlockFormat, is damaged.
  if (header.format != kBlockFormat) return Damaged();
  std::vector<uint8_t> out;
  try {
    if (header.kind == kKindVariable) {
      size_t declared = 0;
      // The length Snappy declares must equal the header's uncompressed size before anything is
      // allocated.
      if (codecs::SnappyUncompressedLength(stored, &declared) != codecs::kSnappyOk || declared != header.uncompressed)
        return Error(kBoxSnappy);
      if (declared > kMaxVariablePayload) return Error(kErrorDataTooLarge);
      // 64 bytes from a 3-byte element rounds up to a ratio of 22: 10 stored bytes may claim at
      // most 220.
      if (declared > stored.size() * kSnappyMaxRatio) return Error(kBoxSnappy);
      out.resize(declared);
      size_t written = 0;
      if (codecs::SnappyUncompress(stored, out, &written) != codecs::kSnappyOk || written != declared)
        return Error(kBoxSnappy);
      return out;
    }
    if (header.kind == kKindLayer) {
      // The same cap for zlib with 64 bytes of slack: 100 stored bytes may claim at most 103264.
      if (header.uncompressed > stored.size() * kDeflateMaxRatio + 64) return Error(kBoxZlib);
      const int32_t status = codecs::ZlibUncompressGrowing(stored, header.uncompressed, &out);
      // The grown output must come to exactly the claimed size; a memory failure inside the codec
      // is told apart from a bad stream.
      if (status == codecs::kZlibMemoryError) return Error(kBoxMemory);
      if (status != codecs::kZlibOk || out.size() != header.uncompressed) return Error(kBoxZlib);
      return out;
    }
  } catch (const std::bad_alloc&) {
    return Error(kBoxMemory);
  }
  return Damaged();
}

// Walks a set's stored bytes as back-to-back variable blocks; each must be a variable block that
// fits in what is left, and an empty set gives no parts. The views point into stored, which must
// outlive them.
Result<std::vector<BlockView>> SplitVariableSet(std::span<const uint8_t> stored) {
  std::vector<BlockView> parts;
  size_t at = 0;
  while (at < stored.size()) {
    if (stored.size() - at < kBlockHeaderSize) return Damaged();
    BlockView v;
    v.header = ReadBlockHeader(stored.subspan(at));
    if (v.header.kind != kKindVariable || stored.size() - at - kBlockHeaderSize < v.header.stored) return Damaged();
    v.body = stored.subspan(at, kBlockHeaderSize + size_t{v.header.stored});
    v.stored = v.body.subspan(kBlockHeaderSize);
    at += v.body.size();
    parts.push_back(v);
  }
  return parts;
}

// --- Variable payloads --------------------------------------------------------------

void AppendVariablePayload(const VariableData& v, std::vector<uint8_t>* out) {
  // Layout: type, dimension count, each dimension size, data size, then the data; integers and
  // floats take 8 bytes an element, texts a 4-byte length plus their bytes. Example: texts "ab"
  // and "" give 4 + 2 + 4 + 0 = 10 data bytes. An unknown type writes its header with a data size
  // of 0 and no data.
  uint64_t data = 0;
  switch (v.type) {
    case kTypeInteger:
      data = v.ints.size() * uint64_t{8};
      break;
    case kTypeFloat:
      data = v.floats.size() * uint64_t{8};
      break;
    case kTypeText:
      for (const std::string& t : v.texts) data += 4 + t.size();
      break;
    default:
      break;
  }
  out->reserve(out->size() + 12 + 4 * v.dims.size() + data);
  Append32(out, v.type);
  Append32(out, static_cast<uint32_t>(v.dims.size()));
  for (uint32_t d : v.dims) Append32(out, d);
  Append32(out, static_cast<uint32_t>(data));
  switch (v.type) {
    case kTypeInteger:
      AppendValues(out, v.ints);
      break;
    case kTypeFloat:
      AppendValues(out, v.floats);
      break;
    case kTypeText: {
      // Sized once, then filled: length and bytes of each element.
      size_t at = out->size();
      out->resize(at + static_cast<size_t>(data));
      uint8_t* p = out->data();
      for (const std::string& t : v.texts) {
        Put32(p + at, static_cast<uint32_t>(t.size()));
        if (!t.empty()) std::memcpy(p + at + 4, t.data(), t.size());
        at += 4 + t.size();
      }
      break;
    }
    default:
      break;
  }
}

// Checks run in order: the type must be integer, float or text (else damaged) and equal the
// target's (else a mismatch), the dimension count at most kMaxDimensions, the data size at most
// kMaxVariableData. A whole-variable target needs the same sizes; a single element needs no
// dimensions and counts 1. The data must fill the rest of the payload exactly.
Result<VariablePayload> CheckVariablePayload(std::span<const uint8_t> payload, const VariableTarget& target) {
  ByteReader r(payload);
  VariablePayload p;
  const uint32_t type = r.U32();
  if (r.failed() || type < kTypeInteger || type > kTypeText) return Damaged();
  if (type != target.type) return Error(kErrorTypeMismatch);
  p.type = static_cast<uint8_t>(type);
  p.dim_count = r.U32();
  if (r.failed() || p.dim_count > kMaxDimensions) return Damaged();
  std::array<uint32_t, kMaxDimensions> dims{};
  for (uint32_t i = 0; i < p.dim_count; ++i) dims[i] = r.U32();
  const uint32_t size = r.U32();
  if (r.failed()) return Damaged();
  if (size > kMaxVariableData) return Error(kErrorDataTooLarge);
  if (target.whole) {
    if (p.dim_count != target.dims.size()) return Error(kErrorDimensionCount);
    for (uint32_t i = 0; i < p.dim_count; ++i)
      if (dims[i] != target.dims[i]) return Error(kErrorDimensionSize);
    // The sizes equal the target's, whose element count is within the
    // variable limits.
    p.count = 1;
    // Example: a whole integer target of 3 × 4 gives count 12, so the data size must be 96.
    for (uint32_t i = 0; i < p.dim_count; ++i) p.count *= dims[i];
  } else {
    if (p.dim_count != 0) return Error(kErrorDimensionCount);
    p.count = 1;
  }
  // p.data is a span into payload, so the payload must outlive the result.
  p.data = r.Bytes(size);
  if (r.failed() || r.remaining() != 0) return Damaged();
  if (p.type != kTypeText) {
    if (uint64_t{size} != static_cast<uint64_t>(p.count) * 8) return Damaged();
    return p;
  }
  uint64_t at = 0;
  // at never passes size, so size - at cannot wrap; each text must fit, be no longer than
  // kMaxTextElement (else the forced-stop box), and the last must end exactly at size.
  for (int64_t i = 0; i < p.count; ++i) {
    if (size - at < 4) return Damaged();
    const uint32_t n = Le32(p.data, static_cast<size_t>(at));
    if (n > kMaxTextElement) return Error(kBoxTextTooLong);
    at += 4;
    if (size - at < n) return Damaged();
    at += n;
  }
  if (at != size) return Damaged();
  return p;
}

// i must be below p.count; CheckVariablePayload has made the data exactly count × 8 bytes.
int64_t PayloadInteger(const VariablePayload& p, int64_t i) {
  return static_cast<int64_t>(ReadU64(p.data.data() + static_cast<size_t>(i) * 8));
}

double PayloadFloat(const VariablePayload& p, int64_t i) {
  const uint64_t bits = ReadU64(p.data.data() + static_cast<size_t>(i) * 8);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// --- Layer pictures -----------------------------------------------------------------

Result<LayerPicture> ReadLayerPayload(std::span<const uint8_t> payload) {
  // The record-size field must equal kLayerRecordSize and the record must be present; only width
  // and height are read from it.
  ByteReader r(payload);
  const uint32_t record_size = r.U32();
  const uint32_t pixel_bytes = r.U32();
  if (r.failed() || record_size != kLayerRecordSize) return Error(kErrorLayerRecord);
  const std::span<const uint8_t> record = r.Bytes(kLayerRecordSize);
  if (r.failed()) return Error(kErrorLayerRecord);
  LayerPicture pic;
  pic.width = static_cast<int32_t>(Le32(record, kLayerWidthOffset));
  pic.height = static_cast<int32_t>(Le32(record, kLayerHeightOffset));
  if (pic.width < 1 || pic.height < 1) return Error(kErrorLayerRecord);
  // Pixel bytes are width × 4 × height in 64 bits and must match both the field and what remains:
  // 640 × 480 needs 1228800. The pixels view points into payload.
  if (uint64_t{static_cast<uint32_t>(pic.width)} * 4 * static_cast<uint32_t>(pic.height) != pixel_bytes ||
      r.remaining() != pixel_bytes)
    return Error(kErrorLayerRecord);
  pic.pixels = r.Bytes(pixel_bytes);
  return pic;
}

// --- Writing blocks -------------------------------------------------------------------

std::vector<uint8_t> BlockEncoder::VariableBlock(uint16_t variable, const VariableData& v) {
  std::vector<uint8_t> body;
  AppendVariableBlock(variable, v, &body);
  return body;
}

// The block is appended, not assigned, so a set is built by calling this between StartVariableSet
// and FinishVariableSet. The stored size is the compressed length and the uncompressed size the
// payload's; compressed_ only grows.
void BlockEncoder::AppendVariableBlock(uint16_t variable, const VariableData& v, std::vector<uint8_t>* out) {
  payload_.clear();
  AppendVariablePayload(v, &payload_);
  // Compressed into a buffer kept between blocks, then copied at its size.
  const size_t bound = codecs::SnappyCompressedLength(payload_.size());
  if (compressed_.size() < bound) compressed_.resize(bound);
  size_t written = 0;
  codecs::SnappyCompress(payload_, std::span<uint8_t>(compressed_).first(bound), &written);
  const size_t at = out->size();
  out->resize(at + kBlockHeaderSize);
  PutHeader(out->data() + at, {kKindVariable, kBlockFormat, variable, static_cast<uint32_t>(written),
                               static_cast<uint32_t>(payload_.size())});
  out->insert(out->end(), compressed_.begin(), compressed_.begin() + static_cast<std::ptrdiff_t>(written));
}

// Reserves a zeroed header that FinishVariableSet fills in, so the two must bracket the appended
// blocks.
void BlockEncoder::StartVariableSet(std::vector<uint8_t>* set) { set->assign(kBlockHeaderSize, 0); }

void BlockEncoder::FinishVariableSet(std::vector<uint8_t>* set) {
  // The set is not compressed as a whole, so its stored and uncompressed sizes are both the total
  // of the inner blocks.
  const uint32_t total = static_cast<uint32_t>(set->size() - kBlockHeaderSize);
  PutHeader(set->data(), {kKindVariableSet, kBlockFormat, 0, total, total});
}

std::vector<uint8_t> BlockEncoder::LayerBlock(int32_t width, int32_t height, std::span<const uint8_t> pixels) {
  // Returns an empty body for a size below 1, pixels of the wrong length, a payload past 32 bits
  // or a failed compression; PictureBody reads empty as too large.
  const uint64_t pixel_bytes = uint64_t{static_cast<uint32_t>(width)} * 4 * static_cast<uint32_t>(height);
  if (width < 1 || height < 1 || pixels.size() != pixel_bytes || pixel_bytes + 8 + kLayerRecordSize > 0xFFFFFFFFu)
    return {};
  payload_.assign(8 + kLayerRecordSize, 0);
  Put32(payload_.data(), kLayerRecordSize);
  Put32(payload_.data() + 4, static_cast<uint32_t>(pixel_bytes));
  // The record block carries the size only: no other field is read back,
  // and nothing of the engine's memory (addresses) goes into a file.
  Put32(payload_.data() + 8 + kLayerWidthOffset, static_cast<uint32_t>(width));
  Put32(payload_.data() + 8 + kLayerHeightOffset, static_cast<uint32_t>(height));
  payload_.insert(payload_.end(), pixels.begin(), pixels.end());
  std::vector<uint8_t> body(kBlockHeaderSize + codecs::ZlibCompressBound(payload_.size()));
  size_t written = 0;
  if (codecs::ZlibCompress(payload_, std::span<uint8_t>(body).subspan(kBlockHeaderSize), &written, kPictureLevel) !=
      codecs::kZlibOk)
    return {};
  body.resize(kBlockHeaderSize + written);
  PutHeader(body.data(),
            {kKindLayer, kBlockFormat, 0, static_cast<uint32_t>(written), static_cast<uint32_t>(payload_.size())});
  return body;
}

std::vector<uint8_t> BlockEncoder::VariableSetBlock(std::span<const std::vector<uint8_t>> bodies) {
  std::vector<uint8_t> set;
  StartVariableSet(&set);
  for (const auto& b : bodies) set.insert(set.end(), b.begin(), b.end());
  FinishVariableSet(&set);
  return set;
}

std::vector<uint8_t> BlockEncoder::ArchiveBlock(std::span<const std::vector<uint8_t>> slots) {
  // Each slot becomes an entry of used size, stored size and its zlib bytes; an empty slot is just
  // two zeros. total counts used sizes plus 8 per entry and goes into the header's uncompressed
  // size, while the stored size of 0 marks the block as the archive.
  std::vector<uint8_t> body(kBlockHeaderSize);
  uint64_t total = 0;
  for (const auto& slot : slots) {
    total += slot.size() + 8;
    Append32(&body, static_cast<uint32_t>(slot.size()));
    if (slot.empty()) {
      Append32(&body, 0);
      continue;
    }
    // at skips the stored-size field, which is filled once the compressed length is known.
    const size_t at = body.size() + 4;
    body.resize(at + codecs::ZlibCompressBound(slot.size()));
    size_t written = 0;
    if (codecs::ZlibCompress(slot, std::span<uint8_t>(body).subspan(at), &written, kArchiveLevel) != codecs::kZlibOk)
      return {};
    body.resize(at + written);
    Put32(body.data() + at - 4, static_cast<uint32_t>(written));
  }
  if (total > 0xFFFFFFFFu || body.size() > kMaxSaveFileBytes) return {};
  PutHeader(body.data(), {kKindVariable, kBlockFormat, 0, 0, static_cast<uint32_t>(total)});
  return body;
}

Result<std::vector<std::vector<uint8_t>>> ReadArchive(std::span<const uint8_t> body) {
  // Every entry must fit in the body; a used size of 0 leaves the slot empty whatever bytes
  // follow, and any failure returns before the caller sees a single slot.
  std::vector<std::vector<uint8_t>> slots(kArchiveEntries);
  ByteReader r(body);
  if (!r.Skip(kBlockHeaderSize)) return Error(kBoxArchive);
  try {
    for (auto& slot : slots) {
      const uint32_t used = r.U32();
      const uint32_t stored = r.U32();
      const std::span<const uint8_t> bytes = r.Bytes(stored);
      if (r.failed()) return Error(kBoxArchive);
      if (used == 0) continue;
      const int32_t status = codecs::ZlibUncompressGrowing(bytes, used, &slot);
      if (status == codecs::kZlibMemoryError)
        return Error(kBoxMemory, {int64_t{kArchiveBlock}, int64_t{used}, int64_t{stored}});
      if (status != codecs::kZlibOk || slot.size() != used) return Error(kBoxArchiveInflate);
    }
  } catch (const std::bad_alloc&) {
    return Error(kBoxMemory);
  }
  return slots;
}

// --- Writing images -----------------------------------------------------------------

namespace {

// Header and table of an image of `count` blocks; the table is filled in by
// the caller.
void StartImage(std::vector<uint8_t>* out, uint32_t count) {
  // Callers pass an empty vector, so resize zero-fills the table and every block starts absent.
  // Byte 8 holds the block count, byte 12 kMaxBlock.
  out->resize(kFirstBlockOffset);
  std::memcpy(out->data(), kMagic, 4);
  Put32(out->data() + 4, kSaveVersion);
  Put32(out->data() + 8, count);
  Put32(out->data() + 12, kMaxBlock);
}

void AppendBlock(std::vector<uint8_t>* out, uint32_t number, std::span<const uint8_t> body) {
  // The table entry gets the offset where the block's number will start, which is the image size
  // before appending.
  Put32(out->data() + 12 + 4 * size_t{number}, static_cast<uint32_t>(out->size()));
  Append32(out, number);
  out->insert(out->end(), body.begin(), body.end());
}

}  // namespace

std::vector<uint8_t> NewSaveImage(const PendingBlocks& blocks) {
  size_t total = kFirstBlockOffset;
  for (const auto& [n, body] : blocks) total += 4 + body.size();
  std::vector<uint8_t> out;
  out.reserve(total);
  StartImage(&out, static_cast<uint32_t>(blocks.size()));
  for (const auto& [n, body] : blocks) AppendBlock(&out, n, body);
  return out;
}

Result<std::vector<uint8_t>> MergedSaveImage(ImageSource& old_image, const SaveIndex& old_index,
                                             const PendingBlocks& blocks) {
  // When no pending block already exists in the old image, the old bytes are copied whole and the
  // new blocks appended. Otherwise the image is rebuilt in the old offset order: a replaced block
  // takes its new body at its old place in that order, the others are copied with their number,
  // and gaps between old blocks are dropped.
  bool replacing = false;
  uint64_t total = old_index.size;
  for (const auto& [n, body] : blocks) {
    replacing = replacing || old_index.table[n] != 0;
    total += 4 + body.size();
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(total, kMaxSaveFileBytes)));
  uint32_t appended = 0;
  if (!replacing) {
    // The old image stays as it is; the new blocks go after it.
    out.resize(static_cast<size_t>(old_index.size));
    if (!old_image.Read(0, out)) return Error(kErrorBadMagic);
  } else {
    StartImage(&out, 0);
    for (const BlockSpan& s : old_index.blocks) {
      auto it = blocks.find(s.number);
      if (it != blocks.end()) {
        AppendBlock(&out, s.number, it->second);
        continue;
      }
      const size_t at = out.size();
      Put32(out.data() + 12 + 4 * size_t{s.number}, static_cast<uint32_t>(at));
      out.resize(at + s.size);
      if (!old_image.Read(s.offset, std::span(out).subspan(at))) return Error(kErrorBadMagic);
    }
  }
  for (const auto& [n, body] : blocks) {
    // Only numbers new to the image are appended here; replaced ones were placed in the loop
    // above, and appended counts the new ones for the header.
    if (old_index.table[n] != 0) continue;
    AppendBlock(&out, n, body);
    ++appended;
  }
  // Block count at byte 8: the old count plus the new blocks, since a replaced block keeps its
  // place in the count.
  Put32(out.data() + 8, old_index.count() + appended);
  return out;
}

}  // namespace kr::save
