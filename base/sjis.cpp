/*
 * Converts and transforms Shift-JIS text with the tables of cp932_table.inc. kSingleByte and
 * kDoubleByte decode bytes to code points, and kReverse encodes code points back. DecodeChar and
 * EncodeChar are the two directions the other functions build on, and ToUtf8 and FromUtf8 pair
 * them with a UTF-8 writer and reader. The case and width functions go through MapChars, which
 * decodes, maps and re-encodes each double-byte character and keeps the original bytes when
 * nothing encodable comes out. Every scan steps over a lead byte together with its trail byte.
 */
#include "base/sjis.h"

#include <algorithm>

namespace kr::sjis {
namespace {
#include "base/cp932_table.inc"

int LeadIndex(uint8_t b) {
  if (b >= 0x81 && b <= 0x9F) return b - 0x81;
  if (b >= 0xE0 && b <= 0xFC) return 0x1F + (b - 0xE0);
  return -1;
}

// Trail bytes 0x40..0x7E become 0..62 and 0x80..0xFC become 63..187, skipping 0x7F. Example: lead
// 0x82 with trail 0xA0 gives row 1, column 95 of kDoubleByte.
int TrailIndex(uint8_t b) {
  if (b >= 0x40 && b <= 0x7E) return b - 0x40;
  if (b >= 0x80 && b <= 0xFC) return 0x3F + (b - 0x80);
  return -1;
}

// Encodes in one to four bytes by the size of the code point; e.g. 0xE9 becomes C3 A9.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads one UTF-8 sequence; a malformed one yields its first byte as a code
// point, so the conversion never stops on bad input.
uint32_t ReadUtf8(std::string_view s, size_t* pos) {
  uint8_t b = static_cast<uint8_t>(s[*pos]);
  // Number of continuation bytes the lead byte announces; 0 for ASCII and for a stray continuation
  // byte.
  int extra = (b & 0xF8) == 0xF0 ? 3 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xE0) == 0xC0 ? 1 : 0;
  if (extra == 0 || *pos + static_cast<size_t>(extra) >= s.size()) {
    ++*pos;
    return b;
  }
  // Keeps the payload bits of the lead byte: 5 for two-byte, 4 for three-byte and 3 for four-byte
  // sequences.
  uint32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = static_cast<uint8_t>(s[*pos + static_cast<size_t>(k)]);
    if ((c & 0xC0) != 0x80) {
      ++*pos;
      return b;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *pos += static_cast<size_t>(extra) + 1;
  return cp;
}

}  // namespace

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    // Skipping the trail byte keeps a trail such as 0x41 from being lower-cased as if it were 'A'.
    if (IsLeadByte(b)) {
      ++i;
    } else if (b >= 'A' && b <= 'Z') {
      out[i] = static_cast<char>(b + 32);
    }
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    uint8_t x = static_cast<uint8_t>(a[i]);
    uint8_t y = static_cast<uint8_t>(b[i]);
    if (IsLeadByte(x)) {
      // Double-byte characters must match exactly in both bytes; no case folding applies to them.
      if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const size_t start = text.size() - ending.size();
  for (size_t i = 0; i < start; ++i) {
    // Walks character boundaries from the start. Example: for the text 83 41 and the ending "a",
    // start is 1; byte 0 is a lead byte, so its trail lands on start and the result is false.
    if (IsLeadByte(text[i]) && ++i == start) return false;  // the tail would begin inside a character
  }
  return EqualsIgnoreCase(text.substr(start), ending);
}

uint32_t DecodeChar(std::string_view text, size_t pos, int* length) {
  uint8_t b = static_cast<uint8_t>(text[pos]);
  // A lead byte with no byte after it is decoded as a single byte.
  if (IsLeadByte(b) && pos + 1 < text.size()) {
    *length = 2;
    int li = LeadIndex(b);
    int ti = TrailIndex(static_cast<uint8_t>(text[pos + 1]));
    if (li < 0 || ti < 0) return 0xFFFD;
    uint16_t cp = kDoubleByte[li * kTrailCount + ti];
    // A zero table entry marks an unassigned code.
    return cp ? cp : 0xFFFD;
  }
  *length = 1;
  uint16_t cp = kSingleByte[b];
  // In kSingleByte a zero entry also marks an unassigned code, except for byte 0, which decodes to
  // U+0000.
  return cp || b == 0 ? cp : 0xFFFD;
}

int32_t EncodeChar(uint32_t code_point) {
  if (code_point < 0x80) return static_cast<int32_t>(code_point);
  // Half-width katakana sit at a fixed offset: U+FF61 gives 0xA1 and U+FF9F gives 0xDF.
  if (code_point >= 0xFF61 && code_point <= 0xFF9F) return static_cast<int32_t>(code_point - 0xFF61 + 0xA1);
  auto* first = kReverse;
  auto* last = kReverse + kReverseCount;
  // Binary search, so kReverse must be sorted by code point in its first column; the Shift-JIS
  // code is in the second.
  auto* it = std::lower_bound(first, last, code_point,
                              [](const uint16_t(&e)[2], uint32_t cp) { return e[0] < cp; });
  if (it != last && (*it)[0] == code_point) return (*it)[1];
  // Bytes above 0x7F are searched linearly in kSingleByte. Lead bytes are excluded, since a lead
  // byte on its own would begin a double-byte character.
  for (int b = 0x80; b < 0x100; ++b)
    if (kSingleByte[b] == code_point && !IsLeadByte(static_cast<uint8_t>(b))) return b;
  return -1;
}

std::string ToUtf8(std::string_view sjis_text) {
  std::string out;
  // This only reserves space. A half-width katakana byte becomes three UTF-8 bytes, so the result
  // can grow past it.
  out.reserve(sjis_text.size() * 3 / 2);
  for (size_t i = 0; i < sjis_text.size();) {
    int len = 1;
    uint32_t cp = DecodeChar(sjis_text, i, &len);
    AppendUtf8(&out, cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string FromUtf8(std::string_view utf8_text) {
  std::string out;
  out.reserve(utf8_text.size());
  for (size_t i = 0; i < utf8_text.size();) {
    uint32_t cp = ReadUtf8(utf8_text, &i);
    int32_t code = EncodeChar(cp);
    if (code < 0) {
      out += '?';
    } else if (code < 0x100) {
      out += static_cast<char>(code);
    } else {
      // Two-byte codes are written high byte first: 0x82A0 becomes 82 then A0.
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code & 0xFF);
    }
  }
  return out;
}

namespace {

// Full-width katakana and marks for the half-width forms U+FF61..U+FF9F.
constexpr uint16_t kFullKana[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

void AppendCode(std::string* out, int32_t code) {
  if (code >= 0x100) *out += static_cast<char>(code >> 8);
  *out += static_cast<char>(code & 0xFF);
}

// Applies `map` to every double-byte character's code point and `single`
// to every single byte; a mapped code point that has no Shift-JIS code
// keeps the original character.
template <class Single, class Map>
std::string MapChars(std::string_view text, Single single, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (IsLeadByte(b) && i + 1 < text.size()) {
      int length = 2;
      const uint32_t mapped = map(DecodeChar(text, i, &length));
      // A map result of 0 means the character is kept exactly as it stands.
      const int32_t code = mapped ? EncodeChar(mapped) : -1;
      if (code >= 0) {
        AppendCode(&out, code);
      } else {
        out.append(text.substr(i, 2));
      }
      i += 2;
      continue;
    }
    // Single bytes go to `single`, including a lead byte left at the very end.
    single(b, &out);
    ++i;
  }
  return out;
}

uint32_t UpperCodePoint(uint32_t c) {
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  // Greek lower case sits 0x20 above upper case; 0x03C2 is excluded and stays unchanged.
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
  // Cyrillic 0x0451 lies outside the block handled above and gets its own pair.
  if (c == 0x0451) return 0x0401;
  if (c >= 0x2170 && c <= 0x2179) return c - 0x10;
  return 0;
}

uint32_t LowerCodePoint(uint32_t c) {
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c == 0x0401) return 0x0451;
  if (c >= 0x2160 && c <= 0x2169) return c + 0x10;
  return 0;
}

}  // namespace

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (IsLeadByte(b)) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out[i] = static_cast<char>(b - 32);
    }
  }
  return out;
}

std::string ToUpperCase(std::string_view text) {
  return MapChars(
      text, [](uint8_t b, std::string* out) { *out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b); },
      UpperCodePoint);
}

std::string ToLowerCase(std::string_view text) {
  return MapChars(
      text, [](uint8_t b, std::string* out) { *out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b); },
      LowerCodePoint);
}

std::string ToFullWidth(std::string_view text) {
  return MapChars(
      text,
      [](uint8_t b, std::string* out) {
        uint32_t cp = 0;
        if (b == 0x20) {
          cp = 0x3000;
        } else if (b > 0x20 && b <= 0x7E) {
          // Printable ASCII shifts into the full-width block: 'A' (0x41) becomes U+FF21.
          cp = 0xFF00 + (b - 0x20u);
        } else if (b >= 0xA1 && b <= 0xDF) {
          cp = kFullKana[b - 0xA1];
        }
        const int32_t code = cp ? EncodeChar(cp) : -1;
        // Only a two-byte result replaces the byte; otherwise the original byte is kept.
        if (code >= 0x100) {
          AppendCode(out, code);
        } else {
          *out += static_cast<char>(b);
        }
      },
      [](uint32_t) -> uint32_t { return 0; });
}

std::string ToHalfWidth(std::string_view text) {
  return MapChars(
      text, [](uint8_t b, std::string* out) { *out += static_cast<char>(b); },
      [](uint32_t c) -> uint32_t {
        if (c == 0x3000) return 0x20;
        // Reverses the ToFullWidth shift: U+FF21 becomes 0x41.
        if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFF00 + 0x20;
        for (int k = 0; k < 63; ++k)
          if (kFullKana[k] == c) return 0xFF61u + static_cast<uint32_t>(k);
        return 0;
      });
}

}  // namespace kr::sjis
