// The snow of one cell without a model: snow fraction and partition, the index melt and
// refreezing, the seasonal factors and vapour pressures, and the energy balance with its ice-bulb
// and surface-temperature searches. Reference values: tests/fixtures/snow_cell/reference.py.
#include "snow/snow_cell_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace snow_cell_kernels_test {

namespace {

using snow_cell::CellStep;
using snow_cell::SnowCellInput;
using snow_cell::SnowCellState;
using snow_cell::SnowParameters;
using snow_cell::SnowStepValues;

constexpr double kNodata = -9999;

SnowParameters Parameters(int method) {
  SnowParameters p;
  p.method = method;
  p.T0R = 0.5;
  p.transzone = 1.0;
  p.T0 = 0;
  p.CRFR = 0.05;
  return p;
}

// Hourly steps with the day's coefficients.
SnowStepValues HourlyStep() {
  SnowStepValues s;
  s.meltFactor = 2.0;
  s.degreeDayFactor = 3.0;
  s.windMeltConstant = 0.5;
  s.windMeltCoefficient = 0.2;
  s.stepsPerDay = 24;
  s.interval = 60;
  return s;
}

// Records what the layers receive.
class RecordedLayers final : public snow_cell::SnowLayerSink {
 public:
  struct Call {
    double weight, amount, temperature;
  };
  void Change(double weight, double amount, double airTemperature) override {
    calls.push_back({weight, amount, airTemperature});
  }
  double Sum() const {
    double sum = 0;
    for (const Call& c : calls) sum += c.weight * c.amount;
    return sum;
  }
  std::vector<Call> calls;
};

double Step(const SnowParameters& p, const SnowStepValues& s, SnowCellInput& in, SnowCellState& state,
            snow_cell::SnowLayerSink* layers = nullptr) {
  double fraction = -1;
  return CellStep(p, s, in, state, layers, fraction);
}

// The melting case of the energy balance: T 5 °C, rh 0.7, u 2 m/s, G 300 Wh/m² in 60 min,
// albedo 0.6, N 0.3, P 0, z 1000 m.
SnowCellInput MeltingInput() {
  SnowCellInput in;
  in.temperature = 5;
  in.humidity = 0.7;
  in.wind = 2;
  in.radiation = 300;
  in.albedo = 0.6;
  in.cloudiness = 0.3;
  in.inputWater = 0;
  in.elevation = 1000;
  return in;
}

// Net flux of the energy balance at surface temperature ts (K), written out from the formulas.
double NetFlux(const SnowCellInput& in, double interval, double ts, double surfaceVapour) {
  const double tk = in.temperature + 273.16;
  const double ea = snow_cell::SaturationVapourPressureAir(in.temperature) * in.humidity;
  const double n = in.cloudiness;
  const double c = in.inputWater != 0 ? 0.24 : n <= 0.2 ? 0.08 : n < 0.6 ? 0.17 : 0.2;
  const double lwIn = 5.67e-8 * std::pow(tk, 4) * (0.61 + 0.05 * std::sqrt(ea)) * (1 + c * n * n);
  const double fu = 0.18 + 0.098 * in.wind;
  return (1 - in.albedo) * in.radiation * 60 / interval + lwIn - 5.67e-8 * std::pow(ts, 4) +
         18.85 * fu * (tk - ts) + 32.82 * fu * (ea - surfaceVapour) +
         (tk - 273.16) * (4180 * in.rainfall + 2100 * in.snowfall) / (60 * interval) + 1.0;
}

double IceSurfaceVapour(double ts) {
  const double t = ts - 273.16;
  return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

TEST(SnowCellKernels, SnowFractionFollowsTheTransitionZone) {
  struct Case {
    double temperature;
    bool openWater;
    double expected;
  };
  // T0R 0.5, transzone 1.
  const Case cases[] = {{1.5, false, 0}, {1.0, false, 0.25}, {0.5, false, 0.5}, {-0.5, false, 1},
                        {-20, false, 1}, {30, false, 0},     {-5, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temperature);
    EXPECT_DOUBLE_EQ(snow_cell::SnowFraction(c.temperature, 0.5, 1.0, c.openWater), c.expected);
  }
  // No transition zone: a sharp threshold.
  EXPECT_EQ(snow_cell::SnowFraction(0.5, 0.5, 0, false), 1);
  EXPECT_EQ(snow_cell::SnowFraction(0.50001, 0.5, 0, false), 0);
}

TEST(SnowCellKernels, PartitionAccumulatesSnowRainAndCanopyUnloading) {
  // T0R 0.5, transzone 1, T 0.5: half of the 8 mm falls as snow; 2 mm unloaded from the canopy.
  SnowCellInput in;
  in.temperature = 0.5;
  in.inputWater = 8;
  in.canopyUnload = 2;
  in.weight = 0.5;
  SnowCellState state{10, 1, 11, 0, 0, 0, 0};
  double fraction = -1;
  // A method number that melts nothing.
  EXPECT_EQ(CellStep(Parameters(15), HourlyStep(), in, state, nullptr, fraction), 0);
  EXPECT_EQ(fraction, 0.5);
  EXPECT_EQ(in.snowfall, 6);
  EXPECT_EQ(in.rainfall, 4);
  EXPECT_EQ(in.inputWater, 8);
  EXPECT_EQ(state.solid, 13);
  EXPECT_EQ(state.liquid, 3);
  EXPECT_EQ(state.total, 16);

  // The glacier's snow takes the partition that the own snow left and changes nothing of it.
  SnowCellInput glacier = in;
  glacier.glacier = true;
  glacier.weight = 1;
  glacier.inputWater = 100;
  SnowCellState onGlacier{};
  EXPECT_EQ(CellStep(Parameters(15), HourlyStep(), glacier, onGlacier, nullptr, fraction), 0);
  EXPECT_EQ(onGlacier.solid, 6);
  EXPECT_EQ(onGlacier.liquid, 4);
  EXPECT_EQ(glacier.inputWater, 100);
  EXPECT_EQ(glacier.snowfall, 6);
}

TEST(SnowCellKernels, DepositionIndexRaisesOrRemovesTheSnowfall) {
  struct Case {
    int method;
    double index;
    double snowfall, inputWater;
  };
  // All snow (T -3), 10 mm.
  const Case cases[] = {
      {9, -1, 0, 0},          // the whole snowfall removed, the input water lowered by it
      {9, 0.5, 15, 15},       // raised by half
      {7, 0.5, 15, 15},       // energy-balance method with deposition
      {1, 0.5, 10, 10},       // method without deposition index
      {10, kNodata, 10, 10},  // a cell without an index keeps its snowfall
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " index " << c.index);
    SnowCellInput in;
    in.temperature = -3;
    in.inputWater = 10;
    in.depositionIndex = c.index;
    SnowCellState state{};
    Step(Parameters(c.method), HourlyStep(), in, state);
    EXPECT_DOUBLE_EQ(in.snowfall, c.snowfall);
    EXPECT_DOUBLE_EQ(in.inputWater, c.inputWater);
    // (The energy-balance method also sublimates.)
    if (c.method != 7) {
      EXPECT_DOUBLE_EQ(state.solid, c.snowfall);
    }
  }
}

TEST(SnowCellKernels, IndexMethodsMeltAboveT0Only) {
  struct Case {
    int method;
    double temperature;
    double expected;  // mm, before the weight 0.5
  };
  // DDF 3, WMFconst 0.5, WMFwind 0.2, wind 3, spd 24, RMF 2, radiation factor 1, dry steps.
  const double x = 4;
  const Case cases[] = {
      {1, x, x * 3 / 24},
      {8, x, x * 3 / 24},
      {9, x, x * 3 / 24},
      {10, x, x * 3 / 24},
      {2, x, x * 1.1 / 24},
      {12, x, x * 1.1 / 24},
      {13, x, x * 1.1 / 24},
      {14, x, x * 1.1 / 24},
      {3, x, x * 2 / 24},
      {4, x, x * 2 / 24},
      {15, x, 0},
      {0, x, 0},
      {1, 0, 0},
      {2, 0, 0},
      {3, 0, 0},
      {1, -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " T " << c.temperature);
    SnowCellInput in;
    in.temperature = c.temperature;
    in.wind = 3;
    in.weight = 0.5;
    SnowCellState state{50, 2, 52, 0, 0, 0, 0};
    EXPECT_NEAR(Step(Parameters(c.method), HourlyStep(), in, state), c.expected * 0.5, 1e-14);
    // The potential is returned; the caller moves it between the storages.
    EXPECT_EQ(state.solid, 50);
    // At T0 the refreezing of methods 3 and 4 is |T - T0| = 0: nothing freezes.
    EXPECT_EQ(state.liquid, 2);
  }
}

TEST(SnowCellKernels, RainOnSnowTakesTheWetFormulaAboveTheDryLimit) {
  // Hourly: a step is dry up to 2.4 / 24 = 0.1 mm of input water. T 2 °C, wind 3 m/s.
  SnowParameters p = Parameters(3);
  SnowStepValues s = HourlyStep();
  const auto melt = [&](int method, double water, double radiationFactor, double vapour) {
    p.method = method;
    SnowCellInput in;
    in.temperature = 2;
    in.wind = 3;
    in.inputWater = water;
    in.radiationFactor = radiationFactor;
    in.vapourPressure = vapour;
    p.T0R = -5;  // all rain
    SnowCellState state{50, 0, 50, 0, 0, 0, 0};
    return Step(p, s, in, state);
  };
  EXPECT_DOUBLE_EQ(melt(3, 2.4 / 24, 1, 0), 2 * 2.0 / 24);
  // The radiation correction enters the dry melt as (factor + 1) / 2.
  EXPECT_DOUBLE_EQ(melt(3, 0, 1.5, 0), 1.5 * 2 * 2.0 / 24);
  // Wet: the hand computations of reference.py.
  EXPECT_NEAR(melt(3, 10, 1, 0), 0.336648898642, 1e-11);
  EXPECT_NEAR(melt(4, 10, 1, 7.0), 0.323285498489, 1e-11);
}

TEST(SnowCellKernels, MethodsThreeAndFourRefreezeSeasonally) {
  // R = w * |CRFR * RMF * (T - T0) / spd| = 0.5 * 0.05 * 2 * 6 / 24 = 0.0125 mm.
  struct Case {
    int method;
    double liquid;
    double solidAfter, liquidAfter;
  };
  const Case cases[] = {
      {3, 1, 10.0125, 0.9875},
      {4, 0.01, 10.01, 0},  // less liquid than the demand: all of it freezes
      {1, 1, 10, 1},        // the plain degree-day method does not refreeze
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SnowCellInput in;
    in.temperature = -6;
    in.weight = 0.5;
    SnowCellState state{10, c.liquid, 10 + c.liquid, 0, 0, 0, 0};
    EXPECT_EQ(Step(Parameters(c.method), HourlyStep(), in, state), 0);
    EXPECT_NEAR(state.solid, c.solidAfter, 1e-14);
    EXPECT_NEAR(state.liquid, c.liquidAfter, 1e-14);
  }
}

TEST(SnowCellKernels, SeasonalValueAndVapourPressures) {
  const double low = 0.5, high = 2.5, amplitude = 1.0;
  EXPECT_NEAR(snow_cell::SeasonalValue(low, high, 80), 1.5, 1e-15);
  EXPECT_NEAR(snow_cell::SeasonalValue(low, high, 171), high, 1e-4 * amplitude);
  EXPECT_NEAR(snow_cell::SeasonalValue(low, high, 354), low, 1e-4 * amplitude);
  // Murphy and Koop (2005): 2.599 hPa over ice at -10 °C.
  EXPECT_NEAR(snow_cell::SaturationVapourPressureIce(-10), 2.5946, 1e-4);
  EXPECT_NEAR(snow_cell::SaturationVapourPressureIce(-10) / 2.599, 1, 0.002);
  // The air of the energy balance: over ice at -10 °C agrees with the published value too, and
  // both forms meet at the melting point.
  EXPECT_NEAR(snow_cell::SaturationVapourPressureAir(-10) / 2.599, 1, 0.002);
  EXPECT_NEAR(snow_cell::SurfaceVapourPressure(263.16), snow_cell::SaturationVapourPressureAir(-10), 1e-12);
  EXPECT_NEAR(snow_cell::SaturationVapourPressureAir(1e-9), snow_cell::SaturationVapourPressureAir(0), 1e-3);
}

TEST(SnowCellKernels, IceBulbTemperatureIsTheRootOfThePsychrometricEquation) {
  struct Case {
    double temperature, humidity, elevation, root;
  };
  // Roots by bisection in reference.py.
  const Case cases[] = {
      {1, 0.9, 1500, 0.335082}, {5, 0.05, 0, -2.063905}, {0.5, 0.3, 4000, -4.855413}, {20, 0.0, 0, 5.668350}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.temperature << " " << c.humidity << " " << c.elevation);
    const double ea = snow_cell::SaturationVapourPressureAir(c.temperature) * c.humidity;
    EXPECT_NEAR(snow_cell::IceBulbTemperature(c.temperature, ea, c.elevation), c.root, 0.025);
  }
  // A scan of air temperatures, humidities and elevations: the equation changes sign within
  // 0.025 K of the result.
  for (double t : {0.01, 0.5, 2.0, 5.0, 12.0, 30.0}) {
    for (double rh : {0.0, 0.05, 0.3, 0.7, 1.0}) {
      for (double z : {0.0, 2500.0, 4000.0}) {
        SCOPED_TRACE(testing::Message() << t << " " << rh << " " << z);
        const double ea = std::max(snow_cell::SaturationVapourPressureAir(t) * rh, 0.01);
        const double p = 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);
        const auto g = [&](double tw) {
          return 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) - 0.00066 * p * (1 + 0.00115 * tw) * (t - tw) -
                 ea;
        };
        const double tw = snow_cell::IceBulbTemperature(t, snow_cell::SaturationVapourPressureAir(t) * rh, z);
        ASSERT_TRUE(std::isfinite(tw));
        EXPECT_LE(g(tw - 0.025), 0);
        EXPECT_GE(g(tw + 0.025), 0);
      }
    }
  }
}

TEST(SnowCellKernels, MeltingPackAbsorbsTheNetFluxAndMeltsIt) {
  SnowCellInput in = MeltingInput();
  SnowCellState state{100, 0, 100, 273.16, 273.16, 0.7, 0};
  const double melt = Step(Parameters(5), HourlyStep(), in, state);
  EXPECT_NEAR(state.energyBalance, 93.6144084303, 1e-9);
  EXPECT_NEAR(melt, 0.9985536899, 1e-9);
  EXPECT_NEAR(melt, state.energyBalance * 3600 / 337500, 1e-12);
  EXPECT_EQ(state.snowTemperature, 273.16);
  EXPECT_EQ(state.surfaceTemperature, 273.16);
  // Condensation (latent flux above 0) leaves the storages and the evaporation as they came.
  EXPECT_EQ(state.solid, 100);
  EXPECT_EQ(state.snowEvaporation, 0.7);
  EXPECT_FALSE(state.evaporationComputed);

  // The scaling of the energy balance scales the flux and the melt.
  SnowParameters scaled = Parameters(5);
  scaled.EnBalScaling = 0.5;
  SnowCellInput again = MeltingInput();
  SnowCellState half{100, 0, 100, 273.16, 273.16, 0, 0};
  EXPECT_NEAR(Step(scaled, HourlyStep(), again, half), 0.5 * melt, 1e-12);
}

TEST(SnowCellKernels, SplitStepWeightEntersTwiceAsTheFormulasSay) {
  // Day part of a long step, weight 0.5: the pack warms by w * dt * Q and the result is M * w.
  SnowStepValues daily = HourlyStep();
  daily.stepsPerDay = 1;
  daily.interval = 1440;
  SnowCellInput in = MeltingInput();
  in.weight = 0.5;
  in.radiation = 300 * 24;
  SnowCellState state{100, 0, 100, 273.16, 273.16, 0, 0};
  const double melt = Step(Parameters(5), daily, in, state);
  EXPECT_NEAR(melt, 0.5 * 0.5 * state.energyBalance * 1440 * 60 / 337500, 1e-12);

  // Air too dry for melt (ice bulb below 0): E = w * (E - w * dt * Q / Ls).
  SnowCellInput dry = MeltingInput();
  dry.humidity = 0.2;
  dry.weight = 0.5;
  dry.radiation = 300 * 24;
  SnowCellState cold{100, 0, 100, 273.16, 273.16, 0, 0};
  const double ea = snow_cell::SaturationVapourPressureAir(5) * 0.2;
  const double latent = 32.82 * (0.18 + 0.098 * 2) * (ea - 6.1071);
  const double flux = NetFlux(dry, 1440, 273.16, 6.1071);
  EXPECT_EQ(Step(Parameters(5), daily, dry, cold), 0);
  const double expected = 0.5 * (0.5 * 86400 * latent / 2835500 - 0.5 * 86400 * flux / 2835500);
  EXPECT_NEAR(cold.snowEvaporation, -expected, 1e-9);
  EXPECT_TRUE(cold.evaporationComputed);
  EXPECT_NEAR(cold.solid, 100 + expected, 1e-9);
  EXPECT_EQ(cold.energyBalance, 0);
}

TEST(SnowCellKernels, ColdPackFindsItsSurfaceTemperatureAndConservesWater) {
  struct Case {
    double temperature, humidity, cloudiness, radiation, wind, liquid, albedo;
  };
  const Case cases[] = {
      {-5, 0.8, 0.1, 0, 1, 0, 0.8},     {-15, 0.5, 0.0, 0, 0.5, 0, 0.8},
      {-25, 0.9, 0.9, 0, 4, 0, 0.8},    {-2, 0.3, 0.5, 0, 6, 0, 0.8},
      {-1, 0.95, 1.0, 0, 0, 0, 0.8},    {-8, 0.6, 0.3, 50, 2, 0, 0.8},
      {-30, 0.2, 0.0, 0, 8, 0, 0.8},    {-0.5, 0.9, 0.4, 300, 2, 0, 0.8},
      {-4, 0.8, 0.1, 0, 1, 0.5, 0.8},    // wet pack
      {-10, 0.1, 0, 0, 0, 0, 0.8},       // dry calm night: at the 13 K limit
      {-0.5, 0.9, 0.4, 600, 2, 0, 0.3},  // sunny: at the melting point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "T " << c.temperature << " liquid " << c.liquid);
    SnowCellInput in;
    in.temperature = c.temperature;
    in.humidity = c.humidity;
    in.cloudiness = c.cloudiness;
    in.radiation = c.radiation;
    in.wind = c.wind;
    in.albedo = c.albedo;
    in.elevation = 1200;
    SnowCellState state{40, c.liquid, 40 + c.liquid, 268, kNodata, 0, 5};
    const double before = state.solid + state.liquid;
    EXPECT_EQ(Step(Parameters(5), HourlyStep(), in, state), 0);
    EXPECT_EQ(state.energyBalance, 0);
    EXPECT_NEAR(state.solid + state.liquid + state.snowEvaporation, before, 1e-12);
    EXPECT_TRUE(state.evaporationComputed);
    EXPECT_EQ(state.total, state.solid + state.liquid);
    EXPECT_LE(state.snowTemperature, 273.16);
    const double tk = c.temperature + 273.16;
    const double ts = state.surfaceTemperature;
    const double flux = NetFlux(in, 60, ts, IceSurfaceVapour(ts));
    if (c.liquid > 0) {
      // Liquid water holds the surface at the melting point.
      EXPECT_EQ(ts, 273.16);
    } else if (ts == 273.16) {
      // The balance lies above the melting point.
      EXPECT_GT(flux, -0.25);
    } else if (ts == tk - 13) {
      // The balance lies more than 13 K below the air.
      EXPECT_LT(flux, 0.25);
    } else {
      EXPECT_LE(std::fabs(flux), 0.25) << "Ts " << ts;
    }
  }
}

TEST(SnowCellKernels, ColdPackWithLiquidRefreezesWhatTheFluxDemands) {
  // A clear cold night on a wet pack: the surface stays at 273.16 K and R = -dt * F / Lf freezes.
  SnowCellInput in;
  in.temperature = -6;
  in.humidity = 0.7;
  in.cloudiness = 0;
  in.wind = 1;
  in.albedo = 0.8;
  SnowCellState state{40, 5, 45, 272, 270, 0, 0};
  Step(Parameters(5), HourlyStep(), in, state);
  const double flux = NetFlux(in, 60, 273.16, 6.1071);
  ASSERT_LT(flux, 0);
  const double sublimation =
      3600 * 32.82 * (0.18 + 0.098) * (snow_cell::SaturationVapourPressureAir(-6) * 0.7 - 6.1071) / 2835500;
  const double refrozen = -3600 * flux / 337500;
  EXPECT_EQ(state.surfaceTemperature, 273.16);
  EXPECT_NEAR(state.liquid, 5 - refrozen, 1e-12);
  EXPECT_NEAR(state.solid, 40 + sublimation + refrozen, 1e-12);
  EXPECT_NEAR(state.snowEvaporation, -sublimation, 1e-15);
}

TEST(SnowCellKernels, CellsWithoutSolidSnowForgetTheirTemperatures) {
  for (double temperature : {-5.0, 5.0}) {
    for (int method : {5, 1}) {
      SCOPED_TRACE(testing::Message() << "T " << temperature << " method " << method);
      SnowCellInput in = MeltingInput();
      in.temperature = temperature;
      // Liquid water alone is left as it is.
      SnowCellState state{0, 3, 3, 270, 268, 0.25, 12};
      EXPECT_EQ(Step(Parameters(method), HourlyStep(), in, state), 0);
      EXPECT_EQ(state.liquid, 3);
      EXPECT_EQ(state.snowEvaporation, 0.25);
      EXPECT_FALSE(state.evaporationComputed);
      EXPECT_EQ(state.energyBalance, 12);
      if (method == 5 || temperature > 0) {
        EXPECT_EQ(state.snowTemperature, kNodata);
        EXPECT_EQ(state.surfaceTemperature, kNodata);
      }
    }
  }
}

TEST(SnowCellKernels, GivenSurfaceTemperatureIsTakenAsItIs) {
  struct Case {
    double air, given, surface;
  };
  // Degrees below 100, kelvin above; never above the melting point.
  const Case cases[] = {{-6, -4, 269.16}, {-6, 265, 265}, {-6, 300, 273.16}, {5, 270, 270}, {5, 2, 273.16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.air << " " << c.given);
    SnowCellInput in = MeltingInput();
    in.temperature = c.air;
    in.surfaceTemperatureGiven = true;
    in.surfaceTemperature = c.given;
    SnowCellState state{50, 0, 50, 270, 0, 0, 0};
    Step(Parameters(5), HourlyStep(), in, state);
    EXPECT_DOUBLE_EQ(state.surfaceTemperature, c.surface);
    // The warm branch takes the given surface in the fluxes, with the vapour pressure of melting ice.
    if (c.air > 0) {
      EXPECT_NEAR(state.energyBalance, NetFlux(in, 60, c.surface, 6.1071), 1e-9);
    }
  }
}

TEST(SnowCellKernels, SnowLayersFollowTheSolidStorageOfTheOwnSnow) {
  // Snowfall, then sublimation on a cold pack with weight 0.5 (night part of a long step): what
  // the layers receive equals the change of the solid storage.
  SnowParameters p = Parameters(5);
  p.layersBound = true;
  SnowStepValues daily = HourlyStep();
  daily.stepsPerDay = 1;
  daily.interval = 1440;
  SnowCellInput in;
  in.temperature = -8;
  in.humidity = 0.3;
  in.wind = 3;
  in.inputWater = 4;
  in.weight = 0.5;
  SnowCellState state{20, 0, 20, 265, 264, 0, 0};
  RecordedLayers layers;
  Step(p, daily, in, state, &layers);
  ASSERT_EQ(layers.calls.size(), 2u);
  EXPECT_EQ(layers.calls[0].weight, 0.5);
  EXPECT_EQ(layers.calls[0].amount, 4);
  EXPECT_EQ(layers.calls[0].temperature, -8);
  EXPECT_LT(layers.calls[1].amount, 0);
  EXPECT_NEAR(layers.Sum(), state.solid - 20, 1e-12);

  // Methods 3 and 4 refreeze into the layers only without heat transfer.
  SnowParameters index = Parameters(3);
  index.layersBound = true;
  SnowCellInput frost;
  frost.temperature = -6;
  frost.weight = 0.5;
  SnowCellState wet{10, 1, 11, 0, 0, 0, 0};
  RecordedLayers refrozen;
  Step(index, HourlyStep(), frost, wet, &refrozen);
  EXPECT_NEAR(refrozen.Sum(), wet.solid - 10, 1e-15);
  index.heatTransfer = true;
  RecordedLayers none;
  SnowCellState wetAgain{10, 1, 11, 0, 0, 0, 0};
  Step(index, HourlyStep(), frost, wetAgain, &none);
  EXPECT_TRUE(none.calls.empty());

  // The glacier's snow never reaches the layers.
  SnowCellInput glacier = in;
  glacier.glacier = true;
  glacier.snowfall = 4;
  SnowCellState onGlacier{20, 0, 20, 265, 264, 0, 0};
  RecordedLayers untouched;
  Step(p, daily, glacier, onGlacier, &untouched);
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(SnowCellKernels, SoilModelTakesThePackWithHeatTransferAndLayers) {
  // With heat transfer and snow layers the soil model melts the own snow: no melt, no refreezing,
  // the pack temperature stays as it came.
  SnowParameters p = Parameters(5);
  p.layersBound = true;
  p.heatTransfer = true;
  SnowCellInput in = MeltingInput();
  SnowCellState state{100, 0, 100, 271, 273.16, 0, 0};
  RecordedLayers layers;
  EXPECT_EQ(Step(p, HourlyStep(), in, state, &layers), 0);
  EXPECT_EQ(state.snowTemperature, 271);
  EXPECT_NEAR(state.energyBalance, 93.6144084303, 1e-9);

  SnowCellInput cold;
  cold.temperature = -6;
  cold.humidity = 0.7;
  SnowCellState wet{40, 5, 45, 272, 270, 0, 0};
  Step(p, HourlyStep(), cold, wet, &layers);
  EXPECT_EQ(wet.snowTemperature, 272);
  EXPECT_EQ(wet.liquid, 5);
  // Not held at the melting point: the surface finds its own temperature.
  EXPECT_LT(wet.surfaceTemperature, 273.16);

  // The glacier part keeps its own pack physics.
  SnowCellInput glacier = MeltingInput();
  glacier.glacier = true;
  SnowCellState onGlacier{100, 0, 100, 273.16, 273.16, 0, 0};
  EXPECT_NEAR(Step(p, HourlyStep(), glacier, onGlacier, &layers), 0.9985536899, 1e-9);
}

}  // namespace

}  // namespace snow_cell_kernels_test
