/*
 * Tests ParseEngineConfig and WriteEngineConfig against images that ConfigFile builds field by
 * field. The cases cover every parsed field, default extension orders from all-zero bytes, screen
 * size limits, the derived working texture size, caption length and blank handling, the
 * frame-thread flag, truncation inside each region, and a write-then-read round trip.
 */
#include "core/engine_config.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace kr::core {
namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian: 0x12345678 is stored as 78 56 34 12.
void Put32(Bytes& b, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A krcfg.kbn image with every field at its offset; the fields are set one
// by one so the test does not share the writer's idea of the layout.
Bytes ConfigFile(int32_t width, int32_t height, const std::string& caption, int32_t frame_thread = 0) {
  // A 78-byte fixed part, followed by the caption, whose 16-bit little-endian length sits at bytes
  // 76 and 77.
  Bytes b(78 + caption.size(), 0);
  // Fifteen characters plus the terminator fill the 16-byte magic. The parse is still expected to
  // succeed, so its content is not checked.
  const char magic[] = "ANYTHING-HERE!!";
  std::copy(magic, magic + 16, b.begin());
  Put32(b, 16, static_cast<uint32_t>(width));
  Put32(b, 20, static_cast<uint32_t>(height));
  Put32(b, 24, 1);  // window start mode
  // Bytes 28 to 39. Per ParsesEveryField, the first seven are the image order, byte 35 is outside
  // it, and bytes 36 and 37 are the sound order.
  const uint8_t options[12] = {6, 5, 4, 3, 2, 1, 0, 0xA1, 2, 1, 0xB2, 0xB3};
  std::copy(options, options + 12, b.begin() + 28);
  Put32(b, 40, static_cast<uint32_t>(frame_thread));
  Put32(b, 44, 1);           // debug mode
  Put32(b, 48, 2);           // sound mode
  Put32(b, 52, 1);           // resizable frame
  Put32(b, 56, 3);           // frame setting
  Put32(b, 60, 0x12345678);  // kept, not used
  Put32(b, 64, 1);           // folder_first_loose
  Put32(b, 68, 0);           // folder_first_packed
  Put32(b, 72, 0xFFFFFFFF);  // not interpreted
  b[76] = static_cast<uint8_t>(caption.size());
  b[77] = static_cast<uint8_t>(caption.size() >> 8);
  std::copy(caption.begin(), caption.end(), b.begin() + 78);
  return b;
}

// Stops the test on success, then compares only the error number.
void ExpectError(const Result<EngineConfig>& r, int32_t number) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().number, number);
}

TEST(EngineConfig, ParsesEveryField) {
  const std::string caption = "\x83\x51\x81\x5B\x83\x80 Title";  // "ゲーム Title"
  auto c = ParseEngineConfig(ConfigFile(800, 600, caption));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->screen_width, 800);
  EXPECT_EQ(c->screen_height, 600);
  EXPECT_EQ(c->window_start_mode, 1);
  EXPECT_EQ(c->options_28, (std::array<uint8_t, 8>{6, 5, 4, 3, 2, 1, 0, 0xA1}));
  EXPECT_EQ(c->options_36, (std::array<uint8_t, 4>{2, 1, 0xB2, 0xB3}));
  EXPECT_EQ(c->image_extension_order, (std::array<uint8_t, 7>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(c->sound_extension_order, (std::array<uint8_t, 2>{2, 1}));
  EXPECT_EQ(c->frame_thread, 0);
  EXPECT_EQ(c->debug_mode, 1);
  EXPECT_EQ(c->sound_mode, 2);
  EXPECT_EQ(c->resizable_frame, 1);
  EXPECT_EQ(c->frame_setting, 3);
  EXPECT_EQ(c->value_60, 0x12345678);
  EXPECT_EQ(c->folder_first_loose, 1);
  EXPECT_EQ(c->folder_first_packed, 0);
  EXPECT_EQ(c->caption, caption);
  EXPECT_EQ(c->texture_width, 1024);
  EXPECT_EQ(c->texture_height, 1024);
}

TEST(EngineConfig, AllZeroOrderBytesGiveTheDefaultOrders) {
  Bytes file = ConfigFile(640, 480, "t");
  std::fill(file.begin() + 28, file.begin() + 35, 0);  // byte 35 is not part of the order
  file[36] = file[37] = 0;
  auto c = ParseEngineConfig(file);
  ASSERT_TRUE(c.ok());
  // With all seven image bytes and both sound bytes zero, the reader substitutes these fixed
  // orders, while option byte 35 is kept as written.
  EXPECT_EQ(c->image_extension_order, (std::array<uint8_t, 7>{1, 2, 3, 4, 6, 5, 0}));
  EXPECT_EQ(c->sound_extension_order, (std::array<uint8_t, 2>{1, 2}));
  EXPECT_EQ(c->options_28[7], 0xA1);
  // One non-zero byte is an order of its own.
  file[30] = 3;
  c = ParseEngineConfig(file);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->image_extension_order, (std::array<uint8_t, 7>{0, 0, 3, 0, 0, 0, 0}));
}

// Accepted: width 128 to 8192 and height 16 to 8192, or both 0. A single 0, or a negative size,
// fails.
TEST(EngineConfig, ScreenSizeLimits) {
  const struct {
    int32_t width, height;
    bool ok;
  } cases[] = {
      {0, 0, true},      {128, 16, true},    {8192, 8192, true}, {100, 480, false},
      {127, 480, false}, {8193, 480, false}, {640, 15, false},   {640, 8193, false},
      {0, 480, false},   {640, 0, false},    {-640, 480, false},
  };
  for (const auto& c : cases) {
    auto r = ParseEngineConfig(ConfigFile(c.width, c.height, "t"));
    EXPECT_EQ(r.ok(), c.ok) << c.width << "x" << c.height;
    // The number is read only when the failure was expected and happened, so a wrong success is
    // not followed by error() on an ok result.
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error().number, 901020);
    }
  }
}

TEST(EngineConfig, DesktopSizeLeavesTheTextureSizeToTheWindowSetUp) {
  auto c = ParseEngineConfig(ConfigFile(0, 0, "t"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->texture_width, 0);
  EXPECT_EQ(c->texture_height, 0);
}

TEST(EngineConfig, WorkingTextureSizeIsTheSmallestThatHoldsTheScreen) {
  // The smallest power of two from 256 that holds the screen. The last case shows 8192 giving
  // 4096, so the extent stops at 4096.
  const std::pair<int32_t, int32_t> cases[] = {{16, 256},    {256, 256},   {257, 512},
                                               {600, 1024},  {1024, 1024}, {1080, 2048},
                                               {2048, 2048}, {2049, 4096}, {8192, 4096}};
  for (auto [screen, texture] : cases) EXPECT_EQ(WorkingTextureExtent(screen), texture) << screen;
  // Width and height are derived separately: 1920 gives 2048 and 200 gives 256.
  auto c = ParseEngineConfig(ConfigFile(1920, 200, "t"));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->texture_width, 2048);
  EXPECT_EQ(c->texture_height, 256);
}

TEST(EngineConfig, CaptionLength) {
  auto ok = ParseEngineConfig(ConfigFile(640, 480, std::string(128, 'x')));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->caption, std::string(128, 'x'));
  // 128 caption bytes are the most accepted. One more fails with 901000.
  ExpectError(ParseEngineConfig(ConfigFile(640, 480, std::string(129, 'x'))), 901000);
}

TEST(EngineConfig, EmptyCaptionBecomesABlank) {
  auto c = ParseEngineConfig(ConfigFile(640, 480, ""));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->caption, " ");
  // A caption whose first byte is NUL is treated as empty. A NUL later on ends the caption there.
  c = ParseEngineConfig(ConfigFile(640, 480, std::string("\0abc", 4)));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->caption, " ");
  c = ParseEngineConfig(ConfigFile(640, 480, std::string("ab\0c", 4)));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->caption, "ab");
}

TEST(EngineConfig, FrameThreadFlagMustBe0Or1) {
  EXPECT_TRUE(ParseEngineConfig(ConfigFile(640, 480, "t", 1)).ok());
  ExpectError(ParseEngineConfig(ConfigFile(640, 480, "t", 2)), 901020);
  ExpectError(ParseEngineConfig(ConfigFile(640, 480, "t", -1)), 901020);
}

TEST(EngineConfig, TruncatedFilesReport104010WithTheFileName) {
  const Bytes full = ConfigFile(640, 480, "caption");
  // 16 ends the magic, 19 and 40 cut inside numeric fields, 76 and 77 cut the caption length, and
  // 78 and 84 leave the 7-byte caption short, since the full file is 85 bytes.
  for (size_t length : {size_t{0}, size_t{10}, size_t{16}, size_t{19}, size_t{40}, size_t{76}, size_t{77},
                        size_t{78}, size_t{84}}) {
    // A copy of exactly `length` bytes, so a read past it is seen by the sanitizers.
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    auto r = ParseEngineConfig(cut);
    ASSERT_FALSE(r.ok()) << length;
    EXPECT_EQ(r.error().number, 104010) << length;
    ASSERT_EQ(r.error().args.size(), 1u);
    EXPECT_EQ(std::get<std::string>(r.error().args[0]), "krbin\\krcfg.kbn");
  }
  EXPECT_TRUE(ParseEngineConfig(full).ok());
  // A caption length that runs past the end of the file.
  Bytes lying = ConfigFile(640, 480, "abc");
  // The length claims 100 caption bytes, but only 3 follow.
  lying[76] = 100;
  ExpectError(ParseEngineConfig(lying), 104010);
}

TEST(EngineConfig, WrittenFilesReadBack) {
  EngineConfig c;
  c.screen_width = 1280;
  c.screen_height = 720;
  c.window_start_mode = 1;
  c.options_28 = {2, 1, 3, 0, 0, 0, 0, 9};
  c.options_36 = {2, 0, 7, 8};
  c.frame_thread = 1;
  c.debug_mode = 1;
  c.sound_mode = 2;
  c.resizable_frame = 1;
  c.frame_setting = 0;
  c.value_60 = -5;
  c.folder_first_loose = 1;
  c.folder_first_packed = 1;
  c.caption = "\x83\x5C\x83\x74\x83\x67";  // "ソフト", with a 0x5C trail byte
  // The fields the reader derives.
  c.texture_width = 2048;
  c.texture_height = 1024;
  c.image_extension_order = {2, 1, 3, 0, 0, 0, 0};
  c.sound_extension_order = {2, 0};

  Bytes file = WriteEngineConfig(c);
  // The fixed part plus the 6 caption bytes.
  ASSERT_EQ(file.size(), 78u + 6u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 9), "KRCFG 1.0");
  auto back = ParseEngineConfig(file);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(*back == c);

  // The default configuration is what an all-zero file reads as.
  auto defaults = ParseEngineConfig(WriteEngineConfig(EngineConfig{}));
  ASSERT_TRUE(defaults.ok());
  EXPECT_TRUE(*defaults == EngineConfig{});
}

}  // namespace
}  // namespace kr::core
