// The image worker pool: one to four threads that run one job at a time,
// each on its own range of rows. Only the thread that runs the frame step
// submits jobs; RunJob returns when every worker has finished its part.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine_lock.h"

namespace kr::core {

// Job codes (the pixel work belongs to the subsystem that owns it).
enum JobCode : int32_t {
  kJobNearestScale = 11,
  kJobBilinearScale = 21,
  kJobBilinearScaleSharp = 29,
  kJobPooledBilinear = 41,
  kJobBlend101 = 101,
  kJobCopyHalves = 1000,
  kJobZlibHalves = 1001,
  kJobSnappyHalves = 1002,
  kJobWebpHalves = 1003,
};

struct WorkerJob {
  int32_t worker_index = 0;
  int32_t code = 0;
  int32_t first = 0;  // row range [first, end), or the half (0 or 1)
  int32_t end = 0;
  const void* params = nullptr;  // the job's own parameter record
};

using JobFunction = void (*)(const WorkerJob& job);

class WorkerPool {
 public:
  // `workers` is clamped to 1..4. `waiting` is the pool's shared waiting
  // flag (frame-thread mode), may be null. `startable` is how many threads
  // the system lets the pool start (tests play a system out of threads).
  WorkerPool(int workers, std::atomic<int32_t>* waiting = nullptr, int startable = 4);
  ~WorkerPool();  // stops the workers: blocked ones wake up and end without running a job
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Registers the function for a job code; unknown codes do nothing.
  void Register(int32_t code, JobFunction fn);

  // Splits [first, last) evenly: worker i gets
  // [first + i*(last-first)/N, first + (i+1)*(last-first)/N).
  void RunJob(int32_t code, int32_t first, int32_t last, const void* params);
  // Runs a job split in two halves on workers 0 and 1 (both on worker 0
  // when there is one worker).
  void RunHalves(int32_t code, const void* params);

  int count() const { return static_cast<int>(workers_.size()); }
  // False when a worker thread could not be started; the pool is then
  // stopped and start-up fails.
  bool started() const { return started_; }
  void Stop();

 private:
  struct Worker {
    Event start{Event::Reset::kAuto};
    Event idle{Event::Reset::kManual, true};
    WorkerJob job;
    std::thread thread;
  };
  void Loop(Worker* w);
  void Dispatch(Worker* w, const WorkerJob& job);

  std::vector<std::unique_ptr<Worker>> workers_;
  JobFunction table_[2048] = {};
  // Set only by Stop: a fatal error report sets the engine's stop flag and a
  // later report may clear it again, so the pool keeps its own exit signal.
  std::atomic<bool> exit_{false};
  std::atomic<int32_t>* waiting_;
  bool started_ = true;
};

}  // namespace kr::core
