// The soil cell's sub-step with three snow layers on its soil, run on the kernel alone: the pack
// warms, melts from its layers down into the soil and disappears, and over every sub-step the
// water of the cell (snow layers, soil, pond) closes against the input and the outflows to 1e-9 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/snow_layer_type.h"
#include "unsatzone/soil_column_cell.h"
#include "unsatzone/soil_dump.h"
#include "unsatzone/soil_table_hydraulics.h"
#include "unsatzone/soil_table_thermal.h"

namespace soil_column_cell_snow_test {

namespace {

using namespace soil_column;

constexpr int kLayers = 10;
constexpr int kSnowLayers = 3;

// A record with its freezing tables, as a soil or as a snow type.
struct Record {
  explicit Record(const std::string& values) : entry(1) {
    std::ostringstream console;
    DiagStream diag(console, "soil_column_cell_snow_test.xml", 0);
    soil_table_entry::ReadNewFormat(entry, &diag, "1 record MultipleHorizons { " + values + " }");
    for (int l = 1; l <= entry.layers_total; ++l) entry.BuildFreezingTables(l, 1.22);
    hydraulics = HydraulicsOf(entry);
    thermal = heat_column::ThermalOf(entry, 0.5);
  }
  soil_table_entry entry;
  SoilHydraulics hydraulics;
  heat_column::ThermalSoil thermal;
};

// The soil and the snow type of the cells.
constexpr const char* kSoilRecord =
    "layers = 10; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
    "thickness = 0.1; DryHeatCapacity = 800; DryDensity = 1500; DryThermalConduct = 0.58;";
constexpr const char* kSnowRecord =
    "layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 20; Par_n = 3; thickness = 0.1; "
    "DryHeatCapacity = 2090; DryDensity = 300; DryThermalConduct = 0.3;";

struct SnowCell {
  SnowCell(const Record& soil, const Record& snow, bool pond)
      : type(snow_layer_column::SnowLayerTypeOf(snow.entry)), work(kLayers, 1, kSnowLayers) {
    work.Size(p, in, state, out);
    p.column.soil = &soil.hydraulics;
    p.column.cellSize = 100;
    p.column.channelDensity = 0.5;
    p.column.tanBeta = 0.2;
    p.column.snow = &snow.hydraulics;
    p.column.snowDrainageDensity = 1.0;
    // The suction and the conductivity of a snow layer see its liquid water only.
    p.column.iceFactorSnow = 1.0;
    p.interval = 60;
    p.pond = pond;
    p.pondMax = pond ? 5 : 0;
    p.heat.soil = &soil.thermal;
    p.heat.method = 11;
    p.heat.stepSeconds = 3600;
    p.heat.lowerTemperature = 2;
    p.snow.type = &type;
    p.snow.thermal = &snow.thermal;
    in.surfaceHeight = 100;
    work.column.Load(soil.hydraulics, in.surfaceHeight);
    EquilibriumTheta(soil.hydraulics, work.column.h.data(), kLayers, 6, state.theta.data());
    const SearchResult found =
        GroundwaterSearch(soil.hydraulics, work.column.h.data(), state.theta.data(), kLayers, 0, false);
    state.level = GroundwaterLayerOf(found.level, kLayers);
    state.tableDistance = found.distance;
    state.thetaInLevel = found.thetaInLevel;
    for (int j = 1; j <= kLayers; ++j) state.temperature[j] = 1;
    // A pack of 30 mm of frozen water per layer as the snow model leaves it: no thickness and no
    // density yet, at the temperature of fresh snow.
    for (int k = 1; k <= kSnowLayers; ++k) {
      state.snowFrozen[k] = 30;
      state.snowTemperature[k] = -5;
    }
  }
  double Water() const {
    double sum = state.pond;
    for (int k = 1; k <= kLayers; ++k) sum += state.theta[k] * work.column.dz[k] * 1000;
    for (int k = 1; k <= kSnowLayers; ++k) sum += state.snowFrozen[k] + state.snowLiquid[k];
    return sum;
  }
  snow_layer_column::SnowLayerType type;
  SoilCellWorkspace work;
  SoilCellParameters p;
  SoilCellInputs in;
  SoilCellState state;
  SoilCellOutputs out;
};

TEST(SoilColumnCellSnow, APackMeltsIntoTheSoilAndTheWaterOfTheCellCloses) {
  const Record soil(kSoilRecord);
  const Record snow(kSnowRecord);
  for (bool pond : {false, true}) {
    SCOPED_TRACE(pond ? "pond" : "no pond");
    SnowCell cell(soil, snow, pond);
    double pending = 0;  // released water of the previous sub-step, input of the next one
    double released = 0;
    double lateral = 0;
    const auto run = [&](int hours, double air, double rain) {
      cell.p.heat.airTemperature = air;
      cell.p.heat.macroporeTemperature = air;
      for (int h = 0; h < hours; ++h) {
        cell.in.water = rain + pending;
        const double before = cell.Water();
        SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
        const SoilCellOutputs& o = cell.out;
        const double gone = o.direct + o.interflow + o.drainage + o.baseflow + o.evaporation + o.snowReleased;
        ASSERT_NEAR(cell.Water() - before, cell.in.water - gone, 1e-9) << h;
        ASSERT_NEAR(cell.state.snowFrozen[0], cell.state.snowFrozen[1] + cell.state.snowFrozen[2] +
                                                  cell.state.snowFrozen[3], 1e-9);
        for (int k = 1; k <= kSnowLayers; ++k) {
          const bool present = cell.state.snowThickness[k] > 0;
          ASSERT_EQ(present, cell.state.snowFrozen[k] > 0) << "level " << k;
          if (present) {
            ASSERT_LE(cell.state.snowTemperature[k], 1e-12) << "level " << k;
          }
        }
        pending = o.snowReleased;
        released += o.snowReleased;
        lateral += o.snowLateral;
      }
    };
    run(24, -5, 0);
    // The cold pack keeps its layers and its ice; the upper two layers take their standard density
    // and keep their water (the lowest one may draw water from the soil).
    for (int k = 1; k <= kSnowLayers; ++k) EXPECT_GT(cell.state.snowThickness[k], 0) << k;
    EXPECT_GE(cell.state.snowFrozen[0], 90 - 1e-6);
    for (int k = 1; k <= 2; ++k) {
      EXPECT_NEAR(cell.state.snowDensity[k], 0.3, 1e-6) << k;
      EXPECT_NEAR(cell.state.snowFrozen[k] + cell.state.snowLiquid[k], 30, 1e-6) << k;
    }
    const double soilBefore = cell.Water() - cell.state.snowFrozen[0] - cell.state.snowLiquid[0];
    const double outBefore = released + lateral;
    run(24 * 20, 8, 0);
    EXPECT_LT(cell.state.snowFrozen[0], 1) << "the pack melts away";
    // Its 90 mm went into the soil or left the pack as released water or lateral outflow.
    const double soilAfter = cell.Water() - cell.state.snowFrozen[0] - cell.state.snowLiquid[0];
    EXPECT_GT(soilAfter - soilBefore + released + lateral - outBefore, 0);
  }
}

// A thread's workspace serves snow cells of different snow records in turn: each cell's step gives
// the numbers of a workspace of its own, to the last bit (the snow record's values that the column
// keeps from cell to cell are those of the cell's record).
TEST(SoilColumnCellSnow, AWorkspaceThatServedOtherSnowGivesTheSameNumbers) {
  const Record soil(kSoilRecord);
  const Record snow(kSnowRecord);
  const Record wetSnow(
      "layers = 3; ksat = 3e-4; theta_sat = 0.7; theta_res = 0.05; alpha = 12; Par_n = 2.5; thickness = 0.1; "
      "DryHeatCapacity = 2090; DryDensity = 400; DryThermalConduct = 0.4;");
  struct Case {
    const char* what;
    const Record* snow;
    double air;   // degrees
    double rain;  // mm
  };
  const Case cases[] = {
      {"cold pack", &snow, -5, 0},
      {"wet pack after it", &wetSnow, 3, 4},
      {"the first record again", &snow, 3, 4},
      {"the first record once more", &snow, -2, 1},
  };
  SoilCellWorkspace shared(kLayers, 1, kSnowLayers);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SnowCell cell(soil, *k.snow, false);
    cell.p.heat.airTemperature = k.air;
    cell.p.heat.macroporeTemperature = k.air;
    cell.in.water = k.rain;
    SnowCell alone(soil, *k.snow, false);
    alone.p.heat.airTemperature = k.air;
    alone.p.heat.macroporeTemperature = k.air;
    alone.in.water = k.rain;
    SoilCellStep(cell.p, cell.in, cell.state, cell.out, shared, nullptr);
    SoilCellStep(alone.p, alone.in, alone.state, alone.out, alone.work, nullptr);
    for (int j = 1; j <= kLayers; ++j) {
      EXPECT_EQ(cell.state.theta[j], alone.state.theta[j]) << j;
      EXPECT_EQ(cell.state.temperature[j], alone.state.temperature[j]) << j;
    }
    for (int level = 0; level <= kSnowLayers; ++level) {
      EXPECT_EQ(cell.state.snowThickness[level], alone.state.snowThickness[level]) << level;
      EXPECT_EQ(cell.state.snowLiquid[level], alone.state.snowLiquid[level]) << level;
      EXPECT_EQ(cell.state.snowTheta[level], alone.state.snowTheta[level]) << level;
    }
    EXPECT_EQ(cell.out.snowReleased, alone.out.snowReleased);
    EXPECT_EQ(cell.out.direct, alone.out.direct);
    EXPECT_EQ(cell.out.interflow, alone.out.interflow);
  }
}

// The snow model's surface over the pack: a positive energy balance warms the pack from the top at
// an air temperature of -5 degrees (warmer and with less ice than without it), the cell's water
// still closing; a pack of one layer takes at most what its water can take in the step,
// and the balance comes back limited; a balance of 0 under a cold surface holds the surface's
// temperature with the freezing n-factor.
TEST(SoilColumnCellSnow, TheSnowSurfaceSetsTheUpperBoundaryOfTheHeatSteps) {
  const Record soil(kSoilRecord);
  const Record snow(kSnowRecord);
  const auto hours = [&](SnowCell& cell, int count, double energy, double kelvin) {
    cell.p.heat.airTemperature = -5;
    cell.p.heat.macroporeTemperature = -5;
    cell.p.heat.nfFreezing = 0.8;
    cell.p.heat.nfThawing = 0.9;
    cell.p.heat.energyBalanceOn = true;
    double pending = 0;
    for (int h = 0; h < count; ++h) {
      cell.p.heat.energyBalance = energy;
      cell.p.heat.surfaceKelvin = kelvin;
      cell.in.water = pending;
      const double before = cell.Water();
      SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
      const SoilCellOutputs& o = cell.out;
      const double gone = o.direct + o.interflow + o.drainage + o.baseflow + o.evaporation + o.snowReleased;
      EXPECT_NEAR(cell.Water() - before, cell.in.water - gone, 1e-9) << h;
      pending = o.snowReleased;
    }
  };
  SnowCell cold(soil, snow, false);
  SnowCell warmed(soil, snow, false);
  hours(cold, 12, -9999, -9999);
  // No balance: the top layer's own temperature, the pack's at about -5 degrees.
  EXPECT_NEAR(cold.out.upperTemperature, -5, 1);
  EXPECT_EQ(cold.out.upperNFactor, 1);
  hours(warmed, 12, 150, 273.16);
  EXPECT_EQ(warmed.out.energyBalance, 150) << "three layers: no limit";
  EXPECT_EQ(warmed.out.upperNFactor, 0.9);
  EXPECT_GT(warmed.work.heat.T[warmed.work.column.top], cold.work.heat.T[cold.work.column.top] + 1);
  EXPECT_LT(warmed.state.snowFrozen[0], cold.state.snowFrozen[0]);

  // Under a cold surface and no balance the boundary is the surface, not below the air - 13.
  hours(cold, 1, 0, 263.16);
  EXPECT_NEAR(cold.out.upperTemperature, -10, 1e-12);
  EXPECT_EQ(cold.out.upperNFactor, 0.8);
  hours(cold, 1, 0, 200);
  EXPECT_EQ(cold.out.upperTemperature, -18);

  // One layer of 10 mm: its balance is limited and comes back so.
  SnowCell single(soil, snow, false);
  for (int k = 1; k < kSnowLayers; ++k) single.state.snowFrozen[k] = 0;
  single.state.snowFrozen[kSnowLayers] = 10;
  hours(single, 1, 5000, 273.16);
  ASSERT_EQ(single.work.column.top, 0);
  EXPECT_GT(single.out.energyBalance, 0);
  EXPECT_LT(single.out.energyBalance, 5000 * 0.5);
  EXPECT_GE(single.out.upperTemperature, 0);
  EXPECT_LE(single.out.upperTemperature, -5 + 13.0);
}

// The dump test of a column under snow layers sees the upper boundary its heat steps used: under a
// cold snow surface (263.16 K, freezing n-factor 0.8, air -5 degrees) the top layer cools below
// its start and below the air towards 0.8 x -10 degrees, which is no failure; compared with the
// air's boundary (1 x -5) every hour would fail the heat test at the top layer.
TEST(SoilColumnCellSnow, TheDumpTestComparesTheTopLayerWithTheSurfaceBoundaryUsed) {
  const Record soil(kSoilRecord);
  const Record snow(kSnowRecord);
  SnowCell cell(soil, snow, false);
  std::vector<soil_dump::DumpFailure> failures;
  soil_dump::CellDump dump;
  dump.Size(kLayers, kSnowLayers, 1);
  dump.failures = &failures;
  cell.p.dump = &dump;
  cell.p.heat.airTemperature = -5;
  cell.p.heat.macroporeTemperature = -5;
  cell.p.heat.nfFreezing = 0.8;
  cell.p.heat.nfThawing = 0.9;
  cell.p.heat.energyBalanceOn = true;
  cell.p.heat.energyBalance = 0;
  cell.p.heat.surfaceKelvin = 263.16;
  // The soil at the lower boundary's temperature: only the top changes.
  cell.p.heat.lowerTemperature = 1;
  double startTop = 0;
  for (int h = 0; h < 6; ++h) {
    cell.in.water = cell.out.snowReleased;
    SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
    if (h == 0) startTop = dump.snapshot.Heat(soil_dump::kTemperature, cell.work.column.top);
    ASSERT_LT(cell.work.column.top, 1) << "the pack stays";
    EXPECT_NEAR(dump.column.Tu, -10, 1e-12) << h;
    EXPECT_EQ(dump.column.nFactor, 0.8) << h;
    EXPECT_EQ(dump.column.Tu, cell.out.upperTemperature) << h;
  }
  EXPECT_LT(cell.work.heat.T[cell.work.column.top], std::min(startTop, -5.0) - 0.01) << "the top layer cools";
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first " << failures.front().name;
}

// A non-evaporating tracer at 1 mg/l in the rain, the snow layers and the soil: snow layers that
// take water (a cold pack refreezes rain or draws the soil's water up) or release it (a warm pack,
// also under rain and over two sub-steps that hand water on) hold the load of their water and of
// the water they released that has not reached the surface yet, to 1e-12 of it (or to the soil's
// own departure from 1 mg/l, whose water they draw up), the load moving with the water
// between them, the surface and the soil; the tracer of the cell (snow, surface, soil) changes by
// the rain's load less the runoff values, to 1e-12 of it.
TEST(SoilColumnCellSnow, TheSnowLayersHoldTheTracerOfTheWaterTheyGainOrRelease) {
  const Record soil(kSoilRecord);
  const Record snow(kSnowRecord);
  struct Case {
    const char* what;
    double air;
    double rain;  // mm per hour
    int hours;
    int subSteps;
    bool releases;  // the pack releases water; else it takes some (rain or the soil's)
  };
  const Case cases[] = {
      {"a cold pack refreezes rain", -8, 3, 6, 1, false},
      {"a warm pack releases water", 8, 0, 24 * 20, 1, true},
      {"a warm pack under rain", 6, 2, 24 * 4, 1, true},
      {"a warm pack hands water on between sub-steps", 8, 0.5, 24 * 4, 2, true},
      {"a cold pack draws water up from the soil", -5, 0, 6, 1, false},
  };
  constexpr double kDigits = 1e-12;
  for (const Case& k : cases) {
    for (bool pond : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (pond ? ", pond" : ", no pond"));
      SnowCell cell(soil, snow, pond);
      cell.p.heat.airTemperature = k.air;
      cell.p.heat.macroporeTemperature = k.air;
      cell.p.subSteps = k.subSteps;
      std::vector<double> chi(kLayers + 1, 0.0);
      for (int j = 1; j <= kLayers; ++j) chi[j] = cell.state.theta[j] * 100;
      double snowLoad = 90;  // 1 mg/l in the 90 mm of the pack
      cell.state.solutes.resize(1);
      SoilCellSolute& st = cell.state.solutes[0];
      st.tracer.evaporating = false;
      st.input = 1;
      st.chi = chi.data();
      st.snowLoad = &snowLoad;
      const auto snowWater = [&] {
        double water = 0;
        for (int l = 1; l <= kSnowLayers; ++l) water += cell.state.snowFrozen[l] + cell.state.snowLiquid[l];
        return water;
      };
      const auto load = [&] {
        double sum = snowLoad;
        for (double m : chi) sum += m;
        return sum;
      };
      double pending = 0;  // released, handed on to the next sub-step with its load in the pool
      double gained = 0;
      double lost = 0;
      double spread = 0;
      for (int h = 0; h < k.hours * k.subSteps; ++h) {
        // The sub-step's input is the hour's rain over its sub-steps and the water handed on.
        cell.in.water = k.rain + pending * k.subSteps;
        cell.in.carriedWater = pending * k.subSteps;
        const double before = load();
        const double held = snowWater();
        SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
        const double leaving = st.direct + st.interflow + st.baseflow + st.exfiltration;
        ASSERT_NEAR(load() - before, k.rain / k.subSteps - leaving, kDigits * before) << h;
        gained = std::max(gained, snowWater() - held);
        lost = std::max(lost, held - snowWater());
        pending = cell.out.snowReleased;
        // 1 mg/l: the load is the water, to the largest departure of the soil's layers from it so far
        // (the water drawn up from the soil brings their concentration).
        for (int j = 1; j <= kLayers; ++j) {
          spread = std::max(spread, std::abs(chi[j] / (cell.state.theta[j] * 100) - 1));
        }
        const double water = snowWater() + pending;
        ASSERT_NEAR(snowLoad, water, (spread + kDigits) * std::max(water, 1.0)) << h;
        ASSERT_GE(chi[0], -kDigits * 90) << h;
      }
      if (k.releases) {
        EXPECT_GT(lost, 0.1) << "the pack releases water";
      } else {
        EXPECT_GT(gained, 1) << "the pack takes water";
      }
    }
  }
}

}  // namespace

}  // namespace soil_column_cell_snow_test
