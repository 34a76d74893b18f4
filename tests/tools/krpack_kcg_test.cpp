// krpack's KCG conversion: the kcg command, pictures stored as KCG entries
// by create --kcg, and the engine reading such an entry from a pack into a
// layer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "graphics/layer_image.h"
#include "platform/test_platform.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/image_loader.h"
#include "resources/kcg_format.h"
#include "resources/pack_format.h"
#include "resources/pack_reader.h"
#include "resources/pack_registry.h"
#include "tests/support/game_folder.h"
#include "tests/support/test_data.h"
#include "tests/tools/krpack_test_util.h"
#include "tools/krpack/krpack.h"

namespace kr::krpack {
namespace {

namespace fs = std::filesystem;

using kr::testing::TestPicture;


// The pixels a file decodes to with the engine's decoders.
std::vector<uint8_t> PixelsOf(uint8_t kind, std::span<const uint8_t> file, int32_t* width = nullptr) {
  // A decode failure is recorded as a non-fatal test failure, and image_bytes() bytes of whatever
  // the Picture holds are still returned, so the caller's comparison fails too instead of
  // crashing.
  resources::Picture p;
  EXPECT_TRUE(resources::DecodePicture(kind, file, p).ok);
  if (width) *width = p.width;
  return std::vector<uint8_t>(p.pixels.data(), p.pixels.data() + p.image_bytes());
}

// Each test works in its own temporary folder; Path joins a relative name onto it.
class KrpackKcg : public ::testing::Test {
 protected:
  testing::TempFolder work{"krpack-kcg"};
  fs::path Path(const std::string& relative) const { return work.path() / relative; }
};

// Each of the four methods must round-trip exactly: the summary line reports the size and method,
// the header's method number matches KcgMethodFromName, and decoding the KCG gives the same pixels
// as decoding the PNG, webp included when no quality is given.
TEST_F(KrpackKcg, ConvertsPicturesWithEveryMethod) {
  testing::WriteFile(Path("title.png"), TestPicture("rgba.png"));
  testing::WriteFile(Path("tiles.bmp"), TestPicture("bmp_8.bmp"));
  const std::vector<uint8_t> png_pixels = PixelsOf(resources::kKindPng, TestPicture("rgba.png"));
  for (const char* method : {"raw", "zlib", "snappy", "webp"}) {
    Ran r = RunKrpack({"kcg", "--method", method, "-o", Path(std::string(method) + ".kcg").string(),
                       Path("title.png").string()});
    ASSERT_EQ(r.status, kExitOk) << method << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("24x16, ") + method), std::string::npos) << r.out;
    const std::vector<uint8_t> kcg = testing::ReadFile(Path(std::string(method) + ".kcg"));
    ASSERT_TRUE(resources::ReadKcgHeader(kcg));
    EXPECT_EQ(resources::ReadKcgHeader(kcg)->method, static_cast<uint32_t>(*KcgMethodFromName(method)));
    EXPECT_EQ(PixelsOf(resources::kKindKcg, kcg), png_pixels) << method;
  }
  // Without -o the picture's name gets the extension .kcg; zlib is the default.
  ASSERT_EQ(RunKrpack({"kcg", "-q", Path("tiles.bmp").string()}).status, kExitOk);
  const std::vector<uint8_t> tiles = testing::ReadFile(Path("tiles.kcg"));
  EXPECT_EQ(resources::ReadKcgHeader(tiles)->method, 1u);
  EXPECT_EQ(PixelsOf(resources::kKindKcg, tiles), PixelsOf(resources::kKindBmp, TestPicture("bmp_8.bmp")));
  // Lossy WebP halves at a chosen quality.
  testing::WriteFile(Path("photo.png"), TestPicture("photo.png"));
  // With --quality, webp becomes lossy, so the decoded pixels are only required to be the same
  // size and within 16 of the original in every byte.
  ASSERT_EQ(RunKrpack({"kcg", "-q", "--method", "webp", "--quality", "90", "-o", Path("lossy.kcg").string(),
                       Path("photo.png").string()})
                .status,
            kExitOk);
  const std::vector<uint8_t> lossy = PixelsOf(resources::kKindKcg, testing::ReadFile(Path("lossy.kcg")));
  const std::vector<uint8_t> photo = PixelsOf(resources::kKindPng, TestPicture("photo.png"));
  ASSERT_EQ(lossy.size(), photo.size());
  for (size_t i = 0; i < photo.size(); ++i) ASSERT_NEAR(lossy[i], photo[i], 16) << i;
}

// A text file and a missing file are failures; an unknown method, a quality outside webp or above
// 100, a kcg option on another command, and no input at all are usage errors. A refused input
// leaves no .kcg file behind.
TEST_F(KrpackKcg, RefusesWhatItCannotConvert) {
  testing::WriteFile(Path("notes.txt"), std::string("not a picture"));
  testing::WriteFile(Path("dot.png"), TestPicture("rgba.png"));
  EXPECT_EQ(RunKrpack({"kcg", Path("notes.txt").string()}).status, kExitFailed);
  EXPECT_EQ(RunKrpack({"kcg", Path("missing.png").string()}).status, kExitFailed);
  EXPECT_EQ(RunKrpack({"kcg", "--method", "lzma", Path("dot.png").string()}).status, kExitUsage);
  // A quality given without "--method webp" is refused, since the default method takes no quality.
  EXPECT_EQ(RunKrpack({"kcg", "--quality", "80", Path("dot.png").string()}).status, kExitUsage);
  EXPECT_EQ(RunKrpack({"kcg", "--method", "webp", "--quality", "101", Path("dot.png").string()}).status,
            kExitUsage);
  EXPECT_EQ(RunKrpack({"list", "--method", "raw", Path("p.kpf").string()}).status, kExitUsage);
  EXPECT_EQ(RunKrpack({"kcg"}).status, kExitUsage);
  EXPECT_FALSE(fs::exists(Path("notes.kcg")));
}

// "--kcg snappy" turns every picture into a KCG entry with method 2, JPEGs included, while the
// entry keeps its original name and extension. A file that is already KCG is stored as it is,
// whatever its name, so ready.png keeps method 1; anything else keeps its own kind.
TEST_F(KrpackKcg, CreateStoresPicturesAsKcgEntriesUnderTheirNames) {
  testing::WriteFile(Path("src/bg/title.png"), TestPicture("rgba.png"));
  testing::WriteFile(Path("src/photo.jpg"), TestPicture("jpeg_baseline.jpg"));
  testing::WriteFile(Path("src/readme.txt"), std::string("hello"));
  // A KCG file made beforehand is one whatever its name.
  ASSERT_EQ(RunKrpack({"kcg", "-q", "-o", Path("src/ready.png").string(), Path("src/bg/title.png").string()})
                .status,
            kExitOk);
  ASSERT_EQ(
      RunKrpack({"create", "-q", "--kcg", "snappy", Path("data.kpf").string(), Path("src").string()}).status,
      kExitOk);

  // The pack is read with the engine's reader API: header, then table, then each entry through its
  // tail_position.
  auto file = resources::PackFile::Open(Path("data.kpf"));
  resources::PackHeader header;
  std::vector<resources::PackEntry> entries;
  ASSERT_TRUE(file && resources::ReadPackHeader(*file, &header) == resources::PackStatus::kOk &&
              resources::ReadPackTable(*file, header, &entries) == resources::PackStatus::kOk);
  ASSERT_EQ(entries.size(), 4u);
  std::map<std::string, std::pair<uint8_t, std::vector<uint8_t>>> by_name;
  for (const resources::PackEntry& e : entries) {
    resources::EntryRead read = resources::ReadPackEntry(*file, e.tail_position());
    ASSERT_TRUE(read.ok()) << e.name;
    by_name[e.name] = {e.kind, read.bytes};
  }
  // The entry's name still ends in .png; only the kind field marks it as KCG.
  EXPECT_EQ(by_name["bg\\title.png"].first, resources::kKindKcg);
  EXPECT_EQ(resources::ReadKcgHeader(by_name["bg\\title.png"].second)->method, 2u);
  EXPECT_EQ(PixelsOf(resources::kKindKcg, by_name["bg\\title.png"].second),
            PixelsOf(resources::kKindPng, TestPicture("rgba.png")));
  EXPECT_EQ(by_name["photo.jpg"].first, resources::kKindKcg);
  EXPECT_EQ(by_name["ready.png"].first, resources::kKindKcg);
  EXPECT_EQ(resources::ReadKcgHeader(by_name["ready.png"].second)->method, 1u);  // left as it was
  EXPECT_EQ(by_name["readme.txt"].first, resources::kKindOther);
}

// Drives the engine's whole load path: the registry scans the game folder for packs, FileAccess
// reads through the registry, the image loader is started, and LayerImages asks for the picture
// under "BG/Title", with different case, '/' and no extension, yet it must find the entry stored
// as bg\title.png.
TEST_F(KrpackKcg, TheEngineLoadsAKcgEntryIntoALayer) {
  testing::WriteFile(Path("src/bg/title.png"), TestPicture("rgba.png"));
  fs::create_directories(Path("game"));
  ASSERT_EQ(RunKrpack({"create", "-q", "--kcg", "zlib", Path("game/data.kpf").string(), Path("src").string()})
                .status,
            kExitOk);

  // Reported lines go into a list instead of dialogs, so the test can require that loading
  // reported nothing.
  platform::RecordingDialogs dialogs;
  std::atomic<uint8_t> stop{0};
  core::ErrorReporter errors(dialogs, stop);
  std::vector<std::string> lines;
  errors.SetLineSink([&](const std::string& l) { lines.push_back(l); });
  resources::PackRegistry packs(errors);
  ASSERT_TRUE(packs.ScanGameFolder(Path("game")));
  resources::FileAccess files(errors, resources::SearchSettings{});
  files.SetGameFolder(Path("game"));
  files.SetPackSource(&packs);
  resources::ImageLoader loader(files, errors);
  // The loader is started before any layer image is requested.
  loader.Start();
  graphics::LayerImages images(files, loader, errors);

  graphics::LayerRecord record;
  // LoadLayerImage returns 0 on success.
  ASSERT_EQ(images.LoadLayerImage(record, "BG/Title"), 0);
  // The message is only streamed when the expectation fails, so lines.front() is read only when
  // the list is not empty.
  EXPECT_TRUE(lines.empty()) << lines.front();
  ASSERT_EQ(record.width, 24);
  EXPECT_EQ(record.has_alpha, 1);
  const std::vector<uint8_t> want = PixelsOf(resources::kKindPng, TestPicture("rgba.png"));
  // Only the leading want.size() bytes of the record's buffer are compared with the PNG's decoded
  // pixels.
  EXPECT_EQ(std::vector<uint8_t>(record.pixels.data(), record.pixels.data() + want.size()), want);
}

}  // namespace
}  // namespace kr::krpack
