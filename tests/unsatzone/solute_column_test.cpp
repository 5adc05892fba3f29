// Solutes of the soil column: the pulse of the upwind scheme against its binomial solution, a
// uniform evaporating tracer under every flow, the mass balance of a non-evaporating tracer with
// its limit, the dry layer, the decay, and the surface rules.
#include "unsatzone/solute_column.h"

#include "groundwater/aquifer_solute_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace solute_column_test {

namespace {

using solute_column::SoluteTracer;
using solute_column::SoluteWater;
using solute_column::TracerColumn;

// A column of n layers with every array over 0..n + 1.
struct Column {
  explicit Column(int32_t layers, double thickness, double dt) : n(layers) {
    for (std::vector<double>* v : {&q, &theta, &theta0, &thetaSat, &h, &dz, &I, &B, &G, &X, &Y}) {
      v->assign(static_cast<size_t>(n) + 2, 0.0);
    }
    for (int32_t j = 1; j <= n; ++j) {
      dz[j] = thickness;
      thetaSat[j] = 0.45;
      h[j] = h[j - 1] - thickness;
    }
    w.n = n;
    w.g = n + 1;
    w.dt = dt;
  }
  // theta from theta0 and the water balance of every layer.
  void CloseWater() {
    for (int32_t j = 1; j <= n; ++j) {
      theta[j] = theta0[j] +
                 w.dt / dz[j] * (q[j] - q[j - 1] - I[j] - B[j] - G[j] + X[j] + (w.groundwater ? Y[j] : 0));
    }
  }
  SoluteWater& Water() {
    w.q = q.data();
    w.theta = theta.data();
    w.theta0 = theta0.data();
    w.thetaSat = thetaSat.data();
    w.h = h.data();
    w.dz = dz.data();
    w.I = I.data();
    w.B = B.data();
    w.G = G.data();
    w.X = X.data();
    w.Y = Y.data();
    return w;
  }
  int32_t n;
  std::vector<double> q, theta, theta0, thetaSat, h, dz, I, B, G, X, Y;
  SoluteWater w;
};

void Transport(Column& col, const SoluteTracer& t, TracerColumn& tc) {
  std::vector<double> start(static_cast<size_t>(col.n) + 2), share(static_cast<size_t>(col.n) + 2);
  solute_column::TransportSolutes(col.Water(), &t, &tc, 1, start.data(), share.data());
}

// The mass of layer j: the value itself, or concentration x mm of water.
double LayerMass(const Column& col, bool evaporating, const std::vector<double>& chi, int32_t j) {
  return evaporating ? chi[j] * col.theta[j] * col.dz[j] * 1000 : chi[j];
}

TEST(SoluteColumn, PulseInSteadyDownwardFlowMovesAndSpreadsAsTheBinomialSolution) {
  // theta 0.3, 0.05 m layers, 1e-6 m/s, 3600 s: Courant 0.24, 100 steps move 24 layers (1.2 m) and
  // spread by 100 x 0.24 x 0.76 layers^2 (0.0456 m^2).
  for (const bool evaporating : {true, false}) {
    SCOPED_TRACE(evaporating ? "evaporating" : "non-evaporating");
    Column col(80, 0.05, 3600);
    for (int32_t j = 0; j <= col.n; ++j) col.q[j] = -1e-6;
    for (int32_t j = 1; j <= col.n; ++j) col.theta0[j] = col.theta[j] = 0.3;
    std::vector<double> chi(static_cast<size_t>(col.n) + 2, 0.0);
    chi[10] = 1;
    TracerColumn tc;
    tc.chi = chi.data();
    SoluteTracer t;
    t.evaporating = evaporating;
    auto moments = [&](double& mean, double& variance) {
      double m = 0, mz = 0, mzz = 0;
      for (int32_t j = 1; j <= col.n; ++j) {
        const double z = (j - 0.5) * 0.05;
        const double mass = LayerMass(col, evaporating, chi, j);
        m += mass;
        mz += mass * z;
        mzz += mass * z * z;
      }
      mean = mz / m;
      variance = mzz / m - mean * mean;
    };
    double mean0 = 0, var0 = 0;
    moments(mean0, var0);
    for (int32_t step = 0; step < 100; ++step) Transport(col, t, tc);
    double mean = 0, variance = 0;
    moments(mean, variance);
    EXPECT_NEAR(mean - mean0, 1.2, 1e-9);
    EXPECT_NEAR(variance - var0, 0.0456, 1e-9);
  }
}

// A column with every kind of flow: infiltration, layers that give more than they hold (share
// below 1), interflow, baseflow out above and supply below, river exchange, an uncarried lowest
// layer, the table mixed with the aquifer.
Column BusyColumn(bool groundwater) {
  Column col(8, 0.1, 3600);
  col.w.groundwater = groundwater;
  col.w.g = 3;
  const double theta0[] = {0, 0.25, 0.01, 0.3, 0.35, 0.3, 0.32, 0.4, 0.42};
  for (int32_t j = 0; j <= col.n; ++j) col.theta0[j] = theta0[j];
  col.q[0] = -2e-6;
  col.q[1] = -1e-6;
  col.q[2] = -2e-7;
  col.q[3] = 1e-7;
  col.q[4] = -3e-7;
  col.q[6] = 2e-7;
  col.q[7] = -1e-7;
  col.I[1] = 1e-7;
  col.I[2] = 5e-7;
  col.I[4] = 2e-7;
  col.I[8] = 5e-8;  // below the carried layers without groundwater
  col.B[3] = 3e-7;
  col.B[4] = 1e-7;
  col.Y[5] = 2e-7;
  col.Y[6] = 1e-7;
  // The river exchange needs the groundwater model.
  if (groundwater) {
    col.X[7] = 1e-7;
    col.G[4] = 5e-8;
  }
  col.CloseWater();
  return col;
}

TEST(SoluteColumn, UniformEvaporatingTracerStaysAtItsConcentrationUnderEveryFlow) {
  for (const bool groundwater : {false, true}) {
    SCOPED_TRACE(groundwater ? "with groundwater" : "without groundwater");
    Column col = BusyColumn(groundwater);
    ASSERT_EQ(solute_column::LowestTransportedLayer(col.Water()), groundwater ? 7 : 4);
    const double c = 0.7;
    std::vector<double> chi(static_cast<size_t>(col.n) + 2, c);
    TracerColumn tc;
    tc.chi = chi.data();
    tc.riverConcentration = c;
    tc.groundwater = c;
    // The groundwater's flows brought the supply and took the withdrawal at c.
    tc.groundwaterLoad = groundwater ? c * col.w.dt * 1000 * (col.Y[5] + col.Y[6] - col.B[3] - col.B[4]) : 0.0;
    col.w.interflowRate = 1e-7 + 5e-7 + 2e-7 + 5e-8;
    col.w.baseflowRate = 3e-7 + 1e-7 - (groundwater ? 3e-7 : 0);
    col.w.exfiltrationRate = groundwater ? 5e-8 : 0.0;
    SoluteTracer t;
    for (int32_t step = 0; step < 3; ++step) {
      Transport(col, t, tc);
      for (int32_t j = 0; j <= col.n; ++j) EXPECT_NEAR(chi[j], c, 1e-12) << "layer " << j;
      EXPECT_NEAR(tc.out.interflow, c, 1e-12);
      EXPECT_NEAR(tc.out.baseflow, c, 1e-12);
      EXPECT_NEAR(tc.out.exfiltration, groundwater ? c : 0.0, 1e-12);
      EXPECT_NEAR(tc.groundwater, c, 1e-12);
      EXPECT_EQ(tc.badLayer, 0);
    }
  }
}

TEST(SoluteColumn, NonEvaporatingMassChangesByInputsMinusOutputsAndOutflowsKeepTheLimit) {
  for (const bool groundwater : {false, true}) {
    for (const double maxConc : {0.0, 0.5}) {
      SCOPED_TRACE(testing::Message()
                   << (groundwater ? "with" : "without") << " groundwater, limit " << maxConc);
      Column col = BusyColumn(groundwater);
      col.w.P = 1e-6;
      std::vector<double> chi = {40, 3, 0.5, 20, 8, 1, 60, 2, 9, 0};
      TracerColumn tc;
      tc.chi = chi.data();
      tc.riverConcentration = 0.8;
      tc.groundwater = 0.3;
      SoluteTracer t;
      t.evaporating = false;
      t.maxConc = maxConc;
      // The load the groundwater's flows brought (the saturated layers hold its water).
      tc.groundwaterLoad = groundwater ? 7.5 : 0.0;
      const double k = col.w.dt * 1000;
      auto total = [&] { return std::accumulate(chi.begin(), chi.begin() + col.n + 1, 0.0); };
      const double before = total();
      const double supplied = groundwater ? k * tc.groundwater * (col.Y[5] + col.Y[6]) : 0.0;
      Transport(col, t, tc);
      const double direct = solute_column::DirectRunoff(t, chi[0], col.w.P, col.w.dt);
      const double riverIn = k * 0.8 * col.X[7];
      const double change = total() - before;
      // With the groundwater model the baseflow is its water: its flows' load comes instead.
      const double expected = riverIn - tc.out.interflow - (groundwater ? -7.5 : tc.out.baseflow) -
                              tc.out.exfiltration - direct;
      EXPECT_NEAR(change, expected, 1e-9 * before);
      if (maxConc > 0) {
        const double I = std::accumulate(col.I.begin(), col.I.end(), 0.0);
        const double B = std::accumulate(col.B.begin(), col.B.end(), 0.0);
        EXPECT_LE(tc.out.interflow, maxConc * I * k * (1 + 1e-12));
        EXPECT_LE(tc.out.baseflow + supplied, maxConc * B * k * (1 + 1e-12));
        EXPECT_LE(tc.out.exfiltration, maxConc * col.G[4] * k * (1 + 1e-12));
        EXPECT_LE(direct, maxConc * col.w.P * k * (1 + 1e-12));
      }
    }
  }
}

// The groundwater model's top layer is the column's saturated layers: the load its sides moved
// (the groundwater's kernel, on a cell of 1 m2) reaches the column with their water - the withdrawal
// from the layers, the supply into the lowest unsaturated ones, the return flow out at the surface -
// and the column's load changes by it alone. Three layers of 0.1 m; 1e-6 m/s over an hour is 3.6 mm.
TEST(SoluteColumn, SaturatedLayersTakeTheLoadOfTheGroundwatersFlowsWithTheirWater) {
  using aquifer_solute::SideWater;
  struct Case {
    const char* name;
    int32_t g;                    // the table's layer after the step
    double theta1;                // layer 1 (above the table unless g is 1); 2 and 3 are saturated
    std::vector<SideWater> sides;  // m3 into the cell; a negative volume leaves at the column's value
    double B2, Y1, Y0;            // m/s: withdrawal from layer 2, supply into layer 1, return flow
    double pumped;                // m3 the wells took
  };
  const double in = 0.0036;
  const Case cases[] = {
      {"lateral inflow, the table rising into layer 1", 1, 0.3, {{in, 2.0}}, 0, 1e-6, 0, 0},
      {"lateral outflow", 2, 0.3, {{-in, -1}}, 1e-6, 0, 0, 0},
      {"lateral through-flow", 2, 0.3, {{in, 2.0}, {-in, -1}}, 0, 0, 0, 0},
      {"leakage down", 2, 0.3, {{-in / 2, -1}}, 0.5e-6, 0, 0, 0},
      {"leakage up", 1, 0.3, {{in / 2, 0.2}}, 0, 0.5e-6, 0, 0},
      {"return flow from a full column", 1, 0.45, {{in, 2.0}}, 0, 0, 1e-6, 0},
      {"wells", 2, 0.3, {}, 1e-6, 0, 0, in},
      {"dry layer above the table", 2, 0.0005, {{in, 2.0}}, 0, 1e-6, 0, 0},
  };
  for (const Case& c : cases) {
    for (const bool uniform : {false, true}) {
      for (const bool evaporating : {false, true}) {
        if (evaporating && !uniform) continue;
        SCOPED_TRACE(testing::Message() << c.name << (uniform ? ", uniform" : "")
                                        << (evaporating ? ", evaporating" : ""));
        Column col(3, 0.1, 3600);
        col.w.groundwater = true;
        col.w.g = c.g;
        col.theta0[1] = c.theta1;
        col.theta0[2] = col.theta0[3] = 0.45;
        col.B[2] = c.B2;
        col.Y[1] = c.Y1;
        col.Y[0] = c.Y0;
        col.w.P = c.Y0;  // the return flow runs off at the surface
        col.w.baseflowRate = c.B2 - c.Y1;
        col.CloseWater();
        // Layer 1 holds 9 and the saturated layers 60 each (45 mm of water), or 0.7 mg/l everywhere.
        const double u = 0.7;
        std::vector<double> chi = {0, 9, 60, 60, 0};
        if (uniform) {
          for (int32_t j = 1; j <= 3; ++j) chi[j] = evaporating ? u : u * col.theta0[j] * 100;
        }
        TracerColumn tc;
        tc.chi = chi.data();
        tc.groundwater = uniform ? u : 120.0 / 90;
        // The sides and the wells at the top layer's concentration where the water leaves.
        std::vector<SideWater> sides = c.sides;
        for (SideWater& side : sides) {
          if (side.volume < 0 || uniform) side.concentration = tc.groundwater;
        }
        const double load = (aquifer_solute::SidesLoad(sides.data(), static_cast<int>(sides.size())) -
                             c.pumped * tc.groundwater) * 1000;
        tc.groundwaterLoad = load;
        SoluteTracer t;
        t.evaporating = evaporating;
        const auto mass = [&] {
          double m = 0;
          for (int32_t j = 0; j <= 3; ++j) {
            m += evaporating ? chi[j] * (j > 0 ? col.theta[j] * 100 : 0.0) : chi[j];
          }
          return m;
        };
        const double before = evaporating ? 0 : mass();
        Transport(col, t, tc);
        if (uniform) {
          for (int32_t j = 1; j <= 3; ++j) {
            EXPECT_NEAR(evaporating ? chi[j] : chi[j] / (col.theta[j] * 100), u, 1e-12) << "layer " << j;
          }
          EXPECT_NEAR(tc.groundwater, u, 1e-12);
          if (c.Y0 > 0) {
            EXPECT_NEAR(tc.returnLoad, u * 3.6, 1e-12);
          }
          if (evaporating) continue;
        }
        const double direct = solute_column::DirectRunoff(t, chi[0], col.w.P, col.w.dt);
        EXPECT_NEAR(mass() + direct, before + load, 1e-12 * (before + std::fabs(load)));
        // The saturated layers hold one concentration, the top layer's.
        const int32_t g = c.g;
        for (int32_t j = g; j <= 3; ++j) {
          EXPECT_NEAR(chi[j] / (col.theta[j] * 100), tc.groundwater, 1e-12) << "layer " << j;
        }
      }
    }
  }
  // By hand: 3.6 mm at 2 mg/l replace 3.6 mm of the saturated layers' 90 mm at 120 / 90 mg/l.
  Column col(3, 0.1, 3600);
  col.w.groundwater = true;
  col.w.g = 2;
  col.theta0[1] = 0.3;
  col.theta0[2] = col.theta0[3] = 0.45;
  col.CloseWater();
  std::vector<double> chi = {0, 9, 60, 60, 0};
  TracerColumn tc;
  tc.chi = chi.data();
  tc.groundwater = 120.0 / 90;
  tc.groundwaterLoad = 3.6 * (2 - 120.0 / 90);
  SoluteTracer t;
  t.evaporating = false;
  Transport(col, t, tc);
  EXPECT_NEAR(tc.groundwater, (120 + 3.6 * 2 - 3.6 * 120 / 90) / 90, 1e-14);
  EXPECT_NEAR(chi[1], 9, 1e-14);
}

TEST(SoluteColumn, DryLayerGivesNoMassOfANonEvaporatingTracer) {
  Column col(2, 0.1, 3600);
  col.theta0[1] = col.theta0[2] = 0.0005;
  col.theta[1] = col.theta[2] = 0.0001;
  col.I[2] = 1e-6;
  col.B[1] = 1e-7;
  std::vector<double> chi = {0, 4, 5, 0};
  TracerColumn tc;
  tc.chi = chi.data();
  SoluteTracer t;
  t.evaporating = false;
  Transport(col, t, tc);
  EXPECT_EQ(tc.out.interflow, 0.0);
  EXPECT_EQ(tc.out.baseflow, 0.0);
  EXPECT_EQ(chi[1], 4.0);
  EXPECT_EQ(chi[2], 5.0);
  // An evaporating tracer of a layer that has no water left has no concentration.
  col.theta[2] = 0;
  t.evaporating = true;
  Transport(col, t, tc);
  EXPECT_EQ(chi[2], 0.0);
}

TEST(SoluteColumn, ClosedColumnAndPondDecayByTheHalfLife) {
  for (const bool evaporating : {true, false}) {
    Column col(4, 0.1, 3600);
    col.w.g = 3;
    for (int32_t j = 1; j <= col.n; ++j) col.theta0[j] = col.theta[j] = 0.3;
    std::vector<double> chi = {2, 1, 3, 5, 5, 0};
    const std::vector<double> first = chi;
    TracerColumn tc;
    tc.chi = chi.data();
    SoluteTracer t;
    t.evaporating = evaporating;
    t.decay = solute_column::DecayFactor(1.0, 3600);
    for (int32_t step = 0; step < 24; ++step) Transport(col, t, tc);
    for (int32_t j = 0; j <= col.n; ++j) EXPECT_NEAR(chi[j], 0.5 * first[j], 1e-12) << "layer " << j;
  }
  EXPECT_EQ(solute_column::DecayFactor(0, 3600), 1.0);
}

TEST(SoluteColumn, LowestCarriedLayerFollowsSupplyAndRiverBelowTheTable) {
  struct Case {
    int32_t g;
    std::vector<int32_t> supplied, river;
    int32_t expected;
  };
  const Case cases[] = {
      {5, {}, {}, 6},       // the layer below the table
      {6, {}, {}, 7},       // the table next to the bottom: every layer
      {7, {}, {}, 7},       // the table in the lowest layer
      {2, {4, 5}, {}, 5},   // the supply below the table's next layer
      {2, {5}, {}, 3},      // a supply that is not right below does not count
      {2, {4}, {5, 6}, 6},  // then the river layers
      {2, {}, {4}, 4},
  };
  for (const Case& c : cases) {
    Column col(7, 0.1, 3600);
    col.w.groundwater = true;
    col.w.g = c.g;
    for (int32_t j : c.supplied) col.Y[j] = 1e-7;
    for (int32_t j : c.river) col.G[j] = 1e-8;
    EXPECT_EQ(solute_column::LowestTransportedLayer(col.Water()), c.expected) << "table in layer " << c.g;
  }
}

TEST(SoluteColumn, SurfaceInputRunoffSiltingUpAndPondingLimit) {
  SoluteTracer evap;
  SoluteTracer mass;
  mass.evaporating = false;
  mass.maxConc = 2;
  // Without a pond an evaporating tracer takes the input concentration, a mass gains its input.
  double chi = 9;
  solute_column::SurfaceInput(evap, chi, 0.4, 3, 1, 1, 2, nullptr, false, 0, false);
  EXPECT_EQ(chi, 0.4);
  chi = 1;
  solute_column::SurfaceInput(mass, chi, 0.5, 3, 1, 1, 2, nullptr, false, 0, false);
  EXPECT_DOUBLE_EQ(chi, 1 + 0.5 * 4);
  chi = 1;
  solute_column::SurfaceInput(mass, chi, 0.5, 3, 1, 1, 2, nullptr, false, 0, true);
  EXPECT_DOUBLE_EQ(chi, 1 + 0.5 * 6);
  // A pond mixes its p mm with the whole input.
  chi = 1;
  solute_column::SurfaceInput(evap, chi, 0.5, 3, 1, 1, 2, nullptr, true, 4, false);
  EXPECT_DOUBLE_EQ(chi, (1 * 4 + 0.5 * 6) / 10);
  EXPECT_EQ(solute_column::TracerMix(3, 4, 0, 0), 0.0);
  // An empty pond without input keeps its concentration.
  chi = 0.3;
  solute_column::SurfaceInput(evap, chi, 0.5, 0, 0, 1, 0, nullptr, true, 0, false);
  EXPECT_EQ(chi, 0.3);
  // Water handed on (a quarter of W + Rs: the snow layers' water whose tracer is at the surface
  // already) brings no mass and mixes at the surface's own concentration.
  const struct {
    const SoluteTracer& tracer;
    double chi, cin;
    bool pond;
    double expected;
  } handedOn[] = {
      {mass, 1, 0.5, false, 1 + 0.5 * 3},                        // 3 of the 4 mm bring mass
      {evap, 0.2, 0.6, false, (0.6 * 3 + 0.2 * 1) / 4},          // 1 mm at the surface's value
      {evap, 1, 0.5, true, (1 * (4 + 1) + 0.5 * (3 + 2)) / 10},  // the pond's 4 mm and 1 mm handed on
  };
  for (const auto& c : handedOn) {
    chi = c.chi;
    solute_column::SurfaceInput(c.tracer, chi, c.cin, 3, 1, 0.75, 2, nullptr, c.pond, 4, false);
    EXPECT_DOUBLE_EQ(chi, c.expected);
  }

  // Direct runoff: the pond's concentration, or its mass up to the limit.
  chi = 0.3;
  EXPECT_EQ(solute_column::DirectRunoff(evap, chi, 1e-6, 60), 0.3);
  chi = 5;
  EXPECT_DOUBLE_EQ(solute_column::DirectRunoff(mass, chi, 1e-6, 60), 2 * 1e-6 * 60000);
  EXPECT_DOUBLE_EQ(chi, 5 - 0.12);
  chi = 0.05;
  EXPECT_DOUBLE_EQ(solute_column::DirectRunoff(mass, chi, 1e-6, 60), 0.05);
  EXPECT_EQ(chi, 0.0);

  // Silting-up water of S mm joins as a rate.
  const double k = 60000;
  EXPECT_DOUBLE_EQ(solute_column::SiltingUpIntoRunoff(evap, 0.2, 1.0, 0.06, 1e-6, 60),
                   (1.0 * 1e-6 + 0.2 * 1e-6) / 2e-6);
  EXPECT_DOUBLE_EQ(solute_column::SiltingUpIntoRunoff(mass, 0.2, 1.5, 0.06, 1e-6, 60),
                   0.2 + 0.06 / k * 1.5 * k);

  // The ponding limit takes the surplus share.
  chi = 8;
  EXPECT_EQ(solute_column::PondingLimit(mass, chi, 5, 10, 60), 0.0);
  EXPECT_EQ(chi, 8.0);
  EXPECT_DOUBLE_EQ(solute_column::PondingLimit(mass, chi, 20, 10, 60), std::min(2.0 * 10, 0.5 * 8));
  EXPECT_DOUBLE_EQ(chi, 4.0);
  chi = 0.6;
  EXPECT_EQ(solute_column::PondingLimit(evap, chi, 20, 10, 60), 0.6);
}

// Water that stood on the surface (or ran off the silting-up model) enters with the tracer it holds,
// not with the rain's: the surface gains exactly the rain's load and that water's load. Concentrations
// of an evaporating tracer weighted by the surface water they stand for give the same loads.
TEST(SoluteColumn, SurfaceWaterBringsItsOwnConcentration) {
  const double cr = 0.4;  // rain
  const double cs = 2.5;  // the surface water
  struct Case {
    const char* name;
    bool evaporating;
    bool pond;
    double p;             // mm in the pond
    bool surfaceStorage;  // the silting-up water stays on the surface
    double W, Rs, S;      // mm
    double chiBefore;
    double load;   // load the surface gains, or (evaporating) the load of its water after
    double water;  // mm the evaporating tracer's value stands for (0: mass)
  };
  const Case cases[] = {
      {"mass, no pond, surface water", false, false, 0, true, 3, 1, 2, 1, 1 + cr * 4 + cs * 2, 0},
      {"mass, no pond, silting-up runoff leaves", false, false, 0, false, 3, 1, 2, 1, 1 + cr * 4, 0},
      {"mass, pond", false, true, 5, true, 3, 1, 2, 1, 1 + cr * 4 + cs * 2, 0},
      {"mass, pond, silting-up runoff joins", false, true, 5, false, 3, 1, 2, 1, 1 + cr * 4 + cs * 2, 0},
      {"mass, only surface water", false, false, 0, true, 0, 0, 2, 0, cs * 2, 0},
      {"evaporating, no pond, surface water", true, false, 0, true, 3, 1, 2, 9, cr * 4 + cs * 2, 6},
      {"evaporating, no pond, only surface water", true, false, 0, true, 0, 0, 2, 9, cs * 2, 2},
      {"evaporating, no pond, silting-up runoff leaves", true, false, 0, false, 3, 1, 2, 9, cr * 4, 4},
      {"evaporating, pond", true, true, 5, true, 3, 1, 2, 1.2, 1.2 * 5 + cr * 4 + cs * 2, 11},
      {"evaporating, pond, silting-up runoff joins", true, true, 5, false, 3, 1, 2, 1.2,
       1.2 * 5 + cr * 4 + cs * 2, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoluteTracer t;
    t.evaporating = c.evaporating;
    t.maxConc = 0.1;  // the input is never capped
    double chi = c.chiBefore;
    solute_column::SurfaceInput(t, chi, cr, c.W, c.Rs, 1, c.S, &cs, c.pond, c.p, c.surfaceStorage);
    if (c.evaporating) {
      EXPECT_NEAR(chi * c.water, c.load, 1e-12);
    } else {
      EXPECT_NEAR(chi, c.load, 1e-12);
    }
    // Without a concentration of its own the water counts at the rain's, as before.
    chi = c.chiBefore;
    solute_column::SurfaceInput(t, chi, cr, c.W, c.Rs, 1, c.S, nullptr, c.pond, c.p, c.surfaceStorage);
    const double entering = c.S * (c.pond || c.surfaceStorage ? 1 : 0);
    const double atRain = c.load + (cr - cs) * entering;
    if (c.evaporating) {
      EXPECT_NEAR(chi * c.water, atRain, 1e-12);
    } else {
      EXPECT_NEAR(chi, atRain, 1e-12);
    }
  }
}

}  // namespace

}  // namespace solute_column_test
