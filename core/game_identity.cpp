/*
 * Reads and writes the game identity file as UTF-8 "key = value" lines, checks every name it
 * stores, and derives the script key from the identifier. ParseGameFile starts from a copy of
 * `base`, drops a leading UTF-8 byte-order mark, and walks the text line by line, passing each
 * game_id or maker value through ValidGameName before storing it; FormatGameFile writes both keys
 * back in the shape the parser reads.
 */
#include "core/game_identity.h"

#include "base/build_settings.h"
#include "base/hash.h"
#include "base/sjis.h"

namespace kr::core {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so the '\r' of CRLF line endings goes;
// a line holding only those becomes empty.
std::string_view Trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Removes one pair of enclosing double quotes; a lone '"' of size 1 is kept as it is.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

GameIdentity DefaultGameIdentity() { return {build::kGameId, build::kMakerName}; }

bool ValidGameName(std::string_view name, std::string* why) {
  auto refuse = [why](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return refuse("it is empty");
  if (name == "." || name == "..") return refuse("it cannot be \".\" or \"..\"");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return refuse("it holds a control character");
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return refuse("it holds one of / \\ : * ? \" < > |");
  }
  const std::string sjis_name = sjis::FromUtf8(name);
  // Converting to Shift-JIS and back must give the same text, otherwise a character was lost on
  // the way.
  if (sjis::ToUtf8(sjis_name) != name) return refuse("it holds a character Shift-JIS does not have");
  // Measured after conversion: 32 double-byte characters already fill the 64 bytes.
  if (sjis_name.size() > kMaxGameNameLength) return refuse("it is longer than 64 bytes in Shift-JIS");
  return true;
}

uint32_t ScriptKey(std::string_view game_id) { return Crc32(sjis::FromUtf8(game_id)); }

std::optional<GameIdentity> ParseGameFile(std::string_view text, const GameIdentity& base,
                                          std::string* problem) {
  GameIdentity out = base;
  auto fail = [problem](int line, const std::string& what) -> std::optional<GameIdentity> {
    if (problem) *problem = "line " + std::to_string(line) + ": " + what;
    return std::nullopt;
  };
  if (text.size() > kMaxGameFileSize) return fail(1, "the file is larger than 4096 bytes");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without '\n' empties `text` and ends the loop; blank and comment lines still
    // count toward `number`.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(number, "expected 'key = value'");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Unquote(Trim(line.substr(eq + 1)));
    // Unknown keys give null and are skipped without error; a repeated key overwrites the earlier
    // value.
    std::string* field = key == "game_id" ? &out.game_id : key == "maker" ? &out.maker : nullptr;
    if (field == nullptr) continue;
    std::string why;
    if (!ValidGameName(value, &why)) return fail(number, std::string(key) + " is not usable: " + why);
    *field = std::string(value);
  }
  return out;
}

std::string FormatGameFile(const GameIdentity& identity) {
  // Values go out unquoted; an accepted name holds no '"', so reading the file back leaves them
  // unchanged.
  return "# The identity of this game, written by krcom from the project file.\n"
         "# The engine descrambles the compiled scripts with the game_id and\n"
         "# names the save folder after both; kirano --game-id overrides it.\n"
         "game_id = " +
         identity.game_id + "\nmaker = " + identity.maker + "\n";
}

}  // namespace kr::core
