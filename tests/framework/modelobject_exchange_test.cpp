// Exchange operations of the model object with one process: nothing moves, and the masked gather
// copies the masked cells into its target.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "support/scratch_dir.h"

namespace {

// Runs the exchange operations of a model object as a run of one process, on a small grid of 3
// rows and 4 columns. The fixture builds a run domain with its exchange lists, hands it to the
// object and fills in the other fields afterwards, which works because the object views the domain
// instead of needing it complete. One test calls the operations with empty entries and null
// pointers; the other enters two grids in the list and compares the gathered target cell by cell.
constexpr double kNodata = -9999;

class OneProcessExchangeTest : public testing::Test {
 protected:
  OneProcessExchangeTest()
      : dir_("exchange_one"),
        diag_(console_, "x.xml", 4),
        gridList_(modelobject::kGridListSize),
        lists_{{1, 1, 2, 1}},
        domain_([this] {
          // lists_ is declared before domain_, so it is already built when its address is taken
          // here.
          RunDomain domain;
          domain.sendList = &lists_;
          domain.receiveList = &lists_;
          return domain;
        }()),
        object_(&diag_, "", domain_) {
    domain_.gridList = gridList_.data();
    domain_.nrows = 3;
    domain_.ncols = 4;
    domain_.nodata = kNodata;
    domain_.firstRow = 1;
    domain_.lastRow = 3;
    // Row 2 has no valid cell; row 3 only columns 2..3.
    extents_ = {{0, -1}, {1, 4}, {0, -1}, {2, 3}};
    // Taken after the assignment to extents_, which may move its storage. Entry 0 is filler
    // because rows count from 1, and {0, -1} is empty since its first column lies past its last.
    domain_.rowExtents = extents_.data();
    for (int i = 0; i < 4; ++i) grids_.push_back(object_.matrix(1, 3, 1, 4, 3));
    object_.mpiRegions = grids_[0];
    object_.mpiHelper = grids_[1];
  }
  ~OneProcessExchangeTest() override {
    // Members outlive the destructor body, so object_ can still free its matrices, with the bounds
    // they were made with.
    for (double** grid : grids_) object_.free_matrix(grid, 1, 3, 1, 4);
  }

  void Register(int32_t index, double** grid) {
    gridList_[index].grid = grid;
    gridList_[index].identifier = "grid" + std::to_string(index);
    gridList_[index].fileName = "";
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::vector<exchange_list_entry> lists_;
  std::vector<row_extent_entry> extents_;
  std::vector<double**> grids_;
  RunDomain domain_;  // viewed by object_
  modelobject object_;
};

TEST_F(OneProcessExchangeTest, NothingMovesAndNothingFails) {
  ASSERT_EQ(object_.size, 1);
  // Entry 0 holds no grid; with one process that is never looked at.
  object_.MPIScatterGrid(0);
  object_.MPIGatherGrid(0);
  EXPECT_EQ(object_.MPIGatherGridCopy(0), nullptr);
  object_.MPIScatterStack(0, nullptr, 0);  // no level count: still nothing to do
  object_.MPIGatherStack(0);
  EXPECT_EQ(object_.MPIGatherStackCopy(0), nullptr);
  object_.ExchangeHalo(0);
  object_.ExchangeHaloStack(0);
  object_.PostHaloReceives(0);
  object_.PostHaloSends(0);
  EXPECT_EQ(object_.requestCount, 0);
  object_.WaitHaloRequests();
  object_.MPIScatterMasked(0, 0, nullptr);
  object_.MPIGatherMasked(0, 0, nullptr);  // without a target

  std::vector<zone_table_entry> records = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
  object_.MPIReduceRecords(records.data(), 1);
  object_.MPIReduceRecords(records.data(), 1, 0);
  object_.MPIBcastRecords(records.data(), 1);
  EXPECT_EQ(records[1].weightSum, 6);
  EXPECT_EQ(records[1].weightedCount, 10);
  EXPECT_EQ(console_.str(), "");
}

TEST_F(OneProcessExchangeTest, MaskedGatherCopiesMaskedCellsWithinTheRowExtentsIntoTheTarget) {
  double** values = grids_[2];
  double** mask = grids_[3];
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) {
      values[r][c] = 10 * r + c;
      mask[r][c] = (c % 2 == 0) ? 0 : kNodata;  // masked: mask above nodata, lake code 0 included
    }
  }
  Register(5, values);
  Register(6, mask);
  double** target = object_.matrix(1, 3, 1, 4, 3);
  // -1 marks the cells that the gather leaves alone.
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) target[r][c] = -1;
  }
  const int64_t counts[1] = {0};  // not used by one process

  object_.MPIGatherMasked(5, 6, counts, target);
  // Even columns are masked. Row 1 spans columns 1..4 and gives 12 and 14, row 2 has an empty
  // extent, and row 3 gives 32 only, as its masked column 4 lies outside 2..3.
  const std::vector<std::vector<double>> expected = {{-1, 12, -1, 14}, {-1, -1, -1, -1}, {-1, 32, -1, -1}};
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(target[r][c], expected[r - 1][c - 1]) << r << ", " << c;
  }
  EXPECT_EQ(values[1][1], 11);
  object_.free_matrix(target, 1, 3, 1, 4);
}

}  // namespace
