// Text styles: the eight sets of font, size, colours and drawing options
// that text is drawn with, and the default text settings that mirror
// style 0.
#pragma once

#include <cstdint>

namespace kr::text {

inline constexpr int kStyleCount = 8;
inline constexpr int32_t kMaxGlyphSize = 256;  // width and height of a glyph cell
inline constexpr int32_t kNoColour2 = -1;      // colour2: use the text colour
inline constexpr uint8_t kGradientCount = 9;   // patterns 0..8

struct TextStyle {
  int32_t font_index = 0;  // entry of the font list
  int32_t width = 20;      // glyph cell width in pixels, also the font size
  int32_t height = 20;     // glyph cell height; the glyph is stretched vertically to it
  int32_t bold = 0;        // non-zero: weight 700
  int32_t colour = 0xFFFFFF;
  int32_t colour2 = 0xFFFFFF;  // gradient colour, or kNoColour2
  uint8_t gradient = 1;        // pattern 0..8
  uint8_t orientation = 0;     // 0 upright, 1/2/3 turned by 90/180/270 degrees clockwise
  uint8_t anti_alias = 1;      // 1: drawn from a four-times-larger rendering
  uint8_t blend = 0;           // 0: the cell replaces the pixels; 1: composited over them
};

// The engine's default text settings: every change to style 0 is written
// here too, and the text-information command reads them from here.
struct DefaultTextSettings {
  int32_t width = 20;
  int32_t height = 20;
  int32_t colour = 0xFFFFFF;
  int32_t colour2 = 0xFFFFFF;
  uint8_t gradient = 1;
  uint8_t orientation = 0;
  uint8_t bold = 0;
  uint8_t blend = 0;
  uint8_t anti_alias = 1;
};

}  // namespace kr::text
