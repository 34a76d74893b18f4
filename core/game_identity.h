// The identity of a game: its identifier and its maker's name. The
// identifier's CRC-32 is the key that scrambles the compiled script files;
// the identifier and the maker name name the save folder, the
// single-instance locks and the registry store of the game.
//
// krcom writes them into the game folder, beside krcfg.dat, as a small text
// file (kGameFileName) in the project file's shape:
//
//   # written by krcom
//   game_id = LIGHTHOUSE
//   maker = Harbour Lights
//
// Keys are `game_id` and `maker`; '#' starts a comment; a value may stand in
// double quotes; unknown keys are ignored so later versions can add some.
// The texts are UTF-8 in the file and here; the engine converts them to
// Shift-JIS where it uses them as engine text (the save folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr::core {

inline constexpr char kGameFileName[] = "krgame.txt";
// Longer files are not a game file; nothing larger is ever read.
inline constexpr size_t kMaxGameFileSize = 4096;
// Names longer than this (in Shift-JIS bytes) are refused.
inline constexpr size_t kMaxGameNameLength = 64;

struct GameIdentity {
  std::string game_id;  // UTF-8
  std::string maker;    // UTF-8
  bool operator==(const GameIdentity&) const = default;
};

// The identity of a game that names none: the build's defaults.
GameIdentity DefaultGameIdentity();

// Whether `name` can be a game identifier or maker name: 1 to 64 bytes in
// Shift-JIS, every character in code page 932, no control characters and
// none of / \ : * ? " < > |, and not "." or ".." (the names become folder
// and file names). On refusal *why says what is wrong.
bool ValidGameName(std::string_view name, std::string* why = nullptr);

// The key of the compiled script files: CRC-32 of the identifier's
// Shift-JIS bytes.
uint32_t ScriptKey(std::string_view game_id);

// Reads a game file. Keys the file leaves out keep the values of `base`.
// Nullopt (and *problem says why, with the line) when a line is not
// "key = value" or a name is not valid.
std::optional<GameIdentity> ParseGameFile(std::string_view text, const GameIdentity& base,
                                          std::string* problem = nullptr);

// The text of a game file for `identity`.
std::string FormatGameFile(const GameIdentity& identity);

}  // namespace kr::core
