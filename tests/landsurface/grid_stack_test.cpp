// The temperature history of the snow in the canopy: its capacity by the step length, the mean of a
// cell while it fills, and the oldest grid dropped (or reused) once it is full.
#include "landsurface/grid_stack.h"

#include <gtest/gtest.h>

namespace {

TEST(GridStack, CapacityHoldsADayOfHourlyPushes) {
  struct Case {
    double interval;
    int32_t capacity;
  };
  const Case cases[] = {{15, 24}, {60, 24}, {180, 8}, {1440, 1}, {2880, 1}};
  for (const Case& c : cases) EXPECT_EQ(GridStack::CapacityForInterval(c.interval), c.capacity) << c.interval;
}

TEST(GridStack, MeanOfTheStackedGridsDropsTheOldest) {
  // Rows 3..4 of a band, two columns; grid k holds k in (3, 1) and 10 k in (4, 2).
  GridStack stack(3, 3, 4, 2);
  const auto fill = [](double** grid, double k) {
    grid[3][1] = k;
    grid[4][2] = 10 * k;
  };
  double** first = stack.NextGrid();
  fill(first, 1);
  EXPECT_EQ(stack.Push(first), 1);
  EXPECT_EQ(stack.CellMean(3, 1), 1) << "one grid: its own value";
  for (double k : {2.0, 3.0}) {
    double** grid = stack.NextGrid();
    EXPECT_NE(grid, first);
    fill(grid, k);
    stack.Push(grid);
  }
  EXPECT_EQ(stack.Count(), 3);
  EXPECT_DOUBLE_EQ(stack.CellMean(3, 1), 2);
  EXPECT_DOUBLE_EQ(stack.CellMean(4, 2), 20);
  // Full: the next grid is the oldest one's memory, and the mean is over 2, 3, 4.
  double** reused = stack.NextGrid();
  EXPECT_EQ(reused, first);
  EXPECT_EQ(stack.Count(), 2);
  fill(reused, 4);
  stack.Push(reused);
  EXPECT_DOUBLE_EQ(stack.CellMean(3, 1), 3);
}

TEST(GridStack, PushOntoAFullStackFreesTheOldest) {
  GridStack stack(2, 1, 1, 1);
  GridStack maker(1, 1, 1, 1);  // an empty stack hands out new grids that it does not keep
  for (double k : {1.0, 2.0, 3.0}) {
    double** grid = maker.NextGrid();
    grid[1][1] = k;
    stack.Push(grid);
  }
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_DOUBLE_EQ(stack.CellMean(1, 1), 2.5);
  EXPECT_EQ(maker.Count(), 0);
}

}  // namespace
