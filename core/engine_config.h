// The compiled engine configuration krbin\krcfg.kbn: screen size, window
// start mode, option bytes, thread, debug and sound modes, the main-window
// frame, the pack search order and the window caption. krcom writes it with
// WriteEngineConfig and the engine reads it with ParseEngineConfig during
// window set-up, so the two can never drift apart.
//
// Layout (little-endian):
//   0   16 bytes  format text "KRCFG" + version (kEngineConfigMagic, zero
//                 padded); written by krcom, not checked by the engine
//   16  i32       screen width (0 with height 0 = the desktop size)
//   20  i32       screen height
//   24  i32       window start mode (1 = show after the first composed frame)
//   28  8 bytes   option bytes; 28..34 are `image_extension_order`
//   36  4 bytes   option bytes; 36..37 are `sound_extension_order`
//   40  i32       frame-thread flag, 0 or 1
//   44  i32       debug mode flag
//   48  i32       sound mode: 0 none, 1 wanted, 2 required
//   52  i32       resizable main-window frame
//   56  i32       main-window frame setting (0 = borderless popup)
//   60  i32       copied into the engine state, not used
//   64  i32       `folder_first_loose`
//   68  i32       `folder_first_packed`
//   72  4 bytes   not interpreted (written as zeros)
//   76  u16       caption length C
//   78  C bytes   window caption (Shift-JIS)
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kr::core {

inline constexpr char kEngineConfigFileName[] = "krbin\\krcfg.kbn";
inline constexpr char kEngineConfigMagic[] = "KRCFG 1.0";  // bytes 0..15, zero padded
inline constexpr size_t kEngineConfigHeaderSize = 78;      // everything before the caption
inline constexpr size_t kMaxCaptionLength = 128;

// Image extension codes of `image_extension_order`: 1 ".png", 2 ".bmp",
// 3 ".jpg", 4 ".gif", 5 ".psb", 6 ".webp"; 0 = unused slot.
inline constexpr std::array<uint8_t, 7> kDefaultImageExtensionOrder = {1, 2, 3, 4, 6, 5, 0};
// Sound extension codes of `sound_extension_order`: 1 ".ogg", 2 ".wav".
inline constexpr std::array<uint8_t, 2> kDefaultSoundExtensionOrder = {1, 2};

struct EngineConfig {
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  int32_t window_start_mode = 0;
  // The option bytes at 28 and 36 exactly as stored; WriteEngineConfig
  // writes these. The search orders below are derived from them.
  std::array<uint8_t, 8> options_28{};
  std::array<uint8_t, 4> options_36{};
  int32_t frame_thread = 0;
  int32_t debug_mode = 0;
  int32_t sound_mode = 0;
  int32_t resizable_frame = 0;
  int32_t frame_setting = 0;
  int32_t value_60 = 0;
  int32_t folder_first_loose = 0;
  int32_t folder_first_packed = 0;
  std::string caption = " ";  // Shift-JIS; never empty after parsing

  // Working texture size for the screen size; 0 while the screen size is the
  // desktop size (0 x 0): the window set-up fills it with
  // WorkingTextureExtent once the desktop size is known.
  int32_t texture_width = 0;
  int32_t texture_height = 0;

  // Derived from the option bytes by ParseEngineConfig (the defaults when the
  // stored bytes are all 0). WriteEngineConfig does not read them: set the
  // option bytes to change the order.
  std::array<uint8_t, 7> image_extension_order = kDefaultImageExtensionOrder;
  std::array<uint8_t, 2> sound_extension_order = kDefaultSoundExtensionOrder;

  bool operator==(const EngineConfig&) const = default;
};

// The smallest of 256, 512, 1024, 2048 that is not below `screen_extent`,
// else 4096.
int32_t WorkingTextureExtent(int32_t screen_extent);

// Width 128..8192 and height 16..8192, or both 0 (the desktop size).
bool ValidScreenSize(int32_t width, int32_t height);

// Reads and checks a krcfg.kbn image. Errors:
//   104010 ["krbin\krcfg.kbn"]  the file is too short for its fields or its caption
//   901020  width outside 128..8192 or height outside 16..8192 (unless both
//           are 0), or a frame-thread flag other than 0 and 1
//   901000  a caption longer than 128 bytes
// The caption ends at its first NUL byte; an empty caption becomes " ".
Result<EngineConfig> ParseEngineConfig(std::span<const uint8_t> file);

// The file image of `config` in the layout above. A caption longer than
// 0xFFFF bytes is cut to fit its length field (the engine refuses more than
// 128 bytes anyway; krcom checks that before writing).
std::vector<uint8_t> WriteEngineConfig(const EngineConfig& config);

}  // namespace kr::core
