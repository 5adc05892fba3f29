// The snow set-up helpers without a model: monthly lines, the deposition capacity, the elevation
// order with ties, and the snow section written for arrays that do not exist.
#include "snow/snow_setup_kernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/row_grid.h"

namespace {

TEST(SnowSetupKernels, MonthlyLineFillsFourteenEntries) {
  struct Case {
    const char* line;
    int count;
    double entry0, entry1, entry12, entry13;
  };
  // With twelve numbers, entry 0 repeats December and entry 13 repeats January. With fewer, the
  // count stops at the first word that is no number and the checked entries take the first value:
  // ten numbers give entry 12 = 1.
  const Case cases[] = {
      {"1 2 3 4 5 6 7 8 9 10 11 12", 12, 12, 1, 12, 1},
      {"-1.5 2 3 4 5 6 7 8 9 10 11 0.25 thirteen 14", 12, 0.25, -1.5, 0.25, -1.5},
      {"0.5 0.7 0.9 # three", 3, 0.5, 0.5, 0.5, 0.5},
      {"4\n", 1, 4, 4, 4, 4},
      {"1 2 3 4 5 6 7 8 9 10 eleven 12", 10, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    double values[14];
    // No case expects -1, so a checked entry that the scan left unwritten fails.
    std::fill(values, values + 14, -1.0);
    EXPECT_EQ(snow_setup::ScanMonthlyLine(c.line, values), c.count);
    EXPECT_EQ(values[0], c.entry0);
    EXPECT_EQ(values[1], c.entry1);
    EXPECT_EQ(values[12], c.entry12);
    EXPECT_EQ(values[13], c.entry13);
  }
  for (const char* line : {"", "Jan Feb", "\n", "# 1 2 3"}) {
    double values[14] = {};
    // A line without a leading number must not reset the array; the 7 would reveal a write to
    // entry 5.
    values[5] = 7;
    EXPECT_EQ(snow_setup::ScanMonthlyLine(line, values), 0) << line;
    EXPECT_EQ(values[5], 7) << "left alone";
  }
}

TEST(SnowSetupKernels, DepositionCapacityFallsWithTheSlope) {
  struct Case {
    double slope, maxSlope, factor, expected;
  };
  // The expected value is factor x (1 - slope / maxSlope), 0 from maxSlope upward: 2 x (1 - 44 /
  // 55) = 0.4. A maxSlope of 0 gives 0 instead of a division by zero.
  const Case cases[] = {
      {0, 55, 1, 1}, {27.5, 55, 1, 0.5}, {44, 55, 2, 0.4}, {55, 55, 1, 0}, {80, 55, 1, 0},
      {0, 0, 1, 0},  {10, 90, 0.9, 0.8}, {90, 90, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(snow_setup::DepositionCapacity(c.slope, c.maxSlope, c.factor), c.expected, 1e-12)
        << c.slope << " " << c.maxSlope << " " << c.factor;
  }
}

TEST(SnowSetupKernels, ElevationOrderVisitsTheLowestCellsFirstAndKeepsTies) {
  const double n = -9999;
  TestGrid zone(2, 3, {1, n, 1, 1, 1, n});
  // The cells outside the zone hold 0 and 7, below every valid elevation, so sorting them in would
  // show.
  TestGrid elevation(2, 3, {300, 0, 100, 100, 50, 7});
  TestGrid row(2, 3, std::vector<double>(6, 0));
  TestGrid col(2, 3, std::vector<double>(6, 0));
  snow_setup::ElevationOrder(zone.get(), elevation.get(), 2, 3, n, row.get(), col.get());
  // Valid cells in row-major order: (1,1) 300, (1,3) 100, (2,1) 100, (2,2) 50; sorted: (2,2), (1,3),
  // (2,1), (1,1) - the two cells of 100 m in their row-major order.
  const double rows[6] = {2, n, 1, 2, 1, n};
  // The k-th valid position holds the k-th lowest cell: (1,1) names cell (2,2).
  const double cols[6] = {2, n, 3, 1, 1, n};
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(row.get()[r][c], rows[(r - 1) * 3 + c - 1]) << r << " " << c;
      EXPECT_EQ(col.get()[r][c], cols[(r - 1) * 3 + c - 1]) << r << " " << c;
    }
  }
}

TEST(SnowSetupKernels, StateSectionWithoutArraysHoldsZeros) {
  char text[512] = {};
  // The last byte stays out of the stream's reach and remains 0, which ends the string.
  FILE* file = fmemopen(text, sizeof(text) - 1, "w");
  ASSERT_NE(file, nullptr);
  snow_setup::WriteStateSection(file, 1, 60, nullptr, nullptr, nullptr);
  // Closing flushes the buffered output into text, so it must precede the comparison.
  std::fclose(file);
  EXPECT_EQ(std::string(text),
            "[snow_model_v2]\n1 (number of subasins)\n60 (timestep in minutes)\n"
            "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
            "1\t0(TG code and Qsnow_slr value)\n\n");
}

}  // namespace
