// The row loop: every row once on any number of threads, errors thrown again after the loop, threads
// for loops of enough cells or whose timings show a gain, and the dynamic default schedule, under
// which a thread held up delays only its own chunk.
#include "framework/row_loop.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/row_ordered_sums.h"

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

// Sets an environment variable of the OpenMP runtime for the row loops (UseDynamicRowSchedule) and
// restores it at its end.
class RowLoopEnvironment {
 public:
  RowLoopEnvironment(const char* name, const char* value) : name_(name) {
    const char* before = std::getenv(name);
    had_ = before != nullptr;
    if (had_) kept_ = before;
    setenv(name, value, 1);
    UseDynamicRowSchedule();
  }
  ~RowLoopEnvironment() {
    if (had_) {
      setenv(name_, kept_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
    UseDynamicRowSchedule();
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string kept_;
};

TEST_F(RowLoopTest, ALoopOfFewRowsForItsThreadsHandsOutSmallerChunks) {
  struct Case {
    int64_t rows;
    int threads;
    int chunk;
  };
  const Case cases[] = {
      {60, 8, 1},  // the alpine example's rows on eight threads
      {60, 6, 2},  // ... on six
      {60, 4, 3},  // ... on four
      {60, 2, 7},  // ... on two
      {64, 2, kRowChunk},
      {12, 4, 1},             // the example basin's rows
      {1000, 8, kRowChunk},   // the bench basin
      {1000, 31, kRowChunk},  // the most threads that still get four chunks of eight each
      {1000, 32, 7},
      {333, 8, kRowChunk},  // one of three processes' bands of 1000 rows
      {5, 1, 1},
      {31, 1, 7},
      {0, 4, 1},            // no rows
      {100, 0, kRowChunk},  // no threads counted: one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowLoopChunk(c.rows, c.threads), c.chunk) << c.rows << " rows, " << c.threads << " threads";
  }
  // A loop in threads runs under the chunk of its rows; a schedule that OMP_SCHEDULE gives stays.
  if (std::getenv("OMP_SCHEDULE") != nullptr) GTEST_SKIP() << "OMP_SCHEDULE chooses the schedule";
  UseDynamicRowSchedule();
  SetRowLoopColumns(static_cast<int32_t>(kThreadedRowLoopCells));
  auto chunksSeen = [](int32_t last) {
    std::atomic<int> dynamic{0};
    std::vector<std::atomic<int>> chunks(last + 1);
    ForEachRow(1, last, [&](int32_t r) {
      omp_sched_t kind{};
      int chunk = 0;
      omp_get_schedule(&kind, &chunk);
      if (kind == omp_sched_dynamic) dynamic.fetch_add(1);
      chunks[r] = chunk;
    });
    std::vector<int> seen;
    for (int32_t r = 1; r <= last; ++r) seen.push_back(chunks[r].load());
    return std::make_pair(dynamic.load(), seen);
  };
  for (const Case& c : {Case{60, 8, 1}, Case{60, 4, 3}, Case{200, 4, kRowChunk}, Case{20, 2, 2}}) {
    omp_set_num_threads(c.threads);
    const int32_t last = static_cast<int32_t>(c.rows);
    const auto [dynamic, seen] = chunksSeen(last);
    EXPECT_EQ(dynamic, last) << c.rows << " rows, " << c.threads << " threads";
    EXPECT_EQ(seen, std::vector<int>(c.rows, c.chunk)) << c.rows << " rows, " << c.threads << " threads";
  }
  RowLoopEnvironment given("OMP_SCHEDULE", "static,5");
  omp_set_schedule(omp_sched_static, 5);
  omp_set_num_threads(8);
  const auto [dynamic, seen] = chunksSeen(60);
  EXPECT_EQ(dynamic, 0);
  EXPECT_EQ(seen, std::vector<int>(60, 5));
}

TEST(CostliestRowsFirst, OrdersTheRowsByTheirLastCostTiesInRowOrder) {
  struct Case {
    const char* what;
    std::vector<double> seconds;
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {"no costs yet", {0, 0, 0, 0}, {0, 1, 2, 3}},
      {"costly rows at the end", {1, 1, 5, 9}, {3, 2, 0, 1}},
      {"ties among costly rows", {2, 7, 3, 7, 7}, {1, 3, 4, 2, 0}},
      {"one row", {4}, {0}},
      {"no rows", {}, {}},
      {"a row that took no measurable time", {0, 3e-6, 0, 1e-6}, {1, 3, 0, 2}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> order(c.seconds.size() + 1, -1);  // one beyond the rows stays untouched
    CostliestRowsFirst(c.seconds.data(), static_cast<int32_t>(c.seconds.size()), order.data());
    EXPECT_EQ(order.back(), -1) << c.what;
    order.pop_back();
    EXPECT_EQ(order, c.order) << c.what;
  }
}

// Threads that take one row at a time as they become free end a loop whose costly rows come last in
// row order only when the last of those is done: in the costliest-first order the cheap rows fill
// the other threads' ends. The end of the loop in the order of the rows, the costs those of an alpine
// basin's top rows (glaciers and snow layers, five to ten times a valley row).
TEST(CostliestRowsFirst, ShortensTheEndOfALoopWhoseCostlyRowsComeLast) {
  auto endOfLoop = [](const std::vector<double>& seconds, const std::vector<int32_t>& order, int threads) {
    std::vector<double> freeAt(static_cast<size_t>(threads), 0.0);
    for (int32_t row : order) {
      auto first = std::min_element(freeAt.begin(), freeAt.end());
      *first += seconds[static_cast<size_t>(row)];
    }
    return *std::max_element(freeAt.begin(), freeAt.end());
  };
  std::vector<double> seconds(60, 1.0);
  for (int32_t r = 52; r < 60; ++r) seconds[static_cast<size_t>(r)] = r % 2 == 0 ? 10.0 : 5.0;
  std::vector<int32_t> rowOrder(60);
  for (int32_t r = 0; r < 60; ++r) rowOrder[static_cast<size_t>(r)] = r;
  std::vector<int32_t> costliest(60);
  CostliestRowsFirst(seconds.data(), 60, costliest.data());
  double total = 0;
  for (double s : seconds) total += s;
  for (int threads : {4, 6, 8}) {
    const double inRowOrder = endOfLoop(seconds, rowOrder, threads);
    const double inCostOrder = endOfLoop(seconds, costliest, threads);
    // No thread idles longer than the cheapest row's cost, or the loop ends with its costliest row.
    EXPECT_LE(inCostOrder, std::max(total / threads + 1.0, 10.0)) << threads << " threads";
    EXPECT_LT(inCostOrder, inRowOrder) << threads << " threads";
  }
}

TEST_F(RowLoopTest, ARowHeldUpInALoopOfFewRowsLeavesEveryOtherRowToTheOtherThreads) {
  if (std::getenv("OMP_SCHEDULE") != nullptr) GTEST_SKIP() << "OMP_SCHEDULE chooses the schedule";
  UseDynamicRowSchedule();
  // Row 1 waits until every other row is done: in a chunk of several rows its thread would hold the
  // rest of the chunk, which no other thread takes, and the wait would end only at the bound.
  struct Case {
    int32_t rows;
    int threads;
  };
  for (const Case& c : {Case{16, 4}, Case{8, 2}}) {
    SetRowLoopColumns(static_cast<int32_t>(kThreadedRowLoopCells / c.rows));
    ASSERT_TRUE(RowLoopInThreads(1, c.rows));
    omp_set_num_threads(c.threads);
    std::atomic<int> othersDone{0};
    std::atomic<bool> waitedInVain{false};
    ForEachRow(1, c.rows, [&](int32_t r) {
      if (r != 1) {
        othersDone.fetch_add(1);
        return;
      }
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (othersDone.load() < c.rows - 1) {
        if (std::chrono::steady_clock::now() > bound) {
          waitedInVain = true;
          return;
        }
        std::this_thread::yield();
      }
    });
    EXPECT_FALSE(waitedInVain.load()) << c.rows << " rows, " << c.threads << " threads";
  }
}

TEST_F(RowLoopTest, RowSumsAreTheSameBitsForAnyChunkOfTheLoop) {
  UseDynamicRowSchedule();
  // Cells whose plain sums depend on their order: a per-row sum added in row order does not.
  constexpr int32_t kColumns = 29;
  SetRowLoopColumns(static_cast<int32_t>(kThreadedRowLoopCells));
  auto value = [](int32_t r, int32_t c) {
    return (c % 5 == 0 ? 3e15 : 0.1 * (r % 11) + 0.01 * c) * ((r + c) % 2 == 0 ? 1 : -1.0 / 3);
  };
  auto total = [&](int32_t rows, int threads) {
    omp_set_num_threads(threads);
    RowOrderedSums sums;
    sums.Begin(2, 3);
    ForEachRow(1, rows, [&](int32_t r) {
      RowOrderedSums::Row row = sums.RowOf(r);
      for (int32_t c = 1; c <= kColumns; ++c) row.Add(c % 2, value(r, c), 1, value(c, r));
    });
    std::vector<double> totals(6);
    sums.Total(totals.data(), false);
    return totals;
  };
  // Chunks of 1, 2, 3, 7 and 8 rows.
  for (int32_t rows : {60, 200}) {
    const std::vector<double> one = total(rows, 1);
    for (int threads : {2, 3, 4, 8}) {
      const std::vector<double> many = total(rows, threads);
      for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(std::memcmp(&one[i], &many[i], sizeof(double)), 0)
            << rows << " rows, " << threads << " threads, total " << i;
      }
    }
  }
}

// A small loop's choice from its timings, on a clock that the loop's rows move on: each row of a
// call on one thread adds its cost, each row of a call in threads its cost in threads (the part of
// the call's time that its row takes, shares of the threads' waking included), so that the choice
// depends on the given costs alone, not on the load of the machine that runs the test.
constexpr int32_t kTimedRows = 32;
constexpr int32_t kTimedColumns = 15;  // 480 cells: far below kThreadedRowLoopCells
std::atomic<int64_t> timedLoopNanoseconds{0};

double TimedLoopClock() {
  return static_cast<double>(timedLoopNanoseconds.load()) * 1e-9;
}

double TimedRowValue(int32_t r) {
  double v = 0;
  for (int32_t c = 1; c <= kTimedColumns; ++c) v += std::sqrt(static_cast<double>(r) * c + 0.1) / 3;
  return v;
}

// Nanoseconds of a row on one thread and in threads from the given call on (1, 2, ...).
struct TimedRowCosts {
  int64_t serial;
  int64_t threaded;
  int fromCall = 1;
};

struct TimedLoopCalls {
  std::vector<bool> inThreads;  // per call: rows ran in threads
  std::vector<double> totals;   // per call, or NaN where the call failed
};

// Calls of one loop site (one for each kSite), through ForEachRow or a region of its own, its rows'
// costs changing at the calls that costs give; the third call throws from a row and is caught.
template <int kSite, bool kOwnRegion>
TimedLoopCalls RunTimedLoop(const std::vector<TimedRowCosts>& costs, int callCount) {
  TimedLoopCalls calls;
  std::vector<double> rowValues(kTimedRows);
  TimedRowCosts cost = costs.front();
  for (int call = 1; call <= callCount; ++call) {
    for (const TimedRowCosts& c : costs) {
      if (c.fromCall <= call) cost = c;
    }
    std::atomic<int> threadedRows{0};
    auto row = [&](int32_t r) {
      const bool threaded = omp_in_parallel() != 0;
      if (threaded) threadedRows.fetch_add(1);
      timedLoopNanoseconds.fetch_add(threaded ? cost.threaded : cost.serial);
      if (call == 3 && r == 5) throw 61;
      rowValues[static_cast<size_t>(r - 1)] = TimedRowValue(r);
    };
    try {
      if constexpr (kOwnRegion) {
        static RowLoopSite site;
        RowLoopChoice choice(site, 1, kTimedRows);
        ParallelErrorCarrier errors;
#pragma omp parallel for schedule(runtime) if (choice.InThreads())
        for (int32_t r = 1; r <= kTimedRows; ++r) errors.Run([&] { row(r); });
        errors.Rethrow();
        choice.Done();
      } else {
        ForEachRow(1, kTimedRows, [&](int32_t r) { row(r); });
      }
      double total = 0;
      for (double v : rowValues) total += v;
      calls.totals.push_back(total);
    } catch (int code) {
      EXPECT_EQ(code, 61);
      calls.totals.push_back(std::nan(""));
    }
    calls.inThreads.push_back(threadedRows.load() > 0);
  }
  return calls;
}

class TimedRowLoopTest : public RowLoopTest {
 protected:
  TimedRowLoopTest() {
    SetRowLoopColumns(kTimedColumns);
    SetRowLoopClock(TimedLoopClock);
  }
  ~TimedRowLoopTest() override { SetRowLoopClock(nullptr); }
};

TEST_F(TimedRowLoopTest, ASmallLoopRunsInThreadsWhereItsTimingsShowAGain) {
  ASSERT_FALSE(RowLoopInThreads(1, kTimedRows));
  double expected = 0;
  for (int32_t r = 1; r <= kTimedRows; ++r) expected += TimedRowValue(r);
  using Costs = std::vector<TimedRowCosts>;
  struct Case {
    const char* what;
    int threads;
    TimedLoopCalls (*run)(const Costs&, int);
    Costs costs;
    int calls;
    // The calls first..last (from 1) all in threads or all on one thread.
    bool inThreads;
    int first;
    int last;
    int mostInThreads;           // of all calls; -1: not checked
    bool afterLastCase = false;  // with the overhead of threads that the case before measured
  };
  // A row of a soil column pass: 300 us on one thread; in threads half or a quarter of it, plus a
  // share of 40 us of waking the threads. A cheap pass: 32 rows of 0.1 us.
  const Case cases[] = {
      // The first round of timings (calls 2..8: the third fails and is timed again) chooses
      // threads for the next 16 calls.
      {"costly", 2, RunTimedLoop<0, false>, {{300000, 150000 + 40000 / 32}}, 40, true, 9, 24, -1},
      {"costly", 4, RunTimedLoop<1, false>, {{300000, 75000 + 40000 / 32}}, 40, true, 9, 24, -1},
      {"costly, own region", 2, RunTimedLoop<2, true>, {{300000, 150000 + 40000 / 32}}, 40, true, 9, 24, -1},
      // Never tried in threads.
      {"cheap", 4, RunTimedLoop<3, false>, {{100, 100 + 40000 / 32}}, 60, false, 1, 60, 0},
      // Threads that gain too little (the machine's other work holds them up): a whole round, then
      // one thread for twice the calls.
      {"little gain", 2, RunTimedLoop<4, true>, {{300000, 250000}}, 60, false, 9, 40, 7},
      // Threads that lose: each round ends at its first call in threads (the third call, which
      // fails, and the fourth; the 38th), its calls doubling.
      {"loss", 4, RunTimedLoop<5, false>, {{300000, 400000}}, 80, false, 5, 36, 3},
      // Threads that gain at first, then lose (a loaded machine): back on one thread within a few
      // calls of the change, not at the next round of timings.
      {"load", 4, RunTimedLoop<6, false>, {{300000, 75000}, {300000, 400000, 20}}, 40, false, 24, 40, -1},
      // After a site's loss in threads (their overhead about 10 ms a call: waking them on a loaded
      // machine), a loop that could gain at most 3 ms from them is not tried in threads.
      {"loss again", 4, RunTimedLoop<7, false>, {{300000, 400000}}, 40, false, 5, 36, 3},
      {"costly after a loss",
       2,
       RunTimedLoop<10, false>,
       {{300000, 150000 + 40000 / 32}},
       40,
       false,
       1,
       40,
       0,
       true},
  };
  for (const Case& c : cases) {
    omp_set_num_threads(c.threads);
    if (!c.afterLastCase) SetRowLoopClock(TimedLoopClock);
    const TimedLoopCalls calls = c.run(c.costs, c.calls);
    const std::string what = std::string(c.what) + ", " + std::to_string(c.threads) + " threads";
    // The first call (untimed) and the first timing run on one thread.
    EXPECT_FALSE(calls.inThreads[0]) << what;
    EXPECT_FALSE(calls.inThreads[1]) << what;
    for (int i = 0; i < c.calls; ++i) {
      const size_t at = static_cast<size_t>(i);
      // Either choice gives the same sums, bit for bit.
      if (!std::isnan(calls.totals[at])) {
        EXPECT_EQ(calls.totals[at], expected) << what << ", call " << i + 1;
      }
      if (i + 1 >= c.first && i + 1 <= c.last) {
        EXPECT_EQ(calls.inThreads[at], c.inThreads) << what << ", call " << i + 1;
      }
    }
    if (c.mostInThreads >= 0) {
      EXPECT_LE(std::count(calls.inThreads.begin(), calls.inThreads.end(), true), c.mostInThreads) << what;
    }
  }
}

// A loop whose cells cost more in some calls than in others (the soil columns: frost, snow and rain
// come and go from step to step), here every second call four times the others, a call in threads
// gaining four times on four threads. Compared per cell, each call in threads of a round of timings
// (the odd calls, the costly ones) takes longer than the cheap call on one thread before it; given
// the work that the loop measures itself (the seconds of its rows), they gain.
template <int kSite>
TimedLoopCalls RunLoopOfChangingWork(bool giveWork, int callCount) {
  TimedLoopCalls calls;
  static RowLoopSite site;
  double lastWork = 0;
  for (int call = 1; call <= callCount; ++call) {
    const int64_t factor = call % 2 == 1 ? 4 : 1;
    std::atomic<int> threadedRows{0};
    std::atomic<int64_t> workNanoseconds{0};
    RowLoopChoice choice(site, 1, kTimedRows, giveWork ? lastWork : 0);
#pragma omp parallel for schedule(dynamic, 1) if (choice.InThreads())
    for (int32_t r = 1; r <= kTimedRows; ++r) {
      const bool threaded = omp_in_parallel() != 0;
      if (threaded) threadedRows.fetch_add(1);
      timedLoopNanoseconds.fetch_add(factor * (threaded ? 75000 + 40000 / kTimedRows : 300000));
      workNanoseconds.fetch_add(factor * 300000);
    }
    lastWork = 1e-9 * static_cast<double>(workNanoseconds.load());
    choice.Done(giveWork ? lastWork : 0);
    calls.inThreads.push_back(threadedRows.load() > 0);
  }
  return calls;
}

TEST_F(TimedRowLoopTest, ALoopOfChangingCostChoosesByTheWorkItMeasures) {
  omp_set_num_threads(4);
  struct Case {
    const char* what;
    TimedLoopCalls (*run)(bool, int);
    bool giveWork;
    bool inThreads;  // calls 8..23, after the first round of timings
  };
  const Case cases[] = {
      {"by the work of its rows", RunLoopOfChangingWork<0>, true, true},
      {"by its cells", RunLoopOfChangingWork<1>, false, false},
  };
  for (const Case& c : cases) {
    SetRowLoopClock(TimedLoopClock);
    const TimedLoopCalls calls = c.run(c.giveWork, 24);
    EXPECT_FALSE(calls.inThreads[0]) << c.what;
    for (size_t i = 7; i < 23; ++i) EXPECT_EQ(calls.inThreads[i], c.inThreads) << c.what << ", call " << i + 1;
  }
}

TEST_F(TimedRowLoopTest, ASmallLoopStaysOnTheCallingThreadWhereThreadsCannotHelp) {
  const std::vector<TimedRowCosts> costly = {{300000, 100000}};
  // One thread available: never in threads, however costly.
  omp_set_num_threads(1);
  const TimedLoopCalls alone = RunTimedLoop<8, false>(costly, 30);
  EXPECT_EQ(std::count(alone.inThreads.begin(), alone.inThreads.end(), true), 0);
  // Inside an active parallel region: each thread runs its loops' rows itself, none opens a region,
  // and the loop site is not timed by two threads at once.
  omp_set_num_threads(4);
  std::atomic<int> foreignRows{0};
  std::atomic<int> rowsRun{0};
#pragma omp parallel num_threads(2)
  {
    const int caller = omp_get_thread_num();
    for (int call = 0; call < 30; ++call) {
      ForEachRow(1, kTimedRows, [&](int32_t) {
        rowsRun.fetch_add(1);
        if (omp_get_thread_num() != caller || omp_get_level() != 1) foreignRows.fetch_add(1);
        timedLoopNanoseconds.fetch_add(300000);
      });
    }
  }
  EXPECT_EQ(rowsRun.load(), 2 * 30 * kTimedRows);
  EXPECT_EQ(foreignRows.load(), 0);
  // OMP_DYNAMIC=false: a cheap small loop in threads from its first call on.
  RowLoopEnvironment everyLoop("OMP_DYNAMIC", "false");
  const TimedLoopCalls forced = RunTimedLoop<9, false>({{100, 100000}}, 12);
  EXPECT_EQ(std::count(forced.inThreads.begin(), forced.inThreads.end(), false), 0);
}

}  // namespace
