/*
 * Keeps the registry as a list of keys, each with its values, read from one UTF-8 text file and
 * written back whole. Every public operation calls Load first, which parses the file again only
 * when its modification time or size differs from the last ones seen, so outside edits are picked
 * up and an unchanged file is not read twice. Parse and Format convert between the file's text and
 * the key list; ReadQuoted, ReadValue and Quoted convert names and texts between the engine's
 * Shift-JIS and the file's UTF-8. Changes go through Save, which records the written file's time
 * and size so the store's own write does not cause a reparse.
 */
#include "windows/registry_store.h"

#include <cstdio>
#include <system_error>

#include "base/file_replace.h"
#include "base/sjis.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;

// The order must match RegistryRoot: ParseRegistryPath casts an index into this table to the enum,
// and RegistryRootName indexes the table with the enum.
constexpr const char* kRootNames[] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

// '/' becomes '\' (double-byte characters stepped over whole).
std::string Backslashes(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    // The trail byte of a double-byte character is skipped, so a trail byte with the value of '/'
    // is never turned into '\'.
    if (sjis::IsLeadByte(out[i]))
      ++i;
    else if (out[i] == '/')
      out[i] = '\\';
  }
  return out;
}

// Roots must be equal; paths are compared without regard to case.
bool SameKey(const RegistryKey& a, const RegistryKey& b) {
  return a.root == b.root && sjis::EqualsIgnoreCase(a.path, b.path);
}

// Returns -1 for anything that is not a hex digit, which callers test for: 'a' and 'A' give 10,
// 'g' gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at s[*pos] (the quote): UTF-8 text turned into
// Shift-JIS, escapes as the file format says. False when the closing quote
// is missing or an escape is broken.
bool ReadQuoted(std::string_view s, size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  std::string utf8;
  auto flush = [&] {
    *out += sjis::FromUtf8(utf8);
    utf8.clear();
  };
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    // The caller gets *pos just past the closing quote, to read what follows it.
    if (c == '"') {
      flush();
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      utf8 += c;
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': utf8 += '\\'; break;
      case '"': utf8 += '"'; break;
      case 'n': utf8 += '\n'; break;
      case 'r': utf8 += '\r'; break;
      case 't': utf8 += '\t'; break;
      case 'x': {
        // Both hex digits must be present, and at least one more character must follow them.
        if (i + 2 >= s.size() || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) return false;
        // Pending UTF-8 is converted first, then the byte is appended as it is, bypassing the
        // UTF-8 conversion: "a\x81b" gives 'a', the byte 0x81, then 'b'.
        flush();
        *out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  // The text ended without its closing quote.
  return false;
}

// A Shift-JIS text as a quoted UTF-8 text: characters that do not come back
// the same through UTF-8, control bytes, quotes and backslashes are escaped.
std::string Quoted(std::string_view sjis_text) {
  std::string out = "\"";
  char hex[8];
  for (size_t i = 0; i < sjis_text.size();) {
    // A lead byte in the last position is taken as a single byte.
    const size_t n = sjis::IsLeadByte(sjis_text[i]) && i + 1 < sjis_text.size() ? 2 : 1;
    const std::string_view c = sjis_text.substr(i, n);
    i += n;
    const unsigned char b = static_cast<unsigned char>(c[0]);
    if (n == 1 && b == '\\') {
      out += "\\\\";
    } else if (n == 1 && b == '"') {
      out += "\\\"";
    } else if (n == 1 && b == '\n') {
      out += "\\n";
    } else if (n == 1 && b == '\r') {
      out += "\\r";
    } else if (n == 1 && b == '\t') {
      out += "\\t";
    } else {
      const std::string utf8 = sjis::ToUtf8(c);
      // A control byte, or a character whose bytes do not come back the same after a trip through
      // UTF-8, is written as one \xHH escape per byte, so ReadQuoted restores the exact bytes; the
      // byte 0x01 becomes \x01.
      if ((n == 1 && (b < 0x20 || b == 0x7F)) || sjis::FromUtf8(utf8) != c) {
        for (char byte : c) {
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
          out += hex;
        }
      } else {
        out += utf8;
      }
    }
  }
  return out + "\"";
}

// Carriage returns are stripped only at the end, so CRLF lines read like LF lines.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// The value part of a line (after '='): a text, dword:XXXXXXXX or hex:..,..
bool ReadValue(std::string_view s, RegistryStore::Value* v) {
  if (!s.empty() && s[0] == '"') {
    size_t pos = 0;
    std::string text;
    // Anything but blanks after the closing quote rejects the value.
    if (!ReadQuoted(s, &pos, &text) || !Trim(s.substr(pos)).empty()) return false;
    v->type = RegistryStore::Type::kText;
    v->bytes = std::move(text);
    return true;
  }
  const std::string lower = sjis::ToLowerAscii(s);
  if (lower.rfind("dword:", 0) == 0) {
    // "dword:0000002a" gives 42, stored low byte first as 2a 00 00 00.
    const std::string digits = Trim(s.substr(6));
    // At most eight digits, so the number fits in 32 bits.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return false;
      n = n * 16 + static_cast<uint32_t>(HexDigit(c));
    }
    v->type = RegistryStore::Type::kDword;
    v->bytes = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                static_cast<char>(n >> 24)};
    return true;
  }
  if (lower.rfind("hex:", 0) == 0) {
    std::string bytes;
    const std::string list = Trim(s.substr(4));
    size_t i = 0;
    // Spaces and commas between bytes may repeat, and each byte needs exactly two digits: "01,
    // 02,ff" gives 01 02 ff, and an empty list gives an empty binary value.
    while (i < list.size()) {
      while (i < list.size() && (list[i] == ' ' || list[i] == ',')) ++i;
      if (i >= list.size()) break;
      if (i + 1 >= list.size() || HexDigit(list[i]) < 0 || HexDigit(list[i + 1]) < 0) return false;
      bytes += static_cast<char>(HexDigit(list[i]) * 16 + HexDigit(list[i + 1]));
      i += 2;
    }
    v->type = RegistryStore::Type::kBinary;
    v->bytes = std::move(bytes);
    return true;
  }
  return false;
}

}  // namespace

std::optional<RegistryKey> ParseRegistryPath(std::string_view sjis_path) {
  // "hkey_current_user/Software/Game/" becomes "hkey_current_user\Software\Game\", matches the
  // second root without regard to case, and after the trailing '\' is stripped yields kCurrentUser
  // with "Software\Game".
  const std::string path = Backslashes(sjis_path);
  for (size_t r = 0; r < std::size(kRootNames); ++r) {
    const std::string root = std::string(kRootNames[r]) + "\\";
    // The root name must be followed by '\', so a bare "HKEY_CURRENT_USER" gives nullopt.
    if (path.size() < root.size() || !sjis::EqualsIgnoreCase(std::string_view(path).substr(0, root.size()), root))
      continue;
    std::string sub = path.substr(root.size());
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    return RegistryKey{static_cast<RegistryRoot>(r), sub};
  }
  return std::nullopt;
}

const char* RegistryRootName(RegistryRoot root) { return kRootNames[static_cast<size_t>(root)]; }

fs::path RegistryStore::FileFor(const fs::path& config_folder, std::string_view game_id) {
  return config_folder / std::string(game_id) / "registry";
}

std::vector<RegistryStore::Key> RegistryStore::Parse(std::string_view text) {
  std::vector<Key> keys;
  // A leading UTF-8 byte-order mark is dropped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Key* current = nullptr;
  size_t start = 0;
  // The `<=` reads a last line that has no newline; text ending in a newline yields one final
  // empty line, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A section that cannot be read leaves no current key, so the value lines up to the next
      // good section are dropped.
      current = nullptr;
      const size_t close = line.rfind(']');
      if (close == std::string::npos) continue;
      const std::optional<RegistryKey> key = ParseRegistryPath(sjis::FromUtf8(line.substr(1, close - 1)));
      if (!key) continue;
      // A section repeated for the same key adds to the first entry; `current` is taken after
      // push_back, since growing `keys` could move earlier entries.
      for (Key& k : keys)
        if (SameKey(k.key, *key)) current = &k;
      if (!current) {
        keys.push_back({*key, {}});
        current = &keys.back();
      }
      continue;
    }
    if (!current) continue;
    Value v;
    size_t pos = 0;
    // '@' is the key's default value, stored with an empty name.
    if (line[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, &pos, &v.name)) {
      continue;
    }
    const std::string rest = Trim(std::string_view(line).substr(pos));
    if (rest.empty() || rest[0] != '=' || !ReadValue(Trim(std::string_view(rest).substr(1)), &v)) continue;
    bool replaced = false;
    // A later line with the same name, in any case, overwrites the earlier value.
    for (Value& old : current->values) {
      if (sjis::EqualsIgnoreCase(old.name, v.name)) {
        old = v;
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(std::move(v));
  }
  return keys;
}

std::string RegistryStore::Format(const std::vector<Key>& keys) {
  std::string out = "# Kirano registry store: [ROOT\\key] sections with \"name\"=\"text\", dword:XXXXXXXX or hex:..\n";
  char hex[16];
  for (const Key& k : keys) {
    out += "\n[" + std::string(RegistryRootName(k.key.root));
    // Key paths are written as they are (their backslashes are separators).
    if (!k.key.path.empty()) out += "\\" + sjis::ToUtf8(k.key.path);
    out += "]\n";
    for (const Value& v : k.values) {
      out += v.name.empty() ? std::string("@") : Quoted(v.name);
      out += '=';
      // Only a 4-byte dword is written as dword; bytes 2a 00 00 00 are read from index 3 down to
      // 0x0000002a, giving "dword:0000002a". Other dword lengths fall to hex.
      if (v.type == Type::kDword && v.bytes.size() == 4) {
        uint32_t n = 0;
        for (size_t i = 4; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(v.bytes[i]);
        std::snprintf(hex, sizeof hex, "dword:%08x", n);
        out += hex;
      } else if (v.type == Type::kText) {
        out += Quoted(v.bytes);
      } else {
        out += "hex:";
        for (size_t i = 0; i < v.bytes.size(); ++i) {
          std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", static_cast<unsigned char>(v.bytes[i]));
          out += hex;
        }
      }
      out += '\n';
    }
  }
  return out;
}

void RegistryStore::Load() {
  std::error_code ec;
  // Time and size together tell whether the file changed since the last Load.
  const fs::file_time_type stamp = fs::last_write_time(file_, ec);
  const uintmax_t size = ec ? 0 : fs::file_size(file_, ec);
  // A missing file is an empty registry; the stamp is reset so a file created later counts as a
  // change.
  if (ec) {
    // No file (yet): an empty registry.
    keys_.clear();
    loaded_ = true;
    stamp_ = {};
    size_ = 0;
    return;
  }
  if (loaded_ && stamp == stamp_ && size == size_) return;
  keys_.clear();
  loaded_ = true;
  stamp_ = stamp;
  size_ = size;
  // Time and size are recorded before this check, so a file that is too large or not regular stays
  // an empty registry and is not tried again until it changes.
  if (size > kMaxRegistryFileBytes || !fs::is_regular_file(file_, ec)) return;
  std::FILE* f = std::fopen(file_.c_str(), "rb");
  if (!f) return;
  std::string text(static_cast<size_t>(size), '\0');
  const size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  // fread may return fewer bytes than the size; the text is cut to what was read.
  text.resize(n);
  keys_ = Parse(text);
}

bool RegistryStore::Save() {
  std::error_code ec;
  // The result of creating the folder is ignored; ReplaceFileContents decides success.
  fs::create_directories(file_.parent_path(), ec);
  const std::string text = Format(keys_);
  if (!ReplaceFileContents(file_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())))
    return false;
  // Recording the new time and size keeps the next Load from parsing the store's own write.
  stamp_ = fs::last_write_time(file_, ec);
  size_ = text.size();
  return true;
}

RegistryStore::Key* RegistryStore::FindKey(const RegistryKey& key) {
  for (Key& k : keys_)
    if (SameKey(k.key, key)) return &k;
  return nullptr;
}

std::optional<RegistryStore::Value> RegistryStore::Read(const RegistryKey& key, std::string_view name) {
  Load();
  const Key* k = FindKey(key);
  if (!k) return std::nullopt;
  // The first value whose name matches without regard to case is returned.
  for (const Value& v : k->values)
    if (sjis::EqualsIgnoreCase(v.name, name)) return v;
  return std::nullopt;
}

bool RegistryStore::KeyExists(const RegistryKey& key) {
  Load();
  return FindKey(key) != nullptr;
}

bool RegistryStore::Write(const RegistryKey& key, std::string_view name, Type type, std::string_view bytes) {
  // Loading before the change makes the rewrite start from the file's current contents, keeping
  // edits made on disk.
  Load();
  Key* k = FindKey(key);
  if (!k) {
    keys_.push_back({key, {}});
    k = &keys_.back();
  }
  Value v{std::string(name), type, std::string(bytes)};
  bool replaced = false;
  // Every entry with a matching name is replaced, not only the first.
  for (Value& old : k->values) {
    if (sjis::EqualsIgnoreCase(old.name, name)) {
      old = v;
      replaced = true;
    }
  }
  if (!replaced) k->values.push_back(std::move(v));
  return Save();
}

bool RegistryStore::DeleteValue(const RegistryKey& key, std::string_view name) {
  Load();
  Key* k = FindKey(key);
  if (!k) return false;
  const size_t before = k->values.size();
  std::erase_if(k->values, [&](const Value& v) { return sjis::EqualsIgnoreCase(v.name, name); });
  // The file is rewritten only when a value was actually removed.
  return k->values.size() != before && Save();
}

bool RegistryStore::DeleteKey(const RegistryKey& key) {
  Load();
  if (!FindKey(key)) return false;
  // A key with sub-keys stays, as Windows keeps it.
  const std::string prefix = key.path + "\\";
  // With prefix "Software\Game\", a section "Software\Game\Sub" under the same root refuses the
  // deletion; only sub-keys that have their own sections count.
  for (const Key& k : keys_) {
    if (k.key.root == key.root && k.key.path.size() > prefix.size() &&
        sjis::EqualsIgnoreCase(std::string_view(k.key.path).substr(0, prefix.size()), prefix))
      return false;
  }
  std::erase_if(keys_, [&](const Key& k) { return SameKey(k.key, key); });
  return Save();
}

}  // namespace kr::windows
