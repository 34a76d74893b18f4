#include "resources/pack_format.h"

#include <algorithm>
#include <cstring>

#include "base/build_settings.h"
#include "base/bytes.h"
#include "base/hash.h"

namespace kr::resources {
namespace {

constexpr uint8_t kMagic[4] = {'K', 'P', 'F', 0};
constexpr uint8_t kPayloadMagic[4] = {'K', 'R', 'E', 'R'};

// Starts from the identity and exchanges t[k] with t[(k * 73 + 41) & 0xFF]
// for every k: a fixed permutation the pack tool builds the same way.
struct NameLengthTables {
  std::array<uint8_t, 256> decode{};
  std::array<uint8_t, 256> encode{};
};

constexpr NameLengthTables MakeNameLengthTables() {
  NameLengthTables t;
  for (int i = 0; i < 256; ++i) t.decode[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int k = 0; k < 256; ++k) {
    const size_t j = static_cast<size_t>((k * 73 + 41) & 0xFF);
    std::swap(t.decode[static_cast<size_t>(k)], t.decode[j]);
  }
  for (int code = 0; code < 256; ++code) t.encode[t.decode[static_cast<size_t>(code)]] = static_cast<uint8_t>(code);
  return t;
}
constexpr NameLengthTables kNameLengthTables = MakeNameLengthTables();

// The marker text, kept inverted and read through a volatile so the plain
// eight bytes appear nowhere in a program except in its own marker block
// (the tool that patches the block must find exactly one).
volatile const uint8_t kMarkerTextInverted[8] = {
    static_cast<uint8_t>(~'K'), static_cast<uint8_t>(~'R'), static_cast<uint8_t>(~'R'), static_cast<uint8_t>(~'E'),
    static_cast<uint8_t>(~'S'), static_cast<uint8_t>(~'2'), static_cast<uint8_t>(~'0'), static_cast<uint8_t>(~'1'),
};

std::array<uint8_t, 8> MarkerText() {
  std::array<uint8_t, 8> text{};
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(~kMarkerTextInverted[i]);
  return text;
}

}  // namespace

uint8_t DecodeNameLength(uint8_t code) { return kNameLengthTables.decode[code]; }
uint8_t EncodeNameLength(uint8_t length) { return kNameLengthTables.encode[length]; }

std::string DescrambleName(std::span<const uint8_t> stored) {
  std::string name(stored.size(), '\0');
  for (size_t i = 0; i < stored.size(); ++i)
    name[i] = static_cast<char>(static_cast<uint8_t>(~stored[i]) ^ build::kPackNameScramble);
  return name;
}

std::vector<uint8_t> ScrambleName(std::string_view name) {
  std::vector<uint8_t> stored(name.size());
  for (size_t i = 0; i < name.size(); ++i)
    stored[i] = static_cast<uint8_t>(~(static_cast<uint8_t>(name[i]) ^ build::kPackNameScramble));
  return stored;
}

bool HasPackMagic(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

std::optional<PackHeader> ParsePackHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPackHeaderSize || !HasPackMagic(bytes)) return std::nullopt;
  ByteReader r(bytes);
  r.Skip(4);
  PackHeader h;
  h.version = r.I32();
  h.entry_count = r.U32();
  h.table_size = r.U32();
  return h;
}

std::array<uint8_t, kPackHeaderSize> MakePackHeader(const PackHeader& header) {
  ByteWriter w;
  w.Bytes(kMagic, sizeof kMagic);
  w.I32(header.version);
  w.U32(header.entry_count);
  w.U32(header.table_size);
  w.Zeros(16);
  std::array<uint8_t, kPackHeaderSize> out{};
  std::copy(w.data().begin(), w.data().end(), out.begin());
  return out;
}

std::optional<PackEntryTail> ParsePackEntryTail(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  PackEntryTail t;
  t.compression = r.U8();
  t.size = r.U32();
  t.stored_size = r.U32();
  t.data_offset = r.U64();
  t.data_hash = r.U32();
  if (r.failed()) return std::nullopt;
  return t;
}

bool ParsePackTable(std::span<const uint8_t> table, uint32_t count, std::vector<PackEntry>* entries) {
  // Every record takes at least kPackRecordFixedSize bytes, so a count the
  // table cannot hold is refused before anything is reserved for it.
  if (static_cast<uint64_t>(count) * kPackRecordFixedSize > table.size()) return false;
  entries->reserve(entries->size() + count);
  ByteReader r(table);
  for (uint32_t i = 0; i < count; ++i) {
    PackEntry e;
    e.name_hash = r.U32();
    e.position = kPackHeaderSize + r.pos();
    const uint8_t length = DecodeNameLength(r.U8());
    std::span<const uint8_t> stored = r.Bytes(length);
    e.kind = r.U8();
    const std::optional<PackEntryTail> tail = ParsePackEntryTail(r.Bytes(kPackRecordTailSize));
    if (r.failed() || !tail) return false;
    e.compression = tail->compression;
    e.size = tail->size;
    e.stored_size = tail->stored_size;
    e.data_offset = tail->data_offset;
    e.data_hash = tail->data_hash;
    e.name = DescrambleName(stored);
    entries->push_back(std::move(e));
  }
  return true;
}

std::vector<uint8_t> MakePackRecord(const PackEntry& entry) {
  ByteWriter w;
  w.U32(entry.name_hash);
  w.U8(EncodeNameLength(static_cast<uint8_t>(entry.name.size())));
  const std::vector<uint8_t> stored = ScrambleName(entry.name);
  w.Bytes(stored.data(), stored.size());
  w.U8(entry.kind);
  w.U8(entry.compression);
  w.U32(entry.size);
  w.U32(entry.stored_size);
  w.U64(entry.data_offset);
  w.U32(entry.data_hash);
  return w.Take();
}

std::vector<uint8_t> MakeRepairRecord(std::span<const uint8_t> bytes) {
  const uint32_t blocks = RepairBlockCount(bytes.size());
  ByteWriter w;
  w.U32(kRepairBlockSize);
  w.U32(blocks);
  std::array<uint8_t, kRepairBlockSize> parity{};
  for (uint32_t b = 0; b < blocks; ++b) {
    const size_t start = static_cast<size_t>(b) * kRepairBlockSize;
    const size_t n = std::min<size_t>(kRepairBlockSize, bytes.size() - start);
    w.U16(static_cast<uint16_t>(Crc32(bytes.data() + start, n)));
    for (size_t i = 0; i < n; ++i) parity[i] ^= bytes[start + i];
  }
  w.Bytes(parity.data(), parity.size());
  return w.Take();
}

std::vector<uint8_t> MakeEmptyRepairRecord() { return {0, 0, 0, 0}; }

bool ApplyRepairRecord(std::span<uint8_t> bytes, std::span<const uint8_t> body,
                       const std::function<bool(std::span<const uint8_t>)>& intact) {
  const uint32_t blocks = RepairBlockCount(bytes.size());
  if (body.size() != RepairBodySize(bytes.size())) return false;
  const uint8_t* crcs = body.data();
  const uint8_t* stored_parity = body.data() + 2ull * blocks;

  // delta[i]: the stored parity XOR the parity of the bytes as they are
  // (positions past the end count as 0). XORing delta[i] into the block
  // that is damaged at position i restores that byte.
  std::array<uint8_t, kRepairBlockSize> delta{};
  for (size_t i = 0; i < bytes.size(); ++i) delta[i % kRepairBlockSize] ^= bytes[i];
  for (size_t i = 0; i < kRepairBlockSize; ++i) delta[i] ^= stored_parity[i];

  auto block_span = [&](uint32_t b) {
    const size_t start = static_cast<size_t>(b) * kRepairBlockSize;
    return bytes.subspan(start, std::min<size_t>(kRepairBlockSize, bytes.size() - start));
  };
  auto stored_crc = [&](uint32_t b) { return static_cast<uint16_t>(crcs[2 * b] | crcs[2 * b + 1] << 8); };

  std::vector<uint32_t> damaged;
  for (uint32_t b = 0; b < blocks; ++b) {
    std::span<const uint8_t> block = block_span(b);
    if (static_cast<uint16_t>(Crc32(block.data(), block.size())) != stored_crc(b)) damaged.push_back(b);
  }
  if (damaged.empty()) return true;

  if (damaged.size() == 1) {
    std::span<uint8_t> block = block_span(damaged[0]);
    for (size_t i = 0; i < block.size(); ++i) block[i] ^= delta[i];
    return true;
  }

  // Several damaged blocks: each differing position belongs to one of them,
  // as long as no two are damaged at the same position. The differing
  // positions are grouped into runs, and each block takes the set of
  // still-free runs that makes its own CRC right. Past a few runs the search
  // is not tried; the caller's hash check then reports the bytes as damaged.
  constexpr size_t kMaxRuns = 8;
  using Segment = std::pair<size_t, size_t>;  // [begin, end)
  std::vector<Segment> runs;
  for (size_t i = 0; i < kRepairBlockSize;) {
    if (delta[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < kRepairBlockSize && delta[end] != 0) ++end;
    runs.emplace_back(i, end);
    i = end;
  }
  if (runs.size() > kMaxRuns) return true;

  // CRC-32 is affine in its input: for bytes of one length, crc(a ^ b) =
  // crc(a) ^ crc(b) ^ crc(zeros). So the CRC of a block with a set of runs
  // applied follows from the block's own CRC and one value per run, and a try
  // costs a few XORs instead of a copy and a CRC of the block; a record whose
  // every block CRC is wrong stays as cheap as the hash check after it.
  // Only the last block may be shorter, so there are at most two lengths.
  const size_t last_length = block_span(blocks - 1).size();
  std::array<uint8_t, kRepairBlockSize> mask{};
  auto effects_of = [&](const std::vector<Segment>& segments, size_t length) {
    std::array<uint32_t, kMaxRuns> effect{};
    mask.fill(0);
    const uint32_t zeros = Crc32(mask.data(), length);
    for (size_t r = 0; r < segments.size(); ++r) {
      mask.fill(0);
      for (size_t i = segments[r].first; i < segments[r].second && i < length; ++i) mask[i] = delta[i];
      effect[r] = Crc32(mask.data(), length) ^ zeros;
    }
    return effect;
  };
  std::vector<uint32_t> own_crc(damaged.size());
  for (size_t k = 0; k < damaged.size(); ++k) {
    std::span<const uint8_t> block = block_span(damaged[k]);
    own_crc[k] = Crc32(block.data(), block.size());
  }

  // XORs the segments of `set` into damaged block k: applied once it
  // repairs, applied again it undoes.
  auto flip = [&](size_t k, uint32_t set, const std::vector<Segment>& segments) {
    std::span<uint8_t> block = block_span(damaged[k]);
    for (size_t r = 0; r < segments.size(); ++r) {
      if (!(set & (1u << r))) continue;
      for (size_t i = segments[r].first; i < segments[r].second && i < block.size(); ++i)
        block[i] ^= delta[i];
    }
  };
  // Gives the segments to the damaged blocks and applies them. The result
  // is right when every segment found its block and the caller's check (if
  // any) agrees; otherwise the bytes are put back as they were.
  std::vector<std::pair<size_t, uint32_t>> applied;
  auto try_segments = [&](const std::vector<Segment>& segments) {
    const std::array<uint32_t, kMaxRuns> full_effects = effects_of(segments, kRepairBlockSize);
    const std::array<uint32_t, kMaxRuns> last_effects =
        last_length == kRepairBlockSize ? full_effects : effects_of(segments, last_length);
    applied.clear();
    uint32_t free_runs = (1u << segments.size()) - 1;
    for (size_t k = 0; k < damaged.size() && free_runs != 0; ++k) {
      const size_t length = block_span(damaged[k]).size();
      const std::array<uint32_t, kMaxRuns>& effects =
          length == kRepairBlockSize ? full_effects : last_effects;
      const uint16_t want = stored_crc(damaged[k]);
      for (uint32_t set = 1; set <= free_runs; ++set) {
        if ((set & free_runs) != set) continue;
        uint32_t trial = own_crc[k];
        for (size_t r = 0; r < segments.size(); ++r)
          if (set & (1u << r)) trial ^= effects[r];
        if (static_cast<uint16_t>(trial) != want) continue;
        flip(k, set, segments);
        applied.emplace_back(k, set);
        free_runs &= ~set;
        break;
      }
    }
    if (free_runs == 0 && (!intact || intact(bytes))) return true;
    for (auto [k, set] : applied) flip(k, set, segments);
    return false;
  };

  if (try_segments(runs)) return true;
  // Damage of one block that ends where another block's begins makes one
  // run of the two. With few damaged blocks, every run is tried cut in two
  // at each of its positions.
  if (damaged.size() <= kMaxRuns && runs.size() < kMaxRuns) {
    for (size_t r = 0; r < runs.size(); ++r) {
      for (size_t cut = runs[r].first + 1; cut < runs[r].second; ++cut) {
        std::vector<Segment> segments = runs;
        segments[r].second = cut;
        segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(r) + 1, Segment{cut, runs[r].second});
        if (try_segments(segments)) return true;
      }
    }
  }
  // Nothing fits: the bytes stay as they came and the caller's check
  // reports them.
  return true;
}

std::array<uint8_t, kMarkerBlockSize> MakeMarkerBlock(uint32_t offset) {
  MarkerBlock m;
  m.offset = offset;
  return MakeMarkerBlock(m);
}

std::array<uint8_t, kMarkerBlockSize> MakeMarkerBlock(const MarkerBlock& m) {
  std::array<uint8_t, kMarkerBlockSize> block{};
  const std::array<uint8_t, 8> text = MarkerText();
  std::copy(text.begin(), text.end(), block.begin());
  auto put = [&block](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(kMarkerOffsetField, m.offset);
  put(kMarkerGameFileField, m.game_file.offset);
  put(kMarkerGameFileField + 4, m.game_file.size);
  put(kMarkerSettingsField, m.settings.offset);
  put(kMarkerSettingsField + 4, m.settings.size);
  return block;
}

MarkerBlock ParseMarkerBlock(std::span<const uint8_t> bytes) {
  MarkerBlock m;
  if (bytes.size() < kMarkerBlockSize) return m;
  ByteReader r(bytes);
  r.Seek(kMarkerOffsetField);
  m.offset = r.U32();
  m.game_file.offset = r.U32();
  m.game_file.size = r.U32();
  m.settings.offset = r.U32();
  m.settings.size = r.U32();
  return m;
}

std::vector<size_t> FindMarkerBlocks(std::span<const uint8_t> bytes) {
  std::vector<size_t> found;
  const std::array<uint8_t, 8> text = MarkerText();
  if (bytes.size() < kMarkerBlockSize) return found;
  const size_t last = bytes.size() - kMarkerBlockSize;
  for (size_t pos = 0; pos <= last;) {
    const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(bytes.data() + pos, text[0], last - pos + 1));
    if (!hit) break;
    pos = static_cast<size_t>(hit - bytes.data());
    // The whole block must have its shape: the text, any offset and carried
    // files, then zeros.
    if (std::memcmp(hit, text.data(), text.size()) == 0 &&
        std::all_of(hit + kMarkerSettingsField + 8, hit + kMarkerBlockSize, [](uint8_t b) { return b == 0; }))
      found.push_back(pos);
    ++pos;
  }
  return found;
}

std::optional<PayloadHeader> ParsePayloadHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kPayloadHeaderSize || std::memcmp(bytes.data(), kPayloadMagic, sizeof kPayloadMagic) != 0)
    return std::nullopt;
  ByteReader r(bytes);
  r.Skip(4);
  PayloadHeader h;
  h.pack_offset = r.U32();
  h.preview_size = r.U32();
  return h;
}

std::array<uint8_t, kPayloadHeaderSize> MakePayloadHeader(const PayloadHeader& header) {
  ByteWriter w;
  w.Bytes(kPayloadMagic, sizeof kPayloadMagic);
  w.U32(header.pack_offset);
  w.U32(header.preview_size);
  w.Zeros(4);
  std::array<uint8_t, kPayloadHeaderSize> out{};
  std::copy(w.data().begin(), w.data().end(), out.begin());
  return out;
}

}  // namespace kr::resources
