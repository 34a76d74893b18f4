// The font list: one entry per installed font family, built once at
// start-up from a FontSource (fontconfig in the engine, a fixed list in
// tests), and the rule that picks the default font of every text style.
//
// Scripts written for Windows name fonts by their Windows face names
// ("ＭＳ ゴシック" and the like). Those names resolve through an alias table
// to installed Japanese fonts (gothic -> IPAGothic, mincho -> IPAMincho)
// when no font of that exact name is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::text {

// Pitch of a family as the proportional flag reports it.
inline constexpr uint8_t kFixedPitch = 0;
inline constexpr uint8_t kProportional = 1;
inline constexpr uint8_t kUnknownPitch = 255;

struct FontEntry {
  std::string face_name;                 // Shift-JIS
  std::vector<std::string> other_names;  // the family's other names (Shift-JIS), for lookups
  uint8_t non_japanese = 1;              // 0 when the family covers Japanese
  uint8_t proportional = kProportional;  // kFixedPitch, kProportional or kUnknownPitch
  std::string file;                      // the regular face (host path)
  int32_t face_index = 0;
  std::string bold_file;  // a real bold face; empty: bold is synthesised
  int32_t bold_face_index = 0;
};

// Where the font list comes from.
class FontSource {
 public:
  virtual ~FontSource() = default;
  virtual std::vector<FontEntry> ListFonts() const = 0;
};

// A fixed list, for tests and tools.
class FixedFontSource final : public FontSource {
 public:
  explicit FixedFontSource(std::vector<FontEntry> fonts) : fonts_(std::move(fonts)) {}
  std::vector<FontEntry> ListFonts() const override { return fonts_; }

 private:
  std::vector<FontEntry> fonts_;
};

// The installed families through fontconfig: scalable fonts only, one entry
// per family, sorted by face name so that font numbers stay the same from
// run to run. The face name is the family's Japanese name when it has one.
std::unique_ptr<FontSource> MakeFontconfigSource();

class FontList {
 public:
  FontList() = default;
  explicit FontList(std::vector<FontEntry> entries) : entries_(std::move(entries)) {}

  int32_t size() const { return static_cast<int32_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  const FontEntry& operator[](int32_t i) const { return entries_[static_cast<size_t>(i)]; }
  // Null when i is not an entry.
  const FontEntry* At(int32_t i) const {
    return i >= 0 && i < size() ? &entries_[static_cast<size_t>(i)] : nullptr;
  }

  // The first entry whose face name is exactly `name`.
  std::optional<int32_t> FindExact(std::string_view name) const;
  // A face name as scripts give it: the exact face name first, then the
  // families' other names, then the alias table's stand-ins for a Windows
  // face name.
  std::optional<int32_t> FindFace(std::string_view name) const;

  // The default font of every style: "ＭＳ ゴシック" when installed;
  // otherwise of "標準ゴシック", "ＭＳ Ｐゴシック", "ＭＳ 明朝", "標準明朝"
  // the last one installed; with none of them, entry 0.
  int32_t DefaultFontIndex() const;

 private:
  // The exact face name, else the first entry with `name` among its other names.
  std::optional<int32_t> FindAnyName(std::string_view name) const;

  std::vector<FontEntry> entries_;
};

}  // namespace kr::text
