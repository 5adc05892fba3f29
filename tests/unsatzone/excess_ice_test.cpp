// Excess ice in the soil column: the layer values at column start and the settling of an internal
// step as tables of hand-computed cases, then a loam cell whose ice melts by its interflow over ten
// hourly sub-steps: its water balance closes with the melt to 1e-9 mm, the ice goes down by the
// layer's interflow, the surface and the elevation drop by 1.1 times that water, and a column
// without ice values runs bit for bit as one without the feature.
#include "unsatzone/excess_ice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column_cell.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace {

using excess_ice::kNone;

TEST(ExcessIce, LayerAtColumnStartTakesItsBoundariesAndTheIceWater) {
  struct Case {
    const char* what;
    double E, D, record;  // mm, m, m
    double dz, thetaRes, thetaSat;  // expected; theta_r 0.05 and theta_s 0.4 before
  };
  const Case cases[] = {
      // x = 918 / 0.918 / 1000 = 1 m: theta_r (2 - 1) 0.05 / 2, theta_s ((2 - 1) 0.4 + 0.918) / 2.
      {"a layer doubled by its ice", 918, 2.0, 1.0, 2.0, 0.025, 0.659},
      // x = 0.1 m: theta_r 0.4 x 0.05 / 0.5, theta_s (0.4 x 0.4 + 0.0918) / 0.5; never below the record.
      {"boundaries closer than the record", 91.8, 0.5, 1.0, 1.0, 0.04, 0.5036},
      {"no ice water", 0, 1.2, 1.0, 1.2, 0.05, 0.4},
      {"boundaries enclosing nothing", 50, 0, 1.0, 1.0, 0.05, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double dz = c.record;
    double thetaRes = 0.05;
    double thetaSat = 0.4;
    excess_ice::AdjustLayer(c.E, c.D, c.record, dz, thetaRes, thetaSat);
    EXPECT_NEAR(dz, c.dz, 1e-15);
    EXPECT_NEAR(thetaRes, c.thetaRes, 1e-15);
    EXPECT_NEAR(thetaSat, c.thetaSat, 1e-15);
  }
  // The ice layer is the first from the top with ice above 0.
  const double E[] = {0, kNone, 0, 5, 3};
  EXPECT_EQ(excess_ice::IceLayer(4, E), 3);
  const double none[] = {0, kNone, 0, kNone};
  EXPECT_EQ(excess_ice::IceLayer(3, none), 0);
}

// Four layers of 0.1 m in the soil record.
soil_column::SoilHydraulics FourLayers() {
  soil_column::SoilHydraulics soil;
  soil.layers = 4;
  soil.layer.assign(5, {});
  for (auto& layer : soil.layer) layer.thickness = 0.1;
  return soil;
}

TEST(ExcessIce, SettlingOfAnInternalStepFollowsTheMeltingIce) {
  // An hour (dtMm 3.6e6) of lateral outflow 1e-6 m/s gives 3.6 mm of melt and 0.00396 m of settling.
  constexpr double kDtMm = 3600 * 1000.0;
  struct Case {
    const char* what;
    double E[5];         // levels 1..4 used
    double lateral[5];   // m/s
    double dz3;          // thickness of layer 3 before (the others 0.1 m)
    double Eafter[5];
    double dzAfter[5];
    bool reset[5];       // the layer takes back its start water content
  };
  const Case cases[] = {
      {"ice melts and the layer settles", {0, kNone, kNone, 50, kNone}, {0, 0, 0, 1e-6, 0}, 0.2,
       {0, kNone, kNone, 46.4, kNone}, {0, 0.1, 0.1, 0.2 - 0.00396, 0.1}, {false, false, false, true, false}},
      {"the last ice melts: marked, no settling", {0, kNone, kNone, 2, kNone}, {0, 0, 0, 1e-6, 0}, 0.2,
       {0, kNone, kNone, kNone, kNone}, {0, 0.1, 0.1, 0.2, 0.1}, {false, false, false, true, false}},
      {"settling stops at the record's thickness", {0, kNone, kNone, 50, kNone}, {0, 0, 0, 1e-6, 0}, 0.102,
       {0, kNone, kNone, 46.4, kNone}, {0, 0.1, 0.1, 0.1, 0.1}, {false, false, false, true, false}},
      {"ice of 0 above the deepest ice is marked", {0, 0, kNone, 50, kNone}, {0, 0, 0, 0, 0}, 0.2,
       {0, kNone, kNone, 50, kNone}, {0, 0.1, 0.1, 0.2, 0.1}, {false, false, false, true, false}},
      {"inflow adds ice and does not lift the layer", {0, kNone, kNone, 50, kNone}, {0, 0, 0, -1e-6, 0}, 0.2,
       {0, kNone, kNone, 53.6, kNone}, {0, 0.1, 0.1, 0.2, 0.1}, {false, false, false, true, false}},
      {"no ice above 0: nothing changes", {0, 0, kNone, 0, kNone}, {0, 1e-6, 1e-6, 1e-6, 1e-6}, 0.2,
       {0, 0, kNone, 0, kNone}, {0, 0.1, 0.1, 0.2, 0.1}, {false, false, false, false, false}},
      {"two layers settle, each by its own melt", {0, 20, kNone, 50, kNone}, {0, 1e-6, 0, 2e-6, 0}, 0.2,
       {0, 16.4, kNone, 42.8, kNone}, {0, 0.1, 0.1, 0.2 - 0.00792, 0.1}, {false, true, false, true, false}},
  };
  const soil_column::SoilHydraulics soil = FourLayers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double E[5];
    double dz[5] = {0, 0.1, 0.1, c.dz3, 0.1};
    double h[5] = {100, 0, 0, 0, 0};
    for (int j = 1; j <= 4; ++j) h[j] = h[j - 1] - dz[j];
    const double bottom = h[3];
    const double thetaStart[5] = {0, 0.31, 0.32, 0.33, 0.34};
    const double thetaBefore[5] = {0, 0.21, 0.22, 0.23, 0.24};
    double theta[5] = {0, 0.21, 0.22, 0.23, 0.24};
    double water = 0;
    for (int j = 1; j <= 4; ++j) {
      E[j] = c.E[j];
      water -= theta[j] * dz[j] * 1000;
    }
    const excess_ice::Settling done =
        excess_ice::SettleLayers(4, E, c.lateral, kDtMm, soil, dz, h, theta, thetaStart);
    for (int j = 1; j <= 4; ++j) {
      SCOPED_TRACE(j);
      EXPECT_NEAR(E[j], c.Eafter[j], 1e-9);
      EXPECT_NEAR(dz[j], c.dzAfter[j], 1e-12);
      EXPECT_EQ(theta[j], c.reset[j] ? thetaStart[j] : thetaBefore[j]);
      water += theta[j] * dz[j] * 1000;
    }
    // The boundaries below the deepest ice stay; those above follow the thicknesses.
    EXPECT_EQ(h[3], bottom);
    EXPECT_NEAR(h[2], h[3] + dz[3], 1e-12);
    EXPECT_NEAR(h[0], h[1] + dz[1], 1e-12);
    EXPECT_NEAR(done.drop, 100 - h[0], 1e-12);
    EXPECT_NEAR(done.water, water, 1e-9);
  }
}

TEST(ExcessIce, SurfaceBelowTheTableBringsTheTableToTheSurface) {
  const soil_column::SoilHydraulics soil = FourLayers();
  for (double distance : {-0.002, -0.5}) {
    SCOPED_TRACE(distance);
    soil_column::SoilColumn col;
    col.Resize(4);
    col.h[0] = 100;
    for (int j = 1; j <= 4; ++j) {
      col.dz[j] = j == 3 ? 0.2 : 0.1;
      col.h[j] = col.h[j - 1] - col.dz[j];
    }
    col.lateral[3] = 1e-6;
    col.tableDistance = distance;
    std::vector<double> E = {0, kNone, kNone, 50, kNone};
    std::vector<double> heights(5, 0);
    const std::vector<double> start = {0, 0.3, 0.3, 0.3, 0.3};
    std::vector<double> theta = start;
    double elevation = 100;
    excess_ice::ExcessIceColumn ice;
    ice.ice = E.data();
    ice.heights = heights.data();
    ice.thetaStart = start.data();
    ice.elevation = &elevation;
    excess_ice::SettleColumn(ice, soil, col, theta.data(), 3600 * 1000.0);
    // 0.00396 m of settling: the surface passes a table 0.002 m below it, not one 0.5 m below.
    EXPECT_NEAR(col.h[0], 100 - 0.00396, 1e-12);
    EXPECT_EQ(elevation, col.h[0]);
    for (int j = 0; j <= 4; ++j) EXPECT_EQ(heights[static_cast<size_t>(j)], col.h[j]);
    EXPECT_EQ(col.tableDistance, distance > -0.00396 ? 0.0 : distance);
  }
}

// A saturated layer whose ice melts settles to a thinner layer with less ice, which holds less
// water: the layer takes the saturated content of its settled state, the same one the next column
// start gives from its boundaries, and its water stays within it (restoring the start content
// alone left it above saturation from the next sub-step on). Layer 3 of 0.2 m with 50 mm of ice in
// layers of theta_s 0.4: theta_s ((0.2 - 0.0545) 0.4 + 0.05) / 0.2 = 0.54107 at the start; after an
// hour of 1e-6 m/s, ((0.19604 - 0.050545) 0.4 + 0.0464) / 0.19604 = 0.533555; once the ice is
// gone, the record's 0.4.
TEST(ExcessIce, SettledLayerHoldsNoMoreWaterThanItsSaturatedContent) {
  soil_column::SoilHydraulics soil = FourLayers();
  for (auto& layer : soil.layer) {
    layer.thetaSat = 0.4;
    layer.thetaRes = 0.05;
  }
  struct Case {
    const char* what;
    double E;         // mm of ice in layer 3
    double thetaSat;  // expected after the hour
  };
  const Case cases[] = {{"ice left", 50, 0.533555}, {"the last ice melts", 2, 0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    soil_column::SoilColumn col;
    col.Resize(4);
    std::vector<double> E = {0, kNone, kNone, c.E, kNone};
    std::vector<double> heights = {100, 99.9, 99.8, 99.6, 99.5};
    const auto start = [&] {
      for (int j = 1; j <= 4; ++j) {
        col.dz[j] = 0.1;
        col.thetaSat[j] = 0.4;
        col.thetaRes[j] = 0.05;
      }
      excess_ice::ExcessIceColumn ice;
      ice.ice = E.data();
      ice.heights = heights.data();
      excess_ice::StartColumn(ice, soil, col);
    };
    start();
    const double saturatedBefore = col.thetaSat[3];
    EXPECT_NEAR(saturatedBefore, ((0.2 - c.E / 918) * 0.4 + c.E / 1000) / 0.2, 1e-12);
    // Saturated at the start; the hour's flow took the outflow from it.
    std::vector<double> thetaStart = {0, 0.3, 0.3, saturatedBefore, 0.3};
    std::vector<double> theta = {0, 0.3, 0.3, saturatedBefore - 0.018, 0.3};
    col.lateral[3] = 1e-6;
    excess_ice::ExcessIceColumn ice;
    ice.ice = E.data();
    ice.heights = heights.data();
    ice.thetaStart = thetaStart.data();
    const double water = theta[3] * col.dz[3];
    excess_ice::SettleColumn(ice, soil, col, theta.data(), 3600 * 1000.0);
    EXPECT_NEAR(col.thetaSat[3], c.thetaSat, 1e-6);
    EXPECT_EQ(theta[3], col.thetaSat[3]);
    EXPECT_NEAR(ice.melt, (theta[3] * col.dz[3] - water) * 1000, 1e-9);
    // The next column start gives the same saturated content from the settled boundaries.
    const double settled = col.thetaSat[3];
    start();
    EXPECT_NEAR(col.thetaSat[3], settled, 1e-12);
    EXPECT_LE(theta[3], col.thetaSat[3] + 1e-12);
  }
}

constexpr int kLayers = 10;

// Ten loam layers of 0.1 m (theta_r 0.078, theta_s 0.43).
soil_column::SoilHydraulics Loam() {
  std::ostringstream console;
  DiagStream diag(console, "excess_ice_test.xml", 0);
  soil_table_entry soil(1);
  std::ostringstream text;
  text << "1 loam MultipleHorizons { layers = " << kLayers
       << "; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; "
       << "PMacroThresh = 0; MacroCapacity = 0; CapacityRedu = 1; MacroDepth = 0.5; }";
  soil_table_entry::ReadNewFormat(soil, &diag, text.str());
  return soil_column::HydraulicsOf(soil);
}

// A loam cell with excess ice in layers 4 (a little, in 0.11 m) and 5 (doubled to 0.2 m), wet to
// its saturation above a table in layer 9, draining sideways.
struct IceCell {
  explicit IceCell(const soil_column::SoilHydraulics& soil) : work(kLayers, 1) {
    using namespace soil_column;
    work.Size(p, in, state, out);
    p.column.soil = &soil;
    p.column.cellSize = 100;
    p.column.channelDensity = 1;
    p.column.tanBeta = 0.5;
    p.interval = 60;
    p.recordLayers = true;
    E.assign(kLayers + 1, kNone);
    E[4] = 0.5;
    E[5] = 91.8;
    heights.assign(kLayers + 1, 0);
    heights[0] = 100;
    for (int j = 1; j <= kLayers; ++j) heights[j] = heights[j - 1] - (j == 4 ? 0.11 : j == 5 ? 0.2 : 0.1);
    in.surfaceHeight = heights[0];
    for (int j = 1; j <= kLayers; ++j) state.theta[j] = j < 9 ? 0.40 : 0.43;
    // Layer 5 full: its saturation with the ice, ((0.2 - 0.1) 0.43 + 0.0918) / 0.2.
    state.theta[5] = 0.674;
    state.level = 9;
    state.tableDistance = heights[8] - heights[0] - 0.05;
    state.thetaInLevel = 0.43;
  }
  // The start water contents are the cell's stack values of the sub-step.
  void Step() {
    start = state.theta;
    if (withIce) {
      state.ice.ice = E.data();
      state.ice.heights = heights.data();
      state.ice.thetaStart = start.data();
      state.ice.elevation = &elevation;
    }
    soil_column::SoilCellStep(p, in, state, out, work, nullptr);
  }
  double Water() const {
    double sum = 0;
    for (int k = 1; k <= kLayers; ++k) {
      const double dz = withIce ? heights[k - 1] - heights[k] : work.column.dz[k];
      sum += state.theta[k] * dz * 1000;
    }
    return sum;
  }
  bool withIce = true;
  soil_column::SoilCellWorkspace work;
  soil_column::SoilCellParameters p;
  soil_column::SoilCellInputs in;
  soil_column::SoilCellState state;
  soil_column::SoilCellOutputs out;
  std::vector<double> E, heights, start;
  double elevation = 100;
};

TEST(ExcessIce, MeltingIceSettlesTheCellAndItsWaterBalanceCloses) {
  const soil_column::SoilHydraulics soil = Loam();
  IceCell cell(soil);
  const std::vector<double> bottom(cell.heights.begin() + 5, cell.heights.end());
  bool layer4Gone = false;
  for (int hour = 0; hour < 10; ++hour) {
    SCOPED_TRACE(hour);
    const std::vector<double> E = cell.E;
    const double surface = cell.heights[0];
    const double before = cell.Water();
    cell.in.water = hour == 0 ? 2.0 : 0.0;
    cell.Step();
    const soil_column::SoilCellOutputs& o = cell.out;
    const double out = o.direct + o.interflow + o.drainage + o.baseflow + o.evaporation;
    ASSERT_NEAR(cell.Water() - before, cell.in.water - out + cell.state.ice.melt, 1e-9);
    // One internal step: the ice goes by the layer's interflow, the surface by 1.1 times it.
    ASSERT_EQ(o.internalSteps, 1);
    EXPECT_NEAR(E[5] - cell.E[5], o.layerInterflow[5], 1e-9);
    double settled = (E[5] - cell.E[5]) * 1.1 / 1000;
    if (cell.E[4] > 0) {
      EXPECT_NEAR(E[4] - cell.E[4], o.layerInterflow[4], 1e-9);
      settled += (E[4] - cell.E[4]) * 1.1 / 1000;
    } else if (E[4] > 0) {
      // Its ice ran out in this step: marked, and no settling of it.
      EXPECT_EQ(cell.E[4], kNone);
      layer4Gone = true;
    }
    EXPECT_NEAR(surface - cell.heights[0], settled, 1e-12);
    EXPECT_EQ(cell.elevation, cell.heights[0]);
    // The melting layers keep their start water within the settled layer's saturated content (the
    // start's 0.674 stands above it from the first hour on); the boundaries below the ice stay.
    EXPECT_EQ(cell.state.theta[5], std::min(cell.start[5], cell.work.column.thetaSat[5]));
    if (hour == 0) {
      EXPECT_LT(cell.state.theta[5], cell.start[5]);
    }
    EXPECT_EQ(std::vector<double>(cell.heights.begin() + 5, cell.heights.end()), bottom);
  }
  EXPECT_TRUE(layer4Gone);
  EXPECT_GT(cell.E[5], 0);
  EXPECT_LT(cell.E[5], 91.8 - 1);
  // A layer whose ice is gone keeps the thickness it settled to.
  EXPECT_GT(cell.heights[3] - cell.heights[4], 0.1);
  EXPECT_LT(cell.heights[0], 100);
}

TEST(ExcessIce, ColumnWithoutIceValuesRunsAsOneWithoutTheFeature) {
  const soil_column::SoilHydraulics soil = Loam();
  IceCell with(soil);
  std::fill(with.E.begin(), with.E.end(), kNone);
  for (int j = 1; j <= kLayers; ++j) with.heights[j] = with.heights[j - 1] - 0.1;
  with.state.theta[5] = 0.40;
  IceCell without = with;
  without.withIce = false;
  for (int hour = 0; hour < 3; ++hour) {
    with.in.water = without.in.water = 2.0;
    with.Step();
    without.Step();
    for (int j = 1; j <= kLayers; ++j) ASSERT_EQ(with.state.theta[j], without.state.theta[j]) << j;
    ASSERT_EQ(with.out.interflow, without.out.interflow);
    ASSERT_EQ(with.state.tableDistance, without.state.tableDistance);
  }
  EXPECT_EQ(with.heights[0], 100);
}

}  // namespace
