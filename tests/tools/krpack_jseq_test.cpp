// krpack jseq: JPEG frame-sequence files from a folder of pictures, read
// back with the engine's own sequence reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "movie/sequence_file.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/jpeg_frames.h"
#include "tests/support/game_folder.h"
#include "tools/krpack/krpack.h"

namespace kr::krpack {
namespace {

namespace fs = std::filesystem;

// Reads a picture from the shared test-pictures folder named by KIRANO_TEST_PICTURES, so each test
// can compare what krpack wrote with the very bytes it was given.
std::vector<uint8_t> Fixture(const std::string& name) {
  return testing::ReadFile(fs::path(KIRANO_TEST_PICTURES) / name);
}

// Runs krpack in-process: the program name is put in front as the first argument, standard output
// is thrown away, and standard error is copied into err only when a pointer is passed, so only
// tests that check a message need to ask for it.
int RunKrpack(std::vector<std::string> args, std::string* err = nullptr) {
  args.insert(args.begin(), "krpack");
  std::ostringstream out, errors;
  const int status = Main(args, out, errors);
  if (err) *err = errors.str();
  return status;
}

// One JPEG of a sequence file, unscrambled.
std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& file, uint32_t offset, uint32_t size) {
  // No bounds are checked here, so offset and size must come from the tables that
  // ReadSequenceTables returned. The call on the copy undoes the scrambling the file applies, so a
  // JPEG stored unchanged compares equal to its source.
  std::vector<uint8_t> jpeg(file.begin() + offset, file.begin() + offset + size);
  movie::ScrambleSequenceJpeg(jpeg);
  return jpeg;
}

// Every test starts from a fresh temporary folder holding four files whose names set the frame
// order a, b, c, d: a baseline JPEG, an RGBA PNG, a text file that must be skipped, and a second
// PNG that the first test expects to get an opaque alpha picture.
struct JseqTest : ::testing::Test {
  testing::TempFolder dir{"kirano-jseq"};
  fs::path frames = dir.path() / "frames";
  void SetUp() override {
    fs::create_directories(frames);
    testing::WriteFile(frames / "b.png", Fixture("rgba.png"));
    testing::WriteFile(frames / "a.jpg", Fixture("jpeg_baseline.jpg"));
    testing::WriteFile(frames / "c.txt", std::string("not a picture"));
    testing::WriteFile(frames / "d.png", Fixture("p16.png"));
  }
};

// With alpha left to its default, one frame that has alpha turns alpha on for the whole file. The
// expected values triple is the first frame's JPEG width and height followed by 0.
TEST_F(JseqTest, FramesGoInNameOrderJpegsAsTheyAreWithAlphaWhenAnyFrameHasIt) {
  const fs::path out = dir.path() / "out.jsq";
  ASSERT_EQ(RunKrpack({"jseq", "-q", "-o", out.string(), frames.string()}), kExitOk);
  const std::vector<uint8_t> file = testing::ReadFile(out);
  const std::optional<movie::SequenceTables> t = movie::ReadSequenceTables(file);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->frames.size(), 3u);  // the text file is left out
  EXPECT_EQ(t->alpha_flag, 1u);
  const std::vector<uint8_t> first = Fixture("jpeg_baseline.jpg");
  const std::optional<resources::JpegSize> size = resources::ReadJpegSize(first);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(t->values, (std::array<int32_t, 3>{size->width, size->height, 0}));
  // A JPEG frame is kept as it was, so once unscrambled it matches the source file byte for byte.
  EXPECT_EQ(Jpeg(file, t->frames[0].offset, t->frames[0].colour_size), first);
  // The PNG with alpha: its colour and its alpha come back close.
  resources::Picture rgba;
  ASSERT_TRUE(resources::DecodePicture(resources::kKindPng, Fixture("rgba.png"), rgba).ok);
  const movie::SequenceFrame& f = t->frames[1];
  ASSERT_GT(f.alpha_size, 0u);
  // Both decodes write into one RGBA buffer with the same stride: colour first, then alpha into
  // each pixel's fourth byte. The alpha picture starts right after the colour picture, at offset +
  // colour_size.
  std::vector<uint8_t> pixels(static_cast<size_t>(rgba.width) * rgba.height * 4);
  const size_t stride = static_cast<size_t>(rgba.width) * 4;
  ASSERT_TRUE(resources::DecodeJpegInto(Jpeg(file, f.offset, f.colour_size), resources::JpegChannels::kColour,
                                        pixels.data(), rgba.width, rgba.height, stride));
  ASSERT_TRUE(resources::DecodeJpegInto(Jpeg(file, f.offset + f.colour_size, f.alpha_size),
                                        resources::JpegChannels::kAlpha, pixels.data(), rgba.width,
                                        rgba.height, stride));
  // Only alpha is measured; the alpha picture goes through lossy JPEG, hence a tolerance of 24
  // steps out of 255 rather than an exact match.
  int worst_alpha = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    worst_alpha = std::max(worst_alpha, std::abs(int{pixels[i + 3]} - int{rgba.pixels.data()[i + 3]}));
  EXPECT_LE(worst_alpha, 24);
  // Frames without alpha get an opaque alpha picture.
  EXPECT_GT(t->frames[2].alpha_size, 0u);
}

// "7,-8,0x10" shows that decimal, negative and hexadecimal numbers are all accepted, giving {7,
// -8, 16}; "--alpha no" leaves every frame with an alpha size of 0, and "--quality=50" shows the
// form with '='.
TEST_F(JseqTest, OptionsChooseAlphaValuesAndQuality) {
  const fs::path out = dir.path() / "plain.jsq";
  ASSERT_EQ(RunKrpack({"jseq", "-q", "--alpha", "no", "--values", "7,-8,0x10", "--quality=50", "-o",
                       out.string(), frames.string()}),
            kExitOk);
  const std::vector<uint8_t> file = testing::ReadFile(out);
  const std::optional<movie::SequenceTables> t = movie::ReadSequenceTables(file);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->alpha_flag, 0u);
  for (const auto& f : t->frames) EXPECT_EQ(f.alpha_size, 0u);
  EXPECT_EQ(t->values, (std::array<int32_t, 3>{7, -8, 16}));
  // Without -o the file is named after the folder.
  ASSERT_EQ(RunKrpack({"jseq", "-q", (frames / "").string()}), kExitOk);
  EXPECT_TRUE(fs::exists(dir.path() / "frames.jsq"));
}

// Each row is one misuse: no folder, a quality of 0, an unknown alpha word, a values list that is
// not exactly three numbers, or a jseq option given to another command. These are usage errors,
// while a folder that does not exist is a plain failure.
TEST_F(JseqTest, WrongUseAndFoldersWithoutPictures) {
  const std::string f = frames.string();
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"jseq"}, kExitUsage},
      {{"jseq", "--quality", "0", f}, kExitUsage},
      {{"jseq", "--alpha", "maybe", f}, kExitUsage},
      {{"jseq", "--values", "1,2", f}, kExitUsage},
      {{"jseq", "--values", "1,2,3,4", f}, kExitUsage},
      {{"list", "--alpha", "yes", "x.kpf"}, kExitUsage},
      {{"jseq", "-q", (dir.path() / "nothing").string()}, kExitFailed},
  };
  // The last argument is streamed with a failure so the message shows which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(RunKrpack(c.args), c.status) << c.args.back();
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  std::string err;
  // A folder that exists but holds no pictures also fails, and the error text must say so.
  EXPECT_EQ(RunKrpack({"jseq", "-q", empty.string()}, &err), kExitFailed);
  EXPECT_NE(err.find("no pictures"), std::string::npos) << err;
}

}  // namespace
}  // namespace kr::krpack
