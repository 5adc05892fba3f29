// The kernels of the solutes in the aquifer: decay per sub-step, the upwind concentration of each of
// the six sides, the stored water and the mixing.
#include "groundwater/aquifer_solute_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace aquifer_solute_kernels_test {

namespace {

using aquifer_solute::Side;
using aquifer_solute::SideWater;

// The mixing of a cell that ends with the water its sides explain: nothing crosses the boundary
// unless more left than there was.
double Mixed(double stored, double own, const SideWater* sides, int count) {
  double end = stored;
  for (int k = 0; k < count; ++k) end += sides[k].volume;
  double boundary = 1;
  const double mixed = aquifer_solute::MixedConcentrationAtEnd(stored, own, sides, count, end, boundary);
  if (end >= 0) {
    EXPECT_EQ(boundary, 0);
  }
  return mixed;
}

TEST(AquiferSoluteKernels, HalfLifeOfADayHalvesTheStoreInTwentyFourHourlySubSteps) {
  const double factor = aquifer_solute::DecayPerSubStep(60, 1, 1);
  EXPECT_NEAR(factor, 0.97153194116, 1e-11);
  EXPECT_NEAR(std::pow(factor, 24), 0.5, 1e-9);
  // Two sub-steps of a 60-minute step are half an hour each.
  EXPECT_NEAR(aquifer_solute::DecayPerSubStep(60, 2, 1), std::pow(2, -1.0 / 48), 1e-11);
}

TEST(AquiferSoluteKernels, WaterEnteringFromAnySideCarriesItsOriginsConcentration) {
  // The flow whose sign brings the water in through the side, and the one that takes it out.
  struct Case {
    const char* name;
    Side side;
    double inwardFlow;
    double outwardFlow;
  };
  const Case cases[] = {
      {"north: the northern cell's flow towards the south", Side::kNorth, 1e-6, -1e-6},
      {"east: the cell's flow towards the west", Side::kEast, -1e-6, 1e-6},
      {"south: the cell's flow towards the north", Side::kSouth, -1e-6, 1e-6},
      {"west: the western cell's flow towards the east", Side::kWest, 1e-6, -1e-6},
      {"above: leakage down from the layer above", Side::kAbove, -1e-7, 1e-7},
      {"below: leakage up from the layer below", Side::kBelow, 1e-7, -1e-7},
  };
  const double v0 = 40;
  const double vIn = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // V_in at 1 into V0 at 0.
    SideWater in{vIn, aquifer_solute::SideConcentration(c.side, c.inwardFlow, 0, 1)};
    EXPECT_DOUBLE_EQ(Mixed(v0, 0, &in, 1), vIn / (v0 + vIn));
    // Outflow only keeps the cell's concentration, whatever the neighbour holds.
    SideWater out{-vIn, aquifer_solute::SideConcentration(c.side, c.outwardFlow, 0.3, 7)};
    EXPECT_DOUBLE_EQ(Mixed(v0, 0.3, &out, 1), 0.3);
  }
  // No leakage at all counts as water from below (0 or above), which carries nothing then.
  EXPECT_EQ(aquifer_solute::SideConcentration(Side::kBelow, 0, 0.3, 7), 7);
  EXPECT_EQ(aquifer_solute::SideConcentration(Side::kAbove, 0, 0.3, 7), 0.3);
}

TEST(AquiferSoluteKernels, MixingOfSeveralSidesAndNoWaterLeft) {
  const SideWater sides[] = {{10, 1}, {-5, 0.5}, {20, 2}};
  // (30 x 0.5 + 10 - 2.5 + 40) / (30 + 25)
  EXPECT_DOUBLE_EQ(Mixed(30, 0.5, sides, 3), 62.5 / 55);
  // A uniform concentration stays.
  const SideWater uniform[] = {{10, 2}, {-5, 2}, {3, 2}};
  EXPECT_NEAR(Mixed(30, 2, uniform, 3), 2, 1e-15);
  // Everything left: 0; more left than there was: 0.
  const SideWater drained[] = {{-30, 2}};
  EXPECT_EQ(Mixed(30, 2, drained, 1), 0);
  const SideWater overdrawn[] = {{-40, 2}};
  EXPECT_EQ(Mixed(30, 2, overdrawn, 1), 0);
  EXPECT_EQ(Mixed(0, 2, nullptr, 0), 0);
}

TEST(AquiferSoluteKernels, StoredWaterIsTheSaturatedThicknessTimesTheTopLayersCoefficient) {
  struct Case {
    const char* name;
    double startHead;
    double expected;  // m3 of a 100 m cell, sigma 0.2, 10 m thick, top at 100 m
  };
  const Case cases[] = {
      {"confined: the whole thickness", 101, 0.2 * 1e4 * 10},
      {"at the top", 100, 0.2 * 1e4 * 10},
      {"unconfined: 4 m below the top", 96, 0.2 * 1e4 * 6},
      {"below the bottom: none", 89, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(aquifer_solute::StoredVolume(0.2, 1e4, 10, c.startHead, 100), c.expected, 1e-9);
  }
}

// The water the sides do not explain (fixed heads, wells) comes in at the cell's concentration or
// leaves at the mixed one, and the boundary's load closes the cell's balance: 30 m3 at 0.5 and 10 m3
// at 2 from a side hold 35 in 40 m3.
TEST(AquiferSoluteKernels, WaterTheSidesDoNotExplainCrossesTheBoundaryWithItsLoad) {
  const SideWater side[] = {{10, 2}};
  struct Case {
    const char* name;
    double end;       // m3 at the end
    double mixed;     // hand-computed
    double boundary;  // load in (negative: out)
  };
  const Case cases[] = {
      {"10 m3 left at a fixed head", 30, 35.0 / 40, -10 * 35.0 / 40},
      {"10 m3 came in at a fixed head", 50, 40.0 / 50, 10 * 0.5},
      {"all left", 0, 0, -35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double boundary = 0;
    const double mixed = aquifer_solute::MixedConcentrationAtEnd(30, 0.5, side, 1, c.end, boundary);
    EXPECT_NEAR(mixed, c.mixed, 1e-15);
    EXPECT_NEAR(boundary, c.boundary, 1e-13);
    EXPECT_NEAR(mixed * c.end, 35 + boundary, 1e-13);
  }
}

}  // namespace

}  // namespace aquifer_solute_kernels_test
