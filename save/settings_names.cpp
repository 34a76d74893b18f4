/*
 * Builds a fixed table of names, meanings, accepted codes and words for the 32 settings values,
 * and uses it to find a value by name, describe a stored value, parse NAME=VALUE into a
 * SettingsChange and render the whole table as Markdown. MakeNames first fills every slot with an
 * unnamed, unread entry and then overwrites the slots the engine reads. SettingNames builds that
 * table once and every other function goes through it. An entry without a name answers to
 * "value<N>", so each of the 32 indexes can be named.
 */
#include "save/settings_names.h"

#include <charconv>

namespace kr::save {
namespace {

// Marks a value the engine does not read: DescribeSetting adds no warning for it and
// ParseSettingChange accepts any number.
constexpr int64_t kNotRead = -1;

std::array<SettingName, kSettingsValueCount> MakeNames() {
  std::array<SettingName, kSettingsValueCount> t{};
  // Indexes 11, 16..21 and 24..31 are never set below, so they keep this entry and are named
  // value<N>.
  for (int i = 0; i < kSettingsValueCount; ++i)
    t[static_cast<size_t>(i)] = {i, nullptr, "not read by the engine", kNotRead, {}};
  // Word list for values where 0 means off and 1 on; each entry that uses it gets its own copy
  // through the by-value parameter of set.
  const std::vector<SettingWord> off_on = {{0, "off"}, {1, "on"}};
  auto set = [&t](int i, const char* name, const char* meaning, int64_t last,
                  std::vector<SettingWord> words) {
    t[static_cast<size_t>(i)] = {i, name, meaning, last, std::move(words)};
  };
  set(0, "movie_renderer", "how window movies are drawn (0 or 1)", 1, {});
  set(1, "value1", "stored; nothing reads it", 1, {});
  set(2, "sse", "faster processor code (SSE) may be used for pictures", 1, off_on);
  set(3, "sse2",
      "faster processor code (SSE2) may be used for blending; also whether the game may preload pictures", 1,
      off_on);
  set(4, "workers", "picture work runs on one thread (one) or on up to four (all)", 1,
      {{0, "one"}, {1, "all"}});
  set(5, "value5", "stored; nothing reads it", 1, {});
  set(6, "mode_change",
      "full screen may switch the monitor to a display mode of the game's size (on) or keeps the "
      "desktop's mode (off)",
      1, {{0, "on"}, {1, "off"}});
  set(7, "scale",
      "how the picture fills a larger window or screen: fit (keep the shape, black bars), fill (keep the "
      "shape, cut the overflow), stretch, none (1:1)",
      3, {{0, "fit"}, {1, "fill"}, {2, "stretch"}, {3, "none"}});
  set(8, "drawing",
      "scaled pictures are smooth (0, 1 or 2; 2 also keeps layers off the graphics card) or sharp "
      "pixels (3)",
      3, {{0, "smooth"}, {3, "sharp"}});
  set(9, "caption_double_click", "a double click on the window's title is passed to the game (on)", 1,
      off_on);
  set(10, "game_option", "an option of the game's own; scripts read it as system variable 121", 1, {});
  set(12, "no_pure_hardware_vp", "a Direct3D option (no effect on Linux)", 1, off_on);
  set(13, "texture_16bit", "16-bit textures on the graphics card (no effect on Linux)", 1, off_on);
  set(14, "texture_16bit_option", "how pictures become 16-bit textures (no effect on Linux)", 1, {});
  set(15, "value15", "stored; nothing reads it", 2, {});
  set(22, "desktop_composition", "a Windows desktop option (no effect on Linux)", 1, off_on);
  set(23, "developer_dialog", "the developer dialog's setting (0..3); the engine writes it back", 3, {});
  return t;
}

// An unnamed entry is found and shown as "value" plus its index, e.g. index 21 as value21.
std::string NameOf(const SettingName& s) { return s.name ? s.name : "value" + std::to_string(s.index); }

// Accepts only decimal digits that fill the whole text: from_chars takes no sign or leading space
// for an unsigned target, the end check rejects "1x", and "4294967296" fails as out of range.
bool ParseNumber(std::string_view text, uint32_t* out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

// Built on the first call and kept for the program's life, so pointers returned by FindSetting
// stay valid.
const std::array<SettingName, kSettingsValueCount>& SettingNames() {
  static const std::array<SettingName, kSettingsValueCount> table = MakeNames();
  return table;
}

// Exact, case-sensitive comparison with each entry's name or value<N> form.
const SettingName* FindSetting(std::string_view name) {
  for (const SettingName& s : SettingNames())
    if (NameOf(s) == name) return &s;
  return nullptr;
}

// A stored number listed among the words is shown by word and number, e.g. index 8 holding 3 gives
// "drawing = sharp (3)"; otherwise the bare number, with a warning when it passes last_code, e.g.
// "scale = 7 (not a value ...)".
std::string DescribeSetting(const SettingName& s, uint32_t value) {
  std::string out = NameOf(s) + " = ";
  for (const SettingWord& w : s.words)
    if (w.code == value) return out + w.word + " (" + std::to_string(value) + ")";
  out += std::to_string(value);
  if (s.last_code != kNotRead && value > s.last_code)
    out += " (not a value the engine knows: its default applies)";
  return out;
}

// Splits at the first '=', so "scale=a=b" gives the value "a=b". Words are tried before numbers,
// and a number is accepted only within 0..last_code, so "scale=4" fails while "value11=99" stores
// 99.
std::optional<SettingsChange> ParseSettingChange(std::string_view text, std::string* why) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    *why = "'" + std::string(text) + "' is not NAME=VALUE";
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, eq), value = text.substr(eq + 1);
  const SettingName* s = FindSetting(name);
  if (s == nullptr) {
    *why = "there is no setting called '" + std::string(name) + "'";
    return std::nullopt;
  }
  for (const SettingWord& w : s->words)
    if (value == w.word) return SettingsChange{s->index, w.code};
  uint32_t number = 0;
  if (ParseNumber(value, &number) && (s->last_code == kNotRead || number <= s->last_code))
    return SettingsChange{s->index, number};
  // The message lists the words, then the range, e.g. "scale takes fit, fill, stretch, none, a
  // number from 0 to 3, not 'x'".
  std::string allowed;
  for (const SettingWord& w : s->words) allowed += std::string(w.word) + ", ";
  allowed += s->last_code == kNotRead ? "any number" : "a number from 0 to " + std::to_string(s->last_code);
  *why = NameOf(*s) + " takes " + allowed + ", not '" + std::string(value) + "'";
  return std::nullopt;
}

// One row per index 0..31; words appear as "word = code", and an entry with no words shows its
// range instead, e.g. "0..1", or "any" for an unread value.
std::string SettingsTableMarkdown() {
  std::string out = "| value | name | values | meaning |\n|---|---|---|---|\n";
  for (const SettingName& s : SettingNames()) {
    std::string values;
    for (const SettingWord& w : s.words)
      values += std::string(values.empty() ? "" : ", ") + w.word + " = " + std::to_string(w.code);
    if (values.empty()) values = s.last_code == kNotRead ? "any" : "0.." + std::to_string(s.last_code);
    out += "| " + std::to_string(s.index) + " | `" + NameOf(s) + "` | " + values + " | " + s.meaning + " |\n";
  }
  return out;
}

}  // namespace kr::save
