// The begin of a step and the sub-step driver on the 4 x 5 soil band (tests/support/soil_band.h: a
// fully glacierized cell in subbasin 1, a half glacierized one in subbasin 5): over steps of two
// sub-steps the total runoff of every subbasin and what its storages still hold equal the area mean
// of its cells' runoff (glacier area counted with none), also for a glacierized subbasin whose total
// the snow model would add to; 1 and 4 threads give the same runoff; the cells of a response unit take
// every value of their master cell; a switched-off module changes nothing; the soil statistics hold
// the bits of their cells added one by one, with or without glacier cells in a row.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/hru_entry.h"
#include "gridio/zonalstatistic.h"
#include "support/scratch_dir.h"
#include "support/row_grid.h"
#include "support/soil_band.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

using namespace soil_band;

class SubStepTest : public testing::Test {
 public:
  SubStepTest() : threads_(omp_get_max_threads()), dir_("unsatzon_step") { omp_get_schedule(&schedule_, &chunk_); }
  ~SubStepTest() override {
    omp_set_num_threads(threads_);
    omp_set_schedule(schedule_, chunk_);
  }

  // Links the band's module (no tracers) as the application does.
  static void Link(SoilBand& band) {
    int32_t status = 0;
    band.model_->SetSubSteps(kSubSteps);
    band.model_->InitTracers(status, 0, nullptr, band.registry_, 100);
    ASSERT_EQ(status, 0);
  }

  // One step as the time loop runs it; hour counts the steps.
  static void Step(SoilBand& band, int64_t hour) {
    unsatzonmodellklasse& m = *band.model_;
    m.BeginStep(ModelDate{2020, 7, 15, hour, 0}, 0);
    for (int32_t s = 1; s <= kSubSteps; ++s) m.CalcSubStep(ModelDate{2020, 7, 15, hour, 0}, s);
    m.RunoffConcentration(ModelDate{2020, 7, 15, hour, 0}, 0);
  }

  int threads_;
  omp_sched_t schedule_{};
  int chunk_ = 0;
  ScratchDir dir_;
  std::ostringstream console_;
};

// The subbasin position of a cell and its glacier fraction.
int Position(SoilBand& band, const Cell& cell) {
  const int code = static_cast<int>(band.Grid("zonegrid_soilmodel")[cell.r][cell.c]);
  return band.zoneLookup_[static_cast<size_t>(code)];
}
double Glacier(SoilBand& band, const Cell& cell) {
  return std::clamp(band.Grid("ice_firn")[cell.r][cell.c], 0.0, 1.0);
}

TEST_F(SubStepTest, TotalRunoffAndStorageContentEqualTheAreaMeanOfTheCellsRunoff) {
  SoilBand band(console_, BandOptions{});
  Link(band);
  unsatzonmodellklasse& m = *band.model_;
  const int n = m.zoneCount;
  const auto content = [&](int s) {
    const auto storage = [&](double k) { return runoff_kernels::StorageOf(m.interval, k, false); };
    return runoff_kernels::StorageContent(storage(m.kelsqd[s]), m.QDd[0][s]) +
           runoff_kernels::StorageContent(storage(m.kelsqi[s]), m.QIi[0][s]);
  };
  std::vector<double> start(n + 1), delivered(n + 1, 0), formed(n + 1, 0), area(n + 1, 0);
  for (int s = 1; s <= n; ++s) start[s] = content(s);
  for (const Cell& cell : kInner) area[Position(band, cell)] += 1;
  omp_set_num_threads(3);
  for (int64_t hour = 1; hour <= 6; ++hour) {
    // The cells' runoff of the step: the sub-steps' outputs, read right after each.
    m.BeginStep(ModelDate{2020, 7, 15, hour, 0}, 0);
    for (int32_t sub = 1; sub <= kSubSteps; ++sub) {
      m.CalcSubStep(ModelDate{2020, 7, 15, hour, 0}, sub);
      for (const Cell& cell : kInner) {
        const double free = 1 - Glacier(band, cell);
        const double runoff = band.Grid("directflow")[cell.r][cell.c] + band.Grid("interflow")[cell.r][cell.c] +
                              band.Grid("baseflow")[cell.r][cell.c];
        formed[Position(band, cell)] += free * runoff / area[Position(band, cell)];
      }
    }
    m.RunoffConcentration(ModelDate{2020, 7, 15, hour, 0}, 0);
    for (int s = 1; s <= n; ++s) {
      EXPECT_NEAR(m.Qg[0][s], m.QDd[0][s] + m.QIi[0][s] + m.QBb[0][s], 1e-12) << s;
      delivered[s] += m.Qg[0][s];
    }
  }
  for (int s = 1; s <= n; ++s) {
    SCOPED_TRACE(s);
    EXPECT_GT(formed[s], 0);
    EXPECT_NEAR(delivered[s] + content(s) - start[s], formed[s], 1e-9 * formed[s]);
  }
}

TEST_F(SubStepTest, SoilStatisticsHoldTheBitsOfTheCellsAddedOneByOne) {
  // Every soil statistic of the band's cells (the mean per zone, a row every step) over a step of two
  // sub-steps, for glacier layouts that leave both rows, one row or no row without glacier cells: each
  // zone's value and the total hold the bits of a table that takes the sub-steps' cells one by one, a
  // flux of the sub-step times S, the free part of a cell with its value and weight 1 - g and the
  // glacier part with 0 and weight g. A row without glacier cells adds each cell with weight 1 alone;
  // subbasin 2 (C in the first row, D in the second) and the total show a row weighed otherwise.
  struct Statistic {
    const char* title;
    const char* grid;
    bool perSubStep;
  };
  const Statistic statistics[] = {
      {"rel. soil moisture 0..root depth per zone ", "SB_1_grid", false},
      {"abs. soil moisture 0..profile depth per zone ", "SB_2_grid", false},
      {"root depth [mm per zone] ", "ROOTgrid", false},
      {"Infiltration excess [mm per zone]  ", "infiltration_excess", true},
      {"groundwater recharge per zone [mm] (GWN)", "groundwater_recharge", true},
      {"macropore_infiltration_per_zone_[mm] ", "macropore_infiltration", true},
      {"total_infiltration_per_zone_[mm] ", "total_infiltration", true},
      {"groundwater level [m below surface] (GWSTAND)", "groundwater_distance", false},
      {"ponding water storage content [mm per zone]  ", "ponding_storage", false},
      {"drainage discharge [mm per zone] (QDRAIN)", "drainage_flow", true},
  };
  struct Layout {
    const char* name;
    std::vector<double> shares;  // A..F
  };
  const Layout layouts[] = {
      {"no glacier", {0, 0, 0, 0, 0, 0}},
      {"a share in the second row", {0, 0, 0, 0, 0, 0.5}},
      {"a share in the first row", {0, 0.25, 0, 0, 0, 0}},
      {"all glacier in the first row", {1, 0, 0, 0, 0, 0}},
      {"glaciers in both rows", {1, 0, 0, 0, 0.75, 0.5}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    BandOptions options;
    options.statisticCode = 2001;
    options.glacierShares = layout.shares;
    SoilBand band(console_, options);
    Link(band);
    unsatzonmodellklasse& m = *band.model_;
    const ModelDate when{2020, 7, 15, 1, 0};
    // The reference tables, and the cells of each sub-step added to them one by one in row order.
    std::vector<std::unique_ptr<zonalstatistic>> references;
    for (const Statistic& statistic : statistics) {
      int32_t error = 0;
      std::string fileName = std::string("out/each_") + statistic.grid + ".txt";
      const int32_t selected[1] = {0};
      references.push_back(std::make_unique<zonalstatistic>(error, &band.diag_, nullptr, kRows, kCols,
                                                            band.zoneTable_, 3, 2001, 5, fileName, "", 0,
                                                            selected, false));
      ASSERT_EQ(error, 0);
      references.back()->BeginZoneStep();
    }
    m.BeginStep(when, 0);
    for (int32_t sub = 1; sub <= kSubSteps; ++sub) {
      m.CalcSubStep(when, sub);
      for (size_t k = 0; k < std::size(statistics); ++k) {
        double** values = band.Grid(statistics[k].grid);
        ASSERT_NE(values, nullptr) << statistics[k].grid;
        for (const Cell& cell : kInner) {
          const double g = Glacier(band, cell);
          double v = values[cell.r][cell.c];
          if (statistics[k].perSubStep) v *= kSubSteps;
          if (g < 1) references[k]->AddValue(cell.r, cell.c, Position(band, cell), v, 1 - g);
          if (g > 0) references[k]->AddValue(cell.r, cell.c, Position(band, cell), 0, g);
        }
      }
    }
    m.RunoffConcentration(when, 0);
    for (size_t k = 0; k < std::size(statistics); ++k) {
      SCOPED_TRACE(statistics[k].title);
      references[k]->EndZoneStep(when, 1);
      const zonalstatistic* table = m.StatisticOf(statistics[k].title);
      ASSERT_NE(table, nullptr);
      ASSERT_EQ(table->currentValues.size(), references[k]->currentValues.size());
      for (size_t i = 1; i <= 4; ++i) {
        const double got = table->currentValues[i];
        const double expected = references[k]->currentValues[i];
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof(double)), 0)
            << "column " << i << ": " << got << " for " << expected;
      }
      references[k]->Free();
    }
  }
}

TEST_F(SubStepTest, OneAndFourThreadsGiveTheSameRunoffAndZones) {
  std::vector<double> runs[2];
  int i = 0;
  for (int threads : {1, 4}) {
    SoilBand band(console_, BandOptions{3, 600});
    Link(band);
    omp_set_num_threads(threads);
    omp_set_schedule(threads == 1 ? omp_sched_static : omp_sched_dynamic, 1);
    unsatzonmodellklasse& m = *band.model_;
    for (int64_t hour = 1; hour <= 3; ++hour) {
      m.BeginStep(ModelDate{2020, 7, 15, hour, 0}, 0);
      for (int32_t s = 1; s <= kSubSteps; ++s) m.CalcSubStep(ModelDate{2020, 7, 15, hour, 0}, s);
      for (int s = 1; s <= m.zoneCount; ++s) {
        for (const auto* table : {&m.zoneFZT_QD, &m.zoneFZT_QI}) {
          const flow_time_zone_entry& zone = (*table)[0][s][1];
          runs[i].insert(runs[i].end(), {zone.n, zone.sx, zone.RelCellSum});
        }
      }
      m.RunoffConcentration(ModelDate{2020, 7, 15, hour, 0}, 0);
      for (int s = 1; s <= m.zoneCount; ++s) runs[i].insert(runs[i].end(), {m.Qg[0][s], m.QBb[0][s]});
    }
    const std::vector<double> snapshot = band.Snapshot();
    runs[i].insert(runs[i].end(), snapshot.begin(), snapshot.end());
    ++i;
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t k = 0; k < runs[0].size(); ++k) EXPECT_EQ(runs[0][k], runs[1][k]) << k;
}

TEST_F(SubStepTest, CellsOfAResponseUnitTakeTheValuesOfTheirMasterCell) {
  SoilBand band(console_, BandOptions{});
  // Units: 1 = {B master, C}, 2 = {D master, E}, 3 = {F}, 4 = {A}.
  // Grids of the module only (the band's grid list is taken once the module is built).
  TestGrid unitGrid(kRows, kCols, Band(4, 1, 1, 2, 2, 3));
  TestGrid masterGrid(kRows, kCols, Band(4, 1, N, 2, N, 3));
  std::vector<hru_entry> units(5);
  const Cell masters[] = {kB, kB, kD, kF, kA};
  for (size_t u = 1; u < units.size(); ++u) {
    units[u].id = static_cast<int64_t>(u);
    units[u].masterRow = masters[u].r;
    units[u].masterCol = masters[u].c;
  }
  band.context_.domain.responseUnitMode = 1;
  band.context_.domain.hruList = &units;
  unsatzonmodellklasse& m = *band.model_;
  m.responseUnits = unitGrid.get();
  m.masterResponseUnits = masterGrid.get();
  Link(band);
  omp_set_num_threads(2);
  Step(band, 1);
  for (const auto& [copy, master] : {std::pair{kC, kB}, std::pair{kE, kD}}) {
    for (const char* grid :
         {"directflow", "interflow", "baseflow", "groundwater_level", "groundwater_distance", "SB_1_grid",
          "SB_2_grid", "ROOTgrid", "total_infiltration", "ponding_storage", "real_transpiration1",
          "real_transpiration2", "real_evaporation"}) {
      EXPECT_EQ(band.Grid(grid)[copy.r][copy.c], band.Grid(grid)[master.r][master.c]) << grid;
    }
    for (const char* stack : {"theta", "hydraulic_heads", "q_down", "geodetic_heads"}) {
      for (int k = 0; k <= 6; ++k) {
        EXPECT_EQ(band.Stack(stack)[copy.r][copy.c][k], band.Stack(stack)[master.r][master.c][k])
            << stack << k;
      }
    }
  }
  // The master of C is B, whose pond filled: the copy shows it although C has no pond of its own.
  EXPECT_GT(band.Grid("ponding_storage")[kC.r][kC.c], 0);

  // A unit beyond the list's end stops the sub-step.
  unitGrid.get()[kC.r][kC.c] = 9;
  int code = 0;
  try {
    m.CalcSubStep(ModelDate{2020, 7, 15, 2, 0}, 1);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 1051);
}

TEST_F(SubStepTest, SwitchedOffModuleChangesNothing) {
  SoilBand band(console_, BandOptions{});
  Link(band);
  unsatzonmodellklasse& m = *band.model_;
  const std::vector<double> before = band.Snapshot();
  const double total = m.Qg[0][1];
  m.flowControl = 0;
  Step(band, 1);
  EXPECT_EQ(band.Snapshot(), before);
  EXPECT_EQ(m.Qg[0][1], total);
}

}  // namespace
