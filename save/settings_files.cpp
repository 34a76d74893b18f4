#include "save/settings_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/bytes.h"
#include "base/file_replace.h"
#include "base/sjis.h"

namespace kr::save {
namespace {

namespace fs = std::filesystem;

using RawValues = std::array<uint32_t, kSettingsValueCount>;

// Reads the first 128 bytes of a settings file into `values`. Bytes the file
// does not have stay 0, so a short file reads as if padded with zeros.
bool ReadRawValues(const std::string& host_path, RawValues* values) {
  values->fill(0);
  // Only a regular file (or a link to one) is read: opening a pipe or a
  // device of that name would block start-up.
  std::error_code ec;
  if (!fs::is_regular_file(host_path, ec)) return false;
  std::FILE* f = std::fopen(host_path.c_str(), "rb");
  if (!f) return false;
  uint8_t bytes[kSettingsFileSize] = {};
  size_t got = std::fread(bytes, 1, sizeof bytes, f);
  // fopen succeeds on a folder; the read error tells it apart from a short file.
  bool ok = got == sizeof bytes || !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  ByteReader reader(bytes, sizeof bytes);
  for (auto& v : *values) v = reader.U32();
  return true;
}

bool IsOneOf(uint32_t v, uint32_t last_code) { return v <= last_code; }

// Drops trailing separators of an engine-form folder. A Shift-JIS trail byte
// may be 0x5C, so the text is walked from the start to find where its last
// character begins.
std::string_view TrimTrailingSeparators(std::string_view folder) {
  for (;;) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < folder.size(); ++i) {
      last = i;
      if (sjis::IsLeadByte(folder[i])) ++i;
    }
    if (last == std::string_view::npos || last + 1 != folder.size() || folder[last] != '\\') return folder;
    folder.remove_suffix(1);
  }
}

std::string MessageText(const char* utf8) { return sjis::FromUtf8(utf8); }

}  // namespace

EngineSettings DecodeEngineSettings(const RawValues& raw) {
  EngineSettings s;
  s.raw = raw;
  auto v = [&raw](int index) { return raw[static_cast<size_t>(index)]; };

  if (IsOneOf(v(0), 1)) s.window_movie_renderer = static_cast<int32_t>(v(0));
  if (IsOneOf(v(1), 1)) s.stored_value1 = static_cast<int32_t>(v(1));
  if (IsOneOf(v(2), 1)) s.sse = v(2) == 1;
  if (IsOneOf(v(3), 1)) {
    s.sse2 = v(3) == 1;
    s.preload = v(3) == 1;
  }
  if (v(4) == 0) s.worker_limit = 1;
  if (IsOneOf(v(5), 1)) s.stored_value5 = static_cast<int32_t>(v(5));
  if (IsOneOf(v(6), 1)) s.change_display_mode = v(6) == 0;
  if (IsOneOf(v(7), 3)) {
    static constexpr int32_t kScaleModes[4] = {1, 2, 3, 0};
    s.scale_mode = kScaleModes[v(7)];
  }
  if (IsOneOf(v(8), 3)) {
    s.cpu_bilinear = v(8) != 3;
    if (v(8) >= 2) s.gpu_compose = false;
  }
  if (IsOneOf(v(9), 1)) s.caption_double_click = static_cast<int32_t>(v(9));
  if (IsOneOf(v(10), 1)) s.system_variable_121 = static_cast<int32_t>(v(10));
  if (IsOneOf(v(12), 1)) s.no_pure_hardware_vp = v(12) == 1;
  if (IsOneOf(v(13), 1)) s.texture_16bit = v(13) == 1;
  s.texture_depth = s.texture_16bit ? 16 : 32;
  s.texture_format = s.texture_16bit ? 26 : 21;
  if (IsOneOf(v(14), 1)) s.texture_16bit_option = static_cast<int32_t>(v(14));
  if (IsOneOf(v(15), 2)) s.stored_value15 = static_cast<int32_t>(v(15));
  if (IsOneOf(v(22), 1)) s.desktop_composition = v(22) == 1;
  if (IsOneOf(v(23), 3)) s.developer_dialog = static_cast<int32_t>(v(23));

  s.texture_cache_width = 512;
  s.texture_cache_height = 256;
  s.startup_flag_a = true;
  s.startup_flag_b = true;
  s.runtime_state.fill(0);
  return s;
}

Result<EngineSettings> ReadSettingsFile(const std::string& host_path) {
  RawValues raw;
  if (!ReadRawValues(host_path, &raw)) return Error(kSettingsReadFailed, {host_path});
  return DecodeEngineSettings(raw);
}

int ReadSaveLocation(const std::string& host_path) {
  RawValues raw;
  if (!ReadRawValues(host_path, &raw)) return 0;
  uint32_t location = raw[21];
  return location <= 3 ? static_cast<int>(location) : 0;
}

std::string SaveFolder(int location, std::string_view app_data_folder, std::string_view documents_folder,
                       std::string_view maker, std::string_view game_id) {
  std::string_view base;
  switch (location) {
    case 1:
      base = app_data_folder;
      break;
    case 2:
    case 3:
      base = documents_folder;
      break;
    default:
      return "save\\";
  }
  if (base.empty()) return "save\\";
  std::string folder(TrimTrailingSeparators(base));
  if (location == 3) folder += "\\My Games";
  folder += '\\';
  folder += maker;
  folder += "_SaveData\\";
  folder += game_id;
  folder += "\\save\\";
  return folder;
}

std::string EngineFormFromHost(std::string_view host_folder) {
  // In UTF-8 a '/' byte is always a separator, so it is swapped before the
  // conversion; in Shift-JIS a 0x5C byte may be half of a character.
  std::string utf8(host_folder);
  for (char& c : utf8) {
    if (c == '/') c = '\\';
  }
  return sjis::FromUtf8(utf8);
}

std::string HostFromEngineForm(std::string_view engine_path) {
  std::string utf8 = sjis::ToUtf8(engine_path);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return utf8;
}

Result<std::array<uint32_t, kSettingsValueCount>> ReadSettingsValues(const std::string& host_path) {
  RawValues raw;
  if (!ReadRawValues(host_path, &raw)) return Error(kSettingsReadFailed, {host_path});
  return raw;
}

Status ChangeSettingsValues(const std::string& host_path, std::span<const SettingsChange> changes) {
  // A link is followed so that the file it names is rewritten, not replaced
  // by a plain file.
  std::error_code ec;
  fs::path target(host_path);
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  const std::string target_path = target.string();

  RawValues raw;
  if (!ReadRawValues(target_path, &raw)) return Error(kSettingsReadFailed, {host_path});
  for (const SettingsChange& c : changes)
    if (c.index >= 0 && c.index < kSettingsValueCount) raw[static_cast<size_t>(c.index)] = c.value;

  // Replacing a file by renaming works even when the file itself is
  // read-only; the user marked it so on purpose, so it is refused like a
  // failed write. Opening for update changes nothing.
  if (std::FILE* probe = std::fopen(target_path.c_str(), "r+b")) {
    std::fclose(probe);
  } else {
    return Error(kSettingsWriteFailed, {host_path});
  }

  ByteWriter out;
  for (uint32_t v : raw) out.U32(v);

  // The new contents go to a file beside the old one and replace it by a
  // rename, so a full disk or a crash keeps the old settings. The new file
  // keeps the old one's permissions.
  FileReplacement replacement(target);
  std::FILE* file = replacement.Open();
  if (file == nullptr || std::fwrite(out.data().data(), 1, out.size(), file) != out.size() ||
      !replacement.Close())
    return Error(kSettingsWriteFailed, {host_path});
  const fs::file_status old_status = fs::status(target, ec);
  if (!ec) fs::permissions(replacement.temporary(), old_status.permissions(), ec);
  if (!replacement.Commit()) return Error(kSettingsWriteFailed, {host_path});
  return {};
}

Status WriteDeveloperSetting(const std::string& host_path, int setting) {
  const SettingsChange change{23, static_cast<uint32_t>(setting)};
  const bool valid = setting >= 0 && setting <= 3;
  return ChangeSettingsValues(host_path, std::span<const SettingsChange>(&change, valid ? 1 : 0));
}

const std::string& SettingsReadFailedText() {
  static const std::string text = MessageText("設定データファイル [ krcfg.dat ] を読み込めませんでした。");
  return text;
}

const std::string& SettingsWriteFailedText() {
  static const std::string text = MessageText(
      "設定データファイルに設定を保存できませんでした。\r\n\r\n[ krcfg.dat "
      "]ファイルが読み取り専用になっている可能性があります。");
  return text;
}

const std::string& SettingsFailureText(const Error& error) {
  return error.number == kSettingsWriteFailed ? SettingsWriteFailedText() : SettingsReadFailedText();
}

}  // namespace kr::save
