// The kernels of the groundwater sub-step: leakage between layers, interface transmissivities with
// their confinement, dry sides, zones, glaciers and frozen depth, oscillations and the balance.
#include "groundwater/groundwater_step_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace groundwater_step_kernels_test {

namespace {

using groundwater_step::AquiferCell;

TEST(GroundwaterStepKernels, LeakageFollowsTheHeadsAndTheTopOfTheLayerBelow) {
  struct Case {
    const char* name;
    double head;
    double headBelow;
    double topBelow;
    double expected;  // d
  };
  const Case cases[] = {
      {"water rises from below, limited to 1 m", 10, 12, 5, 1},
      {"rises by less than 1 m", 10, 10.25, 5, 0.25},
      {"falls into the unconfined layer below, measured from its top", 10, 8, 9, -1},
      {"falls by less than 1 m from the top below", 10, 8, 9.5, -0.5},
      {"head below the top of the layer below: nothing leaves", 10, 8, 11, 0},
      {"confined layer below at a lower head", 10, 8, 7, -1},
      {"confined layer below, 0.3 m lower", 10, 9.7, 7, -0.3 + 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(groundwater_step::LeakageDifference(c.head, c.headBelow, c.topBelow), c.expected, 1e-12);
    EXPECT_NEAR(groundwater_step::Leakage(c.head, c.headBelow, c.topBelow, 1e-6), c.expected * 1e-6, 1e-18);
  }
}

// The leakage of a sub-step moves at most the water that brings the two heads level. The example's
// coefficients (c = 1e-6 1/s, storage 0.15 above and 1e-3 below, dt = 3600 s: dt c (1/S1 + 1/S2) =
// 3.6) would carry the lower head 3.6 m past the upper one per metre of difference; by hand, the
// water that levels a difference d is V = d / (1/S1 + 1/S2).
TEST(GroundwaterStepKernels, LeakageMovesAtMostTheWaterThatBringsTheHeadsLevel) {
  using groundwater_step::LeakageSide;
  struct Case {
    const char* name;
    double leakage;  // the explicit rate, m/s
    LeakageSide upper;
    LeakageSide lower;
    double expected;  // m/s; 0 for the explicit rate kept to the bit
  };
  const double dt = 3600;
  const double level = 1 / (1 / 0.15 + 1 / 1e-3) / dt;  // per metre of difference
  const Case cases[] = {
      {"the example's coefficients: 1 m up from the confined layer", 1e-6, {100, 90, 0.15, 0.15},
       {101, 95, 1e-3, 0.15}, level},
      {"0.3 m down into the confined layer", -0.3e-6, {100, 90, 0.15, 0.15}, {99.7, 95, 1e-3, 0.15}, -0.3 * level},
      {"a difference beyond the 1 m the rate counts levels all of it", 1e-6, {100, 90, 0.15, 0.15},
       {102.5, 95, 1e-3, 0.15}, 2.5 * level},
      {"a fixed lower head: only the upper moves, 1 m at 1e-3", 1e-6, {100, 90, 1e-3, 1e-3},
       {101, 95, 1e-3, 0.15, true}, 1e-3 / dt},
      {"stable: storage 0.1 below moves 1.8 cm of 0.5 m", 0.5e-6, {100, 90, 0.15, 0.15}, {100.5, 95, 0.1, 0.1}, 0},
      {"stable: a slow coefficient", 1e-9, {100, 90, 0.15, 0.15}, {101, 95, 1e-3, 0.15}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double limited = groundwater_step::LimitedLeakage(c.leakage, dt, c.upper, c.lower);
    if (c.expected == 0) {
      EXPECT_EQ(limited, c.leakage);
      continue;
    }
    EXPECT_NEAR(limited, c.expected, 1e-12 * std::fabs(c.expected));
    // The heads end level, the upper never above the lower when water rose, nor below it when it fell.
    const double upper = groundwater_step::HeadAfterGain(c.upper, limited * dt);
    const double lower = groundwater_step::HeadAfterGain(c.lower, -limited * dt);
    EXPECT_NEAR(upper, lower, 1e-9);
    EXPECT_GE((lower - upper) * (c.lower.head - c.upper.head), 0);
  }
}

// Water that leaves a layer into an unconfined layer below (its head below its top) drains it only
// down to that top, and a lower head that rises through its own top stores with the coefficient of
// each side: the leakage stops where the driving difference reaches 0, never beyond.
TEST(GroundwaterStepKernels, LimitedLeakageFollowsTheStorageOfEachSideOfTheTops) {
  using groundwater_step::LeakageSide;
  const double dt = 3600;
  // 10 m above, 8 m below with its top at 9 m, both storing 0.15 below their tops: 1 m drains.
  const LeakageSide upper{10, 5, 0.15, 0.15};
  const LeakageSide lower{8, 9, 1e-3, 0.15};
  const double limited = groundwater_step::LimitedLeakage(-1e-4, dt, upper, lower);
  EXPECT_NEAR(limited * dt, -0.15, 1e-12);
  EXPECT_NEAR(groundwater_step::HeadAfterGain(upper, limited * dt), 9, 1e-9);
  EXPECT_NEAR(groundwater_step::HeadAfterGain(lower, -limited * dt), 9, 1e-9);
  // A lower layer 0.1 m below its top rises to it with 0.15 per metre, then with 1e-3.
  const LeakageSide below{99.9, 100, 1e-3, 0.15};
  EXPECT_NEAR(groundwater_step::HeadAfterGain(below, 0.015 + 2e-3), 102, 1e-12);
  EXPECT_NEAR(groundwater_step::HeadAfterGain(below, -0.15), 98.9, 1e-12);
  // Water down from 102.5 m into it: the heads meet at h with 0.15 (102.5 - h) = 0.015 + 1e-3 (h - 100).
  const LeakageSide high{102.5, 90, 0.15, 0.15};
  const double down = groundwater_step::LimitedLeakage(-1e-4, dt, high, below);
  const double meet = (0.15 * 102.5 - 0.015 + 1e-3 * 100) / (0.15 + 1e-3);
  EXPECT_NEAR(groundwater_step::HeadAfterGain(high, down * dt), meet, 1e-9);
  EXPECT_NEAR(groundwater_step::HeadAfterGain(below, -down * dt), meet, 1e-9);
}

AquiferCell Cell(double k, double head, double top, double thickness, double glacier = 0, double frozen = 0) {
  AquiferCell cell;
  cell.conductivity = k;
  cell.head = head;
  cell.top = top;
  cell.thickness = thickness;
  cell.effectiveThickness = groundwater_step::EffectiveThickness(thickness, frozen > 0, frozen, 0.5);
  cell.glacier = glacier;
  return cell;
}

TEST(GroundwaterStepKernels, OwnTransmissivityIsConfinedFromOneCentimetreAboveTheTop) {
  struct Case {
    const char* name;
    AquiferCell cell;
    double expected;
  };
  const Case cases[] = {
      {"confined: the whole thickness", Cell(1e-4, 100.01, 100, 10), 1e-3},
      {"just below 0.01 m: unconfined", Cell(1e-4, 100.0099, 100, 10), 1e-4 * 10.0099},
      {"unconfined: the saturated thickness", Cell(1e-4, 95, 100, 10), 5e-4},
      {"dry: negative", Cell(1e-4, 85, 100, 10), -5e-4},
      {"frozen 0.4 m at scaling 0.5 narrows the layer by 0.2 m", Cell(1e-4, 95, 100, 10, 0, 0.4), 1e-4 * 4.8},
      {"frozen depth does not narrow a confined layer", Cell(1e-4, 101, 100, 10, 0, 0.4), 1e-3},
      {"under a glacier: none", Cell(1e-4, 95, 100, 10, 0.3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(groundwater_step::OwnTransmissivity(c.cell), c.expected, 1e-15);
  }
  EXPECT_EQ(groundwater_step::EffectiveThickness(0.3, true, 1.0, 1.0), 0);
  EXPECT_EQ(groundwater_step::EffectiveThickness(2, false, 1.0, 1.0), 2);
}

TEST(GroundwaterStepKernels, InterfaceTransmissivityFillsOrClosesDrySides) {
  struct Case {
    const char* name;
    AquiferCell cell;
    AquiferCell neighbour;
    bool open;
    double expected;
  };
  const double k = 1e-4;
  const Case cases[] = {
      {"harmonic mean of 1e-3 and 3e-3", Cell(k, 110, 100, 10), Cell(3 * k, 110, 100, 10), true, 1.5e-3},
      {"neighbour outside the zones or of another zone", Cell(k, 110, 100, 10), Cell(k, 110, 100, 10), false, 0},
      {"dry cell below a wet neighbour's head fills", Cell(k, 85, 100, 10), Cell(k, 95, 100, 10), true, 5e-4},
      {"dry cell above a wet neighbour's head stays closed", Cell(k, 89, 100, 10), Cell(k, 88, 90, 10), true, 0},
      {"dry cell without conductivity stays closed", Cell(0, 85, 100, 10), Cell(k, 95, 100, 10), true, 0},
      {"dry neighbour below the cell's head fills", Cell(k, 95, 100, 10), Cell(k, 85, 100, 10), true, 5e-4},
      {"dry neighbour above the cell's head stays closed", Cell(k, 88, 90, 10), Cell(k, 89, 100, 10), true, 0},
      {"dry neighbour without conductivity stays closed", Cell(k, 95, 100, 10), Cell(0, 85, 100, 10), true, 0},
      {"partly glacierized neighbour is closed", Cell(k, 95, 100, 10), Cell(k, 85, 100, 10, 0.5), true, 0},
      {"partly glacierized cell is closed", Cell(k, 95, 100, 10, 0.5), Cell(k, 95, 100, 10), true, 0},
      {"both dry", Cell(k, 85, 100, 10), Cell(k, 84, 100, 10), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(groundwater_step::InterfaceTransmissivity(c.cell, c.neighbour, c.open), c.expected, 1e-15);
  }
}

TEST(GroundwaterStepKernels, OscillationNeedsTwoOppositeChangesBeyondTheThreshold) {
  struct Case {
    double head;
    double start;
    double previous;
    bool expected;
  };
  const Case cases[] = {
      {1.0, 2.0, 1.0, true},       // up, then down
      {2.0, 1.0, 2.0, true},       // down, then up
      {3.0, 2.0, 1.0, false},      // up twice
      {2.0, 2.0, 1.0, false},      // no change now
      {1.99995, 2.0, 1.0, false},  // within the threshold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(groundwater_step::Oscillates(c.head, c.start, c.previous, 1e-4), c.expected) << c.head;
  }
}

TEST(GroundwaterStepKernels, FlowsBalanceAndDrainage) {
  EXPECT_NEAR(groundwater_step::DarcyFlow(10, 9, 1e-4, 50), 2e-6, 1e-18);
  // 1 m over 50 m at 1e-3 m2/s over a 50 m side for an hour: 3.6 m3.
  EXPECT_NEAR(groundwater_step::SideInflow(11, 10, 50, 1e-3, 50, 3600), 3.6, 1e-12);
  // 3.6 m3 into 2500 m2 with a rise of 0.01 m at storage 0.1: 1 mm - 1.44 mm.
  EXPECT_NEAR(groundwater_step::BalanceMm(10.01, 10, 0.1, 3.6, 2500), 1 - 1.44, 1e-12);
  EXPECT_NEAR(groundwater_step::TopLayerDrainage(10, 9.9, 0.2, 3600, 0), 0.02 / 3600, 1e-18);
  EXPECT_EQ(groundwater_step::TopLayerDrainage(10, 9.9, 0.2, 3600, 1), 0);
  EXPECT_LT(groundwater_step::TopLayerDrainage(9.9, 10, 0.2, 3600, 0.5), 0);
}

}  // namespace

}  // namespace groundwater_step_kernels_test
