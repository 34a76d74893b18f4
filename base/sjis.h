// Shift-JIS (code page 932) text as the engine keeps it, and the conversions
// to and from UTF-8 that happen only at the edge of the engine (window
// titles, message boxes, file names, terminal output).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kr::sjis {

// A lead byte takes the following byte with it whenever text is scanned.
inline bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool IsLeadByte(char c) { return IsLeadByte(static_cast<uint8_t>(c)); }

// Lower-cases ASCII letters; double-byte characters are stepped over whole,
// so their trail bytes (which may look like letters) stay as they are.
std::string ToLowerAscii(std::string_view text);

// Upper-cases ASCII letters, stepping over double-byte characters whole.
std::string ToUpperAscii(std::string_view text);

// Case mapping of the whole code page: ASCII letters, and the double-byte
// letters that have a case (full-width Latin, Greek, Cyrillic, Roman
// numerals). Other characters are kept.
std::string ToUpperCase(std::string_view text);
std::string ToLowerCase(std::string_view text);

// Width conversion. ToFullWidth replaces each single-byte character that has
// a double-byte equivalent (printable ASCII 0x20..0x7E, half-width katakana
// 0xA1..0xDF) by it; ToHalfWidth replaces each double-byte character that
// has a single-byte equivalent by it. Other characters are kept. A voiced
// mark stays a character of its own (no composition or decomposition).
std::string ToFullWidth(std::string_view text);
std::string ToHalfWidth(std::string_view text);

// Compares two texts without regard to the case of ASCII letters, stepping
// over double-byte characters whole.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// True when `text` ends with `ending` in the sense of EqualsIgnoreCase; the
// ending must begin on a character of its own, never on the trail byte of
// a double-byte character.
bool EndsWithIgnoreCase(std::string_view text, std::string_view ending);

// Unicode code point of the character starting at text[pos]; *length gets
// 1 or 2. Unmapped codes give 0xFFFD.
uint32_t DecodeChar(std::string_view text, size_t pos, int* length);

// Shift-JIS code of a Unicode code point: 0..0xFF for single bytes, the
// two-byte code otherwise, -1 when code page 932 has no such character.
int32_t EncodeChar(uint32_t code_point);

// Conversions; characters without a counterpart become '?' (to Shift-JIS) or
// U+FFFD (to UTF-8). Invalid UTF-8 bytes are taken one by one.
std::string ToUtf8(std::string_view sjis_text);
std::string FromUtf8(std::string_view utf8_text);

}  // namespace kr::sjis
