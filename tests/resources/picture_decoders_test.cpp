// The picture decoders against pictures made by ordinary tools (see
// pictures/make_fixtures.sh): each is compared with a lossless reference of
// the same pattern, and damaged copies must end in the decoder's failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/sjis.h"
#include "resources/codecs.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/kcg_format.h"
#include "tests/support/test_data.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;

using kr::testing::TestPicture;

// Bundles what one DecodePicture call gives back: the picture it fills in and the outcome with its
// ordered list of reports. Both helpers scan the reports front to back and stop at the first hit,
// returning 0 or an empty string when no report has one.
struct Decoded {
  Picture picture;
  DecodeOutcome outcome;
  // Returning 0 when no report has an error lets a test expect a specific error constant and fail
  // cleanly when the decoder gave no report at all.
  int32_t first_error() const {
    for (const DecodeReport& r : outcome.reports)
      if (r.error != 0) return r.error;
    return 0;
  }
  // Report text is converted from Shift-JIS to UTF-8, so it can be compared with plain literals
  // such as "File Check Error.".
  std::string first_message() const {
    for (const DecodeReport& r : outcome.reports)
      if (!r.message.empty()) return sjis::ToUtf8(r.message);
    return {};
  }
};

// Every decode in this file goes through here with the same name, "pic\\test"; the size-limit test
// expects that exact string as the first argument of its report. The KCG tests pass a TwoThreads
// runner as halves and nullptr otherwise, and compare the two results.
void Decode(uint8_t kind, std::span<const uint8_t> bytes, Decoded* d, HalfRunner* halves = nullptr) {
  DecodeOptions options;
  options.name = "pic\\test";
  options.halves = halves;
  // The picture is filled through its reference, and the outcome replaces whatever the Decoded
  // held before.
  d->outcome = DecodePicture(kind, bytes, d->picture, options);
}

// A pattern with every pixel given: (alpha << 24) | 0xRRGGBB per pixel.
struct Pixels {
  // Pixels are stored row by row, each packed as alpha in the top byte and then red, green, blue.
  int32_t width = 0, height = 0;
  std::vector<uint32_t> v;
  // The row offset is computed in size_t, so y * width cannot overflow int even on large pictures.
  uint32_t at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

// Reads each pixel through PixelAt in row-major order, so the vector's layout matches at() rather
// than the picture's own buffer, which has a spare row.
Pixels PixelsOf(const Picture& p) {
  Pixels out{p.width, p.height, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) out.v.push_back(p.PixelAt(x, y));
  return out;
}

// Decodes a PNG fixture with the engine's own PNG decoder to get the lossless pattern. The check
// is EXPECT, not ASSERT, so a failed reference still returns, and ExpectPixels' size assertions
// then report the mismatch.
Pixels Reference(const std::string& png) {
  Decoded d;
  const std::vector<uint8_t> bytes = TestPicture(png);
  Decode(kKindPng, bytes, &d);
  EXPECT_TRUE(d.outcome.ok) << png;
  return PixelsOf(d.picture);
}

// Black pixels of a reference become transparent (the GIF and PNG variants
// made with "-transparent black").
Pixels BlackTransparent(Pixels p) {
  // Only fully opaque black, 0xFF000000, is replaced; near-black pixels and black pixels with any
  // other alpha are left alone.
  for (uint32_t& v : p.v)
    if (v == 0xFF000000u) v = kTransparentPixel;
  return p;
}

// Compares all four bytes, alpha included, at shifts 0, 8, 16 and 24. For example, 0xFF102030
// against 0xFF10202A gives 6, the blue difference.
int MaxChannelDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return worst;
}

// Sizes are asserted first, so the pixel loop never indexes past want.v. Every mismatch beyond the
// tolerance is counted, but only the first three are printed; the final EXPECT reports the total.
void ExpectPixels(const Pixels& want, const Picture& got, int tolerance, const std::string& what) {
  ASSERT_EQ(got.width, want.width) << what;
  ASSERT_EQ(got.height, want.height) << what;
  int bad = 0;
  for (int y = 0; y < want.height; ++y) {
    for (int x = 0; x < want.width; ++x) {
      const uint32_t g = got.PixelAt(x, y);
      // Because of &&, bad is incremented only for pixels that really differ, and the message is
      // printed only while the count is at most 3.
      if (MaxChannelDifference(g, want.at(x, y)) > tolerance && ++bad <= 3)
        ADD_FAILURE() << what << " pixel (" << x << ", " << y << "): got " << std::hex << g << ", want "
                      << want.at(x, y);
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

// One decoding case: the fixture file, the kind handed to the decoder, the PNG it must match,
// whether that reference's opaque black counts as transparent, the per-channel tolerance, and the
// has_alpha value the decoder must report.
struct GoodCase {
  const char* file;
  uint8_t kind;
  const char* reference;
  bool black_transparent;
  int tolerance;
  uint8_t has_alpha;
};

class GoodPictureTest : public ::testing::TestWithParam<GoodCase> {};

// A good fixture must decode with no reports of any kind, report the expected has_alpha, fill a
// buffer of exactly PixelBufferBytes, and match its reference within the case's tolerance.
TEST_P(GoodPictureTest, DecodesToTheReference) {
  const GoodCase& c = GetParam();
  const std::vector<uint8_t> bytes = TestPicture(c.file);
  Decoded d;
  Decode(c.kind, bytes, &d);
  ASSERT_TRUE(d.outcome.ok) << c.file;
  EXPECT_TRUE(d.outcome.reports.empty()) << c.file;
  EXPECT_EQ(d.picture.has_alpha, c.has_alpha) << c.file;
  // The buffer has the layers' layout: one spare row and 4 bytes.
  EXPECT_EQ(d.picture.pixels.bytes(), core::PixelBufferBytes(d.picture.width, d.picture.height));
  Pixels want = Reference(c.reference);
  if (c.black_transparent) want = BlackTransparent(want);
  ExpectPixels(want, d.picture, c.tolerance, c.file);
}

// Lossless formats must match exactly. Baseline and progressive JPEG may differ by 6 per channel,
// and lossy WebP by 16. Several fixtures share a reference, so different encodings are compared
// against one pattern.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoodPictureTest,
                         ::testing::Values(GoodCase{"rgba.png", kKindPng, "rgba.png", false, 0, 1},
                                           GoodCase{"png_palette.png", kKindPng, "p64.png", false, 0, 0},
                                           GoodCase{"png_palette_trns.png", kKindPng, "p16.png", true, 0, 1},
                                           GoodCase{"png_gray16.png", kKindPng, "gray8.png", false, 0, 0},
                                           GoodCase{"png_interlaced.png", kKindPng, "rgba.png", false, 0, 1},
                                           GoodCase{"jpeg_baseline.jpg", kKindJpg, "photo.png", false, 6, 0},
                                           GoodCase{"jpeg_progressive.jpg", kKindJpg, "photo.png", false, 6,
                                                    0},
                                           GoodCase{"gif_transparent.gif", kKindGif, "p16.png", true, 0, 1},
                                           GoodCase{"gif_interlaced.gif", kKindGif, "p64.png", false, 0, 0},
                                           GoodCase{"bmp_1.bmp", kKindBmp, "bw.png", false, 0, 0},
                                           GoodCase{"bmp_4.bmp", kKindBmp, "p16.png", false, 0, 0},
                                           GoodCase{"bmp_8.bmp", kKindBmp, "p64.png", false, 0, 0},
                                           GoodCase{"bmp_24.bmp", kKindBmp, "p16.png", false, 0, 0},
                                           GoodCase{"bmp_32.bmp", kKindBmp, "rgba.png", false, 0, 1},
                                           GoodCase{"bmp_32_v5.bmp", kKindBmp, "rgba.png", false, 0, 1},
                                           GoodCase{"webp_lossless.webp", kKindWebp, "rgba.png", false, 0, 1},
                                           GoodCase{"webp_lossy.webp", kKindWebp, "photo.png", false, 16, 0}),
                         [](const ::testing::TestParamInfo<GoodCase>& param) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so every other character becomes '_'; for example, "png_palette.png"
                           // becomes "png_palette_png".
                           std::string name = param.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(PictureDecoderTest, TransparentPixelsBecomeTransparentGrey) {
  // The four left columns of rgba.png have alpha 0 and colour; they all
  // read back as the one transparent colour.
  Decoded d;
  const std::vector<uint8_t> bytes = TestPicture("rgba.png");
  Decode(kKindPng, bytes, &d);
  ASSERT_TRUE(d.outcome.ok);
  // Every row of columns 0 to 3 is checked, whatever colour the file stored under alpha 0.
  for (int y = 0; y < d.picture.height; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.picture.PixelAt(x, y), kTransparentPixel);
  EXPECT_EQ(d.picture.PixelAt(4, 1) >> 24, 44u);  // alpha 4 * 11
}

// Every pixel of the grey JPEG must be opaque, with blue, green and red equal. The grey value must
// lie within 6 of the reference's luma, using the usual 0.299/0.587/0.114 weights; for example,
// pure red 255 gives a luma of about 76.
TEST(PictureDecoderTest, GreyJpegSpreadsTheGreyOverEveryChannel) {
  Decoded grey, colour;
  const std::vector<uint8_t> g = TestPicture("jpeg_gray.jpg");
  Decode(kKindJpg, g, &grey);
  ASSERT_TRUE(grey.outcome.ok);
  const Pixels ref = Reference("photo.png");
  ASSERT_EQ(grey.picture.width, ref.width);
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const uint32_t v = grey.picture.PixelAt(x, y);
      const int b = v & 0xFF, gg = (v >> 8) & 0xFF, r = (v >> 16) & 0xFF;
      ASSERT_EQ(v >> 24, 0xFFu);
      ASSERT_TRUE(b == gg && gg == r) << x << "," << y;
      const uint32_t c = ref.at(x, y);
      const double luma = 0.299 * ((c >> 16) & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * (c & 0xFF);
      EXPECT_NEAR(gg, luma, 6.0) << x << "," << y;
    }
  }
}

// The GIF's logical screen is 32 x 24, and its first image, 24 x 16 and drawn like p16.png, is
// placed at (4, 3). Screen pixel (4, 3) is therefore compared with reference pixel (0, 0), and
// (27, 18) with (23, 15).
TEST(PictureDecoderTest, GifImageSitsAtItsPlaceOnTheLogicalScreen) {
  Decoded d;
  const std::vector<uint8_t> bytes = TestPicture("gif_offset.gif");
  Decode(kKindGif, bytes, &d);
  ASSERT_TRUE(d.outcome.ok);
  ASSERT_EQ(d.picture.width, 32);
  ASSERT_EQ(d.picture.height, 24);
  const Pixels ref = Reference("p16.png");
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The bounds are half-open: columns 4 to 27 and rows 3 to 18 lie inside the image.
      const bool inside = x >= 4 && x < 28 && y >= 3 && y < 19;
      // What the first image does not cover stays transparent.
      EXPECT_EQ(d.picture.PixelAt(x, y), inside ? ref.at(x - 4, y - 3) : kTransparentPixel) << x << "," << y;
    }
  }
}

// PSD gives a failed outcome with the dedicated error, and no pixel buffer is left behind.
TEST(PictureDecoderTest, PsdIsRefusedWithItsError) {
  Decoded d;
  const std::vector<uint8_t> bytes = TestPicture("picture.psd");
  Decode(kKindPsd, bytes, &d);
  EXPECT_FALSE(d.outcome.ok);
  EXPECT_EQ(d.first_error(), kErrorPsdNotSupported);
  EXPECT_FALSE(d.picture.pixels);
}

// Four bytes are enough; the decoder succeeds with a 2 x 2 picture whose every pixel checked here
// is the transparent colour.
TEST(PictureDecoderTest, PsbBecomesASmallTransparentPlaceholder) {
  Decoded d;
  const std::vector<uint8_t> bytes = {'P', 'S', 'B', 0};
  Decode(kKindPsb, bytes, &d);
  ASSERT_TRUE(d.outcome.ok);
  EXPECT_EQ(d.picture.width, 2);
  EXPECT_EQ(d.picture.height, 2);
  EXPECT_EQ(d.picture.PixelAt(1, 1), kTransparentPixel);
  EXPECT_EQ(d.picture.has_alpha, 1);  // composed as transparent, not as grey
}

// Run-length-encoded 8-bit bitmaps are refused with kErrorCompressedBitmap rather than decoded.
TEST(PictureDecoderTest, CompressedEightBitBitmapIsRefused) {
  Decoded d;
  const std::vector<uint8_t> bytes = TestPicture("bmp_8_rle.bmp");
  Decode(kKindBmp, bytes, &d);
  EXPECT_FALSE(d.outcome.ok);
  EXPECT_EQ(d.first_error(), kErrorCompressedBitmap);
  EXPECT_TRUE(d.outcome.reports[0].fatal);  // bitmap reports stop the engine
}

// PNG bytes given the WebP or KCG kind fail the signature check with the message shown. Given a
// sound kind, the call fails without producing pixels.
TEST(PictureDecoderTest, WrongKindsAndSignaturesFail) {
  const std::vector<uint8_t> png = TestPicture("rgba.png");
  Decoded as_webp, as_kcg, as_sound;
  Decode(kKindWebp, png, &as_webp);
  EXPECT_EQ(as_webp.first_message(), "File Check Error.");
  Decode(kKindKcg, png, &as_kcg);
  EXPECT_EQ(as_kcg.first_message(), "File Check Error.");
  Decode(kKindWav, png, &as_sound);
  EXPECT_FALSE(as_sound.outcome.ok);
  EXPECT_FALSE(as_sound.picture.pixels);
}

// --- Bitmap headers, built byte by byte ---------------------------------------

std::vector<uint8_t> Bitmap(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                            uint32_t colours = 0, uint32_t offset = 0, size_t pixel_bytes = SIZE_MAX) {
  // For 8 bits or fewer, the palette holds the declared colour count, or 2^bits entries when none
  // is declared; deeper pictures get no palette. For example, 8 bits with 2 colours gives 2
  // entries.
  const uint32_t palette = bits <= 8 ? (colours ? colours : 1u << bits) : 0;
  // By default, pixel data starts after the 14-byte file header, the 40-byte info header and 4
  // bytes per palette entry; for example, 54 + 2 * 4 = 62.
  const uint32_t data_at = offset ? offset : 54 + palette * 4;
  // Each row is padded to a multiple of 4 bytes. For example, width 3 at 24 bits is 72 bits, and
  // (72 + 31) / 32 * 4 gives 12 bytes.
  const size_t row = (static_cast<size_t>(std::abs(width)) * bits + 31) / 32 * 4;
  // SIZE_MAX means one padded row per line. The size-limit cases pass 0 so the file holds no pixel
  // data at all, and their expected error can come only from the header.
  if (pixel_bytes == SIZE_MAX) pixel_bytes = row * static_cast<size_t>(std::abs(height));
  ByteWriter w;
  w.Text("BM");
  // The file-size field counts everything up to the end of the pixels, as written here.
  w.U32(static_cast<uint32_t>(data_at + pixel_bytes));
  w.U32(0);
  w.U32(data_at);
  // The info header's fields follow: its size, then width and height (a negative height means
  // top-down), planes, bit depth, compression, image size, two resolution words, colours used at
  // byte 46, and important colours.
  w.U32(40);
  w.I32(width);
  w.I32(height);
  w.U16(1);
  w.U16(bits);
  w.U32(compression);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(colours);
  w.U32(0);
  // Palette entries are distinct, 0x00102030 plus their index, so a test can tell which entry was
  // used; entry 1 is 0x00102031.
  for (uint32_t i = 0; i < palette; ++i) w.U32(0x00102030u + i);
  while (w.size() < data_at) w.U8(0);
  // All pixel bytes are zero, so every index is 0 and every colour is black until a test changes
  // them.
  w.Zeros(pixel_bytes);
  return w.Take();
}

// Each malformed header must fail with its own error number, leave no pixels, and produce a first
// report marked fatal.
TEST(BitmapTest, HeaderErrorsCarryTheirNumbers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t error;
  };
  // Each damaged copy starts from a valid 4 x 4, 24-bit file: one with a wrong first signature
  // byte, one missing its last pixel byte, and one cut to 30 bytes, ending right after the
  // bit-depth field.
  std::vector<uint8_t> not_bm = Bitmap(4, 4, 24);
  not_bm[0] = 'X';
  std::vector<uint8_t> cut = Bitmap(4, 4, 24);
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> header_only = Bitmap(4, 4, 24);
  header_only.resize(30);
  // Eight-bit, two colours written, 2^30 declared (colours-used at byte 46).
  std::vector<uint8_t> long_palette = Bitmap(4, 4, 8, 0, 2);
  // Byte 49 is the high byte of the little-endian colours-used field, so the count becomes
  // 0x40000002, far more than the file can hold.
  long_palette[49] = 0x40;
  const Case cases[] = {
      {"no BM", not_bm, kErrorNotBitmap},
      {"offset 10", Bitmap(4, 4, 24, 0, 0, 10), kErrorBitmapHeader},
      {"header only", header_only, kErrorBitmapHeader},
      {"width 8193", Bitmap(8193, 1, 24, 0, 0, 0, 0), kErrorPictureTooLarge},
      {"height 8193", Bitmap(1, 8193, 24, 0, 0, 0, 0), kErrorPictureTooLarge},
      {"top-down", Bitmap(4, -4, 24), kErrorTopDownBitmap},
      {"4-bit RLE", Bitmap(4, 4, 4, 2), kErrorCompressedBitmap},
      {"pixels cut short", cut, kErrorBitmapHeader},
      {"palette longer than the file", long_palette, kErrorBitmapHeader},
      {"width 0", Bitmap(0, 4, 24), kErrorBitmapHeader},
      // Depths the reader has no path for would give a blank picture.
      {"16-bit", Bitmap(3, 2, 16), kErrorBitmapHeader},
      {"2-bit", Bitmap(3, 2, 2), kErrorBitmapHeader},
      {"0-bit", Bitmap(3, 2, 0, 0, 0, 54, 24), kErrorBitmapHeader},
  };
  // Emptiness is asserted before reports[0] is read, so a case that fails without any report stops
  // the test instead of reading out of range.
  for (const Case& c : cases) {
    Decoded d;
    Decode(kKindBmp, c.file, &d);
    EXPECT_FALSE(d.outcome.ok) << c.what;
    EXPECT_EQ(d.first_error(), c.error) << c.what;
    EXPECT_FALSE(d.picture.pixels) << c.what;
    ASSERT_FALSE(d.outcome.reports.empty());
    EXPECT_TRUE(d.outcome.reports[0].fatal) << c.what;
  }
}

// A 4 x 1, 8-bit file has one 4-byte row as its last four bytes. Pixel 0 uses index 200, outside
// the two declared entries, and pixel 1 uses index 1.
TEST(BitmapTest, IndicesBeyondADeclaredShortPaletteAreOpaqueBlack) {
  // Two colours declared for an 8-bit picture whose pixels use index 200.
  std::vector<uint8_t> file = Bitmap(4, 1, 8, 0, 2);
  file[file.size() - 4] = 200;
  file[file.size() - 3] = 1;
  Decoded d;
  Decode(kKindBmp, file, &d);
  ASSERT_TRUE(d.outcome.ok);
  EXPECT_EQ(d.picture.PixelAt(0, 0), 0xFF000000u);
  // Entry 1 of the palette written by Bitmap is 0x00102031, and it is shown opaque.
  EXPECT_EQ(d.picture.PixelAt(1, 0), 0xFF102031u);
}

// --- Size limits for every format ------------------------------------------------

std::vector<uint8_t> GifHeader(uint16_t width, uint16_t height) {
  // Writes a 13-byte screen header: signature, screen width and height, then zero flags (no global
  // colour table), background index and aspect byte.
  ByteWriter w;
  w.Text("GIF89a");
  w.U16(width);
  w.U16(height);
  w.U8(0);
  w.U8(0);
  w.U8(0);
  // One 1 x 1 image at the top left, colour index 0, then the trailer.
  w.Text(",");
  w.U16(0);
  w.U16(0);
  w.U16(1);
  w.U16(1);
  w.U8(0);
  w.U8(2);     // minimum code size
  w.U8(2);     // one sub-block of two bytes
  w.U8(0x44);  // clear (4), index 0 (0), end (5) in 3-bit codes
  // This byte carries bit 8 of the code stream, the top bit of the end code.
  w.U8(0x01);
  // A zero-length sub-block ends the image data.
  w.U8(0);
  w.Text(";");
  return w.Take();
}

// Every format must refuse a side of 8193 with kErrorPictureTooLarge, and its first report must
// name the picture as it was passed to Decode.
TEST(PictureLimitTest, ASideOf8193IsRefusedBeforeAnythingIsAllocated) {
  auto png_header = [](uint32_t w, uint32_t h) {
    // Writes the PNG signature and an IHDR chunk of length 13, then width and height, then 8-bit
    // depth, colour type 6, and zero compression, filter and interlace bytes, followed by four
    // zero bytes.
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
      for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(v >> s));
    f.insert(f.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return f;
  };
  // A 56-byte KCG header: the magic, width and height, and 44 zero bytes, with no pixel data after
  // it.
  auto kcg_header = [](int32_t w, int32_t h) {
    ByteWriter b;
    b.Bytes(kKcgMagic, 4);
    b.I32(w);
    b.I32(h);
    b.Zeros(44);
    return b.Take();
  };
  // A RIFF/WEBP file holding only a VP8X chunk: 10 bytes of flags and reserved space, then canvas
  // width minus 1 and height minus 1 as 24-bit little-endian values. For example, 8193 is stored
  // as 8192, giving the bytes 00 20 00.
  auto webp_vp8x = [](uint32_t w, uint32_t h) {
    ByteWriter b;
    b.Text("RIFF");
    b.U32(22);
    b.Text("WEBPVP8X");
    b.U32(10);
    b.U32(0x10);
    for (uint32_t v : {w - 1, h - 1}) {
      b.U8(static_cast<uint8_t>(v));
      b.U8(static_cast<uint8_t>(v >> 8));
      b.U8(static_cast<uint8_t>(v >> 16));
    }
    return b.Take();
  };
  auto jpeg_sof = [](uint16_t w, uint16_t h) {
    // SOI, a baseline frame header, then nothing: the size is read first.
    std::vector<uint8_t> f = {0xFF,
                              0xD8,
                              0xFF,
                              0xC0,
                              0,
                              11,
                              8,
                              static_cast<uint8_t>(h >> 8),
                              static_cast<uint8_t>(h),
                              static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w),
                              1,
                              1,
                              0x11,
                              0};
    // A quantisation and Huffman table are needed before libjpeg reads the
    // frame: use a whole small JPEG and patch its size instead.
    (void)f;
    return f;
  };
  (void)jpeg_sof;
  // The real baseline fixture supplies the tables that libjpeg needs; only its height is changed.
  std::vector<uint8_t> jpeg = TestPicture("jpeg_baseline.jpg");
  // Patch the frame header's height (SOF0 at its marker + 5).
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    // In SOF0, the marker is followed by a 2-byte length and a precision byte, so the big-endian
    // height sits at marker + 5 and + 6. The loop bound keeps i + 6 inside the file, and only the
    // first SOF0 is patched.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0x20;  // 8193 = 0x2001
      jpeg[i + 6] = 0x01;
      break;
    }
  }
  struct Case {
    const char* what;
    uint8_t kind;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"png wide", kKindPng, png_header(8193, 1)},
      {"png high", kKindPng, png_header(1, 8193)},
      {"gif wide", kKindGif, GifHeader(8193, 1)},
      {"gif high", kKindGif, GifHeader(1, 8193)},
      {"kcg wide", kKindKcg, kcg_header(8193, 1)},
      {"kcg high", kKindKcg, kcg_header(1, 8193)},
      {"webp wide", kKindWebp, webp_vp8x(8193, 1)},
      {"webp high", kKindWebp, webp_vp8x(1, 8193)},
      {"jpeg high", kKindJpg, jpeg},
      {"bmp wide", kKindBmp, Bitmap(8193, 1, 24, 0, 0, 0, 0)},
  };
  // std::get throws if the report's first argument is not a string, which would fail the test.
  for (const Case& c : cases) {
    Decoded d;
    Decode(c.kind, c.file, &d);
    EXPECT_FALSE(d.outcome.ok) << c.what;
    EXPECT_EQ(d.first_error(), kErrorPictureTooLarge) << c.what;
    ASSERT_FALSE(d.outcome.reports.empty()) << c.what;
    EXPECT_EQ(std::get<std::string>(d.outcome.reports[0].args.at(0)), "pic\\test") << c.what;
  }
}

// 8192 is the largest side accepted. With no colour table, the lone 1 x 1 image paints (0, 0) with
// index 0, read back as opaque black, and the rest of the screen stays transparent.
TEST(PictureLimitTest, A8192Square8192PictureDecodes) {
  Decoded d;
  const std::vector<uint8_t> gif = GifHeader(8192, 8192);
  Decode(kKindGif, gif, &d);
  ASSERT_TRUE(d.outcome.ok);
  EXPECT_EQ(d.picture.width, 8192);
  EXPECT_EQ(d.picture.height, 8192);
  EXPECT_EQ(d.picture.PixelAt(0, 0), 0xFF000000u);
  EXPECT_EQ(d.picture.PixelAt(8191, 8191), kTransparentPixel);
}

// --- KCG ---------------------------------------------------------------------

std::vector<uint8_t> RgbaPixels(Pixels* want) {
  // Returns exactly image_bytes() of the decoded buffer, leaving out the spare row, so the encoder
  // gets tightly packed RGBA. The decode's success is not checked here.
  Decoded d;
  const std::vector<uint8_t> png = TestPicture("rgba.png");
  Decode(kKindPng, png, &d);
  *want = PixelsOf(d.picture);
  return std::vector<uint8_t>(d.picture.pixels.data(), d.picture.pixels.data() + d.picture.image_bytes());
}

// A quality of -1 is passed through unchanged. When encoding fails, the EXPECT records the error
// and an empty file is returned, so the later decode fails too.
std::vector<uint8_t> Kcg(const std::vector<uint8_t>& pixels, int w, int h, KcgMethod method,
                         int quality = -1) {
  std::string error;
  KcgEncodeOptions options;
  options.method = method;
  options.webp_quality = quality;
  auto file = EncodeKcg(pixels, w, h, options, &error);
  EXPECT_TRUE(file.has_value()) << error;
  return file.value_or(std::vector<uint8_t>());
}

// Runs both halves at once on two threads of its own.
class TwoThreads final : public HalfRunner {
 public:
  // Reports two workers, so the decoder hands both halves to RunHalves.
  int workers() const override { return 2; }
  // Records each call's code, runs halves 0 and 1 on separate threads, and joins both before
  // returning, so the lambdas' references to params stay valid and both halves are finished when
  // the decoder resumes.
  void RunHalves(int32_t code, const void* params) override {
    codes.push_back(code);
    std::thread a([&] { RunPictureHalf(0, params); });
    std::thread b([&] { RunPictureHalf(1, params); });
    a.join();
    b.join();
  }
  // One entry per RunHalves call, in call order.
  std::vector<int32_t> codes;
};

class KcgMethodTest : public ::testing::TestWithParam<KcgMethod> {};

// For each method, the file the writer produces must decode to the exact source pixels both in
// turn and through TwoThreads, and KCG always reports has_alpha 1.
TEST_P(KcgMethodTest, WriterAndReaderAgreeInTurnAndOnTwoWorkers) {
  Pixels want;
  const std::vector<uint8_t> pixels = RgbaPixels(&want);
  const std::vector<uint8_t> file = Kcg(pixels, want.width, want.height, GetParam());
  for (bool workers : {false, true}) {
    TwoThreads two;
    Decoded d;
    Decode(kKindKcg, file, &d, workers ? &two : nullptr);
    ASSERT_TRUE(d.outcome.ok);
    EXPECT_EQ(d.picture.has_alpha, 1);  // always
    ExpectPixels(want, d.picture, 0, "kcg");
    if (workers) {
      // With the runner, exactly one call is made, and its code is 1000 plus the method's enum
      // value; for example, method value 1 gives 1001.
      EXPECT_EQ(two.codes, std::vector<int32_t>{1000 + static_cast<int32_t>(GetParam())});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, KcgMethodTest,
                         ::testing::Values(KcgMethod::kRaw, KcgMethod::kZlib, KcgMethod::kSnappy,
                                           KcgMethod::kWebp));

// At WebP quality 95, the decoded KCG must stay within 10 per channel of the PNG it was made from.
TEST(KcgTest, LossyWebpHalvesStayClose) {
  Decoded photo;
  const std::vector<uint8_t> png = TestPicture("photo.png");
  Decode(kKindPng, png, &photo);
  const std::vector<uint8_t> pixels(photo.picture.pixels.data(),
                                    photo.picture.pixels.data() + photo.picture.image_bytes());
  const std::vector<uint8_t> file =
      Kcg(pixels, photo.picture.width, photo.picture.height, KcgMethod::kWebp, 95);
  Decoded d;
  Decode(kKindKcg, file, &d);
  ASSERT_TRUE(d.outcome.ok);
  ExpectPixels(PixelsOf(photo.picture), d.picture, 10, "lossy kcg");
}

// A 1 x 1 raw file is the 56-byte header plus 4 pixel bytes. The bytes 1, 2, 3, 4 read back as the
// word 0x04030201, with the first byte lowest.
TEST(KcgTest, OneRawPixelIs60Bytes) {
  const std::vector<uint8_t> pixel = {1, 2, 3, 4};
  const std::vector<uint8_t> file = Kcg(pixel, 1, 1, KcgMethod::kRaw);
  EXPECT_EQ(file.size(), 60u);
  Decoded d;
  Decode(kKindKcg, file, &d);
  ASSERT_TRUE(d.outcome.ok);
  EXPECT_EQ(d.picture.PixelAt(0, 0), 0x04030201u);
}

// A file laid out by hand from the format's table, independent of the writer.
std::vector<uint8_t> HandMadeKcg(int32_t w, int32_t h, uint32_t method, std::span<const uint8_t> part1,
                                 uint32_t part1_size, std::span<const uint8_t> part2, uint32_t part2_size) {
  // The layout is: magic, width, height, an unread word, method, 12 zero bytes, the first part's
  // unpacked and stored sizes, two unread words, the second part's unpacked and stored sizes, and
  // then both parts' bytes. That makes a 56-byte header.
  ByteWriter b;
  b.Text(std::string("KCG\0", 4));
  b.I32(w);
  b.I32(h);
  b.U32(0xDEADBEEF);  // not read
  b.U32(method);
  b.Zeros(12);
  b.U32(part1_size);
  b.U32(static_cast<uint32_t>(part1.size()));
  b.U32(0xFFFFFFFF);  // not read
  b.U32(0xFFFFFFFF);
  b.U32(part2_size);
  b.U32(static_cast<uint32_t>(part2.size()));
  b.Bytes(part1.data(), part1.size());
  b.Bytes(part2.data(), part2.size());
  return b.Take();
}

// The buffer is sized with zlib's compress bound and then shrunk to the n bytes actually written.
std::vector<uint8_t> Deflate(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(codecs::ZlibCompressBound(bytes.size()));
  size_t n = 0;
  EXPECT_EQ(codecs::ZlibCompress(bytes, out, &n), 0);
  out.resize(n);
  return out;
}

// Every byte differs (5, 15, up to 235), so a half placed at the wrong offset shows. The 7 + 17
// split cuts the second pixel after its third byte.
TEST(KcgTest, HalvesSplitAtAnOddBytePositionDecode) {
  // 3 x 2 pixels, 24 bytes, split after 7 bytes.
  std::vector<uint8_t> pixels(24);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 10 + 5);
  const std::span<const uint8_t> all(pixels);
  const std::vector<uint8_t> file =
      HandMadeKcg(3, 2, 1, Deflate(all.subspan(0, 7)), 7, Deflate(all.subspan(7)), 17);
  for (bool workers : {false, true}) {
    TwoThreads two;
    Decoded d;
    Decode(kKindKcg, file, &d, workers ? &two : nullptr);
    ASSERT_TRUE(d.outcome.ok);
    EXPECT_EQ(std::vector<uint8_t>(d.picture.pixels.data(), d.picture.pixels.data() + 24), pixels);
  }
}

TEST(KcgTest, DamagedFilesEndInTheirMessages) {
  std::vector<uint8_t> pixels(24, 0x7F);
  const std::span<const uint8_t> all(pixels);
  const std::vector<uint8_t> good1 = Deflate(all.subspan(0, 12));
  const std::vector<uint8_t> good2 = Deflate(all.subspan(12));
  std::vector<uint8_t> bad1 = good1, bad2 = good2;
  // bad1 is damaged in the middle and in its last byte, and bad2 only in its last byte, which lies
  // in zlib's closing checksum.
  bad1[bad1.size() / 2] ^= 0xFF;
  bad1.back() ^= 0xFF;
  bad2.back() ^= 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;
  };
  // A method 0 file whose 20 stored bytes fall short of the 24 a 3 x 2 picture needs.
  std::vector<uint8_t> short_raw = HandMadeKcg(3, 2, 0, std::vector<uint8_t>(20), 0, {}, 0);
  std::vector<uint8_t> past_end = HandMadeKcg(3, 2, 1, good1, 12, good2, 12);
  // Dropping the last byte leaves the stored sizes pointing one byte past the end of the file.
  past_end.resize(past_end.size() - 1);
  // The messages name which half failed, 1 or 2. Zlib data under method 2 fails in the first half.
  // Unpacked sizes of 12 + 13 do not equal 24, so that file fails its check before decompression
  // matters.
  const Case cases[] = {
      {"first half damaged", HandMadeKcg(3, 2, 1, bad1, 12, good2, 12), "Uncompress Status Error 1."},
      {"second half damaged", HandMadeKcg(3, 2, 1, good1, 12, bad2, 12), "Uncompress Status Error 2."},
      {"snappy damaged", HandMadeKcg(3, 2, 2, good1, 12, good2, 12), "Uncompress Status Error 1."},
      {"halves do not make the picture", HandMadeKcg(3, 2, 1, good1, 12, good2, 13), "File Check Error."},
      {"stored bytes past the end", past_end, "File Check Error."},
      {"raw pixels cut short", short_raw, "File Check Error."},
      {"zero width", HandMadeKcg(0, 2, 0, {}, 0, {}, 0), "File Check Error."},
  };
  // Each damaged file must give the same message and no pixels, whether decoded in turn or on two
  // threads.
  for (const Case& c : cases) {
    for (bool workers : {false, true}) {
      TwoThreads two;
      Decoded d;
      Decode(kKindKcg, c.file, &d, workers ? &two : nullptr);
      EXPECT_FALSE(d.outcome.ok) << c.what;
      EXPECT_EQ(d.first_message(), c.message) << c.what;
      EXPECT_FALSE(d.picture.pixels) << c.what;
    }
  }
}

// Method 9 is accepted: the picture is allocated, nothing is written into it, and it reads back as
// the transparent colour.
TEST(KcgTest, AnUnknownMethodGivesTheAllocatedPicture) {
  const std::vector<uint8_t> file = HandMadeKcg(2, 2, 9, {}, 0, {}, 0);
  Decoded d;
  Decode(kKindKcg, file, &d);
  ASSERT_TRUE(d.outcome.ok);
  EXPECT_EQ(d.picture.PixelAt(1, 1), kTransparentPixel);
}

// The writer returns no file for WebP at 1 x 1, for zero width, or for a buffer holding fewer
// bytes than width x height x 4.
TEST(KcgTest, WriterRefusesWhatItCannotStore) {
  std::string error;
  const std::vector<uint8_t> one(4);
  KcgEncodeOptions webp;
  webp.method = KcgMethod::kWebp;
  EXPECT_FALSE(EncodeKcg(one, 1, 1, webp, &error));
  EXPECT_FALSE(EncodeKcg(one, 0, 1, KcgEncodeOptions(), &error));
  EXPECT_FALSE(EncodeKcg(one, 2, 1, KcgEncodeOptions(), &error));  // fewer pixels than 2 x 1
  // A one-row picture splits its row; WebP halves then hold half a row each.
  std::vector<uint8_t> row(5 * 4);
  // Distinct bytes (1, 8, 15 and so on) with every alpha byte set to 255; the comparison below is
  // exact for all four methods.
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 3; i < row.size(); i += 4) row[i] = 255;
  for (KcgMethod m : {KcgMethod::kRaw, KcgMethod::kZlib, KcgMethod::kSnappy, KcgMethod::kWebp}) {
    KcgEncodeOptions o;
    o.method = m;
    auto file = EncodeKcg(row, 5, 1, o, &error);
    ASSERT_TRUE(file) << error;
    Decoded d;
    Decode(kKindKcg, *file, &d);
    ASSERT_TRUE(d.outcome.ok);
    EXPECT_EQ(std::vector<uint8_t>(d.picture.pixels.data(), d.picture.pixels.data() + row.size()), row);
  }
}

// --- Hostile copies of every fixture -----------------------------------------------

struct HostileCase {
  // A fixture file and the kind it is decoded as.
  const char* file;
  uint8_t kind;
};

class HostilePictureTest : public ::testing::TestWithParam<HostileCase> {};

// Truncated at every length and with bytes flipped at random: the decoder
// either succeeds with a whole picture or fails without pixels and with
// one of its own reports; it never reads outside the file (the sanitizer
// build checks that).
TEST_P(HostilePictureTest, DamagedCopiesFailCleanly) {
  // 0 is allowed because some failures, GIF ones for example, come with no report, so first_error
  // returns 0.
  const HostileCase& c = GetParam();
  const std::vector<uint8_t> good = TestPicture(c.file);
  const std::set<int32_t> allowed = {0,
                                     kErrorOutOfMemory,
                                     kErrorNotBitmap,
                                     kErrorBitmapHeader,
                                     kErrorCompressedBitmap,
                                     kErrorPictureTooLarge,
                                     kErrorTopDownBitmap,
                                     kErrorPngFailed,
                                     kErrorPsdNotSupported,
                                     kErrorFileMemory};
  auto check = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    // An exact-size copy, so that a read past the end is a read outside the allocation.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    // memcpy is skipped for an empty input, where bytes.data() may be null.
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    Decoded d;
    Decode(c.kind, std::span<const uint8_t>(exact.get(), bytes.size()), &d);
    // A success must carry pixels, a width from 1 to kMaxPictureSide, and a buffer no smaller than
    // PixelBufferBytes for its size. A failure must carry no pixels and an error from the allowed
    // set.
    if (d.outcome.ok) {
      ASSERT_TRUE(d.picture.pixels) << what;
      ASSERT_GE(d.picture.width, 1) << what;
      ASSERT_LE(d.picture.width, kMaxPictureSide) << what;
      ASSERT_GE(d.picture.pixels.bytes(), core::PixelBufferBytes(d.picture.width, d.picture.height)) << what;
    } else {
      ASSERT_FALSE(d.picture.pixels) << what;
      EXPECT_TRUE(allowed.count(d.first_error())) << what << " reported " << d.first_error();
    }
  };
  // Every proper prefix is tried, from the empty file up to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n)
    check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)),
          "cut at " + std::to_string(n));
  // The fixed seed repeats the same damage on every run. Each round changes 1 to 4 bytes by XOR
  // with a value from 1 to 255, so each flip alters its byte, though two flips can land on the
  // same byte.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f)
      bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    check(bytes, "flip round " + std::to_string(round));
  }
}

// PSD is included, so its refusal must also hold on damaged copies.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostilePictureTest,
    ::testing::Values(HostileCase{"rgba.png", kKindPng}, HostileCase{"png_palette_trns.png", kKindPng},
                      HostileCase{"png_interlaced.png", kKindPng}, HostileCase{"jpeg_baseline.jpg", kKindJpg},
                      HostileCase{"jpeg_progressive.jpg", kKindJpg}, HostileCase{"jpeg_gray.jpg", kKindJpg},
                      HostileCase{"gif_transparent.gif", kKindGif},
                      HostileCase{"gif_interlaced.gif", kKindGif}, HostileCase{"gif_offset.gif", kKindGif},
                      HostileCase{"bmp_1.bmp", kKindBmp}, HostileCase{"bmp_4.bmp", kKindBmp},
                      HostileCase{"bmp_8.bmp", kKindBmp}, HostileCase{"bmp_32.bmp", kKindBmp},
                      HostileCase{"webp_lossless.webp", kKindWebp}, HostileCase{"webp_lossy.webp", kKindWebp},
                      HostileCase{"picture.psd", kKindPsd}),
    [](const ::testing::TestParamInfo<HostileCase>& param) {
      std::string name = param.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Unlike the fixtures, every cut KCG file must fail. A flipped byte may still decode, for instance
// inside raw pixels, so only failures are checked, and then for having no pixels.
TEST(HostileKcgTest, DamagedCopiesOfEveryMethodFailCleanly) {
  Pixels want;
  const std::vector<uint8_t> pixels = RgbaPixels(&want);
  std::mt19937 random(777);
  for (KcgMethod m : {KcgMethod::kRaw, KcgMethod::kZlib, KcgMethod::kSnappy, KcgMethod::kWebp}) {
    const std::vector<uint8_t> good = Kcg(pixels, want.width, want.height, m);
    // Cuts are made at every length below 64 and then every 7 bytes: 0 to 63, 64, 71, 78 and so
    // on.
    for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7)) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      Decoded d;
      Decode(kKindKcg, cut, &d);
      EXPECT_FALSE(d.outcome.ok) << static_cast<int>(m) << " cut at " << n;
    }
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = good;
      bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1 + random() % 255);
      TwoThreads two;
      Decoded d;
      // Odd rounds decode through TwoThreads, even rounds without a runner.
      Decode(kKindKcg, bytes, &d, round % 2 ? &two : nullptr);
      if (!d.outcome.ok) {
        EXPECT_FALSE(d.picture.pixels);
      }
    }
  }
}

// The image is 2 x 1 with no colour table and a minimum code size of 2.
TEST(HostileGifTest, CodesBeyondTheTableFail) {
  // Clear, then code 7 with a table that holds only 0..5.
  ByteWriter w;
  w.Text("GIF89a");
  w.U16(2);
  w.U16(1);
  w.U8(0);
  w.U8(0);
  w.U8(0);
  w.Text(",");
  w.Zeros(4);
  w.U16(2);
  w.U16(1);
  w.U8(0);
  w.U8(2);
  w.U8(2);
  w.U8(0x3C);  // clear (4) = 100, 7 = 111 -> bits 111100
  w.U8(0x00);
  w.U8(0);
  w.Text(";");
  const std::vector<uint8_t> file = w.Take();
  Decoded d;
  Decode(kKindGif, file, &d);
  EXPECT_FALSE(d.outcome.ok);
  // This failure carries no report, which is why 0 is in the allowed set above.
  EXPECT_TRUE(d.outcome.reports.empty());
}

TEST(HostileGifTest, UnknownBlocksFailWithoutAReport) {
  std::vector<uint8_t> file = GifHeader(1, 1);
  // Position 13 is just after the signature and screen header, before the image. The bytes are an
  // extension introducer, an unknown label and an empty sub-block.
  file.insert(file.begin() + 13, {'!', 0x42, 0});  // an extension label nobody knows
  Decoded d;
  Decode(kKindGif, file, &d);
  EXPECT_FALSE(d.outcome.ok);
  EXPECT_TRUE(d.outcome.reports.empty());
}

// LZW codes packed the way the reader takes them: the code size grows as
// the table fills and starts over at each clear.
std::vector<uint8_t> PackLzwCodes(int min_code_size, std::initializer_list<int> codes) {
  // Codes start at min_code_size + 1 bits, and the first free table slot is clear + 2. For a
  // minimum size of 2, clear is 4, end is 5, codes are 3 bits wide and the first free slot is 6.
  const int clear = 1 << min_code_size;
  int size = min_code_size + 1;
  int next = clear + 2;
  bool first = true;
  uint32_t bits = 0;
  int count = 0;
  std::vector<uint8_t> out;
  for (int code : codes) {
    // Codes are packed least significant bit first. For example, {4, 1, 5} gives 4 + (1 << 3) + (5
    // << 6) = 332, written as the bytes 0x4C and 0x01.
    bits |= static_cast<uint32_t>(code) << count;
    count += size;
    while (count >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
    // A clear resets the code width and the next free slot, and marks the following code as the
    // first.
    if (code == clear) {
      size = min_code_size + 1;
      next = clear + 2;
      first = true;
    } else if (code != clear + 1 && !std::exchange(first, false) && next < 4096) {
      // The width grows once the next slot reaches 2^size, up to 12 bits. With a minimum size of
      // 2, the third code after a clear raises next to 8, so the fourth is written in 4 bits.
      if (++next == 1 << size && size < 12) ++size;
    }
  }
  // The last partial byte is written with its unused high bits zero.
  if (count > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

// Placement and size on the screen, and the descriptor flags byte; 0x40 selects interlaced row
// order.
struct GifImage {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  uint8_t flags = 0;
  std::vector<uint8_t> lzw;  // codes of minimum size 2, in one sub-block
};

// A GIF with a two-colour global table (black, white) and the given images.
std::vector<uint8_t> Gif(uint16_t screen_width, uint16_t screen_height, const std::vector<GifImage>& images) {
  ByteWriter w;
  w.Text("GIF89a");
  w.U16(screen_width);
  w.U16(screen_height);
  w.U8(0x80);  // global table of 2 entries
  w.U8(0);
  w.U8(0);
  w.Zeros(3);
  w.Bytes("\xFF\xFF\xFF", 3);
  for (const GifImage& image : images) {
    w.Text(",");
    w.U16(image.left);
    w.U16(image.top);
    w.U16(image.width);
    w.U16(image.height);
    w.U8(image.flags);
    w.U8(2);
    // The codes go in one sub-block whose length is a single byte, so each image's stream must be
    // 255 bytes or fewer.
    w.U8(static_cast<uint8_t>(image.lzw.size()));
    w.Bytes(image.lzw.data(), image.lzw.size());
    w.U8(0);
  }
  w.Text(";");
  return w.Take();
}

// {4, 1, 5} is clear, white, end: enough data for one pixel, whatever size the image declares.
TEST(HostileGifTest, AShownImageAbove8192IsRefusedBeforeItIsDecoded) {
  // A tiny screen and a few bytes of data: the image's own size must not
  // decide what is held for its colour indices.
  const std::vector<uint8_t> lzw = PackLzwCodes(2, {4, 1, 5});
  const std::pair<uint16_t, uint16_t> sides[] = {{65535, 65535}, {8193, 1}, {1, 8193}};
  for (auto [width, height] : sides) {
    Decoded d;
    Decode(kKindGif, Gif(1, 1, {GifImage{0, 0, width, height, 0, lzw}}), &d);
    EXPECT_FALSE(d.outcome.ok) << width << " x " << height;
    EXPECT_EQ(d.first_error(), kErrorPictureTooLarge) << width << " x " << height;
    EXPECT_FALSE(d.picture.pixels);
  }
  // Images after the first are never shown, and their size is not held against them.
  Decoded later;
  // The second image is 65535 x 65535 yet the decode succeeds, and (0, 0) shows the first image's
  // white.
  Decode(kKindGif, Gif(1, 1, {GifImage{0, 0, 1, 1, 0, lzw}, GifImage{0, 0, 65535, 65535, 0, lzw}}), &later);
  ASSERT_TRUE(later.outcome.ok);
  EXPECT_EQ(later.picture.PixelAt(0, 0), 0xFFFFFFFFu);
}

TEST(HostileGifTest, OnlyTheIndicesThatLandOnTheScreenAreDecoded) {
  // One column of three rows on a screen of fewer rows; the stream holds
  // white, white, a clear, then a code no clear may be followed by where
  // the third index would begin. Interlaced, the rows come as 0, 2, 1.
  const std::vector<uint8_t> lzw = PackLzwCodes(2, {4, 1, 1, 4, 7});
  struct Case {
    uint16_t screen_height;
    uint8_t flags;
    bool ok;
  };
  const Case cases[] = {
      {1, 0x00, true},   // row 0 only
      {2, 0x00, true},   // rows 0 and 1
      {3, 0x00, false},  // row 2 needs the damaged code
      {1, 0x40, true},   // row 0 comes first
      {2, 0x40, false},  // row 1 comes last
  };
  // Rows off the screen need no data. In plain order, a 3-row screen needs row 2, the third index.
  // Interlaced, a 2-row screen needs row 1, which is also third in the stream.
  for (const Case& c : cases) {
    Decoded d;
    Decode(kKindGif, Gif(1, c.screen_height, {GifImage{0, 0, 1, 3, c.flags, lzw}}), &d);
    EXPECT_EQ(d.outcome.ok, c.ok) << c.screen_height << " rows, flags " << int{c.flags};
    if (c.ok) {
      // The last visible row holds a white index decoded before the damaged code.
      EXPECT_EQ(d.picture.PixelAt(0, c.screen_height - 1), 0xFFFFFFFFu);
    }
  }
  // An image placed below the screen shows nothing and needs nothing.
  Decoded off;
  // The image starts at row 5 of a 1-row screen, so no index is needed and the pixel stays
  // transparent.
  Decode(kKindGif, Gif(1, 1, {GifImage{0, 5, 1, 3, 0, lzw}}), &off);
  ASSERT_TRUE(off.outcome.ok);
  EXPECT_EQ(off.picture.PixelAt(0, 0), kTransparentPixel);
}

// The kind comes from the bytes alone. Four bytes of KCG magic plus one more byte name KCG, and a
// single unknown byte gives kKindOther.
TEST(SniffTest, SignaturesNameTheirKinds) {
  EXPECT_EQ(SniffPictureKind(TestPicture("rgba.png")), kKindPng);
  EXPECT_EQ(SniffPictureKind(TestPicture("bmp_4.bmp")), kKindBmp);
  EXPECT_EQ(SniffPictureKind(TestPicture("jpeg_gray.jpg")), kKindJpg);
  EXPECT_EQ(SniffPictureKind(TestPicture("gif_offset.gif")), kKindGif);
  EXPECT_EQ(SniffPictureKind(TestPicture("webp_lossy.webp")), kKindWebp);
  EXPECT_EQ(SniffPictureKind(TestPicture("picture.psd")), kKindPsd);
  EXPECT_EQ(SniffPictureKind(std::vector<uint8_t>{'K', 'C', 'G', 0, 1}), kKindKcg);
  EXPECT_EQ(SniffPictureKind(std::vector<uint8_t>{'x'}), kKindOther);
}

}  // namespace
}  // namespace kr::resources
