// The soil cell's sub-step run on the kernel alone, with no unsaturated zone around it: a table of
// cells (a dry column, a ponding storm, macropores on and off, roots in two land-use layers, drains,
// a column at rest), each of whose water balances closes to 1e-9 mm, and the values each case
// fixes by itself (the pond at its maximum, unstressed roots taking their potential, a column at
// rest keeping its water contents to 1e-12).
#include "unsatzone/soil_column_cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_table_hydraulics.h"
#include "unsatzone/soil_table_thermal.h"

namespace soil_column_cell_test {

namespace {

using namespace soil_column;

constexpr int kLayers = 10;
constexpr int kLanduse = 2;

// Ten loam layers of 0.1 m (theta_r 0.078, theta_s 0.43, alpha 3.6 1/m, n 1.56, Ks 2.889e-6 m/s).
SoilHydraulics Loam(double macroCapacity) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_cell_test.xml", 0);
  soil_table_entry soil(1);
  std::ostringstream text;
  text << "1 loam MultipleHorizons { layers = " << kLayers
       << "; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; "
       << "PMacroThresh = 0; MacroCapacity = " << macroCapacity << "; CapacityRedu = 1; MacroDepth = 0.5; }";
  soil_table_entry::ReadNewFormat(soil, &diag, text.str());
  return HydraulicsOf(soil);
}

// One cell: the kernel's structs, a column in equilibrium above a table at the top of layer
// tableLayer + 1, and the water it holds.
struct Cell {
  Cell(const SoilHydraulics& soil, int tableLayer) : work(kLayers, kLanduse) {
    work.Size(p, in, state, out);
    p.column.soil = &soil;
    p.column.cellSize = 100;
    p.interval = 60;
    in.surfaceHeight = 100;
    work.column.Load(soil, in.surfaceHeight);
    EquilibriumTheta(soil, work.column.h.data(), kLayers, tableLayer, state.theta.data());
    const SearchResult found =
        GroundwaterSearch(soil, work.column.h.data(), state.theta.data(), kLayers, 0, false);
    state.level = GroundwaterLayerOf(found.level, kLayers);
    state.tableDistance = found.distance;
    state.thetaInLevel = found.thetaInLevel;
  }
  double Water() const {
    double sum = state.pond;
    for (int k = 1; k <= kLayers; ++k) sum += state.theta[k] * work.column.dz[k] * 1000;
    return sum;
  }
  double Transpiration() const { return out.transpiration[1] + out.transpiration[2]; }
  SoilCellWorkspace work;
  SoilCellParameters p;
  SoilCellInputs in;
  SoilCellState state;
  SoilCellOutputs out;
};

LanduseRoots Roots(double depth) {
  LanduseRoots roots;
  roots.present = true;
  roots.rootDepth = depth;
  roots.rootDist = 1;
  roots.hReduDry = 3.45;
  roots.limitReduWet = 0.95;
  roots.tReduWet = 1;
  roots.coverage = 1;
  return roots;
}

// Counts the internal steps the kernel reports.
class StepCounter final : public InternalStepSink {
 public:
  void InternalStepDone(const SoilColumn&, int32_t steps) override {
    ++count;
    reported = steps;
  }
  int count = 0;
  int reported = 0;
};

TEST(SoilColumnCell, EveryCellOfTheTableClosesItsBalanceAndShowsItsProcess) {
  struct Case {
    const char* what;
    int tableLayer;
    double water;         // mm of the sub-step
    double transpiration1, transpiration2;  // mm of potential transpiration of the land-use layers
    bool secondLayer;     // the second land-use layer has roots
    bool pond;
    double pondMax;
    bool macropores;
    double macroCapacity;  // mm/h ("MacroCapacity")
    int drainageLayer;
    bool adaptive;
    double reduction;      // baseflow reduction factor
    double channelDensity;  // interflow of the layers above the table
  };
  const Case cases[] = {
      {"dry column", 9, 0, 0.5, 0, false, false, 0, false, 0, 0, false, 0, 1},
      {"ponding storm", 4, 200, 0, 0, false, true, 5, false, 0, 0, true, 1, 1},
      {"macropores on", 4, 30, 0, 0, false, false, 0, true, 20, 0, false, 1, 1},
      {"macropores off", 4, 30, 0, 0, false, false, 0, false, 20, 0, false, 1, 1},
      {"roots in two land-use layers", 4, 0, 0.2, 0.1, true, false, 0, false, 0, 0, false, 0, 1},
      {"drains", 3, 5, 0, 0, false, false, 0, false, 0, 2, true, 2, 1},
      {"column at rest", 4, 0, 0, 0, false, false, 0, false, 0, 0, false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const SoilHydraulics soil = Loam(k.macroCapacity);
    Cell cell(soil, k.tableLayer);
    if (std::string(k.what) == "dry column") {
      // Every layer just above its residual water content, the table at the bottom.
      for (int j = 1; j <= kLayers; ++j) cell.state.theta[j] = 0.078 + 0.002;
      cell.state.level = kLayers;
      cell.state.tableDistance = -1.0;
      cell.state.thetaInLevel = cell.state.theta[kLayers];
    }
    cell.p.landuse[1] = Roots(0.3);
    if (k.secondLayer) cell.p.landuse[2] = Roots(0.5);
    cell.in.potentialTranspiration[1] = k.transpiration1;
    cell.in.potentialTranspiration[2] = k.transpiration2;
    cell.in.water = k.water;
    cell.p.pond = k.pond;
    cell.p.pondMax = k.pondMax;
    cell.p.macropores = k.macropores;
    cell.p.adaptiveSteps = k.adaptive;
    cell.p.minStep = 60;
    cell.p.reductionFactor = k.reduction;
    cell.p.kelsqlat = 1;
    cell.p.column.channelDensity = k.channelDensity;
    cell.p.column.tanBeta = 0.2;
    if (k.drainageLayer > 0) {
      cell.p.column.drainageLayer = k.drainageLayer;
      cell.p.column.drainDistance = 10;
    }
    const std::vector<double> start = cell.state.theta;
    const double before = cell.Water();
    StepCounter counter;
    SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, &counter);
    const SoilCellOutputs& o = cell.out;
    EXPECT_EQ(counter.count, o.internalSteps);
    EXPECT_EQ(counter.reported, o.internalSteps);

    // The balance of the cell: what came in stayed in the column or the pond, or left it.
    const double out = o.direct + o.interflow + o.drainage + o.baseflow + o.evaporation + cell.Transpiration();
    EXPECT_NEAR(cell.Water() - before, k.water - out, 1e-9);
    for (int j = 1; j <= kLayers; ++j) {
      EXPECT_LE(cell.state.theta[j], 0.43 + 1e-12) << j;
      EXPECT_GE(cell.state.theta[j], 0.078 - 1e-12) << j;
    }
    EXPECT_GE(o.infiltration, 0);
    EXPECT_GE(o.excess, 0);

    const std::string what = k.what;
    if (what == "dry column") {
      // Nothing runs off a dry column and its roots hardly find water: the stress factor is the
      // share (0.002 / (theta at 3.45 m - 0.078)) of the dry-stress range.
      EXPECT_EQ(o.direct, 0);
      EXPECT_EQ(o.infiltration, 0);
      EXPECT_GT(cell.Transpiration(), 0);
      EXPECT_LT(cell.Transpiration(), 0.05 * k.transpiration1);
    } else if (what == "ponding storm") {
      // The storm fills the pond to its maximum; the rest runs off directly.
      EXPECT_DOUBLE_EQ(cell.state.pond, 5);
      EXPECT_GT(o.direct, 100);
      EXPECT_GT(o.infiltration, 0);
    } else if (what == "macropores on") {
      EXPECT_GT(o.macropore, 1);
    } else if (what == "macropores off") {
      EXPECT_EQ(o.macropore, 0);
    } else if (what == "roots in two land-use layers") {
      // Unstressed roots (between the dry-stress content and 0.95 of saturation) take their potential.
      EXPECT_NEAR(o.transpiration[1], 0.2, 1e-9);
      EXPECT_NEAR(o.transpiration[2], 0.1, 1e-9);
      EXPECT_DOUBLE_EQ(o.rootDepth, 0.5);
    } else if (what == "drains") {
      // The drains take their layer's lateral outflow; the interflow is what the other layers give.
      EXPECT_GT(o.drainage, 0);
      EXPECT_GE(o.interflow, 0);
    } else if (what == "column at rest") {
      for (int j = 1; j <= kLayers; ++j) EXPECT_NEAR(cell.state.theta[j], start[j], 1e-12) << j;
      for (double flow : {o.direct, o.interflow, o.drainage, o.baseflow, o.recharge, o.evaporation,
                          o.infiltration, o.macropore, o.transpiration[1]}) {
        EXPECT_NEAR(flow, 0, 1e-12);
      }
      EXPECT_EQ(cell.state.level, 5);
    }
  }
}

// The adaptive internal steps follow the layer that lets water pass fastest: layers whose
// conductivity cannot shorten the passage found so far are passed over, and the count is the one
// of a look at every layer (a soil whose curves' largest values are not known), also where the
// curves rise above 1 and the layers pass water quicker than their saturated conductivity.
TEST(SoilColumnCell, AdaptiveStepsAreThoseOfALookAtEveryLayer) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_cell_test.xml", 0);
  struct Case {
    const char* what;
    double ksat;   // m/s
    double scale;  // of every conductivity node
    double theta;  // of every layer
  };
  const Case cases[] = {
      {"slow loam", 2.889e-6, 1, 0.40},
      {"fast loam near saturation", 4e-5, 1, 0.42},
      // Near saturation a layer conducts almost ten times its saturated conductivity: a passage
      // of 0.1 m / 5e-6 m/s takes 20000 s at 1, about 2200 s there.
      {"loam of curves up to ten", 5e-6, 10, 0.4299},
      {"dry loam of curves up to ten", 5e-6, 10, 0.2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    soil_table_entry entry(1);
    std::ostringstream text;
    text << "1 loam MultipleHorizons { layers = " << kLayers << "; ksat = " << k.ksat
         << "; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }";
    soil_table_entry::ReadNewFormat(entry, &diag, text.str());
    SoilHydraulics soil = HydraulicsOf(entry);
    for (SoilLayerHydraulics& layer : soil.layer) {
      for (double& v : layer.kRel) v *= k.scale;
    }
    soil.ComputeLargestConductivities();
    SoilHydraulics unknown = soil;
    for (SoilLayerHydraulics& layer : unknown.layer) layer.largestRelConductivity = std::numeric_limits<double>::infinity();
    int steps[2] = {};
    for (int i = 0; i < 2; ++i) {
      Cell cell(i == 0 ? soil : unknown, kLayers);
      for (int j = 1; j <= kLayers; ++j) cell.state.theta[j] = k.theta;
      cell.p.adaptiveSteps = true;
      cell.p.minStep = 1;
      SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
      steps[i] = cell.out.internalSteps;
    }
    EXPECT_EQ(steps[0], steps[1]);
    if (std::string(k.what) == "loam of curves up to ten") {
      EXPECT_GT(steps[0], 1);
    }
  }
}

// The step count of a workspace that keeps the layers which cannot set it (for the soil's record
// values and the sub-step's length) is that of the plain look at the layers, to the step: one
// memo through soils of fast and slow layers, sub-steps of a minute to a day, dry to saturated
// columns, rain and none, tables from the top to the bottom, frozen layers, and a column whose
// layers excess ice changed.
TEST(SoilColumnCell, KeptSkippedLayersGiveTheStepCountOfThePlainLook) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_cell_test.xml", 0);
  struct Soil {
    double ksat;  // m/s of the upper layers
    double deeperKsat;
    double thickness;  // m
  };
  const Soil soils[] = {{2.889e-6, 2.889e-6, 0.1}, {2e-5, 5e-7, 0.1}, {6e-7, 5e-5, 0.05}, {1e-3, 1e-3, 0.2}};
  std::vector<SoilHydraulics> records;
  for (const Soil& s : soils) {
    soil_table_entry entry(1);
    std::ostringstream text;
    text << "1 soil MultipleHorizons { layers = 3 " << kLayers - 3 << "; ksat = " << s.ksat << " " << s.deeperKsat
         << "; theta_sat = 0.43 0.43; theta_res = 0.078 0.078; alpha = 3.6 3.6; Par_n = 1.56 1.56; thickness = "
         << s.thickness << " " << s.thickness << "; }";
    soil_table_entry::ReadNewFormat(entry, &diag, text.str());
    records.push_back(HydraulicsOf(entry));
  }
  SkippedPassages kept;
  int counted = 0;
  int several = 0;
  for (const SoilHydraulics& soil : records) {
    for (const double T : {60.0, 900.0, 3600.0, 86400.0}) {
      for (const double theta : {0.09, 0.3, 0.42, 0.43}) {
        for (const double water : {0.0, 5.0}) {
          for (const int g : {1, 2, 5, kLayers}) {
            for (const int variant : {0, 1, 2}) {  // plain, frozen, layers changed by excess ice
              Cell cell(soil, kLayers);
              cell.p.adaptiveSteps = true;
              cell.p.minStep = 1;
              cell.p.column.iceFactorSoil = 1;
              SoilColumn& col = cell.work.column;
              col.g = g;
              std::vector<double> th(kLayers + 2, theta);
              if (variant == 1) {
                col.heat = true;
                for (int k = 1; k <= kLayers; ++k) col.unfrozen[k] = 0.2 + 0.07 * k;
              }
              if (variant == 2) {
                col.heldSoil = nullptr;
                for (int k = 1; k <= kLayers; ++k) col.dz[k] *= 0.01;
              }
              const int plain = InternalStepCount(cell.p, col, th.data(), water, T, nullptr);
              const int fast = InternalStepCount(cell.p, col, th.data(), water, T, &kept);
              ASSERT_EQ(fast, plain) << "T " << T << ", ksat " << soil.layer[1].ksat << ", theta " << theta
                                     << ", water " << water << ", g " << g << ", variant " << variant;
              ++counted;
              if (plain > 1) ++several;
            }
          }
        }
      }
    }
  }
  // The table sets the step by many layers, and by none.
  EXPECT_GT(several, counted / 4);
  EXPECT_LT(several, counted);
}

// The per-layer sums of the control cell add up to the cell's totals: the transpiration of every
// layer with the soil evaporation, and the interflow without the drains' water.
TEST(SoilColumnCell, RecordedLayerSumsAddUpToTheCellsTotals) {
  const SoilHydraulics soil = Loam(0);
  Cell cell(soil, 2);
  cell.p.landuse[1] = Roots(0.4);
  cell.p.landuse[2] = Roots(0.2);
  cell.in.potentialTranspiration[1] = 0.3;
  cell.in.potentialTranspiration[2] = 0.1;
  cell.in.potentialEvaporation = 0.05;
  cell.in.water = 3;
  cell.p.recordLayers = true;
  cell.p.column.channelDensity = 1;
  cell.p.column.tanBeta = 0.2;
  cell.p.column.drainageLayer = 3;
  cell.p.column.drainDistance = 10;
  cell.p.adaptiveSteps = true;
  cell.p.minStep = 60;
  SoilCellStep(cell.p, cell.in, cell.state, cell.out, cell.work, nullptr);
  const SoilCellOutputs& o = cell.out;
  double taken = 0;
  double lateral = 0;
  for (int k = 0; k <= kLayers; ++k) taken += o.layerTranspiration[k];
  for (int k = 1; k <= kLayers; ++k) lateral += o.layerInterflow[k];
  EXPECT_NEAR(taken, cell.Transpiration() + o.evaporation, 1e-9);
  EXPECT_NEAR(lateral, o.interflow, 1e-9);
  EXPECT_GT(o.evaporation, 0);
}

// The loam of Loam() as a soil record with its freezing tables, for the heat transfer.
struct ThermalLoam {
  ThermalLoam() : entry(1) {
    std::ostringstream console;
    DiagStream diag(console, "soil_column_cell_test.xml", 0);
    std::ostringstream text;
    text << "1 loam MultipleHorizons { layers = " << kLayers
         << "; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; "
         << "DryHeatCapacity = 800; DryDensity = 1500; DryThermalConduct = 0.58; }";
    soil_table_entry::ReadNewFormat(entry, &diag, text.str());
    for (int l = 1; l <= entry.layers_total; ++l) entry.BuildFreezingTables(l, 1.22);
    thermal = heat_column::ThermalOf(entry, 0.5);
  }
  soil_table_entry entry;
  heat_column::ThermalSoil thermal;
};

TEST(SoilColumnCell, FrozenColumnTakesLessOfAStormAndThawsAgain) {
  const SoilHydraulics soil = Loam(0);
  const ThermalLoam loam;
  for (int method : {10, 11, 12}) {
    SCOPED_TRACE(method);
    Cell cell(soil, 6);
    cell.p.heat.soil = &loam.thermal;
    cell.p.heat.method = method;
    cell.p.heat.stepSeconds = 3600;
    cell.p.heat.lowerTemperature = 4;
    cell.p.landuse[1] = Roots(0.3);
    for (int j = 1; j <= kLayers; ++j) cell.state.temperature[j] = 3;
    Cell unfrozen = cell;
    unfrozen.p.heat.soil = nullptr;
    // Every sub-step closes the balance of the cell.
    const auto run = [&](Cell& c, int hours, double air, double rain) {
      c.p.heat.airTemperature = air;
      c.p.heat.macroporeTemperature = air;
      for (int h = 0; h < hours; ++h) {
        c.in.water = h == 0 ? rain : 0.0;
        const double before = c.Water();
        SoilCellStep(c.p, c.in, c.state, c.out, c.work, nullptr);
        const SoilCellOutputs& o = c.out;
        const double out = o.direct + o.interflow + o.drainage + o.baseflow + o.evaporation + c.Transpiration();
        ASSERT_NEAR(c.Water() - before, c.in.water - out, 1e-9) << h;
        if (c.p.heat.soil != nullptr) {
          ASSERT_GE(o.heatStepsPerInternal, 1);
        }
      }
    };
    run(cell, 5 * 24, -10, 0);
    EXPECT_LT(cell.state.temperature[1], -1);
    EXPECT_LT(cell.state.unfrozen[1], 0.5);
    EXPECT_GT(cell.state.temperature[kLayers], 0);
    // The thaw depth is that of thawed soil above frozen soil: none in a column frozen from the top.
    EXPECT_EQ(cell.out.thawDepth, 0);
    // Both columns as wet as each other; the frozen one takes less of the storm.
    unfrozen.state.theta = cell.state.theta;
    unfrozen.state.level = cell.state.level;
    unfrozen.state.tableDistance = cell.state.tableDistance;
    unfrozen.state.thetaInLevel = cell.state.thetaInLevel;
    run(cell, 1, -10, 20);
    run(unfrozen, 1, -10, 20);
    EXPECT_LT(cell.out.infiltration, 0.5 * unfrozen.out.infiltration);
    EXPECT_GT(unfrozen.out.infiltration, 5);
    // Warm air thaws the top again.
    run(cell, 10 * 24, 5, 0);
    EXPECT_GT(cell.state.temperature[1], 0);
    EXPECT_EQ(cell.state.unfrozen[1], 1);
  }
}

// A thread's workspace serves cell after cell of different soils and land uses: each cell's
// results are the numbers that a workspace of its own gives, to the last bit (nothing that the
// workspace keeps of a cell before reaches the next).
TEST(SoilColumnCell, AWorkspaceThatServedOtherCellsGivesTheSameNumbers) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_cell_test.xml", 0);
  const auto record = [&](const char* values) {
    auto entry = std::make_unique<soil_table_entry>(1);
    soil_table_entry::ReadNewFormat(*entry, &diag,
                                    std::string("1 soil MultipleHorizons { layers = 10; thickness = 0.1; ") + values +
                                        " DryHeatCapacity = 800; DryDensity = 1500; }");
    for (int l = 1; l <= entry->layers_total; ++l) entry->BuildFreezingTables(l, 1.22);
    return entry;
  };
  const auto loamEntry =
      record("ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; DryThermalConduct = 0.58;");
  const auto sandEntry =
      record("ksat = 8e-5; theta_sat = 0.41; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; DryThermalConduct = 1.2;");
  // The loam's water with the heat conductivity of a stony soil: its saturated layers hold the
  // same water as the loam's.
  const auto stonyEntry =
      record("ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; DryThermalConduct = 2.5;");
  const SoilHydraulics loam = HydraulicsOf(*loamEntry);
  const SoilHydraulics sand = HydraulicsOf(*sandEntry);
  const heat_column::ThermalSoil loamHeat = heat_column::ThermalOf(*loamEntry, 0.5);
  const heat_column::ThermalSoil sandHeat = heat_column::ThermalOf(*sandEntry, 0.5);
  const heat_column::ThermalSoil stonyHeat = heat_column::ThermalOf(*stonyEntry, 0.5);
  struct Case {
    const char* what;
    const SoilHydraulics* soil;
    const heat_column::ThermalSoil* heat;  // null: no heat transfer
    double hReduDry;                       // m of suction where the roots' dry stress begins
    double air;                            // degrees
    double water;                          // mm
    double rootDepth = 0.3;                // m
    double rootDist = 1;                   // "RootDist"
    bool ice = false;                      // 40 mm of excess ice in layer 3, which is 0.15 m thick
    bool record = false;                   // the control cell's per-layer sums
    double coverage = 1;                   // of the land use's vegetation
    bool thawing = false;                  // thawed above, frozen from layer 6 down
  };
  const Case cases[] = {
      {"loam", &loam, &loamHeat, 3.45, 2, 4},
      {"sand after loam", &sand, &sandHeat, 3.45, 2, 4},
      {"loam of another dry stress", &loam, &loamHeat, 20, 2, 4},
      {"loam again", &loam, &loamHeat, 3.45, 2, 4},
      {"loam that conducts heat as stones do", &loam, &stonyHeat, 3.45, 2, 4},
      {"frozen sand", &sand, &sandHeat, 3.45, -15, 0},
      {"loam without heat", &loam, nullptr, 3.45, 2, 10},
      {"loam of deeper roots", &loam, nullptr, 3.45, 2, 10, 0.75},
      {"loam of other root shares", &loam, nullptr, 3.45, 2, 10, 0.75, 3},
      {"loam with excess ice", &loam, &loamHeat, 3.45, 2, 4, 0.75, 1, true},
      {"loam without ice after it", &loam, &loamHeat, 3.45, 2, 4, 0.75},
      {"the control cell after the others", &loam, nullptr, 3.45, 2, 10, 0.75, 1, false, true},
      {"loam of half the cover", &loam, nullptr, 3.45, 2, 10, 0.75, 1, false, false, 0.5},
      {"frozen loam of a sparse cover", &loam, &loamHeat, 3.45, -15, 0, 0.3, 1, false, false, 0.2},
      {"thawing sand", &sand, &sandHeat, 3.45, 5, 0, 0.3, 1, false, false, 1, true},
      {"thawing loam after it", &loam, &loamHeat, 3.45, 5, 0, 0.3, 1, false, false, 1, true},
  };
  SoilCellWorkspace shared(kLayers, kLanduse);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cell cell(*k.soil, 5);
    cell.p.landuse[1] = Roots(k.rootDepth);
    cell.p.landuse[1].rootDist = k.rootDist;
    cell.p.landuse[1].hReduDry = k.hReduDry;
    cell.p.landuse[1].coverage = k.coverage;
    cell.in.potentialTranspiration[1] = 0.2;
    cell.in.potentialEvaporation = 0.05;
    cell.in.water = k.water;
    cell.p.column.channelDensity = 1;
    cell.p.column.tanBeta = 0.2;
    cell.p.adaptiveSteps = true;
    cell.p.minStep = 60;
    cell.p.heat.soil = k.heat;
    cell.p.recordLayers = k.record;
    cell.p.heat.airTemperature = k.air;
    cell.p.heat.lowerTemperature = 4;
    cell.p.heat.frozenInGroundwater = true;
    for (int j = 1; j <= kLayers; ++j) {
      cell.state.temperature[j] = k.thawing ? 2.5 - 0.5 * j : k.air < 0 ? -1.0 + 0.5 * j : 3.0;
    }
    Cell alone = cell;
    // The ice of each column, which its step takes down and settles.
    std::vector<double> ice[2], heights[2], start[2];
    if (k.ice) {
      Cell* columns[2] = {&cell, &alone};
      for (int i = 0; i < 2; ++i) {
        ice[i].assign(kLayers + 1, excess_ice::kNone);
        ice[i][3] = 40;
        heights[i].assign(kLayers + 1, 100);
        for (int j = 1; j <= kLayers; ++j) heights[i][j] = heights[i][j - 1] - (j == 3 ? 0.15 : 0.1);
        excess_ice::ExcessIceColumn& column = columns[i]->state.ice;
        column.ice = ice[i].data();
        column.heights = heights[i].data();
        start[i] = columns[i]->state.theta;
        column.thetaStart = start[i].data();
      }
    }
    SoilCellStep(cell.p, cell.in, cell.state, cell.out, shared, nullptr);
    SoilCellStep(alone.p, alone.in, alone.state, alone.out, alone.work, nullptr);
    for (int j = 1; j <= kLayers; ++j) {
      EXPECT_EQ(cell.state.theta[j], alone.state.theta[j]) << j;
      EXPECT_EQ(cell.state.temperature[j], alone.state.temperature[j]) << j;
      EXPECT_EQ(cell.out.heads[j], alone.out.heads[j]) << j;
    }
    EXPECT_EQ(cell.out.transpiration[1], alone.out.transpiration[1]);
    EXPECT_EQ(cell.out.evaporation, alone.out.evaporation);
    for (int j = 0; j <= kLayers && k.record; ++j) {
      EXPECT_EQ(cell.out.layerTranspiration[j], alone.out.layerTranspiration[j]) << j;
      EXPECT_EQ(cell.out.layerInterflow[j], alone.out.layerInterflow[j]) << j;
    }
    EXPECT_EQ(cell.out.interflow, alone.out.interflow);
    EXPECT_EQ(cell.out.baseflow, alone.out.baseflow);
    EXPECT_EQ(cell.out.internalSteps, alone.out.internalSteps);
    EXPECT_EQ(cell.state.tableDistance, alone.state.tableDistance);
    EXPECT_EQ(cell.out.thawDepth, alone.out.thawDepth);
    EXPECT_EQ(cell.out.frozenBelowTable, alone.out.frozenBelowTable);
    EXPECT_EQ(cell.out.lowestFrozen, alone.out.lowestFrozen);
    if (k.thawing) {
      EXPECT_LT(cell.out.thawDepth, 0);
    }
  }
}

}  // namespace

}  // namespace soil_column_cell_test
