/*
 * Runs the decoder thread and the preload thread behind one picture loader. A requester in Decode
 * puts its bytes and target picture into the shared request slots while holding decode_lock_. It
 * then blocks on the manual events decode_started_ and decoder_idle_ while DecoderLoop takes the
 * slots over, calls DecodePicture and writes the outcome back. The preload thread takes names from
 * a ring queue guarded by cache_lock_, reads and decodes each file through the same Decode path
 * without workers, and appends the pixels to its group, oldest first. Readers copy cached pixels
 * out under that lock, matching names without regard to case.
 */
#include "resources/image_loader.h"

#include <algorithm>
#include <cstring>

#include "base/sjis.h"
#include "core/worker_pool.h"

namespace kr::resources {
namespace {

// These are the preload thread's waits on preload_wake_: with an empty queue, and between two
// entries. EnqueuePreload sets the event, which ends the first wait early.
constexpr auto kEmptyQueueSleep = std::chrono::milliseconds(20);
constexpr auto kBetweenEntriesSleep = std::chrono::milliseconds(3);

// Either flag may be null; the release store publishes the value to whichever thread reads the
// flag.
void SetFlag(std::atomic<int32_t>* flag, int32_t value) {
  if (flag != nullptr) flag->store(value, std::memory_order_release);
}

// The worker pool's half jobs: the job record's `first` is the half.
void RunHalfJob(const core::WorkerJob& job) { RunPictureHalf(job.first, job.params); }

}  // namespace

// Hands the two KCG halves to the pool's first two workers.
class ImageLoader::PoolHalves final : public HalfRunner {
 public:
  explicit PoolHalves(core::WorkerPool* pool) : pool_(pool) {}
  // With no pool the runner reports zero workers, which is one of the cases where the halves are
  // decoded in turn.
  int workers() const override { return pool_ != nullptr ? pool_->count() : 0; }
  // DecoderLoop hands this runner out through options.halves only when it saw a pool.
  void RunHalves(int32_t job_code, const void* params) override { pool_->RunHalves(job_code, params); }

 private:
  core::WorkerPool* pool_;
};

ImageLoader::ImageLoader(FileAccess& files, core::ErrorReporter& errors, LoaderWaitingFlags flags)
    : files_(files), errors_(errors), flags_(flags) {
  // No thread exists yet, so nothing stands between the main thread and
  // its messages.
  SetFlag(flags_.decoder, 1);
  SetFlag(flags_.preload, 1);
}

ImageLoader::~ImageLoader() { Stop(); }

void ImageLoader::Start() {
  // Start works once: a second call while the decoder thread runs, or any call after Stop, does
  // nothing.
  if (decoder_thread_.joinable() || stopping_.load()) return;
  // Set first: the preload thread may decode an entry queued before Start
  // at once, and a decode before the loader counts as started is refused.
  started_.store(true);
  decoder_thread_ = std::thread([this] { DecoderLoop(); });
  preload_thread_ = std::thread([this] { PreloadLoop(); });
}

void ImageLoader::Stop() {
  // stopping_ is set before the events, so each loop sees it when woken and leaves; the joins then
  // wait for both threads.
  stopping_.store(true);
  decode_request_.Set();
  preload_wake_.Set();
  if (decoder_thread_.joinable()) decoder_thread_.join();
  if (preload_thread_.joinable()) preload_thread_.join();
  SetFlag(flags_.decoder, 1);
  SetFlag(flags_.preload, 1);
}

void ImageLoader::SetWorkerPool(core::WorkerPool* pool) {
  if (pool != nullptr) {
    // Every code in the range maps to RunHalfJob, which forwards the record's half and params.
    for (int32_t code = core::kJobCopyHalves; code <= core::kJobWebpHalves; ++code)
      pool->Register(code, RunHalfJob);
  }
  // Stored atomically because DecoderLoop reads it on its own thread for each request.
  pool_.store(pool);
}

// This is the frame-step path, with workers allowed and the script location shown; the preload
// thread calls Decode with both off.
int32_t ImageLoader::DecodeImage(std::string_view name, FileRecord& file, Picture& image, uint8_t kind) {
  return Decode(name, file, image, kind, /*use_workers=*/true, /*with_location=*/true);
}

int32_t ImageLoader::Decode(std::string_view name, FileRecord& file, Picture& image, uint8_t kind,
                            bool use_workers, bool with_location) {
  // The picture is emptied first so that every early return leaves it without pixels.
  image.pixels.Reset();
  image.width = 0;
  image.height = 0;
  image.has_alpha = 0;
  DecodeOutcome outcome;
  bool finished = false;
  {
    std::lock_guard lock(decode_lock_);
    image.decoding = 1;
    // When the loader is not running, the file's bytes are dropped just as they are on the path
    // that hands them over.
    if (!started_.load() || stopping_.load() || decoder_stopped_.load()) {
      image.decoding = 0;
      file.data = {};
      file.size = 0;
      return -1;
    }
    // 1.-2. Wait until the decoder is free, fill the shared slots, ask.
    decoder_idle_.Wait();
    request_.name.assign(name);
    // From here the request owns the bytes; `file` is left empty whatever the outcome.
    request_.bytes = std::move(file.data);
    file.data = {};
    file.size = 0;
    // The decoder writes straight into the caller's picture through this pointer, so the caller
    // must stay blocked until decoder_idle_ is set again.
    request_.image = &image;
    request_.kind = kind;
    request_.use_workers = use_workers;
    request_.outcome = DecodeOutcome();
    request_.finished = false;
    decode_request_.Set();
    // 3. Taken over, then finished. A decoder that ended on the way sets
    // both events, and the request comes back unfinished.
    decode_started_.Wait();
    // The requester clears this manual event, not the decoder, so the next request waits for its
    // own take-over signal.
    decode_started_.Clear();
    // The decoder cleared decoder_idle_ before setting decode_started_, so this wait lasts until
    // the decode has ended.
    decoder_idle_.Wait();
    finished = request_.finished;
    outcome = std::move(request_.outcome);
    request_.image = nullptr;
    // Clearing these keeps no stale picture address or bytes in the shared slots.
    request_.bytes = {};
  }
  image.decoding = 0;
  if (!finished) {
    image.pixels.Reset();
    image.width = image.height = 0;
    return -1;
  }
  // Reports are shown after decode_lock_ is released, so the next requester is not held while a
  // message is up.
  Report(outcome, with_location);
  return outcome.ok ? 0 : -1;
}

void ImageLoader::Report(const DecodeOutcome& outcome, bool with_location) {
  for (const DecodeReport& r : outcome.reports) {
    if (!r.message.empty()) errors_.MessageBox("", r.message);
    // An error counts as fatal only when the decoder marked it so; a report may carry a message
    // box text, an error, or both.
    if (r.error != 0) errors_.Report(Error(r.error, r.args), r.fatal, with_location);
  }
}

void ImageLoader::DecoderLoop() {
  for (;;) {
    if (stopping_.load()) break;
    // The waiting flag is up only while the loop is blocked on decode_request_.
    SetFlag(flags_.decoder, 1);
    decode_request_.Wait();
    SetFlag(flags_.decoder, 0);
    // This is cleared before decode_started_ is set, so a requester that then waits on
    // decoder_idle_ blocks until this decode ends.
    decoder_idle_.Clear();
    // Stop also sets decode_request_, so stopping_ tells shutdown apart from a real request.
    if (stopping_.load()) break;

    // Take the request over: from here the decoder owns the file's bytes.
    const std::string name = request_.name;
    std::vector<uint8_t> bytes = std::move(request_.bytes);
    Picture* image = request_.image;
    const uint8_t kind = request_.kind;
    const bool use_workers = request_.use_workers;
    decode_started_.Set();

    // The runner lives in this loop iteration; options.halves points at it only for requests that
    // allow workers while a pool is set.
    PoolHalves halves(use_workers ? pool_.load() : nullptr);
    DecodeOptions options;
    options.name = name;
    options.halves = use_workers && pool_.load() != nullptr ? &halves : nullptr;
    DecodeOutcome outcome = DecodePicture(kind, bytes, *image, options);
    // The file's bytes are freed as soon as the decode ends.
    bytes = {};

    request_.outcome = std::move(outcome);
    request_.finished = true;
    image->decoding = 0;
    // decode_request_ is manual-reset, so the decoder must clear it before signalling idle, or the
    // loop would take the same request again.
    decode_request_.Clear();
    decoder_idle_.Set();
  }
  // Whoever waits, or comes later, must not wait for ever.
  decoder_stopped_.store(true);
  SetFlag(flags_.decoder, 1);
  // Both events are set, so a requester blocked in either wait returns with request_.finished
  // still false and an empty picture.
  decode_started_.Set();
  decoder_idle_.Set();
}

void ImageLoader::PreloadLoop() {
  for (;;) {
    if (stopping_.load()) break;
    QueueEntry entry;
    bool have = false;
    {
      std::lock_guard lock(cache_lock_);
      if (count_ > 0) {
        // The entry is copied but left at the head of the queue; loading_entry_ keeps
        // WaitUntilPreloaded waiting while it is loaded.
        entry = queue_[static_cast<size_t>(read_index_)];
        loading_entry_ = true;
        have = true;
      }
    }
    if (!have) {
      SetFlag(flags_.preload, 1);
      preload_wake_.WaitFor(kEmptyQueueSleep);
      continue;
    }
    SetFlag(flags_.preload, 0);
    LoadPreloadEntry(entry);
    {
      std::lock_guard lock(cache_lock_);
      // The head advances only after the load, so count_ still includes the entry being loaded;
      // the ring wraps at kPreloadQueueSize.
      read_index_ = (read_index_ + 1) % kPreloadQueueSize;
      --count_;
      loading_entry_ = false;
    }
    preload_done_.notify_all();
    SetFlag(flags_.preload, 1);
    preload_wake_.WaitFor(kBetweenEntriesSleep);
  }
  // On exit, loading_entry_ is cleared and waiters are woken to re-check; names still queued keep
  // count_ above zero.
  SetFlag(flags_.preload, 1);
  {
    std::lock_guard lock(cache_lock_);
    loading_entry_ = false;
  }
  preload_done_.notify_all();
}

void ImageLoader::LoadPreloadEntry(const QueueEntry& entry) {
  FileRecord record;
  std::string found;
  // A name that does not resolve is skipped without a report.
  if (files_.ResolveResource(record, &found, entry.name, ResourceClass::kImage) != 0) return;
  if (record.source == FileSource::kPreloadCache && record.cache_group == entry.group) {
    // Already cached in this group: it becomes the youngest.
    std::lock_guard lock(cache_lock_);
    const int32_t slot = SlotOf(entry.group, found);
    if (slot >= 0) {
      std::vector<CacheSlot>& group = cache_[static_cast<size_t>(entry.group)];
      // Eviction removes slot 0, so the moved slot is now the last one it reaches.
      CacheSlot moved = std::move(group[static_cast<size_t>(slot)]);
      group.erase(group.begin() + slot);
      group.push_back(std::move(moved));
    }
    return;
  }
  // A picture cached for another group is refused by the read.
  if (files_.FileLoad(record, found, true, false) != 0) return;
  const uint8_t kind = record.kind;
  Picture image;
  // A picture that does not decode is not kept: a later load then reads
  // the file itself and reports what is wrong with it.
  if (Decode(found, record, image, kind, /*use_workers=*/false, /*with_location=*/false) != 0 ||
      !image.pixels)
    return;

  std::lock_guard lock(cache_lock_);
  std::vector<CacheSlot>& group = cache_[static_cast<size_t>(entry.group)];
  // A full group loses its oldest slot before the append, so no group grows past
  // kCacheSlotsPerGroup.
  if (static_cast<int32_t>(group.size()) >= kCacheSlotsPerGroup) RemoveSlotLocked(entry.group, 0);
  CacheSlot slot;
  slot.name = std::move(found);
  // The slot takes the decoded buffer over, leaving the local picture empty.
  slot.pixels = std::move(image.pixels);
  slot.width = image.width;
  slot.height = image.height;
  slot.has_alpha = image.has_alpha;
  slot.kind = kind;
  group.push_back(std::move(slot));
}

int32_t ImageLoader::ReadCachedImage(const FileRecord& file, Picture& image, std::string_view name) {
  image.pixels.Reset();
  image.width = image.height = 0;
  image.has_alpha = 0;
  std::unique_lock lock(cache_lock_);
  const int32_t g = file.cache_group;
  // A record with no valid group counts as a vanished entry, so the caller searches again.
  if (g < 0 || g >= kCacheGroups) return kCacheEntryGone;
  const std::vector<CacheSlot>& group = cache_[static_cast<size_t>(g)];
  int32_t s = file.cache_slot;
  // The preload thread may have moved or replaced slots since the search;
  // the name decides which slot is meant.
  if (s < 0 || s >= static_cast<int32_t>(group.size()) ||
      !sjis::EqualsIgnoreCase(group[static_cast<size_t>(s)].name, name))
    s = SlotOf(g, name);
  if (s < 0) return kCacheEntryGone;
  const CacheSlot& slot = group[static_cast<size_t>(s)];
  if (!slot.pixels) {
    // The lock is released before a message or error is shown.
    lock.unlock();
    errors_.MessageBox("", sjis::FromUtf8("あれ？"));
    return kCacheReadFailed;
  }
  // The copy goes to a new buffer of the same byte count, made under the lock because the preload
  // thread may erase the slot; the cached pixels stay for later reads.
  core::PixelBuffer copy = core::PixelBuffer::Allocate(slot.pixels.bytes());
  if (!copy) {
    lock.unlock();
    errors_.Report(Error(kErrorFileMemory, {std::string(name)}), false, true);
    return kCacheReadFailed;
  }
  std::memcpy(copy.data(), slot.pixels.data(), slot.pixels.bytes());
  image.pixels = std::move(copy);
  image.width = slot.width;
  image.height = slot.height;
  image.has_alpha = slot.has_alpha;
  return 0;
}

bool ImageLoader::EnqueuePreload(std::string_view name, int32_t group) {
  // These checks come before the lock, so a bad group or an overlong name never touches the queue.
  if (group < 0 || group >= kCacheGroups || name.size() > kMaxCachedNameBytes) return false;
  {
    std::lock_guard lock(cache_lock_);
    // A full ring drops the new name rather than overwriting a queued one.
    if (count_ >= kPreloadQueueSize) return false;
    QueueEntry& e = queue_[static_cast<size_t>(write_index_)];
    e.name.assign(name);
    e.group = group;
    e.resource_class = 0;
    write_index_ = (write_index_ + 1) % kPreloadQueueSize;
    ++count_;
  }
  preload_wake_.Set();
  return true;
}

void ImageLoader::RemoveCachedImage(int32_t group, int32_t slot) {
  std::lock_guard lock(cache_lock_);
  RemoveSlotLocked(group, slot);
}

void ImageLoader::RemoveSlotLocked(int32_t group, int32_t slot) {
  if (group < 0 || group >= kCacheGroups) return;
  std::vector<CacheSlot>& g = cache_[static_cast<size_t>(group)];
  // Out-of-range slots are ignored. erase shifts the younger slots down by one, so slot numbers
  // found earlier may then name other pictures.
  if (slot < 0 || slot >= static_cast<int32_t>(g.size())) return;
  g.erase(g.begin() + slot);
}

int32_t ImageLoader::SlotOf(int32_t group, std::string_view name) const {
  // The group is not range-checked here; callers pass one already checked.
  const std::vector<CacheSlot>& g = cache_[static_cast<size_t>(group)];
  for (size_t i = 0; i < g.size(); ++i)
    if (sjis::EqualsIgnoreCase(g[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

std::optional<PreloadCacheSource::Hit> ImageLoader::FindCached(std::string_view name) {
  std::lock_guard lock(cache_lock_);
  for (int32_t g = 0; g < kCacheGroups; ++g) {
    const std::vector<CacheSlot>& slots = cache_[static_cast<size_t>(g)];
    for (size_t s = 0; s < slots.size(); ++s)
      if (sjis::EqualsIgnoreCase(slots[s].name, name)) return Hit{g, static_cast<int32_t>(s), slots[s].kind};
  }
  return std::nullopt;
}

std::vector<std::string> ImageLoader::CachedNames(int32_t group) const {
  std::lock_guard lock(cache_lock_);
  std::vector<std::string> names;
  if (group < 0 || group >= kCacheGroups) return names;
  for (const CacheSlot& s : cache_[static_cast<size_t>(group)]) names.push_back(s.name);
  return names;
}

int32_t ImageLoader::queued() const {
  std::lock_guard lock(cache_lock_);
  return count_;
}

bool ImageLoader::WaitUntilPreloaded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(cache_lock_);
  // The predicate is tested under cache_lock_ on each wake; the preload thread notifies after each
  // entry and when it exits.
  return preload_done_.wait_for(lock, timeout, [&] { return count_ == 0 && !loading_entry_; });
}

}  // namespace kr::resources
