// The text-style command (code 26), which sets the fields of one text
// style, and the text-information command (code 27), which reads the
// default text settings, font-list entries or the size of a rendered
// character. The handlers parse the arguments into a request; these
// functions carry it out, so tests drive them without a script.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "graphics/layer_command.h"
#include "text/text_system.h"

namespace kr::text {

inline constexpr int kTextStyleCommand = 26;
inline constexpr int kTextInfoCommand = 27;

// Engine errors of both commands.
inline constexpr int32_t kErrorFontNumberTooSmall = 101010;
inline constexpr int32_t kErrorFontNumberTooLarge = 101240;
inline constexpr int32_t kErrorStyleOutOfRange = 101000;

namespace text_style_arg {
inline constexpr int kStyle = 0, kFont = 1, kFace = 2, kAntiAlias = 3, kColour = 4, kColour2 = 5,
                     kGradient = 6, kOrientation = 7, kBlend = 8, kWidth = 9, kHeight = 10, kBold = 11;
inline constexpr int kCount = 12;
}  // namespace text_style_arg

struct TextStyleRequest {
  std::array<std::optional<graphics::NumberArgument>, text_style_arg::kCount> numbers;
  std::optional<std::string> face;  // id 2, Shift-JIS
  std::string command_name = "text_style";
  std::function<std::string(int id)> argument_name;  // null: the id

  TextStyleRequest& Set(int id, int64_t value, uint8_t op = graphics::kOpSet) {
    numbers[static_cast<size_t>(id)] = graphics::NumberArgument{value, op};
    return *this;
  }
};

// The text-style command: selects the style (argument 0, default 0),
// applies the arguments given in id order and resets the current style to
// 0. Changes to style 0 are written to the default text settings too.
// Font numbers count from 1 (errors 101010 below 1, 101240 above the number
// of fonts); a face name nobody has changes nothing; colour, colour2,
// gradient, orientation, blend, width, height and bold apply their operator
// within their bounds. Colour2 may also be set to -1 (the text colour).
// 0, or -1 after a report (then nothing has changed).
int TextStyleCommand(TextSystem& text, const TextStyleRequest& request);

namespace text_info_arg {
inline constexpr int kFont = 0, kFaceName = 1, kAntiAlias = 2, kColour = 3, kColour2 = 4, kGradient = 5,
                     kOrientation = 6, kBlend = 7, kWidth = 8, kHeight = 9, kBold = 10, kFontCount = 11,
                     kReserved = 12, kNonJapanese = 13, kAdvance = 14, kInkHeight = 15, kChar = 17, kOut = 18;
inline constexpr int kQueryCount = 16;  // ids 0..15
}  // namespace text_info_arg

struct TextInfoRequest {
  std::array<std::optional<int64_t>, text_info_arg::kQueryCount> values;
  std::string character;  // id 17
  std::string command_name = "text_info";
  std::function<std::string(int id)> argument_name;

  bool Has(int id) const { return values[static_cast<size_t>(id)].has_value(); }
  int64_t Value(int id) const { return values[static_cast<size_t>(id)].value_or(0); }
  TextInfoRequest& Set(int id, int64_t value) {
    values[static_cast<size_t>(id)] = value;
    return *this;
  }
};

struct TextInfoAnswer {
  bool is_text = false;
  int64_t number = 0;
  std::string text;  // Shift-JIS
};

// The text-information command: the first query given, in the order
// 2..10 (default settings), 11 = 1 (number of fonts), 12 (0), 14 and 15
// (advance and ink height of the character with the default settings and
// style 0's font), 1 = 1 (face name) and 13 = 1 (non-Japanese flag) of font
// number n (argument 0, else the current style's font), otherwise 0.
// 0 with *answer, or -1 after a report.
int TextInfoCommand(TextSystem& text, const TextInfoRequest& request, TextInfoAnswer* answer);

}  // namespace kr::text
