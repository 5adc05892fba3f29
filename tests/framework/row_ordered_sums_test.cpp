// Row-ordered sums: each row sums its cells without losing them to rounding, the rows are added in
// row order, whatever the order of the calls and the number of threads.
#include "framework/row_ordered_sums.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;  // cells of rows 1, 2, ... (one key, one quantity)

struct Case {
  const char* name;
  Rows rows;
  double expected;  // computed by hand: exact row sums, added in row order
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"large values cancel inside a row", {{1e16, 1, 1, -1e16}}, 2.0},
      {"tiny values survive a huge one", {{1, 1e100, 1, -1e100}}, 2.0},
      {"rows are added in row order", {{0.1}, {0.2}, {0.3}}, (0.1 + 0.2) + 0.3},
      {"row sums are rounded once", {{0.1, 0.2}, {0.3}}, 0.30000000000000004 + 0.3},
      {"later rows do not absorb earlier ones", {{1e16}, {1, 1}, {-1e16}}, (1e16 + 2) - 1e16},
      {"an empty row adds nothing", {{}, {5.5, -0.5}}, 5.0},
  };
  return cases;
}

double TotalOf(RowOrderedSums& sums) {
  double total = -1;
  sums.Total(&total, false);
  return total;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RowOrderedSums, RowSumsAreExactAndAddedInRowOrder) {
  RowOrderedSums sums;
  for (const Case& c : Cases()) {
    // Each cell by its row, and through the row held by the thread (RowOf).
    for (const bool held : {false, true}) {
      sums.Begin(1, 1);
      for (size_t r = 0; r < c.rows.size(); ++r) {
        const int32_t row = static_cast<int32_t>(r + 1);
        RowOrderedSums::Row hold = sums.RowOf(row);
        for (double v : c.rows[r]) {
          if (held) {
            hold.Add(0, &v);
          } else {
            sums.Add(row, 0, &v);
          }
        }
      }
      EXPECT_TRUE(SameBits(TotalOf(sums), c.expected)) << c.name << (held ? ", held" : "") << ": " << TotalOf(sums);
    }
  }
}

TEST(RowOrderedSums, CallOrderAndSplitRowsGiveTheSameBits) {
  RowOrderedSums sums;
  // Neighbouring rows, and rows so far apart that the sort by row compares them instead of counting.
  for (int32_t spacing : {1, 1000000}) {
    const auto rowAt = [&](size_t r) { return static_cast<int32_t>(r * spacing + 1); };
    for (const Case& c : Cases()) {
      // Rows backwards, and each row in two pieces added apart, as two processes or two loops would.
      sums.Begin(1, 1);
      for (size_t r = c.rows.size(); r-- > 0;) {
        const std::vector<double>& row = c.rows[r];
        for (size_t k = row.size() / 2; k < row.size(); ++k) sums.Add(rowAt(r), 0, &row[k]);
      }
      for (size_t r = 0; r < c.rows.size(); ++r) {
        const std::vector<double>& row = c.rows[r];
        for (size_t k = 0; k < row.size() / 2; ++k) sums.Add(rowAt(r), 0, &row[k]);
      }
      EXPECT_TRUE(SameBits(TotalOf(sums), c.expected)) << c.name << ", rows " << spacing << " apart";
    }
  }
}

TEST(RowOrderedSums, PiecesOfARowAddedAfterATotalJoinTheirRow) {
  // Each row's first half before a Total and its second half after it, the two keys in turn: a row's
  // records are combined in the order they were added, also when the rows of the records go up.
  RowOrderedSums sums;
  for (const Case& c : Cases()) {
    sums.Begin(2, 1);
    std::vector<double> totals(2, -1);
    for (size_t r = 0; r < c.rows.size(); ++r) {
      const std::vector<double>& row = c.rows[r];
      const int32_t at = static_cast<int32_t>(r + 1);
      for (size_t k = 0; k < row.size() / 2; ++k) {
        sums.Add(at, 0, &row[k]);
        sums.Add(at, 1, &row[k]);
      }
      sums.Total(totals.data(), false);
      for (size_t k = row.size() / 2; k < row.size(); ++k) {
        sums.Add(at, 1, &row[k]);
        sums.Add(at, 0, &row[k]);
      }
    }
    sums.Total(totals.data(), false);
    EXPECT_TRUE(SameBits(totals[0], c.expected)) << c.name << ": " << totals[0];
    EXPECT_TRUE(SameBits(totals[1], c.expected)) << c.name << ": " << totals[1];
  }
}

TEST(RowOrderedSums, ThreadCountDoesNotChangeTheTotals) {
  // 200 rows, three keys and three quantities whose plain sums depend on the order.
  constexpr int32_t kRows = 200;
  constexpr int32_t kCols = 37;
  auto value = [](int32_t r, int32_t c, int32_t q) {
    return (c % 7 == 0 ? 1e15 : 0.1 * (r % 13) + 0.01 * c) * (q + 1) * ((r + c) % 2 == 0 ? 1 : -1);
  };
  auto run = [&](int threads, bool heldRows = false) {
    RowOrderedSums sums;
    omp_set_num_threads(threads);
    sums.Begin(3, 3);
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t r = 1; r <= kRows; ++r) {
      if (heldRows) {
        RowOrderedSums::Row row = sums.RowOf(r);
        for (int32_t c = 1; c <= kCols; ++c) row.Add(c % 3, value(r, c, 0), value(r, c, 1), value(r, c, 2));
        continue;
      }
      for (int32_t c = 1; c <= kCols; ++c) sums.Add(r, c % 3, value(r, c, 0), value(r, c, 1), value(r, c, 2));
    }
    std::vector<double> totals(9, -1);
    sums.Total(totals.data(), false);
    return totals;
  };
  const int before = omp_get_max_threads();
  const std::vector<double> one = run(1);
  for (int threads : {2, 3, 4, 7}) {
    const std::vector<double> many = run(threads);
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(SameBits(one[i], many[i])) << threads << " threads, " << i;
    // Rows held by their thread (RowOf) add the same.
    const std::vector<double> held = run(threads, true);
    for (size_t i = 0; i < one.size(); ++i)
      EXPECT_TRUE(SameBits(one[i], held[i])) << threads << " threads held, " << i;
  }
  omp_set_num_threads(before);
  // The key without cells stays 0; a reused object forgets the earlier step.
  RowOrderedSums sums;
  sums.Begin(2, 1);
  double v = 3;
  sums.Add(4, 1, &v);
  std::vector<double> totals(2, -1);
  sums.Total(totals.data(), false);
  EXPECT_EQ(totals[0], 0);
  EXPECT_EQ(totals[1], 3);
  sums.Begin(2, 1);
  sums.Total(totals.data(), false);
  EXPECT_EQ(totals[1], 0);
}

TEST(RowOrderedSums, KeyRunsAddWhatRowAddAdds) {
  // Keys in long runs, alternating, coming back to earlier keys and one alone, with values whose sums
  // depend on the order: a run of keys gives the bits of Row::Add cell by cell, in every row, and so
  // does an object reused for a step of fewer records (the records of the earlier step drop out).
  struct KeyCase {
    const char* name;
    int32_t (*key)(int32_t col);
  };
  const KeyCase keyCases[] = {
      {"one key", [](int32_t) { return 2; }},
      {"runs of keys", [](int32_t c) { return (c / 5) % 3; }},
      {"alternating keys", [](int32_t c) { return c % 2; }},
      {"back to earlier keys", [](int32_t c) { return c < 10   ? 1
                                                      : c < 20 ? 3
                                                      : c < 25 ? 1
                                                               : 0; }},
  };
  constexpr int32_t kCols = 31;
  const auto value = [](int32_t r, int32_t c, int32_t q) {
    return (c % 6 == 0 ? 1e16 : 0.1 * r + 0.01 * c) * (q + 1) * (c % 4 < 2 ? 1 : -1);
  };
  const auto totals = [&](const KeyCase& k, int32_t rows, bool run, RowOrderedSums& sums) {
    sums.Begin(4, 3);
    for (int32_t r = 1; r <= rows; ++r) {
      if (run) {
        RowOrderedSums::KeyRun keys(sums.RowOf(r));
        for (int32_t c = 1; c <= kCols; ++c)
          keys.Add(k.key(c), value(r, c, 0), value(r, c, 1), value(r, c, 2));
        continue;
      }
      RowOrderedSums::Row row = sums.RowOf(r);
      for (int32_t c = 1; c <= kCols; ++c) row.Add(k.key(c), value(r, c, 0), value(r, c, 1), value(r, c, 2));
    }
    std::vector<double> result(12, -1);
    sums.Total(result.data(), false);
    return result;
  };
  for (const KeyCase& k : keyCases) {
    RowOrderedSums reused;
    for (const int32_t rows : {6, 2}) {
      RowOrderedSums each;
      const std::vector<double> expected = totals(k, rows, false, each);
      const std::vector<double> got = totals(k, rows, true, reused);
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(SameBits(expected[i], got[i])) << k.name << ", " << rows << " rows, total " << i;
      }
    }
  }
}

TEST(RowOrderedSums, ZerosOfTheWeightedValueLeaveTheBitsOfAFullAddition) {
  // The three-quantity additions skip a weighted value of zero: the totals keep the bits that the
  // plain addition of every quantity gives (Add of a value array), also next to cancellations,
  // overflows, infinities and values that are no number, and for zeros of either sign.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct ZeroCase {
    const char* name;
    Rows rows;
  };
  const ZeroCase cases[] = {
      {"zeros between values", {{0.1, 0, 0.2, -0.0, 0.3}, {0, 0}, {-0.0, -0.7}}},
      {"zeros after a cancellation", {{1e16, 1, -1e16, 0, -0.0, -1}, {0.0}}},
      {"zeros of either sign alone", {{-0.0, -0.0}, {-0.0}, {0.0, -0.0}}},
      {"tiny values and zeros", {{kTiny, 0, -kTiny, -0.0, kTiny}, {-kTiny, 0}}},
      {"zeros after an overflow", {{1e308, 1e308, 0, -1e308, -0.0}, {1}}},
      {"zeros after an infinity", {{kInf, 0, -0.0, 1}, {-2, 0}}},
      {"zeros after no number", {{1, kNaN, 0, -0.0, 2}, {0}}},
  };
  for (const ZeroCase& c : cases) {
    // Path 0 the value array, 1 the three values, 2 a run of keys.
    const auto totals = [&](int path) {
      RowOrderedSums sums;
      sums.Begin(2, 3);
      for (size_t r = 0; r < c.rows.size(); ++r) {
        const int32_t row = static_cast<int32_t>(r + 1);
        if (path == 2) {
          RowOrderedSums::KeyRun run(sums.RowOf(row));
          for (double v : c.rows[r]) run.Add(1, v, v, -v);
          continue;
        }
        for (double v : c.rows[r]) {
          const double values[3] = {v, v, -v};
          if (path == 0) {
            sums.Add(row, 1, values);
          } else {
            sums.Add(row, 1, v, v, -v);
          }
        }
      }
      std::vector<double> result(6, -1);
      sums.Total(result.data(), false);
      return result;
    };
    const std::vector<double> expected = totals(0);
    for (const int path : {1, 2}) {
      const std::vector<double> got = totals(path);
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(SameBits(expected[i], got[i]))
            << c.name << (path == 1 ? ", row add" : ", key run") << ", total " << i << ": " << got[i] << " for "
            << expected[i];
      }
    }
  }
}

TEST(RowOrderedSums, RowsOfOneThreadAmongSeveralGiveTheSameBits) {
  // A loop in threads whose rows one thread took (the others none), then the rows' other halves added
  // after a Total by the calling thread: the records of one thread, then of two. Their totals are
  // those of the halves and of the whole rows added on the calling thread alone.
  const auto addHalves = [](RowOrderedSums& sums, const Rows& rows, bool first) {
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::vector<double>& row = rows[r];
      const size_t half = row.size() / 2;
      for (size_t k = first ? 0 : half; k < (first ? half : row.size()); ++k) {
        sums.Add(static_cast<int32_t>(r + 1), 0, &row[k]);
      }
    }
  };
  const int before = omp_get_max_threads();
  omp_set_num_threads(4);
  for (const Case& c : Cases()) {
    RowOrderedSums alone;
    alone.Begin(1, 1);
    addHalves(alone, c.rows, true);
    const double halves = TotalOf(alone);
    for (int owner : {0, 1, 3}) {
      RowOrderedSums sums;
      sums.Begin(1, 1);
      int threads = 0;
#pragma omp parallel
      {
#pragma omp single
        threads = omp_get_num_threads();
        if (omp_get_thread_num() == owner) addHalves(sums, c.rows, true);
      }
      if (owner >= threads) continue;
      EXPECT_TRUE(SameBits(TotalOf(sums), halves)) << c.name << ", thread " << owner;
      addHalves(sums, c.rows, false);
      EXPECT_TRUE(SameBits(TotalOf(sums), c.expected)) << c.name << ", thread " << owner;
    }
  }
  omp_set_num_threads(before);
}

}  // namespace
