/*
 * Carries out "kirano config": it turns every NAME=VALUE into a settings change, reads the
 * settings file in the game folder, writes the changes if there are any, and then lists every
 * setting with its current value. The exit statuses come from the engine's constants.
 */
#include "engine/config_command.h"

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "save/settings_files.h"
#include "save/settings_names.h"

namespace kr::engine {

int RunConfigCommand(const CommandLine& options, std::FILE* out, std::FILE* err) {
  const std::string path = (std::filesystem::path(options.game_dir) / save::kSettingsFileName).string();
  std::vector<save::SettingsChange> changes;
  for (const std::string& c : options.config_changes) {
    std::string why;
    // Every change is parsed before the file is opened, so one bad word writes nothing and returns
    // the usage status.
    std::optional<save::SettingsChange> change = save::ParseSettingChange(c, &why);
    if (!change) {
      std::fprintf(err,
                   "kirano: %s\nkirano config GAME_DIR lists the settings; docs/players.md explains them.\n",
                   why.c_str());
      return kExitUsage;
    }
    changes.push_back(*change);
  }
  auto values = save::ReadSettingsValues(path);
  // The read comes first, so a missing or unreadable file fails even when only a listing was asked
  // for.
  if (!values) {
    std::fprintf(err, "kirano: no game here: %s is missing or cannot be read\n", path.c_str());
    return kExitStartupFailed;
  }
  if (!changes.empty()) {
    if (!save::ChangeSettingsValues(path, changes)) {
      std::fprintf(err, "kirano: cannot write %s (is it read-only?); nothing was changed\n", path.c_str());
      return kExitStartupFailed;
    }
    // The written values go into the copy already in memory by each change's index, so the listing
    // shows them without reading the file again.
    for (const save::SettingsChange& c : changes) (*values)[static_cast<size_t>(c.index)] = c.value;
  }
  std::fprintf(out, "%s:\n", path.c_str());
  for (const save::SettingName& s : save::SettingNames()) {
    const uint32_t v = (*values)[static_cast<size_t>(s.index)];
    if (s.name == nullptr && v == 0) continue;  // values nothing reads, left at 0
    std::fprintf(out, "  %s\n", save::DescribeSetting(s, v).c_str());
  }
  return kExitNormal;
}

}  // namespace kr::engine
