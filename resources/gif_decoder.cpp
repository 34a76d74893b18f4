// The engine's own GIF reader: the picture has the logical screen's size
// and shows the first image at its position; pixels the first image does
// not cover stay transparent.
#include <array>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "resources/image_decoders.h"

namespace kr::resources {
namespace {

constexpr int kMaxCodes = 4096;  // 12-bit codes
constexpr uint8_t kExtension = '!';
constexpr uint8_t kImage = ',';
constexpr uint8_t kTrailer = ';';
constexpr uint8_t kGraphicControl = 0xF9;

using ColourTable = std::array<uint32_t, 256>;  // 0x00RRGGBB; entries beyond the table stay black

// Reads a colour table of `entries` RGB triples.
bool ReadColourTable(ByteReader& r, size_t entries, ColourTable* table) {
  std::span<const uint8_t> bytes = r.Bytes(entries * 3);
  if (r.failed()) return false;
  table->fill(0);
  for (size_t i = 0; i < entries; ++i)
    (*table)[i] = uint32_t{bytes[i * 3]} << 16 | uint32_t{bytes[i * 3 + 1]} << 8 | bytes[i * 3 + 2];
  return true;
}

// A chain of data sub-blocks up to the empty one; the bytes are appended to
// *out when given.
bool ReadSubBlocks(ByteReader& r, std::vector<uint8_t>* out) {
  for (;;) {
    const uint8_t n = r.U8();
    if (r.failed()) return false;
    if (n == 0) return true;
    std::span<const uint8_t> b = r.Bytes(n);
    if (r.failed()) return false;
    if (out != nullptr) out->insert(out->end(), b.begin(), b.end());
  }
}

// LZW-decodes at most `count` colour indices. Data that ends early leaves
// the rest of the image unwritten; a code beyond the table is a damaged
// stream (false).
bool LzwDecode(std::span<const uint8_t> data, int min_code_size, size_t count, std::vector<uint8_t>* out) {
  if (min_code_size < 1 || min_code_size > 11) return false;
  const int clear = 1 << min_code_size;
  const int end = clear + 1;
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{};
  std::array<uint8_t, kMaxCodes + 1> stack{};
  for (int i = 0; i < clear; ++i) suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

  int code_size = min_code_size + 1;
  int next = clear + 2;
  int old = -1;
  uint8_t first = 0;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t pos = 0;
  out->reserve(count);
  while (out->size() < count) {
    while (bit_count < code_size) {
      if (pos >= data.size()) return true;
      bits |= uint32_t{data[pos++]} << bit_count;
      bit_count += 8;
    }
    int code = static_cast<int>(bits & ((1u << code_size) - 1));
    bits >>= code_size;
    bit_count -= code_size;
    if (code == clear) {
      code_size = min_code_size + 1;
      next = clear + 2;
      old = -1;
      continue;
    }
    if (code == end) break;
    if (old < 0) {
      if (code > clear) return false;  // the first code after a clear must be a colour
      first = static_cast<uint8_t>(code);
      out->push_back(first);
      old = code;
      continue;
    }
    if (code > next || (code == next && next >= kMaxCodes)) return false;
    const int incoming = code;
    size_t sp = 0;
    if (code == next) {  // the string being defined: the previous one plus its own first colour
      stack[sp++] = first;
      code = old;
    }
    while (code >= clear) {
      if (sp >= kMaxCodes || code >= next) return false;
      stack[sp++] = suffix[static_cast<size_t>(code)];
      code = prefix[static_cast<size_t>(code)];
    }
    first = static_cast<uint8_t>(code);
    stack[sp++] = first;
    while (sp > 0 && out->size() < count) out->push_back(stack[--sp]);
    if (next < kMaxCodes) {
      prefix[static_cast<size_t>(next)] = static_cast<uint16_t>(old);
      suffix[static_cast<size_t>(next)] = first;
      ++next;
      if (next == (1 << code_size) && code_size < 12) ++code_size;
    }
    old = incoming;
  }
  return true;
}

// The image rows in the order the data holds them: top to bottom, or the
// four passes of an interlaced image.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(height));
  if (interlaced) {
    static constexpr int kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& pass : kPasses)
      for (int y = pass[0]; y < height; y += pass[1]) rows.push_back(y);
  } else {
    for (int y = 0; y < height; ++y) rows.push_back(y);
  }
  return rows;
}

// The colour indices the picture can show: the data up to the end of the
// last row that lies on the logical screen. An image placed wholly off the
// screen shows nothing.
size_t VisibleIndexCount(const std::vector<int>& rows, int left, int top, int width, const Picture& picture) {
  if (left >= picture.width) return 0;
  size_t count = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (top + rows[i] < picture.height) count = (i + 1) * static_cast<size_t>(width);
  return count;
}

// Draws the first image into the picture, clipped to the logical screen.
void DrawImage(Picture& picture, const std::vector<uint8_t>& indices, const std::vector<int>& rows, int left,
               int top, int width, const ColourTable& table, bool transparent, uint8_t transparent_index) {
  size_t i = 0;
  for (int y : rows) {
    for (int x = 0; x < width; ++x, ++i) {
      if (i >= indices.size()) return;
      const int px = left + x;
      const int py = top + y;
      if (px >= picture.width || py >= picture.height) continue;
      const uint8_t index = indices[i];
      const uint32_t alpha = transparent && index == transparent_index ? 0 : 0xFF;
      const uint32_t v = alpha << 24 | table[index];
      std::memcpy(picture.pixels.data() + (static_cast<size_t>(py) * picture.width + px) * 4, &v, 4);
    }
  }
}

}  // namespace

DecodeOutcome DecodeGif(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options) {
  ByteReader r(file);
  r.Skip(6);  // the signature is not checked
  const uint16_t screen_width = r.U16();
  const uint16_t screen_height = r.U16();
  const uint8_t screen_flags = r.U8();
  r.Skip(2);  // background colour, aspect ratio
  if (r.failed()) return DecodeOutcome::Silent();
  if (screen_width > kMaxPictureSide || screen_height > kMaxPictureSide)
    return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
  if (screen_width == 0 || screen_height == 0) return DecodeOutcome::Silent();

  ColourTable global{};
  if ((screen_flags & 0x80) != 0 && !ReadColourTable(r, size_t{2} << (screen_flags & 7), &global))
    return DecodeOutcome::Silent();

  DecodeOutcome failure;
  if (!AllocatePicture(picture, screen_width, screen_height, options.name, &failure)) return failure;

  bool transparent = false;  // of the last graphic-control extension read
  uint8_t transparent_index = 0;
  bool drawn = false;
  std::vector<uint8_t> data;  // the first image's LZW stream
  // Blocks until the trailer; a file that ends without one ends there.
  while (r.remaining() > 0) {
    const uint8_t block = r.U8();
    if (block == kTrailer) break;
    if (block == kExtension) {
      const uint8_t label = r.U8();
      if (r.failed()) return DecodeOutcome::Silent();
      if (label == kGraphicControl) {
        const uint8_t n = r.U8();
        std::span<const uint8_t> fields = r.Bytes(n);
        if (r.failed()) return DecodeOutcome::Silent();
        if (n >= 4) {
          transparent = (fields[0] & 1) != 0;
          transparent_index = fields[3];
        }
        if (n == 0) continue;  // the empty sub-block ended the extension already
      } else if (label != 0xFE && label != 0x01 && label != 0xFF) {
        return DecodeOutcome::Silent();
      }
      if (!ReadSubBlocks(r, nullptr)) return DecodeOutcome::Silent();
      continue;
    }
    if (block != kImage) return DecodeOutcome::Silent();

    const uint16_t left = r.U16();
    const uint16_t top = r.U16();
    const uint16_t width = r.U16();
    const uint16_t height = r.U16();
    const uint8_t flags = r.U8();
    if (r.failed()) return DecodeOutcome::Silent();
    // The image shown is held to the same limit as the screen it is drawn on.
    if (!drawn && (width > kMaxPictureSide || height > kMaxPictureSide))
      return DecodeOutcome::Failed(kErrorPictureTooLarge, options.name);
    ColourTable local{};
    const bool has_local = (flags & 0x80) != 0;
    if (has_local && !ReadColourTable(r, size_t{2} << (flags & 7), &local)) return DecodeOutcome::Silent();
    const uint8_t min_code_size = r.U8();
    // Only the first image is shown; the data of the others is passed over.
    if (r.failed() || !ReadSubBlocks(r, drawn ? nullptr : &data)) return DecodeOutcome::Silent();
    if (drawn) continue;
    drawn = true;
    const std::vector<int> rows = RowOrder(height, (flags & 0x40) != 0);
    std::vector<uint8_t> indices;
    if (!LzwDecode(data, min_code_size, VisibleIndexCount(rows, left, top, width, picture), &indices))
      return DecodeOutcome::Silent();
    DrawImage(picture, indices, rows, left, top, width, has_local ? local : global, transparent,
              transparent_index);
  }
  picture.has_alpha = transparent ? 1 : 0;
  return DecodeOutcome::Ok();
}

}  // namespace kr::resources
