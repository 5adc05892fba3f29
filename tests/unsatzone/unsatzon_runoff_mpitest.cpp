// The runoff concentration of the unsaturated zone on 1, 2 and 3 processes: every process fills the
// flow-time zones and the baseflow sums with its own cells, as the sub-step driver does, and process 0
// gets the runoff of the serial program from the first step (time-area convolution, linear storages,
// baseflow, total runoff); the river exchange of every process is averaged over the sub-steps and
// summed on process 0, and the routing's table of process 0 reaches every process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "support/basin_builder.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"
#include "support/unsat_tables.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr double N = -9999;
// Subbasin 1 (9 cells), 2 (5) and 5 (4 cells at 0, 3600, 7200 and 10800 s from the outlet).
const double kZones[4][5] = {{N, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {5, 5, 5, 5, N}};
const double kFlowTimes[4][5] = {
    {60, 60, 60, 60, 60}, {60, 60, 60, 60, 60}, {60, 60, 60, 60, 60}, {0, 3600, 7200, 10800, N}};
constexpr int kFive = 3;

// The section with the statistics and control-point files in the working directory.
std::string Section() {
  std::string text = "[unsatzon_model]\n1\n60\n";
  for (const std::string& line : unsat_section::RunoffLines("", "")) text += line + "\n";
  return text + "\n[other]\n";
}

class RunoffProcesses : public MpiTest {
 protected:
  RunoffProcesses()
      : dir_(rank, "unsatzon_runoff"),
        diag_(console_, "d.xml", 4),
        basin_(4, 5, size, [](int32_t r, int32_t c) { return kZones[r - 1][c - 1] != N; }),
        builder_(basin_, rank) {
    const auto from = [&](const double(&values)[4][5]) {
      return builder_.NewGrid([&](int32_t r, int32_t c) { return values[r - 1][c - 1]; });
    };
    builder_.Register(1, "zone_grid", "zones.asc", from(kZones));
    builder_.Register(2, "[elevation_model]", "dem.asc", builder_.FilledGrid(500));
    builder_.Add("zonegrid_soilmodel", builder_.gridList[1].grid);
    builder_.Add("MPIRegions", builder_.RegionsGrid());
    builder_.Add("MPIHelper", builder_.HelperGrid());
    for (const char* layered : kLayerOneGrids) builder_.Add(layered, builder_.FilledGrid(1));
    builder_.Add("root_depth1", builder_.FilledGrid(0.5));
    for (const char* et : kEvapotranspirationGrids) builder_.Add(et, builder_.FilledGrid(0.2));
    builder_.Add("slope_angle", builder_.FilledGrid(30));
    builder_.Add("soil_types", builder_.FilledGrid(1));
    builder_.Add("precipitation", builder_.FilledGrid(1));
    builder_.Add("flow_times", from(kFlowTimes));
    builder_.Add("aquifer_thickness_1", builder_.FilledGrid(10));
    builder_.Add("gw_storage_coeff_1", builder_.FilledGrid(0.1));
    AddLoamAndMeadow(soils_, landuses_, &diag_);
    FillThreeZones(zoneTable_, zoneLookup_, 0.5, 5.0 / 18, 4.0 / 18);
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 3, 5};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.soilTable = soils_.data();
    context_.landuseTable = landuses_.data();
    if (rank == 0) WriteFile("model.ctl.intern", Section());
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // Constructs and links the module with S sub-steps.
  void Build(int32_t subSteps, bool groundwater) {
    int32_t result = 0;
    int32_t status = 0;
    ASSERT_EQ(CodeOf([&] {
                model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_,
                                                                registry_, 100, nullptr, RiverLinkData{});
                model_->SetSubSteps(subSteps);
                model_->groundwaterActive = groundwater;
                model_->InitTracers(status, 0, nullptr, registry_, 100);
              }),
              0)
        << console_.str();
    ASSERT_EQ(status, 0) << console_.str();
  }

  // One step: every process adds its own cells' runoff (mm in the step per position) to their zones and
  // their baseflow (a quarter per column) to the sums, in every sub-step, then the concentration.
  void Step(const std::vector<double>& runoff, int64_t hour) {
    unsatzonmodellklasse& m = *model_;
    BeginRunoffStep(m);
    const int32_t steps = m.GetSubSteps();
    for (int32_t j = 0; j < steps; ++j) {
      builder_.ForOwnCells([&](int32_t r, int32_t c) {
        AddSubStepRunoff(m, r, c, zoneLookup_[static_cast<int>(kZones[r - 1][c - 1])], runoff, steps,
                         0.25 * c);
      });
      if (!m.riverflowTable.empty()) {
        m.riverflowTable[2].exchange += rank + 1;
        m.AverageRiverflowTable();
      }
    }
    m.RunoffConcentration(ModelDate{2020, 6, 1, hour, 0}, 0);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinBuilder builder_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  zone_table_entry zoneTable_[4];
  std::vector<int32_t> zoneLookup_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model_;
};

TEST_F(RunoffProcesses, ProcessZeroGetsTheSerialRunoffFromTheFirstStep) {
  for (int32_t steps : {1, 4}) {
    SCOPED_TRACE(steps);
    Build(steps, false);
    if (HasFatalFailure()) return;
    unsatzonmodellklasse& m = *model_;
    EXPECT_EQ(m.GetRiverflowTable(), nullptr);
    EXPECT_EQ(m.maxzeit, (std::vector<double>{0, 1, 1, 3}));
    const double runoff[] = {4, 0, 0, 8, 2, 0, 0};
    const double convolution[] = {2, 1, 1, 4, 3, 2.5, 0.5};
    const runoff_kernels::LinearStorage direct = runoff_kernels::StorageOf(60, 240, false);
    const runoff_kernels::LinearStorage inter = runoff_kernels::StorageOf(60, 60, false);
    double qdd = 0;
    double qii = 0;
    for (int t = 0; t < 7; ++t) {
      Step({0, runoff[t], 3 * runoff[t], runoff[t]}, t + 1);
      if (rank != 0) continue;
      qdd = runoff_kernels::StorageOutflow(direct, convolution[t], qdd);
      qii = runoff_kernels::StorageOutflow(inter, convolution[t] / 2, qii);
      EXPECT_EQ(m.QD[0][kFive], convolution[t]) << t;
      EXPECT_EQ(m.QI[0][kFive], convolution[t] / 2) << t;
      EXPECT_EQ(m.QD[0][1], runoff[t]) << t;
      EXPECT_EQ(m.QDd[0][kFive], qdd) << t;
      EXPECT_EQ(m.QIi[0][kFive], qii) << t;
      // Baseflow: the mean of a quarter per column (columns 1..4 in subbasin 5, 1..5 in subbasin 2).
      EXPECT_EQ(m.QBb[0][kFive], 0.625) << t;
      EXPECT_EQ(m.QBb[0][2], 0.75) << t;
      EXPECT_EQ(m.Qg[0][kFive], qdd + qii + 0.625) << t;
    }
    model_->FinishModel(false);
    model_.reset();
    // The next build converts the seconds again.
    for (int32_t r = builder_.part.gridFirstRow; r <= builder_.part.gridLastRow; ++r) {
      for (int32_t c = 1; c <= 5; ++c)
        builder_.gridList[builder_.lastEntry - 2].grid[r][c] = kFlowTimes[r - 1][c - 1];
    }
  }
  // Process 0 wrote the total runoff of every step.
  if (rank == 0) {
    const std::string table = ReadFile("qg_stat.txt");
    EXPECT_NE(table.find("total runoff"), std::string::npos);
  }
}

TEST_F(RunoffProcesses, RiverExchangeIsAveragedAndSummedOnProcessZero) {
  Build(4, true);
  if (HasFatalFailure()) return;
  unsatzonmodellklasse& m = *model_;
  ASSERT_EQ(m.riverflowTable.size(), 4u);
  // The routing fills the table on process 0; the step's begin hands it to every process.
  if (rank == 0) {
    m.riverflowTable[1].flowm3s = 7;
    m.riverflowTable[1].routingIndex = 3;
  }
  m.BroadcastRiverflowTable();
  EXPECT_EQ(m.riverflowTable[1].flowm3s, 7);
  EXPECT_EQ(m.riverflowTable[1].routingIndex, 3);
  Step({0, 1, 1, 1}, 1);
  // Each process added rank + 1 in each of the four sub-steps: their mean, summed.
  if (rank == 0) {
    EXPECT_EQ(m.riverflowTable[2].exchange, size * (size + 1) / 2.0);
    EXPECT_EQ(m.riverflowTable[1].flowm3s, 7);
  }
  EXPECT_EQ(m.riverflowTable[2].exchangeMean, 0);
}

}  // namespace
