/*
 * Stores the clipboard text in UTF-8, converting from Shift-JIS on SetText and back to Shift-JIS
 * on Text.
 */
#include "platform/clipboard.h"

#include "base/sjis.h"

namespace kr::platform {

bool MemoryClipboard::SetText(std::string_view sjis_text) {
  utf8 = sjis::ToUtf8(sjis_text);
  return true;
}

std::optional<std::string> MemoryClipboard::Text() {
  if (!utf8) return std::nullopt;
  return sjis::FromUtf8(*utf8);
}

}  // namespace kr::platform
