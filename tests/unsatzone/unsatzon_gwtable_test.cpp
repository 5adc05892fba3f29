// The unsaturated zone's drainable storage and external groundwater table on the 4 x 5 soil band:
// "Max_Pumping" against the van Genuchten water content at 3.45 m computed here by hand, only with an
// irrigation table; "GWTableExtern" 0.5 m below and above the table gives the "Balance" of the
// saturated and the filled layers, equal to 1000 x sum of dtheta x dz, a table below the column stops
// at its bottom, a missing value leaves the cell, cells outside the zones get nodata; the columns then
// take their baseflow from the grid.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "support/scratch_dir.h"
#include "support/soil_band.h"
#include "tables/irrigation_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace unsatzon_gwtable_test {

namespace {

using namespace soil_band;

// theta(psi) = theta_r + (theta_s - theta_r) (1 + (alpha psi)^n)^-(1 - 1/n).
double VanGenuchten(double thetaS, double thetaR, double alpha, double n, double psi) {
  return thetaR + (thetaS - thetaR) * std::pow(1 + std::pow(alpha * psi, n), -(1 - 1 / n));
}
// The band's soils layer by layer (index 1..6): thickness and theta_s - theta(3.45 m).
struct LayerValues {
  double thickness[7];
  double drainable[7];
};
LayerValues Loam() {
  LayerValues v{};
  for (int k = 1; k <= 6; ++k) {
    v.thickness[k] = 0.2;
    v.drainable[k] = 0.43 - VanGenuchten(0.43, 0.078, 3.6, 1.56, 3.45);
  }
  return v;
}
LayerValues SandOverLoam() {
  LayerValues v{};
  for (int k = 1; k <= 6; ++k) {
    v.thickness[k] = k <= 3 ? 0.1 : 0.3;
    v.drainable[k] = k <= 3 ? 0.41 - VanGenuchten(0.41, 0.045, 14.5, 2.68, 3.45)
                            : 0.43 - VanGenuchten(0.43, 0.078, 3.6, 1.56, 3.45);
  }
  return v;
}

class GroundwaterTableTest : public testing::Test {
 public:
  GroundwaterTableTest() : threads_(omp_get_max_threads()), dir_("unsatzon_gwtable") {
    irrigation_.resize(2);
    irrigation_[0].code = 1;
    irrigation_[1] = irrigation_table_entry(7);
    irrigation_[1].method = 3;
    irrigation_[1].origin = 1;
    irrigation_[1].psi_dry = 6.9;
    irrigation_[1].psi_wet = 0.6;
  }
  ~GroundwaterTableTest() override { omp_set_num_threads(threads_); }
  int threads_;
  ScratchDir dir_;
  std::ostringstream console_;
  std::vector<irrigation_table_entry> irrigation_;
};

TEST_F(GroundwaterTableTest, MaxPumpingHoldsTheDrainableWaterFromTheTableToAboveTheLowestLayer) {
  BandOptions o;
  o.irrigation = irrigation_.data();
  SoilBand band(console_, o);
  double** level = band.Grid("groundwater_level");
  // Groundwater layers of A..F: the last two in the lowest layer and below it.
  const double levels[] = {1, 3, 5, 2, 6, 7};
  for (size_t i = 0; i < std::size(kInner); ++i) level[kInner[i].r][kInner[i].c] = levels[i];
  omp_set_num_threads(3);
  band.model_->CalcDrainableStorage();
  double** pumping = band.Grid("Max_Pumping");
  ASSERT_NE(pumping, nullptr);
  for (size_t i = 0; i < std::size(kInner); ++i) {
    const Cell& cell = kInner[i];
    const LayerValues soil = band.Grid("soil_types")[cell.r][cell.c] == 1 ? Loam() : SandOverLoam();
    double expected = 0;
    for (int k = static_cast<int>(levels[i]); k <= 5; ++k) expected += soil.drainable[k] * soil.thickness[k] * 1000;
    EXPECT_NEAR(pumping[cell.r][cell.c], expected, 1e-9) << "cell " << i;
  }
  EXPECT_NEAR(pumping[kA.r][kA.c], 5 * Loam().drainable[1] * 0.2 * 1000, 1e-9);
  EXPECT_EQ(pumping[kE.r][kE.c], 0);
  EXPECT_EQ(pumping[kF.r][kF.c], 0);
  EXPECT_EQ(pumping[1][1], N);
  EXPECT_EQ(pumping[4][5], N);

  // Without an irrigation table there is no such grid and nothing to do.
  SoilBand plain(console_, BandOptions{});
  plain.model_->CalcDrainableStorage();
  EXPECT_EQ(plain.Grid("Max_Pumping"), nullptr);
}

TEST_F(GroundwaterTableTest, ExternalTableMovesTheWaterOfTheLayersItPasses) {
  SoilBand band(console_, BandOptions{});
  unsatzonmodellklasse& m = *band.model_;
  double*** theta = band.Stack("theta");
  double*** heads = band.Stack("geodetic_heads");
  double** level = band.Grid("groundwater_level");
  double** distance = band.Grid("groundwater_distance");
  double** inLevel = band.Grid("Theta_in_GWLEVEL");
  double** baseflow = band.Grid("baseflow");
  double** external = band.Grid("GWTableExtern");
  double** balance = band.Grid("Balance");
  ASSERT_EQ(heads[kB.r][kB.c][0], 500);
  const double loam = Loam().drainable[1];
  // B: a saturated loam with the table 0.25 m deep in layer 2, 0.5 m down into layer 4.
  for (int k = 1; k <= 6; ++k) theta[kB.r][kB.c][k] = 0.43;
  level[kB.r][kB.c] = 2;
  distance[kB.r][kB.c] = -0.25;
  external[kB.r][kB.c] = 499.25;
  // C: a loam at 0.30 above the table at the bottom of layer 4, 0.5 m up into layer 2.
  for (int k = 1; k <= 6; ++k) theta[kC.r][kC.c][k] = k <= 4 ? 0.30 : 0.43;
  level[kC.r][kC.c] = 4;
  distance[kC.r][kC.c] = -0.8;
  external[kC.r][kC.c] = 499.7;
  // D: no value from outside. E: a table below its 1.2 m column, which holds it at its bottom already.
  // A and F: up from the bottom by 0.5 and 0.35 m.
  ASSERT_NEAR(distance[kE.r][kE.c], -1.2, 1e-9);
  external[kD.r][kD.c] = N;
  external[kE.r][kE.c] = 497;
  external[kA.r][kA.c] = distance[kA.r][kA.c] + 500 + 0.5;
  external[kF.r][kF.c] = distance[kF.r][kF.c] + 500 + 0.35;
  for (const Cell& cell : kInner) baseflow[cell.r][cell.c] = 1.5;
  std::vector<std::vector<double>> before;
  for (const Cell& cell : kInner) before.emplace_back(theta[cell.r][cell.c], theta[cell.r][cell.c] + 7);
  const std::vector<double> dBefore = {level[kD.r][kD.c], distance[kD.r][kD.c], inLevel[kD.r][kD.c]};

  EXPECT_FALSE(m.externalGroundwaterTable);
  omp_set_num_threads(3);
  m.ApplyExternalGWTable(60);
  EXPECT_TRUE(m.externalGroundwaterTable);

  EXPECT_NEAR(balance[kB.r][kB.c], -0.5 * loam * 1000, 1e-9);
  EXPECT_EQ(level[kB.r][kB.c], 4);
  EXPECT_NEAR(inLevel[kB.r][kB.c], 0.43 - loam + 0.05 * loam / 0.2, 1e-9);  // 0.05 m above its lower boundary
  EXPECT_NEAR(balance[kC.r][kC.c], 0.5 * (0.43 - 0.30) * 1000, 1e-9);
  EXPECT_EQ(level[kC.r][kC.c], 2);
  EXPECT_NEAR(theta[kC.r][kC.c][2], 0.30 + 0.1 * 0.13 / 0.2, 1e-12);
  EXPECT_EQ(external[kE.r][kE.c], heads[kE.r][kE.c][6]);
  EXPECT_EQ(level[kE.r][kE.c], 6);
  EXPECT_NEAR(balance[kE.r][kE.c], 0, 1e-9);
  // D keeps its table and water; its baseflow from now on is the outside model's as well: 0.
  EXPECT_EQ(balance[kD.r][kD.c], 0);
  EXPECT_EQ(baseflow[kD.r][kD.c], 0);
  EXPECT_EQ(std::vector<double>({level[kD.r][kD.c], distance[kD.r][kD.c], inLevel[kD.r][kD.c]}), dBefore);
  EXPECT_EQ(std::vector<double>(theta[kD.r][kD.c], theta[kD.r][kD.c] + 7), before[3]);
  for (size_t i = 0; i < std::size(kInner); ++i) {
    const Cell& cell = kInner[i];
    EXPECT_EQ(baseflow[cell.r][cell.c], 0);
    if (cell.r == kD.r && cell.c == kD.c) continue;
    SCOPED_TRACE(testing::Message() << "cell " << i);
    const LayerValues soil = band.Grid("soil_types")[cell.r][cell.c] == 1 ? Loam() : SandOverLoam();
    double change = 0;
    for (int k = 1; k <= 6; ++k) change += (theta[cell.r][cell.c][k] - before[i][k]) * soil.thickness[k];
    EXPECT_NEAR(balance[cell.r][cell.c], 1000 * change, 1e-9);
    EXPECT_DOUBLE_EQ(distance[cell.r][cell.c], external[cell.r][cell.c] - 500);
  }
  EXPECT_GT(balance[kA.r][kA.c], 0);
  EXPECT_EQ(level[kA.r][kA.c], 4);
  EXPECT_GT(balance[kF.r][kF.c], 0);
  EXPECT_EQ(level[kF.r][kF.c], 5);
  for (double** grid : {balance, baseflow, distance}) {
    EXPECT_EQ(grid[1][1], N);
    EXPECT_EQ(grid[4][5], N);
  }

  // The columns then take their baseflow from the grid, which the outside model left at 0, instead of
  // computing it from the table.
  m.SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  for (const Cell& cell : kInner) EXPECT_EQ(baseflow[cell.r][cell.c], 0) << cell.r << "," << cell.c;
  SoilBand computed(console_, BandOptions{});
  computed.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  EXPECT_GT(computed.Grid("baseflow")[kB.r][kB.c], 0);
}

}  // namespace

}  // namespace unsatzon_gwtable_test
