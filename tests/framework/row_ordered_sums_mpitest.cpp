// Row-ordered sums over processes: cells shared among the processes row-major, rows split between
// processes, give on process 0 the bits that one process gets from the whole grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/row_ordered_sums.h"
#include "support/mpi_test.h"

namespace {

class RowOrderedSumsProcesses : public MpiTest {};

constexpr int32_t kRows = 23;
constexpr int32_t kCols = 17;
constexpr int32_t kKeys = 4;

// Values whose plain sum depends on the order: a huge value at both ends of some rows.
void CellValues(int32_t r, int32_t c, double* values) {
  const double edge = (c == 1 || c == kCols) && r % 3 != 0 ? (c == 1 ? 1e16 : -1e16) : 0;
  values[0] = edge + 0.1 * c + 0.001 * r;
  values[1] = 1.0 / (r + c);
}

std::vector<double> Totals(RowOrderedSums& sums, bool acrossProcesses) {
  std::vector<double> totals(2 * kKeys, -1);
  sums.Total(totals.data(), acrossProcesses);
  return totals;
}

TEST_F(RowOrderedSumsProcesses, ProcessZeroGetsTheBitsOfOneProcess) {
  // Whole grid on every process alone.
  RowOrderedSums whole;
  whole.Begin(kKeys, 2);
  double values[2];
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      CellValues(r, c, values);
      whole.Add(r, (r + c) % kKeys, values);
    }
  }
  const std::vector<double> expected = Totals(whole, false);

  // Cells in row-major order, the first share to the highest process, so that rows are split; one
  // cell of every fifth row goes to the next process as a river cell would.
  const int64_t cells = static_cast<int64_t>(kRows) * kCols;
  RowOrderedSums shared;
  shared.Begin(kKeys, 2);
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      const int64_t k = static_cast<int64_t>(r - 1) * kCols + (c - 1);
      int owner = size - 1 - static_cast<int>(k * size / cells);
      if (r % 5 == 0 && c == 8) owner = (owner + 1) % size;
      if (owner != rank) continue;
      CellValues(r, c, values);
      shared.Add(r, (r + c) % kKeys, values);
    }
  }
  const std::vector<double> got = Totals(shared, true);
  if (rank == 0) {
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(std::memcmp(&expected[i], &got[i], sizeof(double)), 0)
          << "total " << i << ": " << got[i] << " instead of " << expected[i] << " on " << size << " processes";
    }
  }
  // The first quantity by hand: the huge values of a row (in one key, as 17 = 1 modulo 4) cancel, and
  // what is left of a cell is its value less the huge part, which the subtraction gives exactly.
  double fromRows = 0;
  for (int32_t i = 0; i < kKeys; ++i) fromRows += expected[2 * i];
  double byHand = 0;
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      CellValues(r, c, values);
      const double edge = std::fabs(values[0]) > 1e15 ? (values[0] > 0 ? 1e16 : -1e16) : 0;
      byHand += values[0] - edge;
    }
  }
  EXPECT_NEAR(fromRows, byHand, 1e-9);
}

// Which process adds a set's cells.
enum class Owners {
  kSplitRows,  // row-major shares, the first to the highest process, so that rows are split
  kOnlyZero,   // all on process 0: the others have no records
  kOnlyLast,   // all on the last process
  kNobody,     // an empty set
  // Every row spread over the processes; row kSpreadRow's first five cells hold kSpreadValues, in
  // parts of the processes 0, 0, 1, 2, 2 (as far as there are processes), so that the row's sum
  // depends on the order in which the parts of the processes are combined.
  kSpreadCells,
  // As kSplitRows, but process 1 (process 0 alone) adds its rows from the last up, so that its
  // records come in falling rows while those of the others rise.
  kSplitRowsOneFromTheLast,
};

constexpr int32_t kSpreadRow = 2;
constexpr double kSpreadValues[] = {1e16, -1, 1, -1e16, 0x1p-60};
constexpr int kSpreadOwners[] = {0, 0, 1, 2, 2};

struct SetShape {
  int32_t keys;
  int32_t quantities;
  Owners owners;
};

int OwnerOf(Owners owners, int32_t r, int32_t c, int size) {
  switch (owners) {
    case Owners::kSplitRows:
    case Owners::kSplitRowsOneFromTheLast: {
      const int64_t cells = static_cast<int64_t>(kRows) * kCols;
      const int64_t k = static_cast<int64_t>(r - 1) * kCols + (c - 1);
      return size - 1 - static_cast<int>(k * size / cells);
    }
    case Owners::kOnlyZero:
      return 0;
    case Owners::kOnlyLast:
      return size - 1;
    case Owners::kSpreadCells:
      if (r == kSpreadRow && c <= 5) return std::min(kSpreadOwners[c - 1], size - 1);
      return (c - 1) % size;
    case Owners::kNobody:
      break;
  }
  return -1;
}

// The cells of set `set` that process `rank` owns (every cell where rank is negative), with values
// of the set's own, whose plain sums depend on the order.
void AddSetCells(RowOrderedSums& sums, const SetShape& shape, int32_t set, int rank, int size) {
  sums.Begin(shape.keys, shape.quantities);
  std::vector<double> values(static_cast<size_t>(shape.quantities));
  const bool fromTheLast = shape.owners == Owners::kSplitRowsOneFromTheLast && rank == std::min(1, size - 1);
  for (int32_t i = 1; i <= kRows; ++i) {
    const int32_t r = fromTheLast ? kRows + 1 - i : i;
    for (int32_t c = 1; c <= kCols; ++c) {
      const int owner = OwnerOf(shape.owners, r, c, size);
      if (owner < 0 || (rank >= 0 && owner != rank)) continue;
      double pair[2];
      CellValues(r, c, pair);
      const bool spread = shape.owners == Owners::kSpreadCells;
      const bool spreadValue = spread && r == kSpreadRow && c <= 5;
      for (int32_t q = 0; q < shape.quantities; ++q) {
        values[static_cast<size_t>(q)] =
            spreadValue ? kSpreadValues[c - 1] : pair[q % 2] * (1 + set) + 0.37 * q + 1e-3 * set;
      }
      // The spread values alone in key 0.
      int32_t key = (r * (set + 2) + c) % shape.keys;
      if (spread) key = spreadValue ? 0 : 1 + (r * (set + 2) + c) % (shape.keys - 1);
      sums.Add(r, key, values.data());
    }
  }
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

TEST_F(RowOrderedSumsProcesses, TotalsOfSeveralSetsInOneExchangeKeepTheBitsOfEachSetsOwnTotal) {
  struct Case {
    const char* name;
    std::vector<SetShape> sets;
  };
  // The largest first: the exchange keeps its buffers for the smaller ones after it.
  const std::vector<Case> cases = {
      {"sets of different sizes",
       {{7, 3, Owners::kSplitRows},
        {4, 2, Owners::kSplitRows},
        {1, 5, Owners::kSplitRows},
        {5, 3, Owners::kSplitRows}}},
      {"empty sets among others",
       {{3, 3, Owners::kNobody},
        {4, 2, Owners::kSplitRows},
        {2, 3, Owners::kNobody},
        {5, 3, Owners::kOnlyLast}}},
      {"processes without records",
       {{4, 3, Owners::kOnlyZero}, {4, 3, Owners::kOnlyLast}, {2, 2, Owners::kSplitRows}}},
      {"sets of one shape",
       {{4, 3, Owners::kSplitRows}, {4, 3, Owners::kSplitRows}, {4, 3, Owners::kSplitRows}}},
      {"one set", {{6, 3, Owners::kSplitRows}}},
      {"a row whose sum depends on the order of the processes",
       {{3, 2, Owners::kSplitRows}, {4, 3, Owners::kSpreadCells}, {2, 3, Owners::kOnlyLast}}},
      {"only empty sets", {{3, 3, Owners::kNobody}, {2, 2, Owners::kNobody}}},
      {"a process whose records come in falling rows beside sets in rising rows",
       {{4, 3, Owners::kSplitRows},
        {5, 3, Owners::kSplitRowsOneFromTheLast},
        {3, 2, Owners::kSplitRowsOneFromTheLast},
        {4, 3, Owners::kSpreadCells}}},
  };
  for (const Case& c : cases) {
    const size_t sets = c.sets.size();
    std::deque<RowOrderedSums> alone(sets);
    std::deque<RowOrderedSums> together(sets);
    std::deque<RowOrderedSums> whole(sets);
    std::vector<std::vector<double>> expected(sets);
    std::vector<std::vector<double>> got(sets);
    std::vector<std::vector<double>> oneProcess(sets);
    std::vector<RowOrderedSums*> batch;
    std::vector<double*> totals;
    for (size_t s = 0; s < sets; ++s) {
      const SetShape& shape = c.sets[s];
      const size_t width = static_cast<size_t>(shape.keys) * shape.quantities;
      AddSetCells(alone[s], shape, static_cast<int32_t>(s), rank, size);
      AddSetCells(together[s], shape, static_cast<int32_t>(s), rank, size);
      AddSetCells(whole[s], shape, static_cast<int32_t>(s), -1, size);
      expected[s].assign(width, -1);
      got[s].assign(width, -2);
      oneProcess[s].assign(width, -3);
      alone[s].Total(expected[s].data(), true);
      whole[s].Total(oneProcess[s].data(), false);
      batch.push_back(&together[s]);
      totals.push_back(got[s].data());
    }
    RowOrderedSums::TotalAcrossProcesses(batch, totals);
    for (size_t s = 0; s < sets; ++s) {
      // Process 0 holds the totals of the grid, the others those of their own rows, as Total leaves them.
      for (size_t i = 0; i < expected[s].size(); ++i) {
        EXPECT_TRUE(SameBits(got[s][i], expected[s][i]))
            << c.name << ", set " << s << ", total " << i << ": " << got[s][i] << " instead of "
            << expected[s][i] << " on process " << rank << " of " << size;
        // Rows whose parts cancel to the last bits need not give one process's bits.
        if (rank == 0 && c.sets[s].owners != Owners::kSpreadCells) {
          EXPECT_TRUE(SameBits(got[s][i], oneProcess[s][i]))
              << c.name << ", set " << s << ", total " << i << ": " << got[s][i] << " where one process has "
              << oneProcess[s][i] << " (" << size << " processes)";
        }
      }
    }
  }
}

}  // namespace
