// The row loop: every row once on any number of threads, errors thrown again after the loop, and the
// static default schedule that the first touch of the grids relies on.
#include "framework/row_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

class RowLoopTest : public testing::Test {
 protected:
  RowLoopTest() : threads_(omp_get_max_threads()) { omp_get_schedule(&kind_, &chunk_); }
  ~RowLoopTest() override {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
  }

 private:
  int threads_;
  omp_sched_t kind_{};
  int chunk_ = 0;
};

TEST_F(RowLoopTest, EveryRowRunsOnceOnAnyNumberOfThreads) {
  struct Case {
    int threads;
    int32_t first;
    int32_t last;
  };
  const Case cases[] = {{1, 1, 100}, {4, 1, 100}, {4, 37, 41}, {3, 5, 4}, {7, 1, 3}};
  for (const Case& c : cases) {
    omp_set_num_threads(c.threads);
    std::vector<std::atomic<int>> visits(110);
    ForEachRow(c.first, c.last, [&](int32_t r) { visits[r].fetch_add(1); });
    for (int32_t r = 0; r < 110; ++r) {
      EXPECT_EQ(visits[r].load(), r >= c.first && r <= c.last ? 1 : 0)
          << c.threads << " threads, rows " << c.first << ".." << c.last << ", row " << r;
    }
  }
}

TEST_F(RowLoopTest, ACodeOrExceptionOfARowIsThrownAfterTheLoop) {
  omp_set_num_threads(4);
  int code = 0;
  try {
    ForEachRow(1, 200, [](int32_t r) {
      if (r == 150) throw 52;
    });
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 52);
  EXPECT_THROW(ForEachRow(1, 8, [](int32_t r) {
                 if (r == 3) throw std::runtime_error("row 3");
               }),
               std::runtime_error);
  // A loop without errors after a failed one runs every row.
  std::atomic<int> rows{0};
  ForEachRow(1, 50, [&](int32_t) { rows.fetch_add(1); });
  EXPECT_EQ(rows.load(), 50);
}

TEST_F(RowLoopTest, TheDefaultScheduleIsStaticInChunksOfRows) {
  if (std::getenv("OMP_SCHEDULE") != nullptr) GTEST_SKIP() << "OMP_SCHEDULE chooses the schedule";
  omp_set_schedule(omp_sched_dynamic, 1);
  UseStaticRowSchedule();
  omp_sched_t kind{};
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  EXPECT_EQ(kind, omp_sched_static);
  EXPECT_EQ(chunk, kRowChunk);
  // The same rows go to the same threads in every loop over them.
  omp_set_num_threads(4);
  std::vector<int> first(64, -1);
  std::vector<int> second(64, -2);
  ForEachRow(1, 63, [&](int32_t r) { first[r] = omp_get_thread_num(); });
  ForEachRow(1, 63, [&](int32_t r) { second[r] = omp_get_thread_num(); });
  for (int32_t r = 1; r <= 63; ++r) EXPECT_EQ(first[r], second[r]) << r;
}

}  // namespace
