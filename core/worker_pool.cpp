/*
 * Runs pixel jobs on one to four threads. Each worker sleeps on its auto-reset start event, runs
 * the function registered for the job code and then sets its manual-reset idle event. A request
 * clears idle, stores the job and sets start on each worker it uses, then waits for idle on those
 * workers. Stop sets exit_, wakes every worker and joins them, after which requests return at
 * once.
 */
#include "core/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace kr::core {

WorkerPool::WorkerPool(int workers, std::atomic<int32_t>* waiting, int startable) : waiting_(waiting) {
  // Out-of-range counts are clamped, so 0 gives one worker and 9 gives four.
  int n = std::clamp(workers, 1, 4);
  for (int i = 0; i < n; ++i) {
    auto w = std::make_unique<Worker>();
    w->job.worker_index = i;
    workers_.push_back(std::move(w));
  }
  int started = 0;
  for (auto& w : workers_) {
    try {
      // Once `startable` threads are running, the next start fails with the same error a system
      // out of threads raises.
      if (started == startable) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      w->thread = std::thread([this, p = w.get()] { Loop(p); });
      ++started;
    } catch (const std::system_error&) {
      // The threads already running are stopped again.
      started_ = false;
      // Stop joins only the threads that did start and clears workers_, so count() is then 0.
      Stop();
      return;
    }
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Register(int32_t code, JobFunction fn) {
  if (code >= 0 && code < static_cast<int32_t>(std::size(table_))) table_[code] = fn;
}

void WorkerPool::Loop(Worker* w) {
  for (;;) {
    // The shared flag reads 1 only while this worker is blocked waiting for work.
    if (waiting_) waiting_->store(1, std::memory_order_release);
    w->start.Wait();
    if (waiting_) waiting_->store(0, std::memory_order_release);
    // exit_ is checked after waking, so the wake-up sent by Stop ends the loop without running a
    // job.
    if (exit_.load(std::memory_order_acquire)) break;
    WorkerJob job = w->job;
    // An unregistered or out-of-range code runs nothing, but the worker still reports idle.
    if (job.code >= 0 && job.code < static_cast<int32_t>(std::size(table_)) && table_[job.code]) table_[job.code](job);
    w->idle.Set();
  }
  // Idle is set on exit as well, so nothing waiting on this worker stays blocked.
  w->idle.Set();
}

// The requester marks the worker busy itself, so it can start every worker
// at once instead of waiting for each to wake up in turn.
void WorkerPool::Dispatch(Worker* w, const WorkerJob& job) {
  w->idle.Clear();
  w->job = job;
  w->start.Set();
}

void WorkerPool::RunJob(int32_t code, int32_t first, int32_t last, const void* params) {
  if (exit_.load()) return;
  const int64_t n = static_cast<int64_t>(workers_.size());
  // With first 0, last 10 and three workers, the parts are [0, 3), [3, 6) and [6, 10), because i *
  // span / n gives 0, 3, 6 and 10.
  const int64_t span = static_cast<int64_t>(last) - first;
  for (int64_t i = 0; i < n; ++i) {
    WorkerJob job;
    job.worker_index = static_cast<int32_t>(i);
    job.code = code;
    job.first = static_cast<int32_t>(first + i * span / n);
    job.end = static_cast<int32_t>(first + (i + 1) * span / n);
    job.params = params;
    Dispatch(workers_[static_cast<size_t>(i)].get(), job);
  }
  for (auto& w : workers_) w->idle.Wait();
}

void WorkerPool::RunHalves(int32_t code, const void* params) {
  if (exit_.load()) return;
  size_t used = std::min<size_t>(2, workers_.size());
  for (int32_t half = 0; half < 2; ++half) {
    Worker* w = workers_[static_cast<size_t>(half) % used].get();
    // A single worker must finish the first half before the second is stored, or Dispatch would
    // overwrite the job it is still running.
    if (half == 1 && used == 1) w->idle.Wait();  // one worker does both halves in turn
    Dispatch(w, WorkerJob{static_cast<int32_t>(half), code, half, half + 1, params});
  }
  for (size_t i = 0; i < used; ++i) workers_[i]->idle.Wait();
}

void WorkerPool::Stop() {
  // exchange lets only the first Stop do the work; later calls, including the destructor's, return
  // at once.
  if (exit_.exchange(true)) return;
  for (auto& w : workers_) w->start.Set();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  workers_.clear();
}

}  // namespace kr::core
