// The desktop's clipboard, for text. The engine hands over Shift-JIS; the
// implementations keep the clipboard in UTF-8 as every other program does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's contents with `text`; false when refused.
  virtual bool SetText(std::string_view sjis_text) = 0;
  // The clipboard's text converted to Shift-JIS; nullopt when it holds no
  // text.
  virtual std::optional<std::string> Text() = 0;
};

// A clipboard of this process only (no screen, tests): it keeps the text in
// UTF-8, as the desktop's clipboard does, so the conversions are the same.
class MemoryClipboard final : public Clipboard {
 public:
  bool SetText(std::string_view sjis_text) override;
  std::optional<std::string> Text() override;

  std::optional<std::string> utf8;  // the contents as another program sees them
};

}  // namespace kr::platform
