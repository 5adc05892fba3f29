// The derived grids that every process fills for its own cells on 1, 2 and 3 processes: each process,
// process 0 too, holds them over its band and halo rows alone, with the values of its own cells and of
// its halo; a grid that process 0 computed whole keeps only its band there once handed over.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "support/code_check_basin.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"

namespace {

using namespace code_check_basin;

class DerivedGridProcesses : public MpiTest {
 protected:
  DerivedGridProcesses()
      : dir_("derived_grid_processes"),
        diag_(console_, "d.xml", 4),
        basin_(kRows, kCols, size, InBasin),
        process_(basin_, rank, &diag_) {
    process_.MakeTables();
  }

  defaultini& Object() { return *process_.object; }

  // The band rows of this process with a halo row on each side where the domain continues.
  void BandRows(int32_t& first, int32_t& last) const {
    const SyntheticBasin::Process& part = basin_.processes[rank];
    first = part.firstRow > 1 ? part.firstRow - 1 : part.firstRow;
    last = part.lastRow < kRows ? part.lastRow + 1 : part.lastRow;
  }

  // Success when the entry covers the band rows alone: its rows are the band's and no other row of
  // the grid exists.
  testing::AssertionResult CoversTheBand(const grid_list_entry& entry) const {
    int32_t first = 0;
    int32_t last = 0;
    BandRows(first, last);
    if (entry.firstRow != first || entry.lastRow != last) {
      return testing::AssertionFailure() << entry.identifier.value_or("") << " covers rows " << entry.firstRow
                                         << ".." << entry.lastRow << " instead of " << first << ".." << last
                                         << " on process " << rank;
    }
    for (int32_t r = 1; r <= kRows; ++r) {
      if ((r < first || r > last) && entry.grid[r] != nullptr) {
        return testing::AssertionFailure() << entry.identifier.value_or("") << " holds row " << r
                                           << " outside the band on process " << rank;
      }
    }
    return testing::AssertionSuccess();
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  Process process_;
};

TEST_F(DerivedGridProcesses, LanduseLayerGridsHoldTheBandWithTheCodesOfOwnAndHaloCells) {
  for (const SyntheticBasin::Process& p : basin_.processes) ASSERT_GT(p.cells, 0);
  // Multilayer entries 8 (rows of even number: layer codes 7, none) and 2 (odd rows: 5, 1), which the
  // code check turns into land-use table positions.
  process_.MakeMultilayerTable({{7, -9999}, {5, 1}});
  process_.AddCodeGrid(2, "landuse", MultilayerValue);
  ASSERT_EQ(CodeOf([&] { Object().MakeLanduseLayers(); }), 0) << console_.str();
  ASSERT_EQ(Object().landuseLayerCount, 2);
  const auto expected = [](int32_t layer, int32_t r) -> double {
    if (r % 2 == 0) return layer == 1 ? 3 : -9999;
    return layer == 1 ? 1 : 2;
  };
  const SyntheticBasin::Process& part = basin_.processes[rank];
  for (int32_t layer = 1; layer <= 2; ++layer) {
    const int32_t index = Object().FindGrid("landuse" + std::to_string(layer), false);
    ASSERT_GT(index, 0);
    const grid_list_entry& entry = Object().gridList[index];
    ASSERT_EQ(entry.grid, Object().landuseLayerGrids[layer]);
    EXPECT_TRUE(CoversTheBand(entry));
    // The cells of the row extents alone in the band, whole halo rows.
    EXPECT_TRUE(memory_handling::IsExtentGrid(entry.grid));
    int64_t wrong = 0;
    for (int32_t r = static_cast<int32_t>(entry.firstRow); r <= entry.lastRow; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        const bool own = basin_.Valid(r, c) && basin_.Owner(r, c) == rank;
        const bool halo = !own && size > 1 && part.halo[r][c] > kNodata;
        if (!own && !halo) continue;
        if (entry.grid[r][c] != expected(layer, r)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "layer " << layer << " on process " << rank;
  }
}

TEST_F(DerivedGridProcesses, ProcessZeroKeepsTheBandOfAHandedOverGridUnlessItKeepsStatistics) {
  const auto value = [](int32_t r, int32_t c) { return 100.0 * r + c; };
  defaultini& o = Object();
  // A grid that process 0 computes over every row, the others over their band.
  int32_t first = 1;
  int32_t last = kRows;
  if (rank != 0) BandRows(first, last);
  struct Case {
    const char* name;
    bool statistic;
  };
  for (const Case& test : {Case{"handed_over", false}, Case{"with_statistic", true}}) {
    SCOPED_TRACE(test.name);
    double** grid = o.NewGrid(first, last, 0);
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = value(r, c);
    }
    const int32_t index = o.FirstFreeGridEntry();
    ASSERT_GT(index, 0);
    o.RegisterGrid(index, test.name, grid, nullptr, 1, test.name, 0, first, last);
    grid_list_entry& entry = o.gridList[index];
    double** statistic = test.statistic ? o.NewGrid(first, last, 0) : nullptr;
    entry.periodStatGrid = statistic;

    double** kept = o.KeepBandOnly(index);
    EXPECT_EQ(kept, entry.grid);
    const bool band = size > 1 && rank == 0 && !test.statistic;
    if (band) {
      EXPECT_NE(kept, grid);
      EXPECT_TRUE(CoversTheBand(entry));
    } else {
      EXPECT_EQ(kept, grid);
      EXPECT_EQ(entry.firstRow, first);
      EXPECT_EQ(entry.lastRow, last);
    }
    int64_t wrong = 0;
    for (int32_t r = static_cast<int32_t>(entry.firstRow); r <= entry.lastRow; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) wrong += kept[r][c] != value(r, c) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    entry.periodStatGrid = nullptr;
    o.FreeOwnGrid(statistic);
    o.ReleaseGrid(index);
  }
}

// At the end of the set-up process 0 keeps only the band of the grids it read whole and now reads in
// its band alone, in place (every holder keeps its pointer); a grid that it still reads whole, one
// that keeps statistics and one of another name stay whole. The other processes keep theirs.
TEST_F(DerivedGridProcesses, ProcessZeroKeepsTheBandOfTheGridsItReadsNoMoreWholeAfterTheSetUp) {
  const auto value = [](int32_t r, int32_t c) { return 100.0 * r + c; };
  defaultini& o = Object();
  int32_t first = 1;
  int32_t last = kRows;
  if (rank != 0) BandRows(first, last);
  struct Case {
    const char* identifier;
    bool statistic;
    bool bandOnly;
  };
  const Case cases[] = {{"soil_types", false, true},           {"flow_times", false, true},
                        {"slope_aspect", true, false},         {"zonegrid_soilmodel", false, false},
                        {"max_ponding_storage", false, false}, {"GlacierCodes", false, false}};
  struct Made {
    int32_t index;
    double** grid;
    double** statistic;
  };
  std::vector<Made> made;
  for (const Case& test : cases) {
    double** grid = o.NewGrid(first, last, 0);
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) grid[r][c] = value(r, c);
    }
    const int32_t index = o.FirstFreeGridEntry();
    ASSERT_GT(index, 0);
    o.RegisterGrid(index, test.identifier, grid, nullptr, 1, test.identifier, 0, first, last);
    double** statistic = test.statistic ? o.NewGrid(first, last, 0) : nullptr;
    o.gridList[index].periodStatGrid = statistic;
    made.push_back({index, grid, statistic});
  }

  o.KeepOwnBandsOnly();
  for (size_t k = 0; k < made.size(); ++k) {
    SCOPED_TRACE(cases[k].identifier);
    grid_list_entry& entry = o.gridList[made[k].index];
    EXPECT_EQ(entry.grid, made[k].grid);
    if (size > 1 && rank == 0 && cases[k].bandOnly) {
      EXPECT_TRUE(CoversTheBand(entry));
    } else {
      EXPECT_EQ(entry.firstRow, first);
      EXPECT_EQ(entry.lastRow, last);
    }
    int64_t wrong = 0;
    for (int32_t r = static_cast<int32_t>(entry.firstRow); r <= entry.lastRow; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) wrong += entry.grid[r][c] != value(r, c) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    entry.periodStatGrid = nullptr;
    o.FreeOwnGrid(made[k].statistic);
    o.ReleaseGrid(made[k].index);
    o.FreeOwnGrid(made[k].grid);
  }
}

}  // namespace
