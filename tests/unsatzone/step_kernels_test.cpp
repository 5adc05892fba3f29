// The cell rules of the begin of a step and the sub-step driver: the start soil temperature, the
// glacier fraction, a cell's share of its flow-time zone, the baseflow statistic's value and a cell's
// tracer share of it, the water of a glacier resizing and the control point's tracer value.
#include "unsatzone/step_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace step_kernels;

TEST(StepKernels, StartSoilTemperatureGoesFromTheAirToTheLowerBoundaryByDepth) {
  // Surface at 10 m, layers of 0.2, 0.2 and 0.6 m: centres 0.1, 0.3 and 0.7 m deep of 1 m.
  const double z[] = {10.0, 9.8, 9.6, 9.0};
  struct Case {
    int32_t k;
    double expected;
  };
  for (const Case& c : {Case{1, 0.1 * 8 + 0.9 * 20}, Case{2, 0.3 * 8 + 0.7 * 20}, Case{3, 0.7 * 8 + 0.3 * 20}}) {
    EXPECT_NEAR(StartSoilTemperature(z, c.k, 3, 8, 20), c.expected, 1e-12) << c.k;
  }
  // The top layer lies between both, closer to the air.
  const double top = StartSoilTemperature(z, 1, 3, 8, 20);
  EXPECT_GT(top, 14);
  EXPECT_LT(top, 20);
  // A profile without depth takes the air temperature.
  const double flat[] = {5, 5, 5};
  EXPECT_EQ(StartSoilTemperature(flat, 1, 2, 8, 20), 20);
}

TEST(StepKernels, GlacierFractionIsLimitedAndNodataIsNone) {
  struct Case {
    double value;
    double fraction;
  };
  for (const Case& c : {Case{-9999, 0}, Case{-10000, 0}, Case{-0.2, 0}, Case{0, 0}, Case{0.3, 0.3}, Case{1, 1},
                        Case{1.5, 1}}) {
    EXPECT_EQ(GlacierFraction(c.value, -9999), c.fraction) << c.value;
  }
}

TEST(StepKernels, CellZoneShareBringsRunoffOfTheFreePartAndAreaOfTheGlacier) {
  struct Case {
    double runoff, weight, glacier;
    int32_t subSteps;
    double n, sx, rel;
  };
  const Case cases[] = {
      {2, 1, 0, 2, 1, 4, 1},                                      // a free cell
      {2, 0.5, 0.25, 2, 1, 2 * 0.5 * 0.75 * 2, 0.5},              // partly glacierized, weighted
      {7, 0.5, 1, 3, 1, 0, 0.5},                                  // a glacier: area, no runoff
      {7, 1, 1.3, 3, 1, 0, 1},                                    // a fraction above 1 counts as 1
      {3, 2, -0.5, 1, 1, 6, 2},                                   // below 0 as 0
  };
  for (const Case& c : cases) {
    const ZoneShare s = CellZoneShare(c.runoff, c.weight, c.glacier, c.subSteps);
    EXPECT_DOUBLE_EQ(s.n, c.n) << c.glacier;
    EXPECT_DOUBLE_EQ(s.sx, c.sx) << c.glacier;
    EXPECT_DOUBLE_EQ(s.relCellSum, c.rel) << c.glacier;
  }
  // Two sub-steps of a half-glacierized cell give its step runoff over the whole cell's area.
  ZoneShare step;
  for (double r : {1.0, 3.0}) {
    const ZoneShare s = CellZoneShare(r, 1, 0.5, 2);
    step.sx += s.sx;
    step.relCellSum += s.relCellSum;
  }
  EXPECT_DOUBLE_EQ(step.sx / step.relCellSum, 0.5 * (1.0 + 3.0));
}

TEST(StepKernels, BaseflowValueIsTheExfiltrationOrTheBaseflowLessGroundwaterIrrigation) {
  struct Case {
    bool groundwater;
    double baseflow, exfiltration, irrigation;
    int32_t subSteps;
    double expected;
  };
  for (const Case& c : {Case{true, 5, 0.3, 9, 2, 0.6}, Case{false, 1.5, 7, 0.5, 2, 2.0},
                        Case{false, 1.5, 7, 0, 3, 4.5}, Case{false, 0, 0, 0.25, 4, -1.0}}) {
    EXPECT_DOUBLE_EQ(BaseflowValue(c.groundwater, c.baseflow, c.exfiltration, c.irrigation, c.subSteps),
                     c.expected);
  }
}

// A subbasin's baseflow over a step of S sub-steps, summed as the sub-step driver does: the water
// key takes w a q S and the area of both parts every sub-step, the tracer key the cells' shares. The
// load the runoff receives, the statistic's value times the tracer's concentration times the area,
// is the loads the layers gave (less the share of water taken for irrigation), sub-step by sub-step.
TEST(StepKernels, BaseflowTracerShareHandsTheRunoffTheLoadTheLayersGave) {
  struct Cell {
    double weight, glacier;
    std::vector<double> handed, given, load;  // per sub-step
  };
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    double expectedLoad;  // hand-computed sum of (1 - g) a x the load handed
  };
  const Case cases[] = {
      // The layers' concentration changes between the sub-steps: 2 x 1 + 0.5 x 3.
      {"one free cell", {{1, 0, {1, 0.5}, {1, 0.5}, {2, 1.5}}}, 3.5},
      {"weights and glacier parts",
       {{0.5, 0.25, {2, 1, 4}, {2, 1, 4}, {1, 3, 0.5}},
        {2, 0, {0.2, 0.1, 0.3}, {0.2, 0.1, 0.3}, {0.7, 0.1, 0.9}},
        {1, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
       0.5 * 0.75 * 4.5 + 2 * 1.7},
      {"load without water beside a cell with water",
       {{1, 0, {0, 0}, {0, 0}, {0.25, 0}}, {1, 0, {1, 2}, {1, 2}, {1, 4}}},
       5.25},
      {"irrigation takes a quarter of the water and of its load",
       {{1, 0, {0.75, 1.5}, {1, 2}, {2, 4}}},
       4.5},
      {"a supply beside a withdrawal keeps the load", {{1, 0, {-0.5}, {-0.5}, {-0.25}}, {1, 0, {2}, {2}, {3}}},
       2.75},
  };
  for (const Case& c : cases) {
    const int32_t S = static_cast<int32_t>(c.cells.front().handed.size());
    double waterSx = 0, waterRel = 0, tracerSx = 0, tracerRel = 0, area = 0;
    for (const Cell& cell : c.cells) area += cell.weight;
    for (int32_t sub = 0; sub < S; ++sub) {
      for (const Cell& cell : c.cells) {
        const double w = 1 - cell.glacier;
        const size_t i = static_cast<size_t>(sub);
        waterSx += w * cell.weight * cell.handed[i] * S;
        waterRel += cell.weight;  // both parts
        if (cell.glacier >= 1) continue;
        const ZoneShare share = BaseflowTracerShare(w, cell.weight, cell.handed[i], cell.given[i], cell.load[i]);
        tracerSx += share.sx;
        tracerRel += share.relCellSum;
      }
    }
    const double water = waterSx / waterRel;
    const double concentration = tracerSx / tracerRel;
    EXPECT_NEAR(water * concentration * area, c.expectedLoad, 1e-12 * c.expectedLoad) << c.name;
  }
}

TEST(StepKernels, GlacierResizingMovesTheWaterOfTheChangedFraction) {
  struct Case {
    double old, now, water, expected;
  };
  for (const Case& c : {Case{0.5, 0.3, 200, 40}, Case{0.2, 0.6, 100, -40}, Case{0.4, 0.4, 100, 0},
                        Case{-9999, 0.4, 100, 0}, Case{0.4, -1, 100, 0}}) {
    EXPECT_NEAR(GlacierResizingWater(c.old, c.now, c.water), c.expected, 1e-12) << c.old << " " << c.now;
  }
}

TEST(StepKernels, GlacierResizingBooksWhatThePartOutsideTheGlacierStopsOrStartsHolding) {
  // A column's tracer load L (per area of the part outside the glacier) counts (1 - g) L over the
  // cell: before the update plus the booked load is after it, whichever way the glacier moves.
  struct Case {
    double old, now, load;
  };
  for (const Case& c : {Case{0.25, 0.5, 812.5}, Case{0.5, 0.25, 812.5}, Case{0, 1, 3.75e-3}, Case{1, 0.3, 46.0},
                        Case{0.999, 1e-3, 1.0e6}, Case{0.6, 0.6, 17}}) {
    const double before = (1 - c.old) * c.load;
    const double after = (1 - c.now) * c.load;
    EXPECT_NEAR(before + GlacierResizingWater(c.old, c.now, c.load), after, 1e-12 * c.load) << c.old << " " << c.now;
  }
}

TEST(StepKernels, ControlPointTracerValueIsAConcentrationOfTheLayersWater) {
  struct Case {
    bool evaporating;
    double stored, thickness, theta, expected;
  };
  for (const Case& c : {Case{true, 3.5, 0.2, 0.3, 3.5}, Case{false, 2, 0.2, 0.25, 2 / (0.2 * 1000 * 0.25)},
                        Case{false, 2, 0.2, 1e-5, 1e9}, Case{false, 2, 0.2, 0, 1e9}}) {
    EXPECT_DOUBLE_EQ(ControlPointTracerValue(c.evaporating, c.stored, c.thickness, c.theta), c.expected);
  }
}

}  // namespace
