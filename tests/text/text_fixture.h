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
#include "tests/support/recorded_reports.h"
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
// The reports (errors, dialogs, lines, ErrorCount) come from RecordedReports.
struct TextFixture : kr::testing::RecordedReports {
  TextSystem text;

  explicit TextFixture(std::vector<FontEntry> fonts = {Gothic(), PGothic(), Mincho()})
      : text(errors, FixedFontSource(std::move(fonts))) {}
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
  return core::PixelAt(r.pixels.data(), r.width, x, y);
}

inline std::vector<uint32_t> Pixels(const graphics::LayerRecord& r) {
  std::vector<uint32_t> v(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  std::memcpy(v.data(), r.pixels.data(), v.size() * 4);
  return v;
}

}  // namespace kr::text::testing
