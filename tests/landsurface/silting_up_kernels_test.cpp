// The sealing kernels without a basin: hand values of grain size, rain energy, time since tillage
// and rain pause; the two steps of 20 mm/h of the built-in formulas (tests/fixtures/silting_up/
// reference.py); and the water of a cell closing for every capacity.
#include "landsurface/silting_up_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

TEST(SiltingUpKernels, HandValuesOfGrainSizeEnergyTillageAndPause) {
  struct GrainCase {
    double sand, silt, clay, stones1;
    double expected;
  };
  const GrainCase grains[] = {
      {1, 0, 0, 0, 354.97},    // about sqrt(63 * 2000)
      {0, 1, 0, 0, 11.22},     // about sqrt(2 * 63)
      {0.6, 0.3, 0.1, 0, 61.706},
      {0.5, 0.5, 0, 0, 63.12},  // the geometric mean of both
  };
  for (const GrainCase& g : grains) {
    const double dg = MeanGrainSize(g.sand, g.silt, g.clay, g.stones1, 0, 0, 0);
    EXPECT_NEAR(dg, g.expected, 0.005) << g.sand << ' ' << g.silt;
  }
  EXPECT_NEAR(std::log10(MeanGrainSize(0, 0, 0, 0, 0, 0, 1)), 0.5 * 10.100370545117563, 1e-12);
  EXPECT_NEAR(std::log10(MeanGrainSize(0, 0, 1, 0, 0, 0, 0)), -0.5 * 1.0969100130080562, 1e-12);

  struct EnergyCase {
    double intensity, expected;
  };
  const EnergyCase energies[] = {{10, 20.62}, {76.2, 28.33}, {100, 28.33}, {0.05, 0}, {0, 0}, {1, 11.89}};
  for (const EnergyCase& e : energies) EXPECT_NEAR(RainEnergy(e.intensity), e.expected, 1e-9) << e.intensity;

  // Tillage on day 100 (days[0] = 100 - 366); then two tillage days 100 and 250.
  const int32_t one[] = {-266, 100};
  const int32_t two[] = {-116, 100, 250};
  const int32_t none[] = {-9999};
  struct TillageCase {
    int32_t day, count;
    const int32_t* days;
    double expected;
  };
  const TillageCase tillage[] = {
      {110, 1, one, 10}, {100, 1, one, 0.3}, {50, 1, one, 316}, {101, 1, one, 1},
      {50, 2, two, 166}, {100, 2, two, 0.3}, {200, 2, two, 100}, {250, 2, two, 0.3}, {300, 2, two, 50},
      {100, 0, none, 0},
  };
  for (const TillageCase& t : tillage) {
    EXPECT_DOUBLE_EQ(TimeSinceTillage(t.day, t.count, t.days), t.expected) << t.day << " count " << t.count;
  }

  EXPECT_DOUBLE_EQ(NextRainPause(2, 0.05, 60), 2 + 60 / 1440.0);
  EXPECT_DOUBLE_EQ(NextRainPause(2, 0, 1440), 3);
  EXPECT_EQ(NextRainPause(2, 0.051, 60), 0);
}

TEST(SiltingUpKernels, TwoHoursOfRainOnTilledSandyLoam) {
  // 20 mm/h for two steps of 60 min, sand 0.6, silt 0.3, clay 0.1, cover 0.2, 10 days after tillage,
  // the minimum rain pause above the cell's: the energy accumulates.
  const SiltingUpParameters defaults;
  const double dg = MeanGrainSize(0.6, 0.3, 0.1, 0, 0, 0, 0);
  const double capacities[2] = {32.7530, 18.6139};
  const double runoffs[2] = {0, 1.3861};
  double energy = 0;
  for (int step = 0; step < 2; ++step) {
    const double intensity = 20.0 / (60 / 60.0);
    const SealingCoefficients c = BuiltInCoefficients(defaults, dg, 0.6, 10, intensity);
    energy = KineticEnergy(intensity, c.energyPerMillimetre, 0.2, 60, 10, energy, true);
    const double capacity = InfiltrationCapacity(c.finalRate, c.initialRate, c.disposition, energy, 60);
    EXPECT_NEAR(capacity, capacities[step], 5e-5) << step;
    const SurfaceWater w = SealingRunoff(20, 0, capacity, true);
    EXPECT_NEAR(w.runoff, runoffs[step], 5e-5) << step;
    // Without tillage days: no energy and no runoff whatever the rain.
    EXPECT_EQ(SealingRunoff(20, 0, capacity, false).runoff, 0);
  }
  EXPECT_EQ(KineticEnergy(20, 23, 0.2, 60, 0, 500, true), 0);
  EXPECT_NEAR(KineticEnergy(20, 23, 0.2, 60, 10, 500, false), 20 * 23 * 0.8, 1e-12);
  // Without tillage the disposition is 0 and the capacity stays at its initial rate.
  const SealingCoefficients untilled = BuiltInCoefficients(defaults, dg, 0.6, 0, 20);
  EXPECT_EQ(untilled.disposition, 0);
  EXPECT_DOUBLE_EQ(InfiltrationCapacity(untilled.finalRate, 65, 0, 1000, 30), 32.5);
}

TEST(SiltingUpKernels, CellWaterCloses) {
  struct Case {
    double input, storage, capacity;
    bool tillage;
  };
  const Case cases[] = {{20, 0, 18.6, true}, {20, 3.25, 10, true}, {0, 0, 5, true},  {0, 2, 1, true},
                        {5, 1, 100, true},   {20, 3, 1, false},    {1e-9, 1e3, 0.7, true}};
  for (const Case& c : cases) {
    const SurfaceWater w = SealingRunoff(c.input, c.storage, c.capacity, c.tillage);
    EXPECT_NEAR(w.input + w.runoff, c.input + c.storage, 1e-12);
    EXPECT_EQ(w.storage, c.input + c.storage);
    EXPECT_GE(w.runoff, 0);
    EXPECT_LE(w.input, std::max(c.capacity, 0.0) + (c.tillage ? 0 : c.input + c.storage) + 1e-12);
  }
}

// The tracer of a cell's surface water: what arrives (the surface storage and the step's input at
// their concentrations), the mixed concentration the water holds, what the runoff takes and what goes
// on to the soil, whose loads add up to what arrived. max_conc 0 or less is no limit.
TEST(SiltingUpKernels, SurfaceTracerMixesAndKeepsTheLoad) {
  struct Case {
    const char* name;
    double storageConc, storage, inputConc, input, runoff, maxConc;
    bool evaporating;
    double held, runoffConc, soilConc;  // hand values
  };
  const Case cases[] = {
      // 10 mm at 2 and 30 mm at 1: 50 in 40 mm, 1.25; 8 mm run off at 1.25, 32 mm go on at 1.25.
      {"no limit", 2, 10, 1, 30, 8, 0, false, 1.25, 1.25, 1.25},
      {"negative limit is none", 2, 10, 1, 30, 8, -1, false, 1.25, 1.25, 1.25},
      {"limit above the mix", 2, 10, 1, 30, 8, 1000, false, 1.25, 1.25, 1.25},
      // The runoff leaves at 0.5: 4 of the 50 leave, 46 go on with 32 mm.
      {"limit below the mix", 2, 10, 1, 30, 8, 0.5, false, 1.25, 0.5, 46.0 / 32},
      // Rain alone, nothing stored: the rain's concentration.
      {"rain only", 7, 0, 1, 20, 5, 0, false, 1, 1, 1},
      // Surface water alone (no rain): its own concentration goes on.
      {"surface water only", 3, 12, 0, 0, 0, 0, false, 3, 0, 3},
      // All the water runs off: it takes all the load, whatever the limit.
      {"all runs off", 2, 10, 1, 30, 40, 0.5, false, 1.25, 1.25, 0},
      // No water: the concentration stays, nothing leaves.
      {"no water", 4, 0, 0, 0, 0, 0, false, 4, 0, 0},
      // An evaporating tracer: the water's concentration everywhere, no limit.
      {"evaporating", 2, 10, 1, 30, 8, 0.5, true, 1.25, 1.25, 1.25},
  };
  for (const Case& c : cases) {
    const SurfaceTracer t =
        SealingTracer(c.storageConc, c.storage, c.inputConc, c.input, c.runoff, c.maxConc, c.evaporating);
    EXPECT_NEAR(t.held, c.held, 1e-12) << c.name;
    EXPECT_NEAR(t.runoff, c.runoffConc, 1e-12) << c.name;
    EXPECT_NEAR(t.soil, c.soilConc, 1e-12) << c.name;
    if (!c.evaporating) {
      const double arrived = c.storageConc * c.storage + c.inputConc * c.input;
      const double onward = c.storage + c.input - c.runoff;
      if (c.storage + c.input > 0) {
        EXPECT_NEAR(t.runoff * c.runoff + t.soil * onward, arrived, 1e-12) << c.name;
      }
      if (c.maxConc > 0 && onward > 0) {
        EXPECT_LE(t.runoff, c.maxConc) << c.name;
      }
    }
  }
}

}  // namespace
