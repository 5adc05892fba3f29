// Collective operations of the sub-model base: the zone ranking of process 0 given to every
// process, and the sum of flow-time zones into process 0.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "config/teilmodellklasse.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"

namespace {

// Each process builds its own model over a one-row domain and joins the same collective call. The
// model views arrays that are members of the fixture, so these must outlive the model a test
// holds.
class SubModelProcesses : public MpiTest {
 protected:
  SubModelProcesses() : dir_("teilmodellklasse_processes"), diag_(console_, "c.xml", 4), gridList_(1001) {}

  // A model over one row of "zonegrid_soilmodel" values; only process 0 holds the true values,
  // the others hold a grid of a different zone to show that they receive process 0's table.
  std::unique_ptr<teilmodellklasse> ModelOver(std::vector<double> values) {
    if (rank != 0) values.assign(values.size(), 99);
    cols_ = static_cast<int32_t>(values.size());
    row_ = values;
    // The inserted 0 fills the unused column 0, so that the first value lies in column 1, as the
    // row extent {1, cols_} states.
    row_.insert(row_.begin(), 0.0);
    rows_[1] = row_.data();
    zoneRow_.assign(cols_ + 1, 1.0);
    zoneRows_[1] = zoneRow_.data();
    gridList_[1].grid = zoneRows_;
    gridList_[1].fileName = "zones.asc";
    gridList_[1].identifier = "zone_grid";
    gridList_[2].grid = rows_;
    gridList_[2].fileName = "subbasins.asc";
    gridList_[2].identifier = "zonegrid_soilmodel";
    extents_[1] = {1, cols_};
    WriteFile("run.ctl", "[unsatzon_model]\n1\n60\n");
    RunContext& s = context_;
    s.preprocessedName = "run.ctl";
    s.domain.gridList = gridList_.data();
    s.domain.zones.zoneLookup = lookup_;
    s.domain.zones.zoneTable = table_;
    s.domain.rowExtents = extents_;
    s.domain.ncols = cols_;
    s.domain.nrows = 1;
    s.domain.firstRow = 1;
    s.domain.lastRow = 1;
    s.domain.cellsize = 10;
    return std::make_unique<teilmodellklasse>(&diag_, "unsatzon_model", s, false);
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  int32_t cols_ = 0;
  std::vector<double> row_;
  std::vector<double> zoneRow_;
  double* rows_[2] = {nullptr, nullptr};
  double* zoneRows_[2] = {nullptr, nullptr};
  row_extent_entry extents_[2] = {};
  int32_t lookup_[2] = {0, 1};
  zone_table_entry table_[2] = {};
  RunContext context_;  // viewed by the model
};

TEST_F(SubModelProcesses, EveryProcessGetsTheZoneTableOfProcessZero) {
  auto model = ModelOver({12, 5, -9999, 12, 30000, 5, 12});
  double** grid = nullptr;
  zone_table_entry* table = nullptr;
  int32_t* lookup = nullptr;
  int32_t count = 0;
  int32_t highest = 0;
  // Of the seven cells -9999 is left out and six count: 5 twice, 12 three times, 30000 once. The
  // table runs from entry 1 in ascending order of code, and lookup turns a code into its entry, so
  // lookup[12] is 2.
  model->RankZones(grid, table, lookup, count, highest);
  EXPECT_EQ(grid, rows_);
  ASSERT_EQ(count, 3);
  ASSERT_EQ(highest, 30000);
  const double codes[] = {5, 12, 30000};
  const double cells[] = {2, 3, 1};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(table[k].zoneCode, codes[k - 1]);
    EXPECT_EQ(table[k].valueSum, cells[k - 1]);
    EXPECT_DOUBLE_EQ(table[k].relativeArea, cells[k - 1] / 6);
    EXPECT_EQ(lookup[static_cast<int>(codes[k - 1])], k);
  }
  // Entry 0 holds the total area: 6 cells of 10 by 10 give 600 / 1000000 = 0.0006.
  EXPECT_DOUBLE_EQ(table[0].relativeArea, 10.0 * 6 * 10.0 / 1000000);
  // The other processes hold 99 in their grids; one that had ranked its own grid would have an
  // entry for it here.
  EXPECT_EQ(lookup[99], 0);
  // The arrays come from RankZones, but the caller has to free them.
  delete[] table;
  delete[] lookup;
}

TEST_F(SubModelProcesses, AZoneErrorOfProcessZeroEndsEveryProcess) {
  auto model = ModelOver({1, 40000});
  double** grid = nullptr;
  zone_table_entry* table = nullptr;
  int32_t* lookup = nullptr;
  int32_t count = 0;
  int32_t highest = 0;
  // Only process 0 holds 40000, the others hold 99 twice, so the code 3 they end with has to come
  // from process 0.
  EXPECT_EQ(CodeOf([&] { model->RankZones(grid, table, lookup, count, highest); }), 3);
  EXPECT_EQ(table, nullptr);
}

TEST_F(SubModelProcesses, FlowTimeZonesAreSummedIntoProcessZero) {
  auto model = ModelOver({1});
  std::vector<flow_time_zone_entry> zones(4);
  for (int k = 0; k < 4; ++k)
    zones[k] = {double(rank + 1) * k, 5, 10.0 + rank, 20.0 + rank, 0.25 * (rank + 1)};
  // The argument 3 is the highest index, not the number of entries: 0 to 3 are summed. With two
  // processes n of entry 3 becomes 3 + 6 = 9, which is processes * k = 3 * 3.
  model->ReduceFlowTimeZones(zones.data(), 3);
  const double processes = size * (size + 1) / 2.0;  // 1 + 2 + ... + size
  for (int k = 0; k < 4; ++k) {
    if (rank == 0) {
      EXPECT_EQ(zones[k].n, processes * k);
      EXPECT_EQ(zones[k].RelCellSum, 0.25 * processes);
      // Among several processes sx is 0 in process 0 afterwards, while a single process keeps its
      // 5. zonenwert and rel are not summed and stay process 0's own.
      EXPECT_EQ(zones[k].sx, size > 1 ? 0 : 5);
      EXPECT_EQ(zones[k].zonenwert, 10);
      EXPECT_EQ(zones[k].rel, 20);
    } else {
      EXPECT_EQ(zones[k].n, double(rank + 1) * k);
      EXPECT_EQ(zones[k].sx, 5);
    }
  }
}

}  // namespace
