// The kernels of the groundwater sub-step: leakage between layers, interface transmissivities with
// their confinement, dry sides, zones, glaciers and frozen depth, oscillations and the balance.
#include "groundwater/groundwater_step_kernels.h"

#include <gtest/gtest.h>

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
