// The decoder thread's hand-off and the preload thread with its cache, over
// a real file layer on a temporary game folder.
#include "resources/image_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sjis.h"
#include "core/error_report.h"
#include "core/worker_pool.h"
#include "platform/test_platform.h"
#include "resources/kcg_format.h"
#include "tests/support/game_folder.h"
#include "tests/support/recorded_reports.h"
#include "tests/support/test_data.h"

namespace kr::resources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kr::testing::TestPicture;

// A zlib KCG picture of width x height with a pattern in every pixel.
std::vector<uint8_t> PatternKcg(int32_t width, int32_t height) {
  // Four RGBA bytes per pixel. The product is taken in size_t, so large pictures do not overflow
  // int.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // Each byte's value comes from its index. The i / 4096 term shifts the pattern from one
  // 4096-byte block to the next, so the data do not form a short repeating cycle.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  // Every alpha byte is 255, so each pixel is opaque.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  std::string error;
  // value() throws if encoding fails, which ends the test instead of writing an empty file.
  return EncodeKcg(pixels, width, height, KcgEncodeOptions{KcgMethod::kZlib, -1}, &error).value();
}

// Members are built in declaration order: errors_ needs dialogs_ and stop_, and files_ needs
// errors_. loader_ is made in the constructor body, after all of them.
class ImageLoaderTest : public ::testing::Test {
 protected:
  ImageLoaderTest() {
    // The sink takes lines_lock_ because the decoder and preload threads may report while the test
    // thread reads lines_ in Reported.
    errors_.SetLineSink([this](const std::string& line) {
      std::lock_guard lock(lines_lock_);
      lines_.push_back(line);
    });
    files_.SetGameFolder(folder_.path());
    loader_ = std::make_unique<ImageLoader>(files_, errors_,
                                            LoaderWaitingFlags{&decoder_waiting_, &preload_waiting_});
    // The loader serves as the file layer's preload cache, so resolves find pictures it holds and
    // report kPreloadCache.
    files_.SetPreloadCache(loader_.get());
  }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    testing::WriteFile(folder_.path() / name, bytes);
  }

  // Reads `name` through the file layer and decodes it on the decoder thread.
  int32_t Load(const std::string& name, Picture& picture) {
    FileRecord record;
    // -9 marks a file-layer failure, kept apart from the decoder's own return codes.
    if (files_.FileLoad(record, name, true, true) != 0) return -9;
    return loader_->DecodeImage(name, record, picture, KindFromExtension(name));
  }

  bool Reported(int32_t number) {
    std::lock_guard lock(lines_lock_);
    return kr::testing::ErrorLineCount(lines_, number) > 0;
  }

  testing::TempFolder folder_{"kr_loader"};
  platform::RecordingDialogs dialogs_;
  std::atomic<uint8_t> stop_{0};
  core::ErrorReporter errors_{dialogs_, stop_};
  std::mutex lines_lock_;
  std::vector<std::string> lines_;
  FileAccess files_{errors_, SearchSettings{}};
  std::atomic<int32_t> decoder_waiting_{0};
  std::atomic<int32_t> preload_waiting_{0};
  std::unique_ptr<ImageLoader> loader_;
};

// Both flags read 1 before Start, while idle after preloading, and after Stop; the sleep gives the
// threads time to return to waiting.
TEST_F(ImageLoaderTest, WaitingFlagsStandSetWhileNoThreadWorks) {
  EXPECT_EQ(decoder_waiting_.load(), 1);
  EXPECT_EQ(preload_waiting_.load(), 1);
  loader_->Start();
  EXPECT_TRUE(loader_->WaitUntilPreloaded(5s));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(decoder_waiting_.load(), 1);
  EXPECT_EQ(preload_waiting_.load(), 1);
  loader_->Stop();
  EXPECT_EQ(decoder_waiting_.load(), 1);
  EXPECT_EQ(preload_waiting_.load(), 1);
}

TEST_F(ImageLoaderTest, AFailedDecodeLeavesTheDecoderAvailable) {
  loader_->Start();
  Write("broken.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3});
  Write("good.png", TestPicture("rgba.png"));
  Picture broken;
  // A PNG signature followed by three junk bytes fails with -1. It leaves no pixels, resets
  // decoding to 0 and reports kErrorPngFailed.
  EXPECT_EQ(Load("broken.png", broken), -1);
  EXPECT_FALSE(broken.pixels);
  EXPECT_EQ(broken.decoding.load(), 0);
  EXPECT_TRUE(Reported(kErrorPngFailed));
  // Repeated good loads show that the decoder still serves requests after the failure.
  for (int i = 0; i < 3; ++i) {
    Picture good;
    ASSERT_EQ(Load("good.png", good), 0);
    EXPECT_EQ(good.width, 24);
    EXPECT_EQ(good.has_alpha, 1);
    EXPECT_EQ(good.PixelAt(0, 0), kTransparentPixel);
  }
}

TEST_F(ImageLoaderTest, ReportsComeWithTheirMessages) {
  loader_->Start();
  std::vector<uint8_t> kcg = PatternKcg(4, 4);
  // Corrupting the first byte makes the KCG check fail, and the box carries that check's message.
  kcg[0] = 'X';
  Write("bad.kcg", kcg);
  Picture p;
  EXPECT_EQ(Load("bad.kcg", p), -1);
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(dialogs_.boxes[0].text), "File Check Error.");
}

TEST_F(ImageLoaderTest, KcgHalvesRunOnTheWorkerPool) {
  core::WorkerPool pool(2);
  loader_->SetWorkerPool(&pool);
  loader_->Start();
  const std::vector<uint8_t> file = PatternKcg(64, 37);
  Write("big.kcg", file);
  Picture p;
  ASSERT_EQ(Load("big.kcg", p), 0);
  Picture in_turn;
  ASSERT_TRUE(DecodePicture(kKindKcg, file, in_turn).ok);
  // With a worker pool set, the loader's KCG decode must give the same bytes as DecodePicture run
  // on the calling thread.
  ASSERT_EQ(p.image_bytes(), in_turn.image_bytes());
  EXPECT_EQ(std::memcmp(p.pixels.data(), in_turn.pixels.data(), p.image_bytes()), 0);
  // The loader is stopped before the pool it uses.
  loader_->Stop();
  pool.Stop();
}

TEST_F(ImageLoaderTest, NothingWaitsForAStoppedLoader) {
  Write("good.png", TestPicture("rgba.png"));
  Picture before;
  // DecodeImage returns -1 at once, without blocking, both before Start and after Stop.
  EXPECT_EQ(Load("good.png", before), -1);  // not started yet
  loader_->Start();
  loader_->Stop();
  Picture after;
  EXPECT_EQ(Load("good.png", after), -1);
  EXPECT_FALSE(after.pixels);
}

TEST_F(ImageLoaderTest, ShutdownReleasesRequestersThatAreWaiting) {
  Write("big.kcg", PatternKcg(1024, 1024));
  Write("small.png", TestPicture("rgba.png"));
  // Each round uses a fresh loader without waiting flags and starts three requests on their own
  // threads. Once all three have read their files, it stops the loader after a delay that grows by
  // 400 microseconds per round, so Stop lands at different points in the decodes.
  for (int round = 0; round < 8; ++round) {
    auto loader = std::make_unique<ImageLoader>(files_, errors_);
    loader->Start();
    std::atomic<int> started{0};
    auto request = [&](const std::string& name) {
      return std::async(std::launch::async, [&, name] {
        FileRecord record;
        if (files_.FileLoad(record, name, true, true) != 0) return -9;
        // The counter moves only after the file is read, so Stop cannot come before a request
        // holds its bytes.
        ++started;
        Picture p;
        const int32_t r = loader->DecodeImage(name, record, p, KindFromExtension(name));
        // Whatever happened, the picture is whole or has no pixels.
        if (r != 0 && p.pixels) return -8;
        return r;
      });
    };
    std::future<int> a = request("big.kcg");
    std::future<int> b = request("small.png");
    std::future<int> c = request("big.kcg");
    while (started.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(round * 400));
    loader->Stop();
    for (std::future<int>* f : {&a, &b, &c}) {
      ASSERT_EQ(f->wait_for(10s), std::future_status::ready) << "round " << round;
      const int r = f->get();
      // Every request must finish within 10 seconds with 0 or -1; a failed one still holding
      // pixels would have returned -8.
      EXPECT_TRUE(r == 0 || r == -1) << r;
    }
  }
}

TEST_F(ImageLoaderTest, AnnouncingAPictureTwiceKeepsOneSlotAsTheYoungest) {
  Write("a.png", TestPicture("rgba.png"));
  Write("b.bmp", TestPicture("bmp_4.bmp"));
  loader_->Start();
  // Preload names resolve like image names, so "a" caches a.png; CachedNames lists a group from
  // oldest to youngest.
  ASSERT_TRUE(loader_->EnqueuePreload("a", 1));
  ASSERT_TRUE(loader_->EnqueuePreload("b", 1));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  EXPECT_EQ(loader_->CachedNames(1), (std::vector<std::string>{"a.png", "b.bmp"}));
  // Announcing A.PNG again finds the existing slot ignoring case. It moves that slot to the
  // youngest end instead of adding a second one.
  ASSERT_TRUE(loader_->EnqueuePreload("A.PNG", 1));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  EXPECT_EQ(loader_->CachedNames(1), (std::vector<std::string>{"b.bmp", "a.png"}));
  // Group 0 holds nothing, because every announcement went to group 1.
  EXPECT_TRUE(loader_->CachedNames(0).empty());
}

TEST_F(ImageLoaderTest, PicturesAnnouncedBeforeStartAreCachedOnceItRuns) {
  // The preload thread takes the queue over the moment it exists; the
  // loader must count as started by then, or its decodes are refused.
  Write("a.png", TestPicture("rgba.png"));
  Write("b.bmp", TestPicture("bmp_4.bmp"));
  // Both requests are queued before any thread exists.
  ASSERT_TRUE(loader_->EnqueuePreload("a", 1));
  ASSERT_TRUE(loader_->EnqueuePreload("b", 1));
  loader_->Start();
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  EXPECT_EQ(loader_->CachedNames(1), (std::vector<std::string>{"a.png", "b.bmp"}));
}

TEST_F(ImageLoaderTest, The129thPictureOfAGroupReplacesItsOldest) {
  const std::vector<uint8_t> tiny = TestPicture("bmp_1.bmp");
  for (int i = 0; i < 129; ++i) Write("p" + std::to_string(i) + ".bmp", tiny);
  Write("other.bmp", tiny);
  loader_->Start();
  ASSERT_TRUE(loader_->EnqueuePreload("other", 2));
  // Group 0 takes 129 pictures but keeps 128. p0, the oldest, is dropped, so the list runs from p1
  // to p128, and group 2 keeps its own picture.
  for (int i = 0; i < 129; ++i) ASSERT_TRUE(loader_->EnqueuePreload("p" + std::to_string(i), 0));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(30s));
  const std::vector<std::string> names = loader_->CachedNames(0);
  ASSERT_EQ(names.size(), 128u);
  EXPECT_EQ(names.front(), "p1.bmp");
  EXPECT_EQ(names.back(), "p128.bmp");
  EXPECT_EQ(loader_->CachedNames(2), std::vector<std::string>{"other.bmp"});
  EXPECT_FALSE(loader_->FindCached("p0.bmp"));
}

TEST_F(ImageLoaderTest, AFullQueueAndInvalidRequestsAreDropped) {
  // The loader is never started, so nothing drains the queue. The next request is refused and the
  // count stays at kPreloadQueueSize.
  for (int i = 0; i < kPreloadQueueSize; ++i) ASSERT_TRUE(loader_->EnqueuePreload("x", i % 4));
  EXPECT_FALSE(loader_->EnqueuePreload("x", 0));
  EXPECT_EQ(loader_->queued(), kPreloadQueueSize);
  // Groups 0 to 3 are accepted; 4 and -1 are refused.
  EXPECT_FALSE(loader_->EnqueuePreload("y", 4));
  EXPECT_FALSE(loader_->EnqueuePreload("y", -1));
  // A 261-character name is refused as well.
  EXPECT_FALSE(loader_->EnqueuePreload(std::string(261, 'n'), 0));
}

TEST_F(ImageLoaderTest, ACachedPictureIsCopiedNotDecodedAgain) {
  Write("pic.png", TestPicture("rgba.png"));
  loader_->Start();
  ASSERT_TRUE(loader_->EnqueuePreload("pic", 3));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  // The file is removed, so the reads below can only be served from the cache.
  fs::remove(folder_.path() / "pic.png");  // only the cache holds it now

  FileRecord record;
  std::string found;
  // An upper-case stem resolves to the cached picture, with its group and kind.
  ASSERT_EQ(files_.ResolveResource(record, &found, "PIC", ResourceClass::kImage), 0);
  EXPECT_EQ(record.source, FileSource::kPreloadCache);
  EXPECT_EQ(record.cache_group, 3);
  EXPECT_EQ(record.kind, kKindPng);
  Picture p;
  // The copy gets the size, alpha and pixels of the 24x16 picture.
  ASSERT_EQ(loader_->ReadCachedImage(record, p, found), 0);
  EXPECT_EQ(p.width, 24);
  EXPECT_EQ(p.height, 16);
  EXPECT_EQ(p.has_alpha, 1);
  EXPECT_EQ(p.pixels.bytes(), core::PixelBufferBytes(24, 16));
  EXPECT_EQ(p.PixelAt(0, 0), kTransparentPixel);

  // A slot that moved since the search is found by its name; one that went
  // away tells the caller to search again.
  record.cache_slot = 5;
  // Slot 5 does not hold pic, yet the read succeeds by looking the name up. Once group 3's slot 0
  // is removed, the read returns kCacheEntryGone.
  EXPECT_EQ(loader_->ReadCachedImage(record, p, found), 0);
  loader_->RemoveCachedImage(3, 0);
  EXPECT_EQ(loader_->ReadCachedImage(record, p, found), kCacheEntryGone);
}

TEST_F(ImageLoaderTest, PicturesThatDoNotDecodeAreNotCached) {
  Write("bad.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  loader_->Start();
  ASSERT_TRUE(loader_->EnqueuePreload("bad", 0));
  // A PNG that fails to decode and a name with no file are both left out of the cache; the bad one
  // is reported.
  ASSERT_TRUE(loader_->EnqueuePreload("missing", 0));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  EXPECT_TRUE(loader_->CachedNames(0).empty());
  EXPECT_TRUE(Reported(kErrorPngFailed));
}

TEST_F(ImageLoaderTest, APictureCachedForAnotherGroupIsRefused) {
  Write("pic.png", TestPicture("rgba.png"));
  loader_->Start();
  ASSERT_TRUE(loader_->EnqueuePreload("pic", 0));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  // pic already sits in group 0, so announcing it for group 1 leaves it only in group 0 and shows
  // the cache read error box once.
  ASSERT_TRUE(loader_->EnqueuePreload("pic", 1));
  ASSERT_TRUE(loader_->WaitUntilPreloaded(5s));
  EXPECT_EQ(loader_->CachedNames(0), std::vector<std::string>{"pic.png"});
  EXPECT_TRUE(loader_->CachedNames(1).empty());
  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(sjis::ToUtf8(dialogs_.boxes[0].text), "キャッシュ読み込みエラーです。");
}

}  // namespace
}  // namespace kr::resources
