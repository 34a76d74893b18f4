// The user settings files in the game folder and the save folder derived
// from them.
//
// krcfg.dat holds the engine options chosen with the settings tool: 32
// little-endian u32 values (128 bytes). krsfs.dat holds, in the same shape,
// where save data goes (value 21). Both are read once at start-up, before the
// window exists; the engine writes krcfg.dat back only when the developer
// dialog changes value 23.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kr::save {

inline constexpr int kSettingsValueCount = 32;
inline constexpr int kSettingsFileSize = kSettingsValueCount * 4;  // 128 bytes

inline constexpr char kSettingsFileName[] = "krcfg.dat";
inline constexpr char kSaveLocationFileName[] = "krsfs.dat";

// Error numbers of the settings file operations. They are not engine error
// reports: the caller shows the matching message box (SettingsFailureText)
// and, at start-up, stops. The error carries the host path as its argument.
inline constexpr int32_t kSettingsReadFailed = -1;
inline constexpr int32_t kSettingsWriteFailed = -2;

// The engine settings of krcfg.dat. Every listed value is tested against its
// codes; any other number leaves the built-in default given here. The
// defaults are what a machine of today wants: enhanced (SSE/SSE2) paths on,
// up to 4 image workers, display-mode changes allowed, the first scale mode,
// bilinear CPU scaling and 32-bit textures. A short file leaves the missing
// values 0 (not "unlisted"), so the code-0 meaning applies to them.
struct EngineSettings {
  // The 32 values as read: bytes missing from a short file are 0 (a value cut
  // in the middle keeps the bytes present); bytes after the 128th are ignored.
  std::array<uint32_t, kSettingsValueCount> raw{};

  int32_t window_movie_renderer = 0;  // value 0: 0, 1 (window movies)
  int32_t stored_value1 = 0;          // value 1: 0, 1; stored, nothing reads it
  bool sse = true;                    // value 2: enhanced code paths may be used
  bool sse2 = true;                   // value 3: enhanced blend build may be used
  bool preload = true;                // value 3 again: preload option of the file command
  int32_t worker_limit = 4;           // value 4: 0 -> 1, any other value keeps 4
  int32_t stored_value5 = 0;          // value 5: 0, 1; stored, nothing reads it
  bool change_display_mode = true;    // value 6: 0 -> on, 1 -> off
  int32_t scale_mode = 1;             // value 7: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 0
  bool cpu_bilinear = true;           // value 8: 0, 1, 2 -> set; 3 -> clear (nearest neighbour)
  // Value 8 of 2 or 3 keeps texture layers off the graphics card for the run.
  // True means composition on the graphics card is allowed when a device exists.
  bool gpu_compose = true;
  int32_t caption_double_click = 0;  // value 9: 0, 1 (window procedure)
  int32_t system_variable_121 = 0;   // value 10: 0, 1, reported by system variable 121
  bool no_pure_hardware_vp = false;  // value 12: 0, 1
  bool texture_16bit = false;        // value 13: 0, 1
  int32_t texture_depth = 32;        // 16 with texture_16bit, else 32
  int32_t texture_format = 21;       // 26 (A4R4G4B4) with texture_16bit, else 21 (A8R8G8B8)
  int32_t texture_16bit_option = 0;  // value 14: 0, 1; read only while texture_16bit is set
  int32_t stored_value15 = 0;        // value 15: 0, 1, 2; stored, nothing reads it
  bool desktop_composition = false;  // value 22: 0, 1
  int32_t developer_dialog = 0;      // value 23: 0..3; the only value written back

  // Fixed after reading, whatever the file holds.
  int32_t texture_cache_width = 512;
  int32_t texture_cache_height = 256;
  bool startup_flag_a = true;
  bool startup_flag_b = true;
  std::array<int32_t, 3> runtime_state{};  // three run-time values, cleared

  bool operator==(const EngineSettings&) const = default;
};

// Decodes the 32 raw values (the code table above). Exposed for the settings
// tool and tests; ReadSettingsFile uses it.
EngineSettings DecodeEngineSettings(const std::array<uint32_t, kSettingsValueCount>& raw);

// Reads krcfg.dat. Fails with kSettingsReadFailed when the file cannot be
// read (missing, not a regular file such as a folder or a pipe, read
// error); a missing krcfg.dat stops start-up.
Result<EngineSettings> ReadSettingsFile(const std::string& host_path);

// Value 21 of krsfs.dat: the save location 0..3. A missing, short or
// unreadable file (a pipe is not read), or any other value, gives 0. Never
// fails.
int ReadSaveLocation(const std::string& host_path);

// The save folder in engine form (Shift-JIS, backslash-separated, with a
// trailing '\'):
//   0  "save\"
//   1  "<application data>\<maker>_SaveData\<game id>\save\"
//   2  "<documents>\<maker>_SaveData\<game id>\save\"
//   3  "<documents>\My Games\<maker>_SaveData\<game id>\save\"
// The folder arguments are in engine form (see EngineFormFromHost). A
// trailing '\' on a folder argument is not doubled. When the folder a
// location needs is unknown (empty), the save data stays in the game folder
// ("save\") rather than landing at the root of the file system. Locations
// outside 0..3 give "save\".
std::string SaveFolder(int location, std::string_view app_data_folder, std::string_view documents_folder,
                       std::string_view maker, std::string_view game_id);

// Host form (UTF-8, '/') <-> engine form (Shift-JIS, '\'). An absolute host
// path "/home/u" is "\home\u" in engine form. Backslashes inside double-byte
// characters are never taken for separators.
std::string EngineFormFromHost(std::string_view host_folder);
std::string HostFromEngineForm(std::string_view engine_path);

// Stores `setting` (only when 0..3; other values leave value 23 as it was)
// into value 23 of krcfg.dat and writes the 32 values back; the other 31
// values keep their bytes. A file shorter than 128 bytes is written back as
// the full 128 bytes (missing bytes 0); bytes after the 128th are not kept.
// The new file is written beside the old one and renamed over it, so a failed
// write leaves the old file untouched. A read-only krcfg.dat is not replaced.
// Errors: kSettingsReadFailed when the file cannot be read,
// kSettingsWriteFailed when it cannot be written.
Status WriteDeveloperSetting(const std::string& host_path, int setting);

// The 32 values of a settings file as they stand (a short file reads as if
// padded with zeros). Fails with kSettingsReadFailed.
Result<std::array<uint32_t, kSettingsValueCount>> ReadSettingsValues(const std::string& host_path);

// Sets values of krcfg.dat and writes the 32 values back the way
// WriteDeveloperSetting does (beside the old file and renamed over it; a
// read-only file is not replaced); the values not changed keep their bytes.
struct SettingsChange {
  int index = 0;  // 0..31; others are ignored
  uint32_t value = 0;
};
Status ChangeSettingsValues(const std::string& host_path, std::span<const SettingsChange> changes);

// The message box texts (Shift-JIS).
const std::string& SettingsReadFailedText();
const std::string& SettingsWriteFailedText();
// The text for an error of ReadSettingsFile or WriteDeveloperSetting.
const std::string& SettingsFailureText(const Error& error);

}  // namespace kr::save
