/*
 * Converts the compiled engine configuration image to an EngineConfig and back. ParseEngineConfig
 * reads the fixed fields in file order through a ByteReader, checks the reader once after the
 * header and once after the caption, checks the screen size, caption length and frame-thread flag,
 * then derives the caption, the working texture size and the two search orders. WriteEngineConfig
 * writes the same fields in the same order with a ByteWriter, so a change to the field order must
 * be made in both functions and in the header's layout together.
 */
#include "core/engine_config.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "core/error_numbers.h"

namespace kr::core {
namespace {

constexpr int32_t kErrorCaptionTooLong = 901000;
constexpr int32_t kErrorBadSetting = 901020;
// The writer zero-pads the magic text to this size; the parser skips the same 16 bytes with
// Seek(16) and never compares them.
constexpr size_t kMagicFieldSize = 16;

// Error 104010 carrying the configuration file's name, used whenever the image is too short for
// what is read from it.
Error Unreadable() { return Error(kErrorFileUnreadable, {std::string(kEngineConfigFileName)}); }

}  // namespace

bool ValidScreenSize(int32_t width, int32_t height) {
  // Both sizes must be 0 together: (0, 600) fails because a width of 0 is below 128.
  if (width == 0 && height == 0) return true;
  return width >= 128 && width <= 8192 && height >= 16 && height <= 8192;
}

// For example, 800 gives 1024, 2048 gives 2048 and 3000 gives 4096; 0 or a negative extent gives
// 256.
int32_t WorkingTextureExtent(int32_t screen_extent) {
  for (int32_t extent : {256, 512, 1024, 2048}) {
    if (extent >= screen_extent) return extent;
  }
  return 4096;
}

Result<EngineConfig> ParseEngineConfig(std::span<const uint8_t> file) {
  ByteReader r(file);
  EngineConfig c;
  r.Seek(16);
  c.screen_width = r.I32();
  c.screen_height = r.I32();
  c.window_start_mode = r.I32();
  for (auto& b : c.options_28) b = r.U8();
  for (auto& b : c.options_36) b = r.U8();
  c.frame_thread = r.I32();
  c.debug_mode = r.I32();
  c.sound_mode = r.I32();
  c.resizable_frame = r.I32();
  c.frame_setting = r.I32();
  c.value_60 = r.I32();
  c.folder_first_loose = r.I32();
  c.folder_first_packed = r.I32();
  // Bytes 72..75 are passed over unread.
  r.Skip(4);
  const size_t caption_length = r.U16();
  // One failure check covers every header field, so a short file is reported as unreadable before
  // any of its values is checked.
  if (r.failed()) return Unreadable();

  // The checks run in this order, so a bad screen size is reported ahead of a long caption.
  if (!ValidScreenSize(c.screen_width, c.screen_height)) return Error(kErrorBadSetting);
  // The length is checked before the caption bytes are read: a stored length of 200 gives 901000
  // even when the file holds fewer bytes.
  if (caption_length > kMaxCaptionLength) return Error(kErrorCaptionTooLong);
  if (c.frame_thread != 0 && c.frame_thread != 1) return Error(kErrorBadSetting);

  std::string_view caption = r.Text(caption_length);
  if (r.failed()) return Unreadable();
  // The caption is used as a C text: it ends at its first NUL.
  caption = caption.substr(0, caption.find('\0'));
  // Caption bytes "\0abc" become an empty text and so " ".
  c.caption = caption.empty() ? std::string(" ") : std::string(caption);

  // Testing only the width is enough: a valid size with a non-zero width also has a height of at
  // least 16.
  if (c.screen_width != 0) {
    c.texture_width = WorkingTextureExtent(c.screen_width);
    c.texture_height = WorkingTextureExtent(c.screen_height);
  }

  // Only bytes 28..34 form the image order; byte 35 is kept in options_28 but ignored here. All
  // seven zero keeps the default order.
  if (std::any_of(c.options_28.begin(), c.options_28.begin() + 7, [](uint8_t b) { return b != 0; })) {
    std::copy_n(c.options_28.begin(), 7, c.image_extension_order.begin());
  }
  // Only bytes 36 and 37 form the sound order; both zero keeps the default.
  if (c.options_36[0] != 0 || c.options_36[1] != 0) {
    std::copy_n(c.options_36.begin(), 2, c.sound_extension_order.begin());
  }
  return c;
}

std::vector<uint8_t> WriteEngineConfig(const EngineConfig& config) {
  ByteWriter w;
  uint8_t magic[kMagicFieldSize] = {};
  // The magic text is copied without its terminating NUL; the remaining bytes of the 16 stay zero.
  std::memcpy(magic, kEngineConfigMagic, std::min(sizeof kEngineConfigMagic - 1, kMagicFieldSize));
  w.Bytes(magic, sizeof magic);
  w.I32(config.screen_width);
  w.I32(config.screen_height);
  w.I32(config.window_start_mode);
  w.Bytes(config.options_28.data(), config.options_28.size());
  w.Bytes(config.options_36.data(), config.options_36.size());
  w.I32(config.frame_thread);
  w.I32(config.debug_mode);
  w.I32(config.sound_mode);
  w.I32(config.resizable_frame);
  w.I32(config.frame_setting);
  w.I32(config.value_60);
  w.I32(config.folder_first_loose);
  w.I32(config.folder_first_packed);
  w.Zeros(4);
  // A 70000-byte caption is written as its first 65535 bytes with a length of 65535; the caption
  // gets no terminating NUL.
  const size_t length = std::min<size_t>(config.caption.size(), 0xFFFF);
  w.U16(static_cast<uint16_t>(length));
  w.Bytes(config.caption.data(), length);
  return w.Take();
}

}  // namespace kr::core
