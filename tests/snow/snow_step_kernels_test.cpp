// The rules of the snow step per cell, the snow slides and the glacier storages without a model:
// hand-computed values, water and tracer balances that close, and the slide cases.
#include "snow/snow_step_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/row_grid.h"

namespace snow_step_kernels_test {

namespace {

constexpr double kNodata = -9999;

TEST(SnowStepKernels, MonthlyTablesRunFromTheMiddleOfOneMonthToTheNext) {
  double ddf[14];
  for (int m = 1; m <= 12; ++m) ddf[m] = m;
  ddf[0] = 12;
  ddf[13] = 1;
  struct Case {
    int day, month, length;
    double expected;
  };
  const Case cases[] = {
      {31, 1, 31, 1 + 15.0 / 31},          // 1.483871
      {1, 2, 28, 1 + 16.0 / 30},           // 1.533333
      {15, 1, 31, 1},                      // the middle of the month
      {16, 1, 31, 1},
      {1, 1, 31, 12 + 16.0 / 30 * (1 - 12)},  // from December
      {31, 12, 31, 12 + 15.0 / 31 * (1 - 12)},  // to January
      {29, 2, 29, 2 + 13.0 / 29},          // a leap February
      {29, 2, 28, 2 + 13.0 / 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
    EXPECT_NEAR(snow_step::MonthlyValueOfDay(ddf, c.day, c.month, c.length), c.expected, 1e-12);
  }
  EXPECT_NEAR(snow_step::MonthlyValueOfDay(ddf, 31, 1, 31), 1.483871, 5e-7);
  EXPECT_NEAR(snow_step::MonthlyValueOfDay(ddf, 1, 2, 28), 1.533333, 5e-7);
}

TEST(SnowStepKernels, GlacierFractionIsClampedAndNodataIsNoGlacier) {
  const double cases[][2] = {{2, 1}, {1.5, 1}, {1, 1}, {0.3, 0.3}, {0, 0}, {-0.5, 0}, {kNodata, 0}};
  for (const auto& c : cases) EXPECT_EQ(snow_step::GlacierFraction(c[0]), c[1]) << c[0];
}

// Degree-day factor 3, T0 0, 10 mm of snow, daily temperatures -2, 1, 4, 5 degrees: melt 0, 3, 7,
// 0 mm; with CWH 0.1 the cover gives off 0, 2.3, 7.7 and 0 mm.
TEST(SnowStepKernels, MeltBookkeepingHoldsWaterUpToTheCapacity) {
  double solid = 10;
  double liquid = 0;
  const double temperatures[] = {-2, 1, 4, 5};
  const double melts[] = {0, 3, 7, 0};
  const double outflows[] = {0, 2.3, 7.7, 0};
  for (int day = 0; day < 4; ++day) {
    SCOPED_TRACE(day);
    const double potential = temperatures[day] > 0 && solid > 0 ? 3 * temperatures[day] : 0;
    double outflow = 0;
    double melted = 0;
    const double before = solid + liquid;
    EXPECT_NEAR(snow_step::MeltBookkeeping(solid, liquid, potential, 0.1, outflow, melted), melts[day], 1e-12);
    EXPECT_NEAR(outflow, outflows[day], 1e-12);
    EXPECT_EQ(melted, melts[day] > 0 ? outflow : 0);
    EXPECT_NEAR(before, solid + liquid + outflow, 1e-12);
    EXPECT_LE(liquid, 0.1 * solid + 1e-15);
  }
  // Rain on a cell without snow passes through at once, and is no melt.
  double noSolid = 0;
  double rain = 4;
  double outflow = 0;
  double melted = 0;
  EXPECT_EQ(snow_step::MeltBookkeeping(noSolid, rain, 0, 0.1, outflow, melted), 0);
  EXPECT_EQ(outflow, 4);
  EXPECT_EQ(melted, 0);
  EXPECT_EQ(rain, 0);
}

TEST(SnowStepKernels, SnowDaysAndAgeFollowTheFreshSnowRule) {
  struct Case {
    const char* what;
    double swe, temperature, input, stepsPerDay;
    double days, age;  // age from 2 days
  };
  const snow_step::SnowAgeRule base{0.5, 1.0, 1};
  const Case cases[] = {
      {"snow cover, fresh snow", 10, -3, 4, 1, 1, 0},
      {"exactly 5 mm counts as snow-free", 5, -3, 4, 1, 0, 3},
      {"input of exactly 1 mm is no fresh snow", 10, -3, 1.0, 1, 1, 3},
      {"warmer than T0R + transzone", 10, 1.6, 4, 1, 1, 3},
      {"at T0R + transzone it snows", 10, 1.5, 4, 1, 1, 0},
      {"hourly steps", 10, 2, 0, 24, 1.0 / 24, 2 + 1.0 / 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snow_step::SnowAgeRule rule = base;
    rule.stepsPerDay = c.stepsPerDay;
    double days = -1;
    double age = 2;
    snow_step::UpdateSnowDaysAndAge(rule, c.swe, c.temperature, c.input, days, age);
    EXPECT_NEAR(days, c.days, 1e-15);
    EXPECT_NEAR(age, c.age, 1e-15);
  }
  EXPECT_EQ(snow_step::SnowAlbedo(0.5, 0.9, 0, -1), 0.9);
  EXPECT_NEAR(snow_step::SnowAlbedo(0.5, 0.9, 3, 0), 0.5 + 0.4 * std::exp(-0.36), 1e-15);
  EXPECT_NEAR(snow_step::SnowAlbedo(0.5, 0.9, 3, 0.1), 0.5 + 0.4 * std::exp(-0.15), 1e-15);
}

TEST(SnowStepKernels, PermafrostThawsOnSnowFreeDaysAndRefreezesUnderLastingSnow) {
  snow_step::PermafrostRule rule;
  rule.maxSnowFreeEquivalent = 5;
  rule.minSnowAgeRefreeze = 2;
  rule.stepsPerDay = 1;
  // Snow-free: the thaw depth follows the square root of the snow-free days and limits the roots.
  double freeDays = 3;
  double coverDays = 1;
  double thaw = 0;
  double root = 0.5;
  snow_step::PermafrostStep(rule, 5, 0.1, freeDays, coverDays, thaw, root);
  EXPECT_EQ(freeDays, 4);
  EXPECT_EQ(coverDays, 0);
  EXPECT_NEAR(thaw, 0.2, 1e-15);
  EXPECT_NEAR(root, 0.2, 1e-15);
  // A thaw depth below the roots never raises them; a deeper one leaves them.
  freeDays = 99;
  snow_step::PermafrostStep(rule, 0, 0.1, freeDays, coverDays, thaw, root);
  EXPECT_NEAR(thaw, 1.0, 1e-15);
  EXPECT_NEAR(root, 0.2, 1e-15);
  // Snow: one day keeps the thaw depth, the second day refreezes it and the roots go to 0.
  snow_step::PermafrostStep(rule, 20, 0.1, freeDays, coverDays, thaw, root);
  EXPECT_EQ(coverDays, 1);
  EXPECT_NEAR(thaw, 1.0, 1e-15);
  snow_step::PermafrostStep(rule, 20, 0.1, freeDays, coverDays, thaw, root);
  EXPECT_EQ(coverDays, 2);
  EXPECT_EQ(freeDays, 0);
  EXPECT_EQ(thaw, 0);
  EXPECT_EQ(root, 0);
  // Nodata in the coefficient or the depth leaves the cell alone.
  for (const double coefficient : {kNodata, 0.1}) {
    double f = 1;
    double s = 1;
    double t = coefficient == kNodata ? 0.3 : kNodata;
    double r = 0.5;
    snow_step::PermafrostStep(rule, 0, coefficient, f, s, t, r);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(r, 0.5);
  }
}

// A load tracer without decay or limit that enters with the input water: what entered is what left
// plus what the cover holds, step after step, through accumulation, melt and rain.
TEST(SnowStepKernels, TracerLoadEnteringWithTheInputBalances) {
  double solid = 0;
  double liquid = 0;
  double stored = 0;
  double entered = 0;
  double left = 0;
  const double inputs[] = {8, 0, 3, 12, 0, 0, 5};
  const double snowShares[] = {1, 0, 0.5, 1, 0, 0, 0};
  const double potentials[] = {0, 2, 1, 0, 9, 30, 0};
  const double concentrations[] = {2.5, 1, 0.7, 3, 0, 0, 1.25};
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    const double P = inputs[k];
    stored = snow_step::TracerBeforeSnow(stored, false, 1, solid + liquid, P, concentrations[k]);
    entered += P * concentrations[k];
    solid += snowShares[k] * P;
    liquid += (1 - snowShares[k]) * P;
    double outflow = 0;
    double melted = 0;
    snow_step::MeltBookkeeping(solid, liquid, potentials[k], 0.1, outflow, melted);
    const double c = snow_step::TracerAfterSnow(stored, false, 0, outflow, outflow + liquid + solid);
    left += c * outflow;
    EXPECT_NEAR(entered, left + stored, 1e-12);
  }
  EXPECT_GT(left, 0);
  EXPECT_NEAR(stored, 0, 1e-12);  // everything melted away at the end
}

// The outflow takes its share of the load and the store keeps the rest: the store never goes below
// 0, and an outflow that is all of the cell's water leaves it empty, whatever the rounding of
// load x O / W (the first case rounds above the load).
TEST(SnowStepKernels, TracerOutflowKeepsTheLoadAndEmptiesTheStore) {
  struct Case {
    const char* name;
    double stored, O, W, left;
  };
  const Case cases[] = {
      {"all water leaves", 6.65497985730326, 3.138070154693615, 3.138070154693615, 0},
      {"all water leaves, small numbers", 1e-3, 1e-7, 1e-7, 0},
      {"a quarter of the water leaves", 8, 1, 4, 6},
      {"no water leaves", 8, 0, 4, 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    double stored = k.stored;
    const double c = snow_step::TracerAfterSnow(stored, false, 0, k.O, k.W);
    EXPECT_EQ(stored, k.left);
    EXPECT_NEAR(c * k.O + stored, k.stored, 1e-9);
  }
}

TEST(SnowStepKernels, TracerDecayLimitAndEvaporatingMix) {
  // Decay before the input; a limit caps the outflow concentration and keeps the rest.
  EXPECT_NEAR(snow_step::TracerBeforeSnow(10, false, 0.5, 3, 2, 1), 7, 1e-15);
  double stored = 10;
  EXPECT_NEAR(snow_step::TracerAfterSnow(stored, false, 0.5, 4, 8), 0.5, 1e-15);
  EXPECT_NEAR(stored, 8, 1e-15);
  stored = 10;
  EXPECT_NEAR(snow_step::TracerAfterSnow(stored, false, 0, 4, 8), 1.25, 1e-15);
  EXPECT_NEAR(stored, 5, 1e-15);
  stored = 10;
  EXPECT_EQ(snow_step::TracerAfterSnow(stored, false, 0, 0, 0), 0);
  EXPECT_EQ(stored, 10);
  // An evaporating tracer is a concentration: mixed with the input by the amounts, left by the outflow.
  EXPECT_NEAR(snow_step::TracerBeforeSnow(2, true, 1, 6, 2, 4), 2.5, 1e-15);
  EXPECT_EQ(snow_step::TracerBeforeSnow(2, true, 1, 0, 0, 4), 2);
  EXPECT_EQ(snow_step::TracerBeforeSnow(2, true, 1, -1, 1, 4), 0);
  stored = 2.5;
  EXPECT_EQ(snow_step::TracerAfterSnow(stored, true, 0, 3, 9), 2.5);
  EXPECT_EQ(stored, 2.5);
}

// The glacier part of a cell (share 0.5 unless said) held 10 mm of snow and firn, receives 4 mm at
// 1 mg/l and keeps 6 mm after 2 mm melted: a load of 2 takes 0.5 x 4 x 1, then the melt's share
// 2 / 8 leaves. What the load held and took is what it holds and gives off.
TEST(SnowStepKernels, GlacierPartKeepsItsLoadAndGivesOffTheMeltsShare) {
  struct Case {
    const char* name;
    bool evaporating;
    double decay, maxConcentration, held, g, after, melt, iceMelt;
    double heldAfter, leaving;
  };
  const Case cases[] = {
      {"load", false, 1, 0, 2, 0.5, 6, 2, 3, 3, 1},
      // 2 x 0.5 + 2 = 3, a quarter of it leaves.
      {"decaying load", false, 0.5, 0, 2, 0.5, 6, 2, 3, 2.25, 0.75},
      // At most 0.5 x 2 mm x 0.1 mg/l leaves.
      {"limited load", false, 1, 0.1, 2, 0.5, 6, 2, 3, 3.9, 0.1},
      {"nothing melts", false, 1, 0, 2, 0.5, 8, 0, 3, 4, 0},
      // No snow or firn left: the ice's 3 mm take the whole load of 2 + 4.
      {"the ice's melt empties it", false, 1, 0, 2, 1, 0, 0, 3, 0, 6},
      // (10 x 3 + 4 x 1) / 14 mg/l, leaving with 0.5 x 2 mm.
      {"evaporating", true, 1, 0, 3, 0.5, 6, 2, 3, 34.0 / 14, 34.0 / 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    snow_step::GlacierPartStep water;
    water.g = k.g;
    water.P = 4;
    water.before = 10;
    water.after = k.after;
    water.melt = k.melt;
    water.iceMelt = k.iceMelt;
    double held = k.held;
    const double leaving = snow_step::GlacierPartTracer(held, k.evaporating, k.decay, k.maxConcentration, 1, water);
    EXPECT_NEAR(held, k.heldAfter, 1e-12);
    EXPECT_NEAR(leaving, k.leaving, 1e-12);
    if (!k.evaporating) {
      EXPECT_NEAR(k.held * k.decay + k.g * 4, held + leaving, 1e-12);
    }
  }
}

TEST(SnowStepKernels, LayerDefectsAndDumpFileNames) {
  struct Case {
    std::vector<double> solid, liquid;
    int inconsistentSolid, emptyLiquid;
  };
  const Case cases[] = {
      {{9, 0, 3, 6}, {0, 0, 0, 0}, 0, 0},  // filled from the ground: fine
      {{9, 2, 0, 6}, {0, 0, 0, 0}, 1, 0},  // snow over an empty layer
      {{9, 0, 0, 6}, {0, 0.5, 0, 0}, 0, 1},
      {{9, 0, 3, 0}, {0, 0, 0, 1}, 2, 0},  // layer n is tested by neither
      {{9, 4, 0, 5}, {0, 0, 1, 0}, 1, 2},
  };
  for (const Case& c : cases) {
    const snow_step::LayerDefects d = snow_step::FindLayerDefects(c.solid.data(), c.liquid.data(), 3);
    EXPECT_EQ(d.inconsistentSolid, c.inconsistentSolid);
    EXPECT_EQ(d.emptyLiquid, c.emptyLiquid);
    EXPECT_EQ(d.Any(), c.inconsistentSolid + c.emptyLiquid > 0);
  }
  char name[128];
  ASSERT_TRUE(snow_step::DumpFileName(name, sizeof name, 2, {0, 3}, 140, 77, 2016, 3, 15, 6));
  EXPECT_STREQ(name, "MPI_2_swel(3)_dump_row_140_col_77_2016031506.dmp");
  ASSERT_TRUE(snow_step::DumpFileName(name, sizeof name, 0, {1, 2}, 1, 2, 2021, 12, 1, 0));
  EXPECT_STREQ(name, "MPI_0_swes(1)_swel(2)_dump_row_1_col_2_2021120100.dmp");
  char tooShort[20];
  EXPECT_FALSE(snow_step::DumpFileName(tooShort, sizeof tooShort, 0, {1, 0}, 1, 2, 2021, 12, 1, 0));
}

// Constant mean melt M on a glacier share a, recession constant 24 h, hourly steps:
// Q_n = (M / a)(1 - exp(-n / 24)).
TEST(SnowStepKernels, GlacierStorageApproachesTheMeltOverTheGlacierShare) {
  const double M = 0.6;
  const double a = 0.25;
  double Q = 0;
  for (int n = 1; n <= 72; ++n) {
    Q = snow_step::GlacierStorageStep(Q, M, a, 1, 24);
    ASSERT_NEAR(Q, M / a * (1 - std::exp(-n / 24.0)), 1e-12) << n;
  }
  EXPECT_EQ(snow_step::GlacierStorageStep(5, M, 0, 1, 24), 0);
  EXPECT_EQ(snow_step::GlacierStorageStep(5, M, -0.1, 1, 24), 0);
}

// A storage that the annual update hands a new glacier share keeps its water. With runoff R = Q a
// (mm per step over the subbasin) and e = exp(-h / k) the storage holds S = R e / (1 - e), so that
// S_n - S_(n-1) = M - R_n: the melt put in equals the runoff out plus what the storage holds, over
// steps on either side of the change, for growing, shrinking and unchanged glaciers.
TEST(SnowStepKernels, GlacierStorageKeepsItsWaterWhenTheGlacierShareChanges) {
  struct Case {
    double before, after;
  };
  const Case cases[] = {{0.25, 0.30}, {0.30, 0.20}, {0.25, 0.25}, {0.05, 0.8}};
  const double M = 0.6;
  const double h = 1;
  const double k = 24;
  const double e = std::exp(-h / k);
  for (const Case& c : cases) {
    double Q = 0.0;
    double in = 0.0;
    double out = 0.0;
    double a = c.before;
    for (int n = 1; n <= 96; ++n) {
      if (n == 49) {
        Q = snow_step::GlacierStorageForNewShare(Q, a, c.after);
        a = c.after;
      }
      Q = snow_step::GlacierStorageStep(Q, M, a, h, k);
      in += M;
      out += Q * a;
    }
    const double held = a * snow_step::GlacierStorageContent(Q, h, k);
    EXPECT_NEAR(held, Q * a * e / (1 - e), 1e-12);
    EXPECT_NEAR(in, out + held, 1e-9) << c.before << " -> " << c.after;
  }
  EXPECT_EQ(snow_step::GlacierStorageContent(2.5, h, 0), 0);
  // Without a share on either side there is no water over the subbasin to keep: Q stays.
  EXPECT_EQ(snow_step::GlacierStorageForNewShare(2.5, 0, 0.2), 2.5);
  EXPECT_EQ(snow_step::GlacierStorageForNewShare(2.5, 0.2, 0), 2.5);
  EXPECT_EQ(snow_step::GlacierStorageForNewShare(2.5, 0.2, -9999), 2.5);
}

TEST(SnowStepKernels, AnnualUpdateRunsInTheStepThatEndsAtMidnightOfTheEvaluationDate) {
  // Daily data stamped at the start of the day: the step of hour 0.
  EXPECT_TRUE(snow_step::AnnualUpdateDue(0, 0, 30, 9, 30, 9, 1440));
  EXPECT_FALSE(snow_step::AnnualUpdateDue(0, 0, 29, 9, 30, 9, 1440));
  EXPECT_FALSE(snow_step::AnnualUpdateDue(0, 0, 30, 10, 30, 9, 1440));
  // Hourly data stamped at the end of the hour: no step of hours 0..23 qualifies.
  for (int hour = 0; hour < 24; ++hour) EXPECT_FALSE(snow_step::AnnualUpdateDue(0, hour, 30, 9, 30, 9, 0));
  // Hourly data stamped at the start: the step of hour 23.
  EXPECT_TRUE(snow_step::AnnualUpdateDue(0, 23, 30, 9, 30, 9, 60));
  EXPECT_FALSE(snow_step::AnnualUpdateDue(0, 22, 30, 9, 30, 9, 60));
}

// A domain of rows x cols for the slides: every grid filled from a value list.
struct SlideDomain {
  SlideDomain(int rows, int cols, const std::vector<double>& zone, const std::vector<double>& elevationOrderRows,
              const std::vector<double>& elevationOrderCols, const std::vector<double>& slope,
              const std::vector<double>& capacity, const std::vector<double>& snow, double share)
      : zoneGrid(rows, cols, zone),
        slopeGrid(rows, cols, slope),
        capacityGrid(rows, cols, capacity),
        orderRow(rows, cols, elevationOrderRows),
        orderCol(rows, cols, elevationOrderCols),
        total(rows, cols, snow),
        liquid(rows, cols, std::vector<double>(snow.size(), 0.0)),
        solid(rows, cols, snow),
        inputMass(rows, cols, std::vector<double>(snow.size(), 0.0)),
        mobileMass(rows, cols, std::vector<double>(snow.size(), 0.0)),
        deposition(rows, cols, std::vector<double>(snow.size(), 0.0)) {
    for (int k = 1; k <= 4; ++k) shares.emplace_back(rows, cols, std::vector<double>(snow.size(), share));
    grids.nrows = rows;
    grids.ncols = cols;
    grids.zone = zoneGrid.get();
    grids.slope = slopeGrid.get();
    for (int k = 1; k <= 4; ++k) grids.share[k] = shares[static_cast<size_t>(k - 1)].get();
    grids.maxDeposition = capacityGrid.get();
    grids.orderRow = orderRow.get();
    grids.orderCol = orderCol.get();
    grids.total = total.get();
    grids.liquid = liquid.get();
    grids.solid = solid.get();
    grids.inputMass = inputMass.get();
    grids.mobileMass = mobileMass.get();
    grids.deposition = deposition.get();
  }
  double Sum(TestGrid& grid) {
    double s = 0;
    for (int r = 1; r <= grids.nrows; ++r) {
      for (int c = 1; c <= grids.ncols; ++c) {
        if (grids.zone[r][c] != kNodata) s += grid.get()[r][c];
      }
    }
    return s;
  }
  TestGrid zoneGrid, slopeGrid, capacityGrid, orderRow, orderCol, total, liquid, solid, inputMass, mobileMass,
      deposition;
  std::vector<TestGrid> shares;
  snow_step::SlideGrids grids;
};

// The elevation order of a row-major list of elevations (nodata where zone is nodata).
void Order(const std::vector<double>& zone, const std::vector<double>& elevation, int cols, std::vector<double>& rows,
           std::vector<double>& columns) {
  std::vector<int> cells;
  for (int k = 0; k < static_cast<int>(zone.size()); ++k) {
    if (zone[static_cast<size_t>(k)] != kNodata) cells.push_back(k);
  }
  std::vector<int> sorted = cells;
  std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
    return elevation[static_cast<size_t>(a)] < elevation[static_cast<size_t>(b)];
  });
  rows.assign(zone.size(), kNodata);
  columns.assign(zone.size(), kNodata);
  for (size_t k = 0; k < cells.size(); ++k) {
    rows[static_cast<size_t>(cells[k])] = sorted[k] / cols + 1;
    columns[static_cast<size_t>(cells[k])] = sorted[k] % cols + 1;
  }
}

// The grids of a steep domain of 5 x 6 cells, two of them outside, in two zones; with bareCells
// every fifth diagonal holds no snow.
struct SteepDomainGrids {
  static constexpr int rows = 5;
  static constexpr int cols = 6;
  std::vector<double> zone, elevation, slope, capacity, snow;
  explicit SteepDomainGrids(bool bareCells) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const bool outside = (r == 0 && c == 0) || (r == 4 && c == 5);
        zone.push_back(outside ? kNodata : (c < 3 ? 1 : 2));
        elevation.push_back(2000 - 97.0 * r - 31.0 * ((c * 7) % 5));
        slope.push_back(20.0 + 9.0 * ((r * 3 + c) % 6));
        capacity.push_back(outside ? kNodata : 0.2 * ((r + 2 * c) % 4));
        const bool bare = bareCells && (r + c) % 5 == 0;
        snow.push_back(outside ? kNodata : bare ? 0.0 : 40.0 + 13.0 * ((r * 5 + c * 3) % 7));
      }
    }
  }
};

TEST(SnowStepKernels, SlidesOnASteepDomainKeepTheSnow) {
  SteepDomainGrids g(false);
  const int rows = g.rows;
  const int cols = g.cols;
  std::vector<double> orderRows, orderCols;
  Order(g.zone, g.elevation, cols, orderRows, orderCols);
  SlideDomain d(rows, cols, g.zone, orderRows, orderCols, g.slope, g.capacity, g.snow, 0.3);
  d.grids.minSlideSlope = 30;
  d.grids.slideMassFrac = 0.2;
  const double before = d.Sum(d.total);
  for (int step = 0; step < 5; ++step) {
    snow_step::Redistribute(d.grids);
    ASSERT_NEAR(d.Sum(d.total), before, 1e-9) << step;
    EXPECT_NEAR(d.Sum(d.inputMass), d.Sum(d.deposition) + d.Sum(d.mobileMass), 1e-9);
  }
  EXPECT_GT(d.Sum(d.inputMass), 0);
  EXPECT_GT(d.Sum(d.deposition), 0);
  EXPECT_EQ(d.inputMass.get()[1][1], kNodata);
  EXPECT_EQ(d.deposition.get()[5][6], kNodata);
}

// Two tracers ride with the snow of the steep domain, the caller's way: every cell gives the share of
// its load that SlideShares releases, and takes what arrived. A tracer at 1 mg/l everywhere stays at
// 1 mg/l in every cell (the capacities overflow), one in a single cell keeps its mass, steps on end.
TEST(SnowStepKernels, SlidingLoadsFollowTheirWater) {
  SteepDomainGrids g(true);
  const int rows = g.rows;
  const int cols = g.cols;
  std::vector<double> orderRows, orderCols;
  Order(g.zone, g.elevation, cols, orderRows, orderCols);
  SlideDomain d(rows, cols, g.zone, orderRows, orderCols, g.slope, g.capacity, g.snow, 0.3);
  d.grids.minSlideSlope = 30;
  d.grids.slideMassFrac = 0.2;
  std::vector<double> single(g.snow.size(), 0.0);
  single[2 * cols + 3] = 50;  // a steep cell (slope 47)
  std::vector<TestGrid> loads, mobile, arrived;
  for (const std::vector<double>* values : {&g.snow, &single}) {
    loads.emplace_back(rows, cols, *values);
    mobile.emplace_back(rows, cols, std::vector<double>(g.snow.size(), 0.0));
    arrived.emplace_back(rows, cols, std::vector<double>(g.snow.size(), 0.0));
  }
  double** mobileGrids[2] = {mobile[0].get(), mobile[1].get()};
  double** arrivedGrids[2] = {arrived[0].get(), arrived[1].get()};
  d.grids.loadCount = 2;
  d.grids.mobileLoad = mobileGrids;
  d.grids.arrivedLoad = arrivedGrids;
  const double mass = d.Sum(loads[1]);
  for (int step = 0; step < 6; ++step) {
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        if (d.grids.zone[r][c] == kNodata) continue;
        const double share = snow_step::SlideShares(d.grids, r, c).cover;
        for (size_t t = 0; t < 2; ++t) {
          mobile[t].get()[r][c] = share * loads[t].get()[r][c];
          loads[t].get()[r][c] -= share * loads[t].get()[r][c];
          arrived[t].get()[r][c] = 0;
        }
      }
    }
    snow_step::Redistribute(d.grids);
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        if (d.grids.zone[r][c] == kNodata) continue;
        for (size_t t = 0; t < 2; ++t) loads[t].get()[r][c] += arrived[t].get()[r][c];
        EXPECT_NEAR(loads[0].get()[r][c], d.total.get()[r][c], 1e-12 * d.total.get()[r][c]) << r << " " << c;
      }
    }
    EXPECT_NEAR(d.Sum(loads[1]), mass, 1e-12 * mass) << step;
  }
  EXPECT_GT(d.Sum(d.deposition), 0);
  EXPECT_GT(d.Sum(d.mobileMass), 0);
  // The single cell's tracer went down the slopes.
  EXPECT_LT(loads[1].get()[3][4], 0.9 * mass);
}

// One row of three cells scanned left (lowest) to right; only eastward slides.
TEST(SnowStepKernels, SlideCases) {
  const std::vector<double> zone = {1, 1, 1};
  const std::vector<double> orderRows = {1, 1, 1};
  const std::vector<double> orderCols = {1, 2, 3};
  {
    SCOPED_TRACE("a flat cell releases nothing but receives; an empty cell takes solid snow only");
    SlideDomain d(1, 3, zone, orderRows, orderCols, {40, 10, 40}, {5, 5, 5}, {100, 0, 50}, 0);
    d.shares[2].get()[1][1] = 1;  // east of cell 1
    d.grids.slideMassFrac = 0.1;
    snow_step::Redistribute(d.grids);
    EXPECT_DOUBLE_EQ(d.inputMass.get()[1][1], 10);
    EXPECT_DOUBLE_EQ(d.deposition.get()[1][2], 5);
    EXPECT_DOUBLE_EQ(d.mobileMass.get()[1][2], 5);
    EXPECT_EQ(d.inputMass.get()[1][2], 0);
    EXPECT_DOUBLE_EQ(d.total.get()[1][2], 10);
    EXPECT_DOUBLE_EQ(d.solid.get()[1][2], 10);
    EXPECT_EQ(d.liquid.get()[1][2], 0);
    // Cell 3 has no neighbour that counts: its released snow stays and is merged back.
    EXPECT_DOUBLE_EQ(d.inputMass.get()[1][3], 5);
    EXPECT_DOUBLE_EQ(d.total.get()[1][3], 50);
  }
  {
    SCOPED_TRACE("mobile mass beyond the capacity moves on at the receiving cell's later turn");
    SlideDomain d(1, 3, zone, orderRows, {2, 1, 3}, {40, 40, 0}, {1, 1, 1}, {0, 30, 0}, 0);
    d.shares[2].get()[1][1] = 1;  // cell 1 sends east, cell 2 west, turn of cell 2 first
    d.shares[1].get()[1][2] = 1;
    d.shares[2].get()[1][2] = 0;
    d.grids.slideMassFrac = 0.1;
    // Cell 2 (turn 1) sends its 3 mm west into cell 1, which keeps 1 mm and moves 2 mm on when its
    // turn comes.
    snow_step::Redistribute(d.grids);
    EXPECT_DOUBLE_EQ(d.inputMass.get()[1][2], 3);
    EXPECT_DOUBLE_EQ(d.deposition.get()[1][1], 1);
    EXPECT_DOUBLE_EQ(d.deposition.get()[1][2], 1);
    EXPECT_DOUBLE_EQ(d.mobileMass.get()[1][2], 1);
    EXPECT_DOUBLE_EQ(d.total.get()[1][2], 29);
  }
  {
    SCOPED_TRACE("shares that do not sum to 1 are rescaled");
    const std::vector<double> column = {1, 1, 1};
    SlideDomain d(3, 1, column, {1, 2, 3}, {1, 1, 1}, {0, 45, 0}, {100, 0, 100}, {0, 50, 0}, 0);
    d.shares[0].get()[2][1] = 0.2;  // north
    d.shares[3].get()[2][1] = 0.2;  // south
    d.grids.slideMassFrac = 0.5;
    snow_step::Redistribute(d.grids);
    EXPECT_DOUBLE_EQ(d.deposition.get()[1][1], 12.5);
    EXPECT_DOUBLE_EQ(d.deposition.get()[3][1], 12.5);
    EXPECT_DOUBLE_EQ(d.total.get()[2][1], 25);
  }
  {
    SCOPED_TRACE("3 mm reaching a cell with 0.5 mm deposited and a capacity of 1 mm");
    SlideDomain d(1, 3, zone, orderRows, {1, 3, 2}, {40, 0, 40}, {1, 1, 1}, {5, 0, 30}, 0);
    d.shares[2].get()[1][1] = 1;  // the first cell sends its 0.5 mm east
    d.shares[1].get()[1][3] = 1;  // the third its 3 mm west
    d.grids.slideMassFrac = 0.1;
    snow_step::Redistribute(d.grids);
    EXPECT_DOUBLE_EQ(d.deposition.get()[1][2], 1);
    EXPECT_DOUBLE_EQ(d.mobileMass.get()[1][2], 2.5);
    EXPECT_DOUBLE_EQ(d.total.get()[1][2], 3.5);
  }
}

}  // namespace

}  // namespace snow_step_kernels_test
