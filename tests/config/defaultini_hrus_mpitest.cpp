// Hydrologic response units on several processes: each process classifies its own cells, and the
// units are numbered over the whole grid as on one process: every process holds the list of the run
// on one process (its ids, keys and master cells, which may lie on another process), its own cells
// hold that run's ids, a master cell is marked on the process that owns it, and the gathered grids
// are those of the run on one process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/defaultini.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/console_text.h"
#include "support/hru_basin.h"

namespace {

using hru_basin::Grid;
using hru_basin::kCols;
using hru_basin::kNodata;
using hru_basin::kRows;

class DefaultiniHrusProcesses : public MpiTest {
 protected:
  // Initialises the basin of the control text on every process in a shared directory and creates
  // the units; returns the code thrown by CreateHRUs (the initialisation must succeed).
  int Create(const std::string& label, const std::string& text) {
    dir_ = std::make_unique<SharedDir>(rank, label);
    if (rank == 0) {
      hru_basin::CopyGrids();
      WriteFile("run.ctl", text);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    diag_ = std::make_unique<DiagStream>(console_, "d" + std::to_string(rank) + ".xml", 4);
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, diag_.get(), "run.ctl", nullptr, 200, 2, gridList_.data());
    EXPECT_EQ(result, 0);
    const int init = CodeOf([&] {
      bool done = false;
      while (!done) object_->DoInitStep(done);
    });
    EXPECT_EQ(init, 0) << ConsoleText(console_.str());
    if (init != 0) return -1;
    console_.str("");
    return CodeOf([&] { object_->CreateHRUs(spinUp_, pre_, repeat_, units_); });
  }

  void TearDown() override {
    if (object_) object_->DeleteModule();
    object_.reset();
    diag_.reset();
    MpiTest::TearDown();
    dir_.reset();
  }

  bool Own(int32_t r, int32_t c) const {
    const defaultini& d = *object_;
    return r >= d.firstRow && r <= d.lastRow && d.zoneGrid[r][c] != kNodata && d.mpiRegions[r][c] == rank;
  }

  double** GridOf(const char* identifier) const {
    const int32_t index = object_->FindGrid(identifier, true);
    return index > 0 ? gridList_[index].grid : nullptr;
  }

  // Checks the units of this process against the run on one process, and process 0's gathered
  // grids and files against that run's grids.
  void CheckUnits(const Grid& serialUnits, const Grid& serialMasters,
                  const std::vector<hru_basin::Unit>& serialEntries) {
    ASSERT_NE(units_, nullptr);
    const std::vector<hru_entry>& list = *units_;
    double** unitGrid = GridOf("HydrologicResponseUnits");
    double** masterGrid = GridOf("MasterHydrologicResponseUnits");
    ASSERT_NE(unitGrid, nullptr);
    ASSERT_NE(masterGrid, nullptr);
    // The list of the run on one process, on every process.
    ASSERT_EQ(list.size(), serialEntries.size());
    EXPECT_EQ(list[0].id, 0);
    EXPECT_EQ(list[0].key, "");
    for (size_t k = 1; k < list.size(); ++k) {
      SCOPED_TRACE("unit " + std::to_string(k));
      EXPECT_EQ(list[k].id, static_cast<int64_t>(k));
      EXPECT_EQ(list[k].key, serialEntries[k].key);
      EXPECT_EQ(list[k].masterRow, serialEntries[k].masterRow);
      EXPECT_EQ(list[k].masterCol, serialEntries[k].masterCol);
      EXPECT_EQ(list[k].count, 0);
    }
    // The own cells hold the ids and master marks of the run on one process.
    int64_t ownCells = 0;
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        if (!Own(r, c)) continue;
        ++ownCells;
        SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
        EXPECT_EQ(unitGrid[r][c], serialUnits[r][c]);
        EXPECT_EQ(masterGrid[r][c], serialMasters[r][c]);
      }
    }
    EXPECT_GT(ownCells, 0);

    // Process 0's gathered grids and their files are those of the run on one process.
    if (rank == 0) {
      Grid gatheredUnits(kRows + 1, std::vector<double>(kCols + 1, kNodata));
      Grid gatheredMasters = gatheredUnits;
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          gatheredUnits[r][c] = unitGrid[r][c];
          gatheredMasters[r][c] = masterGrid[r][c];
        }
      }
      EXPECT_EQ(gatheredUnits, serialUnits);
      EXPECT_EQ(gatheredMasters, serialMasters);
      EXPECT_EQ(hru_basin::ReadTextGrid("All_HydrologicResponseUnits"), gatheredUnits);
      EXPECT_EQ(hru_basin::ReadTextGrid(masterFileName_), gatheredMasters);
    }
    // Every process's own grids under its number.
    char suffix[8];
    std::snprintf(suffix, sizeof(suffix), "_%03d", rank);
    EXPECT_TRUE(std::filesystem::exists(std::string("All_HydrologicResponseUnits") + suffix));
    EXPECT_TRUE(std::filesystem::exists(masterFileName_ + suffix));
  }

  std::unique_ptr<SharedDir> dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagStream> diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
  int32_t spinUp_ = -1;
  int32_t pre_ = -1;
  int32_t repeat_ = -1;
  std::unique_ptr<std::vector<hru_entry>> units_;
  std::string masterFileName_;
};

TEST_F(DefaultiniHrusProcesses, ClassGridUnitsAreNumberedAsOnOneProcess) {
  ASSERT_EQ(Create("hrus_class", hru_basin::ControlText(hru_basin::kClassGrids, hru_basin::kClassSpinUp)), 0)
      << ConsoleText(console_.str());
  EXPECT_EQ(spinUp_, 1);
  EXPECT_EQ(pre_, 1);
  EXPECT_EQ(repeat_, 3);
  masterFileName_ = "Master_HydrologicResponseUnits";
  CheckUnits(hru_basin::ClassUnits(), hru_basin::ClassMasters(), hru_basin::ClassEntries());
}

TEST_F(DefaultiniHrusProcesses, GivenGridUnitsAreNumberedAsOnOneProcess) {
  ASSERT_EQ(Create("hrus_given", hru_basin::ControlText(hru_basin::kGivenGrids, hru_basin::kGivenSpinUp)), 0)
      << ConsoleText(console_.str());
  EXPECT_EQ(spinUp_, 1);
  EXPECT_EQ(repeat_, 1);
  masterFileName_ = "MasterHydrologicResponseUnits";
  CheckUnits(hru_basin::GivenUnits(), hru_basin::GivenMasters(), hru_basin::GivenEntries());
}

// A class beyond 9999 in one cell, the top cell of the basin that the highest process owns: every
// process throws the code, and process 0 says that another process failed.
TEST_F(DefaultiniHrusProcesses, FailureOnOneProcessReachesEveryProcess) {
  const std::string text =
      hru_basin::ControlText(hru_basin::kClassGrids, "1\n0\n1\n1\nhru_classes 0.009 none\n");
  EXPECT_EQ(Create("hrus_failure", text), 1031);
  const std::string console = ConsoleText(console_.str());
  if (rank == 0) {
    const bool ownsCell = object_->mpiRegions[1][5] == 0;
    const std::string expected = ownsCell
                                     ? "re-classify result of 11111 for grid hru_classes at row=1 and col=5"
                                     : "creating the HRUs failed on another process (code 1031)";
    EXPECT_NE(console.find(expected), std::string::npos) << console;
    EXPECT_EQ(ownsCell, size == 1);
  }
}

}  // namespace
