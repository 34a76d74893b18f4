// The asynchronous picture loaders: the decoder thread, which decodes one
// request at a time while its requester waits, and the preload thread,
// which works through a queue of picture names that scripts announce and
// keeps the decoded pictures in the preload cache (4 groups of at most 128,
// least recently used replaced first), so that a later load copies finished
// pixels instead of decoding again.
//
//   ImageLoader loader(files, errors, {&run.waiting[kLoaderWaiting], &run.waiting[kPreloadWaiting]});
//   files.SetPreloadCache(&loader);
//   loader.Start();                  // both threads
//   loader.SetWorkerPool(&pool);     // KCG halves on two workers
//   ...  loader.DecodeImage(...)     // from the thread that runs the frame step
//   loader.Stop();                   // shutdown: nobody is left waiting
//
// Threads: DecodeImage is called by the thread that runs the frame step
// (the only one that submits jobs to the worker pool, which the decoder may
// use for it while that thread waits) and, internally, by the preload
// thread (whose requests never use the pool). The cache lock guards the
// queue and the cache and is never held while a file is read or decoded.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine_lock.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/picture.h"

namespace kr::core {
class WorkerPool;
}

namespace kr::resources {

inline constexpr int32_t kPreloadQueueSize = 1024;
inline constexpr int32_t kCacheGroups = 4;
inline constexpr int32_t kCacheSlotsPerGroup = 128;
inline constexpr size_t kMaxCachedNameBytes = 260;

// ReadCachedImage results.
inline constexpr int32_t kCacheReadFailed = -3;
// The slot went away (replaced by the preload thread) between the search
// and the read; the caller searches again.
inline constexpr int32_t kCacheEntryGone = -4;

// Set while the decoder thread, and the preload thread, waits for work (the
// frame-thread mode's waiting flags); either may be null.
struct LoaderWaitingFlags {
  std::atomic<int32_t>* decoder = nullptr;
  std::atomic<int32_t>* preload = nullptr;
};

class ImageLoader final : public PreloadCacheSource {
 public:
  ImageLoader(FileAccess& files, core::ErrorReporter& errors, LoaderWaitingFlags flags = {});
  ~ImageLoader() override;  // Stop()
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Starts the decoder and the preload thread.
  void Start();
  // Ends both threads. A requester waiting at that moment, and every later
  // one, gets its picture back without pixels; nothing stays blocked.
  void Stop();
  // The pool whose first two workers unpack KCG halves for requests of the
  // frame-step thread. Registers the jobs 1000..1003 with it.
  void SetWorkerPool(core::WorkerPool* pool);

  // Hands the file's bytes (taken from `file`) to the decoder thread and
  // waits until `image` is filled. The decoder's reports are shown on the
  // calling thread, with the script location. 0 on success; -1 when the
  // decode failed or the loader is not running (then `image` has no pixels).
  int32_t DecodeImage(std::string_view name, FileRecord& file, Picture& image, uint8_t kind);

  // Copies the cached picture a search found (file.cache_group and
  // cache_slot, checked against `name`) into `image`: a new buffer, the
  // cached size and alpha flag. 0; kCacheReadFailed after "あれ？" (a slot
  // without pixels) or engine error 104030 (no memory); kCacheEntryGone.
  int32_t ReadCachedImage(const FileRecord& file, Picture& image, std::string_view name);

  // The producer side of the preload queue (the file command checks the
  // user's preload option): appends the name for cache group `group`
  // (0..3). False when the group is not valid, the name is longer than 260
  // bytes or the queue already holds 1024 names (the request is dropped).
  bool EnqueuePreload(std::string_view name, int32_t group);

  // Frees a slot; the younger slots of the group move down by one.
  void RemoveCachedImage(int32_t group, int32_t slot);

  // PreloadCacheSource: the first slot (groups 0..3, slots oldest first)
  // whose name equals `name` without regard to case.
  std::optional<Hit> FindCached(std::string_view name) override;

  // --- Inspection -----------------------------------------------------------
  // The names of a group's slots, oldest first.
  std::vector<std::string> CachedNames(int32_t group) const;
  int32_t queued() const;
  // Waits until the preload queue is empty and no entry is being loaded;
  // false when the time ran out.
  bool WaitUntilPreloaded(std::chrono::milliseconds timeout);
  bool running() const { return started_.load() && !decoder_stopped_.load(); }

 private:
  struct CacheSlot {
    std::string name;
    core::PixelBuffer pixels;
    int32_t width = 0, height = 0;
    uint8_t has_alpha = 0;
    uint8_t kind = kKindOther;
  };
  struct QueueEntry {
    std::string name;
    int32_t group = 0;
    uint8_t resource_class = 0;  // always 0, image
  };
  // The shared slots of one decode request.
  struct Request {
    std::string name;
    std::vector<uint8_t> bytes;
    Picture* image = nullptr;
    uint8_t kind = kKindOther;
    bool use_workers = false;
    DecodeOutcome outcome;
    bool finished = false;
  };
  class PoolHalves;

  int32_t Decode(std::string_view name, FileRecord& file, Picture& image, uint8_t kind, bool use_workers,
                 bool with_location);
  void Report(const DecodeOutcome& outcome, bool with_location);
  void DecoderLoop();
  void PreloadLoop();
  void LoadPreloadEntry(const QueueEntry& entry);
  // Under cache_lock_: the slot of `group` named `name`, or -1.
  int32_t SlotOf(int32_t group, std::string_view name) const;
  void RemoveSlotLocked(int32_t group, int32_t slot);

  FileAccess& files_;
  core::ErrorReporter& errors_;
  LoaderWaitingFlags flags_;

  // Decoder thread and its hand-off.
  std::mutex decode_lock_;  // one requester at a time
  core::Event decode_request_{core::Event::Reset::kManual};
  core::Event decode_started_{core::Event::Reset::kManual};
  core::Event decoder_idle_{core::Event::Reset::kManual, true};
  Request request_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> decoder_stopped_{false};
  std::thread decoder_thread_;
  std::atomic<core::WorkerPool*> pool_{nullptr};

  // Preload thread, queue and cache.
  mutable std::mutex cache_lock_;
  std::condition_variable preload_done_;  // an entry was finished
  core::Event preload_wake_{core::Event::Reset::kAuto};
  std::vector<QueueEntry> queue_ = std::vector<QueueEntry>(kPreloadQueueSize);
  int32_t write_index_ = 0, read_index_ = 0, count_ = 0;
  bool loading_entry_ = false;
  std::array<std::vector<CacheSlot>, kCacheGroups> cache_;
  std::thread preload_thread_;
};

}  // namespace kr::resources
