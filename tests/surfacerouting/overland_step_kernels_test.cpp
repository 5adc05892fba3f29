// The kernels of one overland sub-step: the sub-step length of a call and its recomputation marks, the
// stable step of a cell, the outflow limited to the water held, and the update of a land and a river cell.
#include "surfacerouting/overland_step_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(OverlandStepKernels, SubStepLengthIsAWholeFractionHeldWithinTheLimits) {
  struct Case {
    double S, stable, minimum, maximum;
    double length;
    int count;
  };
  const Case cases[] = {
      {3600, 1e36, 60, 600, 600, 7},   // no velocity: the longest step
      {3600, 250, 60, 600, 3600.0 / 15, 16},  // 3600 / (14 + 1)
      {3600, 10, 60, 600, 60, 61},     // held at the shortest
      {600, 600, 60, 300, 300, 3},     // floor(1) + 1 = 2 parts, 300
      {60, 1e36, 60, 60, 60, 2},
  };
  for (const Case& c : cases) {
    const overland::SubStepLength got = overland::ChooseSubTimeStep(c.S, c.stable, c.minimum, c.maximum);
    EXPECT_DOUBLE_EQ(got.length, c.length) << c.S << " " << c.stable;
    EXPECT_EQ(got.count, c.count) << c.S << " " << c.stable;
  }
  // Every sixth of 61 steps of an hour with a longest step of 600 s: floor(61 / 6 + 10) = 20.
  EXPECT_EQ(overland::NextFullStep(61, 3600, 600, 10), 20);
  EXPECT_EQ(overland::NextFullStep(2, 60, 60, 0), 2);
}

TEST(OverlandStepKernels, StableStepCountsDirectionsWithShareAndVelocity) {
  const double weights[9] = {0, 0.5, 0.5, 0, 1e-5, 0, 0, 0, 0};
  const double velocities[9] = {3, 0.2, 0.5, 9, 9, 0, 0, 0, 5e-5};
  EXPECT_DOUBLE_EQ(overland::CellStableStep(weights, velocities, 5), 10);  // 5 / 0.5
  const double still[9] = {};
  EXPECT_EQ(overland::CellStableStep(weights, still, 5), overland::kNoStableLimit);
}

TEST(OverlandStepKernels, NoCellGivesMoreThanItHolds) {
  struct Case {
    const char* name;
    double held;  // m3
    double factor;
  };
  // 0.01 + 0.03 m3/s over 60 s: 2.4 m3.
  for (const Case& c : {Case{"enough", 3, 1}, Case{"half", 1.2, 0.5}, Case{"dry", 0, 0}, Case{"negative", -1, 0}}) {
    double fluxes[9] = {0.03, 0.01, 0, 0.03, 0, 0, 0, 0, 0};
    EXPECT_DOUBLE_EQ(overland::LimitOutflowToHeld(fluxes, 60, c.held), c.factor) << c.name;
    EXPECT_DOUBLE_EQ(fluxes[1], 0.01 * c.factor) << c.name;
    EXPECT_DOUBLE_EQ(fluxes[3], 0.03 * c.factor) << c.name;
    EXPECT_DOUBLE_EQ(fluxes[0], 0.03 * c.factor) << c.name;  // the main direction's flux follows
    EXPECT_LE(overland::CellOutflow(fluxes, 60), std::max(c.held, 0.0) * (1 + 1e-15)) << c.name;
  }
  // What a cell receives: the neighbours' fluxes towards it that count.
  const double incoming[9] = {0, 0.01, 0, 0.02, -9999, 0, 0, 0.04, 0};
  const bool counts[9] = {false, true, true, true, true, true, true, false, true};
  EXPECT_DOUBLE_EQ(overland::CellInflow(incoming, counts, 10), 0.3);
}

TEST(OverlandStepKernels, LandCellsKeepTheirWaterRiverCellsHandItOver) {
  struct Case {
    const char* name;
    bool river;
    double storage, directflow, in, out;
    double newStorage, newDirectflow, head;
  };
  const Case cases[] = {
      {"land", false, 2, 0, 1.5, 0.5, 3, 0, 0.003},
      {"land drained", false, 2, 0, 0, 2, 0, 0, 0},
      {"river", true, 2, 4, 1.5, 0, 0, 7.5, 0},
  };
  for (const Case& c : cases) {
    overland::CellWater water{c.storage, c.directflow, 1};
    overland::UpdateCellWater(c.in, c.out, c.river, water);
    EXPECT_DOUBLE_EQ(water.storage, c.newStorage) << c.name;
    EXPECT_DOUBLE_EQ(water.directflow, c.newDirectflow) << c.name;
    EXPECT_DOUBLE_EQ(water.head, c.head) << c.name;
  }
}

}  // namespace
