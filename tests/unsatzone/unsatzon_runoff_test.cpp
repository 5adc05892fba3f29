// The unsaturated zone's runoff concentration on a 4 x 5 domain with the subbasins 1 (9 cells), 2 (5)
// and 5 (4 cells in the flow-time zones 1, 1, 2, 3): the link phase (runoff arrays, start runoff,
// tracers, the river exchange of the groundwater model), the flow-time zones and their log lines, the
// zones filled as the sub-step driver fills them, the time-area convolution for one and four
// sub-steps, the linear storages and their water balance, the surface routing's bypass, and the
// errors 61, 57 and 33. The storage content section: written and read back digit for digit, the older
// layout, appended or created, a changed time step that keeps the water, and the errors 64, 65, 71.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr double N = -9999;
constexpr int kRows = 4;
constexpr int kCols = 5;
// Subbasin positions of the codes 1, 2 and 5.
constexpr int kFirst = 1;
constexpr int kFive = 3;

using unsat_section::kControlPoint;
using unsat_section::RunoffLines;

class RunoffTest : public testing::Test, public UnsatDomain {
 public:
  RunoffTest() : UnsatDomain(kRows, kCols), dir_("unsatzon_runoff"), diag_(console_, "m.xml", 4) {
    std::filesystem::create_directories("out");
    std::filesystem::create_directories("cp");
    PutSurface({N, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 5, 5, 5, 5, N},
               {N, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, N});
    AddLoamAndMeadow(soils_, landuses_, &diag_);
    FillThreeZones(zoneTable_, zoneLookup_, 0.5, 5.0 / 18, 4.0 / 18);
    Connect(soils_, landuses_);
    std::filesystem::remove("modell_0.log");
  }

  // Flow times: 60 s everywhere, subbasin 5 at 0, 3600, 7200 and 10800 s.
  void PutFlowTimes(double first = 0) {
    Put("flow_times",
        {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, first, 3600, 7200, 10800, N});
  }
  // Constructs the module with the lines and links it; the code thrown or reported.
  int Build(const std::vector<std::string>& lines, int32_t subSteps = 1, int32_t tracers = 0,
            tracer_entry* table = nullptr, bool groundwater = false) {
    std::string text = "[unsatzon_model]\n1   # on\n60\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
    int32_t status = 0;
    model_.reset();
    const int code = ThrownCode(console_, [&] {
      int32_t result = 0;
      model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_,
                                                      100, nullptr, RiverLinkData{});
      model_->SetSubSteps(subSteps);
      model_->groundwaterActive = groundwater;
      model_->InitTracers(status, tracers, table, registry_, 100);
    });
    return code != 0 ? code : status;
  }

  // One step as the time loop runs it: the zone step, the sub-steps adding every cell's runoff (mm in
  // the step per subbasin position; interflow the half of it) and baseflow, the concentration.
  void Step(const std::vector<double>& runoff, double baseflow = 0) {
    unsatzonmodellklasse& m = *model_;
    BeginRunoffStep(m);
    const int32_t steps = m.GetSubSteps();
    for (int32_t j = 0; j < steps; ++j) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (Grid("zonegrid_soilmodel")[r][c] == N) continue;
          const int p = zoneLookup_[static_cast<int>(Grid("zonegrid_soilmodel")[r][c])];
          AddSubStepRunoff(m, r, c, p, runoff, steps, baseflow);
        }
      }
    }
    m.RunoffConcentration(ModelDate{2020, 6, 1, ++hour_, 0}, 0);
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model_;
  int64_t hour_ = 0;
};

TEST_F(RunoffTest, FlowTimesBecomeZonesWithTheirDistributionAndStartWeights) {
  PutFlowTimes();
  ASSERT_EQ(Build(RunoffLines(), 2), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  // 0, 3600, 7200 and 10800 s at 60 minutes: zones 1, 1, 2, 3; 60 s: zone 1.
  const double expected[] = {1, 1, 2, 3};
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(Grid("flow_times")[4][c], expected[c - 1]);
  EXPECT_EQ(Grid("flow_times")[2][2], 1);
  EXPECT_EQ(m.maxzeit, (std::vector<double>{0, 1, 1, 3}));
  EXPECT_NE(ReadFile("modell_0.log")
                .find("\nflow time distribution:\nTG\t   1\t(  1\tZonen):\t1.000\n"
                      "TG\t   2\t(  1\tZonen):\t1.000\n"
                      "TG\t   5\t(  3\tZonen):\t0.500\t0.250\t0.250\n"),
            std::string::npos)
      << ReadFile("modell_0.log");
  // Zone k holds the cells of zones k..3, times the two sub-steps; the direct runoff's count is 0.
  const std::vector<flow_time_zone_entry>& qd = m.zoneFZT_QD[0][kFive];
  const std::vector<flow_time_zone_entry>& qi = m.zoneFZT_QI[0][kFive];
  const double cumulated[] = {0, 8, 4, 2};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(qd[k].RelCellSum, cumulated[k]);
    EXPECT_EQ(qi[k].n, cumulated[k]);
    EXPECT_EQ(qd[k].n, 0);
    EXPECT_EQ(qd[k].zonenwert, k);
    EXPECT_EQ(qi[k].rel, k == 1 ? 0.5 : 0.25);
  }
  EXPECT_EQ(m.zoneFZT_QD[0][kFirst][1].RelCellSum, 18);
}

TEST_F(RunoffTest, ZonesDeliverTheTimeAreaConvolutionForOneAndFourSubSteps) {
  // (2 r(t) + r(t - 1) + r(t - 2)) / 4 for subbasin 5, the runoff itself elsewhere.
  const double runoff[] = {4, 0, 0, 8, 2, 0, 0};
  const double expected[] = {2, 1, 1, 4, 3, 2.5, 0.5};
  for (int32_t steps : {1, 4}) {
    SCOPED_TRACE(steps);
    PutFlowTimes();
    ASSERT_EQ(Build(RunoffLines(), steps), 0) << Console();
    for (int t = 0; t < 7; ++t) {
      Step({0, runoff[t], 3 * runoff[t], runoff[t]});
      EXPECT_NEAR(model_->QD[0][kFive], expected[t], 1e-12) << t;
      EXPECT_NEAR(model_->QI[0][kFive], expected[t] / 2, 1e-12) << t;
      EXPECT_NEAR(model_->QD[0][kFirst], runoff[t], 1e-12) << t;
      EXPECT_NEAR(model_->QD[0][2], 3 * runoff[t], 1e-12) << t;
    }
    model_.reset();
    gridList_[Entry("flow_times")].identifier = "used";
  }
}

TEST_F(RunoffTest, StoragesReleaseTheRunoffPutIn) {
  PutFlowTimes();
  ASSERT_EQ(Build(RunoffLines(), 2), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  const double runoff[] = {4, 0, 0, 8, 2, 0, 0, 0, 0, 0};
  const runoff_kernels::LinearStorage direct = runoff_kernels::StorageOf(60, 240, false);
  const runoff_kernels::LinearStorage inter = runoff_kernels::StorageOf(60, 60, false);
  double released = 0;
  double expectedOutflow = 0;
  for (double r : runoff) {
    Step({0, r, r, r}, 0.25);
    expectedOutflow = runoff_kernels::StorageOutflow(direct, m.QD[0][kFive], expectedOutflow);
    EXPECT_NEAR(m.QDd[0][kFive], expectedOutflow, 1e-12);
    EXPECT_NEAR(m.QBb[0][kFive], 0.25, 1e-12);
    EXPECT_NEAR(m.Qg[0][kFive], m.QDd[0][kFive] + m.QIi[0][kFive] + 0.25, 1e-12);
    released += m.Qg[0][kFive] - 0.25;
  }
  // 14 mm of direct runoff and 7 mm of interflow per cell went in.
  const double held = runoff_kernels::StorageContent(direct, m.QDd[0][kFive]) +
                      runoff_kernels::StorageContent(inter, m.QIi[0][kFive]);
  EXPECT_NEAR(released + held, 21, 21 * 1e-9);
  // The total runoff table holds Qg of every step (six significant digits).
  m.FinishModel(false);
  const std::string table = ReadFile("out/qg_stat.txt");
  EXPECT_NE(table.find("total runoff [mm per zone] (sum of QB, QI und QD)"), std::string::npos);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3 + 10) << table;
}

TEST_F(RunoffTest, SurfaceRoutingBypassesTheStoragesAndTheZones) {
  PutFlowTimes();
  ASSERT_EQ(Build(RunoffLines()), 0) << Console();
  model_->SetSurfaceRoutingActive(1);
  for (double r : {4.0, 0.0, 8.0}) {
    Step({0, r, r, r});
    EXPECT_EQ(model_->QDd[0][kFive], model_->QD[0][kFive]);
    EXPECT_EQ(model_->QIi[0][kFirst], model_->QI[0][kFirst]);
  }
  EXPECT_EQ(model_->FlowTimeZoneOf(4, 4), 1);
}

// The surface routing makes the concentration grid of the water it leaves on the surface after the
// soil's link phase: the soil finds it when the routing is switched on, and only when that water
// ("SurfStorSiltingUp") is what re-enters it.
TEST_F(RunoffTest, SurfaceRoutingGivesTheConcentrationOfTheWaterLeftOnTheSurface) {
  Put("concflux_tracer_1_input", 0.7);
  Put("SurfStorSiltingUp", 3);
  Put("concsurf_tracer_1_SurfaceRoutingModel", 2.5);
  tracer_entry tracers[2];
  tracers[1].name = "uni";
  tracers[1].path = "out/";
  tracers[1].statext = "txt";
  tracers[1].gridext = "stk";
  for (const bool surfaceStorage : {true, false}) {
    SCOPED_TRACE(surfaceStorage ? "SurfStorSiltingUp" : "DirectRunoffSiltingUp");
    // The silting-up model's runoff leaves with the direct runoff: the routing's grid is not its.
    if (!surfaceStorage) gridList_[Entry("SurfStorSiltingUp")].identifier = "DirectRunoffSiltingUp";
    ASSERT_EQ(Build(RunoffLines(), 1, 1, tracers), 0) << Console();
    EXPECT_EQ(model_->tracerStates[1].surfaceWater, nullptr);
    model_->SetSurfaceRoutingActive(1);
    EXPECT_EQ(model_->tracerStates[1].surfaceWater,
              surfaceStorage ? Grid("concsurf_tracer_1_SurfaceRoutingModel") : nullptr);
    model_->SetSurfaceRoutingActive(0);
    EXPECT_EQ(model_->tracerStates[1].surfaceWater, nullptr);
    model_->FinishModel(false);
  }
}

TEST_F(RunoffTest, WithoutFlowTimesEverySubbasinHasOneZone) {
  ASSERT_EQ(Build(RunoffLines(), 3), 0) << Console();
  EXPECT_EQ(model_->maxzeit, (std::vector<double>{0, 1, 1, 1}));
  EXPECT_EQ(model_->zoneFZT_QI[0][kFive][1].rel, 1);
  const std::string log = ReadFile("modell_0.log");
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1),
            "flow time distribution will not be calculated since no flow time grid was provided\n");
  Step({0, 3, 6, 9});
  EXPECT_NEAR(model_->QD[0][kFive], 9, 1e-12);
  Step({0, 0, 0, 0});
  EXPECT_EQ(model_->QD[0][kFive], 0);
}

TEST_F(RunoffTest, StartBaseflowAndStartRunoffWithoutTheGroundwaterModel) {
  ASSERT_EQ(Build(RunoffLines()), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  EXPECT_EQ(m.GetRiverflowTable(), nullptr);
  EXPECT_EQ(Entry("river_infiltration"), 0);
  double** baseflow = Grid("baseflow");
  double** distance = Grid("groundwater_distance");
  double sum = 0;
  for (int c = 1; c <= 4; ++c) {
    EXPECT_NEAR(baseflow[4][c], 0.5 * std::exp(0.5 * distance[4][c]), 1e-15);
    sum += baseflow[4][c];
  }
  EXPECT_NEAR(m.Qg[0][kFive], sum / 4, 1e-15);
  EXPECT_EQ(m.GetQg(), m.Qg.Pointer());
  EXPECT_EQ(m.GetQBb()[0], m.QBb[0]);
}

TEST_F(RunoffTest, GroundwaterModelGetsTheRiverflowTableAndTheExchangeGrids) {
  Put("gw_storage_coeff_1", 0.1);
  ASSERT_EQ(Build(RunoffLines(), 4, 0, nullptr, true), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  ASSERT_NE(m.GetRiverflowTable(), nullptr);
  ASSERT_EQ(m.riverflowTable.size(), 4u);
  EXPECT_EQ(m.riverflowTable[3].routingIndex, 0);
  EXPECT_NE(Entry("river_infiltration"), 0);
  EXPECT_NE(Entry("river_exfiltration"), 0);
  EXPECT_NE(m.StatisticOf("re-infiltration from rivers [mm per Zone]"), nullptr);
  // The baseflow grid stays as the groundwater model leaves it.
  EXPECT_EQ(Grid("baseflow")[2][2], 0);
  // The exchange of four sub-steps is averaged and moved into exchange at the concentration.
  for (int j = 1; j <= 4; ++j) {
    m.riverflowTable[2].exchange = j;
    m.AverageRiverflowTable();
  }
  EXPECT_EQ(m.riverflowTable[2].exchange, 0);
  Step({0, 0, 0, 0});
  EXPECT_EQ(m.riverflowTable[2].exchange, 2.5);
  EXPECT_EQ(m.riverflowTable[2].exchangeMean, 0);
  // Missing groundwater grids.
  gridList_[Entry("gw_storage_coeff_1")].identifier = "gone";
  EXPECT_EQ(Build(RunoffLines(), 1, 0, nullptr, true), 33);
}

TEST_F(RunoffTest, OneTracerGetsItsFilesGridsAndStartConcentrations) {
  Put("concflux_tracer_1_input", 0);
  tracer_entry tracers[2];
  tracer_entry& chloride = tracers[1];
  chloride.name = "chl";
  chloride.path = "out/";
  chloride.statext = "txt";
  chloride.gridext = "stk";
  chloride.radioactive = 1;
  chloride.half_time = 1;
  chloride.soilini = 2;
  chloride.gwini = 5;
  chloride.max_conc = 4;
  chloride.statcode = 2001;
  std::vector<std::string> lines = RunoffLines();
  lines[kControlPoint] = "2 3";
  PutFlowTimes();
  ASSERT_EQ(Build(lines, 4, 1, tracers), 0) << Console();
  unsatzonmodellklasse& m = *model_;
  EXPECT_NEAR(std::pow(m.tracerStates[1].decayPerSubStep, 24 * 4), 0.5, 1e-9);
  EXPECT_NE(
      ReadFile("out/chlunsat.txt").find("tracer concentration for tracer 1 (chl) _submodel:unsatzon_model"),
      std::string::npos);
  EXPECT_EQ(ReadFile("out/chlpoint.txt"),
            "YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (chl) [2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t\n");
  const int storage = Entry("concstor_tracer_1_unsatzon_model");
  ASSERT_NE(storage, 0);
  EXPECT_EQ(gridList_[storage].levels, 6);
  EXPECT_EQ(gridList_[storage].noStackCopy, 1);
  EXPECT_EQ(gridList_[storage].fileName.value_or(""), "out/chlunsat.stk");
  EXPECT_EQ(Entry("_CONC_QD_1_"), storage + 1);
  EXPECT_EQ(Entry("_CONC_QI_1_"), storage + 2);
  EXPECT_EQ(Grid("_CONC_QD_1_")[1][1], N);
  EXPECT_EQ(Grid("_CONC_QD_1_")[2][2], 0);
  // Loads per layer: above the groundwater table the soil's concentration, from it down that of the
  // groundwater, times the layer's water; the companion grid shows the table's layer, cut at 4.
  double*** stack = gridList_[storage].stack;
  double*** theta = gridList_[Entry("theta")].stack;
  const int g = static_cast<int>(Grid("groundwater_level")[2][2]);
  ASSERT_GE(g, 1);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_NEAR(stack[2][2][k], (k < g ? 2 : 5) * theta[2][2][k] * 1000 * 0.2, 1e-9) << k;
  }
  EXPECT_EQ(stack[1][1][3], N);
  EXPECT_EQ(gridList_[storage].grid[2][2], 4);
  EXPECT_EQ(m.Qg[1][kFive], 4);
  EXPECT_EQ(m.zoneFZT_QD[1][kFive].size(), 4u);
  EXPECT_EQ(m.zoneFZT_QD[1][kFive][2].zonenwert, 2);
  // Mixing: direct runoff of concentration 3 into an empty storage, no baseflow.
  m.ShiftFlowTimeZones();
  for (auto& statistic : m.statistics) statistic.table->BeginZoneStep();
  m.tracerStates[1].statistic->BeginZoneStep();
  m.BeginRunoffSums();
  m.zoneFZT_QD[0][kFirst][1] = {9, 18, 1, 1, 9};
  m.zoneFZT_QD[1][kFirst][1] = {9, 3 * 18, 1, 0, 18};
  m.RunoffConcentration(ModelDate{2020, 6, 1, 1, 0}, 0);
  EXPECT_NEAR(m.QD[1][kFirst], 3, 1e-12);
  EXPECT_NEAR(m.QDd[1][kFirst], 3, 1e-12);
  EXPECT_NEAR(m.Qg[1][kFirst], 3, 1e-12);
  EXPECT_EQ(m.Qg[1][2], 0);
  m.FinishModel(false);
  EXPECT_EQ(Entry("concstor_tracer_1_unsatzon_model"), 0);
  EXPECT_EQ(Entry("_CONC_QI_1_"), 0);
  EXPECT_TRUE(m.tracerStates.empty());

  // Without any input flux grid of the tracer.
  gridList_[Entry("concflux_tracer_1_input")].identifier = "gone";
  EXPECT_EQ(Build(lines, 1, 1, tracers), 33);
}

TEST_F(RunoffTest, SubbasinWithoutACellOfTheProcessesStopsTheRun) {
  // The cells of subbasin 5 belong to a process that does not exist.
  Put("MPIRegions", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0});
  Put("MPIHelper", 0);
  PutFlowTimes();
  EXPECT_EQ(Build(RunoffLines()), 6);
  EXPECT_NE(Console().find("all cells in flow_times.asc, subbasin 5 are NODATA!"), std::string::npos)
      << Console();
}

TEST_F(RunoffTest, BadFlowTimesAndEarlyRequestsStopTheRun) {
  // Every cell of subbasin 5 two steps away: its first zone is empty.
  Put("flow_times", {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 7200, 7200, 7200, 7200, N});
  EXPECT_EQ(Build(RunoffLines()), 61);
  EXPECT_NE(Console().find("in flow-travel-time grid: the first time zone of subbasin 5 has no cells!"),
            std::string::npos)
      << Console();
  // A cell of the basin without a usable time: the first in row order is named with its value and
  // the range that the zones allow (100000 steps of 60 min).
  struct Case {
    double row4[4];
    const char* entry;
  };
  const Case cases[] = {
      {{60, -5, -7, 60}, "flow_times.asc: row 4, column 2 holds -5 s, a negative flow time; expected a flow time "
                         "from 0 to 3.6e+08 s (100000 time steps of 60 min)"},
      {{60, 60, N, 60}, "flow_times.asc: row 4, column 3 holds -9999 s, nodata in a cell of the basin"},
      {{1e12, 60, 60, 3.4e38}, "flow_times.asc: row 4, column 1 holds 1e+12 s, longer than the most flow-time "
                               "zones a subbasin may have"},
  };
  for (const Case& c : cases) {
    for (int k = 1; k <= 4; ++k) Grid("flow_times")[4][k] = c.row4[k - 1];
    console_.str("");
    EXPECT_EQ(Build(RunoffLines()), 61) << c.entry;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
  }
  // The runoff arrays before the link phase.
  std::string text = "[unsatzon_model]\n1\n60\n";
  for (const std::string& line : RunoffLines()) text += line + "\n";
  WriteFile("model.ctl.intern", text + "\n[other]\n");
  int32_t result = 0;
  model_.reset();
  model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_, 100,
                                                  nullptr, RiverLinkData{});
  EXPECT_EQ(ThrownCode(console_, [&] { model_->GetQg(); }), 57);
  EXPECT_NE(Console().find("Qg not initialized (may be, tracer module not linked? -> programmers error!)"),
            std::string::npos);
  EXPECT_EQ(ThrownCode(console_, [&] { model_->GetQBb(); }), 57);
  EXPECT_NE(Console().find("QBb not initialized"), std::string::npos);
  EXPECT_EQ(ThrownCode(console_, [&] { model_->RunoffConcentration(ModelDate{2020, 1, 1, 1, 0}, 0); }), 57);
  EXPECT_NE(Console().find("Qg[1] not initialized"), std::string::npos);
}

// --- the section "[unsatzon_model_v2]" of the storage content file ---

// Every value the section restores: the five fields of every zone and both storage outflows.
std::vector<double> RunoffState(unsatzonmodellklasse& m) {
  std::vector<double> all;
  for (size_t e = 0; e < m.zoneFZT_QD.size(); ++e) {
    for (size_t f = 1; f < m.zoneFZT_QD[e].size(); ++f) {
      for (const auto* table : {&m.zoneFZT_QD, &m.zoneFZT_QI}) {
        for (size_t h = 1; h < (*table)[e][f].size(); ++h) {
          const flow_time_zone_entry& z = (*table)[e][f][h];
          all.insert(all.end(), {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum});
        }
      }
      all.push_back(m.QDd[e][f]);
      all.push_back(m.QIi[e][f]);
    }
  }
  return all;
}

// text with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class StorageSectionTest : public RunoffTest {
 public:
  // A run of three steps with flow times, its section in "state_0" and its state.
  void RunAndStore() {
    PutFlowTimes();
    ASSERT_EQ(Build(RunoffLines(), 2), 0) << Console();
    for (double r : {4.0, 1.0 / 3, 8.0}) Step({0, r, 0.7 * r, r}, 0.25);
    stored_ = RunoffState(*model_);
    model_->WriteStorageContent(false);
    text_ = ReadFile("state_0");
  }
  // A new model of the same configuration reads file text; the code thrown.
  int ReadBack(const std::string& text) {
    WriteFile("state_0", text);
    // The flow times are steps now: the new model gets them in seconds again.
    model_.reset();
    gridList_[Entry("flow_times")].identifier = "used";
    PutFlowTimes();
    if (Build(RunoffLines(), 2) != 0) return -1;
    return ThrownCode(console_, [&] { model_->ReadStorageContent(); });
  }
  std::vector<double> stored_;
  std::string text_;
};

TEST_F(StorageSectionTest, TheSectionIsReadBackDigitForDigit) {
  RunAndStore();
  const std::string head =
      "[unsatzon_model_v2]\n3 (number of subasins)\n60.000 (timestep in minutes)\n1\t2\t5\t(code)\n"
      "120 180 240 (kelsqd in min)\n60 60 60 (kelsqi in min)\n0.5 0.5 0.5 (drainage density)\n"
      "0.5 0.5 0.5 (inverse recession constant for baseflow [needed when using no groundwater model])\n"
      "0.5 0.5 0.5 (max. baseflow [needed when using no groundwater model])\n"
      "0.2 0.2 0.2 (surface runoff fraction of snowmelt)\n0 (number of tracers)\n"
      "0 (0=runoff, 1...9 = tracers)\n1 1 (zone 1 and maxzeit)\n";
  EXPECT_EQ(text_.substr(0, head.size()), head);
  EXPECT_NE(text_.find("\n3 3 (zone 3 and maxzeit)\n"), std::string::npos);
  EXPECT_NE(text_.find(" (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"), std::string::npos);
  EXPECT_NE(text_.find(" (QIi[0][3])\n\n"), std::string::npos);
  // A third of a millimetre went in: every digit is kept.
  ASSERT_EQ(ReadBack(text_), 0) << Console();
  EXPECT_EQ(RunoffState(*model_), stored_);
  EXPECT_GT(model_->QDd[0][kFive], 0);
}

TEST_F(StorageSectionTest, TheOlderSectionIsReadWithTheCurrentStep) {
  RunAndStore();
  std::string old = Replaced(text_, "[unsatzon_model_v2]", "[unsatzon_model]");
  old = Replaced(old, "60.000 (timestep in minutes)\n", "");
  ASSERT_EQ(ReadBack("[routing_model_v2]\n60.000 (timestep in minutes)\n\n" + old), 0) << Console();
  EXPECT_EQ(RunoffState(*model_), stored_);
  EXPECT_NE(Console().find("INFORMATION: couldn't find section [unsatzon_model_v2], looking now for "
                           "[unsatzon_model] in state_0"),
            std::string::npos)
      << Console();
}

TEST_F(StorageSectionTest, TheSectionIsAppendedAfterTheRoutingOrStartsTheFile) {
  RunAndStore();
  const std::string routing = "[routing_model_v2]\n60.000 (timestep in minutes)\n\n";
  WriteFile("state_0", routing);
  model_->WriteStorageContent(true);
  EXPECT_EQ(ReadFile("state_0"), routing + text_);
  model_->WriteStorageContent(false);
  EXPECT_EQ(ReadFile("state_0"), text_);
  // The end of the run writes it once the module has a status.
  WriteFile("state_0", routing);
  model_->SetStatus(1);
  model_->FinishModel(true);
  EXPECT_EQ(ReadFile("state_0"), routing + text_);
}

TEST_F(StorageSectionTest, ADisagreeingValueStopsTheReadingWith71AndItsLabel) {
  RunAndStore();
  struct Case {
    std::string from;
    std::string to;
    const char* label;  // null: the file is accepted
  };
  const Case cases[] = {
      {"120 180 240 (kelsqd", "120.0006 180 240 (kelsqd", nullptr},   // 5e-6
      {"120 180 240 (kelsqd", "120.0024 180 240 (kelsqd", "kelsqd"},  // 2e-5
      {"60 60 60 (kelsqi", "60 60 0 (kelsqi", "kelsqi"},
      {"0.5 0.5 0.5 (drainage", "0 0.5 0.5 (drainage", "flussdichte"},
      {"0.5 0.5 0.5 (inverse", "0.5 0.6 0.5 (inverse", "kelsqlat"},
      {"0.5 0.5 0.5 (max.", "0.5 0.5 0.51 (max.", "Q0"},
      {"0.2 0.2 0.2 (surface", "0.2 0.2 0.3 (surface", "SR_Anteil"},
      {"3 (number of subasins)", "4 (number of subasins)", "number of subbasins"},
      {"1\t2\t5\t(code)", "1\t2\t6\t(code)", "subbasin code"},
      {"0 (number of tracers)", "1 (number of tracers)", "number of tracers"},
      {"0 (0=runoff", "2 (0=runoff", "actual tracers(0=runoff)"},
      {"\n2 1 (zone 2 and", "\n3 1 (zone 2 and", "actual zone"},
      {"\n3 3 (zone 3 and", "\n3 2 (zone 3 and", "maxzeit of actual subbasin"},
      {" (zoneFZT_QD.n", " x (zoneFZT_QD.n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const int code = ReadBack(Replaced(text_, c.from, c.to));
    if (c.label == nullptr) {
      EXPECT_EQ(code, 0) << Console();
      continue;
    }
    EXPECT_EQ(code, 71);
    EXPECT_NE(Console().find(std::string("error in storage file content reading ") + c.label +
                             ":\nvalue in actual control is:   "),
              std::string::npos)
        << Console();
    EXPECT_NE(Console().find("\nKalvo throws..."), std::string::npos);
  }
  // A zone line of four numbers.
  const size_t line = text_.find(" (zoneFZT_QI.n");
  const size_t start = text_.rfind('\n', line) + 1;
  std::string four = text_;
  four.replace(start, line - start, "1 2 3 4");
  EXPECT_EQ(ReadBack(four), 71);
  EXPECT_NE(Console().find("error in storage file content reading number of fields for zonal statistics QI:"),
            std::string::npos)
      << Console();
  // Neither section.
  EXPECT_EQ(ReadBack("[routing_model_v2]\n60.000 (timestep in minutes)\n"), 71);
  EXPECT_NE(Console().find("error locking for the section [unsatzon_model_v2] or [unsatzon_model] in "
                           "state_0"),
            std::string::npos)
      << Console();
  // No file.
  std::filesystem::remove("state_0");
  EXPECT_EQ(ThrownCode(console_, [&] { model_->ReadStorageContent(); }), 64);
  EXPECT_NE(Console().find("error opening storage content file state_0"), std::string::npos);
}

TEST_F(StorageSectionTest, AChangedStepKeepsTheWaterOfTheZonesAndScalesTheStorages) {
  RunAndStore();
  // Water of the zones per table, tracer 0 and subbasin position.
  const auto water = [](const unsatzonmodellklasse::FlowTimeZones& table, int f) {
    double sum = 0;
    for (size_t h = 1; h < table[0][f].size(); ++h) sum += table[0][f][h].sx;
    return sum;
  };
  std::vector<double> qd, qi, qdd, qii;
  for (int f = 1; f <= 3; ++f) {
    qd.push_back(water(model_->zoneFZT_QD, f));
    qi.push_back(water(model_->zoneFZT_QI, f));
    qdd.push_back(model_->QDd[0][f]);
    qii.push_back(model_->QIi[0][f]);
  }
  ASSERT_GT(qd[kFive - 1], 0);
  for (double stored : {120.0, 30.0}) {
    SCOPED_TRACE(stored);
    char step[64];
    std::snprintf(step, sizeof step, "%.3f (timestep in minutes)", stored);
    ASSERT_EQ(ReadBack(Replaced(text_, "60.000 (timestep in minutes)", step)), 0) << Console();
    const double ratio = stored / 60;
    for (int f = 1; f <= 3; ++f) {
      EXPECT_NEAR(water(model_->zoneFZT_QD, f), qd[f - 1], 1e-12 * (1 + qd[f - 1])) << f;
      EXPECT_NEAR(water(model_->zoneFZT_QI, f), qi[f - 1], 1e-12 * (1 + qi[f - 1])) << f;
      EXPECT_DOUBLE_EQ(model_->QDd[0][f], qdd[f - 1] / ratio) << f;
      EXPECT_DOUBLE_EQ(model_->QIi[0][f], qii[f - 1] / ratio) << f;
    }
  }
}

TEST_F(StorageSectionTest, AFileThatCannotBeWrittenStopsWith65) {
  PutFlowTimes();
  std::vector<std::string> lines = RunoffLines();
  lines.back() = "no_such_directory/state";
  ASSERT_EQ(Build(lines, 2), 0) << Console();
  EXPECT_EQ(ThrownCode(console_, [&] { model_->WriteStorageContent(false); }), 65);
  EXPECT_NE(Console().find("error opening storage content file no_such_directory/state_0 for writing"),
            std::string::npos)
      << Console();
}

}  // namespace
