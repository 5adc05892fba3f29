// The configuration object's grids, zones and region weights on several processes: the same
// tables and grid values on every process as on one, before and after the cells are divided.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/decomposition_run.h"
#include "support/fixture_files.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"
#include "support/synthetic_basin.h"

namespace {

constexpr double kNodata = -9999;

// Process 0's values on every process.
std::vector<double> FromProcessZero(std::vector<double> values) {
  int count = static_cast<int>(values.size());
  MPI_Bcast(&count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  values.resize(count);
  MPI_Bcast(values.data(), count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return values;
}

// Two regions with a transition of g cells: the weight of a cell's own region from the truncated
// distance to the nearest cell of the other region inside the disc (g when there is none), and
// that region (0 when there is none).
struct RegionWeight {
  double own = 0;
  double other = 0;
};

RegionWeight OwnRegionWeight(const std::vector<std::vector<double>>& regions, int32_t i, int32_t j,
                             double g) {
  const int32_t rows = static_cast<int32_t>(regions.size()) - 1;
  const int32_t cols = static_cast<int32_t>(regions[0].size()) - 1;
  const int32_t h = static_cast<int32_t>(g);
  double d = g;
  RegionWeight weight;
  for (int32_t k = std::max(1, i - h); k <= std::min(rows, i + h); ++k) {
    const int32_t half = static_cast<int32_t>(std::sqrt(g * g - (i - k) * (i - k)));
    for (int32_t l = std::max(1, j - half); l <= std::min(cols, j + half); ++l) {
      const double v = regions[k][l];
      if (v == kNodata || v == regions[i][j]) continue;
      weight.other = v;
      d = std::min(d, std::trunc(std::hypot(i - k, j - l)));
    }
  }
  weight.own = d / (2 * g) + 0.5;
  return weight;
}

class DefaultiniProcesses : public MpiTest {};

// The basin of the fixture zones_basin initialised on every process: process 0 holds every row of
// the grids it reads or computes whole, and its band of those that each process fills for its own
// cells, with the values that one process computes, and every other process holds them at its own
// cells and its halo cells.
TEST_F(DefaultiniProcesses, BasinInitialisationGivesEveryProcessTheSameGrids) {
  SharedDir dir(rank, "defaultini_basin");
  if (rank == 0) {
    CopyFixtureFiles("zones_basin");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  std::ostringstream console;
  DiagStream diag(console, "d" + std::to_string(rank) + ".xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  int32_t result = -1;
  auto object = std::make_unique<defaultini>(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
  ASSERT_EQ(result, 0);
  const int code = CodeOf([&] {
    bool done = false;
    while (!done) object->DoInitStep(done);
  });
  ASSERT_EQ(code, 0) << ConsoleText(console.str());
  const defaultini& d = *object;

  ASSERT_EQ(d.zoneCount, 3);
  EXPECT_EQ(d.highestZoneCode, 7);
  const double cells[] = {11, 12, 6};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(d.zoneTable[k].valueSum, cells[k - 1]);
    EXPECT_DOUBLE_EQ(d.zoneTable[k].relativeArea, cells[k - 1] / 29);
  }
  EXPECT_EQ(d.zoneLookupStore, (std::vector<int32_t>{0, 0, 0, 1, 0, 2, 0, 3}));
  const int extents[7][2] = {{0, -1}, {3, 5}, {2, 6}, {1, 7}, {1, 8}, {2, 7}, {0, -1}};
  // Rows outside the band of a process other than 0 have empty extents.
  for (int r = 1; r <= 6; ++r) {
    const bool inBand = rank == 0 || (r >= d.firstRow && r <= d.lastRow);
    EXPECT_EQ(d.rowExtents[r].firstCol, inBand ? extents[r][0] : 0) << r;
    EXPECT_EQ(d.rowExtents[r].lastCol, inBand ? extents[r][1] : -1) << r;
  }
  ASSERT_EQ(d.regionCount, 2);
  EXPECT_EQ(d.regionLookupStore, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(d.regionCentres[1].cellCount, 16);
  EXPECT_DOUBLE_EQ(d.regionCentres[2].meanRow, 45.0 / 13);
  EXPECT_EQ(d.regionCentres[2].centreCol, 6);
  // Standard grids 3 to 6, the decomposition's grids 7 to 9, variable grids 10 and 11, cell sizes,
  // coordinates, slope and aspect 12 to 18, the region and weight grids behind them.
  EXPECT_EQ(d.standardGridCount, 19);
  auto decomposition = [](int32_t index) { return index >= 7 && index <= 9; };

  // Every grid of the object as the run on one process holds it: process 0 gives the rows it holds
  // (every row of a grid that it reads or computes whole, its band of a grid that each process fills
  // for its own cells), the owner of a cell its value in the other rows. The givers are apart, so
  // that a sum over the processes brings each value unchanged; a cell that nobody gives (outside
  // process 0's rows and without an owner) has no reference value.
  std::vector<double> zeroHolds;
  if (rank == 0) {
    for (int32_t index = 1; index <= d.standardGridCount + 2; ++index) {
      if (decomposition(index)) continue;
      ASSERT_NE(gridList[index].grid, nullptr) << index;
      for (int32_t r = 1; r <= d.nrows; ++r) zeroHolds.push_back(gridList[index].grid[r] != nullptr ? 1 : 0);
    }
  }
  zeroHolds = FromProcessZero(zeroHolds);
  std::vector<double> values;
  std::vector<double> given;
  size_t held = 0;
  for (int32_t index = 1; index <= d.standardGridCount + 2; ++index) {
    if (decomposition(index)) continue;
    ASSERT_NE(gridList[index].grid, nullptr) << index;
    for (int32_t r = 1; r <= d.nrows; ++r) {
      const bool zeroRow = zeroHolds[held++] != 0;
      const double* row = gridList[index].grid[r];
      const bool ownRow = rank != 0 && r >= d.decompositionFirstRow && r <= d.decompositionLastRow;
      for (int32_t c = 1; c <= d.ncols; ++c) {
        const bool gives = zeroRow ? rank == 0 : ownRow && d.mpiRegions[r][c] == rank;
        values.push_back(gives ? row[c] : 0);
        given.push_back(gives ? 1 : 0);
      }
    }
  }
  MPI_Allreduce(MPI_IN_PLACE, values.data(), static_cast<int>(values.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(MPI_IN_PLACE, given.data(), static_cast<int>(given.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  size_t position = 0;
  std::vector<std::vector<std::vector<double>>> whole(d.standardGridCount + 3);
  std::vector<std::vector<std::vector<bool>>> reference(d.standardGridCount + 3);
  for (int32_t index = 1; index <= d.standardGridCount + 2; ++index) {
    if (decomposition(index)) continue;
    whole[index].assign(d.nrows + 1, std::vector<double>(d.ncols + 1, kNodata));
    reference[index].assign(d.nrows + 1, std::vector<bool>(d.ncols + 1, false));
    for (int32_t r = 1; r <= d.nrows; ++r) {
      for (int32_t c = 1; c <= d.ncols; ++c, ++position) {
        ASSERT_LE(given[position], 1) << "entry " << index << ", row " << r << ", column " << c;
        whole[index][r][c] = values[position];
        reference[index][r][c] = given[position] == 1;
      }
    }
  }
  // Cells that this process computes or receives in a halo exchange, in the rows it holds.
  auto known = [&](int32_t index, int32_t r, int32_t c) {
    if (!reference[index][r][c] || gridList[index].grid[r] == nullptr) return false;
    if (rank == 0) return true;
    if (r < d.decompositionFirstRow || r > d.decompositionLastRow) return false;
    return d.mpiRegions[r][c] == rank || InHalo(d, r, c);
  };
  int64_t checked = 0;
  for (int32_t index = 1; index <= d.standardGridCount + 2; ++index) {
    if (decomposition(index)) continue;
    ASSERT_NE(gridList[index].grid, nullptr) << index;
    for (int32_t r = 1; r <= d.nrows; ++r) {
      for (int32_t c = 1; c <= d.ncols; ++c) {
        if (!known(index, r, c)) continue;
        EXPECT_EQ(gridList[index].grid[r][c], whole[index][r][c])
            << "entry " << index << ", row " << r << ", column " << c << " on process " << rank;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
  std::vector<std::vector<double>> regions(7, std::vector<double>(9, kNodata));
  for (int32_t r = 1; r <= 6; ++r) {
    for (int32_t c = 1; c <= 8; ++c) {
      if (whole[1][r][c] != kNodata) regions[r][c] = whole[4][r][c];
    }
  }
  for (int32_t r = 1; r <= 6; ++r) {
    for (int32_t c = 1; c <= 8; ++c) {
      if (regions[r][c] == kNodata) continue;
      EXPECT_EQ(whole[19][r][c], OwnRegionWeight(regions, r, c, 4).own) << r << " " << c;
    }
  }
  EXPECT_EQ(whole[3][2][4], 1);  // the soil hole filled from its neighbour, code 11 at position 1
  EXPECT_EQ(whole[10][3][7], 0);  // the variable grid's hole filled with 0
  if (rank == 0) {
    EXPECT_TRUE(std::filesystem::exists("regions.intern.w1"));
    EXPECT_TRUE(std::filesystem::exists("holes_out.filled"));
    EXPECT_TRUE(std::filesystem::exists("MPIRegions_0"));
  }
  object->DeleteModule();
}

// A decomposed basin: row extents outside a process's band are empty, and the weight grids reach
// the owners of the cells and their halos with the values of the run on one process.
TEST_F(DefaultiniProcesses, DividedCellsReceiveZonesAndRegionWeights) {
  ScratchDir dir("defaultini_divided_mpi_" + std::to_string(rank));
  constexpr int32_t kRows = 9;
  constexpr int32_t kCols = 14;
  auto valid = [](int32_t r, int32_t c) { return !(c + r < 4) && !(c > 7 + r % 3) && !(r == 5 && c == 4); };
  const SyntheticBasin basin(kRows, kCols, size, valid);
  const SyntheticBasin::Process& part = basin.processes[rank];

  std::ostringstream console;
  DiagStream diag(console, "d.xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  std::vector<exchange_list_entry> sends = part.sends;
  std::vector<exchange_list_entry> receives = part.receives;
  int32_t result = -1;
  defaultini d(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
  ASSERT_EQ(result, 0);
  d.Domain().nrows = kRows;
  d.Domain().ncols = kCols;
  d.Domain().cellsize = 100;
  d.Domain().nodata = kNodata;
  d.Domain().firstRow = part.firstRow;
  d.Domain().lastRow = part.lastRow;
  d.Domain().sendList = &sends;
  d.Domain().receiveList = &receives;

  int32_t first = 0;
  int32_t last = 0;
  d.WorkingRows(first, last);
  ASSERT_EQ(first, part.gridFirstRow);
  ASSERT_EQ(last, part.gridLastRow);
  std::vector<std::vector<double>> regions(kRows + 1, std::vector<double>(kCols + 1, kNodata));
  double** zones = d.NewGrid(first, last, kNodata);
  double** regionGrid = d.NewGrid(first, last, kNodata);
  double** dem = d.NewGrid(first, last, 0);
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      if (!valid(r, c)) continue;
      regions[r][c] = c <= 5 ? 1 : 2;
      if (r < first || r > last) continue;
      zones[r][c] = 10 + r % 2;
      regionGrid[r][c] = regions[r][c];
    }
  }
  d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, first, last);
  d.RegisterGrid(2, "dem.asc", dem, nullptr, 1, "[elevation_model]", 0, first, last);
  d.RegisterGrid(3, "regions.asc", regionGrid, nullptr, 1, "regression_regions", 0, first, last);
  double** regionsOwners = d.NewGrid(first, last, kNodata);
  double** helper = d.NewGrid(first, last, 0);
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 0; c <= kCols; ++c) {
      regionsOwners[r][c] = basin.regions[r][c];
      helper[r][c] = part.helper[r][c];
    }
  }
  d.RegisterGrid(4, "MPIRegions", regionsOwners, nullptr, 1, "MPIRegions", 0, first, last);
  d.RegisterGrid(5, "MPIHelper", helper, nullptr, 1, "MPIHelper", 0, first, last);
  d.mpiRegions = regionsOwners;
  d.mpiHelper = helper;
  d.standardGridCount = 3;
  ASSERT_EQ(d.Distributed(), size > 1);
  WriteFile("run.ctl", "[region_transition_distance]\n300\n");

  const int code = CodeOf([&] {
    d.RankZoneGrid(gridList.data(), nullptr, kCols, kRows, kNodata);
    d.MakeRegionWeightGrids();
  });
  ASSERT_EQ(code, 0) << ConsoleText(console.str());

  ASSERT_EQ(d.zoneCount, 2);
  EXPECT_EQ(d.zoneLookupStore, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
  double total = 0;
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) total += valid(r, c) ? 1 : 0;
  }
  EXPECT_DOUBLE_EQ(d.zoneTable[0].relativeArea, total * 100 * 100 / 1000000);
  for (int32_t r = 1; r <= kRows; ++r) {
    if (rank != 0 && (r < part.firstRow || r > part.lastRow)) {
      EXPECT_EQ(d.rowExtents[r].firstCol, 0) << r;
      EXPECT_EQ(d.rowExtents[r].lastCol, -1) << r;
    } else {
      EXPECT_EQ(d.rowExtents[r].firstCol, basin.processes[0].extents[r].firstCol) << r;
      EXPECT_EQ(d.rowExtents[r].lastCol, basin.processes[0].extents[r].lastCol) << r;
    }
  }
  ASSERT_EQ(d.regionCount, 2);
  EXPECT_EQ(d.weightGridIndex[1], 6);
  EXPECT_EQ(d.regionGridIndex[2], 7);
  EXPECT_EQ(d.weightGridIndex[2], 8);

  // Own cells and halo cells hold the weights of the run on one process.
  double** w1 = d.weightGrids[1];
  double** w2 = d.weightGrids[2];
  double** r2 = d.regionGrids[2];
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      const bool own = basin.Valid(r, c) && basin.Owner(r, c) == rank;
      const bool halo = part.halo[r][c] > kNodata;
      if (!(rank == 0 ? basin.Valid(r, c) : own || halo)) continue;
      SCOPED_TRACE(testing::Message() << "process " << rank << " row " << r << " column " << c);
      const RegionWeight expected = OwnRegionWeight(regions, r, c, 3);
      EXPECT_EQ(w1[r][c], expected.own);
      EXPECT_EQ(w2[r][c], 1 - expected.own);
      EXPECT_EQ(r2[r][c], expected.other);
    }
  }
  d.DeleteModule();
}

// An error that process 0 finds alone ends every process with its code instead of leaving the
// others waiting.
TEST_F(DefaultiniProcesses, AnErrorOfProcessZeroEndsEveryProcess) {
  struct Case {
    const char* what;
    std::vector<double> zones;
    std::vector<double> regions;
    int code;
  };
  const Case cases[] = {
      {"zone code above 32767", {1, 32768, 1}, {1, 1, 1}, 3},
      {"nodata only", {kNodata, kNodata, kNodata}, {1, 1, 1}, 7},
      {"region code 0", {1, 2, 1}, {1, 0, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("defaultini_errors_mpi_" + std::to_string(rank));
    WriteFile("run.ctl", "[region_transition_distance]\n300\n");
    std::ostringstream console;
    DiagStream diag(console, "d.xml", 4);
    std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
    int32_t result = -1;
    defaultini d(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
    d.Domain().nrows = 1;
    d.Domain().ncols = 3;
    d.Domain().cellsize = 100;
    d.Domain().firstRow = 1;
    d.Domain().lastRow = 1;
    // Only process 0 holds the faulty values.
    double** zones = d.NewGrid(1, 1, 1);
    double** regions = d.NewGrid(1, 1, 1);
    for (int32_t col = 1; col <= 3 && rank == 0; ++col) {
      zones[1][col] = c.zones[col - 1];
      regions[1][col] = c.regions[col - 1];
    }
    d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, 1);
    d.RegisterGrid(2, "dem.asc", d.NewGrid(1, 1, 0), nullptr, 1, "[elevation_model]", 0, 1, 1);
    d.RegisterGrid(3, "regions.asc", regions, nullptr, 1, "regression_regions", 0, 1, 1);
    EXPECT_EQ(CodeOf([&] {
                d.RankZoneGrid(gridList.data(), nullptr, 3, 1, kNodata);
                d.MakeRegionWeightGrids();
              }),
              c.code);
    d.DeleteModule();
  }

  // A zone grid that process 0 cannot open.
  SharedDir dir(rank, "defaultini_missing");
  if (rank == 0) {
    for (const char* name : {"run.ctl", "dem.asc"}) {
      std::filesystem::copy_file(std::filesystem::path(KALVO_FIXTURES_DIR "/zones_basin") / name, name);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  std::ostringstream console;
  DiagStream diag(console, "d" + std::to_string(rank) + ".xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  int32_t result = -1;
  defaultini d(result, &diag, "run.ctl", nullptr, 200, 2, gridList.data());
  EXPECT_EQ(CodeOf([&] {
              bool done = false;
              while (!done) d.DoInitStep(done);
            }),
            21);
  EXPECT_EQ(d.initStep, 6);
  if (rank == 0) {
    EXPECT_NE(ConsoleText(console.str()).find("error opening ./zones.asc"), std::string::npos);
  }
}

}  // namespace
