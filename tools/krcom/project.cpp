/*
 * Reads a project file into a Project. ParseProject trims each line, skips blank and comment lines
 * and splits the rest at their first '='. It hands the trimmed key and the value to ApplySetting,
 * which checks the value and stores it. The Project constructor fills in defaults first, so keys
 * missing from the file keep them. Each bad line is reported and reading goes on; the false result
 * covers the whole file.
 */
#include "tools/krcom/project.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "base/build_settings.h"
#include "core/game_identity.h"
#include "tools/krcom/lexer.h"

namespace kr::krcom {
namespace {

// Trims only spaces, tabs and carriage returns; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Base 0 lets strtoll read prefixes, so "0x1F" gives 31 and "010" is octal 8. The whole string
// must be consumed and overflow sets errno, so "12a" and an out-of-range number both fail.
bool ParseInt(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Splits on whitespace and drops trailing commas, so "800, 600" gives two words and a lone ","
// gives none.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) {
    while (!w.empty() && w.back() == ',') w.pop_back();
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

}  // namespace

Project::Project() {
  game_id = build::kGameId;
  maker = build::kMakerName;
  config.screen_width = 640;
  config.screen_height = 480;
  config.window_start_mode = 1;
  config.frame_setting = 1;
  config.sound_mode = 1;
  config.caption = "KIRANO";
  // krcfg.dat: enhanced code paths allowed, the default worker limit.
  settings[2] = 1;
  settings[3] = 1;
  settings[4] = 1;
}

bool ApplySetting(Project* p, const std::string& key, const std::string& raw_value, Pos where, Diagnostics& diag) {
  std::string value = Trim(raw_value);
  // The range is inclusive on both ends; an error names the key and the range, and the target is
  // left unchanged.
  auto integer = [&](int64_t lo, int64_t hi, int32_t* out) {
    int64_t v = 0;
    if (!ParseInt(value, &v) || v < lo || v > hi) {
      diag.Error(where, key + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi));
      return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
  };
  // Strips one pair of matching quotes, so 'abc' and "abc" both give abc; a value with unmatched
  // quotes is kept as written.
  auto text = [&]() {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      return value.substr(1, value.size() - 2);
    return value;
  };
  core::EngineConfig& c = p->config;
  if (key == "main") {
    p->main = text();
    return true;
  }
  if (key == "game_id" || key == "maker") {
    std::string why;
    // The name is checked before it is stored, so a rejected value leaves the default in place.
    if (!core::ValidGameName(text(), &why)) {
      diag.Error(where, key + " is not usable: " + why);
      return false;
    }
    (key == "game_id" ? p->game_id : p->maker) = text();
    return true;
  }
  if (key == "caption") {
    std::string sjis;
    // The limit is counted in Shift-JIS bytes after conversion, not in the characters of the file.
    if (!ToShiftJis(text(), where, diag, &sjis)) return false;
    if (sjis.size() > core::kMaxCaptionLength) {
      diag.Error(where, "the caption is " + std::to_string(sjis.size()) + " bytes in Shift-JIS; at most 128 are allowed");
      return false;
    }
    c.caption = sjis;
    return true;
  }
  if (key == "screen") {
    auto w = Words(value);
    int64_t x = 0, y = 0;
    // The range is checked before narrowing to 32 bits, so a huge number fails instead of wrapping
    // into a valid size.
    if (w.size() != 2 || !ParseInt(w[0], &x) || !ParseInt(w[1], &y) ||
        x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX ||
        !core::ValidScreenSize(static_cast<int32_t>(x), static_cast<int32_t>(y))) {
      diag.Error(where, "screen needs a width 128..8192 and a height 16..8192 (or 0 0 for the desktop size)");
      return false;
    }
    c.screen_width = static_cast<int32_t>(x);
    c.screen_height = static_cast<int32_t>(y);
    return true;
  }
  if (key == "start_mode") return integer(INT32_MIN, INT32_MAX, &c.window_start_mode);
  if (key == "frame_thread") return integer(0, 1, &c.frame_thread);
  if (key == "debug") return integer(0, 1, &c.debug_mode);
  if (key == "sound") return integer(0, 2, &c.sound_mode);
  if (key == "resizable") return integer(0, 1, &c.resizable_frame);
  if (key == "frame") return integer(0, 1, &c.frame_setting);
  if (key == "value60") return integer(INT32_MIN, INT32_MAX, &c.value_60);
  if (key == "folder_first_loose") return integer(INT32_MIN, INT32_MAX, &c.folder_first_loose);
  if (key == "folder_first_packed") return integer(INT32_MIN, INT32_MAX, &c.folder_first_packed);
  if (key == "image_order" || key == "sound_order") {
    const bool image = key == "image_order";
    const std::vector<std::pair<std::string, uint8_t>> codes =
        image ? std::vector<std::pair<std::string, uint8_t>>{{"png", 1}, {"bmp", 2}, {"jpg", 3}, {"gif", 4},
                                                             {"psb", 5}, {"webp", 6}}
              : std::vector<std::pair<std::string, uint8_t>>{{"ogg", 1}, {"wav", 2}};
    auto w = Words(value);
    // The image list has one more slot than there are known image codes.
    const size_t room = image ? 7 : 2;
    if (w.empty() || w.size() > room) {
      diag.Error(where, key + " needs 1 to " + std::to_string(room) + " extensions");
      return false;
    }
    // All slots are zeroed first, so a shorter list leaves zeros after its codes; "png jpg" gives
    // 1, 3 and then zeros.
    for (size_t k = 0; k < room; ++k) (image ? c.options_28[k] : c.options_36[k]) = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      uint8_t code = 0;
      for (const auto& [name, v] : codes)
        if (name == w[k]) code = v;
      if (code == 0) {
        diag.Error(where, "unknown extension '" + w[k] + "' in " + key);
        return false;
      }
      (image ? c.options_28[k] : c.options_36[k]) = code;
    }
    return true;
  }
  // Each of these keys stores one byte in a slot of the same arrays, after the ones the order
  // lists use.
  if (key == "option35" || key == "option38" || key == "option39") {
    int32_t v = 0;
    if (!integer(0, 255, &v)) return false;
    if (key == "option35") c.options_28[7] = static_cast<uint8_t>(v);
    if (key == "option38") c.options_36[2] = static_cast<uint8_t>(v);
    if (key == "option39") c.options_36[3] = static_cast<uint8_t>(v);
    return true;
  }
  if (key.rfind("setting", 0) == 0) {
    // setting.N = value: value N (0..31) of krcfg.dat.
    int64_t index = -1;
    // Needs the exact form "setting.N" with N from 0 to 31; "setting5" or "setting.32" falls
    // through to the unknown-key error.
    if (key.size() > 8 && key[7] == '.' && ParseInt(key.substr(8), &index) && index >= 0 && index < 32) {
      int32_t v = 0;
      // The upper bound is 2^31 - 1, so every accepted value fits the int32 and converts to uint32
      // unchanged.
      if (!integer(0, UINT32_MAX >> 1, &v)) return false;
      p->settings[static_cast<size_t>(index)] = static_cast<uint32_t>(v);
      return true;
    }
  }
  diag.Error(where, "unknown project setting '" + key + "'");
  return false;
}

bool ParseProject(const std::string& text, int file_index, Project* project, Diagnostics& diag) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool ok = true;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    // A fixed three-byte prefix is dropped from the first line only, before the comment check.
    if (number == 1 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t = Trim(t.substr(3));
    // Only whole lines are comments; a '#' after a value stays part of that value.
    if (t.empty() || t[0] == '#' || t.compare(0, 2, "//") == 0) continue;
    size_t eq = t.find('=');
    Pos where{file_index, number, 1};
    if (eq == std::string::npos) {
      diag.Error(where, "expected 'key = value'");
      ok = false;
      continue;
    }
    // ApplySetting runs first, so every later line is still checked even once ok is false.
    ok = ApplySetting(project, Trim(t.substr(0, eq)), t.substr(eq + 1), where, diag) && ok;
  }
  return ok;
}

}  // namespace kr::krcom
