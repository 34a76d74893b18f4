/*
 * Tests run WorkerPool jobs whose handler, RecordRange, appends the [first, end) row range each
 * worker received to a shared Parts. Sorting those ranges shows how a row span was split, since
 * workers finish in any order. Each test uses its own pool and its own Parts.
 */
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kr::core {
namespace {

struct Parts {
  std::mutex mutex;
  std::vector<std::pair<int, int>> ranges;  // sorted later
};

void RecordRange(const WorkerJob& job) {
  // The pool hands params back as const void*. The caller passed a mutable Parts, so the const is
  // cast away before the handler writes to it.
  auto* parts = static_cast<Parts*>(const_cast<void*>(job.params));
  // Workers call this at the same time, so the lock keeps the appends apart.
  std::lock_guard lock(parts->mutex);
  parts->ranges.emplace_back(job.first, job.end);
}

std::vector<std::pair<int, int>> Split(int workers, int first, int last) {
  WorkerPool pool(workers);
  pool.Register(kJobBlend101, RecordRange);
  Parts parts;
  pool.RunJob(kJobBlend101, first, last, &parts);
  std::sort(parts.ranges.begin(), parts.ranges.end());
  return parts.ranges;
}

TEST(WorkerPool, SplitsRowsEvenlyAndCoversTheRange) {
  using R = std::vector<std::pair<int, int>>;
  // A worked split: 5 rows over 4 workers gives one row each, and the last worker takes the
  // remainder, 3 to 5.
  EXPECT_EQ(Split(4, 0, 5), (R{{0, 1}, {1, 2}, {2, 3}, {3, 5}}));
  EXPECT_EQ(Split(1, 3, 20), (R{{3, 20}}));
  // With fewer rows than workers, some ranges are empty, but the handler still runs for them.
  EXPECT_EQ(Split(4, 0, 2), (R{{0, 0}, {0, 1}, {1, 1}, {1, 2}}));
  EXPECT_EQ(Split(9, 0, 8).size(), 4u);  // at most four workers
}

TEST(WorkerPool, RunsManyJobsBackToBackAndUnknownCodesDoNothing) {
  WorkerPool pool(3);
  pool.Register(kJobBlend101, RecordRange);
  Parts parts;
  for (int i = 0; i < 200; ++i) pool.RunJob(kJobBlend101, 0, 30, &parts);
  pool.RunJob(12345, 0, 30, &parts);
  pool.RunJob(999, 0, 30, &parts);
  // 200 runs across 3 workers give 600 ranges. The unregistered codes 12345 and 999 add none.
  EXPECT_EQ(parts.ranges.size(), 600u);
}

TEST(WorkerPool, HalvesRunOnTwoWorkersOrInTurnOnOne) {
  for (int workers : {1, 2, 4}) {
    WorkerPool pool(workers);
    pool.Register(kJobCopyHalves, RecordRange);
    Parts parts;
    pool.RunHalves(kJobCopyHalves, &parts);
    std::sort(parts.ranges.begin(), parts.ranges.end());
    EXPECT_EQ(parts.ranges, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}})) << workers;
  }
}

TEST(WorkerPool, StopWakesIdleWorkersWithoutRunningAJob) {
  // Parts is declared outside the block so it outlives the pool.
  Parts parts;
  {
    WorkerPool pool(4);
    pool.Register(kJobBlend101, RecordRange);
    pool.Stop();
    pool.RunJob(kJobBlend101, 0, 10, &parts);  // after the stop: nothing runs, nothing hangs
  }
  EXPECT_TRUE(parts.ranges.empty());
}

// When the system refuses a thread, the pool says so instead of ending the
// process, and the threads it had started are stopped again.
TEST(WorkerPool, AThreadThatCannotStartFailsThePool) {
  for (int startable : {0, 2, 4}) {
    SCOPED_TRACE(startable);
    WorkerPool pool(4, nullptr, startable);
    EXPECT_EQ(pool.started(), startable == 4);
    // Unless all four threads start, count() reports no workers at all.
    EXPECT_EQ(pool.count(), startable == 4 ? 4 : 0);
  }
}

}  // namespace
}  // namespace kr::core
