// The column sinks and sources against hand-computed values: root weights, the stress shape, the
// compensation between root layers, the withheld transpiration as evaporation demand, the cuts that
// keep a layer from drying below empty, surface water covering transpiration, and the macropores.
#include "unsatzone/root_water.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace root_water_test {

namespace {

// A column of n layers of the same soil, index 0 unused.
struct Column {
  explicit Column(std::vector<double> thicknesses, double sat, double res, double lim,
                  std::vector<double> contents)
      : dz(std::move(thicknesses)), theta(std::move(contents)) {
    n = static_cast<int32_t>(dz.size()) - 1;
    thetaSat.assign(dz.size(), sat);
    thetaRes.assign(dz.size(), res);
    thetaLim.assign(dz.size(), lim);
    thetaFc.assign(dz.size(), (sat + res) / 2);
    for (std::vector<double>* v :
         {&weight, &transpirationRate, &evaporationRate, &rootExtraction, &evaporationExtraction}) {
      v->assign(dz.size() + 1, 0);
    }
  }
  root_water::RootColumn View(int32_t g) {
    root_water::RootColumn c;
    c.n = n;
    c.g = g;
    c.dz = dz.data();
    c.thetaSat = thetaSat.data();
    c.thetaRes = thetaRes.data();
    c.thetaLim = thetaLim.data();
    c.thetaFc = thetaFc.data();
    c.unfrozen = unfrozen.empty() ? nullptr : unfrozen.data();
    c.theta = theta.data();
    c.weight = weight.data();
    c.transpirationRate = transpirationRate.data();
    c.evaporationRate = evaporationRate.data();
    return c;
  }
  double Storage() const {
    double sum = 0;
    for (int32_t j = 1; j <= n; ++j) sum += theta[j] * dz[j];
    return sum;
  }
  int32_t n = 0;
  std::vector<double> dz, theta, thetaSat, thetaRes, thetaLim, thetaFc, unfrozen, weight, transpirationRate,
      evaporationRate, rootExtraction, evaporationExtraction;
};

TEST(RootWeights, FollowTheShapeOfTheRootDistribution) {
  struct Case {
    const char* what;
    std::vector<double> dz;
    double rootDepth;
    double rootDist;
    std::vector<double> expected;  // weights of layers 1..
  };
  const Case cases[] = {
      {"uniform shape", {0, 0.25, 0.25, 0.25}, 0.5, 0, {0.75, 0.25}},
      {"deeper shape", {0, 0.25, 0.25, 0.25}, 0.5, 2, {0.5625 / 0.875, 0.3125 / 0.875}},
      // Below layer 1's thickness the root depth is that thickness.
      {"roots shallower than layer 1", {0, 0.25, 0.25}, 0.1, 0, {1.0}},
      // RootDist -1, the least the land-use table allows: every layer of the root zone keeps roots.
      {"least shape", {0, 0.25, 0.25, 0.25}, 0.5, -1, {0.9, 0.1}},
      // RootDist -3 makes layer 2's weight negative: it gets none.
      {"negative weight", {0, 0.25, 0.25, 0.25}, 0.5, -3, {1.0, 0.0}},
      // RootDist -10: both negative, all weight on layer 1.
      {"no positive weight", {0, 0.25, 0.25, 0.25}, 0.5, -10, {1.0, 0.0}},
      // Roots deeper than the profile use every layer.
      {"roots below the profile", {0, 0.5, 0.5}, 2.0, 0, {0.21875 / 0.375, 0.15625 / 0.375}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> w(c.dz.size() + 1, -1);
    const int32_t n = static_cast<int32_t>(c.dz.size()) - 1;
    ASSERT_EQ(root_water::RootWeights(c.dz.data(), n, c.rootDepth, c.rootDist, w.data()),
              static_cast<int32_t>(c.expected.size()));
    for (size_t j = 0; j < c.expected.size(); ++j) EXPECT_NEAR(w[j + 1], c.expected[j], 1e-12) << j + 1;
  }
}

TEST(StressFactor, FollowsTheFeddesShape) {
  // theta_r 0.05, theta_s 0.4, dry stress below 0.15, wet above 0.9 x 0.4 = 0.36 down to 0.5.
  struct Case {
    double theta;
    double expected;
  };
  const Case cases[] = {{0.45, 0.5}, {0.4, 0.5},  {0.38, 0.75}, {0.36, 1.0}, {0.25, 1.0},
                        {0.15, 1.0}, {0.10, 0.5}, {0.05, 0.0},  {0.02, 0.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(root_water::StressFactor(c.theta, 0.05, 0.4, 0.15, 0.9, 0.5), c.expected, 1e-12) << c.theta;
  }
  EXPECT_DOUBLE_EQ(root_water::DryStressTheta(0.1, 0.05, 0.4), 0.1);
  EXPECT_DOUBLE_EQ(root_water::DryStressTheta(0.04, 0.05, 0.4), 0.5 / 3);
  EXPECT_DOUBLE_EQ(root_water::DryStressTheta(0.05, 0.05, 0.4), 0.5 / 3);
}

TEST(RootWaterUptake, CompensatesStressedLayersAndPassesTheRestToEvaporation) {
  // Three 0.25 m layers, roots 0.5 m (weights 0.75 / 0.25), T = 1e-7 m/s, one hour.
  struct Case {
    const char* what;
    double theta1;
    double theta2;
    double evaporation;  // potential soil evaporation, m/s
    double coverage;
    double transpiration1;  // expected m/s out of layer 1
    double transpiration2;
    double evaporation1;  // expected soil evaporation out of layer 1
  };
  // Layer 1 half stressed (0.10: f = 0.5) gives its withheld 0.375 to layer 2 (room 0.5).
  // Layer 1 at theta_r (f = 0) gives 0.75, layer 2 takes 0.5 (three times its 0.25), 0.25 unmet:
  // demand 2.5e-8 at P = 0.875, S = 2.5e-8 (1 - 0.875^2).
  // Layer 2 at theta_r: its 0.25 is unmet (no layer below it in the root zone).
  const double T = 1e-7;
  const Case cases[] = {
      {"compensated", 0.10, 0.3, 0, 1, 0.375 * T, 0.625 * T, 0},
      {"limited to three times", 0.05, 0.3, 0, 1, 0, 0.75 * T, 0.25 * T * (1 - 0.875 * 0.875)},
      {"last root layer dry", 0.3, 0.05, 0, 1, 0.75 * T, 0, 0.25 * T * (1 - 0.25 * 0.25)},
      // Potential evaporation 2e-8 on half cover: T x 0.5 transpires, demand only the 2e-8.
      {"evaporation", 0.3, 0.3, 2e-8, 0.5, 0.375 * T, 0.125 * T, 2e-8 * (1 - 0.25 * 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Column col({0, 0.25, 0.25, 0.25}, 0.4, 0.05, 0.15, {0, c.theta1, c.theta2, 0.3});
    const double before = col.Storage();
    root_water::RootInputs in;
    in.rootDepth = 0.5;
    in.rootDist = 0;
    in.limitReduWet = 0.95;
    in.tReduWet = 1;
    in.coverage = c.coverage;
    in.transpiration = T;
    in.evaporation = c.evaporation;
    in.evapMaxDepth = 0.1;  // layer 1 only
    const root_water::RootResult r = root_water::RootWaterUptake(
        in, col.View(3), 3600, col.rootExtraction.data(), col.evaporationExtraction.data());
    EXPECT_NEAR(col.rootExtraction[1], c.transpiration1, 1e-20);
    EXPECT_NEAR(col.rootExtraction[2], c.transpiration2, 1e-20);
    EXPECT_NEAR(col.evaporationExtraction[1], c.evaporation1, 1e-20);
    EXPECT_EQ(col.evaporationExtraction[2], 0);
    EXPECT_NEAR(r.transpiration, c.transpiration1 + c.transpiration2, 1e-20);
    EXPECT_EQ(r.evaporationLayer, c.evaporation1 > 0 ? 1 : 0);
    // What left the layers is what the result books.
    EXPECT_NEAR(before - col.Storage(), (r.transpiration + r.evaporation) * 3600, 1e-15);
    EXPECT_NEAR(col.theta[1], c.theta1 - (c.transpiration1 + c.evaporation1) * 3600 / 0.25, 1e-15);
  }
}

TEST(RootWaterUptake, SoilEvaporationReachesDownToEvapMaxDepthAndAlwaysLayerOne) {
  // Demand 1e-7 on bare soil (no transpiration), layers 0.1 m at theta 0.2 of 0.4: P = 0.5, each
  // layer gives 3/4 of what is left.
  struct Case {
    double evapMaxDepth;
    int32_t layers;  // layers that give evaporation
  };
  for (const Case& c : {Case{0.05, 1}, Case{0.1, 1}, Case{0.15, 2}, Case{0.3, 3}}) {
    Column col({0, 0.1, 0.1, 0.1, 0.1}, 0.4, 0.05, 0.15, {0, 0.2, 0.2, 0.2, 0.2});
    root_water::RootInputs in;
    in.rootDepth = 0.1;
    in.coverage = 0;
    in.evaporation = 1e-7;
    in.evapMaxDepth = c.evapMaxDepth;
    const root_water::RootResult r = root_water::RootWaterUptake(
        in, col.View(4), 600, col.rootExtraction.data(), col.evaporationExtraction.data());
    double demand = 1e-7;
    double total = 0;
    for (int32_t j = 1; j <= 4; ++j) {
      const double expected = j <= c.layers ? 0.75 * demand : 0.0;
      demand -= expected;
      total += expected;
      EXPECT_NEAR(col.evaporationExtraction[j], expected, 1e-22) << c.evapMaxDepth << " layer " << j;
    }
    EXPECT_EQ(r.evaporationLayer, c.layers);
    EXPECT_NEAR(r.evaporation, total, 1e-22);
    EXPECT_EQ(r.transpiration, 0);
  }
}

TEST(RootWaterUptake, CutsNeverDryALayerBelowEmptyNorRaiseIt) {
  // Layer 1 (theta_r 0) holding 0.002 under a huge demand gives exactly what it holds.
  {
    Column col({0, 0.25, 0.25}, 0.4, 0.0, 0.002, {0, 0.002, 0.3});
    root_water::RootInputs in;
    in.rootDepth = 0.1;
    in.transpiration = 1e-4;
    const root_water::RootResult r = root_water::RootWaterUptake(
        in, col.View(2), 3600, col.rootExtraction.data(), col.evaporationExtraction.data());
    EXPECT_NEAR(col.theta[1], 0, 1e-17);
    EXPECT_NEAR(r.transpiration, 0.002 * 0.25 / 3600, 1e-20);
  }
  // Frozen soil: layer 2 below theta_r still sees available water (u theta + theta_r); its cut to
  // theta_r would create water, so it gives nothing.
  {
    Column col({0, 0.25, 0.25}, 0.4, 0.05, 0.06, {0, 0.3, 0.03});
    col.unfrozen = {1, 1, 0.5, 1};
    root_water::RootInputs in;
    in.rootDepth = 0.5;
    in.transpiration = 1e-4;
    const root_water::RootResult r = root_water::RootWaterUptake(
        in, col.View(2), 3600, col.rootExtraction.data(), col.evaporationExtraction.data());
    EXPECT_EQ(col.theta[2], 0.03);
    EXPECT_EQ(col.rootExtraction[2], 0);
    EXPECT_GT(col.rootExtraction[1], 0);
    EXPECT_NEAR(col.theta[1], 0, 1e-17);
    EXPECT_NEAR(r.transpiration, col.rootExtraction[1], 1e-20);
  }
}

TEST(RootWaterUptake, RootsBelowTheTableDrawOnTheSaturatedLayersDownToFieldCapacity) {
  // Table in layer 1 (g = 1), field capacity 0.225. Layer 1 (0.35) first gives its own share
  // 7.5e-6 m/s (0.108 in an hour), then, for layer 2's share 2.5e-6, what it still holds above field
  // capacity; layer 2 gives the rest.
  Column col({0, 0.25, 0.25, 0.25}, 0.4, 0.05, 0.15, {0, 0.35, 0.3, 0.3});
  root_water::RootInputs in;
  in.rootDepth = 0.5;
  in.transpiration = 1e-5;
  const double dt = 3600;
  const double before = col.Storage();
  const root_water::RootResult r = root_water::RootWaterUptake(in, col.View(1), dt, col.rootExtraction.data(),
                                                               col.evaporationExtraction.data());
  const double fromLayer1 = (0.35 - 0.108 - 0.225) * 0.25 / dt;
  EXPECT_NEAR(col.rootExtraction[1], 7.5e-6 + fromLayer1, 1e-18);
  EXPECT_NEAR(col.rootExtraction[2], 2.5e-6 - fromLayer1, 1e-18);
  EXPECT_NEAR(col.theta[1], 0.225, 1e-12);
  EXPECT_NEAR(r.transpiration, 1e-5, 1e-18);
  EXPECT_NEAR(before - col.Storage(), 1e-5 * dt, 1e-12);
}

TEST(RootWaterUptake, GivesTheSameWhateverItsWorkArraysHeldBefore) {
  // Each case runs on work arrays of zeros and on arrays left full of other values; the evaporation
  // reaches below the roots, and the kept weights serve a deeper root zone than the kept layers.
  struct Case {
    const char* what;
    double rootDepth;
    double evapMaxDepth;
    bool keptWeights;  // the caller's weights of the root zone, else the uptake's own
    bool frozen;
  };
  const Case cases[] = {
      {"evaporation below one root layer", 0.1, 0.35, false, false},
      {"kept weights of two layers", 0.2, 0.35, true, false},
      {"frozen soil", 0.1, 0.35, false, true},
      {"roots below the evaporation", 0.35, 0.1, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Column runs[2] = {Column({0, 0.1, 0.1, 0.1, 0.1}, 0.4, 0.05, 0.15, {0, 0.12, 0.2, 0.25, 0.3}),
                      Column({0, 0.1, 0.1, 0.1, 0.1}, 0.4, 0.05, 0.15, {0, 0.12, 0.2, 0.25, 0.3})};
    root_water::RootResult results[2];
    for (int i = 0; i < 2; ++i) {
      Column& col = runs[i];
      if (k.frozen) col.unfrozen = {1, 0.8, 0.6, 1, 1, 1};
      if (i == 1) {
        // Rates and weights of some earlier call: evaporation and transpiration rates far above
        // what the layers hold.
        for (std::vector<double>* v : {&col.weight, &col.transpirationRate, &col.evaporationRate}) {
          v->assign(v->size(), 0.5);
        }
      }
      std::vector<double> kept(col.dz.size() + 1, 0);
      root_water::RootColumn view = col.View(4);
      if (k.keptWeights) {
        view.rootLayers = root_water::RootWeights(col.dz.data(), col.n, k.rootDepth, 1, kept.data());
        view.rootWeights = kept.data();
      }
      root_water::RootInputs in;
      in.rootDepth = k.rootDepth;
      in.rootDist = 1;
      in.coverage = 0.6;
      in.transpiration = 2e-7;
      in.evaporation = 3e-7;
      in.evapMaxDepth = k.evapMaxDepth;
      results[i] = root_water::RootWaterUptake(in, view, 3600, col.rootExtraction.data(),
                                               col.evaporationExtraction.data());
    }
    // The evaporation reaches below the roots where its depth allows.
    EXPECT_EQ(results[0].evaporationLayer, k.evapMaxDepth > 0.3 ? 4 : 1);
    EXPECT_EQ(results[0].transpiration, results[1].transpiration);
    EXPECT_EQ(results[0].evaporation, results[1].evaporation);
    EXPECT_EQ(results[0].evaporationLayer, results[1].evaporationLayer);
    for (int32_t j = 1; j <= 4; ++j) {
      EXPECT_EQ(runs[0].theta[j], runs[1].theta[j]) << j;
      EXPECT_EQ(runs[0].rootExtraction[j], runs[1].rootExtraction[j]) << j;
      EXPECT_EQ(runs[0].evaporationExtraction[j], runs[1].evaporationExtraction[j]) << j;
    }
  }
}

TEST(CoverTranspirationFromSurface, FeedsTheLandUseLayersInTheirOrder) {
  struct Case {
    double water;
    double left;
    double actual1;
    double actual2;
  };
  for (const Case& c : {Case{3, 0, 2, 1}, Case{5, 1, 2, 2}, Case{1, 0, 1, 0}, Case{0, 0, 0, 0}}) {
    std::vector<double> remaining = {0, 2, 2};
    std::vector<double> actual = {0, 0, 0};
    EXPECT_DOUBLE_EQ(root_water::CoverTranspirationFromSurface(c.water, remaining.data(), actual.data(), 2),
                     c.left);
    EXPECT_DOUBLE_EQ(actual[1], c.actual1);
    EXPECT_DOUBLE_EQ(actual[2], c.actual2);
    EXPECT_DOUBLE_EQ(remaining[1] + actual[1], 2);
    EXPECT_DOUBLE_EQ(remaining[2] + actual[2], 2);
  }
}

TEST(MacroporeInfiltration, FillsTheDeepestMacroporeLayersFirstWithinTheirCapacity) {
  struct Case {
    const char* what;
    root_water::MacroporeParameters p;
    double surfaceRate;
    double dtMm;
    std::vector<double> theta;  // layers 1..3 before
    std::vector<double> after;  // layers 1..3 after
    double taken;               // mm
  };
  const double c2 = 1e-6 * std::pow(0.25, 0.15);
  const Case cases[] = {
      // L = 1e-6 (3.6 mm): layer 3 fills to saturation (1 mm), layer 2 takes the other 2.6 mm.
      {"filled to saturation", {1e-6, 1e-5, 1, 1.0}, 2e-6, 3.6e6, {0.3, 0.3, 0.39}, {0.3, 0.326, 0.4}, 3.6},
      // Exactly at the threshold: none.
      {"at the threshold", {1e-6, 1e-5, 1, 1.0}, 1e-6, 3.6e6, {0.3, 0.3, 0.39}, {0.3, 0.3, 0.39}, 0},
      // Macropores down to 0.2 m: layers 1 and 2 (middles 0.05, 0.15); layer 2 takes its capacity
      // 1e-6 x 0.25^0.15, layer 1 the rest of L = 1e-6 (1 mm in all).
      {"capacity by depth",
       {0, 1e-6, 0.25, 0.2},
       5e-6,
       1e6,
       {0.2, 0.2, 0.2},
       {0.2 + (1e-6 - c2) * 1e4, 0.2 + c2 * 1e4, 0.2},
       1.0},
      // Macropores shallower than half of layer 1: none.
      {"shallow macropores", {0, 1e-5, 1, 0.05}, 5e-6, 1e6, {0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}, 0},
      // Saturated layers take nothing; a full column leaves the surface water alone.
      {"saturated column", {0, 1e-5, 1, 1.0}, 5e-6, 1e6, {0.4, 0.4, 0.4}, {0.4, 0.4, 0.4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> dz = {0, 0.1, 0.1, 0.1};
    const std::vector<double> sat = {0, 0.4, 0.4, 0.4};
    std::vector<double> theta = {0, c.theta[0], c.theta[1], c.theta[2]};
    std::vector<double> inflow(5, 0);
    double rate = c.surfaceRate;
    const double taken = root_water::MacroporeInfiltration(c.p, rate, dz.data(), sat.data(), theta.data(), 3,
                                                           c.dtMm, inflow.data());
    EXPECT_NEAR(taken, c.taken, 1e-12);
    EXPECT_NEAR(rate, c.surfaceRate - c.taken / c.dtMm, 1e-20);
    double stored = 0;
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(theta[j], c.after[j - 1], 1e-12) << j;
      EXPECT_LE(theta[j], sat[j]);
      stored += inflow[j] * c.dtMm;
    }
    EXPECT_NEAR(stored, taken, 1e-12);
  }
}

}  // namespace

}  // namespace root_water_test
