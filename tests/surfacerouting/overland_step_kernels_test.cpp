// The kernels of one overland sub-step: the sub-step length of a call and its recomputation marks, the
// stable step of a cell, the outflow limited to the water held, the update of a land and a river cell,
// and the tracers that move with the water.
#include "surfacerouting/overland_step_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "surfacerouting/overland_flow_kernels.h"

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

TEST(OverlandStepKernels, SurfaceWaterTakesTheConcentrationOfTheSoilRunoffAndTheWaterLeft) {
  struct Case {
    const char* name;
    bool evaporating;
    double soil, directflow, carriedConc, carried;
    double c;
  };
  const Case cases[] = {
      {"evaporating: a concentration", true, 0.7, 3, 0, 0, 0.7},
      {"non-evaporating: a load", false, 2.1, 3, 0, 0, 0.7},
      {"mixed with the water left", true, 1.0, 3, 0.2, 1, (3 * 1.0 + 0.2) / 4},
      {"load mixed with the water left", false, 3.0, 3, 0.2, 1, (3.0 + 0.2) / 4},
      {"only the water left", true, 0.9, 0, 0.4, 2, 0.4},
      {"no water", false, 5, 0, 0.4, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(overland::SurfaceWaterConcentration(c.evaporating, c.soil, c.directflow, c.carriedConc, c.carried),
                     c.c)
        << c.name;
  }
}

// Two neighbouring cells of 5 m (west w, east e) that exchange water in one sub-step of 60 s, each with
// its own concentration; the east cell a land cell or a river cell. The tracer moves with the water that
// carries it: the load of both cells together is kept to 1e-12, and one concentration everywhere stays.
TEST(OverlandStepKernels, TracerMovesWithTheWaterBetweenTwoCells) {
  const double area = 25;
  const double dt = 60;
  struct Case {
    const char* name;
    double storageW, cW, storageE, cE;
    double eastward, westward;  // m3/s
    bool eastRiver;
    double newCW, newCE, riverLoad;
  };
  // 0.001 m3/s for 60 s over 25 m2 is 2.4 mm, 0.0005 m3/s 1.2 mm.
  const Case cases[] = {
      {"mixing", 10, 2, 4, 0.5, 0.001, 0.0005, false, 15.8 / 8.8, 6.2 / 5.2, 0},
      {"one concentration", 10, 0.7, 4, 0.7, 0.001, 0.0005, false, 0.7, 0.7, 0},
      {"one way", 10, 2, 4, 0.5, 0.001, 0, false, 2, (2 + 4.8) / 6.4, 0},
      {"river cell hands its load over", 10, 2, 4, 0.5, 0.001, 0, true, 2, 0, 2 + 4.8},
      {"the west cell runs dry", 2.4, 3, 0, 0, 0.001, 0, false, 0, 3, 0},
      // West keeps 1e-13 mm of its 2.4 mm: the concentration of what it kept, not the ratio of two
      // loads that cancel.
      {"the west cell almost runs dry", 2.4 + 1e-13, 0.7, 1, 0.7, 0.001, 0, false, 0.7, 0.7, 0},
  };
  for (const Case& c : cases) {
    // West gives eastward (its level 3), east gives westward (its level 7).
    double fluxesW[9] = {};
    double fluxesE[9] = {};
    fluxesW[3] = c.eastward;
    fluxesE[7] = c.westward;
    bool counts[9] = {};
    double incomingW[9] = {}, incomingE[9] = {}, concW[9] = {}, concE[9] = {};
    counts[3] = counts[7] = true;
    incomingW[3] = fluxesE[overland::Opposite(3)];
    concW[3] = c.cE;
    incomingE[7] = fluxesW[overland::Opposite(7)];
    concE[7] = c.cW;
    const double toMm = 1000 / area;
    const double inW = overland::CellInflow(incomingW, counts, dt) * toMm;
    const double inE = overland::CellInflow(incomingE, counts, dt) * toMm;
    const double outW = overland::CellOutflow(fluxesW, dt) * toMm;
    const double outE = overland::CellOutflow(fluxesE, dt) * toMm;
    const double loadInW = overland::CellTracerInflow(incomingW, counts, concW, dt) / area;
    const double loadInE = overland::CellTracerInflow(incomingE, counts, concE, dt) / area;
    overland::CellWater west{c.storageW, 0, 0};
    overland::CellWater east{c.storageE, 0, 0};
    overland::UpdateCellWater(inW, outW, false, west);
    overland::UpdateCellWater(inE, outE, c.eastRiver, east);
    double cW = c.cW;
    double cE = c.cE;
    double riverW = 0;
    double riverE = 0;
    overland::UpdateCellTracer(c.storageW, outW, inW, loadInW, false, cW, riverW);
    overland::UpdateCellTracer(c.storageE, outE, inE, loadInE, c.eastRiver, cE, riverE);
    EXPECT_NEAR(cW, c.newCW, 1e-12) << c.name;
    EXPECT_NEAR(cE, c.newCE, 1e-12) << c.name;
    EXPECT_NEAR(riverE, c.riverLoad, 1e-12) << c.name;
    EXPECT_EQ(riverW, 0) << c.name;
    const double before = c.storageW * c.cW + c.storageE * c.cE;
    const double after = west.storage * cW + east.storage * cE + riverE;
    EXPECT_NEAR(after, before, 1e-12 * before) << c.name;
  }
}

}  // namespace
