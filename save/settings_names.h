// Names for the 32 values of krcfg.dat, so players can read and change them
// without counting bytes (`kirano config GAME_DIR [NAME=VALUE]...`), and the
// table of their meanings that docs/players.md carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "save/settings_files.h"

namespace kr::save {

// A word a value may be given as, and the number it stands for.
struct SettingWord {
  uint32_t code;
  const char* word;
};

struct SettingName {
  int index;
  const char* name;
  const char* meaning;
  // The numbers the engine acts on are 0..last_code; any other number leaves
  // the engine's default. -1: the engine does not read the value (any
  // number may be stored).
  int64_t last_code;
  std::vector<SettingWord> words;
};

// All 32 values, by index.
const std::array<SettingName, kSettingsValueCount>& SettingNames();
// The value called `name` (or "value<N>"), null when there is none.
const SettingName* FindSetting(std::string_view name);

// "name = word (code)" or "name = code" for one value as stored.
std::string DescribeSetting(const SettingName& s, uint32_t value);

// Reads the value of "NAME=VALUE" (a word or a number). Nullopt with *why
// set when the name or the value is not one of the setting's.
std::optional<SettingsChange> ParseSettingChange(std::string_view text, std::string* why);

// The Markdown table of every value (index, name, values, meaning).
std::string SettingsTableMarkdown();

}  // namespace kr::save
