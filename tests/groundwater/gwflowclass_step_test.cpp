// The groundwater sub-step on a small basin: layer 1 from the soil's groundwater table, its drainage
// as "baseflow" conserving the water of a closed basin, nodata heads outside the zones, the leakage
// between two layers in the balances, the wells of the fields watered from groundwater, the report
// line, and the control-point file with its flush entry and failures.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "groundwater/groundwater_step_kernels.h"
#include "groundwater/gwflowclass.h"
#include "support/groundwater_basin.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "tables/irrigation_table_entry.h"

namespace {

using groundwater_basin::GroundwaterBasin;
using groundwater_basin::IrrigatedFields;
using groundwater_basin::N;
using groundwater_basin::Section;

// 3 x 4 cells: (2, 2) outside the zones; (3, 4) under a glacier (valid, not active).
const std::vector<double> kZones = {1, 1, 2, 2, 1, N, 2, 5, 5, 5, 5, 5};
const std::vector<double> kGlacier = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (std::getline(s, field, '\t')) fields.push_back(field);
  return fields;
}

class GwflowStep : public testing::Test {
 protected:
  GwflowStep() : dir_("gwflow_step") {}

  std::unique_ptr<GroundwaterBasin> Build(Section section, int layers = 1,
                                          const std::vector<double>& glacier = kGlacier) {
    auto basin = std::make_unique<GroundwaterBasin>(3, 4, kZones, layers);
    basin->Put("ice_firn", glacier);
    basin->Set("groundwater_distance", {-2, -1.5, -2, -2.5, -1, N, -2, -2, -3, -2, -2, -2});
    section.layers = layers;
    section.maxerror = "1e-13";
    section.sor = "1.2";
    EXPECT_EQ(basin->Build(section), 0) << basin->Console();
    basin->model->SetSubSteps(1);
    basin->model->SetStatus(1);
    return basin;
  }

  ScratchDir dir_;
};

TEST_F(GwflowStep, LayerOneDrainsIntoBaseflowAndTheClosedBasinKeepsItsWater) {
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    Section section;
    section.method = method;
    auto basin = Build(section);
    gwflowclass& m = *basin->model;
    m.BeginStep(ModelDate{2021, 6, 1, 12, 0}, 0);
    m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
    const gwflowclass::AquiferLayer& layer = m.layers[1];
    double** baseflow = basin->Grid("baseflow");
    double total = 0;
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (r == 2 && c == 2) {
          EXPECT_EQ(layer.head.grid[r][c], N);
          continue;
        }
        // The start head is the soil's groundwater table.
        EXPECT_EQ(layer.startHead.grid[r][c], 500 + basin->Grid("groundwater_distance")[r][c]) << r << c;
        if (r == 3 && c == 4) {
          EXPECT_EQ(baseflow[r][c], 0);
          EXPECT_EQ(layer.balance.grid[r][c], 0);
          continue;
        }
        EXPECT_NEAR(baseflow[r][c], (layer.startHead.grid[r][c] - layer.head.grid[r][c]) * 0.1 / 3600, 1e-20);
        total += baseflow[r][c];
        if (method == 1) {
          EXPECT_NEAR(layer.balance.grid[r][c], 0, 1e-8) << r << c;
        }
      }
    }
    // The higher table at (2, 1) falls, its neighbours rise; nothing leaves the basin.
    EXPECT_GT(baseflow[2][1], 0);
    EXPECT_LT(baseflow[1][1], 0);
    EXPECT_NEAR(total, 0, 1e-15);
    // No flow across the glacier or outside the zones.
    EXPECT_EQ(layer.transmissivityX.grid[3][3], 0);
    EXPECT_EQ(layer.transmissivityX.grid[2][1], 0);
    EXPECT_EQ(layer.flowX.grid[2][1], N);
    EXPECT_GT(layer.flowX.grid[1][2], 0);  // towards the east, where the table is lower
    EXPECT_LT(layer.flowX.grid[1][1], 0);
  }
}

// The oscillations of a layer's heads: the cells of the zones whose head turned back beyond the
// threshold (the glacier cell among them), several in a row and in more than one row, counted with
// their amplitudes; a cell outside the zones and heads that went on the same way or did not move
// before are not. The same on one thread and on four.
TEST_F(GwflowStep, OscillationsAreCountedInEveryRowOfTheZones) {
  struct Cell {
    int row;
    int col;
    double previous;
    double head;  // the start head is 500 m
  };
  const Cell cells[] = {
      {1, 1, 499, 499.5},     // turned back by 0.5 m
      {1, 3, 501, 500.25},    // by 0.25 m
      {1, 4, 499, 501},       // went on rising
      {2, 1, 500, 502},       // did not move before
      {2, 2, 499, 499},       // outside the zones
      {3, 1, 501, 500.75},    // by 0.75 m
      {3, 4, 499, 499.875},   // under the glacier, by 0.125 m
  };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    Section section;
    auto basin = Build(section);
    gwflowclass& m = *basin->model;
    gwflowclass::AquiferLayer& layer = m.layers[1];
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        layer.head.grid[r][c] = layer.startHead.grid[r][c] = layer.previousHead.grid[r][c] = 500;
      }
    }
    for (const Cell& cell : cells) {
      layer.previousHead.grid[cell.row][cell.col] = cell.previous;
      layer.head.grid[cell.row][cell.col] = cell.head;
    }
    EXPECT_EQ(m.CountOscillations(layer.head.grid, layer.startHead.grid, layer.previousHead.grid), 4);
    EXPECT_EQ(m.oscillationCount, 4);
    EXPECT_EQ(m.amplitudeSum, 1.625);
    EXPECT_EQ(m.amplitudeMaximum, 0.75);
  }
  omp_set_num_threads(4);
}

// The pass over the grid gives every own cell the interface kernel's transmissivities with its
// eastern and southern neighbours: heads from 3 m above to 12 m below the layers' tops (dry cells
// beside wet ones, along the rows and across them), a cell two thirds under a glacier beside free
// ones, one that does not conduct, frozen depths known in some cells of layer 1, conductivities that
// differ per cell and direction; with flow control 3 the zones' borders close as well.
TEST_F(GwflowStep, TransmissivitiesAreTheInterfacesOfEachCellWithItsEastAndSouthNeighbours) {
  std::vector<double> glacier = kGlacier;
  glacier[2] = 2.0 / 3;  // (1, 3)
  const double offsets[] = {3, -12, 0.005, -4, -0.5, 0, 1, -9.5, 0.2, -11, 2, -3};
  TestGrid frozen(3, 4, {0.5, N, 2, 0, 1, N, 0.3, 9, N, 0.1, 0.2, 0});
  for (const int flowControl : {1, 3}) {
    SCOPED_TRACE(flowControl);
    Section section;
    section.flowControl = flowControl;
    auto basin = Build(section, 2, glacier);
    gwflowclass& m = *basin->model;
    m.frozenSoilGrid = frozen.get();
    m.frozenDepthScaling = 0.8;
    for (int l = 1; l <= 2; ++l) {
      gwflowclass::AquiferLayer& layer = m.layers[l];
      for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
          const int i = (r - 1) * 4 + (c - 1);
          layer.head.grid[r][c] = layer.upperLimit.grid[r][c] + offsets[i] / l;
          layer.conductivityX[r][c] = i == 6 ? 0 : 1e-4 * (1 + i % 5);
          layer.conductivityY[r][c] = 1e-4 * (1 + i % 3);
        }
      }
    }
    m.CalcTransmissivities();
    int open = 0;
    for (int l = 1; l <= 2; ++l) {
      const gwflowclass::AquiferLayer& layer = m.layers[l];
      const auto cell = [&](int r, int c, double** conductivity) {
        groundwater_step::AquiferCell x;
        x.conductivity = conductivity[r][c];
        x.head = layer.head.grid[r][c];
        x.top = layer.upperLimit.grid[r][c];
        x.thickness = layer.thickness[r][c];
        const bool known = l == 1 && frozen.get()[r][c] != N;
        x.effectiveThickness =
            groundwater_step::EffectiveThickness(x.thickness, known, known ? frozen.get()[r][c] : 0, 0.8);
        x.glacier = glacier[static_cast<size_t>((r - 1) * 4 + (c - 1))];
        return x;
      };
      const auto zone = [&](int r, int c) { return kZones[static_cast<size_t>((r - 1) * 4 + (c - 1))]; };
      const auto joins = [&](int r, int c, int nr, int nc) {
        return nr <= 3 && nc <= 4 && zone(nr, nc) != N && (flowControl != 3 || zone(nr, nc) == zone(r, c));
      };
      const auto interface = [&](int r, int c, int nr, int nc, double** conductivity) {
        const bool joined = joins(r, c, nr, nc);
        return groundwater_step::InterfaceTransmissivity(
            cell(r, c, conductivity), joined ? cell(nr, nc, conductivity) : groundwater_step::AquiferCell{},
            joined);
      };
      for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
          SCOPED_TRACE(testing::Message() << "layer " << l << ", cell " << r << " " << c);
          const bool active = zone(r, c) != N && glacier[static_cast<size_t>((r - 1) * 4 + (c - 1))] < 1;
          const double x = active ? interface(r, c, r, c + 1, layer.conductivityX) : 0;
          const double y = active ? interface(r, c, r + 1, c, layer.conductivityY) : 0;
          EXPECT_EQ(layer.transmissivityX.grid[r][c], x);
          EXPECT_EQ(layer.transmissivityY.grid[r][c], y);
          open += (x > 0) + (y > 0);
        }
      }
    }
    // Enough interfaces carry water for the comparison to mean something, and some are closed.
    EXPECT_GT(open, 6);
    EXPECT_LT(open, 40);
  }
}

TEST_F(GwflowStep, SurfaceWaterRaisesTheStartHeadWhereTheTableReachesTheSurface) {
  auto basin = std::make_unique<GroundwaterBasin>(3, 4, kZones, 1);
  basin->Put("ponding_storage", 15);
  basin->Set("groundwater_distance", {-2, -2, -2, -2, -0.0005, N, -2, -2, -2, -2, -2, -2});
  Section section;
  section.pondLine = "1";
  section.method = 0;  // the heads stay at their start values
  ASSERT_EQ(basin->Build(section), 0) << basin->Console();
  basin->model->SetSubSteps(1);
  basin->model->SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
  EXPECT_NEAR(basin->model->layers[1].startHead.grid[2][1], 500 - 0.0005 + 0.015, 1e-12);
  EXPECT_EQ(basin->model->layers[1].startHead.grid[1][1], 498);
}

TEST_F(GwflowStep, LeakageBetweenTwoLayersEntersBothBalances) {
  Section section;
  auto basin = Build(section, 2);
  gwflowclass& m = *basin->model;
  // Layer 2 (confined below the soil column) stands 1.5 m above layer 1's table: the difference
  // counts up to 1 m.
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) m.layers[2].head.grid[r][c] = m.layers[1].head.grid[r][c] + 1.5;
  }
  m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
  EXPECT_NEAR(m.layers[1].leakage.grid[1][1], 1e-6, 1e-18);
  // Storage change of layer 2 minus its inflows (the 1e-6 m/s that left upwards) is 0.
  const double rise2 = m.layers[2].head.grid[1][1] - m.layers[2].startHead.grid[1][1];
  EXPECT_LT(rise2, 0);
  EXPECT_NEAR(m.layers[2].balance.grid[1][1], 0, 1e-8);
  EXPECT_NEAR(m.layers[1].balance.grid[1][1], 0, 1e-8);
}

TEST_F(GwflowStep, TheLayersExchangeThroughThePartOfACellOutsideItsGlacier) {
  // (1, 1) lies three quarters under a glacier, (3, 4) wholly: layer 2 stands 1.5 m above layer 1
  // everywhere, so a free cell takes 1e-6 m/s from below (1 m counted).
  std::vector<double> glacier = kGlacier;
  glacier[0] = 0.75;
  Section section;
  auto basin = Build(section, 2, glacier);
  gwflowclass& m = *basin->model;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) m.layers[2].head.grid[r][c] = m.layers[1].head.grid[r][c] + 1.5;
  }
  m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
  double** leakage = m.layers[1].leakage.grid;
  EXPECT_NEAR(leakage[1][2], 1e-6, 1e-18);
  EXPECT_NEAR(leakage[1][1], 0.25e-6, 1e-18);
  EXPECT_EQ(leakage[3][4], 0);
  // The part-glacier cell has no transmissivity of its own: what rose into its top layer is what the
  // soil column of its part outside the glacier is given, over the whole cell ("baseflow" negative),
  // and both layers' balances close.
  EXPECT_NEAR(basin->Grid("baseflow")[1][1], -0.25e-6, 1e-12);
  EXPECT_NEAR(m.layers[1].balance.grid[1][1], 0, 1e-8);
  EXPECT_NEAR(m.layers[2].balance.grid[1][1], 0, 1e-8);
}

TEST_F(GwflowStep, AnUnconfinedLowerLayerCountsTheStorageItsSolverGaveIt) {
  // Layer 2 (sigma 1e-3) lies partly below its top, where the point iteration stores with layer 1's
  // 0.2: the balances count the same coefficient, so every free cell closes and the water layer 1
  // gives off as "baseflow" is the water layer 2 stores. Heads that start just above the top
  // fall through it in the sub-step: they store 1e-3 per metre above the top and 0.2 below it.
  auto basin = std::make_unique<GroundwaterBasin>(3, 4, kZones, 2);
  basin->Put("ice_firn", kGlacier);
  basin->Set("groundwater_distance", {-2, -1.5, -2, -2.5, -1, N, -2, -2, -3, -2, -2, -2});
  basin->Set("gw_storage_coeff_1", 0.2);
  basin->Set("gw_storage_coeff_2", 1e-3);
  Section section;
  section.layers = 2;
  section.maxerror = "1e-14";
  section.sor = "1.2";
  ASSERT_EQ(basin->Build(section), 0) << basin->Console();
  gwflowclass& m = *basin->model;
  m.SetSubSteps(1);
  double** top = m.layers[2].upperLimit.grid;
  const std::vector<double> aboveTop = {0.5, -3, 0.02, -6, -0.5, N, 1, -2, 0.3, -1, -4, 0};
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if (r == 2 && c == 2) continue;
      m.layers[2].head.grid[r][c] = top[r][c] + aboveTop[static_cast<size_t>((r - 1) * 4 + c - 1)];
    }
  }
  m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
  double** baseflow = basin->Grid("baseflow");
  double given = 0;
  double stored = 0;
  int crossed = 0;
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      if ((r == 2 && c == 2) || (r == 3 && c == 4)) continue;
      for (int l = 1; l <= 2; ++l) EXPECT_NEAR(m.layers[l].balance.grid[r][c], 0, 1e-9) << l << r << c;
      const double start = m.layers[2].startHead.grid[r][c] - top[r][c];
      const double end = m.layers[2].head.grid[r][c] - top[r][c];
      if ((start >= 0) != (end >= 0)) ++crossed;
      given += baseflow[r][c] * 3600;
      stored += 1e-3 * (std::max(end, 0.0) - std::max(start, 0.0)) + 0.2 * (std::min(end, 0.0) - std::min(start, 0.0));
    }
  }
  EXPECT_GT(crossed, 0);
  EXPECT_GT(std::fabs(stored), 1e-6);
  EXPECT_NEAR(given, stored, 1e-10 * std::fabs(stored));
}

// A field watered from groundwater (irrigation code 1, origin groundwater) with 3.6 mm in the hourly
// step: its wells take the water out of the lowest layer, 1e-6 m/s, and both solvers lower that
// layer's store by exactly what they took, while the balance counts it as a flux of the cell. A
// field watered from the river (code 2) takes nothing from the groundwater.
TEST_F(GwflowStep, WellsOfAFieldTakeItsIrrigationOutOfTheLowestLayer) {
  IrrigatedFields fields(3.6);
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    // The lower layer's water after the step, without and with the wells (m over a cell's area).
    double water[2] = {0, 0};
    double balance = 1;  // of the cell with the wells
    for (int pumped = 0; pumped <= 1; ++pumped) {
      Section section;
      section.method = method;
      auto basin = Build(section, 2);
      gwflowclass& m = *basin->model;
      for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) m.layers[2].head.grid[r][c] = m.layers[1].head.grid[r][c] + 0.5;
      }
      if (pumped == 1) fields.Water(m);
      m.SolveGroundwater(ModelDate{2021, 6, 1, 12, 0}, 1);
      for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
          if ((r == 2 && c == 2) || (r == 3 && c == 4)) continue;
          water[pumped] += 0.1 * (m.layers[2].head.grid[r][c] - m.layers[2].startHead.grid[r][c]);
        }
      }
      if (pumped == 1) balance = m.layers[2].balance.grid[1][1];
      m.irrigationTable = nullptr;
    }
    EXPECT_NEAR(water[1] - water[0], -3.6e-3, 1e-12);
    // The balance of the point iteration counts the pumped water among the cell's fluxes: it closes.
    if (method == 1) {
      EXPECT_NEAR(balance, 0, 1e-8);
    }
  }
}

TEST_F(GwflowStep, ReportLineOnTheProgressHoursWithMethodOne) {
  struct Case {
    int method;
    int interval;
    int hour;
    bool shown;
  };
  const Case cases[] = {{1, 1, 0, true}, {1, 6, 12, true}, {1, 6, 13, false}, {1, 24, 0, false}, {2, 1, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.interval) + " " + std::to_string(c.hour));
    Section section;
    section.method = c.method;
    auto basin = Build(section);
    basin->model->infoInterval = c.interval;
    basin->console_.str("");
    basin->model->SolveGroundwater(ModelDate{2021, 6, 1, c.hour, 0}, 1);
    const std::string console = basin->console_.str();
    const std::regex line(
        "GWlevel 1, MPI-rank 0, Steps [0-9]+ err [-+.e0-9]+, SOR 1\\.2, osc\\. at [0-9]+ points \\(av: [-+.e0-9]+, max [-+.e0-9]+\\)");
    EXPECT_EQ(std::regex_search(console, line), c.shown) << console;
  }
}

// The oscillations are counted only for the report line: the figures of each line are those of the
// heads its own sub-step ended with (not of an earlier sub-step, nor none), in both layers, while the
// table goes up and down by turns so that the heads turn back.
TEST_F(GwflowStep, TheReportLineCountsTheOscillationsOfItsOwnSubStep) {
  Section section;
  auto basin = Build(section, 2);
  gwflowclass& m = *basin->model;
  m.infoInterval = 2;  // a line on the even hours
  const std::regex figures(
      "GWlevel ([12]), MPI-rank 0, Steps [0-9]+ err [-+.e0-9]+, SOR 1\\.2, osc\\. at ([0-9]+) points "
      "\\(av: ([-+.e0-9]+), max ([-+.e0-9]+)\\)");
  int64_t oscillating = 0;
  for (int hour = 1; hour <= 6; ++hour) {
    SCOPED_TRACE(hour);
    const double shift = hour % 2 == 0 ? 0.5 : -0.5;
    basin->Set("groundwater_distance",
               {-2 + shift, -1.5 - shift, -2 + shift, -2.5, -1 - shift, N, -2 + shift, -2, -3 - shift, -2, -2, -2});
    basin->console_.str("");
    m.SolveGroundwater(ModelDate{2021, 6, 1, hour, 0}, 1);
    const std::string console = basin->console_.str();
    int lines = 0;
    for (auto it = std::sregex_iterator(console.begin(), console.end(), figures); it != std::sregex_iterator();
         ++it, ++lines) {
      const std::smatch& line = *it;
      const int l = std::stoi(line[1]);
      EXPECT_EQ(l, lines + 1);
      gwflowclass::AquiferLayer& layer = m.layers[l];
      m.CountOscillations(layer.head.grid, layer.startHead.grid, layer.previousHead.grid);
      EXPECT_EQ(std::stoll(line[2]), m.oscillationCount) << line.str();
      const double mean = m.oscillationCount > 0 ? m.amplitudeSum / static_cast<double>(m.oscillationCount) : 0;
      EXPECT_NEAR(std::stod(line[3]), mean, 1e-5 * std::fabs(mean)) << line.str();
      EXPECT_NEAR(std::stod(line[4]), m.amplitudeMaximum, 1e-5 * m.amplitudeMaximum) << line.str();
      oscillating += m.oscillationCount;
    }
    EXPECT_EQ(lines, hour % 2 == 0 ? 2 : 0) << console;
  }
  EXPECT_GT(oscillating, 0);
}

TEST_F(GwflowStep, ControlPointFileHoldsTheHeadsAroundTheCell) {
  EXPECT_EQ(gwflowclass::ControlPointCapacity(1), 23831);
  EXPECT_EQ(gwflowclass::ControlPointCapacity(2), 2097152 / (8 * 13 + 32));
  Section section;
  section.controlCell = "1 1";
  auto basin = Build(section, 2);
  gwflowclass& m = *basin->model;
  EXPECT_EQ(Lines("cp.txt"),
            std::vector<std::string>{"YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t"
                                     "[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t"
                                     "[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t"});
  // A flush with nothing held writes nothing, not even its entry.
  basin->console_.str("");
  m.FlushBuffers();
  EXPECT_EQ(basin->console_.str().find("write "), std::string::npos);

  m.BeginStep(ModelDate{2021, 6, 1, 5, 0}, 0);
  for (int k = 1; k <= 2; ++k) m.SolveGroundwater(ModelDate{2021, 6, 1, 5, 0}, k);
  basin->console_.str("");
  m.FlushBuffers();
  EXPECT_NE(basin->console_.str().find("write cp.txt(272 of 2097152 buffer-bytes)"), std::string::npos)
      << basin->console_.str();
  const std::vector<std::string> lines = Lines("cp.txt");
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> fields = Fields(lines[2]);
  ASSERT_EQ(fields.size(), 4u + 12u);
  EXPECT_EQ(fields[0], "2021");
  EXPECT_EQ(fields[3], "5");
  char text[64];
  for (int l = 1; l <= 2; ++l) {
    double** h = m.layers[l].head.grid;
    const size_t at = 4 + 6 * static_cast<size_t>(l - 1);
    std::snprintf(text, sizeof text, "%g", h[1][1]);
    EXPECT_EQ(fields[at], text);
    EXPECT_EQ(fields[at + 1], "-8888");
    std::snprintf(text, sizeof text, "%g", h[1][2]);
    EXPECT_EQ(fields[at + 2], text);
    std::snprintf(text, sizeof text, "%g", h[2][1]);
    EXPECT_EQ(fields[at + 3], text);
    EXPECT_EQ(fields[at + 4], "-8888");
    std::snprintf(text, sizeof text, "%g", basin->Grid("baseflow")[1][1]);
    EXPECT_EQ(fields[at + 5], text);
  }

  // Rows still held at the end are written by the release.
  m.SolveGroundwater(ModelDate{2021, 6, 1, 6, 0}, 1);
  m.DeleteModule();
  EXPECT_EQ(Lines("cp.txt").size(), 4u);
}

// A buffer of three rows is written when the third row is recorded; its memory stops growing at the
// three rows and serves the rows after the flush, which hold their own dates and heads.
TEST_F(GwflowStep, AFullControlPointBufferIsWrittenAndItsMemoryKept) {
  Section section;
  section.controlCell = "2 3";
  auto basin = Build(section);
  gwflowclass& m = *basin->model;
  m.controlPointCapacity = 3;
  const int32_t rows[] = {0, 0, 3, 3, 3, 6, 6};  // lines of rows in the file after each sub-step
  for (int k = 1; k <= 7; ++k) {
    m.BeginStep(ModelDate{2021, 6, 1, k, 0}, 0);
    m.SolveGroundwater(ModelDate{2021, 6, 1, k, 0}, 1);
    EXPECT_EQ(Lines("cp.txt").size(), 1u + rows[k - 1]) << k;
    EXPECT_LE(m.controlPointValues.capacity(), 6u * 3) << k;
  }
  m.FlushBuffers();
  const std::vector<std::string> lines = Lines("cp.txt");
  ASSERT_EQ(lines.size(), 8u);
  for (int k = 1; k <= 7; ++k) {
    const std::vector<std::string> fields = Fields(lines[k]);
    ASSERT_EQ(fields.size(), 4u + 6u) << k;
    EXPECT_EQ(fields[3], std::to_string(k));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", m.layers[1].head.grid[2][3]);
  EXPECT_EQ(Fields(lines[7])[4], text);
}

TEST_F(GwflowStep, TenRowsOfOneLayerAndTheFailuresOfTheFile) {
  Section section;
  section.controlCell = "2 3";
  auto basin = Build(section);
  gwflowclass& m = *basin->model;
  for (int k = 1; k <= 10; ++k) m.SolveGroundwater(ModelDate{2021, 6, 1, 5, 0}, k);
  basin->console_.str("");
  m.FlushBuffers();
  EXPECT_NE(basin->console_.str().find("write cp.txt(880 of 2097152 buffer-bytes)"), std::string::npos)
      << basin->console_.str();
  EXPECT_EQ(Lines("cp.txt").size(), 11u);
  // The ten rows took the memory of about ten rows, not of the 23831 that the buffer may hold.
  EXPECT_LE(m.controlPointValues.capacity(), 6u * 16);
  EXPECT_LE(m.controlPointDates.capacity(), 5u * 16);

  // The file cannot be opened for appending: 65, after the "write " entry.
  m.SolveGroundwater(ModelDate{2021, 6, 1, 6, 0}, 1);
  std::filesystem::remove("cp.txt");
  std::filesystem::create_directory("cp.txt");
  basin->console_.str("");
  int code = 0;
  try {
    m.FlushBuffers();
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 65);
  EXPECT_NE(basin->console_.str().find("write cp.txt"), std::string::npos);
  EXPECT_NE(basin->console_.str().find("error opening file cp.txt"), std::string::npos) << basin->console_.str();
  std::filesystem::remove("cp.txt");

  // The file cannot be created at construction: 62.
  auto other = std::make_unique<GroundwaterBasin>(3, 4, kZones, 1);
  std::ostringstream text;
  Section broken;
  broken.controlCell = "1 1";
  std::string control = broken.Text();
  const size_t at = control.find("cp.txt control point file");
  control.replace(at, 6, "no_such_directory/cp.txt");
  EXPECT_EQ(other->Build(control), 62);
  EXPECT_NE(other->Console().find("error opening file for gw-fluxes (single point) \n-> check disk space or user rights"),
            std::string::npos)
      << other->Console();
}

TEST_F(GwflowStep, TracersNeedTheirTableAndAFreeGridEntry) {
  Section section;
  section.layers = 2;
  auto basin = Build(section, 2);
  gwflowclass& m = *basin->model;
  int32_t result = -1;
  m.InitTracers(result, 0, nullptr, nullptr, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m.FindGrid("concflux_tracer_1_groundwater_flow", true), 0);
  m.InitTracers(result, 1, nullptr, nullptr, 0);
  EXPECT_EQ(result, 103);

  // A full grid list: 12.
  tracer_entry table[2];
  table[1].name = "abc";
  table[1].statext = "sta";
  table[1].gridext = "asc";
  std::vector<int32_t> filled;
  for (int32_t i = m.FirstFreeGridEntry(1); i > 0; i = m.FirstFreeGridEntry(i + 1)) {
    m.gridList[i].identifier = "filler";
    filled.push_back(i);
  }
  basin->console_.str("");
  m.InitTracers(result, 1, table, nullptr, 0);
  EXPECT_EQ(result, 12);
  EXPECT_NE(basin->console_.str().find("no free grid left 1000"), std::string::npos) << basin->console_.str();
  for (int32_t i : filled) m.gridList[i].identifier.reset();
}

}  // namespace
