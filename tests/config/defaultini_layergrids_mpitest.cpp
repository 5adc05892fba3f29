// The per-layer land-use grids and the phenology on 1, 2 and 3 processes: every process holds, for
// its own cells, the values that do not depend on the division (table lookups, a start day of the
// season computed apart from the model), and the halos of the parameter grids hold the owners'
// start values.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "framework/diagstream.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/layer_grid_basin.h"

namespace {

using layer_grid_basin::Basin;
using layer_grid_basin::kNodata;

const char* const kTables =
    "[landuse_table]\n"
    "3 land uses\n"
    "3 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;\n"
    "  RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; }\n"
    "7 crop { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n"
    "  JulDays = 1 50 80 366; Albedo = 0.1 0.2 0.3 0.1; rsc = 50 60 70 50; LAI = 0 2 5 0;\n"
    "  Z0 = 0.1 0.2 0.5 0.1; VCF = 0.2 0.9 0.8 0.2; RootDepth = 0.1 0.4 0.8 0.1; AltDep = 0.01 0 0 0; }\n"
    "10 beech { method = DynamicPhenology_1; RootDist = 1.2; TReduWet = 0.9; HReduDry = 3.0;\n"
    "  JulDays = 1, -1, 30, 366; F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300;\n"
    "  maxStartJDforDP1 = 150; Albedo = 0.2 0.2 0.18 0.2; rsc = 90 90 70 90; LAI = 0.5 0.5 6 0.5;\n"
    "  Z0 = 1 1 1 1; VCF = 0.8 0.8 0.95 0.8; RootDepth = 1.2 1.2 1.2 1.2; AltDep = 0 0 0 0; }\n";

double Position(int32_t r, int32_t c) {
  if (r == 7 && c == 4) return kNodata;
  return (r * 2 + c) % 3 + 1;
}

double Temperature(int32_t r, int32_t c) {
  return 12 + 0.7 * r - 0.4 * c;
}

// Start day of the season of a beech cell under a constant daily mean, from 1.1.
int32_t ExpectedStart(double t, int32_t lastDay, double& forcing) {
  forcing = 0;
  for (int32_t d = 60; d <= lastDay; ++d) {
    if (t > 0) forcing += 28.4 / (1 + std::exp(-0.185 * (t - 18.4)));
    if (forcing > 100) return d;
  }
  return -1;
}

class LayerGridProcesses : public MpiTest {
 protected:
  LayerGridProcesses()
      : dir_(rank, "layer_grids"), diag_(console_, "l.xml", 4), b_(size, rank, &diag_, kTables, {Position}) {}

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  Basin b_;
};

TEST_F(LayerGridProcesses, OwnCellsHoldTheSameValuesOnEveryDivision) {
  for (const SyntheticBasin::Process& p : b_.basin.processes) ASSERT_GT(p.cells, 0);
  defaultini& o = b_.Object();
  b_.SetStart(1, 1, 2001);
  ASSERT_EQ(CodeOf([&] { o.generateMultiLayerParameterGrids(1); }), 0) << console_.str();

  // Start values in own cells and in the halo of the parameter grids (the lookups of the plain
  // entries do not depend on the cell's state): those of the day before the start, 31.12.2000,
  // which the end of that day sets in a run that goes on through the start.
  int64_t wrong = 0;
  const SyntheticBasin::Process& part = b_.basin.processes[rank];
  for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
    for (int32_t c = 1; c <= layer_grid_basin::kCols; ++c) {
      const bool own = b_.Owns(r, c);
      const bool halo = !own && part.halo[r][c] > kNodata;
      if ((!own && !halo) || Position(r, c) == kNodata || Position(r, c) == 3) continue;
      const landuse_table_entry& e = o.landuseTable[static_cast<int32_t>(Position(r, c))];
      const double z = layer_grid_basin::Elevation(r, c);
      const int32_t jd = e.GetJulianDay(31, 12, 2000);
      if (b_.Grid("leaf_area_index1")[r][c] != std::max(e.GetLeafAreaIndexJD(nullptr, jd, 1, r, c, z), 0.0))
        ++wrong;
      if (b_.Grid("root_depth1")[r][c] != std::max(e.GetRootDepthJD(nullptr, jd, 1, r, c, z), 0.01)) ++wrong;
      if (b_.Grid("SurfaceEvaporationResistance")[r][c] !=
          e.GetEvaporationResistance(nullptr, 31, 12, 2000, 1, r, c, z))
        ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "start values differ on process " << rank;

  // The made grids span the band and its halo rows on every process, process 0 included: none
  // holds the whole rectangle of a grid whose other rows it never computes.
  const int32_t nrows = b_.basin.nrows;
  const int64_t bandFirst = part.firstRow > 1 ? part.firstRow - 1 : part.firstRow;
  const int64_t bandLast = part.lastRow < nrows ? part.lastRow + 1 : part.lastRow;
  for (const char* identifier : {"leaf_area_index1", "root_depth1", "SurfaceEvaporationResistance",
                                 "TemperatureAVG", "TemperatureMOVAVG7", "Pheno_start1"}) {
    const grid_list_entry& entry = o.gridList[o.FindGrid(identifier, true)];
    EXPECT_EQ(entry.firstRow, bandFirst) << identifier << " on process " << rank;
    EXPECT_EQ(entry.lastRow, bandLast) << identifier << " on process " << rank;
  }

  // Ninety daily steps (1.1. to 31.3.2001) of constant cell temperatures.
  o.Domain().minToIntEnd = 24 * 60;
  for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r)
    for (int32_t c = 1; c <= layer_grid_basin::kCols; ++c) b_.temperature[r][c] = Temperature(r, c);
  int64_t day = 1;
  int64_t month = 1;
  for (int32_t jd = 1; jd <= 90; ++jd) {
    ASSERT_EQ(CodeOf([&] { o.UpdateLanduseParameters(ModelDate{2001, month, day, 0, 0}, 1440); }), 0);
    if (++day > calendar::DaysInMonth(month, 2001)) {
      day = 1;
      ++month;
    }
  }

  wrong = 0;
  int64_t started = 0;
  std::string first;
  b_.ForOwnCells([&](int32_t r, int32_t c) {
    const double position = Position(r, c);
    const double z = layer_grid_basin::Elevation(r, c);
    const double t = 1440 * Temperature(r, c) / 1440.0;
    auto differ = [&](const char* what, double got, double want) {
      if (std::abs(got - want) <= 1e-9) return;
      if (wrong++ == 0)
        first = std::string(what) + " at (" + std::to_string(r) + ", " + std::to_string(c) +
                "): " + std::to_string(got) + " <> " + std::to_string(want);
    };
    differ("TemperatureMOVAVG7", b_.Grid("TemperatureMOVAVG7")[r][c], t);
    if (position == kNodata) {
      differ("leaf_area_index1", b_.Grid("leaf_area_index1")[r][c], kNodata);
      return;
    }
    const landuse_table_entry& e = o.landuseTable[static_cast<int32_t>(position)];
    if (position == 3) {
      double forcing = 0;
      const int32_t start = ExpectedStart(t, 90, forcing);
      differ("Pheno_start1", b_.Grid("Pheno_start1")[r][c], start);
      differ("SumOfForcingUnits1", b_.Grid("SumOfForcingUnits1")[r][c], forcing);
      if (start > 0) ++started;
    }
    differ("leaf_area_index1", b_.Grid("leaf_area_index1")[r][c],
           std::max(e.GetLeafAreaIndexJD(nullptr, 90, 1, r, c, z), 0.0));
    differ("vegetation_coverage_degree1", b_.Grid("vegetation_coverage_degree1")[r][c],
           std::clamp(e.GetVegetationCoverageJD(nullptr, 90, 1, r, c, z), 0.0, 1.0));
    differ("albedo", b_.Grid("albedo")[r][c], e.GetAlbedoJD(nullptr, 90, 1, r, c, z));
    if (position == 1) differ("VegetationDuration1", b_.Grid("VegetationDuration1")[r][c], 90);
  });
  EXPECT_EQ(wrong, 0) << "on process " << rank << "; first " << first;
  // Some beech cells have started, so the dynamic branch of the lookups was used.
  int64_t startedEverywhere = 0;
  MPI_Allreduce(&started, &startedEverywhere, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_GT(startedEverywhere, 3);
}

}  // namespace
