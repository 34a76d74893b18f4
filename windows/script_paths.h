// Where the file command may touch files. Scripts give names in the
// engine's form (Shift-JIS, '\' separators): relative names lie in the game
// folder, absolute ones ("\home\...", as the save, documents and
// application-data folders read in scripts) must lie inside one of the
// allowed folders: the game folder, the save folder, the user's documents
// folder and the maker's folder in the application-data folder. A name with
// a ".." component, a drive letter or a network name, and one that leads
// (also through a link) outside every allowed folder, is refused.
//
// Existing components are found without regard to case, as the engine's
// Windows file system did; new ones are made as given.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kr::windows {

class ScriptPaths {
 public:
  ScriptPaths() = default;
  // `game_folder` and each of `roots` are host folders; the game folder is
  // an allowed folder too.
  ScriptPaths(std::filesystem::path game_folder, std::vector<std::filesystem::path> roots);

  // The host path of a script's file name, or nullopt when refused.
  std::optional<std::filesystem::path> Resolve(std::string_view engine_name) const;
  // The host path of a name anywhere (file queries only look): relative to
  // the game folder, found without regard to case; nullopt for a name that
  // cannot be a path.
  std::optional<std::filesystem::path> Locate(std::string_view engine_name) const;
  // Whether `host_path` lies inside an allowed folder (links resolved).
  bool Allowed(const std::filesystem::path& host_path) const;

  // "http://" and "https://" addresses, which are opened, not looked up.
  static bool IsWebAddress(std::string_view name);

  const std::filesystem::path& game_folder() const { return game_folder_; }

 private:
  std::filesystem::path game_folder_;
  std::vector<std::filesystem::path> roots_;  // with links resolved
};

}  // namespace kr::windows
