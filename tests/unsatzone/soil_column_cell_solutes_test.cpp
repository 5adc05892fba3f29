// The soil cell's sub-step with two tracers on the kernel alone: over every internal step of the
// sub-step (a ponding storm, a storm without a pond, drains with baseflow) a non-evaporating
// tracer's pond and layers change by the input less the runoff values the cell reports, and an
// evaporating tracer at one concentration in the rain and the soil shows it in every runoff that
// carries water. The runoff values describe the whole sub-step, not its last internal step.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column_cell.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace soil_column_cell_solutes_test {

namespace {

using namespace soil_column;

constexpr int kLayers = 10;

// Ten layers of 0.1 m of a loam that conducts fast (1e-4 m/s: several internal steps an hour).
SoilHydraulics Loam() {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_cell_solutes_test.xml", 0);
  soil_table_entry soil(1);
  std::ostringstream text;
  text << "1 loam MultipleHorizons { layers = " << kLayers
       << "; ksat = 1e-4; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; "
       << "PMacroThresh = 0; MacroCapacity = 0; CapacityRedu = 1; MacroDepth = 0.5; }";
  soil_table_entry::ReadNewFormat(soil, &diag, text.str());
  return HydraulicsOf(soil);
}

// A cell of 100 m in an hourly step of adaptive internal steps, draining to its channel.
void HourlyCellOf(const SoilHydraulics& soil, SoilCellParameters& p) {
  p.column.soil = &soil;
  p.column.cellSize = 100;
  p.column.channelDensity = 1;
  p.column.tanBeta = 0.2;
  p.interval = 60;
  p.adaptiveSteps = true;
  p.minStep = 60;
  p.reductionFactor = 2;
  p.kelsqlat = 1;
}

TEST(SoilColumnCellSolutes, RunoffValuesOfTheSubStepCloseTheTracerBalanceOverItsInternalSteps) {
  struct Case {
    const char* what;
    int tableLayer;
    double water;  // mm of the sub-step
    bool pond;
    double pondMax;
    int drainageLayer;
  };
  const Case cases[] = {
      {"ponding storm", 4, 600, true, 5, 0},
      {"storm without a pond", 4, 500, false, 0, 0},
      {"drains and baseflow", 3, 5, false, 0, 2},
  };
  constexpr double kUniform = 0.7;
  constexpr double kInput = 2.0;  // of the non-evaporating tracer
  const SoilHydraulics soil = Loam();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SoilCellWorkspace work(kLayers, 1);
    SoilCellParameters p;
    SoilCellInputs in;
    SoilCellState state;
    SoilCellOutputs out;
    work.Size(p, in, state, out);
    HourlyCellOf(soil, p);
    p.pond = k.pond;
    p.pondMax = k.pondMax;
    if (k.drainageLayer > 0) {
      p.column.drainageLayer = k.drainageLayer;
      p.column.drainDistance = 10;
    }
    in.surfaceHeight = 100;
    in.water = k.water;
    work.column.Load(soil, in.surfaceHeight);
    EquilibriumTheta(soil, work.column.h.data(), kLayers, k.tableLayer, state.theta.data());
    const SearchResult found =
        GroundwaterSearch(soil, work.column.h.data(), state.theta.data(), kLayers, 0, false);
    state.level = GroundwaterLayerOf(found.level, kLayers);
    state.tableDistance = found.distance;
    state.thetaInLevel = found.thetaInLevel;

    // The evaporating tracer at 0.7 everywhere; the non-evaporating one at 1.5 per mm of water.
    std::vector<double> uniform(kLayers + 1, kUniform);
    std::vector<double> mass(kLayers + 1, 0.0);
    for (int j = 1; j <= kLayers; ++j) mass[j] = 1.5 * state.theta[j] * 100;
    state.solutes.resize(2);
    state.solutes[0].tracer.evaporating = true;
    state.solutes[0].input = kUniform;
    state.solutes[0].chi = uniform.data();
    state.solutes[1].tracer.evaporating = false;
    state.solutes[1].input = kInput;
    state.solutes[1].chi = mass.data();
    double before = 0;
    for (double m : mass) before += m;

    SoilCellStep(p, in, state, out, work, nullptr);
    ASSERT_GT(out.internalSteps, 1);

    // Non-evaporating: the masses the runoff values report are what the column lost.
    const SoilCellSolute& sal = state.solutes[1];
    double after = 0;
    for (double m : mass) after += m;
    const double input = kInput * k.water;
    const double leaving = sal.direct + sal.interflow + sal.baseflow + sal.exfiltration;
    EXPECT_NEAR(after, before + input - leaving, 1e-9 * (before + input));
    // Evaporating: every runoff with water carries 0.7; the column keeps it.
    const SoilCellSolute& uni = state.solutes[0];
    for (int j = 0; j <= kLayers; ++j) EXPECT_NEAR(uniform[j], kUniform, 1e-12) << j;
    if (out.direct > 0) {
      EXPECT_NEAR(uni.direct, kUniform, 1e-12);
    }
    if (out.interflow + out.drainage > 0) {
      EXPECT_NEAR(uni.interflow, kUniform, 1e-12);
    }
    if (out.baseflow > 0) {
      EXPECT_NEAR(uni.baseflow, kUniform, 1e-12);
    }

    const std::string what = k.what;
    if (what == "ponding storm") {
      // The pond runs over in the storm's internal steps: its tracer goes with that water.
      EXPECT_GT(out.direct, 100);
      EXPECT_GT(sal.direct, 0);
    } else if (what == "storm without a pond") {
      EXPECT_GT(out.direct, 0);
      EXPECT_GT(sal.direct, 0);
    } else {
      EXPECT_GT(out.drainage, 0);
      EXPECT_GT(out.baseflow, 0);
      EXPECT_GT(sal.interflow, 0);
      EXPECT_GT(sal.baseflow, 0);
    }
  }
}

// Water that stood on the surface enters the column with the tracer it holds: over the sub-step the
// non-evaporating tracer's pond and layers gain the rain's load at the rain's concentration and the
// surface water's at its own, less the runoff values; with or without a pond.
TEST(SoilColumnCellSolutes, SurfaceWaterEntersAtItsOwnConcentration) {
  struct Case {
    const char* what;
    bool pond;
    bool surfaceStorage;  // else the silting-up model's runoff
  };
  const Case cases[] = {
      {"surface water, no pond", false, true},
      {"surface water, pond", true, true},
      {"silting-up runoff into a pond", true, false},
  };
  constexpr double kRain = 0.5;
  constexpr double kSurface = 3.0;
  constexpr double kWater = 10;   // mm of rain
  constexpr double kStored = 40;  // mm of surface water
  const SoilHydraulics soil = Loam();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SoilCellWorkspace work(kLayers, 1);
    SoilCellParameters p;
    SoilCellInputs in;
    SoilCellState state;
    SoilCellOutputs out;
    work.Size(p, in, state, out);
    HourlyCellOf(soil, p);
    p.pond = k.pond;
    p.pondMax = 5;
    p.siltingUpIsSurfaceStorage = k.surfaceStorage;
    in.surfaceHeight = 100;
    in.water = kWater;
    in.siltingUp = kStored;
    work.column.Load(soil, in.surfaceHeight);
    EquilibriumTheta(soil, work.column.h.data(), kLayers, 6, state.theta.data());
    const SearchResult found =
        GroundwaterSearch(soil, work.column.h.data(), state.theta.data(), kLayers, 0, false);
    state.level = GroundwaterLayerOf(found.level, kLayers);
    state.tableDistance = found.distance;
    state.thetaInLevel = found.thetaInLevel;

    std::vector<double> mass(kLayers + 1, 0.0);
    for (int j = 1; j <= kLayers; ++j) mass[j] = 1.5 * state.theta[j] * 100;
    state.solutes.resize(1);
    SoilCellSolute& sal = state.solutes[0];
    sal.tracer.evaporating = false;
    sal.input = kRain;
    sal.siltingUpRuns = true;
    sal.siltingUp = kSurface;
    sal.chi = mass.data();
    double before = 0;
    for (double m : mass) before += m;

    SoilCellStep(p, in, state, out, work, nullptr);

    double after = 0;
    for (double m : mass) after += m;
    const double input = kRain * kWater + kSurface * kStored;
    const double leaving = sal.direct + sal.interflow + sal.baseflow + sal.exfiltration;
    EXPECT_NEAR(after, before + input - leaving, 1e-9 * (before + input));
    EXPECT_GT(out.infiltration, 0);
  }
}

}  // namespace

}  // namespace soil_column_cell_solutes_test
