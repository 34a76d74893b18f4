// The registry store: its text format, damaged files, and the Windows
// semantics of reading and deleting.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sjis.h"
#include "tests/support/game_folder.h"
#include "windows/registry_store.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;
using Type = RegistryStore::Type;

// Script text in these tests is Shift-JIS, so UTF-8 literals are converted before they are
// compared with what the store holds; Key dereferences the parse result unchecked and is only fed
// paths that parse.
std::string S(const char* utf8) { return sjis::FromUtf8(utf8); }
RegistryKey Key(const char* utf8_path) { return *ParseRegistryPath(S(utf8_path)); }

// The root is matched without regard to case, either slash separates parts, a trailing separator
// is dropped and the stored path always uses backslashes; an unknown root, a missing root or a
// root with no key path yields nothing.
TEST(RegistryPath, RootsAndKeys) {
  auto k = ParseRegistryPath("HKEY_CURRENT_USER\\Software\\Maker\\");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->root, RegistryRoot::kCurrentUser);
  EXPECT_EQ(k->path, "Software\\Maker");
  k = ParseRegistryPath("hkey_local_machine/Software/A");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->root, RegistryRoot::kLocalMachine);
  EXPECT_EQ(k->path, "Software\\A");
  EXPECT_FALSE(ParseRegistryPath("HKEY_CURRENT_USERS\\x"));
  EXPECT_FALSE(ParseRegistryPath("Software\\x"));
  EXPECT_FALSE(ParseRegistryPath("HKEY_CURRENT_USER"));
}

TEST(RegistryFile, ReadsWhatAUserOrInstallerWrites) {
  // The input covers a byte-order mark, a comment line, CRLF endings, spaces around names and '=',
  // dword as eight hex digits, a hex list with spaces, '@' for the default value and \xHH escapes.
  const auto keys = RegistryStore::Parse(
      "\xEF\xBB\xBF# installer\n"
      "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n"
      "\"InstallPath\"=\"C:\\\\Games\\\\Game\"\n"
      "  \"Player\" = \"山田\"  \n"
      "\"Runs\"=dword:0000002a\n"
      "\"Blob\"=hex:01, 02,ff\n"
      "@=\"default\"\n"
      "\"Raw\"=\"a\\x82\\xa0b\\n\"\n"
      "[HKEY_CURRENT_USER/Software/Maker/Game]\n"
      "\"player\"=\"later wins\"\n");
  // Both sections name the same key, one with forward slashes, so they merge into one key.
  ASSERT_EQ(keys.size(), 1u);
  const auto& v = keys[0].values;
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].bytes, "C:\\Games\\Game");
  // Value names match without regard to case: the later "player" replaces "Player" in its first
  // position rather than adding a seventh value.
  EXPECT_EQ(v[1].bytes, "later wins");
  EXPECT_EQ(v[2].type, Type::kDword);
  // dword:0000002a is stored as four little-endian bytes, 2a 00 00 00.
  EXPECT_EQ(v[2].bytes, std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(v[3].bytes, "\x01\x02\xff");
  EXPECT_EQ(v[4].name, "");
  EXPECT_EQ(v[5].bytes, "a\x82\xa0" "b\n");  // \xHH is a Shift-JIS byte
}

// Each damaged line is dropped on its own, while the lines around it still parse.
TEST(RegistryFile, DamagedLinesAreSkippedAndNothingBreaks) {
  const char* lines[] = {
      "[HKEY_CURRENT_USER\\Software\\K]",
      "\"good\"=\"ok\"",
      "\"unterminated=\"x\"",
      "\"name\"=\"unterminated",
      "\"bad escape\"=\"\\q\"",
      "\"short hex\"=\"\\x4\"",
      "\"odd hex\"=hex:0",
      "\"big dword\"=dword:123456789",
      "\"no equals\" \"x\"",
      "\"trailing\"=\"x\" junk",
      "\x82",                        // a lone lead byte
      "[NOT_A_ROOT\\x]",
      "\"orphan\"=\"y\"",
      "[HKEY_CURRENT_USER\\Software\\K",
      "\"after a broken section\"=\"lost\"",
  };
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\n";
  // One 1 MiB line with no final newline must neither stop parsing nor add a value.
  text += std::string(1 << 20, 'x');  // one very long line
  const auto keys = RegistryStore::Parse(text);
  ASSERT_EQ(keys.size(), 1u);
  // The values after the unknown root and after the unclosed header have no valid section to
  // belong to, so they are lost too.
  ASSERT_EQ(keys[0].values.size(), 1u);
  EXPECT_EQ(keys[0].values[0].name, "good");
}

// Format then Parse must give back every name, type and byte, including quotes, backslashes, CR,
// LF, zero bytes and bytes that are not valid Shift-JIS.
TEST(RegistryFile, WhatTheStoreWritesItReadsBackByteForByte) {
  RegistryStore::Key k{Key("HKEY_CURRENT_USER\\Software\\日本"), {}};
  k.values = {{S("名前"), Type::kText, S("値\"引用\"\\\r\n")},
              {"", Type::kText, "default"},
              {"n", Type::kDword, std::string("\x01\x02\x03\x04", 4)},
              {"b", Type::kBinary, std::string("\0\xff", 2)},
              {"odd", Type::kText, std::string("\x81\x20\x01", 3)}};  // not Shift-JIS text
  const std::string text = RegistryStore::Format({k});
  const auto back = RegistryStore::Parse(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].key.path, k.key.path);
  ASSERT_EQ(back[0].values.size(), k.values.size());
  for (size_t i = 0; i < k.values.size(); ++i) {
    EXPECT_EQ(back[0].values[i].name, k.values[i].name) << i;
    EXPECT_EQ(back[0].values[i].type, k.values[i].type) << i;
    EXPECT_EQ(back[0].values[i].bytes, k.values[i].bytes) << i;
  }
  EXPECT_NE(text.find("\"名前\"=\"値\\\"引用\\\"\\\\\\r\\n\""), std::string::npos) << text;
}

TEST(RegistryStore, ReadWriteAndTheDeletesOfWindows) {
  testing::TempFolder config{"kirano-registry"};
  // FileFor puts the file in a folder named after the game under the config folder.
  RegistryStore store(RegistryStore::FileFor(config.path(), "GAME"));
  EXPECT_EQ(store.file(), config.path() / "GAME" / "registry");
  const RegistryKey game = Key("HKEY_CURRENT_USER\\Software\\Maker\\Game");
  const RegistryKey maker = Key("HKEY_CURRENT_USER\\Software\\Maker");
  EXPECT_FALSE(store.Read(game, "x"));
  ASSERT_TRUE(store.Write(game, "Path", Type::kText, "C:\\x"));
  ASSERT_TRUE(store.Write(maker, "Id", Type::kText, "7"));
  EXPECT_EQ(store.Read(game, "PATH")->bytes, "C:\\x");
  // Another store over the same file sees it.
  RegistryStore again(store.file());
  EXPECT_EQ(again.Read(game, "path")->bytes, "C:\\x");
  // A key with a sub-key is not deleted.
  EXPECT_FALSE(store.DeleteKey(maker));
  EXPECT_TRUE(store.DeleteValue(game, "Path"));
  EXPECT_FALSE(store.DeleteValue(game, "Path"));
  // The key outlives its last value; only DeleteKey removes it.
  EXPECT_TRUE(store.KeyExists(game));
  EXPECT_TRUE(store.DeleteKey(game));
  EXPECT_FALSE(store.KeyExists(game));
  // With its only sub-key gone, the parent key can now be deleted.
  EXPECT_TRUE(store.DeleteKey(maker));
  EXPECT_FALSE(again.KeyExists(maker));
}

TEST(RegistryStore, EditsOnDiskAreSeenAndOversizedFilesAreEmpty) {
  testing::TempFolder config{"kirano-registry-edit"};
  const fs::path file = config.path() / "registry";
  RegistryStore store(file);
  testing::WriteFile(file, "[HKEY_USERS\\a]\n\"v\"=\"1\"\n");
  // Each Read goes back to the file, so edits made outside the store show up at once.
  EXPECT_EQ(store.Read(Key("HKEY_USERS\\a"), "v")->bytes, "1");
  testing::WriteFile(file, "[HKEY_USERS\\a]\n\"v\"=\"22\"\n");
  EXPECT_EQ(store.Read(Key("HKEY_USERS\\a"), "v")->bytes, "22");
  fs::resize_file(file, kMaxRegistryFileBytes + 1);
  // A file over the size limit reads as if it were empty.
  EXPECT_FALSE(store.Read(Key("HKEY_USERS\\a"), "v"));
}

TEST(RegistryStore, AFailedWriteKeepsTheOldFile) {
  testing::TempFolder config{"kirano-registry-ro"};
  const fs::path file = config.path() / "registry";
  testing::WriteFile(file, "[HKEY_USERS\\a]\n\"v\"=\"old\"\n");
  RegistryStore store(file);
  // Every name the new file could be written under is taken.
  for (int i = 0; i < 16; ++i) fs::create_directory(config.path() / ("registry.tmp" + std::to_string(i)));
  EXPECT_FALSE(store.Write(Key("HKEY_USERS\\a"), "v", Type::kText, "new"));
  // A new store reads from disk, so this checks the file itself and not only the first store's
  // memory.
  RegistryStore fresh(file);
  EXPECT_EQ(fresh.Read(Key("HKEY_USERS\\a"), "v")->bytes, "old");
}

}  // namespace
}  // namespace kr::windows
