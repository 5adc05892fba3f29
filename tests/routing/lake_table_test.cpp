// The kernels of a lake's water-level-volume table: the bands for a depth (301, 451, 1021 entries),
// the stepped bowl of 4 cells at 400 m and 4 at 401 m with its full level at 403 m (V(403) = 2e5 m3,
// V(401.5) = 8e4 m3), k flat cells giving k c^2 (L - z0), the repeated bottom of a depth of
// 14.05 m, level -> volume -> level within 1e-9 m, and the 0.01 m test of the full levels.
#include "routing/lake_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const std::vector<double> kBowl = {400, 400, 400, 400, 401, 401, 401, 401};  // 100 m cells
constexpr double kCellArea = 100.0 * 100.0;

TEST(LakeTable, BandsOfEveryDepthGiveTheEntriesOfTheTable) {
  struct Case {
    double top, bottom;
    int32_t fine, medium, coarse, count;
  };
  const Case cases[] = {
      {403, 400, 300, 0, 0, 301},       // the stepped bowl
      {405, 400, 400, 50, 0, 451},      // 405 .. 401.01, 401 .. 400.02, 400
      {420, 400, 400, 500, 120, 1021},  // ... 406 .. 400.05, 400
      {400.005, 400, 1, 0, 0, 2},       // below 0.01 m: the full level and the bottom
      {404, 400, 400, 0, 0, 401},
      {414.05, 400, 400, 500, 2, 903},  // one coarse step past the bottom in doubles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const LakeTableBands bands = LakeBandsForDepth(c.top - c.bottom);
    EXPECT_EQ(bands.fine, c.fine);
    EXPECT_EQ(bands.medium, c.medium);
    EXPECT_EQ(bands.coarse, c.coarse);
    std::vector<double> levels, volumes;
    BuildLakeTable(c.top, c.bottom, {c.bottom}, kCellArea, levels, volumes);
    ASSERT_EQ(static_cast<int32_t>(levels.size()), c.count);
    EXPECT_EQ(levels.front(), c.top);
    EXPECT_EQ(levels.back(), c.bottom);
    EXPECT_EQ(volumes.back(), 0);
    for (size_t k = 1; k < levels.size(); ++k) EXPECT_LE(levels[k], levels[k - 1]) << k;
  }
}

TEST(LakeTable, SteppedBowlHoldsItsHandComputedVolumes) {
  std::vector<double> levels, volumes;
  BuildLakeTable(403, 400, kBowl, kCellArea, levels, volumes);
  ASSERT_EQ(levels.size(), 301u);
  // 4 cells x 1e4 m2 x 3 m + 4 cells x 1e4 m2 x 2 m; 4e4 x 1.5 + 4e4 x 0.5.
  EXPECT_NEAR(volumes.front(), 2e5, 1e-6);
  EXPECT_NEAR(InterpolateLakeTable(levels, volumes, 403), 2e5, 1e-6);
  EXPECT_NEAR(InterpolateLakeTable(levels, volumes, 401.5), 8e4, 1e-6);
  EXPECT_NEAR(InterpolateLakeTable(levels, volumes, 400.5), 2e4, 1e-6);
  EXPECT_NEAR(InterpolateLakeTable(volumes, levels, 8e4), 401.5, 1e-9);
  // Above the full level the first segment goes on: 8 cells of 1e4 m2 per metre.
  EXPECT_NEAR(InterpolateLakeTable(levels, volumes, 404), 2e5 + 8e4, 1e-6);
  // Below the bottom the last segment goes on (negative volumes).
  EXPECT_NEAR(InterpolateLakeTable(levels, volumes, 399.99), -400, 1e-6);
}

TEST(LakeTable, FlatCellsHoldTheirCountTimesTheCellAreaTimesTheDepth) {
  struct Case {
    int k;
    double cell, z0, level;
  };
  const Case cases[] = {{1, 100, 400, 402.37}, {5, 25, 12, 12.004}, {9, 1000, -3, 0.5}, {3, 50, 250, 249}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const std::vector<double> cells(static_cast<size_t>(c.k), c.z0);
    const double expected = c.level > c.z0 ? c.k * c.cell * c.cell * (c.level - c.z0) : 0;
    EXPECT_NEAR(LakeVolumeAtLevel(cells, c.cell * c.cell, c.level), expected, 1e-9 * std::max(1.0, expected));
  }
}

TEST(LakeTable, LevelToVolumeToLevelReturnsTheLevel) {
  std::vector<double> levels, volumes;
  BuildLakeTable(403, 400, kBowl, kCellArea, levels, volumes);
  for (double level = 400.003; level < 404.5; level += 0.0137) {
    const double volume = InterpolateLakeTable(levels, volumes, level);
    EXPECT_NEAR(InterpolateLakeTable(volumes, levels, volume), level, 1e-9) << level;
  }
  // A deep lake over all three bands.
  const std::vector<double> slope = {400, 402.5, 405, 407.5, 410, 412.5, 415, 417.5};
  BuildLakeTable(420, 400, slope, kCellArea, levels, volumes);
  ASSERT_EQ(levels.size(), 1021u);
  for (double level = 400.01; level < 421; level += 0.0371) {
    const double volume = InterpolateLakeTable(levels, volumes, level);
    EXPECT_NEAR(InterpolateLakeTable(volumes, levels, volume), level, 1e-9) << level;
  }
}

TEST(LakeTable, RepeatedBottomGivesTheEntryAndNoDivisionByZero) {
  std::vector<double> levels, volumes;
  BuildLakeTable(414.05, 400, {400, 400}, kCellArea, levels, volumes);
  const size_t n = levels.size();
  ASSERT_EQ(n, 903u);
  ASSERT_EQ(levels[n - 2], levels[n - 1]);  // the bottom twice, both with volume 0
  EXPECT_EQ(volumes[n - 2], 0);
  // Below the bottom volume and level: the entry's value instead of 0 / 0.
  const double below = InterpolateLakeTable(volumes, levels, -1);
  EXPECT_TRUE(std::isfinite(below));
  EXPECT_EQ(below, 400);
  EXPECT_EQ(InterpolateLakeTable(levels, volumes, 399), 0);
  EXPECT_NEAR(InterpolateLakeTable(volumes, levels, 2 * kCellArea * 0.025), 400.025, 1e-9);
}

TEST(LakeTable, FullLevelsWithinOneCentimetreAreTheSameAtAnyHeight) {
  struct Case {
    double first, other;
    bool same;
  };
  const Case cases[] = {{100, 100.01, true},    {400, 400.01, true},    {100.01, 100, true},
                        {100, 100.0101, false}, {400, 400.0101, false}, {400, 399.9899, false}};
  for (const Case& c : cases) EXPECT_EQ(SameLakeFullLevel(c.first, c.other), c.same) << c.first << " " << c.other;
}

}  // namespace
