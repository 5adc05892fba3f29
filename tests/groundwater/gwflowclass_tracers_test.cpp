// The solutes in the aquifer on a small basin: the stores and statistics with their names, the start
// (read or at the initial concentration), the decay of a radioactive tracer in the lower layer, the
// top layer's load for the soil columns and the upwind transport of a pulse, and the stores outside
// the zones and under a glacier, and the load the wells take out of the lowest layer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "groundwater/gwflowclass.h"
#include "support/groundwater_basin.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "tables/irrigation_table_entry.h"

namespace gwflowclass_tracers_test {

namespace {

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::IrrigatedFields;
using groundwater_basin::N;
using groundwater_basin::Section;

// 3 x 4 cells: (2, 2) outside the zones; (3, 4) under a glacier (valid, not active).
const std::vector<double> kZones = {1, 1, 2, 2, 1, N, 2, 5, 5, 5, 5, 5};
const std::vector<double> kGlacier = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

tracer_entry Tracer(const char* name, int evaporating, int radioactive, double halfLife) {
  tracer_entry t;
  t.name = name;
  t.evaporating = evaporating;
  t.radioactive = radioactive;
  t.half_time = halfLife;
  t.gwini = 2;
  t.statext = "sta";
  t.gridext = "asc";
  t.statcode = 2001;
  return t;
}

std::string FirstLines(const std::string& file, int count) {
  std::ifstream in(file);
  std::string text;
  std::string line;
  for (int k = 0; k < count && std::getline(in, line); ++k) text += line + "\n";
  return text;
}

class GwflowTracers : public testing::Test {
 protected:
  GwflowTracers() : dir_("gwflow_tracers") {}

  // soilColumns: the soil columns run and hold the top layer's tracer (as in a coupled run).
  std::unique_ptr<GroundwaterBasin> Build(const std::vector<double>& distance, int layers = 1, int readGrid = 0,
                                          bool soilColumns = true) {
    auto basin = std::make_unique<GroundwaterBasin>(3, 4, kZones, layers);
    basin->Put("ice_firn", kGlacier);
    basin->Set("groundwater_distance", distance);
    Section section;
    section.layers = layers;
    section.maxerror = "1e-13";
    section.readGrid = readGrid;
    EXPECT_EQ(basin->Build(section), 0) << basin->Console();
    basin->model->SetSubSteps(1);
    basin->model->SetStatus(1);
    basin->model->soilColumnsHoldTopLayer = soilColumns;
    return basin;
  }

  ScratchDir dir_;
  tracer_entry table_[3];
};

TEST_F(GwflowTracers, StoresStartAtTheInitialConcentrationUnderTheirNames) {
  table_[1] = Tracer("abcd", 1, 0, -9999);
  table_[2] = Tracer("xyz", 0, 0, -9999);
  auto basin = Build(std::vector<double>(12, -2), 2);
  gwflowclass& m = *basin->model;
  int32_t status = -1;
  m.InitTracers(status, 2, table_, nullptr, 0);
  ASSERT_EQ(status, 0) << basin->Console();
  for (const char* identifier : {"concstor_tracer_1_layer_1_groundwater_flow",
                                 "concstor_tracer_1_layer_2_groundwater_flow", "concstor_tracer_2_layer_2_groundwater_flow",
                                 "concflux_tracer_1_groundwater_flow", "concflux_tracer_2_groundwater_flow"}) {
    EXPECT_GT(m.FindGrid(identifier, true), 0) << identifier;
  }
  EXPECT_EQ(m.aquiferTracers[1].layers[2].gridFile, "abc2grou.asc");
  EXPECT_EQ(m.aquiferTracers[1].layers[2].statisticsFile.substr(m.aquiferTracers[1].layers[2].statisticsFile.size() - 12),
            "abcgrou2.sta");
  // The flux grid follows the last store of its tracer.
  EXPECT_EQ(m.aquiferTracers[1].flux.entry, m.aquiferTracers[1].layers[2].store.entry + 1);
  EXPECT_NE(FirstLines(m.aquiferTracers[2].layers[1].statisticsFile, 3)
                .find("tracer concentration for tracer 2 in layer 1 (xyz) "),
            std::string::npos)
      << FirstLines(m.aquiferTracers[2].layers[1].statisticsFile, 3);
  // Evaporating or not, the store holds the concentration 2 (not 2 x thickness x sigma x 1000).
  for (int k = 1; k <= 2; ++k) {
    for (int l = 1; l <= 2; ++l) {
      double** store = m.aquiferTracers[static_cast<size_t>(k)].layers[static_cast<size_t>(l)].store.grid;
      EXPECT_EQ(store[1][1], 2);
      EXPECT_EQ(store[3][4], 2);
      EXPECT_EQ(store[2][2], N);
    }
  }
  m.FreeTracers();
  EXPECT_EQ(m.FindGrid("concstor_tracer_1_layer_1_groundwater_flow", true), 0);
}

TEST_F(GwflowTracers, GridReadParameterOneReadsTheStores) {
  std::string text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  std::string heads = text;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      text += std::to_string(r + 0.1 * c) + (c == 4 ? "\n" : " ");
      heads += std::string("498") + (c == 4 ? "\n" : " ");
    }
  }
  WriteFile("abc1grou.asc", text);
  WriteFile("heads_1.asc", heads);
  WriteFile("heads_1_old.asc", heads);
  table_[1] = Tracer("abc", 0, 0, -9999);
  auto basin = Build(std::vector<double>(12, -2), 1, 1);
  int32_t status = -1;
  basin->model->InitTracers(status, 1, table_, nullptr, 0);
  ASSERT_EQ(status, 0) << basin->Console();
  EXPECT_DOUBLE_EQ(basin->model->aquiferTracers[1].layers[1].store.grid[3][2], 3.2);
}

TEST_F(GwflowTracers, HalfLifeOfADayHalvesAUniformStoreOfTheLowerLayer) {
  table_[1] = Tracer("rad", 1, 1, 1);
  table_[2] = Tracer("con", 1, 0, -9999);
  for (const bool soilColumns : {true, false}) {
    SCOPED_TRACE(soilColumns ? "with soil columns" : "the groundwater alone");
    // Tables of different depths within the soil column of 1.2 m (layer 1 holds water): the water
    // moves between the cells every sub-step.
    auto basin = Build({-0.6, -0.3, -0.6, -0.9, -0.2, N, -0.6, -0.6, -1, -0.6, -0.6, -0.6}, 2, 0, soilColumns);
    gwflowclass& m = *basin->model;
    int32_t status = -1;
    m.InitTracers(status, 2, table_, nullptr, 0);
    ASSERT_EQ(status, 0) << basin->Console();
    EXPECT_NEAR(m.aquiferTracers[1].decayPerSubStep, 0.97153194116, 1e-11);
    for (int k = 1; k <= 24; ++k) m.SolveGroundwater(ModelDate{2021, 6, 1, k - 1, 0}, 1);
    EXPECT_GT(std::fabs(m.layers[1].flowX.grid[1][1]), 0);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (r == 2 && c == 2) continue;
        if (soilColumns) {
          // The top layer's store is the soil columns' concentration: the model neither mixes nor
          // decays it (the soil columns do).
          EXPECT_EQ(m.aquiferTracers[1].layers[1].store.grid[r][c], 2) << r << c;
          EXPECT_EQ(m.aquiferTracers[2].layers[1].store.grid[r][c], 2) << r << c;
        } else {
          // Alone, the top layer mixes its own uniform tracer, which stays uniform and decays.
          EXPECT_NEAR(m.aquiferTracers[1].layers[1].store.grid[r][c], 1, 1e-9) << r << c;
          EXPECT_NEAR(m.aquiferTracers[2].layers[1].store.grid[r][c], 2, 1e-12) << r << c;
        }
      }
    }
    EXPECT_EQ(m.aquiferTracers[1].layers[1].store.grid[2][2], N);
    // Under the glacier (3, 4) nothing mixes: the lower layer keeps its tracer and decays.
    EXPECT_NEAR(m.aquiferTracers[1].layers[2].store.grid[3][4], 1, 1e-9);
    EXPECT_NEAR(m.aquiferTracers[2].layers[2].store.grid[3][4], 2, 1e-12);
    m.FreeTracers();
  }
}

// The top layer's flows move the load of the water they move at the concentration of its origin:
// at one concentration everywhere, the load a cell gets is that concentration times the water its
// head took (the soil columns give it), whether the table lies in the soil column or below it;
// none under a glacier.
TEST_F(GwflowTracers, TheTopLayersLoadIsItsConcentrationTimesTheWaterItsFlowsBrought) {
  for (const std::vector<double>& distance :
       {std::vector<double>{-0.6, -0.3, -0.6, -0.9, -0.2, N, -0.6, -0.6, -1, -0.6, -0.6, -0.6},
        std::vector<double>(12, -2)}) {
    table_[1] = Tracer("top", 1, 0, -9999);
    auto basin = Build(distance);
    gwflowclass& m = *basin->model;
    int32_t status = -1;
    m.InitTracers(status, 1, table_, nullptr, 0);
    ASSERT_EQ(status, 0) << basin->Console();
    EXPECT_GT(m.FindGrid("concload_tracer_1_layer_1_groundwater_flow", true), 0);
    m.SolveGroundwater(ModelDate{2021, 6, 1, 1, 0}, 1);
    double** load = m.aquiferTracers[1].topLoad.grid;
    double** baseflow = basin->Grid("baseflow");
    const double dt = 3600;
    double largest = 0;
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (r == 2 && c == 2) continue;
        // What the head gave off or took, the water its flows do not explain included (also
        // reported as the boundary's load).
        EXPECT_NEAR(load[r][c], -2 * baseflow[r][c] * dt * 1000, 1e-9) << r << c;
        EXPECT_NEAR(m.aquiferTracers[1].layers[1].boundaryLoad.grid[r][c], 2 * m.layers[1].balance.grid[r][c], 1e-12)
            << r << c;
        largest = std::max(largest, std::fabs(load[r][c]));
      }
    }
    EXPECT_EQ(load[3][4], 0);
    if (distance[0] != -2) {
      EXPECT_GT(largest, 0.01);
    }
    m.FreeTracers();
  }
}

// The wells of a field watered from groundwater (cell (1, 1), the tables below the soil columns)
// take their water out of the lowest layer at its concentration, which the irrigation gives the
// field: the load that crosses the layer's boundary at the well's cell is that of the water nothing
// explains (2 x the cell's balance at the uniform 2), not the wells' (it held 2 x the amount less),
// and a uniform concentration stays.
TEST_F(GwflowTracers, TheWellsTakeTheirLoadOutOfTheLowestLayerAtItsConcentration) {
  for (const double amount : {3.6, 36.0}) {
    SCOPED_TRACE(amount);
    IrrigatedFields fields(amount);
    table_[1] = Tracer("wel", 1, 0, -9999);
    auto basin = Build(std::vector<double>(12, -2), 2);
    gwflowclass& m = *basin->model;
    int32_t status = -1;
    m.InitTracers(status, 1, table_, nullptr, 0);
    ASSERT_EQ(status, 0) << basin->Console();
    EXPECT_EQ(m.WellWaterConcentrationGrid(1), "concstor_tracer_1_layer_2_groundwater_flow");
    EXPECT_GT(m.FindGrid(m.WellWaterConcentrationGrid(1), true), 0);
    EXPECT_EQ(m.WellWaterConcentrationGrid(2), "");
    fields.Water(m);
    m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
    EXPECT_NEAR(m.aquiferTracers[1].layers[2].boundaryLoad.grid[1][1], 2 * m.layers[2].balance.grid[1][1], 1e-9);
    for (int r = 1; r <= 3; ++r) {
      for (int col = 1; col <= 4; ++col) {
        if (r == 2 && col == 2) continue;
        EXPECT_NEAR(m.aquiferTracers[1].flux.grid[r][col], 2, 1e-12) << r << col;
      }
    }
    m.irrigationTable = nullptr;
    m.FreeTracers();
  }
}

TEST_F(GwflowTracers, APulseMovesOnlyWithTheWater) {
  table_[1] = Tracer("pul", 1, 0, -9999);
  table_[1].gwini = 0;
  // The tables fall towards the east in every row: the water flows east and nowhere else.
  auto basin = Build({-0.1, -0.3, -0.5, -0.7, -0.1, N, -0.5, -0.7, -0.1, -0.3, -0.5, -0.7});
  gwflowclass& m = *basin->model;
  int32_t status = -1;
  m.InitTracers(status, 1, table_, nullptr, 0);
  ASSERT_EQ(status, 0) << basin->Console();
  double** store = m.aquiferTracers[1].layers[1].store.grid;
  store[1][2] = 1;
  m.SolveGroundwater(ModelDate{2021, 6, 1, 1, 0}, 1);
  EXPECT_GT(m.layers[1].flowX.grid[1][2], 0);
  // The loads the soil columns take: the pulse leaves its cell for the next one downstream, and
  // what one cell loses the other gains.
  double** load = m.aquiferTracers[1].topLoad.grid;
  EXPECT_EQ(load[1][1], 0);  // upstream: untouched
  EXPECT_LT(load[1][2], 0);  // its water leaves, clean water from the west comes in
  EXPECT_GT(load[1][3], 0);  // downstream: the pulse arrives
  // (less the load of the water the solver left unexplained in the pulse's cell)
  const double unexplained = m.aquiferTracers[1].layers[1].boundaryLoad.grid[1][2];
  EXPECT_NEAR(load[1][3], -(load[1][2] - unexplained), 1e-12 * load[1][3]);
  EXPECT_EQ(load[1][4], 0);  // two cells on: not yet
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(load[3][c], 0);
  EXPECT_EQ(store[1][2], 1);  // the store is the soil columns' to change
}

}  // namespace

}  // namespace gwflowclass_tracers_test
