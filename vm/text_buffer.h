// The shared message text buffer: the message-text and text-append commands
// fill it, the text display reads it (system variables 122 and 123 show the
// text and the width markers that parallel it: '1' for a single-byte
// character, '2' for a Shift-JIS pair, 'E' after a message end).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kr::vm {

inline constexpr int kTextBufferSize = 8192;

struct SharedTextBuffer {
  std::array<char, kTextBufferSize> text{};
  std::array<char, kTextBufferSize> widths{};
  int32_t text_length = 0;
  int32_t width_length = 0;
  int32_t complete = 0;          // set by the message end
  int32_t display_position = 0;  // for the text display

  void Reset() {
    text.fill(0);
    widths.fill(0);
    text_length = width_length = complete = display_position = 0;
  }
  std::string_view Text() const { return {text.data(), static_cast<size_t>(text_length)}; }
  std::string_view Widths() const { return {widths.data(), static_cast<size_t>(width_length)}; }
};

}  // namespace kr::vm
