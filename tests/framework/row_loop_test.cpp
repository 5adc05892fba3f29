// The row loop: every row once on any number of threads, errors thrown again after the loop, threads
// only for loops of enough cells, and the dynamic default schedule, under which a thread held up
// delays only its own chunk.
#include "framework/row_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class RowLoopTest : public testing::Test {
 protected:
  RowLoopTest() : threads_(omp_get_max_threads()) { omp_get_schedule(&kind_, &chunk_); }
  ~RowLoopTest() override {
    omp_set_num_threads(threads_);
    omp_set_schedule(kind_, chunk_);
    SetRowLoopColumns(0);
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
  // In threads (no columns set) and on the calling thread (200 rows of 15 cells).
  for (int32_t columns : {0, 15}) {
    SetRowLoopColumns(columns);
    int code = 0;
    try {
      ForEachRow(1, 200, [](int32_t r) {
        if (r == 150) throw 52;
      });
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 52) << columns << " columns";
  }
  SetRowLoopColumns(0);
  EXPECT_THROW(ForEachRow(1, 8,
                          [](int32_t r) {
                            if (r == 3) throw std::runtime_error("row 3");
                          }),
               std::runtime_error);
  // A loop without errors after a failed one runs every row.
  std::atomic<int> rows{0};
  ForEachRow(1, 50, [&](int32_t) { rows.fetch_add(1); });
  EXPECT_EQ(rows.load(), 50);
}

TEST_F(RowLoopTest, OnlyALoopOfEnoughCellsRunsInThreads) {
  struct Case {
    int32_t columns;
    int32_t first;
    int32_t last;
    bool threads;
  };
  constexpr int32_t kWide = static_cast<int32_t>(kThreadedRowLoopCells / 8);
  const Case cases[] = {
      {15, 1, 12, false},    // the example basin
      {kWide, 1, 8, true},   // the threshold itself
      {kWide, 3, 9, false},  // a row short of it
      {kWide, 0, 8, true},   // a row above it
      {1000, 1, 100, true},  // a large basin
      {1000, 5, 4, false},   // no rows
      {0, 1, 3, true},       // no columns set: threads
  };
  omp_set_num_threads(4);
  for (const Case& c : cases) {
    SetRowLoopColumns(c.columns);
    EXPECT_EQ(RowLoopInThreads(c.first, c.last), c.threads)
        << c.columns << " columns, rows " << c.first << ".." << c.last;
    std::vector<std::atomic<int>> visits(110);
    std::atomic<int> inThreads{0};
    ForEachRow(c.first, c.last, [&](int32_t r) {
      visits[r].fetch_add(1);
      if (omp_in_parallel()) inThreads.fetch_add(1);
    });
    const int rows = std::max(0, c.last - c.first + 1);
    EXPECT_EQ(inThreads.load(), c.threads ? rows : 0)
        << c.columns << " columns, rows " << c.first << ".." << c.last;
    for (int32_t r = 0; r < 110; ++r) EXPECT_EQ(visits[r].load(), r >= c.first && r <= c.last ? 1 : 0);
  }
}

TEST_F(RowLoopTest, OmpDynamicFalseSharesTheRowsOfEveryLoop) {
  const char* before = std::getenv("OMP_DYNAMIC");
  const std::string kept = before != nullptr ? before : "";
  omp_set_num_threads(4);
  SetRowLoopColumns(15);
  struct Case {
    const char* value;  // nullptr: not set
    bool threads;
  };
  for (const Case& c :
       {Case{"false", true}, Case{"FALSE", true}, Case{"true", false}, Case{nullptr, false}}) {
    if (c.value != nullptr) {
      setenv("OMP_DYNAMIC", c.value, 1);
    } else {
      unsetenv("OMP_DYNAMIC");
    }
    UseDynamicRowSchedule();
    EXPECT_EQ(RowLoopInThreads(1, 12), c.threads) << (c.value != nullptr ? c.value : "not set");
  }
  if (before != nullptr) {
    setenv("OMP_DYNAMIC", kept.c_str(), 1);
  } else {
    unsetenv("OMP_DYNAMIC");
  }
  UseDynamicRowSchedule();
}

TEST_F(RowLoopTest, TheDefaultScheduleIsDynamicInChunksOfRows) {
  if (std::getenv("OMP_SCHEDULE") != nullptr) GTEST_SKIP() << "OMP_SCHEDULE chooses the schedule";
  omp_set_schedule(omp_sched_static, 1);
  UseDynamicRowSchedule();
  omp_sched_t kind{};
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  EXPECT_EQ(kind, omp_sched_dynamic);
  EXPECT_EQ(chunk, kRowChunk);
}

TEST_F(RowLoopTest, AThreadHeldUpInOneRowLeavesTheOtherChunksToTheOtherThreads) {
  if (std::getenv("OMP_SCHEDULE") != nullptr) GTEST_SKIP() << "OMP_SCHEDULE chooses the schedule";
  UseDynamicRowSchedule();
  // Row 1 waits until every row outside its chunk is done: under a static schedule its thread would
  // also own later chunks, which no other thread takes, and the wait would end only at the bound.
  constexpr int32_t kLast = 8 * kRowChunk;
  // A grid of enough cells for threads.
  SetRowLoopColumns(static_cast<int32_t>(kThreadedRowLoopCells / kLast));
  ASSERT_TRUE(RowLoopInThreads(1, kLast));
  for (int threads : {2, 4}) {
    omp_set_num_threads(threads);
    std::atomic<int> othersDone{0};
    std::atomic<bool> waitedInVain{false};
    ForEachRow(1, kLast, [&](int32_t r) {
      if (r == 1) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (othersDone.load() < kLast - kRowChunk) {
          if (std::chrono::steady_clock::now() > bound) {
            waitedInVain = true;
            return;
          }
          std::this_thread::yield();
        }
      } else if (r > kRowChunk) {
        othersDone.fetch_add(1);
      }
    });
    EXPECT_FALSE(waitedInVain.load()) << threads << " threads";
    EXPECT_EQ(othersDone.load(), kLast - kRowChunk) << threads << " threads";
  }
}

}  // namespace
