// The irrigation kernels without a basin, against the values of
// tests/fixtures/irrigation_kernels/reference.py: schedules in hourly steps, the demand rules in daily
// and hourly steps (also with rain and snow on the cell), the groundwater limit, the withdrawal along
// a chain of subbasins (and a chain in a circle), the supply ratio with the shortage amount, and the
// concentration of irrigated water (mixed with the rain, and of the reservoirs' and the river's water).
#include "landsurface/irrigation_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/model_types.h"

namespace irrigation_kernels_test {

namespace {

namespace ik = irrigation_kernels;

constexpr double kTolerance = 1e-12;

TEST(IrrigationKernels, ScheduleGivesItsDailyAmountInEveryStepOfTheDay) {
  const int64_t months[] = {0, 6, 6};
  const int64_t days[] = {0, 14, 15};
  const double amounts[] = {0, 5, 24};
  for (int32_t method : {1, 2}) {
    ik::Rule rule{method, 2, 0, 2, months, days, amounts};
    ik::CellSoil cell;
    for (int step = 0; step < 24; ++step) {
      cell.previous = ik::RuleAmount(rule, cell, 60, 6, 15);
      EXPECT_NEAR(cell.previous, 1.0, kTolerance) << method << " step " << step;
    }
    EXPECT_EQ(ik::RuleAmount(rule, cell, 60, 6, 16), 0) << method;
    EXPECT_EQ(ik::RuleAmount(rule, cell, 60, 7, 15), 0) << method;
  }
}

TEST(IrrigationKernels, DemandRulesStartRepeatAndStop) {
  struct Step {
    double etrEtp;
    double sb1;
    double expected;
    double precipitation = 0;
    double snow = 0;
  };
  struct Case {
    const char* name;
    int32_t method;
    double interval;
    std::vector<Step> steps;
  };
  // SBLOW 0.25, SBHIGH 0.30, root depth 0.5 m; method 4 starts below ETR/ETP 0.6.
  const Case cases[] = {
      {"rule 3 daily: deficit, repeated while dry, 0 at SBLOW",
       3,
       1440,
       {{1, 0.20, 49.99999999999999}, {1, 0.22, 49.99999999999999}, {1, 0.25, 0}}},
      {"rule 4 hourly: starts below the ratio, keeps its amount until SBHIGH",
       4,
       60,
       {{0.6, 0.2, 0}, {0.5, 0.2, 2.0833333333333326}, {0.7, 0.25, 2.0833333333333326}, {0.7, 0.30, 0}}},
      {"rule 4 daily stops on the first wet day", 4, 1440, {{0.5, 0.2, 49.99999999999999}, {0.7, 0.22, 0}}},
      // A low ratio over a soil above SBHIGH: no deficit, so no amount, and none that could be negative.
      {"rule 4 hourly over a soil wetter than SBHIGH starts nothing",
       4,
       60,
       {{0.5, 0.35, 0}, {0.5, 0.30, 0}, {0.5, 0.28, 0.41666666666666585}}},
      // The step's rain and the snow on the cell water it: nothing, and the running amount ends.
      {"rule 3 hourly: rain or snow end the irrigation, a dry step takes the deficit afresh",
       3,
       60,
       {{1, 0.20, 2.0833333333333326},
        {1, 0.21, 0, 2.0},
        {1, 0.22, 1.6666666666666663},
        {1, 0.22, 0, 0, 120.0},
        {1, 0.22, 1.6666666666666663}}},
      {"rule 4 daily gives nothing on a day with rain", 4, 1440, {{0.5, 0.2, 0, 5.0}, {0.5, 0.2, 49.99999999999999}}},
  };
  for (const Case& c : cases) {
    ik::Rule rule{c.method, 2, 0.6, 0, nullptr, nullptr, nullptr};
    ik::CellSoil cell;
    cell.sbLow = 0.25;
    cell.sbHigh = 0.30;
    cell.rootDepth = 0.5;
    for (size_t s = 0; s < c.steps.size(); ++s) {
      cell.etrEtp = c.steps[s].etrEtp;
      cell.sb1 = c.steps[s].sb1;
      cell.precipitation = c.steps[s].precipitation;
      cell.snow = c.steps[s].snow;
      cell.previous = ik::RuleAmount(rule, cell, c.interval, 7, 1);
      EXPECT_NEAR(cell.previous, c.steps[s].expected, kTolerance) << c.name << ", step " << s;
    }
  }
}

TEST(IrrigationKernels, OriginLimitsGroundwaterToTheLargestPumping) {
  ik::CellSoil cell;
  cell.maxPumping = 2;
  EXPECT_EQ(ik::OriginAmount(ik::Rule{3, 1}, cell, 5), 2);
  EXPECT_EQ(ik::OriginAmount(ik::Rule{3, 2}, cell, 5), 5);
  EXPECT_EQ(ik::OriginAmount(ik::Rule{3, 1}, cell, 1.5), 1.5);
  EXPECT_EQ(ik::RuleAmount(ik::Rule{0, 1}, cell, 1440, 1, 1), 0);
}

TEST(IrrigationKernels, RiverWithdrawalAlongTheChain) {
  // Positions 1..5, 1 -> 2 -> 5, total area 50 km2, daily steps.
  const int32_t downstream[] = {0, 2, 5, 0, 0, 0};
  const double relativeArea[] = {0, 0.2, 0.1, 0.3, 0.15, 0.25};
  const double demand[] = {0, 0, 12, 0, 0, 3};
  const double share[] = {0, 0, 2, 0, 0, 0};
  double supply[] = {0, 0, 15, 0, 0, 8};
  riverflow_table_entry flow[6] = {};
  const double flowm3s[] = {0, 0, 3.0, 0, 0, 0.2};
  for (int i = 1; i <= 5; ++i) {
    flow[i].flowm3s = flowm3s[i];
    flow[i].area = 50 * relativeArea[i];
    flow[i].routingIndex = 1;
  }
  const ik::Subbasins s{5, downstream, relativeArea, 50, 1440};
  // 10 mm over 5 km2 in a day.
  EXPECT_NEAR(ik::WithdrawnDischarge(s, 10, 0.1), 0.5787037037037037, kTolerance);
  int32_t circle = -1;
  ik::WithdrawFromRivers(s, demand, share, supply, flow, circle);
  EXPECT_EQ(circle, 0);
  const double expectedSupply[] = {0, 0, 15, 0, 0, 4};
  const double expectedFlow[] = {0, 0, 2.4212962962962963, 0, 0, 0};
  const double expectedMm[] = {0, 0, 41.84, 0, 0, 0};
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NEAR(supply[i], expectedSupply[i], kTolerance) << i;
    EXPECT_NEAR(flow[i].flowm3s, expectedFlow[i], kTolerance) << i;
    EXPECT_NEAR(flow[i].flow_mm[0], expectedMm[i], 1e-10) << i;
  }
  // Without a routing element the discharge stays; without the table only the supplies change.
  riverflow_table_entry unrouted{};
  unrouted.flowm3s = 1;
  ik::LowerRiverflow(unrouted, 0.5, 1440);
  EXPECT_EQ(unrouted.flowm3s, 1);
  double again[] = {0, 0, 15, 0, 0, 8};
  ik::WithdrawFromRivers(s, demand, share, again, nullptr, circle);
  EXPECT_NEAR(again[5], 4, kTolerance);
}

TEST(IrrigationKernels, ChainInACircleStopsAndNamesItsStart) {
  const int32_t downstream[] = {0, 2, 3, 2};
  const double relativeArea[] = {0, 0.5, 0.0, 0.5};
  const double demand[] = {0, 0, 4, 4};
  const double share[] = {0, 0, 0, 0};
  double supply[] = {0, 10, 10, 10};
  const ik::Subbasins s{3, downstream, relativeArea, 10, 60};
  int32_t circle = 0;
  ik::WithdrawFromRivers(s, demand, share, supply, nullptr, circle);
  EXPECT_EQ(circle, 1);
  // Position 2 has no area: it loses nothing; position 3 pays for the withdrawals of 2 (weight 0).
  EXPECT_EQ(supply[2], 10);
  EXPECT_GE(supply[3], 0);
}

TEST(IrrigationKernels, SupplyRatioAndShortageAmount) {
  const double share = ik::ReservoirShare(2, 6);
  EXPECT_EQ(share, 2);
  EXPECT_EQ(ik::ReservoirShare(0, 6), 0);
  bool shortage = false;
  EXPECT_NEAR(ik::SupplyRatio(6, 6, share, 2, 2, shortage), 0.5, kTolerance);
  EXPECT_TRUE(shortage);
  struct Case {
    double reservoir, ratio, share, expected;
  };
  const Case cases[] = {{2, 0.5, 2, 9}, {0, 0.5, 0, 5}, {0, 0, 0, 0}, {0, 1, 0, 10}};
  for (const Case& c : cases) {
    EXPECT_NEAR(ik::ShortageAmount(10, c.reservoir, c.ratio, c.share), c.expected, kTolerance)
        << c.reservoir << " " << c.ratio;
  }
  // Enough river water and no demand beyond the reservoirs: no shortage, ratio 1.
  shortage = false;
  EXPECT_EQ(ik::SupplyRatio(6, 3, 0, 5, 4, shortage), 1);
  EXPECT_FALSE(shortage);
  EXPECT_EQ(ik::SupplyRatio(0, 0, 0, 0, 0, shortage), 1);
  EXPECT_FALSE(shortage);
  zone_table_entry entry{3, 12, 7, 0.1, 2};
  EXPECT_EQ(ik::MeanDemand(entry), 6);
  entry.weightedCount = 0;
  EXPECT_EQ(ik::MeanDemand(entry), 0);
}

TEST(IrrigationKernels, TracerOfTheWaterReachingTheCell) {
  const double nodata = -9999;
  struct Case {
    const char* name;
    double zone, present;
    bool knownOrigin;
    double p, cin, a, cirr, expected;
  };
  const Case cases[] = {
      {"mixed", 3, 0, true, 2, 1, 3, 4, 2.8},
      {"a trace of irrigation water", 3, 0, true, 1e3, 0.25, 1e-9, 40, (250 + 4e-8) / (1e3 + 1e-9)},
      {"code 0 keeps the precipitation's", 3, 7, true, 2, 1, 0, 4, 1},
      {"dry and not irrigated: the precipitation's", 3, 7, true, 0, 1, 0, 4, 1},
      {"irrigated only", 3, 7, true, 0, 1, 3, 4, 4},
      {"unknown origin keeps its value", 3, 7, false, 2, 1, 3, 4, 7},
      {"nodata zone", nodata, 7, true, 2, 1, 3, 4, nodata},
      {"zone 0 untouched", 0, 7, true, 2, 1, 3, 4, 7},
  };
  for (const Case& c : cases) {
    const double mixed = ik::CellConcentration(c.zone, nodata, c.present, c.knownOrigin, c.p, c.cin, c.a, c.cirr);
    EXPECT_NEAR(mixed, c.expected, kTolerance) << c.name;
    // The water a cell receives carries the tracer of the precipitation and of the irrigation's
    // source, neither more nor less.
    if (c.zone > 0 && c.knownOrigin) {
      const double load = c.p * c.cin + c.a * c.cirr;
      EXPECT_NEAR((c.p + c.a) * mixed, load, 1e-12 * std::max(1.0, load)) << c.name;
    }
  }
}

TEST(IrrigationKernels, SurfaceWaterCarriesTheTracerOfTheReservoirsAndOfTheRiver) {
  // The fields of a subbasin take the reservoirs' share of the demand (0.6 of the alpine lake's water
  // at 0.67 mg/l in August) and the river the rest (glacier melt at 0.2): before, all of it came at
  // the river's concentration, and the reservoirs lost what the fields did not receive.
  struct Case {
    const char* name;
    double fromReservoirs, reservoirConcentration, fromRiver, riverConcentration, expected;
  };
  const Case cases[] = {
      {"both", 0.6, 0.67, 0.4, 0.2, (0.6 * 0.67 + 0.4 * 0.2) / 1.0},
      {"reservoirs only", 2.5, 0.67, 0, 0.2, 0.67},
      {"river only", 0, 0.67, 1.5, 0.2, 0.2},
      {"no water: the river's", 0, 0.67, 0, 0.2, 0.2},
      {"a trace from the reservoirs", 1e-9, 40, 1e3, 0.25, (4e-8 + 250) / (1e3 + 1e-9)},
      {"a river without water left", 0.3, 1.5, -1e-12, 9, 1.5},
  };
  for (const Case& c : cases) {
    const double mixed =
        ik::SurfaceWaterConcentration(c.fromReservoirs, c.reservoirConcentration, c.fromRiver, c.riverConcentration);
    EXPECT_NEAR(mixed, c.expected, kTolerance * std::max(1.0, c.expected)) << c.name;
    // The fields receive the load that left the reservoirs and the river, neither more nor less.
    const double water = c.fromReservoirs + std::max(0.0, c.fromRiver);
    const double load = c.fromReservoirs * c.reservoirConcentration + std::max(0.0, c.fromRiver) * c.riverConcentration;
    EXPECT_NEAR(water * mixed, load, 1e-12 * std::max(1.0, load)) << c.name;
  }
}

}  // namespace

}  // namespace irrigation_kernels_test
