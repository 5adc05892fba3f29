// The check of a grid's values over processes: whoever owns the cells, every process gets the first
// unusable cell in row order of the whole grid, its value and the count of such cells.
#include <gtest/gtest.h>

#include <vector>

#include "framework/grid_value_check.h"
#include "support/mpi_test.h"

namespace {

class GridValueCheckProcesses : public MpiTest {};

constexpr int32_t kRows = 11;
constexpr int32_t kCols = 7;

// Cells in row-major order, the first share to the highest process, so that rows are split and the
// first bad cell lies on another process than 0.
int Owner(int32_t r, int32_t c, int size) {
  const int64_t cells = static_cast<int64_t>(kRows) * kCols;
  const int64_t k = static_cast<int64_t>(r - 1) * kCols + (c - 1);
  return size - 1 - static_cast<int>(k * size / cells);
}

TEST_F(GridValueCheckProcesses, EveryProcessGetsTheFirstCellInRowOrderAndTheCount) {
  std::vector<std::vector<double>> values(kRows + 1, std::vector<double>(kCols + 1, 1.0));
  std::vector<double*> rows(kRows + 1);
  for (int32_t r = 0; r <= kRows; ++r) rows[r] = values[r].data();
  // Unusable (negative) cells at the start, in the middle and at the end of the grid; only the
  // owner of a cell holds its value.
  const int32_t bad[][2] = {{2, 6}, {2, 7}, {6, 1}, {11, 7}};
  for (const auto& cell : bad) values[cell[0]][cell[1]] = -(cell[0] * 10.0 + cell[1]);
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      if (Owner(r, c, size) != rank) values[r][c] = 99.0;
    }
  }
  GridValueCheck negative(kCols);
  #pragma omp parallel for schedule(runtime)
  for (int32_t r = kRows; r >= 1; --r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      if (Owner(r, c, size) == rank && values[r][c] < 0) negative.Note(r, c);
    }
  }
  ASSERT_TRUE(negative.Gather(rows.data()));
  EXPECT_EQ(negative.Row(), 2);
  EXPECT_EQ(negative.Column(), 6);
  EXPECT_EQ(negative.Value(), -26.0);
  EXPECT_EQ(negative.Count(), 4);
  EXPECT_EQ(negative.Where(), "row 2, column 6");
  EXPECT_EQ(negative.Others(), " (and 3 other cells of the grid)");
}

TEST_F(GridValueCheckProcesses, NoCellNotedOnAnyProcessIsNoFinding) {
  GridValueCheck none(kCols);
  EXPECT_FALSE(none.Gather(nullptr));
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
