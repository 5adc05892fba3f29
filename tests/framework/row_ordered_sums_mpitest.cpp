// Row-ordered sums over processes: cells shared among the processes row-major, rows split between
// processes, give on process 0 the bits that one process gets from the whole grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

}  // namespace
