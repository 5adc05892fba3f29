// The temperature history of the snow in the canopy: its capacity by the step length, the mean of a
// cell while it fills, the oldest grid dropped once it is full, and the cells it keeps (those of the
// row extents).
#include "landsurface/grid_stack.h"

#include <gtest/gtest.h>

#include <vector>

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
  // Rows 3..5 of a band: row 3 over columns 1..2, row 4 over 2..4, row 5 without cells; grid k
  // holds k in (3, 1), 10 k in (4, 2) and 100 k in (4, 4).
  std::vector<row_extent_entry> extents(6, row_extent_entry{1, 0});
  extents[3] = {1, 2};
  extents[4] = {2, 4};
  extents[5] = {3, 2};
  GridStack stack(3, 3, 5, extents.data());
  EXPECT_EQ(stack.CellsPerGrid(), 5u);
  const auto push = [&](double k) {
    EXPECT_EQ(stack.Push([&](int32_t r, int32_t c) {
      if (r == 3 && c == 1) return k;
      if (r == 4 && c == 2) return 10 * k;
      if (r == 4 && c == 4) return 100 * k;
      return -1.0;
    }), 1);
  };
  push(1);
  EXPECT_EQ(stack.Count(), 1);
  EXPECT_EQ(stack.CellMean(3, 1), 1) << "one grid: its own value";
  EXPECT_EQ(stack.CellMean(3, 2), -1);
  push(2);
  push(3);
  EXPECT_EQ(stack.Count(), 3);
  EXPECT_DOUBLE_EQ(stack.CellMean(3, 1), 2);
  EXPECT_DOUBLE_EQ(stack.CellMean(4, 2), 20);
  EXPECT_DOUBLE_EQ(stack.CellMean(4, 4), 200);
  // Full: the mean is over 2, 3, 4, then 3, 4, 5 (the ring wraps round twice).
  push(4);
  EXPECT_EQ(stack.Count(), 3);
  EXPECT_DOUBLE_EQ(stack.CellMean(3, 1), 3);
  push(5);
  EXPECT_DOUBLE_EQ(stack.CellMean(4, 4), 400);
  for (double k : {6.0, 7.0, 8.0}) push(k);
  EXPECT_DOUBLE_EQ(stack.CellMean(4, 2), 70);
}

TEST(GridStack, MeanAddsTheGridsOldestFirst) {
  // 1e16 + 1 + 1 - 1e16 is 0 when added in this order (each 1 is lost), 2 from the last grid on.
  std::vector<row_extent_entry> extents(2, row_extent_entry{1, 1});
  struct Case {
    std::vector<double> pushes;
    const char* what;
  };
  const Case cases[] = {{{1e16, 1, 1, -1e16}, "filled"},
                        {{7, 1e16, 1, 1, -1e16}, "wrapped: the newest in the first slot"},
                        {{7, 7, 7, 1e16, 1, 1, -1e16}, "wrapped: the oldest in the last slot"}};
  for (const Case& c : cases) {
    GridStack stack(4, 1, 1, extents.data());
    for (double value : c.pushes) stack.Push([&](int32_t, int32_t) { return value; });
    EXPECT_EQ(stack.CellMean(1, 1), 0.0) << c.what;
  }
}

}  // namespace
