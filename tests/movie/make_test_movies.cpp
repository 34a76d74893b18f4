// Writes the movies and frame sequences the movie script tests play, into
// the folder given on the command line (the build runs it; nothing here is
// downloaded or committed):
//
//   count.ogv       64 x 48, 60 counting frames at 30 fps (frame n in the
//                   colour of tests/movie/movie_fixtures.h), a mono 11025 Hz
//                   sound track
//   count24.ogv     the same picture, 36 frames declared at 24 fps, silent
//   wide.ogv        96 x 32, 10 counting frames, 4:4:4
//   broken.ogv      count.ogv cut off in its headers
//   noise.ogv       bytes that are no Ogg file at all
//   fake.mpg        an MPEG-1 pack header and nothing else
//   flash.swf       a few bytes standing for a Flash movie
//   seq.jsq         4 frames: 0x101010-style counting colours, frame 2 of
//                   another size (40 x 20, the others 32 x 24), no alpha
//   seq_alpha.jsq   3 frames 32 x 24 with alpha: left half opaque, right
//                   half at alpha 64
//   seq_bad.jsq     a sequence whose frame count is far beyond its tables
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie/movie_encoder.h"
#include "movie/sequence_file.h"
#include "resources/jpeg_frames.h"
#include "tests/movie/movie_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace kr::movie;

bool Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "make_test_movies: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& px, int w, int h,
                          kr::resources::JpegChannels channels) {
  return kr::resources::EncodeJpeg(px.data(), w, h, static_cast<size_t>(w) * 4, channels, 95)
      .value_or(std::vector<uint8_t>{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_movies FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  bool ok = true;

  MovieEncodeOptions count;
  count.width = 64;
  count.height = 48;
  count.quality = 56;
  count.sound_rate = 11025;
  count.sound_channels = 1;
  const std::vector<uint8_t> count_movie = testing::CountingMovie(count, 60);
  ok &= Write(out / "count.ogv", count_movie);

  MovieEncodeOptions slow = count;
  slow.fps_numerator = 24;
  slow.sound_rate = 0;
  ok &= Write(out / "count24.ogv", testing::CountingMovie(slow, 36));

  MovieEncodeOptions wide = count;
  wide.width = 96;
  wide.height = 32;
  wide.layout = ChromaLayout::k444;
  wide.sound_rate = 0;
  ok &= Write(out / "wide.ogv", testing::CountingMovie(wide, 10));

  ok &= Write(out / "broken.ogv", std::vector<uint8_t>(count_movie.begin(), count_movie.begin() + 120));
  std::vector<uint8_t> noise(3000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  ok &= Write(out / "noise.ogv", noise);
  ok &= Write(out / "fake.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01});
  ok &= Write(out / "flash.swf", {'F', 'W', 'S', 9, 0, 0, 0, 0});

  std::vector<SequenceFrameFiles> frames;
  for (int n = 0; n < 4; ++n) {
    const int w = n == 2 ? 40 : 32, h = n == 2 ? 20 : 24;
    frames.push_back({Jpeg(testing::FlatPicture(w, h, testing::FrameColour(n), 255, 255), w, h,
                           kr::resources::JpegChannels::kColour),
                      {}});
  }
  ok &= Write(out / "seq.jsq", WriteSequenceFile(frames, false, {32, 24, 7}).value());

  std::vector<SequenceFrameFiles> alpha_frames;
  for (int n = 0; n < 3; ++n) {
    const std::vector<uint8_t> px = testing::FlatPicture(32, 24, testing::FrameColour(n), 255, 64);
    alpha_frames.push_back({Jpeg(px, 32, 24, kr::resources::JpegChannels::kColour),
                            Jpeg(px, 32, 24, kr::resources::JpegChannels::kAlpha)});
  }
  ok &= Write(out / "seq_alpha.jsq", WriteSequenceFile(alpha_frames, true, {32, 24, -5}).value());

  std::vector<uint8_t> bad = WriteSequenceFile(frames, false, {0, 0, 0}).value();
  bad[8] = 0xFF, bad[9] = 0xFF, bad[10] = 0xFF, bad[11] = 0x7F;  // 2^31 - 1 frames
  ok &= Write(out / "seq_bad.jsq", bad);
  return ok ? 0 : 1;
}
