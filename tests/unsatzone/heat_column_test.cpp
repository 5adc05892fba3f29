// The heat kernels of the soil column against values worked out by hand and against the analytic
// solutions of heat conduction: the conductivity and capacity of a layer, the freezing curve
// against the soil table's own lookup, a linear steady profile (both schemes), the damping of a
// daily wave, a freezing front in saturated sand (also with the heat steps that sub-steps count,
// which the explicit scheme takes in parts where frozen thin layers ask for it, against the Neumann
// solution), the steady profile under percolating water, the
// number of heat steps against the trial loop it stands for (which needs the top layers alone), the
// properties a reused column keeps while their values stay, the thaw thresholds, the thaw depth and
// the frozen thickness below the groundwater table, and snow layers above the soil in series.
#include "unsatzone/heat_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/same_bits.h"
#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_table_thermal.h"

namespace heat_column_test {

namespace {

using namespace heat_column;

// A soil record of one texture with built freezing tables (factor 1.22) and its thermal values.
struct Soil {
  Soil(double thetaSat, double thetaRes, double alpha, double n, double lamS, int layers = 1) : entry(1) {
    std::ostringstream console;
    DiagStream diag(console, "heat_column_test.xml", 0);
    std::ostringstream text;
    text << "1 soil MultipleHorizons { layers = " << layers << "; ksat = 1e-5; theta_sat = " << thetaSat
         << "; theta_res = " << thetaRes << "; alpha = " << alpha << "; Par_n = " << n
         << "; thickness = 0.1; DryHeatCapacity = 800; DryDensity = 1500; DryThermalConduct = " << lamS << "; }";
    soil_table_entry::ReadNewFormat(entry, &diag, text.str());
    for (int l = 1; l <= entry.layers_total; ++l) entry.BuildFreezingTables(l, 1.22);
    thermal = ThermalOf(entry, 0.5);
  }
  soil_table_entry entry;
  ThermalSoil thermal;
};

// The water of a column of soil layers of 0.1 m (levels 1..layers) under snow layers (levels
// 1 - snowLayers..0, which hold 0.3 of 0.9 with 0.02 residual).
struct SnowCoveredWater {
  SnowCoveredWater(int layers, int snowLayers, double soilTheta, double soilRes, double soilSat) {
    theta.assign(layers + 2, soilTheta, snowLayers);
    res.assign(layers + 2, soilRes, snowLayers);
    sat.assign(layers + 2, soilSat, snowLayers);
    dz.assign(layers + 2, 0.1, snowLayers);
    for (int j = 1 - snowLayers; j < 1; ++j) {
      theta[j] = 0.3;
      res[j] = 0.02;
      sat[j] = 0.9;
    }
  }
  soil_column::LayerArray theta, res, sat, dz;
};

TEST(HeatColumn, ConductivityAndCapacityOfALayer) {
  const HeatConstants k;
  struct Case {
    const char* name;
    double lamS, phi, theta, u, expected;
  } cases[] = {
      {"saturated thawed", 2.0, 0.4, 0.4, 1.0, 1.1987},
      {"saturated half frozen", 2.0, 0.4, 0.4, 0.5, 1.5964},
      {"saturated frozen", 2.0, 0.4, 0.4, 0.0, 2.1260},
      {"unsaturated loam", 0.58, 0.43, 0.3, 1.0, 0.5008},
      // With air: s = 0.87, 0.87 x 0.58^(0.57 / s) x 0.5562^(0.3 u / s) x 2.33^(0.3 (1 - u) / s) + 0.0262 x 0.13.
      {"unsaturated loam half frozen", 0.58, 0.43, 0.3, 0.5, 0.6401},
      {"unsaturated loam all frozen", 0.58, 0.43, 0.3, 0.0, 0.8185},
      {"no pore space", 3.0, 0.0, 0.0, 1.0, 3.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Conductivity(c.lamS, c.phi, c.theta, c.u, k), c.expected, 2e-4) << c.name;
  }
  EXPECT_DOUBLE_EQ(HeatCapacity(1500 * 800, 0.3, 1.0, 5.0, 0.0, k), 2.4561e6);
  EXPECT_DOUBLE_EQ(IceHeatCapacity(-25, k), 1940);
  EXPECT_DOUBLE_EQ(IceHeatCapacity(-10, k), 0.5 * 1940 + 0.5 * 2090);
  EXPECT_DOUBLE_EQ(IceHeatCapacity(0, k), 2090);
  // Between -20 and 0 degrees the weights T / -20 and T / 20 + 1, to the last bit at any temperature.
  for (int i = 1; i < 2000; ++i) {
    const double T = -20.0 * i / 2000 - 1e-7 * (i % 7);
    EXPECT_EQ(IceHeatCapacity(T, k), (T / -20) * k.cIce20 + (T / 20 + 1) * k.cIce0) << T;
  }
  // All ice: the capacity takes the ice's heat at the layer's own temperature.
  EXPECT_DOUBLE_EQ(HeatCapacity(1e6, 0.4, 0.0, -20, 0.0, k), 1e6 + 1000 * 0.4 * 1940);
  EXPECT_DOUBLE_EQ(LatentHeatTerm(0.3, 0.05, 0.2, k), 334000 * 1000 * 0.25 * 0.2);
  EXPECT_EQ(LatentHeatTerm(0.05, 0.05, 0.2, k), 0);
}

// A kept conductivity keeps the terms of the water (s, the air content, the power of the solid) while
// the solid's conductivity, the pore space and the water stay: through values that change one at a
// time and across the forms of the conductivity, it gives to the last bit what the conductivity of
// the values gives.
TEST(HeatColumn, KeptConductivityFollowsEachOfItsValues) {
  HeatConstants k;
  struct Case {
    const char* name;
    double lamS, phi, theta, u;
  } cases[] = {
      {"with air, partly frozen", 0.58, 0.43, 0.3, 0.4},
      {"more ice", 0.58, 0.43, 0.3, 0.2},
      {"wetter", 0.58, 0.43, 0.35, 0.2},
      {"smaller pore space", 0.58, 0.40, 0.35, 0.2},
      {"other solid", 2.0, 0.40, 0.35, 0.2},
      {"saturated, no air", 2.0, 0.40, 0.40, 0.2},
      {"saturated, larger pore space", 2.0, 0.42, 0.42, 0.2},
      {"saturated and thawed", 2.0, 0.42, 0.42, 1.0},
      {"all pores dry: the solid alone", 3.0, 1.0, 0.0, 1.0},
      {"with air again", 0.58, 0.43, 0.3, 0.4},
      {"other constants", 0.58, 0.43, 0.3, 0.4},
  };
  ConductivityMemo memo;
  for (const Case& c : cases) {
    if (std::string(c.name) == "other constants") k.lamIce = 2.2;
    memo.Set(c.lamS, c.phi, c.theta, c.u, k);
    EXPECT_EQ(memo.lambda, Conductivity(c.lamS, c.phi, c.theta, c.u, k)) << c.name;
    EXPECT_TRUE(memo.Holds(c.lamS, c.phi, c.theta, c.u, k)) << c.name;
  }
}

// One column's arrays serve every cell of a thread: a layer takes the conductivity of the soil and
// the constants of the call, not those of the cell before, also when its water and ice are the same.
TEST(HeatColumn, ReusedColumnTakesEachSoilsConductivity) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, 2);
  const Soil rock(0.43, 0.08, 3.6, 1.56, 3.2, 2);
  HeatConstants k;
  HeatColumn h;
  h.Resize(2);
  const std::vector<double> theta = {0, 0.3, 0.43, 0};
  const std::vector<double> thetaRes(4, 0.08);
  const std::vector<double> thetaSat(4, 0.43);
  h.T[1] = 4;
  h.T[2] = -3;
  const auto check = [&](const Soil& soil, const char* what) {
    LayerProperties(soil.thermal, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data());
    for (int j = 1; j <= 2; ++j) {
      EXPECT_EQ(h.lambda[j], Conductivity(soil.thermal.Of(j).dryConductivity, 0.43, theta[j], h.u[j], k))
          << what << " layer " << j;
    }
  };
  check(loam, "loam");
  check(rock, "rock after loam");
  k.lamWater = 0.6;
  k.lamIce = 2.2;
  check(rock, "rock with other constants");
  check(loam, "loam again");
  EXPECT_LT(h.u[2], 1);
}

// A column keeps each layer's properties, depression and solid conductivity term while the values
// they come from stay: through water and temperature that change apart, the reused column gives to
// the last bit what a fresh column gives for the same state.
TEST(HeatColumn, ReusedColumnFollowsEachLayersWaterAndTemperature) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, 3);
  const HeatConstants k;
  struct State {
    const char* name;
    double theta[3], T[3], thetaSat1;
  } states[] = {
      {"frozen with air, saturated below", {0.3, 0.3, 0.43}, {-0.3, -2, -3}, 0.43},
      {"colder and warmer, same water", {0.3, 0.3, 0.43}, {-0.6, -2, -0.5}, 0.43},
      {"drier top, same temperatures", {0.2, 0.3, 0.40}, {-0.6, -2, -0.5}, 0.43},
      {"the same state again", {0.2, 0.3, 0.40}, {-0.6, -2, -0.5}, 0.43},
      {"smaller pore space of the top layer", {0.2, 0.3, 0.40}, {-0.6, -2, -0.5}, 0.30},
      {"thawed", {0.2, 0.3, 0.40}, {2, 1, -0.5}, 0.30},
      {"the top frozen, the middle warmer", {0.2, 0.3, 0.40}, {-0.6, 3, -0.4}, 0.30},
      {"frozen again", {0.2, 0.3, 0.40}, {-0.6, -2, -0.5}, 0.43},
  };
  HeatColumn reused;
  reused.Resize(3);
  std::vector<double> lastU;
  for (const State& s : states) {
    const std::vector<double> theta = {0, s.theta[0], s.theta[1], s.theta[2], 0};
    const std::vector<double> thetaRes(5, 0.08);
    std::vector<double> thetaSat(5, 0.43);
    thetaSat[1] = s.thetaSat1;
    HeatColumn fresh;
    fresh.Resize(3);
    for (int j = 1; j <= 3; ++j) fresh.T[j] = reused.T[j] = s.T[j - 1];
    LayerProperties(loam.thermal, k, fresh, 1, theta.data(), thetaRes.data(), thetaSat.data());
    LayerProperties(loam.thermal, k, reused, 1, theta.data(), thetaRes.data(), thetaSat.data());
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(reused.u[j], fresh.u[j]) << s.name << " layer " << j;
      EXPECT_EQ(reused.du[j], fresh.du[j]) << s.name << " layer " << j;
      EXPECT_EQ(reused.lambda[j], fresh.lambda[j]) << s.name << " layer " << j;
      EXPECT_EQ(reused.C[j], fresh.C[j]) << s.name << " layer " << j;
    }
    // Every change of the top layer's water or pore space moves its unfrozen fraction: a depression
    // kept from the water before would show.
    if (!lastU.empty() && std::string(s.name) != "the same state again") {
      EXPECT_NE(fresh.u[1], lastU[1]) << s.name;
    }
    lastU.assign(fresh.u.data(), fresh.u.data() + 4);
  }
}

// The properties a column keeps are those of each layer's values: through states in which the water,
// the residual and saturated contents, the temperatures and the constants change one at a time, the
// reused column gives to the last bit what the plain functions of the layer's values give (the
// freezing curve, the latent term, the capacity, the conductivity). Layer 3 is saturated (no air),
// the others hold air.
TEST(HeatColumn, KeptPropertiesAreThoseOfTheLayersValues) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, 3);
  struct State {
    const char* name;
    double theta1, res1, sat1;
    double T[3];
    double lamIce, cWater, rhoWater, latentHeat;
  } states[] = {
      {"frozen with air", 0.3, 0.08, 0.43, {-0.3, -2, -3}, 2.33, 4187, 1000, 334000},
      {"colder and warmer", 0.3, 0.08, 0.43, {-0.6, -2, -0.5}, 2.33, 4187, 1000, 334000},
      {"wetter top", 0.35, 0.08, 0.43, {-0.6, -2, -0.5}, 2.33, 4187, 1000, 334000},
      {"larger residual content", 0.35, 0.12, 0.43, {-0.6, -2, -0.5}, 2.33, 4187, 1000, 334000},
      {"smaller saturated content", 0.35, 0.12, 0.40, {-0.6, -2, -0.5}, 2.33, 4187, 1000, 334000},
      {"other ice conductivity", 0.35, 0.12, 0.40, {-0.6, -2, -0.5}, 2.2, 4187, 1000, 334000},
      {"other water capacity", 0.35, 0.12, 0.40, {-0.6, -2, -0.5}, 2.2, 4200, 1000, 334000},
      {"other water density", 0.35, 0.12, 0.40, {-0.6, -2, -0.5}, 2.2, 4200, 998, 334000},
      {"other latent heat", 0.35, 0.12, 0.40, {-0.6, -2, -0.5}, 2.2, 4200, 998, 333700},
      {"residual above the water", 0.35, 0.36, 0.40, {-0.6, -2, -0.5}, 2.2, 4200, 998, 333700},
      {"thawed", 0.35, 0.12, 0.40, {2, 1, -0.5}, 2.2, 4200, 998, 333700},
      {"all frozen", 0.35, 0.12, 0.40, {-12, -2, -0.4}, 2.2, 4200, 998, 333700},
      {"all frozen and colder", 0.35, 0.12, 0.40, {-15, -2.5, -0.4}, 2.2, 4200, 998, 333700},
      {"frozen again", 0.3, 0.08, 0.43, {-0.3, -2, -3}, 2.33, 4187, 1000, 334000},
  };
  HeatColumn h;
  h.Resize(3);
  for (const State& s : states) {
    HeatConstants k;
    k.lamIce = s.lamIce;
    k.cWater = s.cWater;
    k.rhoWater = s.rhoWater;
    k.latentHeat = s.latentHeat;
    const std::vector<double> theta = {0, s.theta1, 0.3, 0.43, 0};
    std::vector<double> thetaRes(5, 0.08);
    std::vector<double> thetaSat(5, 0.43);
    thetaRes[1] = s.res1;
    thetaSat[1] = s.sat1;
    for (int j = 1; j <= 3; ++j) h.T[j] = s.T[j - 1];
    LayerProperties(loam.thermal, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data());
    for (int j = 1; j <= 3; ++j) {
      const ThermalLayer& layer = loam.thermal.Of(j);
      double u = 0;
      double du = 0;
      layer.curve.At(h.T[j], (theta[j] - thetaRes[j]) / (thetaSat[j] - thetaRes[j]), u, du);
      const double latent = LatentHeatTerm(theta[j], thetaRes[j], du, k);
      EXPECT_EQ(h.u[j], u) << s.name << " layer " << j;
      EXPECT_EQ(h.du[j], latent) << s.name << " layer " << j;
      EXPECT_EQ(h.C[j], HeatCapacity(layer.dryCapacity, theta[j], u, h.T[j], latent, k)) << s.name << " layer " << j;
      EXPECT_EQ(h.lambda[j], Conductivity(layer.dryConductivity, layer.porosity, theta[j], u, k))
          << s.name << " layer " << j;
    }
  }
}

// A column that starts a cell forgets its layers: a record changed in place since (the soil of the
// cell before, rebuilt at the same address) gives its own properties, not those kept.
TEST(HeatColumn, ForgottenLayersTakeARecordChangedInPlace) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, 1);
  const Soil sand(0.4, 0.05, 14.5, 2.68, 2.0, 1);
  const HeatConstants k;
  ThermalSoil record = loam.thermal;
  const std::vector<double> theta = {0, 0.3, 0};
  const std::vector<double> thetaRes = {0, 0.08, 0};
  const std::vector<double> thetaSat = {0, 0.43, 0};
  HeatColumn h;
  h.Resize(1);
  h.T[1] = -0.8;
  LayerProperties(record, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data());
  const double loamU = h.u[1];
  record.layer = sand.thermal.layer;  // the same ThermalSoil, the sand's curves and values
  h.ForgetLayers();
  LayerProperties(record, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data());
  HeatColumn fresh;
  fresh.Resize(1);
  fresh.T[1] = -0.8;
  LayerProperties(sand.thermal, k, fresh, 1, theta.data(), thetaRes.data(), thetaSat.data());
  EXPECT_NE(fresh.u[1], loamU);
  EXPECT_EQ(h.u[1], fresh.u[1]);
  EXPECT_EQ(h.C[1], fresh.C[1]);
  EXPECT_EQ(h.lambda[1], fresh.lambda[1]);
}

// The trial change of a sub-step needs the top layer and the interface below it: a column that a
// cell of another soil and other temperatures left behind gives the change, the upper boundary over
// snow and then the heat step of a fresh column that computed every layer for the trial.
TEST(HeatColumn, TrialChangeNeedsOnlyTheTopLayers) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, 4);
  const Soil rock(0.2, 0.01, 3.6, 1.56, 3.2, 4);
  const Soil snow(0.9, 0.02, 20, 3, 0.3, 2);
  constexpr int kN = 2;
  constexpr int kLayers = 4;
  const HeatConstants k;
  SnowCoveredWater water(kLayers, kN, 0.3, 0.08, 0.43);
  for (int top : {1, 0, -1}) {
    for (double E : {0.0, 30.0}) {
      HeatColumn fresh;
      fresh.Resize(kLayers, kN);
      fresh.snow = &snow.thermal;
      HeatColumn reused = fresh;
      // The cell before: another soil, other temperatures, all layers present.
      for (int j = 1 - kN; j <= kLayers; ++j) reused.T[j] = 7 - 3 * j;
      LayerProperties(rock.thermal, k, reused, 1 - kN, water.theta.data(), water.res.data(),
                      water.sat.data());
      for (int j = 1 - kN; j <= kLayers; ++j) fresh.T[j] = reused.T[j] = -1.2 + 0.8 * j;
      const auto surface = [&] {
        SurfaceEnergy e;
        e.on = top < 1;
        e.energyBalance = E;
        e.surfaceKelvin = 270.16;
        e.nfFreezing = 0.5;
        e.nfThawing = 0.9;
        return e;
      };
      SurfaceEnergy eFresh = surface();
      SurfaceEnergy eReused = surface();
      const double all = TrialChange(loam.thermal, k, fresh, top, water.theta.data(), water.res.data(),
                                     water.sat.data(), water.dz.data(), 3600, -4, 0.8, -4, 1, &eFresh, true);
      const double some = TrialChange(loam.thermal, k, reused, top, water.theta.data(), water.res.data(),
                                      water.sat.data(), water.dz.data(), 3600, -4, 0.8, -4, 1, &eReused);
      EXPECT_NE(all, 0) << top << " " << E;
      EXPECT_EQ(some, all) << top << " " << E;
      EXPECT_EQ(eReused.Tu, eFresh.Tu) << top << " " << E;
      EXPECT_EQ(eReused.nf, eFresh.nf) << top << " " << E;
      EXPECT_EQ(eReused.energyBalance, eFresh.energyBalance) << top << " " << E;
      // A warming snow surface stands between its bounds, where the layers' water and ice decide it.
      if (top < 1 && E > 0) {
        EXPECT_TRUE(eFresh.Tu > 0 && eFresh.Tu < 9) << top << " " << eFresh.Tu;
      }
      HeatStepInputs in;
      in.method = 11;
      in.Ta = -4;
      in.Tu = -4;
      in.nf = 0.8;
      in.implicit.dt = 600;
      in.implicit.Tb = 1;
      in.surface = &eFresh;
      ASSERT_TRUE(HeatStep(loam.thermal, k, fresh, top, water.theta.data(), water.res.data(),
                           water.sat.data(), water.dz.data(), in));
      in.surface = &eReused;
      ASSERT_TRUE(HeatStep(loam.thermal, k, reused, top, water.theta.data(), water.res.data(),
                           water.sat.data(), water.dz.data(), in));
      for (int j = top; j <= kLayers; ++j) {
        EXPECT_EQ(reused.T[j], fresh.T[j]) << top << " " << E << " layer " << j;
        EXPECT_EQ(reused.lambda[j], fresh.lambda[j]) << top << " " << E << " layer " << j;
      }
    }
  }
}

TEST(HeatColumn, FreezingCurveMatchesTheSoilTable) {
  const Soil sand(0.4, 0.05, 14.5, 2.68, 2.0);
  const FreezingCurve& curve = sand.thermal.Of(1).curve;
  for (double theta : {0.06, 0.2, 0.4}) {
    for (double T = -11; T <= 1; T += 0.0137) {
      double Ts[2] = {0, T};
      double thetas[2] = {0, theta};
      double u[2] = {0, 0};
      double du[2] = {0, 0};
      sand.entry.UnfrozenFractions(0, u, du, Ts, thetas, sand.entry.theta_res.data(), sand.entry.theta_sat.data());
      double cu = 0;
      double cdu = 0;
      curve.At(T, (theta - 0.05) / (0.4 - 0.05), cu, cdu);
      ASSERT_DOUBLE_EQ(cu, u[1]) << T << " " << theta;
      ASSERT_DOUBLE_EQ(cdu, du[1]) << T << " " << theta;
      // The saturation asked for only where the depression decides gives the same numbers.
      double lu = 0;
      double ldu = 0;
      curve.At(T, [&] { return (theta - 0.05) / (0.4 - 0.05); }, lu, ldu);
      ASSERT_EQ(lu, cu) << T << " " << theta;
      ASSERT_EQ(ldu, cdu) << T << " " << theta;
    }
  }
}

TEST(HeatColumn, SharedCurvesAreThoseOfEqualTables) {
  // Curves by hand, one table changed at a time: only a curve of the same steps and the same bits
  // in all three tables takes the first curve's tables.
  const std::vector<double> unfrozen = {1, 0.5, 0.25, 0.1};
  const std::vector<double> slope = {0, 0.3, 0.2, 0.0};
  const std::vector<double> depression = {0.2, 0.1, 0.05, 0};
  struct Case {
    const char* name;
    int table;  // -1 none, 0 unfrozen, 1 slope, 2 depression
    int index;
    double value;
    int steps;
    bool shared;
  } cases[] = {
      {"the same numbers", -1, 0, 0, 3, true},
      {"another unfrozen fraction", 0, 2, 0.26, 3, false},
      {"another slope", 1, 3, 0.01, 3, false},
      {"another depression", 2, 1, 0.11, 3, false},
      {"a zero of the other sign", 2, 3, -0.0, 3, false},
      {"fewer steps", -1, 0, 0, 2, false},
  };
  for (const Case& c : cases) {
    std::vector<double> copies[3] = {unfrozen, slope, depression};
    if (c.table >= 0) copies[c.table][static_cast<size_t>(c.index)] = c.value;
    ThermalSoil first;
    first.layers = 1;
    first.layer.resize(2);
    first.layer[1].curve = FreezingCurve{unfrozen.data(), slope.data(), depression.data(), 3, -10};
    ThermalSoil second = first;
    second.layer[1].curve = FreezingCurve{copies[0].data(), copies[1].data(), copies[2].data(), c.steps, -5};
    ShareEqualCurves({&first, &second});
    const FreezingCurve& kept = first.layer[1].curve;
    const FreezingCurve& curve = second.layer[1].curve;
    EXPECT_EQ(kept.unfrozen, unfrozen.data()) << c.name;
    EXPECT_EQ(curve.unfrozen == unfrozen.data(), c.shared) << c.name;
    EXPECT_EQ(curve.slope == slope.data(), c.shared) << c.name;
    EXPECT_EQ(curve.depression == depression.data(), c.shared) << c.name;
    // Its own steps and lowest temperature stay.
    EXPECT_EQ(curve.steps, c.steps) << c.name;
    EXPECT_EQ(curve.lowest, -5) << c.name;
  }

  // Soil records: the loam's two layers and the second loam share the first loam layer's tables,
  // the sand keeps its own, and every curve gives its soil table's numbers after the sharing.
  Soil loam(0.43, 0.078, 3.6, 1.56, 1.5, 2);
  Soil sand(0.4, 0.05, 14.5, 2.68, 2.0);
  Soil otherLoam(0.43, 0.078, 3.6, 1.56, 2.5);
  const double* sandTable = sand.thermal.Of(1).curve.unfrozen;
  ShareEqualCurves({&loam.thermal, &sand.thermal, nullptr, &otherLoam.thermal});
  const double* loamTable = loam.entry.unfrozen_table[1].data();
  EXPECT_EQ(loam.thermal.Of(1).curve.unfrozen, loamTable);
  EXPECT_EQ(loam.thermal.Of(2).curve.depression, loam.entry.depression_table[1].data());
  EXPECT_EQ(otherLoam.thermal.Of(1).curve.slope, loam.entry.unfrozen_slope_table[1].data());
  EXPECT_EQ(sand.thermal.Of(1).curve.unfrozen, sandTable);
  for (const Soil* soil : {&loam, &sand, &otherLoam}) {
    const FreezingCurve& curve = soil->thermal.Of(1).curve;
    const double thetaRes = soil->entry.theta_res[1];
    const double thetaSat = soil->entry.theta_sat[1];
    for (double theta : {0.1, 0.3, thetaSat}) {
      for (double T = -11; T <= 1; T += 0.0137) {
        // Every layer of the record at the same state: the look-up fills them all.
        const size_t layers = static_cast<size_t>(soil->entry.layers_total) + 1;
        std::vector<double> Ts(layers, T);
        std::vector<double> thetas(layers, theta);
        std::vector<double> u(layers, 0.0);
        std::vector<double> du(layers, 0.0);
        soil->entry.UnfrozenFractions(0, u.data(), du.data(), Ts.data(), thetas.data(), soil->entry.theta_res.data(),
                                      soil->entry.theta_sat.data());
        double cu = 0;
        double cdu = 0;
        curve.At(T, [&] { return (theta - thetaRes) / (thetaSat - thetaRes); }, cu, cdu);
        ASSERT_TRUE(SameBits(cu, u[1]) && SameBits(cdu, du[1])) << T << " " << theta;
      }
    }
  }
}

// A column of constant properties for the schemes alone.
struct Column {
  Column(int layers, double thickness, double lambda, double C) : n(layers), dz(layers + 2, thickness) {
    h.Resize(layers);
    for (int j = 0; j <= n + 1; ++j) {
      h.lambda[j] = lambda;
      h.C[j] = C;
    }
  }
  double Mid(int j) const { return (j - 0.5) * dz[1]; }
  void Explicit(double dt, double Tu, double Tb) {
    HeatFluxes(1, n, h.q.data(), h.lambda.data(), dz.data(), h.T.data(), Tb, Tu, 1.0, Tu);
    TemperatureChange(1, n, h.dT.data(), h.q.data(), dz.data(), h.C.data(), dt);
    h.Tnew = h.T;
    ApplyTemperatureChange(1, n, h.Tnew.data(), h.T.data(), h.dT.data(), h.q.data(), Tb, Tu, Tu, true);
    h.T = h.Tnew;
  }
  void Implicit(double dt, double Tu, double Tb, const double* water = nullptr) {
    ImplicitInputs in;
    in.dt = dt;
    in.Tu = Tu;
    in.Tb = Tb;
    in.water = water;
    ASSERT_TRUE(SolveHeatImplicit(1, n, h, dz.data(), in));
    h.T = h.Tnew;
  }
  int n;
  std::vector<double> dz;
  HeatColumn h;
};

TEST(HeatColumn, BothSchemesReachTheLinearProfile) {
  for (bool implicit : {false, true}) {
    Column col(20, 0.1, 1.2, 2.4e6);
    const double Tu = 10;
    const double Tb = -2;
    for (int s = 0; s < 20000; ++s) {
      if (implicit) {
        col.Implicit(86400, Tu, Tb);
      } else {
        col.Explicit(3000, Tu, Tb);
      }
    }
    for (int j = 1; j <= col.n; ++j) {
      EXPECT_NEAR(col.h.T[j], Tu + (Tb - Tu) * col.Mid(j) / 2.0, 1e-6) << (implicit ? "implicit " : "explicit ") << j;
    }
  }
}

TEST(HeatColumn, DailyWaveDampsWithDepth) {
  const double lambda = 0.5008;
  const double C = 2.4561e6;
  const double omega = 2 * std::numbers::pi / 86400;
  const double d = std::sqrt(2 * lambda / C / omega);
  ASSERT_NEAR(d, 0.0749, 1e-4);
  for (bool implicit : {false, true}) {
    const double dt = implicit ? 600 : 120;
    Column col(60, 0.01, lambda, C);
    // The periodic solution at time 0, so that no start-up transient remains.
    for (int j = 1; j <= col.n; ++j) col.h.T[j] = 5 * std::exp(-col.Mid(j) / d) * std::sin(-col.Mid(j) / d);
    const int perDay = static_cast<int>(86400 / dt);
    std::vector<double> sine(col.n + 1, 0), cosine(col.n + 1, 0);
    for (int s = 0; s < 3 * perDay; ++s) {
      const double Tu = 5 * std::sin(omega * (s + 0.5) * dt);
      if (implicit) {
        col.Implicit(dt, Tu, 0);
      } else {
        col.Explicit(dt, Tu, 0);
      }
      if (s < 2 * perDay) continue;
      const double t = (s + 1) * dt;
      for (int j = 1; j <= col.n; ++j) {
        sine[j] += col.h.T[j] * std::sin(omega * t);
        cosine[j] += col.h.T[j] * std::cos(omega * t);
      }
    }
    for (int j : {8, 15, 23}) {  // middles at 0.075, 0.145, 0.225 m: d, 2d, 3d
      const double amplitude = 2.0 / perDay * std::hypot(sine[j], cosine[j]);
      const double expected = 5 * std::exp(-col.Mid(j) / d);
      EXPECT_NEAR(amplitude / expected, 1.0, 0.05) << (implicit ? "implicit " : "explicit ") << col.Mid(j);
    }
  }
}

TEST(HeatColumn, FreezingFrontInSaturatedSand) {
  const Soil sand(0.4, 0.05, 14.5, 2.68, 2.0);
  const HeatConstants k;
  const int n = 100;
  for (int method : {10, 11}) {
    HeatColumn h;
    h.Resize(n);
    std::vector<double> theta(n + 2, 0.4), thetaRes(n + 2, 0.05), thetaSat(n + 2, 0.4), dz(n + 2, 0.02);
    for (int j = 0; j <= n + 1; ++j) h.T[j] = 0.05;
    HeatStepInputs in;
    in.method = method;
    in.Ta = -10;
    in.Tu = -10;
    in.nf = 1;
    in.implicit.Tb = 0.05;
    in.implicit.dt = method == 10 ? 60 : 600;
    const int steps = static_cast<int>(30 * 86400 / in.implicit.dt);
    for (int s = 0; s < steps; ++s) {
      ASSERT_TRUE(HeatStep(sand.thermal, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data(), dz.data(), in));
    }
    LayerProperties(sand.thermal, k, h, 1, theta.data(), thetaRes.data(), thetaSat.data());
    double front = -1;
    for (int j = 1; j < n; ++j) {
      if (h.u[j] <= 0.5 && h.u[j + 1] > 0.5) {
        const double f = (0.5 - h.u[j]) / (h.u[j + 1] - h.u[j]);
        front = (j - 0.5) * 0.02 + f * 0.02;
      }
    }
    EXPECT_NEAR(front / 0.945, 1.0, 0.05) << "method " << method << " front " << front;
  }
}

// The Neumann solution of a freezing front: the depth (m) after t seconds of a surface held at Ts
// over a soil at Ti that freezes at 0 degrees, frozen conductivity and capacity k1, C1, thawed k2,
// C2, latent heat Lv (J/m3) released by the front.
double NeumannFrontDepth(double k1, double C1, double k2, double C2, double Lv, double Ts, double Ti, double t) {
  const double a1 = k1 / C1;
  const double a2 = k2 / C2;
  const double r = std::sqrt(a1 / a2);
  const double pi = std::numbers::pi;
  // The heat that the frozen side takes from the front, less what the thawed side brings, less the
  // latent heat of the front's advance, for the front at 2 g sqrt(a1 t); falls with g.
  const auto balance = [&](double g) {
    return k1 * -Ts * std::exp(-g * g) / (std::erf(g) * std::sqrt(pi * a1)) -
           k2 * Ti * std::exp(-g * g * r * r) / (std::erfc(g * r) * std::sqrt(pi * a2)) - Lv * g * std::sqrt(a1);
  };
  double lo = 1e-6;
  double hi = 5;
  for (int i = 0; i < 200; ++i) {
    const double g = 0.5 * (lo + hi);
    (balance(g) > 0 ? lo : hi) = g;
  }
  return 2 * lo * std::sqrt(a1 * t);
}

// A column of 2-cm layers driven hour by hour as a cell's sub-steps drive it: the trial change, the
// count of heat steps and their plan, then the heat steps; Ta(hour) gives the air.
struct HourlyColumn {
  HourlyColumn(const Soil& soil, int layers, double thickness, double theta, double start, double bottom)
      : soil(soil), n(layers), Tb(bottom), theta(layers + 2, theta), res(layers + 2, soil.entry.theta_res[1]),
        sat(layers + 2, soil.entry.theta_sat[1]), dz(layers + 2, thickness) {
    h.Resize(layers);
    for (int j = 0; j <= n + 1; ++j) h.T[j] = start;
  }
  // One hour; the lowest and highest temperature of any layer after any heat step go to low, high.
  void Hour(int method, double Ta, double& low, double& high) {
    const HeatConstants k;
    const double change = TrialChange(soil.thermal, k, h, 1, theta.data(), res.data(), sat.data(), dz.data(), 3600,
                                      Ta, 1.0, Ta, Tb);
    const HeatStepPlan plan = PlanHeatSteps(HeatStepCount(3600, change, Ta, h.T[1], 60, 1800), 1);
    HeatStepInputs in;
    in.method = method;
    in.Ta = Ta;
    in.Tu = Ta;
    in.implicit.dt = 3600.0 / (plan.internalSteps * plan.heatSteps);
    in.implicit.Tb = Tb;
    for (int s = 0; s < plan.internalSteps * plan.heatSteps; ++s) {
      ASSERT_TRUE(HeatStep(soil.thermal, k, h, 1, theta.data(), res.data(), sat.data(), dz.data(), in));
      for (int j = 1; j <= n; ++j) {
        low = std::min(low, h.T[j]);
        high = std::max(high, h.T[j]);
      }
    }
  }
  // The depth of the first downward crossing of the unfrozen fraction 0.5 between layer middles.
  double Front() {
    LayerProperties(soil.thermal, HeatConstants{}, h, 1, theta.data(), res.data(), sat.data());
    for (int j = 1; j < n; ++j) {
      if (h.u[j] <= 0.5 && h.u[j + 1] > 0.5) return (j - 0.5 + (0.5 - h.u[j]) / (h.u[j + 1] - h.u[j])) * dz[1];
    }
    return 0;
  }
  const Soil& soil;
  int n;
  double Tb;
  std::vector<double> theta, res, sat, dz;
  HeatColumn h;
};

// The freezing front of saturated sand in 2-cm layers under a surface held at -10 degrees from the
// second hour for 30 days, with the heat steps that the sub-steps count: the explicit scheme keeps
// every layer between the surface and the start temperature (the steps of the count alone, 1800 s,
// are far beyond what frozen 2-cm layers bear), and both schemes put the front where the Neumann
// solution does.
TEST(HeatColumn, ExplicitStepsStayStableInFreezingSand) {
  const Soil sand(0.4, 0.05, 14.5, 2.68, 2.0);
  const HeatConstants k;
  const double dry = 1500 * 800;
  // Frozen (all ice, its heat at 0 degrees) and thawed; the latent heat of the water above residual.
  const double neumann = NeumannFrontDepth(Conductivity(2.0, 0.4, 0.4, 0.0, k), dry + 1000 * 0.4 * k.cIce0,
                                           Conductivity(2.0, 0.4, 0.4, 1.0, k), dry + 1000 * 0.4 * k.cWater,
                                           k.latentHeat * k.rhoWater * 0.35, -10, 0.05, 719 * 3600.0);
  ASSERT_NEAR(neumann, 0.943, 1e-3);
  double front[2] = {0, 0};
  for (int method : {10, 11}) {
    HourlyColumn col(sand, 100, 0.02, 0.4, 0.05, 0.05);
    double low = 0.05;
    double high = 0.05;
    for (int hour = 0; hour < 720; ++hour) col.Hour(method, hour == 0 ? 0.05 : -10.0, low, high);
    if (method == 10) {
      EXPECT_GE(low, -10 - 1e-9);
      EXPECT_LE(high, 0.05 + 1e-9);
    }
    front[method - 10] = col.Front();
    EXPECT_NEAR(front[method - 10] / neumann, 1.0, 0.05) << "method " << method << " front " << front[method - 10];
  }
  EXPECT_NEAR(front[0] / front[1], 1.0, 0.05) << front[0] << " " << front[1];
}

// The longest stable explicit step of layers of 2 cm (lambda 2, C 2e6): dz^2 C / (2 lambda) = 200 s
// among equal layers, 2/3 of it at the surface and the bottom, whose boundary lies half a layer away;
// and the parts of a step in whole seconds.
TEST(HeatColumn, StableExplicitStepsAndTheirParts) {
  Column col(5, 0.02, 2.0, 2e6);
  const auto stable = [&] { return StableExplicitStep(1, 5, col.h.lambda.data(), col.dz.data(), col.h.C.data()); };
  EXPECT_DOUBLE_EQ(stable(), 400.0 / 3);
  // Outer layers of 1.5 times the capacity leave it to the inner ones; a layer of no capacity asks
  // nothing; an inner layer of half the capacity asks half.
  col.h.C[1] = col.h.C[5] = 3e6;
  EXPECT_DOUBLE_EQ(stable(), 200);
  col.h.C[3] = 0;
  EXPECT_DOUBLE_EQ(stable(), 200);
  col.h.C[4] = 1e6;
  EXPECT_DOUBLE_EQ(stable(), 100);
  struct Case {
    double remaining, stable, shortest, part;
  } cases[] = {{1800, 1800, 60, 1800}, {1800, 124.9, 60, 120}, {1680, 124.9, 60, 120}, {1800, 130, 60, 128},
               {1800, 10, 60, 60},     {30, 10, 60, 30},       {0, 5, 60, 0},          {7, 0.2, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ExplicitPart(c.remaining, c.stable, c.shortest), c.part) << c.remaining << " " << c.stable;
  }
}

// Where the count's steps are stable (loam in 10-cm layers under a daily wave of the air through 0
// degrees) the explicit scheme gives the temperatures it always gave, to the last bit.
TEST(HeatColumn, ExplicitStepsOfAStableColumnStayAsTheyWere) {
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58);
  HourlyColumn col(loam, 20, 0.1, 0.3, 4, 4);
  double low = 4;
  double high = 4;
  for (int hour = 0; hour < 10 * 24; ++hour) {
    col.Hour(10, 2 + 6 * std::sin(2 * std::numbers::pi * hour / 24), low, high);
  }
  // The temperatures of the scheme before it took steps in parts.
  const struct {
    int layer;
    double T;
  } before[] = {{1, -0.26731073850431869}, {2, 1.4856865215916371}, {3, 2.2387920310133502},
                {5, 2.8879367292621065},  {8, 3.53454985906964},   {20, 3.999199229979689}};
  for (const auto& b : before) EXPECT_EQ(col.h.T[b.layer], b.T) << "layer " << b.layer;
  EXPECT_EQ(low, -0.34925586598079505);
  EXPECT_EQ(high, 5.7451287234702342);
  // The coldest nights took the top layer below 0 degrees.
  EXPECT_LT(low, 0);
}

TEST(HeatColumn, PercolatingWaterBendsTheSteadyProfile) {
  const int n = 40;
  Column col(n, 0.05, 1.1987, 2.4561e6);
  std::vector<double> water(n + 2, -1e-7);
  for (int s = 0; s < 3000; ++s) col.Implicit(86400, 10, 0, water.data());
  const double pe = kWaterHeatCapacity * 1e-7 * 2.0 / 1.1987;
  ASSERT_NEAR(pe, 0.699, 1e-3);
  const double analytic = 10 - 10 * (std::exp(pe * 0.5) - 1) / (std::exp(pe) - 1);
  EXPECT_NEAR(analytic, 5.864, 1e-3);
  EXPECT_NEAR(0.5 * (col.h.T[20] + col.h.T[21]), analytic, 0.02);
  // Water rising from below brings the bottom's temperature up instead.
  std::fill(water.begin(), water.end(), 1e-7);
  for (int s = 0; s < 3000; ++s) col.Implicit(86400, 10, 0, water.data());
  EXPECT_NEAR(0.5 * (col.h.T[20] + col.h.T[21]), 10 - analytic, 0.02);
}

// An implicit heat step takes the water's heat from method 12 on (the fluxes and the macropores it is
// given, none without fluxes) with the upper boundary of the step: what the implicit scheme gives
// for the properties of the start and those inputs, to the last bit.
TEST(HeatColumn, ImplicitHeatStepTakesTheWaterFromMethod12On) {
  constexpr int kLayers = 4;
  const Soil loam(0.43, 0.08, 3.6, 1.56, 0.58, kLayers);
  const HeatConstants k;
  const std::vector<double> theta = {0, 0.3, 0.35, 0.4, 0.43, 0};
  const std::vector<double> thetaRes(kLayers + 2, 0.08);
  const std::vector<double> thetaSat(kLayers + 2, 0.43);
  const std::vector<double> dz(kLayers + 2, 0.1);
  const std::vector<double> fluxes = {-2e-6, -1e-6, 5e-7, -3e-7, 1e-6, 0};
  const std::vector<double> macropores = {0, 4e-7, 0, -2e-7, 0, 0};
  struct Case {
    const char* name;
    int method;
    bool fluxesGiven, macroporesGiven, waterCarriesHeat;
  } cases[] = {
      {"method 11 with fluxes: conduction alone", 11, true, true, false},
      {"method 12 with fluxes", 12, true, false, true},
      {"method 12 with fluxes and macropores", 12, true, true, true},
      {"method 13 without fluxes", 13, false, true, false},
  };
  std::vector<double> conductionAlone;
  for (const Case& c : cases) {
    HeatStepInputs in;
    in.method = c.method;
    in.Ta = -6;
    in.Tu = -6;
    in.nf = 0.8;
    in.implicit.dt = 900;
    in.implicit.Tb = 2;
    in.implicit.nf = 1;  // the step's own n-factor and upper boundary replace these
    in.implicit.Tu = 40;
    in.implicit.water = c.fluxesGiven ? fluxes.data() : nullptr;
    in.implicit.macropore = c.macroporesGiven ? macropores.data() : nullptr;
    in.implicit.Tw = 7;
    HeatColumn step;
    HeatColumn reference;
    for (HeatColumn* h : {&step, &reference}) {
      h->Resize(kLayers);
      for (int j = 1; j <= kLayers; ++j) h->T[j] = -1.5 + 0.6 * j;
    }
    ASSERT_TRUE(HeatStep(loam.thermal, k, step, 1, theta.data(), thetaRes.data(), thetaSat.data(), dz.data(), in))
        << c.name;
    LayerProperties(loam.thermal, k, reference, 1, theta.data(), thetaRes.data(), thetaSat.data());
    ImplicitInputs implicit = in.implicit;
    implicit.nf = in.nf;
    implicit.Tu = in.Tu;
    implicit.water = c.waterCarriesHeat ? fluxes.data() : nullptr;
    implicit.macropore = c.waterCarriesHeat ? in.implicit.macropore : nullptr;
    ASSERT_TRUE(SolveHeatImplicit(1, kLayers, reference, dz.data(), implicit)) << c.name;
    for (int j = 1; j <= kLayers; ++j) {
      EXPECT_EQ(step.T[j], reference.Tnew[j]) << c.name << " layer " << j;
    }
    if (!c.waterCarriesHeat && conductionAlone.empty()) conductionAlone.assign(&step.T[1], &step.T[1] + kLayers);
    if (c.waterCarriesHeat) {
      EXPECT_NE(step.T[1], conductionAlone[0]) << c.name;
    }
  }
}

// The heat steps of an internal step, taken together, are as many heat steps one after the other:
// the same temperatures to the last bit, the same upper boundary noted, and the steps that kept the
// old temperatures counted. Cases: conduction, the water's heat, the snow surface as the upper
// boundary, water that is not a number in one layer, no step.
TEST(HeatColumn, HeatStepsAreAsManySingleSteps) {
  constexpr int kN = 2;
  constexpr int kLayers = 5;
  const Soil soil(0.43, 0.08, 3.6, 1.56, 0.58, kLayers);
  const Soil snow(0.9, 0.02, 20, 3, 0.3, kN);
  const HeatConstants k;
  const std::vector<double> fluxes = {0, 0, -2e-6, -1e-6, 5e-7, -3e-7, 1e-6, 0, 0};
  struct Case {
    const char* name;
    int method, count;
    bool snowLayers, water, badWater;
    int failures;
    bool uneven = false;  // layers of 0.05 to 0.5 m instead of 0.1 m each
  } cases[] = {
      {"conduction", 11, 7, false, false, false, 0},
      {"with the water's heat", 12, 5, false, true, false, 0},
      {"under the snow surface", 11, 6, true, false, false, 0},
      {"explicit under the snow surface", 10, 3, true, false, false, 0},
      {"water not a number", 11, 4, false, false, true, 4},
      {"no step", 11, 0, false, false, false, 0},
      {"conduction in uneven layers", 11, 6, false, false, false, 0, true},
      {"the water's heat in uneven layers under the snow surface", 12, 5, true, true, false, 0, true},
  };
  for (const Case& c : cases) {
    const int snowLayers = c.snowLayers ? kN : 0;
    const int top = 1 - snowLayers;
    SnowCoveredWater water(kLayers, snowLayers, 0.3, 0.08, 0.43);
    water.theta[kLayers] = 0.43;
    if (c.badWater) water.theta[3] = std::nan("");
    if (c.uneven) {
      const double thickness[kLayers + 2] = {0, 0.05, 0.1, 0.2, 0.3, 0.5, 0.5};
      for (int j = 1; j <= kLayers + 1; ++j) water.dz[j] = thickness[j];
    }
    HeatColumn together;
    together.Resize(kLayers, snowLayers);
    together.snow = &snow.thermal;
    for (int j = top; j <= kLayers; ++j) together.T[j] = -3 + 0.7 * j;
    HeatColumn single = together;
    SurfaceEnergy eTogether;
    eTogether.on = c.snowLayers;
    eTogether.energyBalance = 4;
    eTogether.surfaceKelvin = 270.16;
    eTogether.nfThawing = 0.9;
    SurfaceEnergy eSingle = eTogether;
    HeatStepInputs in;
    in.method = c.method;
    in.Ta = -5;
    in.Tu = -5;
    in.nf = 0.8;
    in.implicit.dt = 600;
    in.implicit.Tb = 1;
    in.implicit.water = c.water ? fluxes.data() + kN : nullptr;
    in.surface = &eTogether;
    // Pointers into the column's temperatures (the cell's) stay valid.
    const double* ownT = together.T.data();
    const int failures = HeatSteps(c.count, soil.thermal, k, together, top, water.theta.data(), water.res.data(),
                                   water.sat.data(), water.dz.data(), in);
    EXPECT_EQ(together.T.data(), ownT) << c.name;
    in.surface = &eSingle;
    int singleFailures = 0;
    for (int m = 0; m < c.count; ++m) {
      if (!HeatStep(soil.thermal, k, single, top, water.theta.data(), water.res.data(), water.sat.data(),
                    water.dz.data(), in)) {
        ++singleFailures;
      }
    }
    EXPECT_EQ(failures, c.failures) << c.name;
    EXPECT_EQ(singleFailures, c.failures) << c.name;
    // To the last bit, also the properties that are not a number.
    for (int j = top; j <= kLayers; ++j) {
      EXPECT_EQ(together.T[j], single.T[j]) << c.name << " layer " << j;
      EXPECT_TRUE(SameBits(together.Tnew[j], single.Tnew[j])) << c.name << " layer " << j;
      EXPECT_TRUE(SameBits(together.lambda[j], single.lambda[j])) << c.name << " layer " << j;
      EXPECT_TRUE(SameBits(together.C[j], single.C[j])) << c.name << " layer " << j;
    }
    EXPECT_EQ(eTogether.Tu, eSingle.Tu) << c.name;
    EXPECT_EQ(eTogether.energyBalance, eSingle.energyBalance) << c.name;
    if (c.count > 0 && !c.badWater) {
      EXPECT_NE(together.T[1], -2.3) << c.name;
    }
  }
}

// A column that a thread reuses for cell after cell takes each cell's layers in its heat steps: the
// same temperatures and properties to the last bit as a new column for each cell, over frozen,
// thawing and thawed columns of uneven layers, whose thicknesses change from cell to cell, with and
// without snow layers and the water's heat.
TEST(HeatColumn, ReusedColumnTakesEachCellsLayersInItsHeatSteps) {
  constexpr int kN = 2;
  constexpr int kLayers = 6;
  const Soil soil(0.43, 0.08, 3.6, 1.56, 0.58, kLayers);
  const Soil snow(0.9, 0.02, 20, 3, 0.3, kN);
  const HeatConstants k;
  const double thickness[kLayers + 2] = {0, 0.05, 0.1, 0.1, 0.2, 0.3, 0.5, 0.5};
  const std::vector<double> fluxes = {0, 0, -2e-6, -1e-6, 5e-7, -3e-7, 1e-6, -4e-7, 0, 0};
  struct Case {
    const char* name;
    int method, count;
    bool snowLayers, water;
    double Ta, Ttop, gradient;  // air, top layer, change per layer
    double stretch;             // of the layers' thicknesses
  } cases[] = {
      {"frozen", 11, 6, false, false, -12, -6, 0.4, 1.0},
      {"thawing", 11, 8, false, false, 9, -0.6, 0.05, 1.6},
      {"thawed, the water's heat", 12, 5, false, true, 12, 4, -0.3, 0.7},
      {"snow layers over frozen soil", 11, 7, true, false, -8, -3, 0.3, 1.3},
      {"frozen, the water's heat", 12, 4, false, true, -4, -2, 0.2, 1.0},
      {"explicit, thawing", 10, 3, false, false, 6, -0.3, 0.1, 0.8},
  };
  HeatColumn reused;
  reused.Resize(kLayers, kN);
  reused.snow = &snow.thermal;
  for (const Case& c : cases) {
    const int snowLayers = c.snowLayers ? kN : 0;
    const int top = 1 - snowLayers;
    SnowCoveredWater water(kLayers, kN, 0.3, 0.08, 0.43);
    for (int j = 1; j <= kLayers + 1; ++j) water.dz[j] = thickness[std::min(j, kLayers)] * c.stretch;
    HeatColumn fresh;
    fresh.Resize(kLayers, kN);
    fresh.snow = &snow.thermal;
    for (int j = top; j <= kLayers; ++j) reused.T[j] = fresh.T[j] = c.Ttop + c.gradient * (j - top);
    reused.ForgetLayers();
    SurfaceEnergy eReused;
    eReused.on = c.snowLayers;
    eReused.surfaceKelvin = 268.16;
    SurfaceEnergy eFresh = eReused;
    HeatStepInputs in;
    in.method = c.method;
    in.Ta = c.Ta;
    in.Tu = c.Ta;
    in.nf = 0.8;
    in.implicit.dt = 450;
    in.implicit.Tb = 1;
    in.implicit.water = c.water ? fluxes.data() + kN : nullptr;
    in.surface = &eReused;
    const int failures = HeatSteps(c.count, soil.thermal, k, reused, top, water.theta.data(), water.res.data(),
                                   water.sat.data(), water.dz.data(), in);
    in.surface = &eFresh;
    const int freshFailures = HeatSteps(c.count, soil.thermal, k, fresh, top, water.theta.data(), water.res.data(),
                                        water.sat.data(), water.dz.data(), in);
    EXPECT_EQ(failures, 0) << c.name;
    EXPECT_EQ(freshFailures, 0) << c.name;
    for (int j = top; j <= kLayers; ++j) {
      EXPECT_TRUE(SameBits(reused.T[j], fresh.T[j])) << c.name << " layer " << j;
      EXPECT_TRUE(SameBits(reused.lambda[j], fresh.lambda[j])) << c.name << " layer " << j;
      EXPECT_TRUE(SameBits(reused.C[j], fresh.C[j])) << c.name << " layer " << j;
    }
    EXPECT_NE(reused.T[top], c.Ttop) << c.name;
  }
}

TEST(HeatColumn, HeatStepsOfASubStep) {
  const HeatStepPlan four = PlanHeatSteps(3, 1);
  EXPECT_EQ(four.internalSteps, 1);
  EXPECT_EQ(four.heatSteps, 4);
  const HeatStepPlan two = PlanHeatSteps(2, 1);
  EXPECT_EQ(two.internalSteps, 2);
  EXPECT_EQ(two.heatSteps, 1);
  const HeatStepPlan water = PlanHeatSteps(3, 5);
  EXPECT_EQ(water.internalSteps, 5);
  EXPECT_EQ(water.heatSteps, 1);
  // Air as warm as the top layer: the count runs to the shortest step.
  EXPECT_EQ(HeatStepCount(3600, 0.5, 4.0, 4.0, 60, 1800), 60);
  EXPECT_EQ(HeatStepCount(3600, 0.0, 4.0, 4.0, 60, 1800), 2);
  // The closed form against the trial loop it replaces.
  struct Case {
    double dt0, change, Ta, Ttop, shortest, longest;
  } cases[] = {{3600, 2.0, -10, 0, 60, 1800},  {86400, 0.3, 5, 4, 60, 1800}, {3600, 0.01, 2, 1, 60, 1800},
               {600, 9.0, -20, 1, 1, 600},     {86400, 50, 0.5, 0.4, 30, 3600}, {1800, -3, 10, -5, 60, 1800},
               {3600, 1e-9, 1, 1 - 1e-12, 60, 1800}};
  for (const Case& c : cases) {
    int loop = 1;
    while (!(c.dt0 / loop <= c.longest &&
             (std::fabs(c.change) <= std::fabs(0.25 * (c.Ta - c.Ttop) * loop) || c.dt0 / loop <= c.shortest))) {
      ++loop;
    }
    EXPECT_EQ(HeatStepCount(c.dt0, c.change, c.Ta, c.Ttop, c.shortest, c.longest), loop) << c.dt0 << " " << c.change;
  }
}

TEST(HeatColumn, NFactorCascade) {
  EXPECT_EQ(NFactor(0.7, 0.5, 0.9, 1.0, 1.0, -5), 0.7);
  EXPECT_EQ(NFactor(-9999.9, 0.5, 0.9, 1.0, 1.0, -5), 0.5);
  EXPECT_EQ(NFactor(-9999.9, 0.5, 0.9, 1.0, 1.0, 0), 0.9);
  EXPECT_EQ(NFactor(-9999.9, -9999.9, -9999.9, 0.8, 1.2, -1), 0.8);
  EXPECT_EQ(NFactor(-9999.9, -9999.9, -9999.9, 0.8, 1.2, 3), 1.2);
}

TEST(HeatColumn, ThawThresholdsDepthAndFrozenSoilBelowTheTable) {
  const Soil sand(0.4, 0.05, 14.5, 2.68, 2.0);
  const Soil loam(0.43, 0.078, 3.6, 1.56, 0.58);
  EXPECT_NEAR(sand.thermal.Of(1).thawThreshold, -0.08, 1e-12);
  EXPECT_NEAR(loam.thermal.Of(1).thawThreshold, -0.72, 1e-12);

  const double h[] = {0, -0.25, -0.5, -0.75, -1.0};
  const double T[] = {0, 2, 1, -1, -2};
  const double Tt[] = {-0.05, -0.05, -0.05, -0.05, -0.05};
  EXPECT_NEAR(ThawDepth(4, h, T, Tt, -3), -0.50625, 1e-12);
  EXPECT_NEAR(FrozenBelowTable(4, h, T, Tt, -3, 5, -0.6), 0.4, 1e-12);
  // A column thawed to its bottom above a frozen boundary; a frozen surface above a thawed column.
  const double warm[] = {0, 2, 1.5, 1, 0.5};
  EXPECT_NEAR(ThawDepth(4, h, warm, Tt, -3), -1.0, 1e-12);
  // Only the bottom is frozen: from h[4] up to where the line from Tb to T[4] crosses Tt.
  EXPECT_NEAR(FrozenBelowTable(4, h, warm, Tt, -3, 5, -0.1), 0.125 * 2.95 / 3.5, 1e-12);
  EXPECT_NEAR(FrozenBelowTable(4, h, warm, Tt, 0, 5, -0.1), 0.0, 1e-12);
  const double cold[] = {0, -1, 1, 1, 1};
  // Layer 1 frozen down to where T crosses Tt between the middles of layers 1 and 2.
  const double crossing = -0.125 - (-1 + 0.05) / (-1 - 1) * 0.25;
  EXPECT_NEAR(FrozenBelowTable(4, h, cold, Tt, 1, -5, 0.0), 0.125 + (-0.125 - crossing), 1e-12);
  EXPECT_EQ(ThawDepth(4, h, cold, Tt, 1), 0.0);
}

// A solution that is not finite in some layer keeps the old temperatures in all of them, wherever
// the bad number enters.
TEST(HeatColumn, ImplicitSchemeKeepsTemperaturesOfASolutionNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double Tu, Tb;
    int layer;  // the layer of the temperature T, 0 for none
    double T;
  } cases[] = {
      {"upper boundary", inf, 0, 0, 0},
      {"lower boundary", 20, -inf, 0, 0},
      {"the bottom layer", 20, 0, 5, inf},
      {"a layer in the middle", 20, 0, 3, std::nan("")},
  };
  for (const Case& c : cases) {
    Column col(5, 0.1, 1.0, 2e6);
    for (int j = 1; j <= 5; ++j) col.h.T[j] = j;
    if (c.layer > 0) col.h.T[c.layer] = c.T;
    ImplicitInputs in;
    in.dt = 3600;
    in.Tu = c.Tu;
    in.Tb = c.Tb;
    EXPECT_FALSE(SolveHeatImplicit(1, 5, col.h, col.dz.data(), in)) << c.name;
    for (int j = 1; j <= 5; ++j) {
      if (j == c.layer && std::isnan(c.T)) {
        EXPECT_TRUE(std::isnan(col.h.Tnew[j])) << c.name;
      } else {
        EXPECT_EQ(col.h.Tnew[j], j == c.layer ? c.T : j) << c.name << " layer " << j;
      }
    }
  }
}

// The implicit scheme in its plain form: the whole tridiagonal system set up first, row by row with
// the conduction of each interface over the thicknesses on its two sides, then eliminated and
// solved (Thomas). Water entering a layer brings the temperature it comes from.
std::vector<double> PlainImplicitSolve(int top, int n, const HeatColumn& h, const double* dz, const ImplicitInputs& in) {
  const int size = n - top + 1;
  std::vector<double> a(size), b(size), c(size), d(size), T(size);
  const double Tb = in.fluxBottom ? h.T[n] + dz[n] * in.bottomFlux / (2 * h.lambda[n]) : in.Tb;
  const double Ts = in.nf * in.Tu;
  for (int j = top; j <= n; ++j) {
    const int i = j - top;
    const bool first = j == top;
    const bool last = j == n;
    const double upThickness = first ? dz[top] : dz[j - 1] + dz[j];
    const double downThickness = last ? dz[n] : dz[j] + dz[j + 1];
    const double up = 2 * in.dt * (first ? h.lambda[top] : h.lambda[j - 1]) / (upThickness * dz[j] * h.C[j]);
    const double down = 2 * in.dt * h.lambda[j] / (downThickness * dz[j] * h.C[j]);
    a[i] = first ? 0.0 : -up;
    c[i] = last ? 0.0 : -down;
    b[i] = 1 + up + down;
    d[i] = h.T[j] + (first ? up * Ts : 0.0) + (last ? down * Tb : 0.0);
    if (in.water == nullptr) continue;
    const double kk = in.dt / (dz[j] * h.C[j]);
    if (in.water[j - 1] < 0) {
      const double x = -in.water[j - 1] * kWaterHeatCapacity * kk;
      b[i] += x;
      if (first) {
        d[i] += x * Ts;
      } else {
        a[i] -= x;
      }
    }
    if (in.water[j] > 0) {
      const double x = in.water[j] * kWaterHeatCapacity * kk;
      b[i] += x;
      if (last) {
        d[i] += x * Tb;
      } else {
        c[i] -= x;
      }
    }
  }
  for (int i = 1; i < size; ++i) {
    const double r = a[i] / b[i - 1];
    b[i] -= r * c[i - 1];
    d[i] -= r * d[i - 1];
  }
  T[size - 1] = d[size - 1] / b[size - 1];
  for (int i = size - 2; i >= 0; --i) T[i] = (d[i] - c[i] * T[i + 1]) / b[i];
  return T;
}

// The implicit scheme against its plain form to the last bit, over columns of uneven layers whose
// conductivities and capacities are those of frozen, thawing and thawed soil (the latent heat of a
// thawing layer in its capacity) and of snow layers above the soil: with conduction alone and with
// the water's heat, a single layer, a flux at the bottom. The same column is solved again with
// other thicknesses, which it must take anew.
TEST(HeatColumn, ImplicitSchemeMatchesItsPlainForm) {
  constexpr int kLayers = 6;
  constexpr int kSnow = 2;
  struct Case {
    const char* name;
    int top, n;
    std::vector<double> dz, lambda, C, T;  // from index 1 - kSnow on
    bool water, fluxBottom;
  } cases[] = {
      {"frozen",
       1,
       kLayers,
       {0, 0, 0.05, 0.05, 0.1, 0.2, 0.3, 0.5, 0.5},
       {0, 0, 1.9, 1.85, 1.7, 1.6, 1.55, 1.5, 1.5},
       {0, 0, 1.9e6, 2.0e6, 2.2e6, 2.1e6, 2.0e6, 1.95e6, 0},
       {0, 0, -8.5, -7.25, -6.0, -4.5, -3.0, -1.75, 0},
       false,
       false},
      {"thawing",
       1,
       kLayers,
       {0, 0, 0.03, 0.07, 0.15, 0.15, 0.4, 0.6, 0.6},
       {0, 0, 1.2, 1.3, 1.5, 1.4, 1.1, 0.95, 0.95},
       {0, 0, 3.1e7, 8.4e7, 4.5e7, 2.2e6, 2.6e6, 2.7e6, 0},
       {0, 0, -0.05, -0.12, -0.31, -1.1, 0.4, 1.3, 0},
       false,
       false},
      {"thawed, with the water's heat",
       1,
       kLayers,
       {0, 0, 0.1, 0.1, 0.2, 0.2, 0.35, 0.45, 0.45},
       {0, 0, 0.9, 0.95, 1.0, 1.05, 1.1, 1.2, 1.2},
       {0, 0, 2.8e6, 2.9e6, 3.0e6, 3.05e6, 3.1e6, 3.2e6, 0},
       {0, 0, 6.0, 5.5, 4.75, 4.0, 3.5, 3.25, 0},
       true,
       false},
      {"snow layers over frozen soil, the water's heat, a flux at the bottom",
       1 - kSnow,
       kLayers,
       {0.15, 0.08, 0.05, 0.1, 0.1, 0.2, 0.3, 0.5, 0.5},
       {0.12, 0.21, 1.7, 1.65, 1.6, 1.5, 1.45, 1.4, 1.4},
       {6.5e5, 9.1e5, 2.4e6, 5.3e7, 2.6e6, 2.3e6, 2.2e6, 2.1e6, 0},
       {-14.0, -9.5, -4.0, -0.4, -2.5, -1.5, -1.0, 0.5, 0},
       true,
       true},
      {"a single layer",
       1,
       1,
       {0, 0, 0.3, 0.3, 0, 0, 0, 0, 0},
       {0, 0, 1.4, 1.4, 0, 0, 0, 0, 0},
       {0, 0, 2.5e6, 0, 0, 0, 0, 0, 0},
       {0, 0, -2.0, 0, 0, 0, 0, 0, 0},
       true,
       false},
  };
  // Water fluxes w[top - 1..n] across the layers' lower boundaries, up and down.
  const std::vector<double> fluxes = {-3e-6, 2e-7, -1.5e-6, -2e-6, 4e-7, -8e-7, 1.2e-6, -5e-7, 3e-7};
  HeatColumn h;
  h.Resize(kLayers, kSnow);
  for (const Case& c : cases) {
    for (double stretch : {1.0, 1.7}) {
      std::vector<double> dz = c.dz;
      for (double& x : dz) x *= stretch;
      for (int j = 1 - kSnow; j <= kLayers + 1; ++j) {
        const size_t i = static_cast<size_t>(j + kSnow - 1);
        h.lambda[j] = c.lambda[i];
        h.C[j] = c.C[i];
        h.T[j] = c.T[i];
      }
      ImplicitInputs in;
      in.dt = 900;
      in.nf = 0.8;
      in.Tu = -6.5;
      in.Tb = 1.5;
      in.fluxBottom = c.fluxBottom;
      in.bottomFlux = 0.06;
      in.water = c.water ? fluxes.data() + kSnow : nullptr;
      const std::vector<double> plain = PlainImplicitSolve(c.top, c.n, h, dz.data() + kSnow - 1, in);
      ASSERT_TRUE(SolveHeatImplicit(c.top, c.n, h, dz.data() + kSnow - 1, in)) << c.name;
      for (int j = c.top; j <= c.n; ++j) {
        EXPECT_TRUE(SameBits(h.Tnew[j], plain[static_cast<size_t>(j - c.top)]))
            << c.name << " x" << stretch << " layer " << j << ": " << h.Tnew[j] << " against "
            << plain[static_cast<size_t>(j - c.top)];
      }
    }
  }
}

TEST(HeatColumn, ImplicitSchemeKeepsTemperaturesOfABadCapacity) {
  Column col(5, 0.1, 1.0, 2e6);
  for (int j = 1; j <= 5; ++j) col.h.T[j] = j;
  col.h.C[3] = std::nan("");
  ImplicitInputs in;
  in.dt = 3600;
  in.Tu = 20;
  EXPECT_FALSE(SolveHeatImplicit(1, 5, col.h, col.dz.data(), in));
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(col.h.Tnew[j], j);
}

}  // namespace

namespace {

// Three snow layers on ten soil layers between a warm surface and a cooler bottom: the snow layers
// take their conductivity and capacity from the snow record, and at the steady state the same heat
// flux crosses every interface, snow and soil alike.
TEST(HeatColumn, SnowLayersAboveTheSoilConductInSeries) {
  const Soil soil(0.4, 0.05, 3.6, 1.56, 2.0, 1);
  const Soil snow(0.9, 0.02, 20, 3, 0.3, 3);
  constexpr int kN = 3;
  constexpr int kLayers = 10;
  HeatConstants k;
  HeatColumn h;
  h.Resize(kLayers, kN);
  h.snow = &snow.thermal;
  std::vector<double> buffer(kLayers + 2 + kN);
  double* theta = buffer.data() + kN;
  std::vector<double> resBuffer(buffer.size()), satBuffer(buffer.size()), dzBuffer(buffer.size(), 0.1);
  double* res = resBuffer.data() + kN;
  double* sat = satBuffer.data() + kN;
  const double* dz = dzBuffer.data() + kN;
  for (int j = 1 - kN; j <= kLayers; ++j) {
    theta[j] = j < 1 ? 0.3 : 0.2;
    res[j] = j < 1 ? 0.02 : 0.05;
    sat[j] = j < 1 ? 0.9 : 0.4;
    h.T[j] = 5;
  }
  HeatStepInputs in;
  in.method = 11;
  in.Ta = 10;
  in.Tu = 10;
  in.implicit.dt = 86400;
  in.implicit.Tb = 2;
  const int top = 1 - kN;
  for (int s = 0; s < 5000; ++s) ASSERT_TRUE(HeatStep(soil.thermal, k, h, top, theta, res, sat, dz, in));
  EXPECT_DOUBLE_EQ(h.lambda[-1], Conductivity(snow.thermal.Of(2).dryConductivity, 0.9, 0.3, 1.0, k));
  EXPECT_DOUBLE_EQ(h.lambda[1], Conductivity(soil.thermal.Of(1).dryConductivity, 0.4, 0.2, 1.0, k));
  HeatFluxes(top, kLayers, h.q.data(), h.lambda.data(), dz, h.T.data(), in.implicit.Tb, in.Ta, 1.0, in.Tu);
  for (int j = top; j <= kLayers; ++j) EXPECT_NEAR(h.q[j], h.q[top - 1], 1e-9) << "interface " << j;
  EXPECT_LT(h.q[top - 1], 0) << "heat flows down";
  // The snow resists more than the soil: its temperature falls faster per metre.
  EXPECT_GT(h.T[-2] - h.T[-1], 2 * (h.T[1] - h.T[2]));
}

}  // namespace

namespace {

// The upper boundary over snow layers from the snow model's surface, worked out by hand. Two snow
// layers (indices -1 and 0) on one soil layer: the top layer 0.1 m with 20 mm of water (u 0.25) at
// -3 degrees, conductivity 0.2; the lower 0.2 m with 60 mm (u 0.1, or 0 where said) at -1 degree,
// conductivity 0.3.
TEST(HeatColumn, UpperBoundaryFromTheSnowSurface) {
  struct Case {
    const char* name;
    int top;  // -1: two snow layers, 0: one, 1: none
    bool on;
    double E, kelvin, Ta, lowerU;
    double Tu, nf, limited;  // expected; limited: the balance afterwards
  } cases[] = {
      {"no snow layer: the air", 1, true, 5, 268.16, 2, 0.1, 2, 0.7, 5},
      {"no balance: the air", -1, false, 5, 268.16, 2, 0.1, 2, 0.7, 5},
      {"no balance, cold surface: the surface", -1, true, 0, 268.16, 2, 0.1, -5, 0.6, 0},
      {"no balance, surface far below the air", -1, true, 0, 250, 2, 0.1, -11, 0.6, 0},
      {"no balance, surface at 273.16: the top layer", -1, true, 0, 273.16, 2, 0.1, -3, 1, 0},
      {"no balance, surface unknown: the top layer", -1, true, 0, -9999, 2, 0.1, -3, 1, 0},
      {"balance negative: the top layer", -1, true, -20, 268.16, 2, 0.1, -3, 1, -20},
      {"balance nodata: the top layer", -1, true, -9999, 268.16, 2, 0.1, -3, 1, -9999},
      // Tm = (52285 x -3 + 137982 x -1) / 190267; Tu = Tm + E x 0.3 / 0.4.
      {"two layers warmed", -1, true, 4, 268.16, 2, 0.1, -294837.0 / 190267 + 3, 0.8, 4},
      {"two layers: never below 0", -1, true, 1, 268.16, 2, 0.1, 0, 0.8, 1},
      {"two layers: at most the air + 13", -1, true, 40, 268.16, 2, 0.1, 15, 0.8, 40},
      // One layer: the limit (337500 x 6 + 4187 x 54 + 2100 x 6) / 3600 is not reached.
      {"one layer warmed", 0, true, 10, 268.16, 2, 0.1, -1 + 10 * 0.2 / 0.6, 0.8, 10},
      {"one layer: the limit written back", 0, true, 1000, 268.16, 2, 0.1, 15, 0.8, 2263698.0 / 3600},
      // Frozen through: the limit 4187 x 60 / 3600 sets the warming.
      {"one frozen layer limited", 0, true, 100, 268.16, 30, 0.0, -1 + 251220.0 / 3600 * 0.2 / 0.6, 0.8,
       251220.0 / 3600},
  };
  const HeatConstants k;
  HeatColumn h;
  h.Resize(1, 2);
  soil_column::LayerArray theta, dz;
  theta.assign(3, 0.2, 2);
  dz.assign(3, 0.1, 2);
  theta[-1] = 0.2;
  dz[-1] = 0.1;
  theta[0] = 0.3;
  dz[0] = 0.2;
  h.T[-1] = -3;
  h.T[0] = -1;
  h.u[-1] = 0.25;
  h.lambda[-1] = 0.2;
  h.lambda[0] = 0.3;
  for (const Case& c : cases) {
    h.u[0] = c.lowerU;
    SurfaceEnergy e;
    e.on = c.on;
    e.energyBalance = c.E;
    e.surfaceKelvin = c.kelvin;
    e.nfFreezing = 0.6;
    e.nfThawing = 0.8;
    e.stepSeconds = 3600;
    double Tu = 0;
    double nf = 0;
    UpperBoundary(h, c.top, theta.data(), dz.data(), c.Ta, 0.7, k, e, Tu, nf);
    EXPECT_NEAR(Tu, c.Tu, 1e-12) << c.name;
    EXPECT_EQ(nf, c.nf) << c.name;
    EXPECT_NEAR(e.energyBalance, c.limited, 1e-9) << c.name;
    EXPECT_EQ(e.Tu, Tu) << c.name;
    EXPECT_EQ(e.nf, nf) << c.name;
  }
}

// A heat step with the snow surface is the step with that boundary given: the explicit scheme takes
// Tu as it is, the implicit one nf x Tu; the step notes the boundary it took.
TEST(HeatColumn, HeatStepsTakeTheSnowSurfaceAsUpperBoundary) {
  const Soil soil(0.4, 0.05, 3.6, 1.56, 2.0, 1);
  const Soil snow(0.9, 0.02, 20, 3, 0.3, 2);
  constexpr int kN = 2;
  constexpr int kLayers = 4;
  const HeatConstants k;
  SnowCoveredWater water(kLayers, kN, 0.2, 0.05, 0.4);
  for (int method : {10, 11}) {
    for (double E : {0.0, 5.0, -1.0}) {
      HeatColumn withSurface;
      withSurface.Resize(kLayers, kN);
      withSurface.snow = &snow.thermal;
      for (int j = 1 - kN; j <= kLayers; ++j) withSurface.T[j] = -2 + 0.5 * j;
      HeatColumn given = withSurface;
      SurfaceEnergy e;
      e.on = true;
      e.energyBalance = E;
      e.surfaceKelvin = 270.16;
      e.nfFreezing = 0.5;
      e.nfThawing = 0.9;
      HeatStepInputs in;
      in.method = method;
      in.Ta = 4;
      in.Tu = 4;
      in.nf = 0.7;
      in.implicit.dt = 600;
      in.implicit.Tb = 1;
      in.surface = &e;
      ASSERT_TRUE(HeatStep(soil.thermal, k, withSurface, 1 - kN, water.theta.data(), water.res.data(),
                           water.sat.data(), water.dz.data(), in));
      HeatStepInputs plain = in;
      plain.surface = nullptr;
      plain.Tu = e.Tu;
      plain.nf = e.nf;
      ASSERT_TRUE(HeatStep(soil.thermal, k, given, 1 - kN, water.theta.data(), water.res.data(),
                           water.sat.data(), water.dz.data(), plain));
      EXPECT_NE(e.Tu, in.Ta) << method << " " << E;
      for (int j = 1 - kN; j <= kLayers; ++j)
        EXPECT_EQ(withSurface.T[j], given.T[j]) << method << " " << E << " " << j;
    }
  }
}

}  // namespace

}  // namespace heat_column_test
