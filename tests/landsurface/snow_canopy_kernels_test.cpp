// The snow-canopy kernels against the values of tests/fixtures/snow_canopy/reference.py, a numpy
// re-computation of the model's equations: the rain/snow split, the incoming longwave radiation, the
// first step of a snowfall, the unloading of a warm step, the canopy temperature by bisection and
// the edge cases of albedo, full unloading and a cell without snow on the ground.
#include "landsurface/snow_canopy_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace sck = snow_canopy_kernels;

// A covered cell in an hourly step, filled as the interception adapter fills it (air temperature
// in °C, the mean of the last day equal to it unless given).
sck::SnowCanopyState Cell(double temperature, double rh, double k, double u, double c, double lai, double p,
                          double l0, double alpha, double age, double mean) {
  sck::SnowCanopyState s;
  s.T_a = temperature + 273.16;
  s.T_m = mean + 273.16;
  s.delta = std::min(2.0, std::max(-2.0, (s.T_m - 273.16) / 3));
  s.RH = rh;
  s.P = p;
  const sck::RainSnow split = sck::SplitRainSnow(temperature, 0.5, 1, p);
  s.S_f = split.snow;
  s.R_f = split.rain;
  s.K_in = s.K_top = k;
  s.u = u;
  s.c = c;
  s.dt = 3600;
  s.LAI = lai;
  s.L_0 = l0;
  s.alpha = s.alpha_c = alpha;
  s.age = age;
  return s;
}

TEST(SnowCanopyKernels, SplitRainSnowAtTheThresholdAndAcrossTheTransition) {
  struct Case {
    double t, w, snow, rain;
  };
  const Case cases[] = {
      {1.5, 1, 0, 4},   // T0 + w: all rain
      {-0.5, 1, 4, 0},  // T0 - w: all snow
      {0.5, 1, 2, 2},   // halfway
      {0.5, 0, 4, 0},   // w 0: snow at T0
      {0.51, 0, 0, 4},  // and rain above it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const sck::RainSnow split = sck::SplitRainSnow(c.t, 0.5, c.w, 4);
    EXPECT_DOUBLE_EQ(split.snow, c.snow);
    EXPECT_DOUBLE_EQ(split.rain, c.rain);
  }
}

TEST(SnowCanopyKernels, IncomingLongwaveOfClearAndOvercastSkies) {
  EXPECT_NEAR(sck::IncomingLongwave(273.15, 80, 0, 0), 227.436076, 1e-6);
  EXPECT_NEAR(sck::IncomingLongwave(273.15, 80, 1, 1), 282.020734, 1e-6);
  // The cloud factor by cloudiness without precipitation: 0.08, 0.17, 0.2.
  const double clear = sck::IncomingLongwave(263.15, 80, 0, 0);
  EXPECT_NEAR(sck::IncomingLongwave(263.15, 80, 0, 0.2), clear * (1 + 0.08 * 0.04), 1e-9);
  EXPECT_NEAR(sck::IncomingLongwave(263.15, 80, 0, 0.5), clear * (1 + 0.17 * 0.25), 1e-9);
  EXPECT_NEAR(sck::IncomingLongwave(263.15, 80, 0, 0.6), clear * (1 + 0.2 * 0.36), 1e-9);
}

TEST(SnowCanopyKernels, OneStepOfSnowfallAndOneOfUnloading) {
  struct Expected {
    const char* name;
    double value, actual;
  };
  // The first step of a snowfall: -2 °C, RH 90, K 100, u 3, c 0.5, LAI 2, 5 mm of snow on a bare canopy.
  sck::SnowCanopyState a = Cell(-2, 90, 100, 3, 0.5, 2, 5, 0, 0.2, 0, -2);
  sck::SnowCanopyStep(a);
  const double intercepted = a.S_f;  // snow leaving the canopy
  const Expected first[] = {
      {"dL + Q_s", 2.670023651, a.L - a.L_0 + a.Q_s}, {"Q_s", 0.006669546, a.Q_s},
      {"L", 2.663354105, a.L},                          {"snow out", 2.329976349, intercepted},
      {"rain out", 0, a.R_f},                           {"albedo", 0.8, a.alpha},
      {"T_a", 271.660675122, a.T_a},                    {"RH", 96.759114141, a.RH},
      {"K_in", 44.043165451, a.K_in},                   {"L_out", 288.301395921, a.L_out},
      {"age", 1.0 / 24, a.age},                         {"T_top", 271.16, a.T_top},
  };
  for (const Expected& e : first) EXPECT_NEAR(e.actual, e.value, 1e-8) << e.name;
  EXPECT_NEAR(a.P, a.R_f + a.S_f + a.L - a.L_0 + a.Q_s, 1e-12);

  // Unloading: 3 °C, RH 70, K 300, u 2, c 0.3, LAI 3, 6 mm of aged snow, no precipitation.
  sck::SnowCanopyState b = Cell(3, 70, 300, 2, 0.3, 3, 0, 6, 0.6, 2, 3);
  sck::SnowCanopyStep(b);
  const Expected unloading[] = {
      {"L", 5.127412611, b.L},         {"Q_s", 0.109020866, b.Q_s},   {"liquid", 0.231383795, b.R_f},
      {"snow", 0.532182729, b.S_f},    {"albedo", 0.5937889, b.alpha}, {"age", 2 + 1.0 / 24, b.age},
      {"RH", 100, b.RH},               {"T_a", 275.291402436, b.T_a},
  };
  for (const Expected& e : unloading) EXPECT_NEAR(e.actual, e.value, 1e-8) << e.name;
  EXPECT_NEAR(b.U_liq / b.U_sol, 0.30303030303030304 / 0.6969696969696969, 1e-12);
  EXPECT_NEAR(b.P, b.R_f + b.S_f + b.L - b.L_0 + b.Q_s, 1e-12);
}

TEST(SnowCanopyKernels, CanopyTemperatureByBisection) {
  const auto afterFirstStep = [] {
    sck::SnowCanopyState s = Cell(-2, 90, 100, 3, 0.5, 2, 5, 0, 0.2, 0, -2);
    sck::SnowCanopyStep(s);
    s.alpha_g = 0.8;
    s.T_g = 268.15;
    s.T_c = s.T_a + 0.5;
    s.T_c_old = s.T_a + 0.5;  // no old canopy temperature
    return s;
  };
  sck::SnowCanopyState s = afterFirstStep();
  EXPECT_EQ(sck::SolveCanopyTemperature(s), 13);
  EXPECT_NEAR(s.T_c, 271.300048828, 1e-8);
  EXPECT_NEAR(s.R_ceb, -0.1522839, 1e-6);
  EXPECT_NEAR(s.L_out, 270.6161700, 1e-6);
  EXPECT_NEAR(s.dT_c, s.T_c - 271.16, 1e-12);
  // Within one halving of the root that the reference finds by a bisection of its own.
  EXPECT_NEAR(s.T_c, 271.299218, 110.0 / 8192);
  s.T_c = 271.299218;
  EXPECT_NEAR(sck::CanopyEnergyResidual(s), 0, 1e-3);

  // No sign change between 240 and 350 K: the marker and the sub-canopy temperature.
  sck::SnowCanopyState hot = afterFirstStep();
  hot.K_top = 1e7;
  EXPECT_EQ(sck::SolveCanopyTemperature(hot), 0);
  EXPECT_EQ(hot.R_ceb, sck::kNoRoot);
  EXPECT_EQ(hot.T_c, hot.T_a);
  EXPECT_NEAR(hot.L_out, 271.499867, 1e-6);

  // No snow on the ground: no balance, T_c = T_a, and L_out of the snow step.
  sck::SnowCanopyState bare = afterFirstStep();
  sck::CanopyEnergyBalance(bare, false);
  EXPECT_EQ(bare.R_ceb, 0);
  EXPECT_EQ(bare.T_c, bare.T_a);
  EXPECT_EQ(bare.dT_c, 0);
  EXPECT_NEAR(bare.L_out, 288.301395921, 1e-8);
  // A ground temperature of -9999 stands for T_a - 0.5.
  sck::SnowCanopyState missing = afterFirstStep();
  missing.T_g = -9999;
  sck::SnowCanopyState given = afterFirstStep();
  given.T_g = given.T_a - 0.5;
  EXPECT_EQ(sck::CanopyEnergyResidual(missing), sck::CanopyEnergyResidual(given));
}

TEST(SnowCanopyKernels, AlbedoRenewalAndAFullUnload) {
  struct Case {
    const char* name;
    double temperature, k, p, l0;
    double alpha, age, load;
  };
  const Case cases[] = {
      // 0.5 mm in an hour is 0.0001389 mm/s: the albedo only ages (0.1 + 0.4 exp(-0.1 / 24)).
      {"0.5 mm/h of snow keeps the albedo", -5, 0, 0.5, 1, 0.498337, 1 + 1.0 / 24, -1},
      {"0.51 mm/h renews it", -5, 0, 0.51, 1, 0.8, 1.0 / 24, -1},
      {"a full unload", 10, 800, 0, 0.05, 0.1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sck::SnowCanopyState s = Cell(c.temperature, 90, c.k, 1, 0.5, 2, c.p, c.l0, 0.5, 1, c.temperature);
    sck::SnowCanopyStep(s);
    EXPECT_NEAR(s.alpha, c.alpha, 1e-6);
    EXPECT_NEAR(s.age, c.age, 1e-12);
    if (c.load >= 0) {
      EXPECT_EQ(s.L, c.load);
    }
    EXPECT_NEAR(s.P, s.R_f + s.S_f + s.L - s.L_0 + s.Q_s, 1e-12);
  }
}

}  // namespace
