// The rules of the runoff concentration: the zone of a flow time, the zone step, the linear storage
// against the exact linear reservoir and its water balance, the mixing of tracer concentrations, the
// decay over a half-life and the flow-time distribution line.
#include "unsatzone/runoff_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace runoff_kernels;

TEST(RunoffKernels, FlowTimeZoneIsTheCeilingOfStepsAndAtLeastOne) {
  struct Case {
    double seconds;
    double interval;
    int32_t zone;
    bool negative;
  };
  const Case cases[] = {
      {1, 60, 1, false},       {3600, 60, 1, false},  {3601, 60, 2, false}, {0, 60, 1, false},
      {7200, 60, 2, false},    {10800, 60, 3, false}, {59, 1, 1, false},    {61, 1, 2, false},
      {-1, 60, 1, true},       {-9999, 60, 1, true},  {NAN, 60, 1, true},   {86400, 1440, 1, false},
      {86401, 1440, 2, false},
  };
  for (const Case& c : cases) {
    bool negative = !c.negative;
    EXPECT_EQ(FlowTimeZone(c.seconds, c.interval, negative), c.zone) << c.seconds << " s at " << c.interval;
    EXPECT_EQ(negative, c.negative) << c.seconds;
  }
}

TEST(RunoffKernels, ZoneStepMovesTheSumsOneZoneAndClearsTheLast) {
  flow_time_zone_entry zones[4] = {
      {9, 9, 0, 0.1, 9}, {1, 2, 1, 0.5, 3}, {4, 5, 2, 0.3, 6}, {7, 8, 3, 0.2, 9}};
  ShiftZones(zones, 3);
  EXPECT_EQ(zones[0].n, 9);  // zone 0 stays
  EXPECT_EQ(zones[1].n, 4);
  EXPECT_EQ(zones[1].sx, 5);
  EXPECT_EQ(zones[1].RelCellSum, 6);
  EXPECT_EQ(zones[1].zonenwert, 1);
  EXPECT_EQ(zones[1].rel, 0.5);
  EXPECT_EQ(zones[2].sx, 8);
  EXPECT_EQ(zones[3].n + zones[3].sx + zones[3].RelCellSum, 0);
  EXPECT_EQ(zones[3].zonenwert, 3);
  ShiftZones(zones, 1);
  EXPECT_EQ(zones[1].n + zones[1].sx + zones[1].RelCellSum, 0);
  EXPECT_EQ(zones[2].sx, 8);
}

TEST(RunoffKernels, ZonesAndStorageHoldWhatTheCellsGaveAndTheSubbasinDidNotRelease) {
  // A subbasin of three cells of weight 1 in the flow-time zones 1, 2 and 3 (a third of its area
  // each), dry for three steps (zone 1 then holds the weights of the whole area), then 3 mm from
  // every cell in one step (3 mm of the subbasin). After that step zones 2 and 3 hold 3 mm of a third
  // of the area each: 2 mm of the subbasin.
  const int32_t m = 3;
  flow_time_zone_entry zones[m + 1] = {};
  const LinearStorage storage = StorageOf(60, 180, false);
  double outflow = 0;
  double released = 0;
  for (int32_t step = 1; step <= 12; ++step) {
    ShiftZones(zones, m);
    for (int32_t f = 1; f <= m; ++f) AddCellRunoff(zones[f], step == 4 ? 3.0 : 0.0, 1, 0, 1);
    outflow = StorageOutflow(storage, ZoneRunoff(zones[1]), outflow);
    released += outflow;
    const double held = ZonesContent(zones, m) + StorageContent(storage, outflow);
    const double expected = step == 4 ? 2.0 : step == 5 ? 1.0 : 0.0;
    EXPECT_DOUBLE_EQ(ZonesContent(zones, m), expected) << step;
    EXPECT_NEAR(released + held, step >= 4 ? 3.0 : 0.0, 1e-12) << step;
  }
  // No cell weight in zone 1: no content.
  const flow_time_zone_entry empty[3] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 4, 0, 0, 1}};
  EXPECT_EQ(ZonesContent(empty, 2), 0.0);
}

TEST(RunoffKernels, CellRunoffOfAStepGivesTheWeightedMeanWhateverTheSubSteps) {
  for (int32_t steps : {1, 4}) {
    flow_time_zone_entry zone{};
    // Two cells of weight 1 and 3 with 4 and 8 mm in the step, a half-glacierized one and a glacier.
    for (int32_t j = 0; j < steps; ++j) {
      AddCellRunoff(zone, 4.0 / steps, 1, 0, steps);
      AddCellRunoff(zone, 8.0 / steps, 3, 0, steps);
      AddCellRunoff(zone, 6.0 / steps, 2, 0.5, steps);
      AddCellRunoff(zone, 100.0 / steps, 1, 1, steps);
      AddCellRunoff(zone, 100.0 / steps, 1, 2, steps);
    }
    EXPECT_NEAR(ZoneRunoff(zone), (4 + 24 + 6) / 5.0, 1e-12) << steps;
    EXPECT_NEAR(zone.n, 2.5 * steps, 1e-12);
  }
  EXPECT_EQ(ZoneRunoff(flow_time_zone_entry{0, 5, 1, 1, 0}), 0);
}

TEST(RunoffKernels, LinearStorageIsTheExactLinearReservoir) {
  // Q0 10 mm, k 10 h, 1 h steps, no inflow.
  const LinearStorage storage = StorageOf(60, 600, false);
  EXPECT_NEAR(StorageOutflow(storage, 0, 10), 9.0483742, 1e-7);
  struct Case {
    double q0, inflow, dt, k;
  };
  const Case cases[] = {
      {10, 0, 60, 600}, {10, 4, 60, 600}, {0, 3, 60, 120}, {2.5, 7, 1440, 60}, {1, 1, 5, 5000}};
  for (const Case& c : cases) {
    const double e = std::exp(-c.dt / c.k);
    EXPECT_NEAR(StorageOutflow(StorageOf(c.dt, c.k, false), c.inflow, c.q0), c.q0 * e + c.inflow * (1 - e),
                1e-12);
  }
  // A tiny constant and the surface routing's bypass give the inflow.
  EXPECT_EQ(StorageOutflow(StorageOf(60, 0.06, false), 3, 100), 3);
  EXPECT_EQ(StorageOutflow(StorageOf(60, 600, true), 3, 100), 3);
  EXPECT_EQ(StorageOutflow(StorageOf(60, 0, false), 3, 100), 3);
}

TEST(RunoffKernels, LinearStorageReleasesWhatItReceived) {
  const LinearStorage storage = StorageOf(60, 300, false);
  const double inflows[] = {4, 0, 0, 8, 2};
  double outflow = 0;
  double released = 0;
  for (double inflow : inflows) {
    outflow = StorageOutflow(storage, inflow, outflow);
    released += outflow;
  }
  EXPECT_NEAR(released + StorageContent(storage, outflow), 14, 14 * 1e-12);
  // The content is what the dry steps after it still release.
  double tail = 0;
  for (int k = 0; k < 2000; ++k) {
    outflow = StorageOutflow(storage, 0, outflow);
    tail += outflow;
  }
  EXPECT_NEAR(released + tail, 14, 1e-9);
}

TEST(RunoffKernels, StorageMixesConcentrationsByFlow) {
  const LinearStorage storage = StorageOf(60, 600, false);
  struct Case {
    double inflow, inflowConcentration, old, oldConcentration;
  };
  const Case cases[] = {{2, 10, 0, 0}, {0, 10, 5, 3}, {2, 10, 5, 3}, {1, 0, 1, 1}};
  for (const Case& c : cases) {
    const double outflow = StorageOutflow(storage, c.inflow, c.old);
    const double mixed =
        (storage.h * c.old * c.oldConcentration + storage.b * c.inflow * c.inflowConcentration) /
        (storage.h * c.old + storage.b * c.inflow);
    EXPECT_NEAR(
        StorageConcentration(storage, c.inflow, c.inflowConcentration, c.old, c.oldConcentration, outflow),
        mixed, 1e-12);
  }
  EXPECT_EQ(StorageConcentration(storage, 0, 10, 0, 3, 0), 0);
  // Bypassed: the inflow's concentration.
  const LinearStorage bypass = StorageOf(60, 600, true);
  EXPECT_EQ(StorageConcentration(bypass, 2, 7, 5, 3, StorageOutflow(bypass, 2, 5)), 7);
}

TEST(RunoffKernels, DecayOverOneHalfLifeHalvesTheTracer) {
  // The constant of the decay stands for 1 / ln 2 (to 3e-10).
  EXPECT_NEAR(1.442695041111, 1 / std::log(2.0), 3e-10);
  struct Case {
    double interval;
    int32_t subSteps;
    double halfTime;  // days
    int32_t subStepsPerHalfLife;
  };
  const Case cases[] = {{60, 1, 1, 24}, {60, 4, 1, 96}, {1440, 1, 10, 10}, {15, 3, 0.5, 144}};
  for (const Case& c : cases) {
    const double factor = DecayFactorPerSubStep(c.interval, c.subSteps, c.halfTime);
    EXPECT_NEAR(std::pow(factor, c.subStepsPerHalfLife), 0.5, 1e-9) << c.interval << " " << c.subSteps;
  }
  EXPECT_EQ(DecayFactorPerSubStep(60, 1, 0), 0);
}

TEST(RunoffKernels, FlowTimeDistributionLine) {
  const double shares[] = {0, 0.5, 0.25, 0.25};
  EXPECT_EQ(FlowTimeDistributionLine(5, 3, shares), "TG\t   5\t(  3\tZonen):\t0.500\t0.250\t0.250");
  const double one[] = {0, 1};
  EXPECT_EQ(FlowTimeDistributionLine(12345, 1, one), "TG\t12345\t(  1\tZonen):\t1.000");
}

// The tracer of a subbasin's total runoff is the sum of the loads of its parts: the glacier runoff
// joins the water with its own concentration, so that the load leaving (concentration x total
// runoff) is the soil's plus the glacier's.
TEST(RunoffKernels, TotalRunoffCarriesTheLoadOfItsParts) {
  struct Case {
    const char* name;
    double qd, cd, qi, ci, qb, cb, glacier, cg, expected;
  };
  const Case cases[] = {
      // (1 x 2 + 2 x 3 + 1 x 4) / 4
      {"three parts", 1, 2, 2, 3, 1, 4, 0, 7, 3},
      // the same load over 4 + 4 mm
      {"with as much glacier runoff without tracer", 1, 2, 2, 3, 1, 4, 4, 0, 1.5},
      // (12 + 4 x 1.5) / 8
      {"with as much glacier runoff at 1.5", 1, 2, 2, 3, 1, 4, 4, 1.5, 2.25},
      {"glacier runoff alone", 0, 2, 0, 3, 0, 4, 2, 0.75, 0.75},
      {"no runoff", 0, 2, 0, 3, 0, 4, 0, 5, 0},
      {"baseflow alone", 0, 9, 0, 9, 0.5, 0.25, 0, 5, 0.25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double c = TotalRunoffConcentration(k.qd, k.cd, k.qi, k.ci, k.qb, k.cb, k.glacier, k.cg);
    EXPECT_DOUBLE_EQ(c, k.expected);
    const double water = k.qd + k.qi + k.qb + k.glacier;
    EXPECT_NEAR(c * water, k.qd * k.cd + k.qi * k.ci + k.qb * k.cb + k.glacier * k.cg, 1e-9);
  }
}

}  // namespace
