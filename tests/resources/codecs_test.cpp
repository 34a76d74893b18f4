/*
 * Tests the codec wrappers against round trips and broken input: zlib with fixed and growing
 * output, PNG saving and decoding, Snappy and WebP. Test inputs come from small helpers: seeded
 * noise, mildly compressible text, a BGRA gradient picture, and PNG files written directly with
 * libpng in layouts the decoder must convert. PNG decoding is two steps. Preload reads the header
 * and reports the size and whether the file has alpha. Load then fills a BGRA buffer row by row at
 * a given pitch, and End releases the decoder. Temporary folders keep saved files apart per test
 * and are removed with their contents afterwards.
 */
#include "resources/codecs.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kr::resources::codecs {
namespace {

namespace fs = std::filesystem;

// The fixed seed makes the noise the same on every run; each byte is the low 8 bits of one
// Mersenne Twister draw.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Text-like data: compressible, but not trivially.
std::vector<uint8_t> Compressible(size_t n) {
  std::vector<uint8_t> out(n);
  std::mt19937 random(7);
  // Cycles through the 14-character phrase and raises about one byte in eight by one, so repeats
  // are frequent but not exact; for example i = 0 yields 'k' or 'l'.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>("kirano engine "[i % 14] + (random() % 8 == 0));
  return out;
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector, which the decoders then refuse.
  return {std::istreambuf_iterator<char>(in), {}};
}

// BGRA picture with varied colours and alpha.
std::vector<uint8_t> Picture(int w, int h, bool alpha) {
  // Four bytes per pixel in B, G, R, A order, sized in size_t so the product cannot overflow int.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * w + x) * 4];
      // Values wrap through the uint8_t casts; for example x = 2, y = 3 gives B 17, G 39, R 9, and
      // alpha 77 when alpha is on.
      px[0] = static_cast<uint8_t>(x * 7 + y);
      px[1] = static_cast<uint8_t>(y * 13);
      px[2] = static_cast<uint8_t>(x * y + 3);
      px[3] = alpha ? static_cast<uint8_t>(x * 31 + y * 5) : 255;
    }
  return p;
}

// --- PNG files made with libpng directly, in every layout the decoder must
// convert.

struct PngSpec {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  int interlace = PNG_INTERLACE_NONE;
  std::vector<std::vector<uint8_t>> rows;  // packed as libpng expects (16-bit big-endian)
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS for palette pictures
  bool grey_trns = false;
  uint16_t grey_trns_value = 0;
};

// libpng's write callback: each block libpng emits is appended to the vector handed over as the io
// pointer in png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Writes spec as a complete PNG into out; a libpng error longjmps back to the setjmp, which frees
// both structures and returns false.
bool EncodeWithLibpng(PngSpec& spec, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  for (auto& r : spec.rows) rows.push_back(r.data());
  // The row pointers are gathered before setjmp so that nothing built after it has to survive a
  // jump back.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type, spec.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  // Palette alpha gives one alpha value per leading palette entry; entries past its end stay
  // opaque.
  if (!spec.palette_alpha.empty())
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  // A grey tRNS names one grey sample value that decodes as fully transparent.
  if (spec.grey_trns) {
    png_color_16 value{};
    value.gray = spec.grey_trns_value;
    png_set_tRNS(png, info, nullptr, 0, &value);
  }
  png_write_info(png, info);
  // png_write_image takes every row at once and performs the Adam7 passes itself when the spec is
  // interlaced.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct Decoded {
  // Stays -1 when no decoder step has run.
  int32_t status = -1;
  int32_t width = 0, height = 0;
  bool no_alpha = false;
  std::vector<uint8_t> pixels;
  // Byte offset of pixel (x, y) is (y * width + x) * 4, computed in size_t.
  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Runs Preload and then Load with a tight pitch of width * 4, and always calls End after Load; a
// failed Preload returns at once with its status and no pixels.
Decoded DecodePng(std::span<const uint8_t> file) {
  Decoded d;
  PngDecoder decoder;
  d.status = decoder.Preload(file, &d.width, &d.height, &d.no_alpha);
  if (d.status != 0) return d;
  // Filling with 0xEE makes any byte that Load leaves unwritten show up in the comparisons.
  d.pixels.assign(static_cast<size_t>(d.width) * d.height * 4, 0xEE);
  d.status = decoder.Load(d.pixels, d.height, d.width * 4);
  decoder.End();
  return d;
}

void ExpectPixel(const Decoded& d, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  const uint8_t* p = d.At(x, y);
  EXPECT_EQ(p[0], b) << x << "," << y;
  EXPECT_EQ(p[1], g) << x << "," << y;
  EXPECT_EQ(p[2], r) << x << "," << y;
  EXPECT_EQ(p[3], a) << x << "," << y;
}

class TempFolder {
 public:
  // The test's name plus a random number keeps folders of different tests, and of repeated runs,
  // apart.
  TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("kr_codecs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// --- zlib -----------------------------------------------------------------

TEST(ZlibTest, RoundTripAndFailures) {
  const std::vector<uint8_t> data = Compressible(100000);
  // ZlibCompressBound gives room for the worst case, so this call must not fail for lack of space.
  std::vector<uint8_t> packed(ZlibCompressBound(data.size()));
  size_t packed_size = 0;
  ASSERT_EQ(ZlibCompress(data, packed, &packed_size), kZlibOk);
  // The compressible input must really shrink, or the round trip would prove little.
  ASSERT_LT(packed_size, data.size());
  packed.resize(packed_size);

  std::vector<uint8_t> out(data.size());
  size_t written = 0;
  ASSERT_EQ(ZlibUncompress(packed, out, &written), kZlibOk);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(out, data);

  std::vector<uint8_t> small(data.size() - 1);
  // One byte too few for the output is reported as a buffer error, not as damaged data.
  EXPECT_EQ(ZlibUncompress(packed, small, &written), kZlibBufferError);

  std::vector<uint8_t> damaged = packed;
  damaged[damaged.size() - 2] ^= 0x40;  // the checksum no longer fits
  EXPECT_EQ(ZlibUncompress(damaged, out, &written), kZlibDataError);
  // Half a stream ends before its checksum, which counts as a data error rather than as short
  // output.
  EXPECT_EQ(ZlibUncompress(std::span(packed).first(packed.size() / 2), out, &written), kZlibDataError);
  const std::vector<uint8_t> garbage = Noise(500, 3);
  EXPECT_EQ(ZlibUncompress(garbage, out, &written), kZlibDataError);

  std::vector<uint8_t> tiny(8);
  // Eight bytes cannot hold the compressed stream; only that it is not reported as success is
  // checked.
  EXPECT_NE(ZlibCompress(data, tiny, &written), kZlibOk);
}

TEST(ZlibTest, GrowingInflateKeepsTheContractAndHoldsOnlyWhatArrives) {
  const std::vector<uint8_t> data = Compressible(300000);
  std::vector<uint8_t> packed(ZlibCompressBound(data.size()));
  size_t packed_size = 0;
  ASSERT_EQ(ZlibCompress(data, packed, &packed_size), kZlibOk);
  packed.resize(packed_size);
  std::vector<uint8_t> damaged = packed;
  damaged[damaged.size() - 2] ^= 0x40;
  const std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  // Even empty input compresses to a valid stream with header and checksum, used below for the
  // zero-capacity case.
  std::vector<uint8_t> empty_packed(ZlibCompressBound(0));
  ASSERT_EQ(ZlibCompress({}, empty_packed, &packed_size), kZlibOk);
  empty_packed.resize(packed_size);

  struct Case {
    const char* what;
    const std::vector<uint8_t>& source;
    size_t capacity;
    int32_t expected;
    size_t size;  // of the output on success
  };
  const Case cases[] = {
      {"exact capacity", packed, data.size(), kZlibOk, data.size()},
      // A capacity far above the data: the output is the data, nothing more.
      {"capacity of 2 GiB", packed, size_t{0x7FFFFFFF}, kZlibOk, data.size()},
      {"one byte short", packed, data.size() - 1, kZlibBufferError, 0},
      {"damaged checksum", damaged, data.size(), kZlibDataError, 0},
      {"cut in half", cut, size_t{0x7FFFFFFF}, kZlibDataError, 0},
      {"empty stream, no capacity", empty_packed, 0, kZlibOk, 0},
      {"no data", {}, 100, kZlibDataError, 0},
  };
  for (const Case& c : cases) {
    // out starts with three bytes, so every case also shows that earlier contents are replaced;
    // after a failure out ends empty.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(ZlibUncompressGrowing(c.source, c.capacity, &out), c.expected) << c.what;
    EXPECT_EQ(out.size(), c.size) << c.what;
    // Growth by doubling from 64 KiB never holds much more than arrived.
    EXPECT_LE(out.capacity(), std::max<size_t>(2 * data.size(), 64 * 1024)) << c.what;
    // Contents are compared only where the whole data was expected; the empty-stream case has
    // nothing to compare.
    if (c.expected == kZlibOk && c.size == data.size()) {
      EXPECT_EQ(out, data) << c.what;
    }
  }
}

// --- PNG ------------------------------------------------------------------

TEST(PngTest, SaveThenLoadKeepsEveryPixel) {
  TempFolder folder;
  for (bool alpha : {true, false}) {
    // Odd sides such as 37 x 23 keep rows from lining up with any power of two.
    const int w = 37, h = 23;
    const std::vector<uint8_t> picture = Picture(w, h, alpha);
    const fs::path path = folder.path() / (alpha ? "alpha.png" : "opaque.png");
    ASSERT_EQ(SavePng(path, picture, w, h, alpha, 9), kPngSaved);
    Decoded d = DecodePng(ReadAll(path));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    // no_alpha must mirror the flag the picture was saved with.
    EXPECT_EQ(d.no_alpha, !alpha);
    EXPECT_EQ(d.pixels, picture);
  }
  // Without alpha the fourth byte is not stored: the picture reads back opaque.
  std::vector<uint8_t> translucent = Picture(5, 5, true);
  const fs::path path = folder.path() / "dropped.png";
  ASSERT_EQ(SavePng(path, translucent, 5, 5, false), kPngSaved);
  Decoded d = DecodePng(ReadAll(path));
  ASSERT_EQ(d.status, 0);
  // All 25 pixels of the 5 x 5 picture read back with alpha 255.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(d.pixels[i * 4 + 3], 255);
  // Byte 4 * 7 + 2 is the red channel of pixel 7: the colour survives although the alpha was
  // dropped.
  EXPECT_EQ(d.pixels[4 * 7 + 2], translucent[4 * 7 + 2]);
}

TEST(PngTest, SaveReplacesOnlyOnSuccessAndLeavesNoTemporary) {
  TempFolder folder;
  const fs::path path = folder.path() / "shot.png";
  // A file with other contents stands at the target, so the first save has to replace it.
  std::ofstream(path, std::ios::binary) << "old contents";
  const std::vector<uint8_t> picture = Picture(4, 4, false);

  EXPECT_EQ(SavePng(path, picture, 4, 4, false, 5), kPngSaved);
  EXPECT_EQ(DecodePng(ReadAll(path)).status, 0);

  const std::vector<uint8_t> before = ReadAll(path);
  // Width 0, width 8193 and a 10-byte span for a 4 x 4 picture that needs 64 bytes are each
  // refused before the file is touched.
  EXPECT_EQ(SavePng(path, picture, 0, 4, false), kPngBadArguments);
  EXPECT_EQ(SavePng(path, picture, 8193, 1, false), kPngBadArguments);
  EXPECT_EQ(SavePng(path, std::span(picture).first(10), 4, 4, false), kPngBadArguments);
  EXPECT_EQ(ReadAll(path), before);

  // A missing parent folder means the output file cannot be created.
  EXPECT_EQ(SavePng(folder.path() / "missing" / "shot.png", picture, 4, 4, false), kPngFileNotCreated);
  // A folder standing where the file should go cannot be replaced.
  fs::create_directories(folder.path() / "taken.png");
  EXPECT_EQ(SavePng(folder.path() / "taken.png", picture, 4, 4, false), kPngFileNotCreated);
  EXPECT_TRUE(fs::is_directory(folder.path() / "taken.png"));

  int files = 0;
  // Only regular files are counted, so the taken.png folder does not add to the total.
  for (const auto& entry : fs::directory_iterator(folder.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);  // only shot.png: every temporary is gone
  // An out-of-range level falls back to the default instead of failing.
  EXPECT_EQ(SavePng(path, picture, 4, 4, false, 42), kPngSaved);
}

TEST(PngTest, PaletteGreySixteenBitAndInterlacedLayouts) {
  struct Case {
    const char* what;
    PngSpec spec;
    bool no_alpha;
    // expected B, G, R, A of pixel (x, 0) for x = 0..3
    uint8_t expected[4][4];
  };
  std::vector<Case> cases;
  {
    PngSpec s;  // 4-bit palette with a transparent entry
    s.width = 4, s.height = 1, s.bit_depth = 4, s.color_type = PNG_COLOR_TYPE_PALETTE;
    // Only three alpha values are given, so index 3 stays opaque; expected bytes are the palette's
    // RGB in reverse order.
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    s.palette_alpha = {255, 128, 0};
    // At 4 bits, 0x01 and 0x23 hold the indices 0, 1, 2 and 3, one per pixel.
    s.rows = {{0x01, 0x23}};
    cases.push_back({"palette+tRNS", s, false, {{0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 0}, {30, 20, 10, 255}}});
  }
  {
    PngSpec s;  // 8-bit palette without transparency
    s.width = 4, s.height = 1, s.bit_depth = 8, s.color_type = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{1, 2, 3}, {4, 5, 6}};
    // Indices 1, 0, 1, 1 pick (4, 5, 6), then (1, 2, 3), then (4, 5, 6) twice.
    s.rows = {{1, 0, 1, 1}};
    cases.push_back({"palette", s, true, {{6, 5, 4, 255}, {3, 2, 1, 255}, {6, 5, 4, 255}, {6, 5, 4, 255}}});
  }
  {
    PngSpec s;  // 16-bit RGBA: each sample v * 257 scales back to v
    s.width = 4, s.height = 1, s.bit_depth = 16, s.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<uint8_t> row;
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) {
        // Both bytes hold v, so the 16-bit sample is v * 257; for example x = 1, c = 2 gives 80,
        // stored as 20560 and read back as 80.
        const uint8_t v = static_cast<uint8_t>(x * 60 + c * 10);
        row.push_back(v);
        row.push_back(v);
      }
    s.rows = {row};
    // Samples go in as R, G, B, A and come out as B, G, R, A, so x = 0 becomes {20, 10, 0, 30}.
    cases.push_back({"rgba16", s, false, {{20, 10, 0, 30}, {80, 70, 60, 90}, {140, 130, 120, 150}, {200, 190, 180, 210}}});
  }
  {
    PngSpec s;  // 16-bit grey
    s.width = 4, s.height = 1, s.bit_depth = 16, s.color_type = PNG_COLOR_TYPE_GRAY;
    // Each grey sample's two bytes are equal, so 0x8080 reads back as 128 and 0x4040 as 64.
    s.rows = {{0, 0, 0x80, 0x80, 0xFF, 0xFF, 0x40, 0x40}};
    cases.push_back({"grey16", s, true, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {64, 64, 64, 255}}});
  }
  {
    PngSpec s;  // 1-bit grey with a transparent value
    s.width = 4, s.height = 1, s.bit_depth = 1, s.color_type = PNG_COLOR_TYPE_GRAY;
    s.grey_trns = true, s.grey_trns_value = 0;
    // The top four bits 1, 0, 1, 0 give white, black, white, black, and black matches the
    // transparent value 0.
    s.rows = {{0b1010'0000}};
    cases.push_back({"grey1+tRNS", s, false, {{255, 255, 255, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}}});
  }
  {
    PngSpec s;  // grey with alpha
    s.width = 4, s.height = 1, s.bit_depth = 8, s.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    // The bytes pair up as grey then alpha, so pixel 0 is grey 10 with alpha 0.
    s.rows = {{10, 0, 20, 100, 30, 200, 40, 255}};
    cases.push_back({"grey+alpha", s, false, {{10, 10, 10, 0}, {20, 20, 20, 100}, {30, 30, 30, 200}, {40, 40, 40, 255}}});
  }
  for (Case& c : cases) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(EncodeWithLibpng(c.spec, &file)) << c.what;
    Decoded d = DecodePng(file);
    ASSERT_EQ(d.status, 0) << c.what;
    EXPECT_EQ(d.no_alpha, c.no_alpha) << c.what;
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(c.what);
      ExpectPixel(d, x, 0, c.expected[x][0], c.expected[x][1], c.expected[x][2], c.expected[x][3]);
    }
  }
}

TEST(PngTest, InterlacedPictureMatchesTheOriginal) {
  // Sides of 19 and 13 are not multiples of 8, so Adam7 passes with partial blocks must still land
  // each pixel in place.
  const int w = 19, h = 13;
  PngSpec s;
  s.width = w, s.height = h, s.color_type = PNG_COLOR_TYPE_RGB, s.interlace = PNG_INTERLACE_ADAM7;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) {
      // Rows are written as R, G, B, so the check below expects B first.
      row.push_back(static_cast<uint8_t>(x * 11));       // R
      row.push_back(static_cast<uint8_t>(y * 17));       // G
      row.push_back(static_cast<uint8_t>(x * y + 5));    // B
    }
    s.rows.push_back(row);
  }
  std::vector<uint8_t> file;
  ASSERT_TRUE(EncodeWithLibpng(s, &file));
  Decoded d = DecodePng(file);
  ASSERT_EQ(d.status, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ExpectPixel(d, x, y, static_cast<uint8_t>(x * y + 5), static_cast<uint8_t>(y * 17), static_cast<uint8_t>(x * 11),
                  255);
}

TEST(PngTest, DamagedFilesFailCleanly) {
  TempFolder folder;
  const fs::path path = folder.path() / "p.png";
  // Noise saved at level 1 barely compresses, so most of the file is picture data.
  ASSERT_EQ(SavePng(path, Noise(40 * 30 * 4, 9), 40, 30, true, 1), kPngSaved);
  const std::vector<uint8_t> file = ReadAll(path);
  ASSERT_EQ(DecodePng(file).status, 0);

  // Every cut before the end of the picture data fails in one of the two steps.
  for (size_t cut = 0; cut + 12 < file.size(); cut += 7) {
    std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(DecodePng(part).status, 0) << cut;
  }
  // A changed byte inside the picture data breaks the chunk checksum.
  std::vector<uint8_t> damaged = file;
  // The byte in the middle of the file lies in the picture data, because that data makes up most
  // of the file.
  damaged[damaged.size() / 2] ^= 0x10;
  EXPECT_NE(DecodePng(damaged).status, 0);
  const std::vector<uint8_t> noise = Noise(300, 1);
  EXPECT_NE(DecodePng(noise).status, 0);
}

// A PNG header declaring a size, with a correct checksum and no pixels.
std::vector<uint8_t> HeaderOnly(uint32_t width, uint32_t height) {
  // The PNG signature, then the IHDR chunk's length 13 and its type.
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(v >> shift));
  f.insert(f.end(), {8, 6, 0, 0, 0});
  // The checksum covers the chunk type and its 13 data bytes: 4 + 13 = 17 bytes starting at offset
  // 12.
  const uLong crc = crc32(0, f.data() + 12, 17);
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<uint8_t>(crc >> shift));
  // An IDAT with length zero and no checksum is enough for Preload, which stops there.
  f.insert(f.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});  // the header is read up to the first IDAT
  return f;
}

TEST(PngTest, SidesAboveTheCapAreRefusedAtPreload) {
  PngDecoder decoder;
  int32_t w = 0, h = 0;
  bool no_alpha = false;
  // 8193 is one above the 8192 per side that the last case accepts; each side is capped on its
  // own.
  EXPECT_NE(decoder.Preload(HeaderOnly(8193, 1), &w, &h, &no_alpha), 0);
  EXPECT_NE(decoder.Preload(HeaderOnly(1, 8193), &w, &h, &no_alpha), 0);
  EXPECT_NE(decoder.Preload(HeaderOnly(0x7FFFFFFF, 0x7FFFFFFF), &w, &h, &no_alpha), 0);
  const std::vector<uint8_t> largest = HeaderOnly(8192, 8192);
  ASSERT_EQ(decoder.Preload(largest, &w, &h, &no_alpha), 0);
  EXPECT_EQ(w, 8192);
  EXPECT_EQ(h, 8192);
  decoder.End();
  // End on an already ended decoder is expected to do nothing.
  decoder.End();  // twice is harmless
}

TEST(PngTest, LoadChecksItsBufferAndState) {
  TempFolder folder;
  const int w = 6, h = 5;
  const std::vector<uint8_t> picture = Picture(w, h, true);
  const fs::path path = folder.path() / "p.png";
  ASSERT_EQ(SavePng(path, picture, w, h, true), kPngSaved);
  const std::vector<uint8_t> file = ReadAll(path);

  PngDecoder decoder;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  // Load without a preceding Preload must fail.
  EXPECT_NE(decoder.Load(pixels, h, w * 4), 0);  // no Preload
  int32_t pw = 0, ph = 0;
  bool no_alpha = true;
  ASSERT_EQ(decoder.Preload(file, &pw, &ph, &no_alpha), 0);
  // A pitch of 23 bytes is one short of a 6-pixel row.
  EXPECT_NE(decoder.Load(pixels, h, w * 4 - 1), 0);                              // pitch below a row
  EXPECT_NE(decoder.Load(std::span(pixels).first(pixels.size() - 1), h, w * 4), 0);  // buffer short

  // Fewer rows than the picture: only those are written, with a wider pitch.
  const int pitch = w * 4 + 8;
  // pitch + w * 4 = 32 + 24 = 56 bytes: the second row needs no gap after it.
  std::vector<uint8_t> two_rows(static_cast<size_t>(pitch) + w * 4, 0xEE);
  ASSERT_EQ(decoder.Load(two_rows, 2, pitch), 0);
  EXPECT_TRUE(std::equal(picture.begin(), picture.begin() + w * 4, two_rows.begin()));
  EXPECT_TRUE(std::equal(picture.begin() + w * 4, picture.begin() + w * 8, two_rows.begin() + pitch));
  // Byte 24 is the first of the 8 gap bytes after row 0.
  EXPECT_EQ(two_rows[w * 4], 0xEE);  // the gap between rows is left alone
  // The stream was already read past two rows and is not rewound, so a full Load now fails.
  EXPECT_NE(decoder.Load(pixels, h, w * 4), 0);  // the stream is used up
}

// --- Snappy ---------------------------------------------------------------

TEST(SnappyTest, RoundTripAndDamagedInput) {
  const std::vector<uint8_t> data = Compressible(50000);
  // SnappyCompressedLength gives the largest possible output for the input size.
  std::vector<uint8_t> packed(SnappyCompressedLength(data.size()));
  size_t packed_size = 0;
  ASSERT_EQ(SnappyCompress(data, packed, &packed_size), kSnappyOk);
  packed.resize(packed_size);
  EXPECT_LT(packed_size, data.size());

  size_t length = 0;
  ASSERT_EQ(SnappyUncompressedLength(packed, &length), kSnappyOk);
  EXPECT_EQ(length, data.size());
  std::vector<uint8_t> out(length);
  size_t written = 0;
  ASSERT_EQ(SnappyUncompress(packed, out, &written), kSnappyOk);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(out, data);

  std::vector<uint8_t> small(length - 1);
  // One byte below the length the stream declares is reported as too small.
  EXPECT_EQ(SnappyUncompress(packed, small, &written), kSnappyBufferTooSmall);
  // Dropping the last 10 bytes leaves a stream shorter than it claims; only the failure is
  // checked, not its code.
  EXPECT_NE(SnappyUncompress(std::span(packed).first(packed.size() - 10), out, &written), kSnappyOk);
  const std::vector<uint8_t> garbage = Noise(1000, 5);
  EXPECT_NE(SnappyUncompress(garbage, out, &written), kSnappyOk);
  std::vector<uint8_t> short_dest(10);
  // Ten bytes cannot hold the compressed output, and the size check reports it as too small.
  EXPECT_EQ(SnappyCompress(data, short_dest, &written), kSnappyBufferTooSmall);
}

// --- WebP -----------------------------------------------------------------

TEST(WebpTest, LosslessRoundTripIsExact) {
  const int w = 33, h = 21;
  std::vector<uint8_t> picture = Picture(w, h, true);
  // Quality -1 asks for lossless encoding, which the exact comparison below relies on, even for a
  // pixel with zero alpha.
  picture[3] = 0;  // a transparent pixel keeps its colour too
  const std::vector<uint8_t> file = WebpEncode(picture, w, h, -1);
  ASSERT_FALSE(file.empty());

  int32_t fw = 0, fh = 0;
  ASSERT_TRUE(WebpGetInfo(file, &fw, &fh));
  EXPECT_EQ(fw, w);
  EXPECT_EQ(fh, h);
  // Rows wider than the picture: the padding stays untouched.
  const int stride = w * 4 + 12;
  // stride * (h - 1) + w * 4 bytes: the last row needs no padding after it.
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * (h - 1) + w * 4, 0xEE);
  ASSERT_TRUE(WebpDecode(file, pixels, stride));
  for (int y = 0; y < h; ++y)
    ASSERT_TRUE(std::equal(picture.begin() + y * w * 4, picture.begin() + (y + 1) * w * 4,
                           pixels.begin() + y * stride))
        << y;
  // Byte w * 4 is the first padding byte of row 0.
  EXPECT_EQ(pixels[w * 4], 0xEE);

  // One byte short of the needed size, and a stride 4 bytes narrower than a row, are both refused.
  EXPECT_FALSE(WebpDecode(file, std::span(pixels).first(pixels.size() - 1), stride));
  EXPECT_FALSE(WebpDecode(file, pixels, w * 4 - 4));
}

TEST(WebpTest, LossyRoundTripIsClose) {
  const int w = 64, h = 48;
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &picture[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(128 + x - y);
      p[3] = 255;
    }
  // Quality 90 is lossy; alpha has to stay 255, and colours may only drift a little on average.
  const std::vector<uint8_t> file = WebpEncode(picture, w, h, 90);
  ASSERT_FALSE(file.empty());
  std::vector<uint8_t> pixels(picture.size());
  ASSERT_TRUE(WebpDecode(file, pixels, w * 4));
  double total = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i % 4 == 3) {
      EXPECT_EQ(pixels[i], 255);
      continue;
    }
    total += std::abs(static_cast<int>(pixels[i]) - static_cast<int>(picture[i]));
  }
  // Average absolute error over the w * h * 3 colour samples, alpha left out.
  EXPECT_LT(total / (w * h * 3), 4.0);
}

TEST(WebpTest, BadInputIsRefused) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> noise = Noise(200, 11);
  EXPECT_FALSE(WebpGetInfo(noise, &w, &h));
  EXPECT_FALSE(WebpGetInfo({}, &w, &h));
  std::vector<uint8_t> pixels(64);
  EXPECT_FALSE(WebpDecode(noise, pixels, 16));

  const std::vector<uint8_t> picture = Picture(8, 8, false);
  std::vector<uint8_t> file = WebpEncode(picture, 8, 8, 50);
  ASSERT_FALSE(file.empty());
  // Half of a lossy file must fail to decode rather than give a partial picture.
  file.resize(file.size() / 2);
  std::vector<uint8_t> out(8 * 8 * 4);
  EXPECT_FALSE(WebpDecode(file, out, 32));

  // Width 8193 is above the per-side cap, and 8 x 9 needs 288 bytes where the picture has 256.
  EXPECT_TRUE(WebpEncode(picture, 8193, 1, 90).empty());
  EXPECT_TRUE(WebpEncode(picture, 8, 9, 90).empty());  // fewer pixels than the size says
}

}  // namespace
}  // namespace kr::resources::codecs
