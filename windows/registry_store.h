// The registry of the engine's games: a small store of keys and values in
// one text file, $XDG_CONFIG_HOME/<game identifier>/registry, that a user or
// an installer writes and the registry commands read and delete from.
//
// The file (UTF-8; a byte-order mark is allowed):
//
//   # Lines starting with '#' or ';' are comments.
//   [HKEY_CURRENT_USER\Software\Maker\Game]
//   "InstallPath"="C:\\Games\\Game"
//   "Player"="山田"
//   "Runs"=dword:0000002a
//   "Blob"=hex:01,02,ff
//   @="the key's default value"
//
// A section names a key by its root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,
// HKEY_DYN_DATA) and its path; '/' may stand for '\'. Text values take the
// escapes \\ \" \n \r \t and \xHH (one byte); dword values are 32-bit
// hexadecimal numbers (read as their 4 bytes, low byte first); hex values
// are bytes. Keys and value names are compared without regard to case, as
// Windows does. A line that cannot be read is skipped; a file that cannot
// be read (or is larger than 16 MiB) is an empty registry.
//
// Writes (values set, deleted) rewrite the whole file beside the old one
// and rename it over it, so a crash keeps the old registry. The file is
// read again whenever it changed on disk, so edits made while a game runs
// are seen.
//
// Texts and names are Shift-JIS inside the engine; they are UTF-8 in the
// file (bytes that are not Shift-JIS text are written as hex values).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::windows {

enum class RegistryRoot {
  kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kPerformanceData, kCurrentConfig, kDynData,
};

struct RegistryKey {
  RegistryRoot root = RegistryRoot::kCurrentUser;
  std::string path;  // Shift-JIS, '\'-separated, without leading or trailing '\'
};

// "HKEY_CURRENT_USER\Software\x" (also with '/') as a root and a key;
// nullopt when it does not start with a root name and '\'.
std::optional<RegistryKey> ParseRegistryPath(std::string_view sjis_path);
const char* RegistryRootName(RegistryRoot root);

inline constexpr size_t kMaxRegistryFileBytes = size_t{16} << 20;

class RegistryStore {
 public:
  enum class Type : uint8_t { kText, kDword, kBinary };
  struct Value {
    std::string name;  // Shift-JIS; empty for the default value ("@")
    Type type = Type::kText;
    std::string bytes;
  };

  explicit RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The store of a game: <config folder>/<game identifier>/registry.
  static std::filesystem::path FileFor(const std::filesystem::path& config_folder, std::string_view game_id);
  const std::filesystem::path& file() const { return file_; }

  // The value's bytes; nullopt when the key or the value does not exist.
  std::optional<Value> Read(const RegistryKey& key, std::string_view name);
  bool KeyExists(const RegistryKey& key);
  // Sets a value, creating the key; false when the file cannot be written.
  bool Write(const RegistryKey& key, std::string_view name, Type type, std::string_view bytes);
  // Deletes a value; false when it did not exist or the file cannot be written.
  bool DeleteValue(const RegistryKey& key, std::string_view name);
  // Deletes a key with its values; refused (false) while it has sub-keys, and
  // when it does not exist.
  bool DeleteKey(const RegistryKey& key);

  // The file's text for the store's contents, and the contents of a text
  // (for tests and tools).
  struct Key {
    RegistryKey key;
    std::vector<Value> values;
  };
  static std::string Format(const std::vector<Key>& keys);
  static std::vector<Key> Parse(std::string_view text);

 private:
  void Load();
  bool Save();
  Key* FindKey(const RegistryKey& key);

  std::filesystem::path file_;
  std::vector<Key> keys_;
  bool loaded_ = false;
  std::filesystem::file_time_type stamp_{};
  uintmax_t size_ = 0;
};

}  // namespace kr::windows
