// Text tests draw with pinned font files, so that expected pixels do not
// depend on the fonts a machine has (scripts/setup.sh installs them).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "core/pixel_buffer.h"
#include "graphics/layer_record.h"
#include "platform/test_platform.h"
#include "text/font_list.h"
#include "text/text_system.h"

namespace kr::text::testing {

inline constexpr char kGothicFile[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline constexpr char kPGothicFile[] = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
inline constexpr char kMinchoFile[] = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";

// IPAGothic: Japanese, fixed pitch (full-width kanji, half-width Latin).
inline FontEntry Gothic() {
  FontEntry e;
  e.face_name = "IPAGothic";
  e.non_japanese = 0;
  e.proportional = kFixedPitch;
  e.file = kGothicFile;
  return e;
}
// IPAPGothic: Japanese, proportional.
inline FontEntry PGothic() {
  FontEntry e = Gothic();
  e.face_name = "IPAPGothic";
  e.proportional = kProportional;
  e.file = kPGothicFile;
  return e;
}
inline FontEntry Mincho() {
  FontEntry e = Gothic();
  e.face_name = "IPAMincho";
  e.file = kMinchoFile;
  return e;
}

inline bool PinnedFontsPresent() {
  return std::filesystem::exists(kGothicFile) && std::filesystem::exists(kPGothicFile) &&
         std::filesystem::exists(kMinchoFile);
}

#define KR_REQUIRE_PINNED_FONTS()                                                            \
  ASSERT_TRUE(::kr::text::testing::PinnedFontsPresent())                                     \
      << "the IPA fonts are missing: install fonts-ipafont-gothic and fonts-ipafont-mincho " \
         "(scripts/setup.sh)"

// A text system over a fixed font list, with the error lines it reported.
struct TextFixture {
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors{dialogs, stop};
  std::vector<std::string> lines;  // "error <number>: ..." lines
  TextSystem text;

  explicit TextFixture(std::vector<FontEntry> fonts = {Gothic(), PGothic(), Mincho()})
      : text(errors, FixedFontSource(std::move(fonts))) {
    errors.SetLineSink([this](const std::string& l) { lines.push_back(l); });
  }

  int ErrorCount(int number) const {
    const std::string prefix = "error " + std::to_string(number) + ":";
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// A width x height picture of one colour (0xAARRGGBB).
inline void MakeCanvas(graphics::LayerRecord& r, int width, int height, uint32_t colour) {
  Result<core::PixelBuffer> buffer = core::TryAllocPixels(width, height);
  ASSERT_TRUE(buffer.ok());
  for (int i = 0; i < width * height; ++i)
    std::memcpy(buffer->data() + static_cast<size_t>(i) * 4, &colour, 4);
  graphics::ReplacePicture(r, std::move(buffer.value()), width, height);
}

inline uint32_t PixelAt(const graphics::LayerRecord& r, int x, int y) {
  uint32_t v;
  std::memcpy(
      &v,
      r.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)) * 4,
      4);
  return v;
}

inline std::vector<uint32_t> Pixels(const graphics::LayerRecord& r) {
  std::vector<uint32_t> v(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  std::memcpy(v.data(), r.pixels.data(), v.size() * 4);
  return v;
}

}  // namespace kr::text::testing
