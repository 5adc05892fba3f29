// The soil column of one cell run alone: the start state in equilibrium and its groundwater search,
// a column at rest, steady infiltration into the soil of Celia et al. (1990) against the integrated
// steady profile (tests/fixtures/soil_column/reference.py), the water balance of every internal
// step, baseflow, the table, the river exchange, the flux limiter, the profile update and the
// profile integral.
#include "unsatzone/soil_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace soil_column_test {

namespace {

using namespace soil_column;

constexpr double kNodata = -9999;

// A soil entry of equal layers.
std::unique_ptr<soil_table_entry> MakeSoil(int layers, double thickness, double thetaRes, double thetaSat,
                                           double alpha, double n, double ksat) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_test.xml", 0);
  auto soil = std::make_unique<soil_table_entry>(1);
  std::ostringstream text;
  text << "1 soil MultipleHorizons { layers = " << layers << "; ksat = " << ksat << "; theta_sat = " << thetaSat
       << "; theta_res = " << thetaRes << "; alpha = " << alpha << "; Par_n = " << n << "; thickness = " << thickness
       << "; }";
  soil_table_entry::ReadNewFormat(*soil, &diag, text.str());
  return soil;
}

std::unique_ptr<soil_table_entry> Loam(int layers, double thickness) {
  return MakeSoil(layers, thickness, 0.078, 0.43, 3.6, 1.56, 2.889e-6);
}

// A column of soil at equilibrium above the table that the start state computes from ini_gw_level.
struct Column {
  Column(const soil_table_entry& entry, int layers, double iniGwLevel)
      : hydraulics(HydraulicsOf(entry)), theta(layers + 2, 0) {
    const SoilHydraulics& soil = hydraulics;
    c.Resize(layers);
    c.Load(soil, 100.0);
    bool clamped = false;
    const int g = InitialGroundwaterLayer(layers, iniGwLevel, clamped);
    EquilibriumTheta(soil, c.h.data(), layers, g, theta.data());
    const SearchResult found = GroundwaterSearch(soil, c.h.data(), theta.data(), layers, 0, false);
    c.g = GroundwaterLayerOf(found.level, layers);
    c.tableDistance = found.distance;
    thetaInLevel = found.thetaInLevel;
    s.soil = &soil;
    s.cellSize = 100;
  }
  double Storage() const {
    double sum = 0;
    for (int k = 1; k <= c.n; ++k) sum += theta[k] * c.dz[k] * 1000;
    return sum;
  }
  SoilHydraulics hydraulics;
  SoilColumn c;
  ColumnSettings s;
  std::vector<double> theta;
  double thetaInLevel = 0;
};

TEST(SoilColumnStart, GroundwaterLayerOfTheStartAndItsClamp) {
  struct Case {
    int n;
    double ini;
    int expected;
    bool clamped;
  };
  const Case cases[] = {{10, 3, 4, false}, {6, 3, 2, false}, {10, 9, 2, false}, {10, 1, 9, true},
                        {10, 0.5, 9, true}, {10, 100, 1, false}};
  for (const Case& k : cases) {
    bool clamped = false;
    EXPECT_EQ(InitialGroundwaterLayer(k.n, k.ini, clamped), k.expected) << k.n << " " << k.ini;
    EXPECT_EQ(clamped, k.clamped) << k.n << " " << k.ini;
  }
  // From a read groundwater distance: layers of 0.2 m, a table 1 m down lies below layer 4.
  const double h[] = {0, -0.2, -0.4, -0.6, -0.8, -1.0, -1.2};
  const struct {
    double distance;
    int expected;
    bool clamped;
  } distances[] = {{-1.0, 4, false}, {-0.9, 4, false}, {-0.3, 1, false}, {-0.1, 1, true}, {-5, 5, true}};
  for (const auto& d : distances) {
    bool clamped = false;
    EXPECT_EQ(GroundwaterLayerFromDistance(h, 6, d.distance, clamped), d.expected) << d.distance;
    EXPECT_EQ(clamped, d.clamped) << d.distance;
  }
}

TEST(SoilColumnStart, SearchFindsTheHighestSaturatedLayerOfTheLowerPart) {
  auto soil = Loam(4, 0.2);
  const double h[] = {0, -0.2, -0.4, -0.6, -0.8};
  const double sat = 0.43;
  struct Case {
    const char* what;
    double theta[5];
    int level;
    double distance;
    double thetaInLevel;
  };
  const Case cases[] = {
      {"saturated below layer 2", {sat, 0.30, sat, sat, sat}, 2, -0.2, 0.30},
      // An unsaturated layer 3 whose saturated content equals the lowest layer's: the search goes on.
      {"unsaturated gap, lowest saturated", {sat, 0.20, sat, 0.30, sat}, 2, -0.2, 0.20},
      // The same gap above an unsaturated lowest layer ends the search.
      {"unsaturated gap, lowest unsaturated", {sat, 0.20, sat, 0.30, 0.35}, 0, -0.8, 0.20},
      // Only the lowest layer saturated: it is never tested.
      {"only the lowest saturated", {sat, 0.2, 0.25, 0.3, sat}, 0, -0.8, 0.2},
      {"all saturated", {sat, sat, sat, sat, sat}, 1, 0, sat},
  };
  for (const Case& k : cases) {
    const SearchResult found = GroundwaterSearch(HydraulicsOf(*soil), h, k.theta, 4, 0, false);
    EXPECT_EQ(found.level, k.level) << k.what;
    EXPECT_DOUBLE_EQ(found.distance, k.distance) << k.what;
    EXPECT_EQ(found.thetaInLevel, k.thetaInLevel) << k.what;
  }
  // A read distance stays.
  EXPECT_EQ(GroundwaterSearch(HydraulicsOf(*soil), h, cases[0].theta, 4, -0.33, true).distance, -0.33);
  // Every user reads a level of 0 (or above n) as the lowest layer.
  EXPECT_EQ(GroundwaterLayerOf(0, 4), 4);
  EXPECT_EQ(GroundwaterLayerOf(5, 4), 4);
  EXPECT_EQ(GroundwaterLayerOf(2, 4), 2);
}

TEST(SoilColumnStart, TenLayersWithIniThreeHoldTheTableAtTheTopOfLayerFive) {
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 3);
  const double table = col.c.h[4];
  EXPECT_EQ(col.c.g, 5);
  EXPECT_DOUBLE_EQ(col.c.tableDistance, col.c.h[4] - col.c.h[0]);
  std::vector<double> heads(12);
  HydraulicHeads(HydraulicsOf(*soil), col.c.h.data(), col.theta.data(), 10, heads.data());
  for (int k = 1; k <= 4; ++k) {
    EXPECT_LT(col.theta[k], 0.9995 * 0.43) << k;
    EXPECT_NEAR(heads[k], table, 1e-12) << k;  // at rest above the table
  }
  for (int k = 5; k <= 10; ++k) EXPECT_EQ(col.theta[k], 0.43) << k;
}

TEST(SoilColumnRest, AColumnAtEquilibriumStaysForAHundredSubSteps) {
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 3);
  const std::vector<double> start = col.theta;
  const double distance = col.c.tableDistance;
  StepInputs in;  // no water, no baseflow
  for (int step = 0; step < 100; ++step) {
    const StepResult r = InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, 3600);
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(col.c.iterations, 1);
    for (int j = 0; j <= 10; ++j) ASSERT_LE(std::fabs(col.c.q[j]), 1e-18) << step << " " << j;
    EXPECT_NEAR(r.recharge, 0, 1e-12);
  }
  for (int k = 1; k <= 10; ++k) EXPECT_NEAR(col.theta[k], start[k], 1e-12) << k;
  EXPECT_EQ(col.c.g, 5);
  EXPECT_NEAR(col.c.tableDistance, distance, 1e-12);
}

TEST(SoilColumnRest, ALongColumnAtRestStaysOnTheArraysThemselves) {
  // 250 layers: the profile update works on the column's own arrays.
  auto soil = Loam(250, 0.02);
  Column col(*soil, 250, 2);
  const std::vector<double> start = col.theta;
  for (int step = 0; step < 3; ++step) {
    // Steps short enough for 2 cm layers near saturation: a change below max_error is not iterated on.
    ASSERT_TRUE(InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, StepInputs{}, 10).converged);
    EXPECT_EQ(col.c.iterations, 1);
  }
  for (int k = 1; k <= 250; ++k) ASSERT_NEAR(col.theta[k], start[k], 1e-12) << k;
}

TEST(SoilColumnRichards, LayersBelowThePermafrostThawDepthConductWithTheReducedKsat) {
  auto soil = Loam(6, 0.1);
  Column col(*soil, 6, 6);  // table at the top of layer 2, so that every interface is computed
  SoilColumn& c = col.c;
  for (int k = 1; k <= 6; ++k) c.thetaOld[k] = c.thetaNew[k] = col.theta[k];
  col.s.permafrostDepth = 0.25;
  col.s.ksatPermafrost = 1e-9;
  c.g = 6;  // every interface above the table
  CalcHeads(col.s, c, 0);
  CalcLayerFluxes(col.s, c, 0, 3600);
  for (int k = 1; k <= 5; ++k) {
    const double kr = soil->RelConductivity(1, c.thetaOld[k], 1, -1, -1);
    EXPECT_DOUBLE_EQ(c.K[k], kr * (k >= 3 ? 1e-9 : 2.889e-6)) << k;
  }
  // A top layer below the thaw depth limits the top flux to the reduced conductivity.
  col.s.permafrostDepth = 0.05;
  CalcLayerFluxes(col.s, c, -1e-6, 3600);
  EXPECT_EQ(c.q[0], -1e-9);
}

TEST(SoilColumnRichards, AFluxPassLeavesNoFluxBelowItsLastInterfaceNorOutflowAtTheTable) {
  // What a column held before the pass (the previous cell's or iteration's fluxes, here made up)
  // must not show below the pass's last interface, nor as outflow of layers at or below the table.
  // The made-up outflows are negative so that they do not move the deepest layer the pass looks at.
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 2);
  SoilColumn& c = col.c;
  for (int k = 1; k <= 10; ++k) c.thetaOld[k] = c.thetaNew[k] = col.theta[k];
  c.g = 3;
  c.evaporationLayer = 0;
  CalcHeads(col.s, c, 0);
  for (int j = 0; j <= 11; ++j) {
    c.q[j] = 1.0;
    c.lateral[j] = -1.0;
  }
  const int32_t last = LowestFluxInterface(col.s, c);
  ASSERT_EQ(last, 4);
  CalcLayerFluxes(col.s, c, 0, 3600);
  EXPECT_EQ(c.q[0], 0.0);
  for (int j = 1; j <= 11; ++j) {
    if (j > last) {
      EXPECT_EQ(c.q[j], 0.0) << j;
    }
    if (j >= c.g) {
      EXPECT_EQ(c.lateral[j], 0.0) << j;
    }
    EXPECT_GE(c.lateral[j], 0.0) << j;
  }
}

TEST(SoilColumnRichards, EveryFluxPassClearsTheInterfacesBetweenItsLastAndTheColumnsBottom) {
  // The groundwater layer moves the pass's last interface from high in the column down to the one
  // above the last layer: the interfaces below it, none to seven of them, hold stale fluxes and
  // outflows of an earlier pass (here made up) that the pass must clear, each of them.
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 2);
  SoilColumn& c = col.c;
  for (int k = 1; k <= 10; ++k) c.thetaOld[k] = c.thetaNew[k] = col.theta[k];
  c.evaporationLayer = 0;
  const struct {
    int32_t g;
    int32_t last;
  } cases[] = {{1, 2}, {2, 3}, {4, 5}, {6, 7}, {7, 8}, {8, 9}, {10, 9}};
  for (const auto& k : cases) {
    c.g = k.g;
    CalcHeads(col.s, c, 0);
    for (int j = 0; j <= 11; ++j) {
      c.q[j] = 1.0;
      c.lateral[j] = -1.0;  // negative: the deepest layer looked at stays that of the table
    }
    ASSERT_EQ(LowestFluxInterface(col.s, c), k.last) << "g " << k.g;
    CalcLayerFluxes(col.s, c, 0, 3600);
    for (int j = k.last + 1; j <= 11; ++j) {
      EXPECT_EQ(c.q[j], 0.0) << "g " << k.g << ", interface " << j;
      EXPECT_EQ(c.lateral[j], 0.0) << "g " << k.g << ", layer " << j;
    }
  }
}

// The water balance of internal steps and the bounds of the water contents: the largest miss of
// each, checked once at the end (cheap enough for thousands of steps under the sanitizers).
struct BalanceCheck {
  void Step(const Column& col, const std::vector<double>& before, const StepResult& r, double dt) {
    double change = 0;
    for (int k = 1; k <= col.c.n; ++k) {
      change += (col.theta[k] - before[k]) * col.c.dz[k] * 1000;
      below = std::max(below, col.c.thetaMin[k] - col.theta[k]);
      above = std::max(above, col.theta[k] - col.c.thetaSat[k]);
    }
    const double net = -col.c.q[0] * dt * 1000 - r.baseflow - r.lateral;
    miss = std::max(miss, std::fabs(change - net));
  }
  void Expect(const std::string& where) const {
    EXPECT_LE(miss, 1e-9) << where << ": mm";
    EXPECT_LE(below, 1e-12) << where << ": below theta_min";
    EXPECT_LE(above, 1e-12) << where << ": above theta_sat";
  }
  double miss = 0;
  double below = -1;
  double above = -1;
};

TEST(SoilColumnRest, HourStepsOnThinLayersStayWithinTheTolerance) {
  // 2 cm loam under hour-long steps: next to the table a step is far beyond the explicit limit
  // (dz^2 dtheta/dpsi / K, some 13 s), so a first iterate that changes less than max_error is no
  // longer a fixed point; rounding grows to the tolerance and the iteration holds it there
  // (the tolerance is 5 max_error from the 21st iteration on).
  auto soil = Loam(250, 0.02);
  Column col(*soil, 250, 2);
  const std::vector<double> start = col.theta;
  BalanceCheck balance;
  double largest = 0;
  for (int step = 0; step < 30; ++step) {
    const std::vector<double> before = col.theta;
    const StepResult r = InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, StepInputs{}, 3600);
    ASSERT_TRUE(r.converged) << step;
    balance.Step(col, before, r, 3600);
    for (int k = 1; k <= 250; ++k) largest = std::max(largest, std::fabs(col.theta[k] - start[k]));
  }
  balance.Expect("hour steps at rest");
  EXPECT_LE(largest, 10 * col.s.maxError);
  EXPECT_EQ(col.c.g, 126);
  EXPECT_NEAR(col.c.tableDistance, -2.5, 1e-12);
}

TEST(SoilColumnRichards, SteadyInfiltrationFollowsTheIntegratedProfile) {
  // Celia et al. (1990), test 2: 5 cm layers, 2 m; the top flux 0.1 Ks; baseflow by kelsqlat
  // (1 / 1 m) balancing it with the table at 1.5 m, where the column starts at rest. One-minute
  // steps: the relaxed iteration converges near the table only while Ks dt / (dz^2 dtheta/dpsi)
  // stays moderate (5-minute steps leave the layers just above the table oscillating).
  auto soil = MakeSoil(40, 0.05, 0.102, 0.368, 3.35, 2.0, 9.22e-5);
  Column col(*soil, 40, 1.322);
  ASSERT_EQ(col.c.g, 31);
  ASSERT_NEAR(col.c.tableDistance, -1.5, 1e-12);
  const double ks = 9.22e-5;
  const double flux = 0.1 * ks;
  const double dt = 60;
  StepInputs in;
  in.water = flux * dt * 1000;
  in.reductionFactor = 148.8;  // mm per hourly step at the surface
  in.kelsqlat = 1.0;
  in.internalSteps = 60;
  const int steps = 2000;
  BalanceCheck balance;
  std::vector<double> mean(41, 0);
  double table = 0;
  int counted = 0;
  int level = 0;
  for (int step = 0; step < steps; ++step) {
    const std::vector<double> before = col.theta;
    const StepResult r = InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, dt);
    balance.Step(col, before, r, dt);
    ASSERT_TRUE(r.converged) << step;
    if (step < steps / 2) continue;
    // The table stays in one layer once the profile is steady.
    if (counted == 0) level = col.c.g;
    ASSERT_EQ(col.c.g, level) << step;
    ++counted;
    table += col.c.tableDistance;
    for (int k = 1; k <= 40; ++k) mean[k] += col.theta[k];
  }
  balance.Expect("steady infiltration");
  table /= counted;
  EXPECT_NEAR(table, -1.5, 0.05);
  // reference.py: K(theta) = I in the soil table's curve, and in the closed-form curve.
  const double unitTable = 0.2985228397;
  const double unitClosed = 0.3017655484;
  for (int k = 1; k <= 8; ++k) {
    EXPECT_NEAR(col.theta[k], unitTable, 1e-4) << k;
    EXPECT_NEAR(soil->RelConductivity(1, col.theta[k], 1, -1, -1) * ks, flux, 1e-4 * flux) << k;
    EXPECT_NEAR(col.theta[k], unitClosed, 0.005) << k;
    EXPECT_NEAR(col.c.q[k], -flux, 1e-4 * flux) << k;
  }
  // The steady profile of reference.py at 0, 0.025, ... 1.5 m above the table.
  const double tableProfile[] = {
      0.368000, 0.367235, 0.365027, 0.361755, 0.357393, 0.352590, 0.347126, 0.341983, 0.336876, 0.331840, 0.327270,
      0.323242, 0.319691, 0.316462, 0.313564, 0.310999, 0.308762, 0.306841, 0.305216, 0.303861, 0.302747, 0.301844,
      0.301118, 0.300541, 0.300087, 0.299730, 0.299453, 0.299238, 0.299072, 0.298943, 0.298845, 0.298769, 0.298711,
      0.298667, 0.298633, 0.298607, 0.298587, 0.298572, 0.298560, 0.298551, 0.298545, 0.298540, 0.298536, 0.298533,
      0.298530, 0.298529, 0.298527, 0.298526, 0.298525, 0.298525, 0.298524, 0.298524, 0.298524, 0.298523, 0.298523,
      0.298523, 0.298523, 0.298523, 0.298523, 0.298523, 0.298523};
  const double closedProfile[] = {
      0.368000, 0.367261, 0.365141, 0.361844, 0.357629, 0.352779, 0.347575, 0.342270, 0.337075, 0.332152, 0.327612,
      0.323524, 0.319916, 0.316785, 0.314109, 0.311850, 0.309963, 0.308402, 0.307119, 0.306072, 0.305222, 0.304534,
      0.303980, 0.303535, 0.303177, 0.302891, 0.302663, 0.302480, 0.302334, 0.302218, 0.302126, 0.302052, 0.301993,
      0.301947, 0.301910, 0.301880, 0.301857, 0.301838, 0.301823, 0.301811, 0.301802, 0.301794, 0.301789, 0.301784,
      0.301780, 0.301777, 0.301775, 0.301773, 0.301771, 0.301770, 0.301769, 0.301768, 0.301768, 0.301767, 0.301767,
      0.301767, 0.301766, 0.301766, 0.301766, 0.301766, 0.301766};
  // Every layer above the groundwater layer, from the one just over the table to the surface.
  int compared = 0;
  for (int k = 1; k < level; ++k) {
    const double height = (col.c.h[k - 1] + col.c.h[k]) / 2 - col.c.h[0] - table;
    ASSERT_GT(height, 0) << k;
    const double at = std::min(height / 0.025, 59.999);
    const int i = static_cast<int>(at);
    const double w = at - i;
    const double expectedTable = (1 - w) * tableProfile[i] + w * tableProfile[i + 1];
    const double expectedClosed = (1 - w) * closedProfile[i] + w * closedProfile[i + 1];
    EXPECT_NEAR(mean[k] / counted, expectedTable, 0.003) << "layer " << k << " at " << height;
    EXPECT_NEAR(mean[k] / counted, expectedClosed, 0.005) << "layer " << k << " at " << height;
    ++compared;
  }
  EXPECT_EQ(compared, 30);
  // The groundwater layer holds the table where its water content puts it, between field
  // capacity and saturation; the layers below it stay saturated.
  const double fc = col.c.thetaFc[level];
  EXPECT_NEAR(col.c.h[level] + (col.theta[level] - fc) / (0.368 - fc) * 0.05 - col.c.h[0], col.c.tableDistance,
              1e-9);
  for (int k = level + 1; k <= 40; ++k) EXPECT_NEAR(mean[k] / counted, 0.368, 1e-12) << k;
}

TEST(SoilColumnRichards, TheGroundwaterLayerConductsAndKeepsTheTableHead) {
  // Table a quarter up layer 4 of 0.1 m loam: the layer holds little water above field capacity,
  // yet it is saturated under the table. Layer 3 above is far drier than at rest and draws water
  // up from the table.
  auto soil = Loam(6, 0.1);
  Column col(*soil, 6, 2);
  SoilColumn& c = col.c;
  const double dt = 3600;
  const double table = c.h[4] + 0.025;
  c.g = 4;
  c.tableDistance = table - c.h[0];
  const double fc = c.thetaFc[4];
  double theta[7] = {0, 0, 0, 0, fc + 0.25 * (0.43 - fc), 0.43, 0.43};
  for (int k = 1; k <= 3; ++k) theta[k] = soil->ThetaFromSuction(1, 0.6, -1, -1);
  for (int k = 1; k <= 6; ++k) c.thetaOld[k] = c.thetaNew[k] = c.thetaIt[k] = theta[k];
  for (int j = 0; j <= 6; ++j) c.lateral[j] = c.exfiltration[j] = c.infiltration[j] = 0;
  CalcHeads(col.s, c, 0);
  ASSERT_EQ(c.H[4], table);
  ASSERT_LT(c.H[3], table);
  CalcLayerFluxes(col.s, c, 0, dt);
  EXPECT_DOUBLE_EQ(c.K[4], 2.889e-6);  // as saturated, whatever its water content
  // The rise stands as far as it leaves layer 3 no higher than the table (the limiter keeps the
  // table's head for layer 4, not the suction of its water content).
  EXPECT_GT(c.q[3], 1e-7);
  const double after = theta[3] + (c.q[3] - c.q[2]) * dt / 0.1;
  EXPECT_LE((c.h[2] + c.h[3]) / 2 - soil->SuctionFromTheta(3, after, -1, -1), table + 0.001);
}

// Below both the groundwater and the ice layer an interface conducts with the saturated conductivity
// of its upper layer and no layer has a lateral outflow, except at the two interfaces of a clay layer,
// which conduct with the clay's conductivity wherever the clay lies. A dry groundwater layer over a
// table below it leaves the layers under it their own heads, so that their fluxes tell their
// conductivities; a step of one second keeps every flux from the limiter.
TEST(SoilColumnRichards, InterfacesBelowTheGroundwaterAndIceLayersConductWithTheUpperKsatOrTheClays) {
  struct Case {
    const char* what;
    int32_t g;
    int32_t iceLayer;   // 0: none
    int32_t clayLayer;  // 0: none
  };
  const Case cases[] = {
      {"no ice, no clay", 3, 0, 0},
      {"ice below the groundwater layer", 3, 5, 0},
      {"ice above the groundwater layer", 4, 2, 0},
      {"clay below the groundwater layer", 3, 0, 7},
      {"clay below the ice", 3, 5, 8},
      {"clay at the groundwater layer", 4, 0, 4},
      {"clay above the groundwater layer", 5, 0, 2},
      {"clay at the last layer", 3, 0, 10},
  };
  const int32_t n = 10;
  const double dt = 1;
  auto soil = Loam(n, 0.1);
  for (const Case& k : cases) {
    Column col(*soil, n, 2);
    SoilColumn& c = col.c;
    ColumnSettings& s = col.s;
    c.g = k.g;
    c.tableDistance = -0.95;  // in layer 10, below the groundwater layer
    c.evaporationLayer = n - 1;  // so that the passes reach the last interface above the last layer
    s.iceLayer = k.iceLayer;
    s.clayLayer = k.clayLayer;
    s.ksatClay = 1e-8;
    s.tanBeta = 0.3;
    s.channelDensity = 2;
    // Wet layers over a dry groundwater layer, and layers under it that dry downward, each with a
    // suction and a saturated conductivity of its own.
    c.heldSoil = nullptr;
    for (int32_t j = 1; j <= n; ++j) {
      c.ksat[j] = 2.889e-6 * (1 + 0.1 * j);
      const double theta = j < k.g ? 0.4 : j == k.g ? 0.12 : 0.4 - 0.02 * (j - k.g);
      c.thetaOld[j] = theta;
      c.thetaNew[j] = c.thetaIt[j] = theta + 0.004;
    }
    CalcHeads(s, c, 0);
    CalcLayerFluxes(s, c, 0, dt);
    const int32_t L = LowestFluxInterface(s, c);
    const int32_t below = std::max(k.g, k.iceLayer);
    int32_t checked = 0;
    for (int32_t j = std::max(1, std::min(below + 1, k.clayLayer - 1)); j <= L; ++j) {
      const bool clay = k.clayLayer > 0 && (j == k.clayLayer - 1 || j == k.clayLayer);
      if (j <= below && !clay) continue;
      const int32_t cl = k.clayLayer;
      const double K = clay ? col.hydraulics.RelConductivity(std::min(cl, col.hydraulics.layers),
                                                             (c.thetaOld[cl] + c.thetaNew[cl]) / 2, 1) *
                                  s.ksatClay
                            : c.ksat[j];
      const std::string where = std::string(k.what) + " interface " + std::to_string(j);
      ASSERT_NE(c.H[j], c.H[j + 1]) << where;
      EXPECT_EQ(std::bit_cast<uint64_t>(c.q[j]),
                std::bit_cast<uint64_t>(LayerFlux(K, c.H[j], c.H[j + 1], c.dz[j], c.dz[j + 1])))
          << where;
      if (j > below) {
        EXPECT_EQ(c.lateral[j], 0) << where;
      }
      ++checked;
    }
    EXPECT_GE(checked, 3) << k.what;
  }
}

TEST(SoilColumnRichards, AColumnLoadedWithAnotherSoilIteratesAsANewOne) {
  // A thread's column serves one cell after the other: what the iteration of a loam leaves in it
  // (the groundwater layer of both soils conducts at the same saturated content) does not enter
  // that of a sand loaded after it, which ends bit for bit as in a column of its own.
  auto loam = Loam(6, 0.1);
  auto sand = MakeSoil(6, 0.1, 0.045, 0.43, 14.5, 2.68, 8.25e-5);
  const double dt = 3600;
  Column reused(*loam, 6, 2);
  Column own(*sand, 6, 2);
  const auto iterate = [&](Column& col) {
    for (int k = 1; k <= 6; ++k) col.c.thetaOld[k] = col.theta[k];
    return Iterate(col.s, col.c, -2e-6, dt);
  };
  ASSERT_TRUE(iterate(reused));
  reused.c.Load(own.hydraulics, 100.0);
  reused.s.soil = &own.hydraulics;
  reused.c.g = own.c.g;
  reused.c.tableDistance = own.c.tableDistance;
  reused.theta = own.theta;
  const bool converged = iterate(own);
  EXPECT_EQ(iterate(reused), converged);
  EXPECT_EQ(reused.c.iterations, own.c.iterations);
  for (int k = 0; k <= 6; ++k) {
    EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.q[k]), std::bit_cast<uint64_t>(own.c.q[k])) << k;
    EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.thetaIt[k]), std::bit_cast<uint64_t>(own.c.thetaIt[k])) << k;
  }
}

TEST(SoilColumnRichards, AColumnServingCellsOfSeveralSoilsLooksUpTheCurvesOfEachCellsSoil) {
  // A thread's column keeps the layer values and the curves of the soil it served last while the
  // next cell has the same soil (LoadUnlessHeld): every change of soil, back to one served before
  // and to one of fewer layers (whose last layer repeats below), takes that soil's curves, and the
  // iteration ends bit for bit as in a column of its own.
  auto loam = Loam(6, 0.1);
  auto sand = MakeSoil(6, 0.1, 0.045, 0.43, 14.5, 2.68, 8.25e-5);
  auto silt = MakeSoil(3, 0.2, 0.034, 0.46, 1.6, 1.37, 6.94e-7);
  const soil_table_entry* const sequence[] = {loam.get(), sand.get(), sand.get(), loam.get(), silt.get(), sand.get()};
  const double dt = 3600;
  const auto iterate = [&](Column& col) {
    for (int k = 1; k <= 6; ++k) col.c.thetaOld[k] = col.theta[k];
    return Iterate(col.s, col.c, -2e-6, dt);
  };
  std::vector<std::unique_ptr<Column>> own;
  Column reused(*loam, 6, 2);
  for (size_t cell = 0; cell < std::size(sequence); ++cell) {
    own.push_back(std::make_unique<Column>(*sequence[cell], 6, 2));
    Column& alone = *own.back();
    reused.c.LoadUnlessHeld(alone.hydraulics, 100.0);
    reused.s.soil = &alone.hydraulics;
    reused.c.g = alone.c.g;
    reused.c.tableDistance = alone.c.tableDistance;
    reused.theta = alone.theta;
    const bool converged = iterate(alone);
    EXPECT_EQ(iterate(reused), converged) << "cell " << cell;
    EXPECT_EQ(reused.c.iterations, alone.c.iterations) << "cell " << cell;
    for (int k = 0; k <= 6; ++k) {
      EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.q[k]), std::bit_cast<uint64_t>(alone.c.q[k]))
          << "cell " << cell << " layer " << k;
      EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.thetaIt[k]), std::bit_cast<uint64_t>(alone.c.thetaIt[k]))
          << "cell " << cell << " layer " << k;
    }
  }
}

TEST(SoilColumnBaseflow, TheTableFollowsWhatTheIterationDidToItsLayer) {
  auto soil = Loam(6, 0.1);
  Column col(*soil, 6, 2);
  SoilColumn& c = col.c;
  const double fc = c.thetaFc[4];
  struct Case {
    const char* what;
    int gOld;
    double level;  // Theta after the withdrawal
    double old;    // theta of layer 4 before the iteration
    double it;     // and after it
    double expected;
  };
  const Case cases[] = {
      {"water reaches the table", 4, 0.30, 0.30, 0.32, 0.32},
      {"a loss lowers it", 4, 0.30, 0.30, 0.28, 0.28},
      {"not below field capacity", 4, 0.30, 0.30, fc - 0.01, fc},
      {"not above saturation", 4, 0.42, 0.42, 0.45, 0.43},
      // The withdrawal drained layer 3 and reached a full layer 4: the table stands at its top.
      {"moved down by the withdrawal", 3, 0.43, 0.43, 0.43, 0.43},
      {"moved down, then filled", 3, 0.41, 0.41, 0.415, 0.415},
      // Saturated layers handed the table up: the withdrawal is in theta already.
      {"moved up", 5, 0.40, 0.40, 0.41, 0.41},
  };
  for (const Case& k : cases) {
    c.g = 4;
    c.thetaOld[4] = k.old;
    c.thetaIt[4] = k.it;
    c.withdrawal[4] = 1e-6;
    EXPECT_NEAR(ThetaInLevelAfterIteration(col.s, c, k.gOld, k.level, 3600), k.expected, 1e-15) << k.what;
  }
  // A full groundwater layer puts the table at its top, one at field capacity at its bottom.
  c.thetaIt = c.thetaOld;
  EXPECT_EQ(TableHeight(c, 0.43), c.h[3]);
  EXPECT_EQ(TableHeight(c, fc), c.h[4]);
}

TEST(SoilColumnRichards, EveryInternalStepKeepsItsWaterBalance) {
  struct Case {
    const char* what;
    double water;  // mm per internal step
    double reduction;
    double kelsqlat;
    double channelDensity;
    double dt;
  };
  const Case cases[] = {{"heavy rain on loam", 20, 5, 2, 0, 3600},
                        {"rain with interflow", 5, 1, 1, 2.0, 1800},
                        {"drying by baseflow", 0, 50, 0.5, 0, 3600},
                        {"constant baseflow", 1, 2, 0, 0.5, 600}};
  for (const Case& k : cases) {
    auto soil = Loam(10, 0.1);
    Column col(*soil, 10, 3);
    col.s.channelDensity = k.channelDensity;
    col.s.tanBeta = 0.3;
    StepInputs in;
    in.water = k.water;
    in.reductionFactor = k.reduction;
    in.kelsqlat = k.kelsqlat;
    BalanceCheck balance;
    for (int step = 0; step < 48; ++step) {
      const std::vector<double> before = col.theta;
      const StepResult r = InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, k.dt);
      balance.Step(col, before, r, k.dt);
      ASSERT_GE(r.infiltrationExcess, 0) << k.what;
      ASSERT_NEAR(r.infiltration + r.infiltrationExcess, k.water, 1e-9) << k.what;
    }
    balance.Expect(k.what);
  }
}

TEST(SoilColumnBaseflow, ConstantBaseflowIsTheReductionFactorSpreadOverTheSteps) {
  // A negative kelsqlat is stored as 0: the factor in mm per time step, whatever the table.
  EXPECT_DOUBLE_EQ(BaseflowRate(6, 0, -2.5, 2, 600 * 1000, 3) * 600 * 1000 * 6, 6);
  EXPECT_DOUBLE_EQ(BaseflowRate(6, 0.5, -2, 1, 1000, 1), 6 * std::exp(-1.0) / 1000);
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 3);
  StepInputs in;
  in.reductionFactor = 6;
  in.subSteps = 2;
  in.internalSteps = 3;
  double total = 0;
  for (int step = 0; step < 6; ++step) {
    total += InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, 600).baseflow;
  }
  EXPECT_NEAR(total, 6, 1e-12);
}

TEST(SoilColumnBaseflow, ExcessBaseflowDrainsToTheLowestLayerAndIsCut) {
  auto soil = Loam(6, 0.2);
  Column col(*soil, 6, 3);  // layers 3..6 saturated, table at the top of layer 3
  for (int k = 1; k <= 6; ++k) col.c.thetaOld[k] = col.theta[k];
  const double dt = 3600;
  double available = 0;
  for (int k = 3; k <= 6; ++k) available += (col.theta[k] - col.c.thetaFc[k]) * col.c.dz[k] / dt;
  double level = col.thetaInLevel;
  const BaseflowResult r = ApplyBaseflow(col.c, 2 * available, dt, level);
  EXPECT_EQ(col.c.g, 6);
  EXPECT_NEAR(r.taken, available, 1e-18);
  EXPECT_NEAR(r.leftover, available, 1e-18);
  for (int k = 3; k <= 6; ++k) EXPECT_EQ(col.c.thetaOld[k], col.c.thetaFc[k]) << k;
  EXPECT_EQ(level, col.c.thetaOld[6]);

  // A supply the column cannot store comes out at the surface.
  Column wet(*soil, 6, 3);
  for (int k = 1; k <= 6; ++k) wet.c.thetaOld[k] = wet.theta[k];
  const double room = ((0.43 - wet.theta[1]) + (0.43 - wet.theta[2])) * 0.2 / dt;
  const BaseflowResult s = ApplyBaseflow(wet.c, -3 * room, dt, level);
  EXPECT_NEAR(s.taken, -room, 1e-18);
  EXPECT_NEAR(s.returnFlow, 2 * room, 1e-18);
  EXPECT_EQ(wet.c.g, 1);
  EXPECT_NEAR(wet.c.thetaOld[1], 0.43, 1e-15);
  // With the table at the surface the distance is 0.
  wet.c.thetaIt = wet.c.thetaOld;
  EXPECT_EQ(TableHeight(wet.c, level), wet.c.h[0]);
}

TEST(SoilColumnRiver, ExfiltrationAndInfiltrationRates) {
  auto soil = Loam(10, 0.1);
  Column col(*soil, 10, 3);
  RiverCell river;
  river.depth = 0.25;  // bed in layer 3
  river.width = 5;
  river.kolmation = 1e-6;
  river.subSteps = 2;
  RiverShare record{};
  river.record = &record;
  col.s.river = &river;
  col.s.groundwaterActive = true;
  col.s.surfaceWaterInteraction = 2;
  const double dt = 3600;
  for (int k = 1; k <= 10; ++k) col.c.thetaOld[k] = col.c.thetaNew[k] = 0.43;

  // Table 5 cm below the surface: exfiltration kolmation x (table - bed) x width / cell size.
  col.c.g = 1;
  col.c.tableDistance = -0.05;
  RiverSoilExchange(col.s, col.c, dt);
  EXPECT_NEAR(col.c.riverExfiltrationRate, 1e-6 * 0.2 * 5 / 100, 1e-20);
  EXPECT_EQ(col.c.exfiltration[1], col.c.riverExfiltrationRate);
  EXPECT_EQ(col.c.riverInfiltrationRate, 0);
  // A tight bed lets through only what the layers down to the bed hold above field capacity.
  river.kolmation = 1e-2;
  RiverSoilExchange(col.s, col.c, dt);
  const double d = 0.43 - col.c.thetaFc[1];
  EXPECT_NEAR(col.c.riverExfiltrationRate, d * (0.05 + 0.1 + 0.05) / dt, 1e-15);

  // Table 0.8 m down: the river (2 m of water) infiltrates, at most what it still carries.
  river.kolmation = 1e-6;
  col.c.g = 8;
  col.c.tableDistance = -0.8;
  for (int k = 1; k <= 10; ++k) col.c.thetaOld[k] = col.c.thetaNew[k] = 0.3;
  col.c.H[3] = col.c.h[0] - 0.5;
  record.flowm3s = 10;
  record.speed = 1;
  record.exchange = 0;
  RiverSoilExchange(col.s, col.c, dt);
  const double G = (-0.25 + 2 + 0.5) * 1e-6 * 5 * 100;
  EXPECT_NEAR(col.c.riverInfiltrationRate, G / 1e4, 1e-20);
  EXPECT_NEAR(col.c.infiltration[3], G / 1e4, 1e-20);
  record.exchange = 4.9995;  // 0.0005 m3/s left of 10 / 2
  RiverSoilExchange(col.s, col.c, dt);
  EXPECT_NEAR(col.c.riverInfiltrationRate, 0.0005 / 1e4, 1e-18);
  record.exchange = 6;  // more than the river carries: no withdrawal
  RiverSoilExchange(col.s, col.c, dt);
  EXPECT_EQ(col.c.riverInfiltrationRate, 0);
  AddRiverExchange(&record, 2e-8, 100);
  EXPECT_DOUBLE_EQ(record.exchange, 6 + 2e-4);
  // No river width, no exchange.
  record.exchange = 0;
  river.width = 0;
  RiverSoilExchange(col.s, col.c, dt);
  EXPECT_EQ(col.c.riverInfiltrationRate, 0);
  EXPECT_EQ(col.c.riverExfiltrationRate, 0);
}

TEST(SoilColumnRiver, AnExchangeOnLayersHeldClearGivesWhatItGivesAfterClearingThemAll) {
  // What an iteration's passes do after it cleared the layers top..n: the exchange clears only the
  // layers above the top (here the stale layer 0) and must end bit for bit as the one that clears
  // every layer, with the river giving to the layers, taking from them and absent.
  auto soil = Loam(10, 0.1);
  const double dt = 3600;
  const struct {
    const char* what;
    int32_t g;
    double tableDistance;
    double theta;
    double width;
  } cases[] = {
      {"the table over the bed: exfiltration", 1, -0.05, 0.43, 5},
      {"the table under the river: infiltration", 8, -0.8, 0.3, 5},
      {"no river width: no exchange", 8, -0.8, 0.3, 0},
  };
  for (const auto& k : cases) {
    Column col(*soil, 10, 3);
    RiverCell river;
    river.depth = 0.25;
    river.width = k.width;
    river.kolmation = 1e-6;
    river.subSteps = 2;
    RiverShare record{};
    record.flowm3s = 10;
    record.speed = 1;
    river.record = &record;
    col.s.river = &river;
    col.s.groundwaterActive = true;
    col.s.surfaceWaterInteraction = 2;
    SoilColumn& c = col.c;
    for (int j = 1; j <= 10; ++j) c.thetaOld[j] = c.thetaNew[j] = k.theta;
    c.g = k.g;
    c.tableDistance = k.tableDistance;
    c.H[3] = c.h[0] - 0.5;
    for (int j = 0; j <= 10; ++j) c.exfiltration[j] = c.infiltration[j] = 0;
    c.exfiltration[0] = 1.0;
    c.infiltration[0] = 2.0;
    c.riverExfiltrationRate = c.riverInfiltrationRate = 3.0;
    SoilColumn plain = c;
    RiverSoilExchange(col.s, plain, dt);
    RiverSoilExchange(col.s, c, dt, true);
    EXPECT_EQ(plain.riverExfiltrationRate + plain.riverInfiltrationRate > 0, k.width > 0) << k.what;
    const auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
    EXPECT_EQ(bits(c.riverExfiltrationRate), bits(plain.riverExfiltrationRate)) << k.what;
    EXPECT_EQ(bits(c.riverInfiltrationRate), bits(plain.riverInfiltrationRate)) << k.what;
    for (int j = 0; j <= 10; ++j) {
      EXPECT_EQ(bits(c.exfiltration[j]), bits(plain.exfiltration[j])) << k.what << ", layer " << j;
      EXPECT_EQ(bits(c.infiltration[j]), bits(plain.infiltration[j])) << k.what << ", layer " << j;
    }
  }
}

TEST(SoilColumnRichards, LimiterAndProfileUpdate) {
  auto soil = Loam(6, 0.1);
  Column col(*soil, 6, 2);
  SoilColumn& c = col.c;
  const double dt = 3600;
  for (int k = 1; k <= 6; ++k) c.thetaOld[k] = c.thetaNew[k] = c.thetaIt[k] = col.theta[k];
  c.thetaOld[1] = c.thetaNew[1] = 0.40;
  c.thetaOld[2] = c.thetaNew[2] = 0.20;
  CalcHeads(col.s, c, 0);
  ASSERT_GT(c.H[1], c.H[2]);
  // A downward flux far beyond what evens the heads out is cut back by bisection.
  for (int j = 0; j <= 6; ++j) c.q[j] = c.lateral[j] = 0;
  c.q[1] = -1e-4;
  const double limited = LimitFluxByBisection(col.s, c, 1, dt);
  EXPECT_LT(limited, 0);
  EXPECT_GT(limited, -1e-4);
  const double a = 0.40 + limited * dt / 0.1;
  const double b = 0.20 - limited * dt / 0.1;
  const double Ha = (c.h[0] + c.h[1]) / 2 - soil->SuctionFromTheta(1, a, -1, -1);
  const double Hb = (c.h[1] + c.h[2]) / 2 - soil->SuctionFromTheta(2, b, -1, -1);
  EXPECT_LE(std::fabs(Ha - Hb), 0.001);
  // A flux that keeps the order stands.
  c.q[1] = -1e-8;
  EXPECT_EQ(LimitFluxByBisection(col.s, c, 1, dt), -1e-8);

  // A layer pushed above saturation by the flux from above hands the surplus back up; the short
  // and the long update agree.
  SoilColumn copy = c;
  for (int j = 0; j <= 6; ++j) c.q[j] = c.lateral[j] = c.exfiltration[j] = c.infiltration[j] = 0;
  c.thetaOld[2] = 0.42;
  c.q[1] = -2e-6;
  c.q[0] = -2e-6;
  copy = c;
  UpdateProfile(col.s, c, dt, 10);
  UpdateProfileLong(col.s, copy, dt, 10);
  EXPECT_NEAR(c.thetaIt[2], 0.43, 1e-15);
  EXPECT_NEAR(c.q[1], -(0.43 - 0.42) * 0.1 / dt, 1e-18);
  for (int j = 0; j <= 6; ++j) {
    EXPECT_EQ(c.q[j], copy.q[j]) << j;
    EXPECT_EQ(c.thetaIt[j], copy.thetaIt[j]) << j;
  }
  EXPECT_EQ(LayerFlux(2e-6, 1.0, 0.5, 0.1, 0.3), 2e-6 * 0.5 / -0.2);
}

// The iteration of an internal step as its passes run one by one (CalcHeads, CalcLayerFluxes,
// UpdateProfile, IterationError), each finding its own deepest layer and computing every value it
// takes afresh: the suctions that the heads and the flux limiter of an iteration leave for the next
// are forgotten after every heads pass.
bool IterateByPasses(const ColumnSettings& s, SoilColumn& c, double topFlux, double dt) {
  for (int32_t j = c.top; j <= c.n; ++j) {
    c.thetaNew[j] = c.thetaIt[j] = c.thetaPrevious[j] = c.thetaOld[j];
    c.lateral[j] = c.exfiltration[j] = c.infiltration[j] = 0;
  }
  double tolerance = s.maxError;
  int32_t it = 0;
  double error = 0;
  do {
    CalcHeads(s, c, it);
    c.suctionsKnown = false;
    CalcLayerFluxes(s, c, topFlux, dt);
    UpdateProfile(s, c, dt, 10);
    ++it;
    if (it == 21) tolerance = 5 * s.maxError;
    error = IterationError(s, c, it, dt);
  } while (error > tolerance && it < s.maxIterations);
  c.iterations = it;
  return error <= tolerance;
}

// Iterate takes what stays during an internal step once and keeps what it computed while its inputs
// stay: its steps end bit for bit as those of the passes run one by one, over steps that follow each
// other on the same column (what one step leaves must not enter the next), with layers over-saturated
// and over-dried by the fluxes (which the profile update corrects), with river fluxes below the
// table, and with ice, drains, a clay layer and permafrost.
TEST(SoilColumnRichards, AnIterationEndsAsItsPassesRunOneByOne) {
  struct Case {
    const char* what;
    double topFlux;   // m/s, positive upward
    double wetTop;    // water content of layers 1..3 at the start (0: the equilibrium's)
    double dryBelow;  // water content of layers 4..6 at the start (0: the equilibrium's)
    // The table: 0 the equilibrium's, no river; 1 in layer 2 over a river bed in layer 5; 2 in layer 8
    // under the river; 3 in layer 10 under its groundwater layer 3 (so that the layers between conduct
    // by their heads), no river.
    int32_t table;
    bool ice, drains, clay, permafrost;
  };
  const Case cases[] = {
      {"rain on a column at rest", -3e-6, 0, 0, 0, false, false, false, false},
      {"a storm on wet layers", -4e-5, 0.425, 0, 0, false, false, false, false},
      {"a wet top over dry layers", -1e-5, 0.42, 0.09, 0, false, false, false, false},
      {"evaporation from dry layers", 2e-6, 0.085, 0.09, 0, false, false, false, false},
      {"evaporation drying the top to its residual content", 3e-5, 0.0785, 0.079, 0, false, false, false, false},
      {"the table over the river bed", -1e-6, 0.42, 0, 1, false, false, false, false},
      {"the river over the table", -2e-6, 0, 0.15, 2, false, false, false, false},
      {"the table below its layer", -1e-5, 0.4, 0, 3, false, false, false, false},
      {"ice, drains, clay and permafrost", -2e-5, 0.41, 0, 0, true, true, true, true},
      {"a storm on ice over a river", -4e-5, 0.425, 0.12, 2, true, false, false, false},
  };
  const int32_t n = 10;
  const double dt = 3600;
  auto soil = Loam(n, 0.1);
  for (const Case& k : cases) {
    Column iterated(*soil, n, 2);
    Column byPasses(*soil, n, 2);
    RiverCell river;
    RiverShare record{};
    river.depth = 0.45;  // bed in layer 5
    river.width = 5;
    // A bed open enough that the exfiltration reaches below the groundwater layer down to the bed.
    river.kolmation = k.table == 1 ? 1e-3 : 1e-5;
    river.record = &record;
    record.flowm3s = 10;
    record.speed = 1;
    for (Column* col : {&iterated, &byPasses}) {
      ColumnSettings& s = col->s;
      SoilColumn& c = col->c;
      for (int32_t j = 1; j <= 6; ++j) {
        const double start = j <= 3 ? k.wetTop : k.dryBelow;
        if (start > 0) col->theta[j] = start;
      }
      if (k.table == 3) {
        c.g = 3;
        c.tableDistance = -0.95;
      } else if (k.table > 0) {
        s.groundwaterActive = true;
        s.surfaceWaterInteraction = 2;
        s.river = &river;
        c.g = k.table == 1 ? 2 : 8;
        c.tableDistance = k.table == 1 ? -0.15 : -0.75;
      }
      if (k.ice) {
        c.heat = true;
        for (int32_t j = 1; j <= n; ++j) c.unfrozen[j] = j <= 4 ? 0.3 + 0.1 * j : 1.0;
        s.iceFactorSoil = 0.8;
        s.iceLayer = 4;
      }
      if (k.drains) {
        s.drainageLayer = 2;
        s.drainDistance = 10;
      }
      if (k.clay) {
        s.clayLayer = 5;
        s.ksatClay = 1e-8;
      }
      if (k.permafrost) {
        s.permafrostDepth = 0.65;
        s.ksatPermafrost = 1e-8;
      }
    }
    for (int32_t step = 0; step < 6; ++step) {
      for (Column* col : {&iterated, &byPasses}) {
        SoilColumn& c = col->c;
        for (int32_t j = 1; j <= n; ++j) {
          c.thetaOld[j] = col->theta[j];
          // Ice stays where it is, as in an internal step: a layer does not dry below it.
          if (c.heat) c.thetaMin[j] = c.thetaRes[j] + (c.thetaOld[j] - c.thetaRes[j]) * (1 - c.unfrozen[j]) * 0.8;
        }
      }
      const bool converged = Iterate(iterated.s, iterated.c, k.topFlux, dt);
      EXPECT_EQ(converged, IterateByPasses(byPasses.s, byPasses.c, k.topFlux, dt)) << k.what << " step " << step;
      EXPECT_EQ(iterated.c.iterations, byPasses.c.iterations) << k.what << " step " << step;
      const auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
      for (int32_t j = 0; j <= n + 1; ++j) {
        const std::string where = std::string(k.what) + " step " + std::to_string(step) + " layer " + std::to_string(j);
        EXPECT_TRUE(same(iterated.c.q[j], byPasses.c.q[j])) << where;
        EXPECT_TRUE(same(iterated.c.thetaIt[j], byPasses.c.thetaIt[j])) << where;
        EXPECT_TRUE(same(iterated.c.thetaNew[j], byPasses.c.thetaNew[j])) << where;
        EXPECT_TRUE(same(iterated.c.lateral[j], byPasses.c.lateral[j])) << where;
        EXPECT_TRUE(same(iterated.c.infiltration[j], byPasses.c.infiltration[j])) << where;
        EXPECT_TRUE(same(iterated.c.exfiltration[j], byPasses.c.exfiltration[j])) << where;
      }
      for (Column* col : {&iterated, &byPasses}) {
        for (int32_t j = 1; j <= n; ++j) col->theta[j] = col->c.thetaIt[j];
      }
    }
  }
}

// From the groundwater layer down (below any lateral outflow) the heads leave the suctions of the
// layers that take the table's head unknown: the internal steps end bit for bit as those of a column
// that computes the suctions of every layer (as for a dump), whose old suctions are those of the
// layers' old contents. Cases: the table in its layer, a dry groundwater layer over a table below it
// (the layers under it with heads of their own), and ice below the groundwater layer, whose layers
// between have a lateral outflow.
TEST(SoilColumnRichards, HeadsWithoutTheSuctionsOfTableHeadsEndAsWithEverySuction) {
  struct Case {
    const char* what;
    int32_t g;
    double tableDistance;  // m
    double thetaG;         // water content of the groundwater layer (0: the others')
    int32_t iceLayer;      // 0: none
    double topFlux;        // m/s
  };
  const Case cases[] = {
      {"the table in its layer", 6, -0.55, 0, 0, -3e-6},
      {"a dry groundwater layer over the table", 3, -0.95, 0.12, 0, -1e-5},
      {"ice below the groundwater layer", 3, -0.35, 0, 6, -2e-5},
      {"evaporation over ice in the groundwater layer", 4, -0.35, 0, 4, 2e-6},
  };
  const int32_t n = 10;
  const double dt = 3600;
  auto soil = Loam(n, 0.1);
  const auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
  for (const Case& k : cases) {
    Column lazy(*soil, n, 2);
    Column every(*soil, n, 2);
    every.c.everySuction = true;
    for (Column* col : {&lazy, &every}) {
      SoilColumn& c = col->c;
      c.g = k.g;
      c.tableDistance = k.tableDistance;
      col->s.tanBeta = 0.3;
      col->s.channelDensity = 2;
      for (int32_t j = 1; j <= n; ++j) col->theta[j] = j == k.g && k.thetaG > 0 ? k.thetaG : 0.41 - 0.005 * j;
      if (k.iceLayer > 0) {
        c.heat = true;
        for (int32_t j = 1; j <= n; ++j) c.unfrozen[j] = j <= k.iceLayer ? 0.5 + 0.05 * j : 1.0;
        col->s.iceFactorSoil = 0.8;
        col->s.iceLayer = k.iceLayer;
      }
    }
    for (int32_t step = 0; step < 4; ++step) {
      for (Column* col : {&lazy, &every}) {
        for (int32_t j = 1; j <= n; ++j) col->c.thetaOld[j] = col->theta[j];
      }
      EXPECT_EQ(Iterate(lazy.s, lazy.c, k.topFlux, dt), Iterate(every.s, every.c, k.topFlux, dt)) << k.what;
      EXPECT_EQ(lazy.c.iterations, every.c.iterations) << k.what;
      for (int32_t j = 0; j <= n + 1; ++j) {
        const std::string where = std::string(k.what) + " step " + std::to_string(step) + " layer " + std::to_string(j);
        EXPECT_TRUE(same(lazy.c.H[j], every.c.H[j])) << where;
        EXPECT_TRUE(same(lazy.c.q[j], every.c.q[j])) << where;
        EXPECT_TRUE(same(lazy.c.lateral[j], every.c.lateral[j])) << where;
        EXPECT_TRUE(same(lazy.c.thetaIt[j], every.c.thetaIt[j])) << where;
        if (j >= 1 && j <= n) {
          const double seen = every.c.iceFactor[j] * every.c.thetaOld[j];
          EXPECT_TRUE(same(every.c.psiOld[j], every.hydraulics.SuctionFromTheta(j, seen))) << where;
        }
      }
      for (Column* col : {&lazy, &every}) {
        for (int32_t j = 1; j <= n; ++j) col->theta[j] = col->c.thetaIt[j];
      }
    }
  }
}

// The suctions that the heads leave unknown are not those a column kept of the cell before: a column
// that served a loam with every layer above its groundwater layer gives a sand of the same water,
// whose layers under a dry groundwater layer have heads of their own, the heads of a new column.
TEST(SoilColumnRichards, UnknownSuctionsOfACellAreNotThoseOfTheCellBefore) {
  const int32_t n = 10;
  auto loam = Loam(n, 0.1);
  auto sand = MakeSoil(n, 0.1, 0.045, 0.43, 14.5, 2.68, 8.25e-5);
  const SoilHydraulics loamRecord = HydraulicsOf(*loam);
  const SoilHydraulics sandRecord = HydraulicsOf(*sand);
  Column reused(*loam, n, 2);
  Column own(*sand, n, 2);
  const auto load = [&](Column& col, const SoilHydraulics& record, int32_t g, double tableDistance) {
    SoilColumn& c = col.c;
    c.LoadUnlessHeld(record, 100);
    col.s.soil = &record;
    c.g = g;
    c.tableDistance = tableDistance;
    c.evaporationLayer = n - 1;  // so that the heads reach the last layer
    for (int32_t j = 1; j <= n; ++j) c.thetaOld[j] = c.thetaNew[j] = j == 3 && g == 3 ? 0.06 : 0.41 - 0.005 * j;
    CalcHeads(col.s, c, 0);
  };
  load(reused, loamRecord, 9, -0.85);
  load(reused, sandRecord, 3, -0.95);
  load(own, sandRecord, 3, -0.95);
  int32_t ownHeads = 0;
  for (int32_t j = 1; j <= LowestHeadLayer(own.s, own.c); ++j) {
    EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.H[j]), std::bit_cast<uint64_t>(own.c.H[j])) << j;
    if (j > 3 && own.c.H[j] != own.c.H[3]) ++ownHeads;
  }
  EXPECT_GE(ownHeads, 2);
}

// A thread's column serves one cell after the other, and neighbouring cells often hold the same
// water: what the iteration of a cell keeps of its own (the conductivities and suctions of its
// contents) does not enter that of the next cell with the same contents but another groundwater
// layer, other ice or another surface height, which ends bit for bit as in a column of its own.
TEST(SoilColumnRichards, ACellOfTheSameWaterAfterAnotherIteratesAsANewOne) {
  struct Cell {
    const char* what;
    int32_t g;             // groundwater layer
    double unfrozen;       // unfrozen share of layers 1..4 (1: no ice)
    double surfaceHeight;  // m
  };
  const Cell cells[] = {
      {"the first cell", 6, 1.0, 100},
      {"a table one layer higher", 5, 1.0, 100},
      {"ice in the top layers", 5, 0.6, 100},
      {"other ice", 5, 0.7, 100},
      {"a surface higher up", 5, 0.7, 150},
  };
  const int32_t n = 10;
  const double dt = 3600;
  auto soil = Loam(n, 0.1);
  // The record of every cell, alive as long as the reused column may hold it (a column knows its
  // record by its address).
  const SoilHydraulics hydraulics = HydraulicsOf(*soil);
  Column reused(*soil, n, 2);
  const std::vector<double> water = reused.theta;
  for (const Cell& cell : cells) {
    Column own(*soil, n, 2);
    for (Column* col : {&reused, &own}) {
      SoilColumn& c = col->c;
      c.LoadUnlessHeld(hydraulics, cell.surfaceHeight);
      col->s.soil = &hydraulics;
      // One pass each: the contents of the reused column's last pass are those of the next cell.
      col->s.maxIterations = 1;
      c.g = cell.g;
      c.tableDistance = c.h[cell.g] - c.h[0];
      c.heat = true;
      col->s.iceFactorSoil = 1;
      for (int32_t j = 1; j <= n; ++j) {
        c.unfrozen[j] = j <= 4 ? cell.unfrozen : 1.0;
        c.thetaOld[j] = water[j];
      }
    }
    const bool converged = Iterate(own.s, own.c, -3e-6, dt);
    EXPECT_EQ(Iterate(reused.s, reused.c, -3e-6, dt), converged) << cell.what;
    EXPECT_EQ(reused.c.iterations, own.c.iterations) << cell.what;
    for (int32_t j = 0; j <= n; ++j) {
      EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.q[j]), std::bit_cast<uint64_t>(own.c.q[j])) << cell.what << " " << j;
      EXPECT_EQ(std::bit_cast<uint64_t>(reused.c.thetaIt[j]), std::bit_cast<uint64_t>(own.c.thetaIt[j]))
          << cell.what << " " << j;
    }
  }
}

// The profile update tells whether its last sweep corrected no layer: each layer's result is then its
// content on the final fluxes, which the iteration takes for the mass balance of its error instead of
// computing it again. A correction changes a flux of a layer that the sweep has passed already.
TEST(SoilColumnRichards, AnUpdateWhoseLastSweepCorrectsNothingLeavesTheContentsOfItsFluxes) {
  struct Case {
    const char* what;
    double theta2;           // old water content of layer 2
    double q0, q1, q2;       // fluxes across the surface and the lower boundaries of layers 1 and 2
    int32_t sweeps;
    bool settled;
  };
  const Case cases[] = {
      {"no layer beyond its limits", 0.30, -1e-7, -1e-7, -1e-7, 10, true},
      {"an over-saturated layer in one sweep", 0.42, -2e-6, -2e-6, 1e-7, 1, false},
      {"an over-saturated layer in sweeps enough", 0.42, -2e-6, -2e-6, 1e-7, 10, true},
      {"an over-dried layer in one sweep", 0.0785, 0, 0, -1e-6, 1, false},
      {"an over-dried layer in sweeps enough", 0.0785, 0, 0, -1e-6, 10, true},
  };
  const double dt = 3600;
  auto soil = Loam(6, 0.1);
  for (const Case& k : cases) {
    Column col(*soil, 6, 2);
    SoilColumn& c = col.c;
    for (int j = 1; j <= 6; ++j) c.thetaOld[j] = c.thetaIt[j] = 0.30;
    c.thetaOld[2] = k.theta2;
    c.g = 6;
    c.q[0] = k.q0;
    c.q[1] = k.q1;
    c.q[2] = k.q2;
    EXPECT_EQ(UpdateProfile(col.s, c, dt, k.sweeps), k.settled) << k.what;
    if (!k.settled) continue;
    for (int j = 1; j <= LowestUpdateLayer(col.s, c); ++j) {
      const double content = c.thetaOld[j] + (c.q[j] - c.q[j - 1] - c.lateral[j] - c.exfiltration[j] + c.infiltration[j]) *
                                                 dt / c.dz[j];
      EXPECT_EQ(std::bit_cast<uint64_t>(c.thetaIt[j]), std::bit_cast<uint64_t>(content)) << k.what << " " << j;
    }
  }
}

// The iteration looks down to the deepest layer below the groundwater layer (or the evaporation or
// ice layer, if deeper) that has a lateral, river or infiltration flux into or out of it, with a
// margin of layers below: only a positive flux counts, and the deepest one, not the first met.
TEST(SoilColumnRichards, TheLayersLookedAtReachTheDeepestFlux) {
  struct Case {
    const char* what;
    int32_t evaporation, ice;
    int32_t lateral, infiltration, exfiltration;  // layers with a flux (0: none)
    int32_t deeperLateral;                          // a second lateral flux (0: none)
    double sign;                                    // of the fluxes
    int32_t base;                                   // the deepest layer expected, heads to base + 2
  };
  // Twelve layers, the groundwater in layer 3.
  const Case cases[] = {
      {"no flux", 0, 0, 0, 0, 0, 0, 1, 3},
      {"lateral in 5 and 8", 0, 0, 5, 0, 0, 8, 1, 8},
      {"infiltration in 7 under exfiltration in 6", 0, 0, 0, 7, 6, 0, 1, 7},
      {"exfiltration in the last layer", 0, 0, 0, 0, 12, 0, 1, 12},
      {"a flux above the groundwater layer", 0, 0, 2, 0, 0, 0, 1, 3},
      {"negative fluxes below", 0, 0, 10, 9, 11, 0, -1, 3},
      {"evaporation deeper than the flux", 6, 0, 5, 0, 0, 0, 1, 6},
      {"ice deeper than the flux", 0, 9, 4, 0, 0, 0, 1, 9},
      {"a flux deeper than the ice", 0, 4, 0, 10, 0, 0, 1, 10},
  };
  const int32_t n = 12;
  for (const Case& k : cases) {
    SoilColumn c;
    c.Resize(n);
    c.g = 3;
    c.evaporationLayer = k.evaporation;
    ColumnSettings s;
    s.iceLayer = k.ice;
    if (k.lateral > 0) c.lateral[k.lateral] = k.sign * 1e-9;
    if (k.deeperLateral > 0) c.lateral[k.deeperLateral] = k.sign * 1e-9;
    if (k.infiltration > 0) c.infiltration[k.infiltration] = k.sign * 1e-9;
    if (k.exfiltration > 0) c.exfiltration[k.exfiltration] = k.sign * 1e-9;
    EXPECT_EQ(LowestHeadLayer(s, c), std::min(k.base + 2, n)) << k.what;
    EXPECT_EQ(LowestFluxInterface(s, c), std::min(k.base + 1, n - 1)) << k.what;
    EXPECT_EQ(LowestUpdateLayer(s, c), std::min(std::max(k.base + 2, c.g + 3), n)) << k.what;
  }
}

// A water content or a suction that is no number (a damaged state) gives no number, and never a
// look past the last node of a curve; the ends of the curves keep their values.
TEST(SoilColumnCurves, NoNumberGivesNoNumberAndTheEndsKeepTheirValues) {
  const SoilHydraulics soil = HydraulicsOf(*Loam(2, 0.1));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(soil.SuctionFromTheta(1, nan)));
  EXPECT_TRUE(std::isnan(soil.ThetaFromSuction(2, nan)));
  const SoilLayerHydraulics& layer = soil.layer[1];
  EXPECT_EQ(soil.SuctionFromTheta(1, layer.thetaPsi[1]), 0);
  EXPECT_EQ(soil.SuctionFromTheta(1, layer.thetaPsi[kCurveNodes]), soil.suctions[kCurveNodes]);
  EXPECT_EQ(soil.ThetaFromSuction(1, soil.suctions[kCurveNodes] + 1), layer.thetaPsi[kCurveNodes]);
  EXPECT_EQ(soil.ThetaFromSuction(1, 0), layer.thetaSat);
}

// A lookup that starts its node search anywhere (the interval of a layer's last lookup, or a
// stale or impossible one) gives the plain search's value to the last bit, and leaves the interval
// that holds the value; a curve that rises somewhere keeps the plain search.
TEST(SoilColumnCurves, ALookupStartedAtAnyNodeGivesThePlainSearchsValue) {
  SoilHydraulics soil = HydraulicsOf(*MakeSoil(2, 0.1, 0.065, 0.41, 7.5, 1.89, 5e-6));
  ASSERT_TRUE(soil.layer[1].falling);
  SoilHydraulics plain = soil;
  for (SoilLayerHydraulics& layer : plain.layer) layer.falling = false;
  const CurveColumn& psiColumn = soil.layer[1].thetaPsi;
  std::vector<double> contents;
  for (int i = 1; i <= kCurveNodes; ++i) {
    const double v = psiColumn[i];
    contents.insert(contents.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 1.0)});
    if (i < kCurveNodes) contents.push_back((v + psiColumn[i + 1]) / 2);
  }
  const int starts[] = {-3, 0, 1, 2, 14, 28, 29, 30, 31, 100};
  for (const double theta : contents) {
    for (const int start : starts) {
      for (const double f : {1.0, 0.6}) {
        int node = start;
        const double suction = soil.SuctionFromTheta(1, theta, node);
        EXPECT_EQ(std::bit_cast<uint64_t>(suction), std::bit_cast<uint64_t>(plain.SuctionFromTheta(1, theta, node)))
            << "theta " << theta << " from node " << start;
        if (theta < psiColumn[1] && theta > psiColumn[kCurveNodes]) {
          ASSERT_GE(node, 1);
          ASSERT_LT(node, kCurveNodes);
          EXPECT_TRUE(psiColumn[node] > theta && theta >= psiColumn[node + 1]) << "theta " << theta;
        }
        node = start;
        const double k = soil.RelConductivity(1, theta, f, node);
        EXPECT_EQ(std::bit_cast<uint64_t>(k), std::bit_cast<uint64_t>(plain.RelConductivity(1, theta, f)))
            << "theta " << theta << ", f " << f << " from node " << start;
      }
    }
  }
  // A node that drops to the residual content and rises again: the value lies between two pairs of
  // nodes, and the lookups keep the plain search's pair whatever the start.
  SoilHydraulics rising = soil;
  CurveColumn& damaged = rising.layer[2].thetaPsi;
  damaged[10] = damaged[kCurveNodes];
  rising.MarkFallingCurves();
  EXPECT_TRUE(rising.layer[1].falling);
  EXPECT_FALSE(rising.layer[2].falling);
  const double between = (damaged[11] + damaged[12]) / 2;
  for (const int start : starts) {
    int node = start;
    EXPECT_EQ(rising.SuctionFromTheta(2, between, node), rising.SuctionFromTheta(2, between)) << start;
  }
}

// The largest relative conductivity of a layer bounds every lookup of its curve, whatever the ice
// factor: that of a falling curve is its largest node (at least the 1 above its first node); a curve
// that rises somewhere, or has a node that is no number, has none.
TEST(SoilColumnCurves, NoConductivityLookupExceedsTheLayersLargestValue) {
  const SoilHydraulics loam = HydraulicsOf(*Loam(1, 0.1));
  struct Case {
    const char* what;
    double scale;        // of every conductivity node
    int damagedNode;     // a content node moved to the residual content (0 for none)
    bool noNumber;       // conductivity node 5 is no number
    double expected;     // the largest value; infinity for none
  };
  const double none = std::numeric_limits<double>::infinity();
  const CurveColumn& nodes = loam.layer[1].kRel;
  const double highestNode = *std::max_element(nodes.begin() + 1, nodes.end());
  const Case cases[] = {
      {"Mualem's curve", 1, 0, false, 1},
      {"nodes three times as high", 3, 0, false, 3 * highestNode},
      {"a curve that rises again", 1, 10, false, none},
      {"a node that is no number", 1, 0, true, none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SoilHydraulics soil = loam;
    for (SoilLayerHydraulics& layer : soil.layer) {
      for (double& v : layer.kRel) v *= k.scale;
      if (k.damagedNode > 0) layer.thetaK[k.damagedNode] = layer.thetaK[kCurveNodes];
      if (k.noNumber) layer.kRel[5] = std::numeric_limits<double>::quiet_NaN();
    }
    soil.MarkFallingCurves();
    soil.ComputeLargestConductivities();
    const double largest = soil.layer[1].largestRelConductivity;
    EXPECT_EQ(largest, k.expected);
    if (std::isinf(largest)) continue;
    const CurveColumn& column = soil.layer[1].thetaK;
    for (int i = 1; i < kCurveNodes; ++i) {
      for (const double theta : {column[i], std::nextafter(column[i], 0.0), (column[i] + column[i + 1]) / 2}) {
        for (const double f : {1.0, 0.7, 0.2}) {
          EXPECT_LE(soil.RelConductivity(1, theta, f), largest) << "theta " << theta << ", f " << f;
        }
      }
    }
  }
  EXPECT_EQ(SoilLayerHydraulics{}.largestRelConductivity, none);
}

TEST(SoilColumnIntegral, ProfileIntegralOverDepthRanges) {
  const double dz[] = {0, 0.1, 0.2, 0.3};
  const double theta[] = {0, 0.4, 0.3, 0.2};
  const double sat[] = {0, 0.5, 0.5, 0.4};
  struct Case {
    int mode;
    double b;
    double c;
    double expected;
  };
  const Case cases[] = {
      {1, 0, 0.2, 0.4 * 0.1 + 0.3 * 0.1},
      {1, 0, kWholeProfile, 0.04 + 0.06 + 0.06},
      {1, 0, 5, 0.04 + 0.06 + 0.2 * (0.3 - 1e-8)},  // cut to the profile depth
      {1, 0.05, 0.15, 0.4 * 0.05 + 0.3 * 0.05},
      {2, 0, 0.3, (0.8 * 0.1 + 0.6 * 0.2) / 0.3},
      {1, 0, 0, kNodata},
      {1, 0, -1, kNodata},
      {1, -0.01, 0.2, kNodata},
      {1, 0.2, 0.2 + 5e-9, 1.0},
      {2, 0.1, 0.1, 1.0},
  };
  for (const Case& k : cases) {
    EXPECT_NEAR(IntegrateProfile(dz, theta, sat, 3, k.mode, k.b, k.c, kNodata), k.expected, 1e-14)
        << k.mode << " " << k.b << " " << k.c;
  }
}

TEST(SoilColumnIntegral, OnePassIntegralsAreThoseOfTheSingleIntegrals) {
  // The integrals a cell's step reports, taken in one pass, to the last bit those of IntegrateProfile:
  // root depths inside a layer, on a boundary, below the profile, the whole profile's marker, a range
  // too short to integrate and none.
  const double dz[] = {0, 0.1, 0.2, 0.3};
  const double theta[] = {0, 0.41, 0.33, 0.27};
  const double sat[] = {0, 0.47, 0.45, 0.39};
  const double none[] = {0, 0, 0, 0};
  for (const double* thickness : {dz, none}) {
    for (const double root : {0.07, 0.1, 0.25, 0.6, 5.0, kWholeProfile, 5e-9, 0.0, -1.0}) {
      const ProfileIntegrals got = IntegrateRootZoneAndProfile(thickness, theta, sat, 3, root, kNodata);
      const double whole = IntegrateProfile(thickness, theta, sat, 3, 1, 0, kWholeProfile, kNodata);
      EXPECT_EQ(std::bit_cast<uint64_t>(got.profileWater), std::bit_cast<uint64_t>(whole)) << root;
      if (!(root > 0)) continue;
      const double water = IntegrateProfile(thickness, theta, sat, 3, 1, 0, root, kNodata);
      const double relative = IntegrateProfile(thickness, theta, sat, 3, 2, 0, root, kNodata);
      EXPECT_EQ(std::bit_cast<uint64_t>(got.rootWater), std::bit_cast<uint64_t>(water)) << root;
      EXPECT_EQ(std::bit_cast<uint64_t>(got.rootSaturation), std::bit_cast<uint64_t>(relative)) << root;
    }
  }
}

TEST(SoilColumnIntegral, OnePassIntegralsOfAnyColumnAreThoseOfTheSingleIntegrals) {
  // As above on columns of ten layers: thicknesses that vary, layers of no thickness (on top, inside
  // and below), and columns whose bottoms fall somewhere (a thickness below 0), which the one pass
  // takes through the min and max of IntegrateProfile; root depths in every layer.
  constexpr int kLayers = 10;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double dz[kLayers + 1];
  };
  const Case cases[] = {
      {"equal layers", {0, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}},
      {"varied layers", {0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.1, 0.7, 1.3}},
      {"uneven fractions", {0, 0.1, 0.2, 0.3, 0.07, 0.013, 0.41, 0.29, 0.33, 0.111, 0.9}},
      {"empty layers", {0, 0, 0.1, 0, 0.3, 0.2, 0, 0.2, 0.2, 0, 0}},
      {"a negative layer", {0, 0.2, 0.2, -0.1, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}},
      {"a negative top layer", {0, -0.3, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}},
  };
  double theta[kLayers + 1] = {0};
  double sat[kLayers + 1] = {0};
  for (int k = 1; k <= kLayers; ++k) {
    theta[k] = 0.1 + 0.031 * k + 0.0007 * k * k;
    sat[k] = 0.47 - 0.009 * k;
  }
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  for (const Case& c : cases) {
    std::vector<double> roots = {kWholeProfile, 5.0, 5e-9, 0.0, -1.0, nan};
    double depth = 0;
    for (int k = 1; k <= kLayers; ++k) {
      roots.push_back(depth + 0.013);  // inside a layer
      depth += c.dz[k];
      roots.push_back(depth);  // on a boundary
    }
    for (const double root : roots) {
      const ProfileIntegrals got = IntegrateRootZoneAndProfile(c.dz, theta, sat, kLayers, root, kNodata);
      const double whole = IntegrateProfile(c.dz, theta, sat, kLayers, 1, 0, kWholeProfile, kNodata);
      EXPECT_EQ(bits(got.profileWater), bits(whole)) << c.what << ", root " << root;
      if (!(root > 0)) {
        EXPECT_EQ(got.rootWater, kNodata) << c.what << ", root " << root;
        continue;
      }
      const double water = IntegrateProfile(c.dz, theta, sat, kLayers, 1, 0, root, kNodata);
      const double relative = IntegrateProfile(c.dz, theta, sat, kLayers, 2, 0, root, kNodata);
      EXPECT_EQ(bits(got.rootWater), bits(water)) << c.what << ", root " << root;
      EXPECT_EQ(bits(got.rootSaturation), bits(relative)) << c.what << ", root " << root;
    }
  }
}

}  // namespace

namespace {

TEST(SoilColumnBaseflow, MacroporeWaterInTheGroundwaterLayerIsRecharge) {
  // Without the groundwater model the table moves with the water of its layer: the recharge of a
  // step is the change of that water since the end of the step before, macropore water included,
  // plus the baseflow taken.
  // With the groundwater model the same holds for the drainage rate that it gives.
  auto soil = Loam(6, 0.1);
  struct Case {
    double share;  // of the free pores of the groundwater layer that the macropores fill
    bool groundwaterModel;
  };
  for (const Case& k :
       {Case{0.0, false}, Case{0.3, false}, Case{0.9, false}, Case{0.3, true}, Case{0.9, true}}) {
    const double share = k.share;
    SCOPED_TRACE(testing::Message() << share << (k.groundwaterModel ? " with" : " without"));
    Column col(*soil, 6, 2);
    col.s.groundwaterActive = k.groundwaterModel;
    StepInputs in;
    in.reductionFactor = 0.2;
    in.kelsqlat = 1;
    in.baseflowRate = 2e-9;
    const double dt = 1800;
    InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, dt);
    const int g = col.c.g;
    const double before = col.theta[g];
    ASSERT_GT(before, col.c.thetaFc[g]);
    // The macropores fill part of the layer's free pores before the step, as the cell does.
    const double added = share * (col.c.thetaSat[g] - before);
    col.theta[g] += added;
    const StepResult r = InternalStep(col.s, col.c, col.theta.data(), col.thetaInLevel, in, dt);
    ASSERT_EQ(col.c.g, g);
    EXPECT_NEAR(r.recharge, (col.theta[g] - before) * col.c.dz[g] * 1000 + r.baseflow, 1e-9);
    if (share > 0 && !k.groundwaterModel) {
      EXPECT_GT(r.recharge, 0.5 * added * col.c.dz[g] * 1000);
    }
  }
}

}  // namespace

}  // namespace soil_column_test
